#include "send/qvsmallfilebatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "fileids/qvfguid.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvrunguards.h"
#include "pass/qvworkercount.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvlargebuffer.h"
#include "qvplatformprocess.h"
#include "qvprocessors.h"
#include "runtime/qvuplinkglobals.h"
#include "send/qvsendcontext.h"
#include "send/qvuploadresults.h"
#include "send/qvuploadthrottle.h"
#include "send/qvversiontimes.h"
#include "send/qvworkahead.h"
#include "state/qvuiutil.h"
#include "system/qvparallel.h"
#include "system/qvsystem.h"
#include "targets/qvuploadtargets.h"
#include "text/qvheapblock.h"
#include "text/qvtime.h"
#include "upload/qvopenssl.h"
#include "upload/qvsecret.h"
#include "workers/qvinterruptedpass.h"
#include "workers/qvpodparcel.h"
#include "workers/qvworkerfilesformat.h"
#include "workers/qvworkerharvest.h"

namespace {

// Entry lists of batches sent, kept with their texts' buffers for the
// batches to come: a batch's every file would otherwise allocate its five
// texts anew and free them again once its batch is sent. Main thread only.
constexpr size_t kMostSpareEntryLists = 4;

std::vector<std::vector<QvSmallFileBatchEntry>>& SpareEntryLists() {
    static auto* lists = new std::vector<std::vector<QvSmallFileBatchEntry>>();  // outlives every exit
    return *lists;
}

void KeepSpareEntries(std::vector<QvSmallFileBatchEntry>* entries) {
    if (entries->empty() || SpareEntryLists().size() >= kMostSpareEntryLists) {
        return;
    }
    for (QvSmallFileBatchEntry& entry : *entries) {
        entry.data.reset();
        entry.length = 0;
    }
    SpareEntryLists().push_back(std::move(*entries));
    entries->clear();
}

QvString FlushHead() {
    return QvString("FlushTransmitQvmfBatchOfFiles (processId=%u)", QvPlatformCurrentProcessId());
}

// The date and time characters of a composed line against the batch's.
void CheckLineDateAndTime(const QvString& line, const char* dateTime) {
    const struct {
        int32_t lineOffset;
        int32_t dateTimeOffset;
        int32_t length;
        const char* text;
    } checks[] = {{qvdone::kEventTimeOffset, 0, 8, "first"},
                  {qvdone::kStoredDateOffset, 0, 8, "second"},
                  {qvdone::kEventTimeOffset + 8, 8, 6, "third"},
                  {qvdone::kStoredTimeOffset, 8, 6, "fourth"}};
    for (const auto& check : checks) {
        for (int32_t i = 0; i < check.length; ++i) {
            if (line.GetCharAt(check.lineOffset + i) != dateTime[check.dateTimeOffset + i]) {
                QvLogPrintf("ERROR: see %s_test_failChar, qv_done_line=%s", check.text,
                            line.GetCStr());
            }
        }
    }
}

// A batch between its flush and its launch: its slot is taken and its done
// lines are composed (they name the slot's target); its files are encoded
// here or, while the main thread goes on, on a thread of their own.
struct FlushedBatch {
    QvPodParcel* slot = nullptr;
    QvSendContext* call = nullptr;
    int32_t count = 0;
    std::vector<QvSmallFileBatchEntry> entries;  // the first count are the batch's
    QvString hguid;
    unsigned char aesKey[16] = {};
    unsigned char aesIv[16] = {};
    unsigned char keyBlock[256] = {};
    // What the encoding gives, by file.
    std::vector<QvHeapBytes> qvffs;
    std::vector<int32_t> lengths;
    std::vector<int64_t> savings;
    std::vector<char> encoded;
    // With upload workers the batch goes from its composition into the
    // worker's section: its name is given on the main thread (the launch
    // numbers are the main thread's), the section is made once the batch is
    // composed.
    bool intoSection = false;
    QvString sectionName;
    QvShmBlock* section = nullptr;  // until the slot takes it
    bool sectionAsked = false;
    bool composed = false;
    int32_t composedLength = 0;

