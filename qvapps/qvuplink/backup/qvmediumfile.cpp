// One medium-size file alone through an upload slot.
#include <cstdlib>
#include <cstring>

#include "backup/qvfguid.h"
#include "backup/qvpassend.h"
#include "backup/qvpodparcel.h"
#include "backup/qvrunguards.h"
#include "backup/qvsendcontext.h"
#include "backup/qvtodotransmission.h"
#include "backup/qvuploadresults.h"
#include "backup/qvuploadthrottle.h"
#include "backup/qvworkercount.h"
#include "backup/qvworkerfilesformat.h"
#include "backup/qvworkerharvest.h"
#include "donefiles/qvdonelineformat.h"
#include "donefiles/qvdonelines.h"
#include "engine/qvuplinkglobals.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "targets/qvuploadtargets.h"
#include "text/qvhashtable.h"
#include "text/qvtime.h"
#include "upload/qvopenssl.h"

namespace {

// Room the section has beyond the file's bytes.
constexpr int32_t kSectionSlack = 2000;

// A marker value of the pending-contents table.
void* const kPending = reinterpret_cast<void*>(1);

// Looks for a free slot without waiting, then waits for a worker to finish. The caller uses the
// result without a null check, so it relies on EndInterruptedPass not returning.
QvPodParcel* TakeSlot(QvSendContext* call) {
    const unsigned pid = QvPlatformCurrentProcessId();
    int32_t index = -1;
    QvPodParcel* slot = FindFirstEmptyPodParcel_DoNotBlock(&index, "TransmitFilesInOneTodoFile");
    if (slot != nullptr) {
        return slot;
    }
    // With one sender or none there is no worker whose end could free a slot, so waiting would be
    // pointless.
    if (global_numThreadsWeAreUsingToSend <= 1) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile (processId=%u) only using one_thread and yet "
                    "no_open_threads_one_file, bailing out",
                    pid);
        EndInterruptedPass("INTERRUPTED_BACKUP", call->lock);
    }
    slot = QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem(&index, call->lock);
    if (slot == nullptr) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile_V, the "
                    "QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem (processId=%u) "
                    "reuturned NULL there are no open QvThreadElem states, bailing out",
                    pid);
        EndInterruptedPass("INTERRUPTED_BACKUP", call->lock);
    }
    return slot;
}

// Step 4: the file's plain bytes into a new section for the worker to
// encrypt. False when no section could be made (logged).
bool HandBytesToWorker(QvPodParcel* slot, const QvString* path, unsigned char** data,
                       int32_t length, const char* eventTime) {
    // The launch number keeps names apart for files that share an event time; number 42 is printed
    // as 00042.
    QvString name;
    name.Format("%s%s_%05lld%s", qvworker::kFilePrefix, eventTime,
                static_cast<long long>(TakeQvThreadLaunchNumber()), qvworker::kSectionSuffix);
    // The length is compared before the slack is added, since the sum would overflow int32_t for
    // lengths above 2147483647 - 2000 = 2147481647.
    QvShmBlock* section = length <= INT32_MAX - kSectionSlack
                              ? QvSystem::ShmCreate(&name, length + kSectionSlack)
                              : nullptr;
    // The plain bytes are still untouched here, which is what lets the caller encrypt them itself
    // after a false.
    if (section == nullptr) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile Medium size file - procid=%u, "
                    "ENCRYPTED_IN_THREAD sharedMemUnencrypted and noCopy code path could not "
                    "create the Shared Memory segment %d bytes to hold original chunk of medium "
                    "size file, fileName=%s, sharedMemName=%s, turning off sharedMemUnencrypted "
                    "code path to try to fall back to older code path.",
                    QvPlatformCurrentProcessId(), length + kSectionSlack, path->GetCStr(),
                    name.GetCStr());
        return false;
    }
    memcpy(section->view, *data, static_cast<size_t>(length));
    // The section now holds the only copy needed. Clearing the caller's pointer keeps the buffer
    // from being used or freed again.
    free(*data);
    *data = nullptr;
    // The slot keeps the section, its name and the plain length; the length is stored apart
    // because the section is larger than the file.
    slot->origUnencryptedShmName.Set(&name);
    slot->origUnencryptedShm = section;
    slot->origUnencryptedNumBytes = length;
    slot->isOrigUnencryptedFileInSharedMem = true;
    return true;
}

