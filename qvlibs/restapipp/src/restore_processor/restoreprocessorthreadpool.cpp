// The restore's download workers.
#include "restore_processor/restoreprocessorthreadpool.h"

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

// Decides how many download threads a restore gets and runs their rounds. Start turns the
// restore's figures into a thread count and starts the threads; in each round ProcessIdle
// registers the calling worker, hands it to the download file manager for one batch and keeps the
// outcome in two flags, which TakeChanged passes on. The worker records and both flags are guarded
// by poolLock_, which must stay recursive because AreAllWorkersPaused and ProcessIdle call
// IsAnyWorkerBusy while holding it. Pausing is cooperative: a worker acknowledges it in its own
// record, between batches.
constexpr double kMegabyte = 1048576.0;
// Divides the file count and the chunk count alike.
constexpr double kFilesPerRequest = 1000.0;
constexpr int kLargestMBytesPerRequest = 200;

}  // namespace

// ---- Thread pool -------------------------------------------------------------------------------

RestoreProcessorThreadPool::RestoreProcessorThreadPool(RestoreProcessor* processor)
    : WorkerThread(1, 1000), processor_(processor) {}

// The threads are stopped here and not left to the base class: ProcessIdle uses the records and
// the lock of this class, which are already destroyed when the base destructor runs.
RestoreProcessorThreadPool::~RestoreProcessorThreadPool() {
    if (RequestStop()) {
        PostMsg(kThreadMsgExit, nullptr);
    }
    StopThread();
}

// The largest of four figures, rounded up, is the number of threads wanted, at least 1 and at most
// the configured maximum. With a limit of 100 MB per request, 250 MB give 2.5, 1200 files 1.2 and
// 3000 chunks 3.0, so 3 threads start, or 2 if the maximum is 2.
void RestoreProcessorThreadPool::Start(double fileCount, double chunkCount, double byteCount) {
    RestoreProcessorDownloadFileList& list = processor_->downloadFileManager.downloadFileList;
    const double largestChunk = static_cast<double>(list.largestChunkBytes);
    const double multiChunks = static_cast<double>(list.multiChunkFileChunks);
    int maxThreads = 8;
    double maxRequestBytes = 0.0;
    {
        // Held over reading and raising the limit, so that no other holder of the lock changes it
        // in between.
        auto lock = processor_->restoreConfig.Lock();
        const int megabytes = processor_->restoreConfig.GetMaxMBytesPerDlRequest();
        maxRequestBytes = megabytes * kMegabyte;
        if (maxRequestBytes < largestChunk) {
            const int needed = static_cast<int>(largestChunk / kMegabyte);
            // For a limit of 100, a largest chunk of 150 MB sets 150 and one of 300 MB sets the
            // cap of 200. A chunk of 100.5 MB counts as 100, which is no increase, so the limit
            // goes up by one to 101. The thread count below still uses the limit as it was read.
            processor_->restoreConfig.SetMaxMBytesPerDlRequest(
                std::min(kLargestMBytesPerRequest, needed > megabytes ? needed : megabytes + 1));
        }
        maxThreads = processor_->restoreConfig.GetMaxThreadCount();
    }
    // The chunks of multi-chunk files go in undivided, so each of them asks for a thread of its
    // own.
    const double figures[] = {multiChunks, maxRequestBytes > 0 ? byteCount / maxRequestBytes : 0.0,
                              fileCount / kFilesPerRequest, chunkCount / kFilesPerRequest};
    const double wanted = std::ceil(*std::max_element(std::begin(figures), std::end(figures)));
    const int64_t threads =
        maxThreads < wanted ? maxThreads : std::max<int64_t>(1, static_cast<int64_t>(wanted));
    desired_ = threads;
    threadCount = threads;
    // Set before StartThread, since a round that finds no action does no download.
    downloadAction_ = processor_->Action(kRestoreActionDownloadFiles);
    WriteLogRecord(processor_->logWriterIndex.load(), kSeverityDebug,
                   "starting " + std::to_string(threads) + " download threads");
    StartThread("ThreadPool work thread");
}

// The first call only adds the record; started and startTicks are set by the second call and left
// alone afterwards.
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
    // Each registration rewrites the value in all records: once a third worker is added, all three
    // hold 3.0.
    for (auto& [existing, worker] : workers_) {
        worker.delaySeconds = static_cast<double>(workers_.size());
    }
    return true;
}

// The record is copied under the lock, so the caller's copy does not follow later changes. *record
// stays untouched when the answer is false.
bool RestoreProcessorThreadPool::FindWorker(uint32_t threadId, WorkerRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(poolLock_);
    const auto found = workers_.find(WorkerKey(threadId));
    if (found == workers_.end()) {
        return false;
    }
    *record = found->second;
    return true;
}

// Testing paused and setting busy under one lock keeps a worker that has acknowledged a pause from
// entering a batch before ProcessIdle clears the mark.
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
    // Acknowledges the pause as soon as the batch ends, without waiting for the worker's next
    // round. The mark is only set here; ProcessIdle takes it back once the pause is over.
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

// Changes are not counted: two changed batches between two calls give a single true. The all-done
// flag is read but not cleared.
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
    // Read once, so the mark in the record and the decision to skip the batch agree even if the
    // flag changes meanwhile.
    const bool paused = processor_->pause.load();
    {
        std::lock_guard<std::recursive_mutex> lock(poolLock_);
        const auto found = workers_.find(key);
        if (found != workers_.end()) {
            found->second.paused = paused;
        }
    }
    // Answers true so that the thread lives on and asks again next round. IsWorkerReady comes
    // last: a worker that is paused or whose restore is being deleted is not registered by this
    // round.
    if (paused || processor_->deleteRequested.load() || downloadAction_ == nullptr ||
        !IsWorkerReady(&threadId, &key)) {
        return true;
    }
    bool changed = false;
    bool allDone = false;
    // Runs without poolLock_, otherwise only one worker could download at a time.
    processor_->downloadFileManager.PerformDownloadFilesBatch(threadId, &changed, &allDone);
    {
        std::lock_guard<std::recursive_mutex> lock(poolLock_);
        if (changed) {
            changed_ = true;
        }
        // While another worker is still in a batch its files are not finished, so the flag waits
        // for a later round that reports all done with nobody busy.
        if (allDone && !IsAnyWorkerBusy()) {
            allDone_ = true;
        }
    }
    return !IsStopRequested();
}

}  // namespace restapipp
