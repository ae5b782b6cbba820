// The two rules that end a retry record's tries: an action's (a maximum of
// 0 allows tries without end) and a file chunk's (a maximum of 0 allows the
// one retry its first failure arms).

#include "restore_processor/restoreprocessorretry.h"

#include <gtest/gtest.h>

#include "qvclock.h"

namespace restapipp {
namespace {

TEST(RestoreProcessorRetryTest, AFurtherRetryIsAllowedWhileTheCountStaysBelowTheMaximum) {
    const struct {
        int32_t type;
        double maxRetryCount;
        double retryCount;
        bool allowed;
    } cases[] = {
        {1, 10, 0, true}, {1, 10, 9, true},  {1, 10, 10, false}, {1, 10, 11, false},
        {1, 5, 5, false}, {1, 0, 1000, true}, {0, 10, 0, false},  {0, 0, 0, false},
    };
    for (const auto& c : cases) {
        RestoreProcessorRetry retry;
        retry.type = c.type;
        retry.maxRetryCount = c.maxRetryCount;
        retry.retryCount = c.retryCount;
        EXPECT_EQ(retry.IsFurtherRetryAllowed(), c.allowed)
            << "type " << c.type << ", max " << c.maxRetryCount << ", count " << c.retryCount;
    }
}

TEST(RestoreProcessorRetryTest, AChunksRetriesAreUsedUpOnceOneWasCountedAndTheMaximumReached) {
    const struct {
        double maxRetryCount;
        double retryCount;
        bool usedUp;
    } cases[] = {
        {5, 0, false}, {5, 4, false}, {5, 5, true}, {5, 6, true},
        {0, 0, false},  // the first failure still arms one retry
        {0, 1, true},   // and that is the last
    };
    for (const auto& c : cases) {
        RestoreProcessorRetry retry;
        retry.type = 1;
        retry.maxRetryCount = c.maxRetryCount;
        retry.retryCount = c.retryCount;
        EXPECT_EQ(retry.AreChunkRetriesUsedUp(), c.usedUp) << "max " << c.maxRetryCount << ", count " << c.retryCount;
    }
}

// The waiting time between tries is measured on a clock that does not jump:
// a wall clock set back (or forward) while a retry waits neither holds the
// retry back until the clock catches up nor makes it due early. A stamp
// read from a restore's saved state that lies ahead of the wall clock
// counts from the moment it is first asked about.
TEST(RestoreProcessorRetryTest, TheWaitBetweenTriesIgnoresJumpsOfTheWallClock) {
    constexpr int64_t kStart = 1700000000000;
    constexpr int64_t kHour = 3600000;
    const struct {
        const char* what;
        int64_t wallJump;      // applied after the stamp
        int64_t savedStamp;    // 0: stamped here; else a stamp as saved, in ms
        int64_t waitedMillis;  // monotonic time after the stamp (or the first question)
        bool due;
    } cases[] = {
        {"no jump, 30 s", 0, 0, 30000, false},
        {"no jump, 31 s", 0, 0, 31000, true},
        {"set back an hour, 31 s", -kHour, 0, 31000, true},
        {"set back an hour, 5 s", -kHour, 0, 5000, false},
        {"set forward an hour, 5 s", kHour, 0, 5000, false},
        {"a saved stamp an hour ahead, 31 s", 0, kStart + kHour, 31000, true},
        {"a saved stamp an hour ahead, 5 s", 0, kStart + kHour, 5000, false},
        {"a saved stamp a minute old", 0, kStart - 60000, 0, true},
    };
    for (const auto& c : cases) {
        qvhost::QvTestClock clock(kStart);
        qvhost::QvClock* previous = qvhost::SetClock(&clock);
        RestoreProcessorRetry retry;
        retry.type = 1;
        retry.retryInterval = 30.0;
        retry.logWriterIndex = -1;
        if (c.savedStamp == 0) {
            retry.SetLastRetryTimestamp(nullptr);
        } else {
            retry.lastRetryTimestamp = c.savedStamp * 10000;
            retry.timestampSet = true;
            EXPECT_EQ(retry.IsRetryNeeded(nullptr), c.waitedMillis == 0 && c.due) << c.what;
        }
        clock.SetGmtMilliseconds(clock.NowGmtMilliseconds() + c.wallJump);
        clock.Advance(c.waitedMillis);
        EXPECT_EQ(retry.IsRetryNeeded(nullptr), c.due) << c.what;
        qvhost::SetClock(previous);
    }
}

}  // namespace
}  // namespace restapipp
