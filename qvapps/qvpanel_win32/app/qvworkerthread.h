// The control panel's worker thread with a message queue (QvWorkerThread),
// and its one status-file worker (FileIoWorkerThread) that keeps the main
// window's banner and status texts ready for painting.
//
// A QvWorkerThread waits on its event for the period: a posted message wakes
// it and is handled (ProcessMsg), a time-out runs OnIdle after the heartbeat
// is set. The owner sees a hung thread by its heartbeat (IsStalled) and
// replaces it: the stalled thread is abandoned, never killed. A forced stop
// moves the object to a new generation; a thread of an older generation
// finishes what it is doing (releasing every lock it took), then sees that it
// was abandoned and ends without touching the queue, the heartbeat or another
// tick. Killing it instead would leave the locks it held (the log's, the
// restore status's) held for ever, and the next paint would wait on them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QvWorkerThreadUserData {
public:
    virtual ~QvWorkerThreadUserData() = default;
};

class QvThreadMsg {
public:
    QvThreadMsg(int kind, std::unique_ptr<QvWorkerThreadUserData> userData)
        : kind(kind), userData(std::move(userData)) {}
    virtual ~QvThreadMsg() = default;

    int kind;  // 1 stops the thread; the others go to ProcessMsg
    std::unique_ptr<QvWorkerThreadUserData> userData;
};

inline constexpr int kQvThreadMsgStop = 1;

class QvWorkerThread {
public:
    QvWorkerThread();
    // The deriving class stops the thread in its own destructor (the thread
    // calls its overrides); this one stops it again, harmlessly.
    virtual ~QvWorkerThread();
    QvWorkerThread(const QvWorkerThread&) = delete;
    QvWorkerThread& operator=(const QvWorkerThread&) = delete;

    // False when a thread exists; otherwise starts one and says whether it runs.
    bool StartThread();
    // Without force: queues a stop and waits for the thread (never from the
    // thread itself). With force: abandons the thread (see the file comment)
    // without waiting. Either way the queued messages are deleted.
    void StopThread(bool forced);
    void PostMsg(int kind, std::unique_ptr<QvWorkerThreadUserData> userData);
    // The oldest queued message; false when there is none.
    bool PopMsg(std::unique_ptr<QvThreadMsg>* message);
    // The heartbeat is set and older than the stall limit.
    bool IsStalled();
    bool HasThread();
    // Abandoned threads still inside their last call.
    int AbandonedThreadsRunning() {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_.load() - (thread_ ? 1 : 0);
    }
    // Waits (bounded, real time) until no abandoned thread runs; false when
    // one still does. The owner calls it before the object dies.
    bool WaitForAbandonedThreads(int64_t milliseconds);

    void SetPeriodMilliseconds(int period) { periodMs_ = period; }
    void SetStallLimitSeconds(double limit) { stallLimitSeconds_ = limit; }

protected:
    // True when called on a thread of this object that a forced stop
    // abandoned: what it still does is not wanted any more. False on any
    // other thread (the current one, or a caller's own).
    bool Abandoned() const;
    // One tick; false ends the thread.
    virtual bool OnIdle() { return true; }
    virtual bool ProcessMsg(QvThreadMsg& /*message*/) { return true; }

private:
    void ThreadProc(uint64_t generation);
    bool Current(uint64_t generation) const { return generation_.load() == generation; }
    bool PopFor(uint64_t generation, std::unique_ptr<QvThreadMsg>* message);

    std::mutex mutex_;  // the queue, the event and the heartbeat
    std::condition_variable event_;
    bool signalled_ = false;  // the auto-reset event
    std::deque<std::unique_ptr<QvThreadMsg>> queue_;
    int64_t heartbeatSeconds_;
    std::unique_ptr<std::thread> thread_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> running_{0};  // threads started and not yet ended
    int periodMs_ = 1000;
    double stallLimitSeconds_ = 10.0;
};

// ---- the status-file worker ------------------------------------------------

// The window a registration notifies: whether it is shown (visible and not
// minimised) and a thread-safe post of a message to it.
class QvNotifiedWindow {
public:
    virtual ~QvNotifiedWindow() = default;
    virtual bool IsShownNotMinimised() const = 0;
    virtual void PostNotice(uint32_t message, int64_t wparam, int64_t lparam) = 0;
};

class FileIoWorkerThreadUserData : public QvWorkerThreadUserData {
public:
    FileIoWorkerThreadUserData(int key, QvNotifiedWindow* window, uint32_t message)
        : key(key), window(window), message(message) {}
    int key;                    // 0 is the main window
    QvNotifiedWindow* window;   // not owned
    uint32_t message;
};

// A watched file: its path and last seen modification time (0: absent).
struct WatchedFile {
    std::string path;
    int64_t modifiedMillis = 0;
    // Reads the file's facts; true once per change (also when it disappears).
    bool HasChanged(std::recursive_mutex& textMutex);
};

class FileIoWorkerThread : public QvWorkerThread {
public:
    static constexpr int kPeriodMs = 300;
    static constexpr double kStallLimitSeconds = 600.0;
    static constexpr int kStatusTextCount = 8;

    FileIoWorkerThread();
    ~FileIoWorkerThread() override;

    // The eight status texts (labels and values of the selected files, the
    // schedule, the remaining files and the file in transfer); runs one tick
    // here first when the worker has not been initialised.
    void GetStatusTexts(std::string texts[kStatusTextCount]);
    // The banner texts and icon, after the same first tick.
    void GetBanner(std::string* text, std::string* second, int* icon);
    bool IsInitialised();
    // Tests only (no thread running): a fresh worker's texts, watches and
    // registrations.
    void ForgetForTesting();

    bool OnIdle() override;
    bool ProcessMsg(QvThreadMsg& message) override;

private:
    void InitFileWatches();
    bool RefreshBannerText(bool forced);
    bool RefreshStatusTexts(bool forced, bool bannerChanged);

    std::recursive_mutex textMutex_;
    bool initialised_ = false;
    WatchedFile overview_, totals_, remaining_, settings_;
    std::string banner_, secondBanner_;
    int bannerIcon_ = 0;
    std::string texts_[kStatusTextCount];
    int lastLanguage_ = -1;
    int lastScheduleType_ = -1;
    std::unique_ptr<FileIoWorkerThreadUserData> registrations_[3];
};

// The panel's one status worker.
FileIoWorkerThread& GetFileIoWorker();
