/*
 * Takes one file version from a free slot to a running upload. A sender takes a slot, gives it
 * either plain bytes in a shared section or a finished qvff, aims it at its targets and starts it.
 * The slot carries everything between these steps, so its done line must stand before the
 * encryption, and its addresses, token and payload before the start. With one slot in use the
 * start posts dataToPost itself, so that way needs the version encrypted here and not left in a
 * section.
 */
#include "send/qvslothandover.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fileids/qvfguid.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvrunguards.h"
#include "pass/qvworkercount.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkglobals.h"
#include "send/qvsendcontext.h"
#include "send/qvuploadresults.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "targets/qvuploadtargets.h"
#include "text/qvstring.h"
#include "upload/qvopenssl.h"
#include "workers/qvinterruptedpass.h"
#include "workers/qvpodparcel.h"
#include "workers/qvworkerfilesformat.h"
#include "workers/qvworkerharvest.h"

namespace {

// Room a section has beyond the version's bytes.
constexpr int32_t kSectionSlack = 2000;

}  // namespace

QvPodParcel* TakeFreeSlotOrEndPass(const char* sender, const char* waitFailedHead,
                                   QvSendContext* call) {
    const unsigned pid = QvPlatformCurrentProcessId();
    int32_t index = -1;
    QvPodParcel* slot = FindFirstEmptyPodParcel_DoNotBlock(&index, sender);
    if (slot != nullptr) {
        return slot;
    }
    // With one slot the upload runs inside StartSlotUpload, which resets the slot before it
    // returns, so there is no worker whose end could free it and waiting would be pointless.
    if (global_numThreadsWeAreUsingToSend <= 1) {
        QvLogPrintf("ERROR: %s (processId=%u) only using one_thread and yet "
                    "no_open_threads_one_file, bailing out",
                    sender, pid);
        EndInterruptedPass("INTERRUPTED_BACKUP", call->lock);
    }
    slot = QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem(&index, call->lock);
    if (slot == nullptr) {
        QvLogPrintf("ERROR: %s, the QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem "
                    "(processId=%u) reuturned NULL there are no open QvThreadElem states, bailing "
                    "out",
                    waitFailedHead, pid);
        EndInterruptedPass("INTERRUPTED_BACKUP", call->lock);
    }
    return slot;
}

// The section is asked for length + 2,000 bytes. A length above 2,147,481,647 (INT32_MAX - 2,000)
// is refused beforehand, because the sum would overflow int32_t; it then fails like a section that
// could not be made.
bool MoveBytesIntoWorkerSection(QvPodParcel* slot, unsigned char** data, int32_t length,
                                const char* eventTime, QvString* name) {
    // The launch number is padded to five digits, so 42 becomes 00042. It is used up even when no
    // section can be made.
    name->Format("%s%s_%05lld%s", qvworker::kFilePrefix, eventTime,
                 static_cast<long long>(TakeQvThreadLaunchNumber()), qvworker::kSectionSuffix);
    // The engine only hands the bytes over: the section is filled without
    // being mapped here.
    QvShmBlock* section = length <= INT32_MAX - kSectionSlack
                              ? QvSystem::ShmCreateFilled(name, length + kSectionSlack, *data, length)
                              : nullptr;
    if (section == nullptr) {
        return false;
    }
    // Freed only once the section holds the bytes: after a failure the caller still has them and
    // can pass them to EncryptSlotPayloadInEngine instead.
    free(*data);
    *data = nullptr;
    slot->origUnencryptedShmName.Set(name);
    slot->origUnencryptedShm = section;
    slot->origUnencryptedNumBytes = length;
    slot->isOrigUnencryptedFileInSharedMem = true;
    return true;
}

bool EncryptSlotPayloadInEngine(QvPodParcel* slot, const QvString* path, unsigned char** data,
                                int32_t length, QvSendContext* call) {
    unsigned char* qvff = nullptr;
    int32_t qvffLength = 0;
    const bool encoded = QvOpenSSL::EncodeFileInRamToQvffFormat(
        *data, length, nullptr, 0, nullptr, call->hguid.GetCStr(), &slot->qvDoneLine, path,
        nullptr, call->aesKey, call->aesIv, call->keyBlock, &qvff, &qvffLength,
        &call->compressionSavings, &slot->origQvffSha1);
    free(*data);
    *data = nullptr;
    if (!encoded) {
        return false;
    }
    // The slot takes the encoder's buffer itself, not a copy, so the buffer must live until the
    // upload has used it.
    slot->dataToPost = qvff;
    slot->numBytesInDataToPost = qvffLength;
    return true;
}

void AimSlotAtItsTargets(QvPodParcel* slot, const QvString* hguid, const char* fileId,
                         const char* eventTime) {
    // One index picks the target id inside the upload file id and the addresses, so id and address
    // belong to the same target. Taking them from different indexes would send a version under
    // another target's id.
    const int32_t index = slot->podParcelArrayIndex;
    Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(hguid->GetCStr(), fileId, eventTime,
                                                         global_qv_cvt[index].GetCStr(),
                                                         &slot->fguid);
    ComposeSlotUploadUrl(&global_qv_upload_url[index], kQvVaultUploadPath, &slot->url);
    ComposeSlotUploadUrl(&global_fallback_qv_upload_url[index], kQvVaultUploadPath,
                         &slot->fallbackUrl);
    slot->fallbackCvt.Set(&global_fallback_qv_cvt[index]);
}

void StartSlotUpload(QvPodParcel* slot, QvSendContext* call, const char* stopLine,
                     const char* launchFailedLine) {
    // The post blocks until the transfer has ended. Its outcome is processed before the reset
    // because the processing reads it from the slot.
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
    // Brings the stop globals up to date first, so that the check below sees a request made while
    // this version was being prepared.
    CheckAndSetGlobalsThatMightInitiateStopRun();
    if (StopFlagIsSet()) {
        QvLog(stopLine);
        ResetPodParcel(slot);
        EndInterruptedPass("INTERRUPTED_BACKUP", call->lock);
    }
    // After a successful launch the slot is not reset here: it stays taken for its worker, and
    // TakeFreeSlotOrEndPass can wait for that worker's end.
    if (!QvThread_CreateThreadInstructionXmlFileAndLaunchThread(slot)) {
        QvLog(launchFailedLine);
        ResetPodParcel(slot);
    }
}
