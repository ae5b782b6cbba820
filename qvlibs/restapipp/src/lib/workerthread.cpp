/*
 * Runs a pool of threads over one locked message queue, and builds on it the processor that
 * executes REST requests in the background. PostMsg appends a message and wakes a thread; Run
 * takes messages until none is left and hands them to ProcessMsg, or calls ProcessIdle when none
 * is pending, and then waits in Pause. queueMutex guards the queue, the thread map and the
 * finished flags, while the stop flag and the pending count are atomics that the loop also reads
 * without it.
 */
#include "lib/workerthread.h"

#include <chrono>
#include <vector>

#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "qvprocessid.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

constexpr int64_t kPassPauseMillis = 100;

}  // namespace

WorkerThread::WorkerThread(int64_t threadCount, int64_t waitMillis)
    : waitMillis(waitMillis), threadCount(threadCount) {
    threads.reserve(8);
}

WorkerThread::~WorkerThread() {
    stopRequested = true;
    StopThread();
}

void WorkerThread::StartThread(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    static std::atomic<uint32_t> nextKey{1};
    // Map entries are counted, so a repeated call starts only the shortfall: with a threadCount of
    // 4 and 3 entries, one more thread.
    while (static_cast<int64_t>(threads.size()) < threadCount.load()) {
        auto wrapper = std::make_unique<StdThreadWrapper>(name, this);
        StdThreadWrapper* raw = wrapper.get();
        // The wrapper lives on the heap, so raw stays valid when its unique_ptr moves into the map
        // and when StopThread later swaps the map out.
        raw->thread = std::thread([this, raw] { ThreadMain(raw); });
        threads.emplace(nextKey++, std::move(wrapper));
    }
}

void WorkerThread::ThreadMain(StdThreadWrapper* wrapper) {
    SetDebuggerThreadName(QvGetCurrentThreadId(), wrapper->name.c_str());
    wrapper->owner->Run();
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    wrapper->finished = true;
}

void WorkerThread::Run() {
    bool ended = false;
    while (!ended && !stopRequested.load()) {
        const bool draining = pendingCount.load() != 0;
        if (stopRequested.load()) {
            break;
        }
        if (draining) {
            // The stop flag is not looked at between messages: a thread in this loop goes on until
            // the queue is empty or it takes the exit message, which ends this thread only.
            while (!ended) {
                std::unique_ptr<ThreadMsg> message = TakeMessage();
                if (message == nullptr) {
                    break;
                }
                if (message->id == kThreadMsgExit) {
                    ended = true;
                } else {
                    ProcessMsg(message.get());
                }
            }
        } else if (!ProcessIdle(QvGetCurrentThreadId())) {
            ended = true;
        }
        if (!ended) {
            // After a round of messages the wait is the short one, so even a worker whose idle
            // wait is kUntilWork gets back to an idle pass soon after its messages.
            Pause(draining ? kPassPauseMillis : IdleWaitMillis(QvGetCurrentThreadId()));
        }
    }
}

int64_t WorkerThread::IdleWaitMillis(uint32_t /*threadId*/) {
    return kPassPauseMillis;
}

void WorkerThread::Pause(int64_t milliseconds) {
    std::unique_lock<std::recursive_mutex> lock(queueMutex);
    // The condition is checked under queueMutex, and PostMsg and StopThread change it under the
    // same mutex before they notify, so their wake-up cannot fall between the check and the sleep.
    // The wait releases only one level of the recursive lock, so the caller must not hold it
    // already.
    const auto workOrStop = [this] { return stopRequested.load() || pendingCount.load() != 0; };
    if (milliseconds == kUntilWork) {
        wakeUp.wait(lock, workOrStop);
    } else {
        wakeUp.wait_for(lock, std::chrono::milliseconds(milliseconds), workOrStop);
    }
}

std::unique_ptr<ThreadMsg> WorkerThread::TakeMessage() {
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (queue.empty()) {
        return nullptr;
    }
    std::unique_ptr<ThreadMsg> message = std::move(queue.front());
    queue.pop_front();
    if (pendingCount.load() != 0) {
        --pendingCount;
    }
    return message;
}

