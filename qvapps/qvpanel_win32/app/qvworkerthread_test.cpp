// The worker thread with its queue, the abandonment of a stalled thread, and
// the status-file worker over real status files.
#include "qvworkerthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qvclock.h"
#include "qvfaultyfilesystem.h"
#include "qvpanel_test_support.h"
#include "qvrestorestatus.h"
#include "qvstatuspoll.h"
#include "qvwaituntil.h"

namespace {

// A worker that records what it handled, and whose ticks can be held.
class RecordingWorker : public QvWorkerThread {
public:
    RecordingWorker() { SetPeriodMilliseconds(2); }
    ~RecordingWorker() override {
        Release();
        StopThread(false);
        WaitForAbandonedThreads(5000);
    }

    std::vector<int> Handled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handled_;
    }
    // The next tick holds `lock` (like the log's lock) until released.
    void HoldNextTick(std::mutex* lock) {
        held_ = lock;
        hold_ = true;
    }
    void Release() { release_ = true; }
    std::atomic<int> ticks{0};
    // Ticks of the thread that held the lock, once it was released.
    std::atomic<int> holderTicksAfterRelease{0};
    std::atomic<bool> holding{false};

protected:
    bool ProcessMsg(QvThreadMsg& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        handled_.push_back(message.kind);
        return true;
    }
    bool OnIdle() override {
        ++ticks;
        if (release_ && holder_.load() == std::this_thread::get_id()) ++holderTicksAfterRelease;
        if (hold_.exchange(false)) {
            std::lock_guard<std::mutex> lock(*held_);
            holder_ = std::this_thread::get_id();
            holding = true;
            while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            holding = false;
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<int> handled_;
    std::atomic<bool> hold_{false};
    std::atomic<bool> release_{false};
    std::mutex* held_ = nullptr;
    std::atomic<std::thread::id> holder_{};
};

TEST(QvWorkerThreadTest, MessagesPostedBeforeTheThreadWakesAreHandledInOrder) {
    RecordingWorker worker;
    worker.SetPeriodMilliseconds(60000);  // no tick: only the messages wake it
    for (int kind : {5, 0, 7}) worker.PostMsg(kind, nullptr);
    ASSERT_TRUE(worker.StartThread());
    EXPECT_FALSE(worker.StartThread());
    ASSERT_TRUE(QvWaitUntil([&] { return worker.Handled().size() == 3; }));
    EXPECT_EQ(worker.Handled(), (std::vector<int>{5, 0, 7}));
}

TEST(QvWorkerThreadTest, AStopBehindOtherMessagesEndsAfterThemAndDropsTheRest) {
    RecordingWorker worker;
    worker.SetPeriodMilliseconds(60000);
    worker.PostMsg(4, nullptr);
    worker.PostMsg(kQvThreadMsgStop, nullptr);
    worker.PostMsg(6, nullptr);
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(QvWaitUntil([&] { return !worker.Handled().empty(); }));
    worker.StopThread(false);
    EXPECT_EQ(worker.Handled(), (std::vector<int>{4}));
    std::unique_ptr<QvThreadMsg> left;
    EXPECT_FALSE(worker.PopMsg(&left));
    EXPECT_FALSE(worker.HasThread());
}

TEST(QvWorkerThreadTest, StallIsJudgedByTheHeartbeatOnTheSuiteClock) {
    qvhost::QvTestClock clock(1700000000000);
    qvhost::QvClock* previous = qvhost::SetClock(&clock);
    {
        RecordingWorker worker;
        worker.SetStallLimitSeconds(600.0);
        EXPECT_FALSE(worker.IsStalled());
        clock.Advance(601000);
        EXPECT_TRUE(worker.IsStalled());  // no tick since construction
        ASSERT_TRUE(worker.StartThread());
        ASSERT_TRUE(QvWaitUntil([&] { return worker.ticks > 0; }));
        EXPECT_FALSE(worker.IsStalled());
        worker.StopThread(true);
        clock.Advance(10000000);
        EXPECT_FALSE(worker.IsStalled());  // the heartbeat is 0 after a forced stop
    }
    qvhost::SetClock(previous);
}

// A stalled thread holding a lock is abandoned, not killed: the new thread
// runs at once, the lock comes free when the stalled call returns, and the
// abandoned thread then ends without another tick.
TEST(QvWorkerThreadTest, AForcedStopAbandonsTheStalledThreadWhichEndsByItself) {
    std::mutex logLock;
    RecordingWorker worker;
    worker.HoldNextTick(&logLock);
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(QvWaitUntil([&] { return worker.holding.load(); }));

    worker.StopThread(true);
    EXPECT_FALSE(worker.HasThread());
    ASSERT_TRUE(worker.StartThread());
    const int before = worker.ticks;
    ASSERT_TRUE(QvWaitUntil([&] { return worker.ticks > before + 3; }));  // the new thread ticks
    EXPECT_EQ(worker.AbandonedThreadsRunning(), 1);

    worker.Release();
    ASSERT_TRUE(worker.WaitForAbandonedThreads(5000));
    EXPECT_TRUE(logLock.try_lock());  // nothing left it held
    logLock.unlock();
    // The abandoned thread has ended, so its count is final: its stalled call
    // returned and it ticked no more.
    EXPECT_EQ(worker.AbandonedThreadsRunning(), 0);
    EXPECT_EQ(worker.holderTicksAfterRelease.load(), 0);
    // Only the new thread ticks now; it is stopped cleanly.
    worker.StopThread(false);
    EXPECT_FALSE(worker.HasThread());
}

// The abandoned thread takes no message meant for its successor.
TEST(QvWorkerThreadTest, MessagesAfterAForcedStopGoToTheNewThread) {
    std::mutex lock;
    RecordingWorker worker;
    worker.HoldNextTick(&lock);
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(QvWaitUntil([&] { return worker.holding.load(); }));
    worker.PostMsg(3, nullptr);  // dropped with the abandoned thread's queue
    worker.StopThread(true);
    ASSERT_TRUE(worker.StartThread());
    worker.PostMsg(8, nullptr);
    ASSERT_TRUE(QvWaitUntil([&] { return !worker.Handled().empty(); }));
    worker.Release();
    ASSERT_TRUE(worker.WaitForAbandonedThreads(5000));
    EXPECT_EQ(worker.Handled(), (std::vector<int>{8}));
}

// ---- the status-file worker ---------------------------------------------------

class Window : public QvNotifiedWindow {
public:
    bool IsShownNotMinimised() const override { return true; }
    void PostNotice(uint32_t message, int64_t wparam, int64_t lparam) override {
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back({message, wparam, lparam});
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return notices.size();
    }
    struct Notice {
        uint32_t message;
        int64_t wparam, lparam;
    };
    std::mutex mutex;
    std::vector<Notice> notices;
};

class QvFileIoWorkerTest : public QvPanelTest {
protected:
    QvFileIoWorkerTest() { RestoreStatus::Instance().ForgetForTesting(); }
    ~QvFileIoWorkerTest() override { RestoreStatus::Instance().ForgetForTesting(); }

    void WriteOverview(const char* state) {
        ASSERT_TRUE(WriteData("overviewstatus.xml",
                              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                                          "<overview cur_state=\"") +
                                  state + "\" />\n</contents>\n"));
    }
};

TEST_F(QvFileIoWorkerTest, TheFirstReaderRunsATickAndTheRegisteredWindowHearsOfChanges) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteInterfaceTexts(
        "MainDialog_SelectedForBackup=\"Selected\" MainDialog_BackupSchedule=\"Schedule\" "
        "MainDialog_RemainingFiles=\"Remaining\" MainDialog_Transferring=\"Transferring\" "
        "ScheduleTab_Continuously=\"Continuously\"");
    WriteOverview("transmitting");
    FileIoWorkerThread worker;
    EXPECT_FALSE(worker.IsInitialised());
    std::string texts[FileIoWorkerThread::kStatusTextCount];
    worker.GetStatusTexts(texts);
    EXPECT_TRUE(worker.IsInitialised());
    EXPECT_EQ(texts[0], "Selected");
    EXPECT_EQ(texts[2], "Schedule");
    EXPECT_EQ(texts[3], "Continuously");

