#include "qvfolderwatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "qvclock.h"
#include "qvsandbox.h"

namespace {

// Runs with the host's real clock in place of the sandbox's test clock.
class RealClock {
public:
    RealClock() : replaced_(qvhost::SetClock(nullptr)) {}
    ~RealClock() { qvhost::SetClock(replaced_); }

private:
    qvhost::QvClock* replaced_;
};

// A file that appeared after the watch was made ends the next wait at once,
// whether it was written there or moved in; with nothing new, or only what
// appeared before the changes were forgotten, the wait lasts.
TEST(QvFolderWatchTest, WaitEndsAtOnceForAFileThatAppeared) {
    QvSandbox sandbox;
    std::filesystem::create_directories(sandbox.HostPath("C:\\work"));
    RealClock real;
    qvhost::QvSystemClock clock;
    QvFolderWatch watch("C:\\work");

    std::ofstream(sandbox.HostPath("C:\\work\\result.tmp")) << "done";
    int64_t before = clock.MonotonicMilliseconds();
    watch.WaitForChange(60000);
    EXPECT_LT(clock.MonotonicMilliseconds() - before, 30000);

    std::filesystem::rename(sandbox.HostPath("C:\\work\\result.tmp"),
                            sandbox.HostPath("C:\\work\\result.xml"));
    before = clock.MonotonicMilliseconds();
    watch.WaitForChange(60000);
    EXPECT_LT(clock.MonotonicMilliseconds() - before, 30000);

    before = clock.MonotonicMilliseconds();
    watch.WaitForChange(100);
    EXPECT_GE(clock.MonotonicMilliseconds() - before, 90);

    // A file that appeared before the changes were forgotten ends no wait.
    std::ofstream(sandbox.HostPath("C:\\work\\second.xml")) << "done";
    watch.ForgetChanges();
    before = clock.MonotonicMilliseconds();
    watch.WaitForChange(100);
    EXPECT_GE(clock.MonotonicMilliseconds() - before, 90);
}

// A watch whose folder was removed, or moved away, says so once it took the
// host's events (a wait, or forgetting the changes): a folder made again
// under the same name is one it would never see.
TEST(QvFolderWatchTest, WatchOfAFolderThatWentAwayStopsWatching) {
    QvSandbox sandbox;
    RealClock real;
    for (const bool moved : {false, true}) {
        std::filesystem::create_directories(sandbox.HostPath("C:\\work"));
        QvFolderWatch watch("C:\\work");
        ASSERT_TRUE(watch.IsWatching());
        std::ofstream(sandbox.HostPath("C:\\work\\result.xml")) << "done";
        watch.ForgetChanges();
        EXPECT_TRUE(watch.IsWatching()) << "moved=" << moved;
        std::filesystem::remove(sandbox.HostPath("C:\\work\\result.xml"));

        if (moved) {
            std::filesystem::rename(sandbox.HostPath("C:\\work"), sandbox.HostPath("C:\\aside"));
        } else {
            std::filesystem::remove(sandbox.HostPath("C:\\work"));
        }
        watch.WaitForChange(0);
        EXPECT_FALSE(watch.IsWatching()) << "moved=" << moved;
        std::filesystem::remove_all(sandbox.HostPath("C:\\aside"));
    }
    EXPECT_FALSE(QvFolderWatch("C:\\missing").IsWatching());
}

// Under a test clock the wait is a sleep on that clock, so tests that move
// time on run it instantly; a folder that cannot be watched also just waits.
TEST(QvFolderWatchTest, WaitSleepsOnATestClockAndForAFolderItCannotWatch) {
    QvSandbox sandbox;
    std::filesystem::create_directories(sandbox.HostPath("C:\\work"));
    for (const char* folder : {"C:\\work", "C:\\missing"}) {
        QvFolderWatch watch(folder);
        const int64_t before = sandbox.Clock().MonotonicMilliseconds();
        watch.WaitForChange(300);
        EXPECT_EQ(sandbox.Clock().MonotonicMilliseconds() - before, 300) << folder;
    }
}

// The item watch names every change of the watched folders' items with its
// suite path, in order, and nothing of a folder it does not watch.
TEST(QvFolderWatchTest, ItemWatchNamesChangedItemsOfItsFolders) {
    QvSandbox sandbox;
    for (const char* folder : {"C:\\data", "C:\\data\\reports", "C:\\other"}) {
        std::filesystem::create_directories(sandbox.HostPath(folder));
    }
    RealClock real;
    QvFolderWatch watch;
    ASSERT_TRUE(watch.AddFolder("C:\\data"));
    ASSERT_TRUE(watch.AddFolder("C:\\data\\reports\\"));
    uint32_t error = 0;
    EXPECT_FALSE(watch.AddFolder("C:\\missing", &error));
    EXPECT_EQ(error, 3u);

    std::ofstream(sandbox.HostPath("C:\\data\\backup_now_flag.txt")) << "1";
    std::ofstream(sandbox.HostPath("C:\\other\\ignored.txt")) << "1";
    std::ofstream(sandbox.HostPath("C:\\data\\reports\\state.xml.tmp")) << "x";
    std::filesystem::rename(sandbox.HostPath("C:\\data\\reports\\state.xml.tmp"),
                            sandbox.HostPath("C:\\data\\reports\\state.xml"));
    std::filesystem::remove(sandbox.HostPath("C:\\data\\backup_now_flag.txt"));

    std::vector<std::string> changed;
    EXPECT_EQ(watch.WaitForChanges(5000, &changed), QvFolderWatch::Outcome::kChanged);
    const std::vector<std::string> expected = {
        "C:\\data\\backup_now_flag.txt",     // created
        "C:\\data\\backup_now_flag.txt",     // written and closed
        "C:\\data\\reports\\state.xml.tmp",  // created
        "C:\\data\\reports\\state.xml.tmp",  // written and closed
        "C:\\data\\reports\\state.xml.tmp",  // moved away
        "C:\\data\\reports\\state.xml",      // moved in
        "C:\\data\\backup_now_flag.txt",     // deleted
    };
    EXPECT_EQ(changed, expected);

    changed.clear();
    EXPECT_EQ(watch.WaitForChanges(50, &changed), QvFolderWatch::Outcome::kTimedOut);
    EXPECT_TRUE(changed.empty());
}

// Under a test clock the item watch sleeps on that clock and then hands over
// the changes that came meanwhile; a watch of no folder is a plain sleep.
TEST(QvFolderWatchTest, ItemWatchSleepsOnATestClockAndStillReports) {
    QvSandbox sandbox;
    std::filesystem::create_directories(sandbox.HostPath("C:\\data"));
    QvFolderWatch watch;
    ASSERT_TRUE(watch.AddFolder("C:\\data"));
    std::ofstream(sandbox.HostPath("C:\\data\\a_flag.txt")) << "1";
    std::vector<std::string> changed;
    const int64_t before = sandbox.Clock().MonotonicMilliseconds();
    EXPECT_EQ(watch.WaitForChanges(1000, &changed), QvFolderWatch::Outcome::kChanged);
    EXPECT_EQ(sandbox.Clock().MonotonicMilliseconds() - before, 1000);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed[0], "C:\\data\\a_flag.txt");

