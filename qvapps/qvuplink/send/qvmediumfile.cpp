// One medium-size file alone through an upload slot.
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkglobals.h"
#include "send/qvsendcontext.h"
#include "send/qvslothandover.h"
#include "send/qvtodotransmission.h"
#include "send/qvuploadthrottle.h"
#include "targets/qvuploadtargets.h"
#include "text/qvhashtable.h"
#include "text/qvtime.h"
#include "workers/qvpodparcel.h"

namespace {

// A marker value of the pending-contents table.
void* const kPending = reinterpret_cast<void*>(1);

}  // namespace

// Fills one upload slot with a whole file and starts its upload. The slot gets its done line
// first, then its payload (moved to a shared section for the worker to encrypt, or encrypted
// here), then throttle, targets and token. The upload starts last, because it works from what the
// slot holds by then.
void SendMediumFileThroughSlot(const QvString* path, unsigned char* data, int32_t length,
                               const QvString* fileId, const QvString* sha1,
                               const QvString* creationTime, const QvString* modTime,
                               const char* hints, const char* eventTime, QvSendContext* call) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvPodParcel* slot =
        TakeFreeSlotOrEndPass("TransmitFilesInOneTodoFile", "TransmitFilesInOneTodoFile_V", call);
    QvLogPrintf("TransmitFilesInOneTodoFile (processId=%u) currently using %d threads to "
                "SendTowardsDatacenter_B and found open ThreadState in elem=%d",
                pid, global_numThreadsWeAreUsingToSend, slot->podParcelArrayIndex);
    // The reset comes before any field is filled, so it cannot undo the values set below. The
    // index is read after it, so the reset must leave podParcelArrayIndex as it was.
    ResetPodParcel(slot);
    slot->isBusy = true;
    const int32_t index = slot->podParcelArrayIndex;

    const QvString event(eventTime);
    const QvString chunkSequence(qvdone::kWholeFileChunkSequence);
    QvString podMember;
    GetTwoDigitPodMemberFromPodUrl(&global_qv_upload_url[index], &podMember);
    // Built before the payload is touched, so the line carries the SHA-1 and length of the file as
    // passed in, not those of its encrypted form. The event time and the file id each fill two
    // parameters in a row, since the file travels as a single piece.
    CreateVer5_plusLineForQvDoneFile(&call->hguid, &event, &event, hints, fileId->GetCStr(),
                                     fileId->GetCStr(), sha1, "0", &chunkSequence,
                                     &global_qv_cvt[index], podMember.GetCStr(), creationTime,
                                     modTime, qvdone::kNoChunkFileId, length, path,
                                     &slot->qvDoneLine);

    QvString sectionName;
    // With a single sending thread the section is not even tried, and the engine encrypts. data
    // goes in by address, so the helper can change this function's pointer; use it afterwards only
    // in the branch that still needs it.
    const bool inWorker = global_numThreadsWeAreUsingToSend > 1 &&
                          MoveBytesIntoWorkerSection(slot, &data, length, eventTime, &sectionName);
    // Only a failed attempt is logged, not the single-thread case. It does not stop the file: the
    // branch below encrypts it here instead. The size is widened before 2000 is added, so a length
    // near 2147483647 does not overflow.
    if (global_numThreadsWeAreUsingToSend > 1 && !inWorker) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile Medium size file - procid=%u, "
                    "ENCRYPTED_IN_THREAD sharedMemUnencrypted and noCopy code path could not "
                    "create the Shared Memory segment %lld bytes to hold original chunk of medium "
                    "size file, fileName=%s, sharedMemName=%s, turning off sharedMemUnencrypted "
                    "code path to try to fall back to older code path.",
                    pid, static_cast<long long>(length) + 2000, path->GetCStr(),
                    sectionName.GetCStr());
    }
    if (!inWorker) {
        // A failure here does not skip the file; it ends the engine with 1, handing over the
        // call's lock.
        if (!EncryptSlotPayloadInEngine(slot, path, &data, length, call)) {
            QvLogPrintf("ERROR: TransmitFilesInOneTodoFile -  "
                        "QvOpenSSL::EncodeFileInRamToQvffFormat_H failed, bailing out immediately: "
                        "%s",
                        path->GetCStr());
            EndEngineFromInsidePass(call->lock, 1);
        }
        QvLogPrintf("TransmitFilesInOneTodoFile - ENCRYPTED_IN_MAIN - very successful fully "
                    "encrypting the file, after encrypting the file for transmission. SHA1 of "
                    "qvff=%s",
                    slot->origQvffSha1.GetCStr());
    }
    // The run's byte counts take the file's own size whoever encrypts it.
    slot->origFileNumBytes = length;
    slot->throttleNum = ChooseThrottleOfOneUpload(&call->hguid, "A", &slot->measureUnthrottled);
    slot->fileName.Set(path);
    AimSlotAtItsTargets(slot, &call->hguid, fileId->GetCStr(), eventTime);
    HandSlotToCall(slot, call);
    GetSlotAuthToken(&slot->qvAuthToken, "ERROR: QvUiUtil GetMostRecentQvAuthToken C - could not "
                                         "return qv_auth_token at all");
    RefreshCallLockIfDue(call, "ERROR: FlushTransmitQvmfBatchOfFiles - lost_hour lock XwX exiting!!");
    // Taken after encryption, token and lock refresh, so the time they need does not count as part
    // of the upload.
    slot->gmtStartedMillis = GetCurrentGmtMillis();
    // The table is optional. The content's SHA-1 is entered before the upload starts, so the mark
    // is already there while the upload runs. The stored value is a bare marker and must not be
    // dereferenced.
    if (call->pendingTransmissionSha1Hash != nullptr) {
        call->pendingTransmissionSha1Hash->Insert(sha1->GetCStr(), kPending);
    }

    StartSlotUpload(slot, call,
                    "qvuplink - asked to stop running 7 (discovered immediately before spawning "
                    "sub-thread), so exiting",
                    "ERROR: TransmitFilesInOneTodoFile - "
                    "QvThread_CreateThreadInstructionXmlFileAndLaunchThread_failed, clearing elem");
}