    FlushedBatch() = default;
    FlushedBatch(const FlushedBatch&) = delete;
    FlushedBatch& operator=(const FlushedBatch&) = delete;
    ~FlushedBatch() {
        KeepSpareEntries(&entries);
        QvSystem::ShmClose(section);
        QvWipeSecretObject(&aesKey);
        QvWipeSecretObject(&aesIv);
        QvWipeSecretObject(&keyBlock);
    }
};

// The encoded files and their done lines as the batch composers take them.
struct BatchPieces {
    explicit BatchPieces(const FlushedBatch& flushed) {
        for (const QvHeapBytes& qvff : flushed.qvffs) {
            qvffs.push_back(qvff.get());
        }
        for (int32_t i = 0; i < flushed.count; ++i) {
            lines.push_back(&flushed.slot->batchDoneLines[static_cast<size_t>(i)]);
        }
    }
    std::vector<unsigned char*> qvffs;
    std::vector<QvString*> lines;
};

// Each file's done line, in order: they carry the batch's date-time and the
// slot's target.
void ComposeBatchDoneLines(FlushedBatch* flushed, const QvString& cvt, const QvString& podMember,
                           const char* batchDateTime) {
    QvPodParcel* slot = flushed->slot;
    const QvString dateTime(batchDateTime);
    const QvString chunkSequence(qvdone::kWholeFileChunkSequence);
    for (int32_t i = 0; i < flushed->count; ++i) {
        QvSmallFileBatchEntry& entry = flushed->entries[static_cast<size_t>(i)];
        QvString& line = slot->batchDoneLines[static_cast<size_t>(i)];
        CreateVer5_plusLineForQvDoneFile(&flushed->call->hguid, &dateTime, &dateTime, "---",
                                         entry.fileId.GetCStr(), entry.fileId.GetCStr(),
                                         &entry.sha1, "0", &chunkSequence, &cvt,
                                         podMember.GetCStr(), &entry.creationTime, &entry.modTime,
                                         qvdone::kNoChunkFileId, entry.length, &entry.fileName,
                                         &line);
        if (line.GetLength() > 4) {
            line.SetCharAt(qvdone::kHintsOffset, 'm');
        }
        CheckLineDateAndTime(line, batchDateTime);
        slot->batchFileNames[static_cast<size_t>(i)].Set(&entry.fileName);
        slot->batchDoneLines[static_cast<size_t>(i) + 1].Clear();
        slot->batchFileNames[static_cast<size_t>(i) + 1].Clear();
    }
}

// Each file's qvff: the files are compressed and encrypted side by side, one
// processor each, since that is most of a batch's cost; then, with upload
// workers, the batch composed into its section. Touches only the batch's own
// files and results and reads its slot's done lines and upload file id, so
// it may run beside the main thread; gives up early when cancelled (the
// results are then dropped).
void EncodeBatchFiles(FlushedBatch* flushed, const std::atomic<bool>* cancelled) {
    const size_t count = static_cast<size_t>(flushed->count);
    flushed->qvffs.resize(count);
    flushed->lengths.assign(count, 0);
    flushed->savings.assign(count, 0);
    flushed->encoded.assign(count, 0);
    QvForEachIndexInParallel(flushed->count, QvUsableProcessorCount(), [&](int32_t i) {
        if (cancelled != nullptr && cancelled->load()) {
            return;
        }
        const size_t at = static_cast<size_t>(i);
        QvSmallFileBatchEntry& entry = flushed->entries[at];
        unsigned char* qvff = nullptr;
        flushed->encoded[at] = QvOpenSSL::EncodeFileInRamToQvffFormat(
            entry.data.get(), entry.length, nullptr, 0, nullptr, flushed->hguid.GetCStr(),
            &flushed->slot->batchDoneLines[at], &entry.fileName, nullptr, flushed->aesKey,
            flushed->aesIv, flushed->keyBlock, &qvff, &flushed->lengths[at],
            &flushed->savings[at], nullptr);
        flushed->qvffs[at].reset(qvff);
        entry.data.reset();
    });
    if (!flushed->intoSection || (cancelled != nullptr && cancelled->load())) {
        return;
    }
    for (char encoded : flushed->encoded) {
        if (!encoded) {
            return;  // the main thread ends the engine
        }
    }
    // Composed in a block of the heap, whose pages the engine has already,
    // and written into the worker's section, which the engine never maps:
    // fresh pages zeroed, mapped and unmapped again for every batch cost
    // more than the one copy.
    const BatchPieces pieces(*flushed);
    QvHeapBytes block;
    int32_t blockLength = 0;
    flushed->composed = QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_IntoBlock(
        flushed->hguid.GetCStr(), flushed->slot->fguid.GetCStr(), pieces.qvffs.data(),
        flushed->lengths.data(), pieces.lines.data(), flushed->count,
        [flushed, &block, &blockLength](int32_t length) -> unsigned char* {
            flushed->sectionAsked = true;
            if (length > 0) {
                block.reset(static_cast<unsigned char*>(
                    qvhost::AllocateLargeBuffer(static_cast<size_t>(length))));
                blockLength = length;
            }
            return block.get();
        },
        &flushed->composedLength);
    if (flushed->composed) {
        flushed->section = QvSystem::ShmCreateFilled(&flushed->sectionName, blockLength,
                                                     block.get(), flushed->composedLength);
        flushed->composed = flushed->section != nullptr;
    }
    if (flushed->composed) {
        flushed->qvffs.clear();
    }
}

// Takes a slot for the batch (waiting for one when all are busy), aims it at
// the slot's target and composes the done lines; the files' bytes move from
// the batch into the result. Null (logged) when the batch is refused or no
// slot is to be had.
std::unique_ptr<FlushedBatch> TakeSlotForBatch(QvSmallFileBatch* batch, QvSendContext* call) {
    const QvString head = FlushHead();
    if (batch->count > kQvBatchMostFiles) {
        QvLogPrintf("ERROR: %s qvmfBatch_totNumFilesInBatch too many qvff files=%d",
                    head.GetCStr(), batch->count);
        return nullptr;
    }
    if (batch->total > kQvBatchMostBytes) {
        QvLogPrintf("ERROR: %s qvmfBatch_sumOfAllBytesInBatchBeforeEncrypting too large=%lld, "
                    "totNumFilesInBatch=%d",
                    head.GetCStr(), static_cast<long long>(batch->total), batch->count);
        return nullptr;
    }
    int32_t index = -1;
    QvPodParcel* slot = FindFirstEmptyPodParcel_DoNotBlock(&index, "FlushTransmitQvmfBatchOfFiles");
    if (slot == nullptr && global_numThreadsWeAreUsingToSend > 1) {
        slot = QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem(&index, call->lock);
    }
    if (slot == nullptr) {
        QvLogPrintf("ERROR: FlushTransmitQvmfBatchOfFiles, the "
                    "QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem (processId=%u) "
                    "reutrned NULL there are no open QvThreadElem states, bailing out",
                    QvPlatformCurrentProcessId());
        return nullptr;
    }
    QvLogPrintf("%s currently using %d threads to SendTowardsDatacenter_A and found open "
                "ThreadState in elem=%d",
                head.GetCStr(), global_numThreadsWeAreUsingToSend, index);
    ResetPodParcel(slot);
    slot->isBusy = true;
    if (slot->podParcelArrayIndex != index) {
        QvLogPrintf("ERROR: FlushTransmitQvmfBatchOfFiles mis_match_podParcelArrayIndex_B, ptr=%d, "
                    "vs_walkIndex=%d",
                    slot->podParcelArrayIndex, index);
    }
    index = slot->podParcelArrayIndex;
    HandSlotToCall(slot, call);
    slot->isBatch = true;
    slot->numFilesInBatch = batch->count;
    slot->isOrigUnencryptedFileInSharedMem = false;
    if (slot->batchDoneLines.size() < kQvBatchListRoom) {
        slot->batchDoneLines.resize(kQvBatchListRoom);
        slot->batchFileNames.resize(kQvBatchListRoom);
    }

    const QvString& cvt = global_qv_cvt[index];
    Qvuplink_Compose83charFguid(call->hguid.GetCStr(), batch->dateTime, cvt.GetCStr(),
                                &slot->fguid);
    const QvString fileIdPart = slot->fguid.Substring(qvfguid::kFileIdOffset, 16);
    if (fileIdPart.GetLength() != 16) {
        QvLog("ERROR: FlushTransmitQvmfBatchOfFiles - fileId not 16 long!");
    } else if (!fileIdPart.Equals(qvfguid::kBatchFileId)) {
        QvLogPrintf("ERROR: FlushTransmitQvmfBatchOfFiles - fileId not all zeros=%s",
                    fileIdPart.GetCStr());
    }
    QvString podMember;
    GetTwoDigitPodMemberFromPodUrl(&global_qv_upload_url[index], &podMember);

    auto flushed = std::make_unique<FlushedBatch>();
    flushed->slot = slot;
    flushed->call = call;
    flushed->count = batch->count;
    flushed->entries.swap(batch->entries);
    if (!SpareEntryLists().empty()) {
        batch->entries = std::move(SpareEntryLists().back());
        SpareEntryLists().pop_back();
    }
    flushed->hguid.Set(&call->hguid);
    memcpy(flushed->aesKey, call->aesKey, sizeof flushed->aesKey);
    memcpy(flushed->aesIv, call->aesIv, sizeof flushed->aesIv);
    memcpy(flushed->keyBlock, call->keyBlock, sizeof flushed->keyBlock);
    ComposeBatchDoneLines(flushed.get(), cvt, podMember, batch->dateTime);
    flushed->intoSection = global_numThreadsWeAreUsingToSend > 1;
    if (flushed->intoSection) {
        ComposeSlotSectionName(&flushed->sectionName);
    }
    return flushed;
}

// After the encoding: a file that could not be encrypted ends the engine;
// the qvffs are composed into the batch, in the worker's section when
// workers are used, and the batch is sent (a worker started, or posted here
// with one slot in use). False (logged) when it could not be composed, was
// not stored or no worker could be started; the slot is then free again.
bool SendEncodedBatch(FlushedBatch* flushed) {
    QvPodParcel* slot = flushed->slot;
    QvSendContext* call = flushed->call;
    const QvString head = FlushHead();
    const int32_t index = slot->podParcelArrayIndex;
    const size_t count = static_cast<size_t>(flushed->count);
    for (size_t i = 0; i < count; ++i) {
        QvSmallFileBatchEntry& entry = flushed->entries[i];
        if (!flushed->encoded[i]) {
            QvLogPrintf("ERROR: FlushTransmitQvmfBatchOfFiles_G -  QvOpenSSL::EncodeFileInRamToQvffFormat "
                        "failed, bailing out immediately: %s",
                        entry.fileName.GetCStr());
            flushed->qvffs.clear();
            EndEngineFromInsidePass(call->lock, 1);
        }
        call->compressionSavings += flushed->savings[i];
        entry.data.reset();
        entry.length = 0;
    }

    int32_t composedLength = flushed->composedLength;
    bool composed = flushed->composed;
    if (composed) {
        slot->dataShm = flushed->section;
        flushed->section = nullptr;
    } else if (flushed->section != nullptr) {  // refused after the section was made
        QvSystem::ShmClose(flushed->section);
        flushed->section = nullptr;
    } else if (!flushed->intoSection || flushed->sectionAsked) {
        // No section to be had: composed apart, and the launch hands it over
        // as it can.
        const BatchPieces pieces(*flushed);
        slot->dataToPost =
            QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
                call->hguid.GetCStr(), slot->fguid.GetCStr(), pieces.qvffs.data(),
                flushed->lengths.data(), pieces.lines.data(), flushed->count, &composedLength);
        composed = slot->dataToPost != nullptr;
    }
    flushed->qvffs.clear();
    slot->numBytesInDataToPost = composedLength;
    slot->origFileNumBytes = composedLength;
    if (!composed || composedLength <= 0) {
        QvLogPrintf("ERROR: %s QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles "
                    "failed, bailing out",
                    head.GetCStr());
        ResetPodParcel(slot);
        return false;
    }