    QvFolderWatch nothing;
    EXPECT_EQ(nothing.WaitForChanges(1000, &changed), QvFolderWatch::Outcome::kNotWatching);
    EXPECT_EQ(sandbox.Clock().MonotonicMilliseconds() - before, 2000);
}

// More changes than the host queues at once: the wait says some were lost,
// so the caller knows to look at everything.
TEST(QvFolderWatchTest, ItemWatchReportsAnOverflowedQueue) {
    int queueLength = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLength;
    if (queueLength <= 0 || queueLength > 100000) {
        GTEST_SKIP() << "the host queues too many events to overflow quickly";
    }
    QvSandbox sandbox;
    std::filesystem::create_directories(sandbox.HostPath("C:\\data"));
    QvFolderWatch watch;
    ASSERT_TRUE(watch.AddFolder("C:\\data"));
    const std::string a = sandbox.HostPath("C:\\data\\a.txt");
    const std::string b = sandbox.HostPath("C:\\data\\b.txt");
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    // Changes of rights, alternating between the files, so that no two
    // queued events are alike (the host folds a repeat of the last event
    // into it).
    for (int i = 0; i <= queueLength; ++i) {
        chmod((i % 2 == 0 ? a : b).c_str(), (i / 2) % 2 == 0 ? 0600 : 0644);
    }
    std::vector<std::string> changed;
    EXPECT_EQ(watch.WaitForChanges(0, &changed), QvFolderWatch::Outcome::kOverflowed);
}

}  // namespace