// Step 5: the file encrypted here. A failure ends the engine.
void EncryptInEngine(QvPodParcel* slot, const QvString* path, unsigned char** data, int32_t length,
                     QvSendContext* call) {
    unsigned char* qvff = nullptr;
    int32_t qvffLength = 0;
    // The done line goes into the encrypted file, so it must be complete before this call. The
    // SHA-1 of the result is left in the slot for the upload.
    if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
            *data, length, nullptr, 0, nullptr, call->hguid.GetCStr(), &slot->qvDoneLine, path,
            nullptr, call->aesKey, call->aesIv, call->keyBlock, &qvff, &qvffLength,
            &call->compressionSavings, &slot->origQvffSha1)) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile -  QvOpenSSL::EncodeFileInRamToQvffFormat_H "
                    "failed, bailing out immediately: %s",
                    path->GetCStr());
        free(*data);
        *data = nullptr;
        EndEngineFromInsidePass(call->lock, 1);
    }
    QvLogPrintf("TransmitFilesInOneTodoFile - ENCRYPTED_IN_MAIN - very successful fully encrypting "
                "the file, after encrypting the file for transmission. SHA1 of qvff=%s",
                slot->origQvffSha1.GetCStr());
    // The slot takes over the encrypted buffer, and only the plain one is freed.
    slot->dataToPost = qvff;
    slot->numBytesInDataToPost = qvffLength;
    free(*data);
    *data = nullptr;
}

}  // namespace

