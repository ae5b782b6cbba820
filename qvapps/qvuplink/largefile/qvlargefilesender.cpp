/*
 * Sends one large file by lending the running call's state to the general large-file transmission
 * and giving it a way to put a chunk into an upload slot. The lock's refresh time and the savings
 * counter are passed as pointers, so changes made during the transmission show in the call. For a
 * chunk, a slot is taken, its payload is encrypted in a worker or in the engine, its fields are
 * filled, and the upload is started last. The outcome of an upload is not known when SendChunk
 * returns; it is dealt with when the finished workers' results are processed.
 */
#include "largefile/qvlargefilesender.h"

#include "largefile/qvlargefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvrunguards.h"
#include "pass/qvworkercount.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkglobals.h"
#include "send/qvsendcontext.h"
#include "send/qvslothandover.h"
#include "send/qvuploadthrottle.h"
#include "text/qvtime.h"
#include "workers/qvinterruptedpass.h"
#include "workers/qvpodparcel.h"
#include "workers/qvworkerharvest.h"

namespace {

constexpr char kSender[] = "HandleTransmittingLargeFile";

// A chunk goes through a slot like a medium-size file; only the done file
// its line goes to (the chunk done file) and the pass's counters, which a
// chunk does not move, differ.
class EngineChunkUploads : public QvChunkUploads {
public:
    explicit EngineChunkUploads(QvSendContext* call) : call_(call) {}

    int32_t WorkerCount() override { return global_numThreadsWeAreUsingToSend; }

    // The globals are checked first, so that a stop this check brings about is already seen by the
    // test for the stop flag file in the same call.
    bool StopRequested() override {
        CheckAndSetGlobalsThatMightInitiateStopRun();
        return StopFlagIsSet();
    }

    // The lock argument goes unused because call_->lock is the same handle that was put into the
    // QvLargeFileCall. The leading :: is needed: without it the name would find this member and
    // not the free function.
    [[noreturn]] void EndInterruptedPass(QvPassLock*) override {
        ::EndInterruptedPass("INTERRUPTED_BACKUP", call_->lock);
    }

    void SendChunk(QvChunkToSend* chunk, QvLargeFileCall*) override;

