// The restore's download workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "lib/workerthread.h"

namespace restapipp {

class RestoreProcessor;
class RestoreProcessorAction;

// The download workers of the downloadFiles action: up to max_thread_count
// threads ("ThreadPool work thread"), each running one download batch per
// round.
class RestoreProcessorThreadPool : public WorkerThread {
public:
    // A worker's record, kept under its worker key (WorkerThread::WorkerKey
    // of its thread id).
    struct WorkerRecord {
        int64_t startTicks = 0;
        uint32_t threadId = 0;
        uint64_t key = 0;
        int64_t logWriterIndex = 0;
        double delaySeconds = 0.0;
        bool started = false;
        bool paused = false;
        bool busy = false;
    };

    explicit RestoreProcessorThreadPool(RestoreProcessor* processor);
    ~RestoreProcessorThreadPool() override;

    // Sizes the pool from the restore's files, chunks and bytes and starts
    // threads until that many run (running ones go on).
    void Start(double fileCount, double chunkCount, double byteCount);
    // The thread count Start chose (0 before it ran).
    int64_t DesiredThreadCount() const { return desired_.load(); }
    // One round of a worker; false ends the thread.
    bool ProcessIdle(uint32_t threadId) override;
    // Registers the worker on its first call and notes when it started;
    // true: a worker goes on from batch to batch without a wait (its
    // record's delaySeconds is kept, as the number of workers, but no
    // longer waited for). A missing thread id is the calling thread's; a
    // missing key, that of the id.
    bool IsWorkerReady(const uint32_t* threadId, const uint64_t* key);
    bool IsWorkerReady(uint32_t threadId) { return IsWorkerReady(&threadId, nullptr); }
    // A copy of the worker's record; false when it has none.
    bool FindWorker(uint32_t threadId, WorkerRecord* record);
    // Marks the worker busy (false when it has no record or is paused).
    bool TryMarkBusy(uint32_t threadId);
    // Clears busy; a worker that ends a batch while the restore pauses is
    // marked paused.
    void SetWorkerBusy(uint32_t threadId, bool busy);
    // Whether a download worker is busy.
    bool IsAnyWorkerBusy();
    // Whether every worker acknowledged the pause (no worker, or workers
    // told to stop and none in a batch: true).
    bool AreAllWorkersPaused();
    // Reads and clears the changed flag; *allDone the all-done flag.
    bool TakeChanged(bool* allDone);

private:
    RestoreProcessor* processor_;
    std::recursive_mutex poolLock_;
    std::unordered_map<uint64_t, WorkerRecord> workers_;  // by worker key
    RestoreProcessorAction* downloadAction_ = nullptr;
    bool allDone_ = false;
    bool changed_ = false;
    std::atomic<int64_t> desired_{0};
};

}  // namespace restapipp
