// The restore's download workers, its hunk downloads and the
// candidate-list archive.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "lib/backendapi.h"
#include "qvprocessid.h"
#include "restore_processor/restoreprocessor.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"
#include "utils/ziputils.h"

namespace restapipp {

namespace {

constexpr double kMegabyte = 1048576.0;
constexpr double kFilesPerRequest = 1000.0;
constexpr int kLargestMBytesPerRequest = 200;

bool IsFinal(int32_t state) {
    return state == kRestoreStateCompletedSuccess || state == kRestoreStateCompletedFailed;
}

// The action completed last: the last final one before the first idle one
// that follows it.
RestoreProcessorAction* LastCompleted(RestoreProcessor* processor) {
    return processor->GetLastCompletedAction();
}

}  // namespace

// ---- Thread pool -------------------------------------------------------------------------------

RestoreProcessorThreadPool::RestoreProcessorThreadPool(RestoreProcessor* processor)
    : WorkerThread(1, 1000), processor_(processor) {}

RestoreProcessorThreadPool::~RestoreProcessorThreadPool() {
    if (RequestStop()) {
        PostMsg(kThreadMsgExit, nullptr);
    }
    StopThread();
}

void RestoreProcessorThreadPool::Start(double fileCount, double chunkCount, double byteCount) {
    RestoreProcessorDownloadFileList& list = processor_->downloadFileManager.downloadFileList;
    const double largestChunk = static_cast<double>(list.largestChunkBytes);
    const double multiChunks = static_cast<double>(list.multiChunkFileChunks);
    int maxThreads = 8;
    double maxRequestBytes = 0.0;
    {
        auto lock = processor_->restoreConfig.Lock();
        const int megabytes = processor_->restoreConfig.GetMaxMBytesPerDlRequest();
        maxRequestBytes = megabytes * kMegabyte;
        if (maxRequestBytes < largestChunk) {
            const int needed = static_cast<int>(largestChunk / kMegabyte);
            processor_->restoreConfig.SetMaxMBytesPerDlRequest(
                std::min(kLargestMBytesPerRequest, needed > megabytes ? needed : megabytes + 1));
        }
        maxThreads = processor_->restoreConfig.GetMaxThreadCount();
    }
    const double figures[] = {multiChunks, maxRequestBytes > 0 ? byteCount / maxRequestBytes : 0.0,
                              fileCount / kFilesPerRequest, chunkCount / kFilesPerRequest};
    const double wanted = std::ceil(*std::max_element(std::begin(figures), std::end(figures)));
    const int64_t threads =
        maxThreads < wanted ? maxThreads : std::max<int64_t>(1, static_cast<int64_t>(wanted));
    desired_ = threads;
    threadCount = threads;
    downloadAction_ = processor_->Action(kRestoreActionDownloadFiles);
    WriteLogRecord(processor_->logWriterIndex.load(), kSeverityDebug,
                   "starting " + std::to_string(threads) + " download threads");
    StartThread("ThreadPool work thread");
}

bool RestoreProcessorThreadPool::IsWorkerReady(const uint32_t* threadId, const uint64_t* key) {
    const uint32_t id = threadId != nullptr ? *threadId : QvGetCurrentThreadId();
    const uint64_t workerKey = key != nullptr ? *key : WorkerKey(id);
    std::lock_guard<std::recursive_mutex> lock(poolLock_);
    const auto found = workers_.find(workerKey);
    if (found != workers_.end()) {
        WorkerRecord& record = found->second;
        if (!record.started) {
            record.startTicks = TimeUtils::NowTicks();
            record.started = true;
        }
        // Every worker starts its first batch at about the same moment, so
        // a wait of delaySeconds after it staggers nothing: it only held
        // all of them idle for as many seconds as there are workers. A
        // worker goes on with its next batch at once.
        return true;
    }
    WorkerRecord record;
    record.threadId = id;
    record.key = workerKey;
    record.logWriterIndex = processor_->logWriterIndex.load();
    workers_.emplace(workerKey, record);
    for (auto& [existing, worker] : workers_) {
        worker.delaySeconds = static_cast<double>(workers_.size());
    }
    return true;
}

bool RestoreProcessorThreadPool::FindWorker(uint32_t threadId, WorkerRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(poolLock_);
    const auto found = workers_.find(WorkerKey(threadId));
    if (found == workers_.end()) {
        return false;
    }
    *record = found->second;
    return true;
}

bool RestoreProcessorThreadPool::TryMarkBusy(uint32_t threadId) {
    std::lock_guard<std::recursive_mutex> lock(poolLock_);
    const auto found = workers_.find(WorkerKey(threadId));
    if (found == workers_.end() || found->second.paused) {
        return false;
    }
    found->second.busy = true;
    return true;
}

void RestoreProcessorThreadPool::SetWorkerBusy(uint32_t threadId, bool busy) {
    std::lock_guard<std::recursive_mutex> lock(poolLock_);
    const auto found = workers_.find(WorkerKey(threadId));
    if (found == workers_.end()) {
        return;
    }
    found->second.busy = busy;
    if (!busy && processor_->pause.load()) {
        found->second.paused = true;
    }
}

bool RestoreProcessorThreadPool::IsAnyWorkerBusy() {
    std::lock_guard<std::recursive_mutex> lock(poolLock_);
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const auto& entry) { return entry.second.busy; });
}