    void WaitForAllAndProcessResults(QvLargeFileCall*) override {
        QvThread_WaitForAllToFinishAndProcessAllResults(call_->lock);
    }

private:
    // Borrowed, not owned. The call outlives this object, which lives on the stack of one
    // HandleTransmittingLargeFile.
    QvSendContext* call_;
};

void EngineChunkUploads::SendChunk(QvChunkToSend* chunk, QvLargeFileCall*) {
    const unsigned pid = QvPlatformCurrentProcessId();
    // The result is used without a null test: when no slot can be had, the pass ends inside this
    // call.
    QvPodParcel* slot = TakeFreeSlotOrEndPass(kSender, kSender, call_);
    const int32_t index = slot->podParcelArrayIndex;
    const int32_t workers = global_numThreadsWeAreUsingToSend;
    // Stub bytes go to the worker to encrypt, so the engine reads the next
    // chunk meanwhile; a full copy is encrypted here.
    const bool toWorker = !chunk->stub.IsEmpty() && workers > 1;
    QvLogPrintf("%s (processId=%u, %s, which_threadStr=%03d) currently using %d threads to "
                "SendTowardsDatacenter_C and found open ThreadState in elem=%d",
                kSender, pid, toWorker ? "ENCRYPTED_IN_THREAD path" : "regular path", index,
                workers, index);
    ResetPodParcel(slot);
    slot->isBusy = true;
    ComposeChunkDoneLine(chunk, &global_qv_cvt[index], &slot->qvDoneLine);

    QvString sectionName;
    // toWorker is tested first, so no section is made for a chunk that is encrypted here. With 4
    // workers and a stub the bytes move to a section; with 1 worker the same chunk stays in the
    // engine. A false inWorker therefore means either not wanted or not possible, and only the
    // second is logged below.
    bool inWorker = toWorker && MoveBytesIntoWorkerSection(slot, &chunk->bytes, chunk->length,
                                                           chunk->eventTime.GetCStr(),
                                                           &sectionName);
    if (toWorker && !inWorker) {
        QvLogPrintf("ERROR: %s - procid=%u, ENCRYPTED_IN_THREAD sharedMemUnencrypted and noCopy "
                    "code path could not create the Shared Memory segment %lld bytes to hold "
                    "original chunk of large file as described in chunkFileName=%s, "
                    "noCopyFileContents=%s, sharedMemName=%s, turning off sharedMemUnencrypted "
                    "code path to try to fall back to older code path.",
                    kSender, pid, static_cast<long long>(chunk->length) + 2000,
                    chunk->chunkFile.GetCStr(), chunk->stub.GetCStr(), sectionName.GetCStr());
    }
    // Also the fallback after a failed move, which relies on chunk->bytes still holding the chunk
    // at that point.
    if (!inWorker) {
        if (!EncryptSlotPayloadInEngine(slot, &chunk->largeFile, &chunk->bytes, chunk->length,
                                        call_)) {
            QvLogPrintf("ERROR: TransmitChunkInOneTodoFile -  "
                        "QvOpenSSL::EncodeFileInRamToQvffFormat failed, bailing out immediately, "
                        "chunk: %s, for largefile: %s",
                        chunk->chunkSequence.GetCStr(), chunk->largeFile.GetCStr());
            // Does not return, so the success line below and the upload are reached only with an
            // encrypted payload. The whole pass ends here, not just this chunk.
            EndEngineFromInsidePass(call_->lock, 1);
        }
        QvLogPrintf("TransmitChunkInOneTodoFile - ENCRYPTED_IN_MAIN - very successful fully "
                    "encrypting the file, after encrypting the file for transmission. SHA1 of "
                    "qvff=%s",
                    slot->origQvffSha1.GetCStr());
    }
    slot->throttleNum =
        ChooseThrottleOfOneUpload(&call_->hguid, "C large_file", &slot->measureUnthrottled);
    slot->isLargeFileChunk = true;
    slot->fileName.Set(&chunk->largeFile);
    slot->chunkFileName.Set(&chunk->chunkFile);
    slot->chunkSeqNum.Set(&chunk->chunkSequence);
    AimSlotAtItsTargets(slot, &call_->hguid, chunk->chunkFileId.GetCStr(),
                        chunk->eventTime.GetCStr());
    // Comes before the assignments below, so whatever this call puts into those fields, the
    // chunk's own values are the ones that stand.
    HandSlotToCall(slot, call_);
    // The line goes to the chunk done file and not to the call's done file, which large.doneFile
    // carries separately.
    slot->qvDoneFileName.Set(&chunk->chunkDoneFile);
    slot->toRemoveHashes = nullptr;
    slot->passOrigBytesCounter = nullptr;
    slot->passFilesSentCounter = nullptr;
    slot->passMillisSpentCounter = nullptr;
    slot->filesSinceInterimPush = nullptr;
    // The size of the whole large file, not chunk->length: a chunk of a larger file still reports
    // the full size here.
    slot->origFileNumBytes = chunk->largeFileSize;
    GetSlotAuthToken(&slot->qvAuthToken, "ERROR: QvUiUtil GetMostRecentQvAuthToken C - could not "
                                         "return qv_auth_token at all");
    slot->gmtStartedMillis = GetCurrentGmtMillis();
    // Last step, because the worker is launched from what the slot holds now; a field set after
    // this line would come too late for it.
    StartSlotUpload(slot, call_,
                    "HandleTransmittingLargeFile - asked to stop running 9 (discovered "
                    "immediately before spawning sub-thread), so exiting",
                    "ERROR: HandleTransmittingLargeFile - "
                    "QvThread_CreateThreadInstructionXmlFileAndLaunchThread_failed_large, "
                    "clearing elem");
}

}  // namespace

bool QvEngineLargeFileSender::HandleTransmittingLargeFile(const QvString* path,
                                                          const char* fileId,
                                                          QvSendContext* call) {
    QvLargeFileCall large;
    large.hguid.Set(&call->hguid);
    large.aesKey = call->aesKey;
    large.aesIv = call->aesIv;
    large.keyBlock = call->keyBlock;
    large.doneFile.Set(&call->doneFile);
    large.doneSha1Hash = call->doneSha1Hash;
    large.lock.lock = call->lock;
    // A pointer to the call's own time, so a refresh made while the large file is being sent also
    // counts for the files that follow it in this call.
    large.lock.lastRefreshMillis = &call->lastLockRefreshMillis;
    // No counter when the stored report could not be read: the large file
    // then leaves the report as it is.
    large.compressionSavings = call->writeCompressionSavings ? &call->compressionSavings : nullptr;
    large.chunkIds = call->chunkIds;
    EngineChunkUploads uploads(call);
    // The leading :: picks the free function with four parameters; the unqualified name would find
    // this method instead. Both objects passed live on this stack frame, so neither may be kept
    // after the return.
    return ::HandleTransmittingLargeFile(path, fileId, &large, &uploads);
}