    QvString token;
    GetSlotAuthToken(&token, QvString("ERROR: %s - QvUiUtil GetMostRecentQvAuthToken G - could not "
                                      "return qv_auth_token at all",
                                      head.GetCStr())
                                 .GetCStr());
    slot->throttleNum = ChooseThrottleOfOneUpload(&call->hguid, "C", &slot->measureUnthrottled);
    slot->gmtStartedMillis = GetCurrentGmtMillis();
    ComposeSlotUploadUrl(&global_qv_upload_url[index], kQvVaultBatchUploadPath, &slot->url);
    ComposeSlotUploadUrl(&global_fallback_qv_upload_url[index], kQvVaultBatchUploadPath,
                         &slot->fallbackUrl);
    slot->fallbackCvt.Set(&global_fallback_qv_cvt[index]);
    slot->usedFallback = false;
    slot->typeOfFirstFailureIfFirstAttemptFailed = 0;
    QvLogPrintf("Using QvVaultManyUploadFormat to transmit many files using url=%s, and "
                "fallbackUrl=%s",
                slot->url.GetCStr(), slot->fallbackUrl.GetCStr());
    RefreshCallLockIfDue(call, "ERROR: FlushTransmitQvmfBatchOfFiles - lost_hour lock XsX exiting!!");
    slot->qvAuthToken.Set(&token);