// Takes over data, which must come from malloc: it is freed on either encryption path. The slot is
// taken first because its index picks the upload target, the target goes into the done line, and
// the done line goes into the encrypted file.
void SendMediumFileThroughSlot(const QvString* path, unsigned char* data, int32_t length,
                               const QvString* fileId, const QvString* sha1,
                               const QvString* creationTime, const QvString* modTime,
                               const char* hints, const char* eventTime, QvSendContext* call) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvPodParcel* slot = TakeSlot(call);
    QvLogPrintf("TransmitFilesInOneTodoFile (processId=%u) currently using %d threads to "
                "SendTowardsDatacenter_B and found open ThreadState in elem=%d",
                pid, global_numThreadsWeAreUsingToSend, slot->podParcelArrayIndex);
    ResetPodParcel(slot);
    // Set after the reset, so the reset cannot undo it.
    slot->isBusy = true;
    const int32_t index = slot->podParcelArrayIndex;

    const QvString event(eventTime);
    const QvString chunkSequence(qvdone::kWholeFileChunkSequence);
    QvString podMember;
    // The same index picks the address, target id and fallback throughout, so the done line, the
    // fguid and the upload agree on one target.
    GetTwoDigitPodMemberFromPodUrl(&global_qv_upload_url[index], &podMember);
    // The file goes as a whole, hence the whole-file sequence and no chunk file id. The length
    // recorded is that of the plain bytes.
    CreateVer5_plusLineForQvDoneFile(&call->hguid, &event, &event, hints, fileId->GetCStr(),
                                     fileId->GetCStr(), sha1, "0", &chunkSequence,
                                     &global_qv_cvt[index], podMember.GetCStr(), creationTime,
                                     modTime, qvdone::kNoChunkFileId, length, path,
                                     &slot->qvDoneLine);

    // The order of the conditions matters: with one sender no section is tried, and with more a
    // failed section falls through to encrypting here. Either way data is null afterwards.
    if (global_numThreadsWeAreUsingToSend <= 1 ||
        !HandBytesToWorker(slot, path, &data, length, eventTime)) {
        EncryptInEngine(slot, path, &data, length, call);
    }
    // The run's byte counts take the file's own size whoever encrypts it.
    slot->origFileNumBytes = length;
    slot->throttleNum = ChooseThrottleOfOneUpload(&call->hguid, "A", &slot->measureUnthrottled);
    slot->fileName.Set(path);
    // Built from the event time, file id and target id that also went into the done line, so the
    // two name the same stored copy.
    Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(call->hguid.GetCStr(), fileId->GetCStr(),
                                                         eventTime, global_qv_cvt[index].GetCStr(),
                                                         &slot->fguid);
    ComposeSlotUploadUrl(&global_qv_upload_url[index], kQvVaultUploadPath, &slot->url);
    ComposeSlotUploadUrl(&global_fallback_qv_upload_url[index], kQvVaultUploadPath,
                         &slot->fallbackUrl);
    slot->fallbackCvt.Set(&global_fallback_qv_cvt[index]);
    HandSlotToCall(slot, call);
    GetSlotAuthToken(&slot->qvAuthToken, "ERROR: QvUiUtil GetMostRecentQvAuthToken C - could not "
                                         "return qv_auth_token at all");
    // Waiting for a slot and encrypting can take long, so the pass lock is renewed, if due, before
    // the upload begins.
    RefreshCallLockIfDue(call, "ERROR: FlushTransmitQvmfBatchOfFiles - lost_hour lock XwX exiting!!");
    // Read after the token and the lock are dealt with, so their time is not counted from this
    // start.
    slot->gmtStartedMillis = GetCurrentGmtMillis();
    // Marks this content as under way by its SHA-1; a call may come without the table. The marker
    // is the bare address 1, so it must not be dereferenced or freed.
    if (call->pendingTransmissionSha1Hash != nullptr) {
        call->pendingTransmissionSha1Hash->Insert(sha1->GetCStr(), kPending);
    }

    // With one sender the post runs here and blocks. The encrypted bytes are there because this
    // case always went through EncryptInEngine. Results are processed before the reset, which
    // would otherwise clear what they are read from.
    if (global_numThreadsWeAreUsingToSend <= 1) {
        QvUiUtil::InitGlobalStatePaths();
        slot->succeeded = QvHttp::HttpPostQvffFileToVault(
            slot->url.GetCStr(), slot->qvAuthToken.GetCStr(), nullptr, slot->fguid.GetCStr(),
            slot->dataToPost, slot->numBytesInDataToPost, &slot->resultMessage,
            qvworker::kTransferTimeoutMillis, &slot->resultMessage2, slot->throttleNum,
            &global_qvuplink_stop_flagTxt, true, &slot->origQvffSha1);
        PodParcelCompletedDelivery_ProcessResults(slot);
        ResetPodParcel(slot);
        return;
    }
    // The stop state is brought up to date right before the launch, so a stop asked for during the
    // encryption still prevents a new worker. The slot is released before the pass is ended.
    CheckAndSetGlobalsThatMightInitiateStopRun();
    if (StopFlagIsSet()) {
        QvLog("qvuplink - asked to stop running 7 (discovered immediately before spawning "
              "sub-thread), so exiting");
        ResetPodParcel(slot);
        EndInterruptedPass("INTERRUPTED_BACKUP", call->lock);
    }
    // After a successful launch the slot stays taken and this returns without waiting for the
    // upload. After a failed one the slot is reset, so a later file can use it.
    if (!QvThread_CreateThreadInstructionXmlFileAndLaunchThread(slot)) {
        QvLog("ERROR: TransmitFilesInOneTodoFile - "
              "QvThread_CreateThreadInstructionXmlFileAndLaunchThread_failed, clearing elem");
        ResetPodParcel(slot);
    }
}
