/*
 * Tests the call statistics and the progress reporting without any real transfer. The addresses of
 * local integers stand for call objects, since the statistics use the pointer only as a key. The
 * progress test records the kinds it receives in a global vector, because the callback is a plain
 * function pointer.
 */
#include "api/base/api/apicallstats.h"

#include <gtest/gtest.h>

#include <thread>

#include "utils/traceutils.h"

namespace restapipp {
namespace {

// Uses the load_tree id because only such calls keep their hguid and are filed by tree.
ApiBaseCallFacts LoadTree(const std::string& hguid) {
    ApiBaseCallFacts facts;
    facts.apiId = kApiUserR5LoadTree;
    facts.apiPath = "api2/user_r5_build_file_tree";
    facts.hguid = hguid;
    return facts;
}

TEST(ApiBaseCallStatsTest, CollectsNothingWhileDisabled) {
    ApiBaseCallStats stats;
    int call = 0;
    EXPECT_EQ(stats.CallStarted(&call, LoadTree("h")), nullptr);
    stats.CallCompleted(&call, 0, 5);
    EXPECT_EQ(stats.SummaryCount(), 0u);
}

TEST(ApiBaseCallStatsTest, FilesCompletedCallsByThreadApiAndTree) {
    ApiBaseCallStats stats;
    stats.SetEnabled(true);
    int first = 0;
    int second = 0;
    stats.CallStarted(&first, LoadTree("h1"));
    stats.CallStarted(&second, LoadTree("h1"));
    EXPECT_EQ(stats.RunningCount(), 2u);
    // Completes the second call on another thread, and joins it first so that the completion order
    // is fixed.
    std::thread other([&] { stats.CallCompleted(&second, 7, 20); });
    other.join();
    stats.CallCompleted(&first, 0, 30);
    const auto traversals = stats.TreeTraversals("h1");
    ASSERT_EQ(traversals.size(), 2u);
    EXPECT_EQ(traversals[0].resultCode, 7);  // in completion order
    EXPECT_EQ(traversals[1].endTicks, 30);
    EXPECT_NE(traversals[0].threadId, traversals[1].threadId);
    EXPECT_EQ(stats.CompletedForApi(kApiUserR5LoadTree).size(), 2u);
    // Each thread completed one call, so the filing by thread has to separate what the filing by
    // API counts as 2.
    EXPECT_EQ(stats.CompletedForThread(traversals[1].threadId).size(), 1u);
    EXPECT_EQ(stats.RunningCount(), 0u);
}

TEST(ApiBaseCallStatsTest, ForgetsRunningCallsWhenCleared) {
    ApiBaseCallStats stats;
    stats.SetEnabled(true);
    int call = 0;
    stats.CallStarted(&call, LoadTree("h"));
    stats.Clear();
    // The call is no longer running after Clear, so completing it must not bring a record back.
    stats.CallCompleted(&call, 0, 1);
    EXPECT_EQ(stats.SummaryCount(), 0u);
    EXPECT_TRUE(stats.TreeTraversals("h").empty());
}

std::vector<int64_t> g_kinds;
void Record(const ApiBaseProgressRecord& record) {
    g_kinds.push_back(record.kind);
}

TEST(ApiBaseProgressInfoTest, ReportsProgressAndFinishesOnce) {
    // The vector is global, so kinds left by an earlier run are dropped first.
    g_kinds.clear();
    {
        ApiBaseProgressInfo progress;
        progress.progressCallback = Record;
        progress.Report(kProgressRunning, 10, 5, 0, 0);
        EXPECT_EQ(progress.downloaded, 5);
        // The copy takes the counters but not the function, so its destruction at the end of the
        // block adds no finished record.
        ApiBaseProgressInfo copy(progress);
        EXPECT_EQ(copy.downloaded, 5);
        EXPECT_TRUE(progress.EndProgress());
        EXPECT_FALSE(progress.EndProgress());
    }
    // Checked after the block so that both destructors have run: one running and one finished
    // record remain.
    EXPECT_EQ(g_kinds, (std::vector<int64_t>{kProgressRunning, kProgressFinished}));
}

}  // namespace
}  // namespace restapipp