    if (global_numThreadsWeAreUsingToSend <= 1) {
        QvUiUtil::InitGlobalStatePaths();
        slot->succeeded = QvHttp::HttpPostBatchFilesToVault(
            slot->url.GetCStr(), slot->qvAuthToken.GetCStr(), slot->dataToPost,
            slot->numBytesInDataToPost, &slot->resultMessage, qvworker::kTransferTimeoutMillis,
            &slot->resultMessage2, slot->throttleNum, &global_qvuplink_stop_flagTxt);
        const bool stored = PodParcelCompletedDelivery_ProcessResults(slot);
        ResetPodParcel(slot);
        return stored;
    }
    CheckAndSetGlobalsThatMightInitiateStopRun();
    if (StopFlagIsSet()) {
        QvLog("qvuplink - asked to stop running 6 (discovered immediately before spawning "
              "sub-thread), so exiting");
        ResetPodParcel(slot);
        EndInterruptedPass("INTERRUPTED_BACKUP", call->lock);
    }
    if (!QvThread_CreateThreadInstructionXmlFileAndLaunchThread(slot)) {
        QvLogPrintf("ERROR: %s - QvThread_CreateThreadInstructionXmlFileAndLaunchThread failed",
                    head.GetCStr());
        ResetPodParcel(slot);
        return false;
    }
    return true;
}

}  // namespace