uint64_t WorkerThread::WorkerKey(uint32_t threadId) {
    uint64_t hash = 14695981039346656037ull;
    for (int byte = 0; byte < 4; ++byte) {
        // Shift and mask pick the bytes by value, so the host's byte order does not matter: id
        // 0x1234 feeds 0x34, 0x12, 0 and 0.
        hash ^= (threadId >> (8 * byte)) & 0xFFu;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool WorkerThread::ProcessIdle(uint32_t /*threadId*/) {
    return true;
}

bool WorkerThread::ProcessMsg(ThreadMsg* /*message*/) {
    return true;
}

void WorkerThread::PostMsg(int32_t id, std::unique_ptr<WorkerThreadUserData> userData) {
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    queue.push_back(std::make_unique<ThreadMsg>(id, std::move(userData)));
    ++pendingCount;
    if (id == kThreadMsgExit) {
        wakeUp.notify_all();
    } else {
        wakeUp.notify_one();
    }
}

void WorkerThread::StopThread() {
    std::unordered_map<uint32_t, std::unique_ptr<StdThreadWrapper>> stopping;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        if (threads.empty()) {
            DrainQueue();
            return;
        }
        stopRequested = true;
        // Emptying the map under the lock makes a later call find no threads and only drain the
        // queue. The joins wait until the lock is released, because ThreadMain needs it to set
        // finished; joining while holding it would deadlock.
        stopping.swap(threads);
        threads.reserve(8);
        wakeUp.notify_all();
    }
    for (auto& [key, wrapper] : stopping) {
        if (wrapper->thread.joinable()) {
            wrapper->thread.join();
        }
    }
    stopping.clear();
    DrainQueue();
}

void WorkerThread::DrainQueue() {
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    queue.clear();
    pendingCount = 0;
}

size_t WorkerThread::RunningThreadCount() {
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    size_t running = 0;
    for (const auto& [key, wrapper] : threads) {
        running += wrapper->finished ? 0 : 1;
    }
    return running;
}

// ---- Asynchronous processor -------------------------------------------------

AsyncProcessorWorkerThread::~AsyncProcessorWorkerThread() {
    // The threads are joined here because, once the base destructor runs, virtual calls no longer
    // reach this class's ProcessIdle and ProcessMsg.
    stopRequested = true;
    StopThread();
}

bool AsyncProcessorWorkerThread::ProcessIdle(uint32_t /*threadId*/) {
    ApiContext* context = ApiContext::FindInstance();
    if (context == nullptr) {
        return true;
    }
    context->Initialize();
    RestoreProcessorMaps& maps = RestoreProcessorMaps::GetInstance();
    maps.LoadStep();
    if (RestoreProcessorMaps::registryLoaded.load()) {
        maps.active.Tick();
    }
    return true;
}

int64_t AsyncProcessorWorkerThread::IdleWaitMillis(uint32_t threadId) {
    ApiContext* context = ApiContext::FindInstance();
    RestoreProcessorMaps* maps = RestoreProcessorMaps::FindInstance();
    if (context == nullptr || maps == nullptr || !RestoreProcessorMaps::registryLoaded.load()) {
        return kPassPauseMillis;
    }
    // With the waitMillis of 1000 that this class passes to its base, the loader thread waits 1000
    // ms when there are no restores and 100 ms when there is one; the other threads sleep until a
    // message or a stop.
    if (threadId != maps->active.loaderThread.load()) {
        return kUntilWork;
    }
    std::lock_guard<std::recursive_mutex> lock(maps->active.mutex);
    return maps->active.restores.empty() ? waitMillis : kPassPauseMillis;
}

bool AsyncProcessorWorkerThread::ProcessMsg(ThreadMsg* message) {
    if (message == nullptr || message->userData == nullptr) {
        return false;
    }
    auto* userData = dynamic_cast<AsyncProcessorWorkerThreadUserData*>(message->userData.get());
    if (userData == nullptr) {
        return false;
    }
    RequestParamsBase* params = userData->requestParams.get();
    const int64_t logIndex = params != nullptr ? params->logWriterIndex : 0;
    WriteLogRecord(logIndex, kSeverityDebug, "entered");
    ApiContext* context = ApiContext::FindInstance();
    const uint64_t pendingBefore =
        context != nullptr ? context->session.pendingTreeRequestCount.load() : 0;
    if (params != nullptr) {
        WriteLogRecord(logIndex, kSeverityDebug,
                       MakeMessage("API:", TraceUtils::GetApiDisplayName(params->apiId),
                                   ", pending asynchronous requests:", pendingBefore));
        // This already runs on a worker thread, so the asynchronous and detached modes are turned
        // into their waiting counterparts before Request gets the record; other modes pass
        // unchanged.
        if (params->executionMode == kExecutionAsynchronous) {
            params->executionMode = kExecutionSynchronous;
        } else if (params->executionMode == kExecutionMultiDetached) {
            params->executionMode = kExecutionMultiWaiting;
        }
        RequestOptions options = RequestOptions::Defaults();
        BackendApi::Request(&options, params, userData->data);
        const uint64_t pendingAfter =
            context != nullptr ? context->session.pendingTreeRequestCount.load() : 0;
        if (pendingAfter > pendingBefore) {
            WriteLogRecord(logIndex, kSeverityDebug,
                           MakeMessage("pending asynchronous requests grew from", pendingBefore,
                                       "to", pendingAfter));
        }
    }
    WriteLogRecord(logIndex, kSeverityDebug,
                   MakeMessage("exited, pending asynchronous requests:",
                               context != nullptr ? context->session.pendingTreeRequestCount.load()
                                                  : 0));
    return true;
}

AsyncProcessor::~AsyncProcessor() {
    // The exit message is posted only if the stop flag was still clear, and it wakes all waiting
    // threads. StopThread then joins them and deletes what is left in the queue, the exit message
    // included if no thread took it.
    if (worker.RequestStop()) {
        worker.PostMsg(kThreadMsgExit, nullptr);
    }
    worker.StopThread();
}

int32_t AsyncProcessor::PostRequest(std::unique_ptr<RequestParamsBase> requestParams, void* data) {
    auto userData = std::make_unique<AsyncProcessorWorkerThreadUserData>();
    if (requestParams != nullptr) {
        // Set before the move below, which leaves requestParams null. A null request is queued all
        // the same, and ProcessMsg then only writes log records.
        requestParams->notOwnedByCall = true;
    }
    userData->requestParams = std::move(requestParams);
    userData->data = data;
    worker.PostMsg(kThreadMsgWork, std::move(userData));
    return 126;
}

}  // namespace restapipp