    Window window;
    worker.SetPeriodMilliseconds(2);
    worker.PostMsg(0, std::make_unique<FileIoWorkerThreadUserData>(0, &window, 0x402));
    worker.PostMsg(0, std::make_unique<FileIoWorkerThreadUserData>(7, nullptr, 0));  // ignored key
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(QvWaitUntil([&] { return window.Count() >= 2; }));
    worker.StopThread(false);
    std::lock_guard<std::mutex> lock(window.mutex);
    EXPECT_EQ(window.notices[0].message, 0x402u);
    EXPECT_EQ(window.notices[0].wparam, 0);
    EXPECT_EQ(window.notices[0].lparam, 1);
}

// Ticks over unchanged files still count as polls (the main window's timer
// counts them) but tell the window nothing: hidden, it hears of no quiet
// tick; shown, only of the poll's periodic re-reads.
TEST_F(QvFileIoWorkerTest, QuietTicksAdvanceThePollButDoNotNotifyTheWindow) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteInterfaceTexts("MainDialog_SelectedForBackup=\"Selected\" MainDialog_BackupSchedule=\"Schedule\"");
    WriteOverview("idle");
    struct Shown : Window {
        bool shown = false;
        bool IsShownNotMinimised() const override { return shown; }
    } window;
    FileIoWorkerThread worker;
    QvThreadMsg registration(0, std::make_unique<FileIoWorkerThreadUserData>(0, &window, 0x402));
    ASSERT_TRUE(worker.ProcessMsg(registration));
    worker.OnIdle();  // the first tick is forced: the window hears of it
    ASSERT_EQ(window.Count(), 1u);

    constexpr int kTicks = 36;
    const uint64_t before = MainWindowStatusPoll().TickCount();
    for (int i = 0; i < kTicks; ++i) worker.OnIdle();
    const uint64_t after = MainWindowStatusPoll().TickCount();
    EXPECT_EQ(after, before + kTicks);
    // Hidden, the poll re-reads (and reports) only on every 400th tick.
    const size_t rereads = after / 400 - before / 400;
    EXPECT_EQ(window.Count(), 1u + rereads);
    const size_t hidden = window.Count();

    window.shown = true;
    for (int i = 0; i < kTicks; ++i) worker.OnIdle();
    // The first even tick compares the texts (they changed from the hidden
    // poll's), then one re-read in six ticks.
    EXPECT_GE(window.Count(), hidden + kTicks / 6);
    EXPECT_LE(window.Count(), hidden + kTicks / 6 + 1);
}

