// ApiBaseMultiTransfer: runs REST calls of execution modes 2 and 3 at once
// on one thread over one libcurl multi handle. A call hands itself over
// (QueueRequest) once its options are set; the driver adds at most
// maxTransfers (10) at a time to the multi handle, drives them, completes
// each on its own thread (NetworkApiCallCompleted) and then deletes it
// (mode 3) or wakes the thread that waits for it (mode 2).
//
// Thread-safety: QueueRequest may run on any thread; everything else runs on
// the driver's thread, except Start and Stop (the API context's). The
// worker's queue mutex guards queuedCalls and transfers; it is never held
// while libcurl performs or waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "lib/workerthread.h"

namespace restapipp {

class ApiBase;

class ApiBaseMultiTransfer : public WorkerThread {
public:
    static constexpr int32_t kDefaultMaxTransfers = 10;

    ApiBaseMultiTransfer();
    // Stop.
    ~ApiBaseMultiTransfer() override;

    // Makes the multi handle (after libcurl's global initialisation) and
    // starts the thread "ApiBaseMultiTransfer"; once. False when the multi
    // handle cannot be made.
    bool Start();
    // Stops the thread; every call still handed over is released: a waiting
    // caller (mode 2) hears code 42 (aborted), a detached call (mode 3) is
    // deleted uncompleted. Closes the multi handle and cleans up libcurl.
    // Safe to call twice.
    void Stop();

    // Takes the call over (mode 3) or drives it for its waiting caller
    // (mode 2). A driver that is stopped or has no multi handle completes
    // the call at once with 2 (failed initialisation).
    void QueueRequest(ApiBase* call);

    // Adds the call's handle and, once libcurl took it, registers the call:
    // the multi code (the call stays the caller's unless it is 0), 7 when
    // the handle is registered already.
    int32_t AddRequest(ApiBase* call);
    // Takes the handle off and releases its call (completed with the code
    // given): the multi code, 2 for a handle that is not registered.
    int32_t RemoveRequest(void* easyHandle, int32_t completionCode);
    // Adds queued calls while fewer than maxTransfers are registered; a call
    // whose handle libcurl refuses is completed at once with 2 (failed
    // initialisation) and released, holding no place. True when it took
    // one.
    bool AddQueuedRequests();
    // Drives the transfers until none runs and no queued call was taken.
    int32_t ProcessRequests();

    bool ProcessIdle(uint32_t threadId) override;
    bool ProcessMsg(ThreadMsg* message) override;
    // Calls come as messages (QueueRequest posts one): the driver waits for
    // them, never passing idle.
    int64_t IdleWaitMillis(uint32_t threadId) override;

    // The most transfers ever registered at once (for the statistics).
    int32_t PeakTransfers() const { return peakTransfers_.load(); }
    size_t RegisteredCount();

    const int32_t maxTransfers = kDefaultMaxTransfers;
    std::unordered_map<void*, ApiBase*> transfers;
    std::deque<ApiBase*> queuedCalls;
    void* multiHandle = nullptr;
    std::atomic<bool> started{false};

private:
    // Hands a released call back: wakes its waiter or deletes it.
    static void ReleaseCall(ApiBase* call, int32_t code, bool completeFirst);

    std::atomic<int32_t> peakTransfers_{0};
    std::atomic<bool> stopped_{false};
};

}  // namespace restapipp
