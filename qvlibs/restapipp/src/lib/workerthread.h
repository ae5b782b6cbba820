// WorkerThread: a small pool of threads that share one message queue and,
// when the queue is empty, run an idle step about ten times a second. The
// REST library runs all its background work on it: the asynchronous
// processor (four threads: queued requests, the library's start and the
// restore registry), the multi-transfer driver (one thread) and each
// restore's download pool.
//
// A thread's loop: when messages are pending it takes them one by one
// (message 1 ends the thread, others go to ProcessMsg); otherwise it calls
// ProcessIdle (false ends the thread); then it waits for work: at most
// IdleWaitMillis (100 ms unless a worker says otherwise), or, for a worker
// whose idle step has nothing to do until a message comes, until a message
// is posted or a stop is asked. The wait ends early when a message is
// posted or a stop is asked, so work never waits for it and shutdown never
// waits for it either.
//
// Thread-safety: PostMsg, StartThread and StopThread may be called from any
// thread, but StopThread not from one of the worker's own threads.
// ProcessMsg and ProcessIdle run on the worker's threads, several at once
// when the worker has several threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "lib/requestparams.h"

namespace restapipp {

inline constexpr int32_t kThreadMsgWork = 0;
inline constexpr int32_t kThreadMsgExit = 1;

// What a message carries; owned by the message.
class WorkerThreadUserData {
public:
    virtual ~WorkerThreadUserData() = default;
};

class ThreadMsg {
public:
    ThreadMsg(int32_t id, std::unique_ptr<WorkerThreadUserData> userData)
        : id(id), userData(std::move(userData)) {}
    virtual ~ThreadMsg() = default;

    int32_t id;
    std::unique_ptr<WorkerThreadUserData> userData;
};

class WorkerThread;

// One running thread of a worker.
class StdThreadWrapper {
public:
    StdThreadWrapper(std::string name, WorkerThread* owner) : name(std::move(name)), owner(owner) {}
    // The thread must have been joined.
    virtual ~StdThreadWrapper() = default;

    std::thread thread;
    bool finished = false;  // under the owner's queue mutex
    std::string name;
    WorkerThread* owner;
};

class WorkerThread {
public:
    WorkerThread(int64_t threadCount, int64_t waitMillis);
    // Sets the stop flag and stops every thread (StopThread). A derived
    // class whose ProcessIdle or ProcessMsg uses its own members must stop
    // the threads in its own destructor first.
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts threads, each named for debuggers, until threadCount run.
    // Throws std::system_error when the host refuses a thread (the threads
    // started so far keep running).
    void StartThread(const std::string& name);

    // Queues a message (its user data passes to it) and wakes one thread;
    // the exit message wakes them all.
    void PostMsg(int32_t id, std::unique_ptr<WorkerThreadUserData> userData);

    // Sets the stop flag, ends and joins every thread and deletes the
    // messages still queued (with their user data). Safe to call again.
    void StopThread();

    // Deletes every queued message.
    void DrainQueue();

    bool IsStopRequested() const { return stopRequested.load(); }
    // Sets the stop flag; true when it was clear before.
    bool RequestStop() { return !stopRequested.exchange(true); }
    // Running threads (started and not yet ended).
    size_t RunningThreadCount();

    // The key under which a thread is known: the 64-bit FNV-1a hash of the
    // four bytes of its thread id, least significant first.
    static uint64_t WorkerKey(uint32_t threadId);

    // The loop of one thread.
    virtual void Run();
    // One idle pass, with the calling thread's id; false ends the thread.
    virtual bool ProcessIdle(uint32_t threadId);
    // One message; the result is not used.
    virtual bool ProcessMsg(ThreadMsg* message);
    // Messages queued and not yet taken by a thread (any thread may read it).
    int64_t PendingCount() const { return pendingCount.load(); }

    // Waiting without a limit: only a message or a stop ends the wait.
    static constexpr int64_t kUntilWork = -1;
    // How long the calling thread waits after an idle pass before the next
    // one: 100 ms here; kUntilWork for an idle step that has nothing to do
    // until a message comes.
    virtual int64_t IdleWaitMillis(uint32_t threadId);

protected:
    // Waits at most the time (kUntilWork: without a limit), or until a
    // message or a stop arrives.
    virtual void Pause(int64_t milliseconds);

    std::unordered_map<uint32_t, std::unique_ptr<StdThreadWrapper>> threads;
    std::deque<std::unique_ptr<ThreadMsg>> queue;
    std::condition_variable_any wakeUp;
    std::recursive_mutex queueMutex;
    const int64_t waitMillis;
    std::atomic<bool> stopRequested{false};
    std::atomic<int64_t> threadCount;
    std::atomic<int64_t> pendingCount{0};

private:
    void ThreadMain(StdThreadWrapper* wrapper);
    // Takes the front message; null when the queue is empty.
    std::unique_ptr<ThreadMsg> TakeMessage();
};

// A queued request: the parameters (owned) and the caller's response
// pointer (not owned), handed to BackendApi::Request on a worker thread.
class AsyncProcessorWorkerThreadUserData : public WorkerThreadUserData {
public:
    std::unique_ptr<RequestParamsBase> requestParams;
    void* data = nullptr;
};

// The asynchronous processor's threads: they run the queued requests, and
// in their idle passes start the library and drive the restore registry.
class AsyncProcessorWorkerThread : public WorkerThread {
public:
    AsyncProcessorWorkerThread() : WorkerThread(4, 1000) {}
    ~AsyncProcessorWorkerThread() override;

    bool ProcessIdle(uint32_t threadId) override;
    bool ProcessMsg(ThreadMsg* message) override;
    // The idle step loads the restore registry and, on the thread that
    // loaded it, drives the restores under way: every 100 ms while it loads
    // or restores are under way, once a second on that thread otherwise;
    // the other threads wait for requests.
    int64_t IdleWaitMillis(uint32_t threadId) override;
};

class AsyncProcessor {
public:
    // Starts nothing; the API context starts the threads.
    AsyncProcessor() = default;
    // Stops the threads.
    virtual ~AsyncProcessor();

    // Queues the request with the caller's response (which must stay valid
    // until the request has run, or be null). The record is marked as owned
    // by the queue entry. Returns 126 ("Request pending").
    int32_t PostRequest(std::unique_ptr<RequestParamsBase> requestParams, void* data);

    AsyncProcessorWorkerThread worker;
};

}  // namespace restapipp