TEST_F(QvFileIoWorkerTest, TheBannerFollowsTheOverviewStatus) {
    WriteSettings("");
    WriteInterfaceTexts(
        "MainDialog_TopBanner_InitialBackupInProgress=\"In progress\" "
        "MainDialog_TopBanner_InitialBackupPaused=\"Paused\" "
        "MainDialog_TopBanner_CurrentlyBackingUpFiles=\"Backing up\"");
    WriteOverview("transmitting");
    FileIoWorkerThread worker;
    std::string banner, second;
    int icon = -1;
    worker.GetBanner(&banner, &second, &icon);
    EXPECT_EQ(banner, "In progress");
    EXPECT_EQ(second, "Backing up");
    EXPECT_EQ(icon, 0);

    QvString overview((std::string(kStateDataDir) + "overviewstatus.xml").c_str());
    ASSERT_TRUE(QvFile::DeleteFile(&overview));
    worker.OnIdle();
    worker.GetBanner(&banner, &second, &icon);
    EXPECT_EQ(banner, "Paused");
    WriteOverview("transmitting");
    worker.OnIdle();
    worker.GetBanner(&banner, &second, &icon);
    EXPECT_EQ(banner, "In progress");
}

// A status worker abandoned as stalled (its read of the overview hung) does
// not go on to poll or notify once the read returns: the thread that took
// its place does that, and two polls never run side by side.
TEST_F(QvFileIoWorkerTest, AnAbandonedWorkerEndsItsTickWithoutPolling) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteInterfaceTexts("MainDialog_SelectedForBackup=\"Selected\"");
    WriteOverview("transmitting");
    Window window;
    FileIoWorkerThread worker;
    worker.SetPeriodMilliseconds(2);
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    QvFaultyFileSystem faulty;
    faulty.OnCloseOfRead("overviewstatus.xml", [&] {
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    worker.PostMsg(0, std::make_unique<FileIoWorkerThreadUserData>(0, &window, 0x402));
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(QvWaitUntil([&] { return holding.load(); }));
    worker.StopThread(true);
    ASSERT_TRUE(worker.StartThread());
    worker.StopThread(false);  // the successor ends cleanly; only the stalled one is left
    const uint64_t polls = MainWindowStatusPoll().TickCount();
    const size_t notices = window.Count();
    release = true;
    ASSERT_TRUE(worker.WaitForAbandonedThreads(5000));
    EXPECT_EQ(MainWindowStatusPoll().TickCount(), polls);
    EXPECT_EQ(window.Count(), notices);
}

// A watched file reports each change once: appearing, changing, disappearing.
TEST_F(QvFileIoWorkerTest, AWatchedFileReportsEachChangeOnce) {
    std::recursive_mutex mutex;
    WatchedFile watch;
    watch.path = std::string(kStateDataDir) + "overviewstatus.xml";
    EXPECT_FALSE(watch.HasChanged(mutex));
    WriteOverview("transmitting");
    EXPECT_TRUE(watch.HasChanged(mutex));
    EXPECT_FALSE(watch.HasChanged(mutex));
    QvString path(watch.path.c_str());
    ASSERT_TRUE(QvFile::DeleteFile(&path));
    EXPECT_TRUE(watch.HasChanged(mutex));
    EXPECT_FALSE(watch.HasChanged(mutex));
}

}  // namespace
