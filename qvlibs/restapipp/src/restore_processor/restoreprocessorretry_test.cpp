// The two rules that end a retry record's tries: an action's (a maximum of
// 0 allows tries without end) and a file chunk's (a maximum of 0 allows the
// one retry its first failure arms).

#include "restore_processor/restoreprocessorretry.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace restapipp