bool RestoreProcessorThreadPool::AreAllWorkersPaused() {
    std::lock_guard<std::recursive_mutex> lock(poolLock_);
    // Workers told to stop (the downloads are done) never come round to
    // acknowledge a pause: they count as paused once none is in a batch.
    if (IsStopRequested()) {
        return !IsAnyWorkerBusy();
    }
    return std::all_of(workers_.begin(), workers_.end(),
                       [](const auto& entry) { return entry.second.paused; });
}

bool RestoreProcessorThreadPool::TakeChanged(bool* allDone) {
    std::lock_guard<std::recursive_mutex> lock(poolLock_);
    *allDone = allDone_;
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

bool RestoreProcessorThreadPool::ProcessIdle(uint32_t threadId) {
    if (IsStopRequested()) {
        return false;
    }
    const uint64_t key = WorkerKey(threadId);
    const bool paused = processor_->pause.load();
    {
        std::lock_guard<std::recursive_mutex> lock(poolLock_);
        const auto found = workers_.find(key);
        if (found != workers_.end()) {
            found->second.paused = paused;
        }
    }
    if (paused || processor_->deleteRequested.load() || downloadAction_ == nullptr ||
        !IsWorkerReady(&threadId, &key)) {
        return true;
    }
    bool changed = false;
    bool allDone = false;
    processor_->downloadFileManager.PerformDownloadFilesBatch(threadId, downloadAction_, &changed,
                                                              &allDone);
    {
        std::lock_guard<std::recursive_mutex> lock(poolLock_);
        if (changed) {
            changed_ = true;
        }
        if (allDone && !IsAnyWorkerBusy()) {
            allDone_ = true;
        }
    }
    return !IsStopRequested();
}

// ---- Hunk downloads ----------------------------------------------------------------------------

namespace {

void OnHunkTransferEnded(const CallCompletedArgs& args) {
    auto* hunk = static_cast<RestoreProcessorDownloadHunk*>(args.context);
    if (hunk != nullptr) {
        hunk->Notify(args.errorKind, args.errorCode, args.errorDescription, args.errorParam);
    }
}

}  // namespace

RestoreProcessorDownloadHunk::RestoreProcessorDownloadHunk(int32_t hunkNumber, std::string hunkUrl,
                                                           uint64_t hunkBytes,
                                                           RestoreProcessor* processor)
    : number(hunkNumber), url(std::move(hunkUrl)), sizeBytes(hunkBytes), restoreProcessor(processor) {}

RestoreProcessorDownloadHunk::~RestoreProcessorDownloadHunk() {
    // The transfer calls back into this record: wait until it has ended.
    while (started.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::u16string RestoreProcessorDownloadHunk::LocalPath() const {
    return FileUtils::CombinePath(restoreProcessor->hunkManager.hunksFolder,
                                  StringUtils::Utf8ToWide(std::to_string(number)));
}

bool RestoreProcessorDownloadHunk::StartDownload(bool restart) {
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    if (!restart && state.load() != kRestoreStateIdle) {
        WriteLogRecord(index, kSeverityWarning, "exited, returned failure");
        return false;
    }
    if (started.exchange(true)) {
        WriteLogRecord(index, kSeverityWarning, "exited, returned success");
        return true;
    }
    state.exchange(kRestoreStateActive);
    transfer.ClearCallbacks();
    transfer.RegisterCallback(&OnHunkTransferEnded, this);
    transfer.logWriterIndex = index;
    RequestOptions options = RequestOptions::Defaults();
    const int32_t code = BackendApi::RequestHttpDownloadFile(&options, url.c_str(), LocalPath(), &transfer);
    if (code != 0) {
        // Refused before it ran (no callback will come).
        RestoreProcessorError refused;
        refused.Set(kErrorNetwork, code, "the hunk download could not start", url.c_str());
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            error = refused;
        }
        state.exchange(kRestoreStateCompletedFailed);
        started = false;
        RestoreProcessorError first;
        const int32_t overall = restoreProcessor->GetHunksDownloadState(&first);
        if (overall != kRestoreStateActive) {
            restoreProcessor->DownloadHunksCompleted(overall, first);
        }
        return false;
    }
    WriteLogRecord(index, kSeverityDebug, "exited, returned success");
    return true;
}

void RestoreProcessorDownloadHunk::Notify(int32_t kind, int32_t code, const char* description,
                                          const char* param) {
    if (restoreProcessor->hunkManager.IsShuttingDown()) {
        started = false;
        return;
    }
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    RestoreProcessorError outcome;
    outcome.Set(kind, code, description, param);
    // A hunk shorter or longer than the hunk table says is no hunk: the
    // transfer is tried again.
    if (outcome.kind == kErrorNone) {
        const int64_t size = FileUtils::TryGetSize(LocalPath());
        if (size < 0 || static_cast<uint64_t>(size) != sizeBytes) {
            outcome.Set(kErrorNetwork, 18, "the hunk arrived with a wrong size",
                        std::to_string(size).c_str());
        }
    }
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        error = outcome;
    }
    RestoreProcessorError first;
    int32_t newState = kRestoreStateCompletedSuccess;
    if (outcome.kind != kErrorNone) {
        if (restoreProcessor->GetHunksDownloadState(&first) == kRestoreStateActive &&
            outcome.IsRetryable()) {
            if (RestoreProcessorAction* hunks = restoreProcessor->Action(kRestoreActionDownloadHunks)) {
                std::lock_guard<std::mutex> lock(restoreProcessor->retryMutex);
                if (hunks->retry.type == 0) {
                    hunks->retry.type = 1;
                }
            }
            started = false;
            WriteLogRecord(index, kSeverityWarning, "exited" + outcome.ToString());
            return;
        }
        newState = kRestoreStateCompletedFailed;
    }
    state.exchange(newState);
    const int32_t overall = restoreProcessor->GetHunksDownloadState(&first);
    if (overall != kRestoreStateActive) {
        restoreProcessor->DownloadHunksCompleted(overall, first);
    }
    started = false;
    WriteLogRecord(index, kSeverityDebug, "exited" + outcome.ToString());
}

// ---- Hunk manager ------------------------------------------------------------------------------

void RestoreProcessorDownloadHunkManager::Shutdown() {
    closing_ = true;
    std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>> old;
    {
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        old.swap(hunkDownloads_);
    }
    old.clear();  // waits for their transfers
}

int32_t RestoreProcessorDownloadHunkManager::GetHunksDownloadState(RestoreProcessorError* error) {
    std::lock_guard<std::recursive_mutex> lock(hunksLock_);
    if (error != nullptr) {
        *error = RestoreProcessorError();
    }
    if (hunkDownloads_.empty()) {
        return kRestoreStateIdle;
    }
    bool active = false;
    for (const auto& hunk : hunkDownloads_) {
        const int32_t state = hunk->state.load();
        if (state == kRestoreStateCompletedFailed) {
            if (error != nullptr) {
                std::lock_guard<std::mutex> errorLock(hunk->errorMutex);
                *error = hunk->error;
            }
            return kRestoreStateCompletedFailed;
        }
        active = active || state == kRestoreStateActive;
    }
    return active ? kRestoreStateActive : kRestoreStateCompletedSuccess;
}

int32_t RestoreProcessorDownloadHunkManager::GetOverallHunkState() {
    const int32_t restore = processor_->restoreState.load();
    if (IsFinal(restore)) {
        return restore;
    }
    std::lock_guard<std::recursive_mutex> lock(hunksLock_);
    if (hunkDownloads_.empty()) {
        return kRestoreStateCompletedSuccess;
    }
    bool failed = false;
    for (const auto& hunk : hunkDownloads_) {
        const int32_t state = hunk->state.load();
        if (state == kRestoreStateActive) {
            return kRestoreStateActive;
        }
        failed = failed || state == kRestoreStateCompletedFailed;
    }
    return failed ? kRestoreStateCompletedFailed : kRestoreStateCompletedSuccess;
}

void RestoreProcessorDownloadHunkManager::CreateHunkDownloads(bool startNow) {
    std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>> old;
    {
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        old.swap(hunkDownloads_);
        const auto& table = processor_->candidateListResponse.hunkInfo.data;
        if (table) {
            std::vector<int32_t> numbers;
            for (const auto& [number, hunk] : table->hunks) {
                numbers.push_back(number);
            }
            std::sort(numbers.begin(), numbers.end());
            for (int32_t number : numbers) {
                const HunkInfo& hunk = *table->hunks.at(number);
                hunkDownloads_.push_back(std::make_unique<RestoreProcessorDownloadHunk>(
                    number, hunk.url, hunk.sizeBytes, processor_));
            }
        }
    }
    old.clear();  // waits for their transfers
    if (startNow) {
        std::vector<RestoreProcessorDownloadHunk*> hunks;
        {
            std::lock_guard<std::recursive_mutex> lock(hunksLock_);
            for (const auto& hunk : hunkDownloads_) {
                hunks.push_back(hunk.get());
            }
        }
        for (RestoreProcessorDownloadHunk* hunk : hunks) {
            hunk->StartDownload(false);
        }
    }
}

int32_t RestoreProcessorDownloadHunkManager::UpdateStatus(bool* changed) {
    const int32_t restore = processor_->restoreState.load();
    if (IsFinal(restore) || processor_->currentAction.load() != kRestoreActionDownloadHunks) {
        return restore;
    }
    RestoreProcessorAction* last = LastCompleted(processor_);
    if (last != nullptr && last->action.load() == kRestoreActionGetCandidateListStatus) {
        const auto& table = processor_->candidateListResponse.hunkInfo.data;
        if (table && !table->hunks.empty()) {
            CreateHunkDownloads(true);
        } else {
            processor_->UpdateAction(kRestoreActionDownloadHunks, kRestoreStateCompletedFailed, nullptr);
            if (changed != nullptr) {
                *changed = false;
            }
        }
    }
    return processor_->restoreState.load();
}

bool RestoreProcessorDownloadHunkManager::RetryHunkDownloads(bool failedOnly) {
    if (!processor_->candidateListResponse.hunkInfo.data) {
        return false;
    }
    if (!failedOnly) {
        CreateHunkDownloads(true);
        return true;
    }
    std::vector<RestoreProcessorDownloadHunk*> due;
    {
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        for (const auto& hunk : hunkDownloads_) {
            std::lock_guard<std::mutex> errorLock(hunk->errorMutex);
            if (hunk->state.load() == kRestoreStateActive && !hunk->started.load() &&
                hunk->error.kind != kErrorNone && hunk->error.IsRetryable()) {
                due.push_back(hunk.get());
            }
        }
    }
    for (RestoreProcessorDownloadHunk* hunk : due) {
        hunk->StartDownload(true);
    }
    return true;
}

int32_t RestoreProcessorDownloadHunkManager::PerformCreateArchive(bool* changed, int32_t* next) {
    if (next != nullptr) {
        *next = 0;
    }
    const int32_t restore = processor_->restoreState.load();
    if (IsFinal(restore) || processor_->currentAction.load() != kRestoreActionCreateArchive) {
        return restore;
    }
    RestoreProcessorAction* last = LastCompleted(processor_);
    if (last == nullptr) {
        return restore;
    }
    auto fail = [&](int32_t code, const std::string& text, const std::string& detail) {
        RestoreProcessorError error;
        error.Set(kErrorFileSystem, code, text.c_str(), detail.c_str());
        processor_->UpdateAction(kRestoreActionCreateArchive, kRestoreStateCompletedFailed, &error);
        if (changed != nullptr) {
            *changed = true;
        }
        archiveInProgress_ = false;
        return processor_->restoreState.load();
    };
    if (processor_->deleteRequested.load()) {
        return fail(0, std::strerror(0), "");
    }
    if (archiveInProgress_.load()) {
        return restore;
    }
    if (last->action.load() == kRestoreActionCreateArchive) {
        if (next != nullptr) {
            *next = processor_->GetNextActionHint();
        }
        return restore;
    }
    if (last->action.load() != kRestoreActionDownloadHunks) {
        return restore;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        if (hunkDownloads_.empty()) {
            CreateHunkDownloads(false);
        }
        if (hunkDownloads_.empty()) {
            return restore;
        }
    }
    archiveInProgress_ = true;
    zipArchive.archiveFolder = StringUtils::WideToUtf8(hunksFolder);
    zipArchive.extractFolder = StringUtils::WideToUtf8(processor_->restoreFolder);
    const std::string archive = zipArchive.GetArchiveFullName();
    if (!FileUtils::IsRegularFile(StringUtils::Utf8ToWide(archive))) {
        std::string failing;
        int32_t result = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(hunksLock_);
            result = zipArchive.CreateArchive(hunkDownloads_, &failing);
        }
        if (result != 0) {
            FileUtils::DelFile(StringUtils::Utf8ToWide(archive), -1);
            return fail(result, std::strerror(result), failing);
        }
    }
    const std::u16string list = FileUtils::CombinePath(processor_->restoreFolder, u"candidate_list.txt");
    if (FileUtils::TryGetSize(list) <= 0) {
        std::string detail;
        const int32_t result = zipArchive.DecompressArchive(&detail);
        if (result != 0) {
            // A damaged archive is made again from the hunks next time.
            FileUtils::DelFile(StringUtils::Utf8ToWide(archive), -1);
            FileUtils::DelFile(list, -1);
            return fail(result, ZipUtils::GetZipErrorText(result, nullptr), detail);
        }
    }
    RestoreProcessorError none;
    processor_->UpdateAction(kRestoreActionCreateArchive, kRestoreStateCompletedSuccess, &none);
    if (changed != nullptr) {
        *changed = true;
    }
    archiveInProgress_ = false;
    return processor_->restoreState.load();
}