void QvSmallFileBatch::Clear() {
    for (QvSmallFileBatchEntry& entry : entries) {
        entry.data.reset();
        entry.length = 0;
    }
    count = 0;
    total = 0;
    dateTime[0] = '\0';
}

void AddFileToQvmfBatch(QvSmallFileBatch* batch, QvHeapBytes data, int32_t length,
                        const QvString* sha1, const QvString* fileId, const QvString* creationTime,
                        const QvString* modTime, const QvString* fileName) {
    if (batch->count <= 0) {
        batch->count = 0;
        ChooseBatchDateTime(GetCurrentGmtMillis(), batch->dateTime);
    }
    if (static_cast<size_t>(batch->count) >= batch->entries.size()) {
        batch->entries.resize(static_cast<size_t>(batch->count) + 1);
    }
    QvSmallFileBatchEntry& entry = batch->entries[static_cast<size_t>(batch->count)];
    entry.data = std::move(data);
    entry.length = length;
    entry.sha1.Set(sha1);
    entry.fileId.Set(fileId);
    entry.creationTime.Set(creationTime);
    entry.modTime.Set(modTime);
    entry.fileName.Set(fileName);
    batch->total += length;
    ++batch->count;
}

bool FlushTransmitQvmfBatchOfFiles(QvSmallFileBatch* batch, QvSendContext* call) {
    if (batch->count <= 0) {
        return true;
    }
    std::unique_ptr<FlushedBatch> flushed = TakeSlotForBatch(batch, call);
    if (flushed == nullptr) {
        return false;
    }
    EncodeBatchFiles(flushed.get(), nullptr);
    return SendEncodedBatch(flushed.get());
}

void FlushQvmfBatchEncodingAhead(QvSmallFileBatch* batch, QvSendContext* call,
                                 std::function<void(bool sent)> flushed) {
    if (batch->count <= 0 || global_numThreadsWeAreUsingToSend <= 1) {
        flushed(FlushTransmitQvmfBatchOfFiles(batch, call));
        return;
    }
    // Room first, so the oldest batch ahead is launched before a slot is sought.
    QvMakeRoomForWorkAhead();
    std::shared_ptr<FlushedBatch> ahead = TakeSlotForBatch(batch, call);
    if (ahead == nullptr) {
        flushed(false);
        return;
    }
    QvWorkAhead piece;
    piece.work = [ahead](const std::atomic<bool>& cancelled) {
        EncodeBatchFiles(ahead.get(), &cancelled);
    };
    piece.finish = [ahead, flushed = std::move(flushed)]() { flushed(SendEncodedBatch(ahead.get())); };
    // The engine ends before the batch was sent: nothing of it was recorded.
    piece.drop = [ahead]() { ResetPodParcel(ahead->slot); };
    QvStartWorkAhead(std::move(piece));
}
