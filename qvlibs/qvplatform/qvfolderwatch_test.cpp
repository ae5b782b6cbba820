#include "qvfolderwatch.h"

#include <gtest/gtest.h>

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
// whether it was written there or moved in; with nothing new the wait lasts.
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

}  // namespace