// ---- Zip archive -------------------------------------------------------------------------------

std::string RestoreProcessorZipArchive::GetArchiveFullName() {
    if (archiveFullName.empty()) {
        archiveFullName = FileUtils::CombinePath(archiveFolder, archiveName);
    }
    return archiveFullName;
}

int32_t RestoreProcessorZipArchive::CreateArchive(
    const std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>>& hunks, std::string* failingPath) {
    if (hunks.empty()) {
        return -1;
    }
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    archiveFullName = FileUtils::CombinePath(archiveFolder, archiveName);
    const std::u16string archive = StringUtils::Utf8ToWide(archiveFullName);
    FileUtils::DelFile(archive, -1);
    // The hunks are joined by their numbers, which must run 0, 1, 2, ...
    // with each hunk of the size the hunk table gave.
    for (size_t i = 0; i < hunks.size(); ++i) {
        const RestoreProcessorDownloadHunk& hunk = *hunks[i];
        const std::u16string piece = hunk.LocalPath();
        if (hunk.number != static_cast<int32_t>(i) ||
            FileUtils::TryGetSize(piece) != static_cast<int64_t>(hunk.sizeBytes)) {
            if (failingPath != nullptr) {
                *failingPath = StringUtils::WideToUtf8(piece);
            }
            WriteLogRecord(index, kSeverityError,
                           "exited, hunk " + std::to_string(hunk.number) +
                               " is missing, repeated or of the wrong size");
            return EINVAL;
        }
        std::u16string failing;
        const int32_t result = FileUtils::AppendFileWithFile(piece, archive, &failing, 0);
        if (result != 0) {
            if (failingPath != nullptr) {
                *failingPath = StringUtils::WideToUtf8(failing);
            }
            WriteLogRecord(index, kSeverityError, "exited" + FileUtils::FormatErrnoText(result, ", error: "));
            return result;
        }
    }
    WriteLogRecord(index, kSeverityDebug, "exited" + FileUtils::FormatErrnoText(0, ", error: "));
    return 0;
}

int32_t RestoreProcessorZipArchive::DecompressArchive(std::string* detail) {
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    const std::string archive = GetArchiveFullName();
    if (detail != nullptr) {
        detail->clear();
    }
    const int32_t result = ZipUtils::Decompress(archive, extractFolder, detail, index);
    if (result == 0) {
        WriteLogRecord(index, kSeverityDebug,
                       "extracted files from archive " + archive + " to folder " + extractFolder);
        WriteLogRecord(index, kSeverityDebug, "exited" + ZipUtils::GetZipErrorText(0, ", return code: "));
    } else {
        WriteLogRecord(index, kSeverityError,
                       "failed to extract files from archive " + archive + " to folder " + extractFolder);
        WriteLogRecord(index, kSeverityError,
                       "exited" + ZipUtils::GetZipErrorText(result, ", return code: "));
    }
    return result;
}

}  // namespace restapipp
