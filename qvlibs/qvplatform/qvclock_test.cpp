/*
 * Checks the test clock by exact arithmetic on its counters, and the system clock by the offsets
 * that given TZ rules must produce and by loose bounds on its readings. One test goes through the
 * sandbox, which installs its own clock while it lives. The time zone test changes the environment
 * of the whole process and restores it at the end.
 */
#include "qvclock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "qvsandbox.h"

namespace {

TEST(QvClockTest, TestClockAdvancesOnSleepWithoutWaiting) {
    qvhost::QvTestClock clock(1000);
    int64_t monotonicStart = clock.MonotonicMilliseconds();
    clock.SleepMilliseconds(3600 * 1000);  // an hour, at once
    clock.SleepMilliseconds(0);
    clock.SleepMilliseconds(-5);
    // Only the hour moves time: 1,000 + 3,600,000 = 3,601,000 ms. The zero and negative sleeps
    // still count as calls.
    EXPECT_EQ(clock.NowGmtMilliseconds(), 1000 + 3600 * 1000);
    EXPECT_EQ(clock.MonotonicMilliseconds() - monotonicStart, 3600 * 1000);
    EXPECT_EQ(clock.SleepCount(), 3);
    EXPECT_EQ(clock.SleptMilliseconds(), 3600 * 1000);

    clock.Advance(500);
    clock.Advance(-100);
    EXPECT_EQ(clock.NowGmtMilliseconds(), 1000 + 3600 * 1000 + 500);
    EXPECT_EQ(clock.SleptMilliseconds(), 3600 * 1000);
}

TEST(QvClockTest, WallClockJumpsLeaveMonotonicAlone) {
    qvhost::QvTestClock clock(50000);
    int64_t monotonic = clock.MonotonicMilliseconds();
    clock.SetGmtMilliseconds(10);  // the user set the clock back
    EXPECT_EQ(clock.NowGmtMilliseconds(), 10);
    EXPECT_EQ(clock.MonotonicMilliseconds(), monotonic);
    clock.SetLocalOffsetMilliseconds(-5 * 3600 * 1000);
    EXPECT_EQ(clock.LocalOffsetMilliseconds(10), -5 * 3600 * 1000);
}

TEST(QvClockTest, TestClockCountsSleepsFromManyThreads) {
    qvhost::QvTestClock clock(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                clock.SleepMilliseconds(2);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // 4 threads of 1,000 sleeps of 2 ms make 4,000 calls and 8,000 ms; an update lost between
    // threads would lower a total.
    EXPECT_EQ(clock.SleepCount(), 4000);
    EXPECT_EQ(clock.NowGmtMilliseconds(), 8000);
}

TEST(QvClockTest, SandboxInstallsItsClockAndRestoresTheSystemClock) {
    // Compared by address at the end, so the sandbox must put back the very clock it found.
    qvhost::QvClock* before = qvhost::GetClock();
    {
        QvSandbox sandbox;
        EXPECT_EQ(qvhost::GetClock(), &sandbox.Clock());
        EXPECT_EQ(qvhost::GetClock()->NowGmtMilliseconds(), kSandboxStartGmtMillis);
        qvhost::GetClock()->SleepMilliseconds(200);
        EXPECT_EQ(sandbox.Clock().NowGmtMilliseconds(), kSandboxStartGmtMillis + 200);
    }
    EXPECT_EQ(qvhost::GetClock(), before);
}

TEST(QvClockTest, SystemClockFollowsHostTimeZone) {
    qvhost::QvSystemClock clock;
    const char* previous = std::getenv("TZ");
    // Copied, because the setenv calls below may invalidate the string that getenv returned.
    std::string saved = previous != nullptr ? previous : "";
    // POSIX TZ strings count hours west of Greenwich, the reverse of the offset: EST5 is -5 hours
    // and IST-5:30 is +5:30.
    struct Case {
        const char* tz;
        int64_t gmt;
        int64_t offset;
    } cases[] = {
        {"UTC0", 1709210096000, 0},
        {"EST5EDT,M3.2.0,M11.1.0", 1709210096000, -5 * 3600000},  // February: standard time
        {"EST5EDT,M3.2.0,M11.1.0", 1720000000000, -4 * 3600000},  // July: daylight time
        {"IST-5:30", -86400000, 5 * 3600000 + 30 * 60000},        // before 1970
    };
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        // localtime_r need not look at TZ again by itself, so tzset makes the new value count.
        tzset();
        EXPECT_EQ(clock.LocalOffsetMilliseconds(c.gmt), c.offset) << c.tz;
    }
    if (previous != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    int64_t a = clock.MonotonicMilliseconds();
    // Two readings may fall in the same millisecond, so equality passes.
    EXPECT_GE(clock.MonotonicMilliseconds(), a);
    EXPECT_GT(clock.NowGmtMilliseconds(), 1700000000000);  // after 2023
}

}  // namespace
