/*
 * Checks the local data centre's fault switches from text to effect, then the JSON and XML writers
 * its replies use. A switch is parsed into a QvLocalDcFault, added to a QvLocalDcFaults, and comes
 * back merged into the plan that TakePlan returns for a request. TakePlan changes state, as it
 * counts down a switch's passes and uses, so the order and number of calls in a test matter.
 * Holding is a separate step: the plan gives the time, and Hold does the waiting on the caller's
 * thread.
 */
#include "localdc_faults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "localdc_reply.h"
#include "qvwaituntil.h"

namespace {

TEST(LocalDcFaultsTest, ParsesSwitchesAndRefusesMalformedOnes) {
    // A remaining of -1 means the switch has no times= and never runs out. For a refused switch
    // the columns after ok are not looked at.
    struct Case {
        const char* switchText;
        bool ok;
        const char* endpoint;
        QvLocalDcFaultKind kind;
        int value;
        int remaining;
    } cases[] = {
        {"api/upload_to_vault:status=503", true, "api/upload_to_vault", QvLocalDcFaultKind::kStatus,
         503, -1},
        {"/api/upload_batch_of_files:delay=2500,times=2", true, "api/upload_batch_of_files",
         QvLocalDcFaultKind::kDelay, 2500, 2},
        {"*:drop,times=1", true, "*", QvLocalDcFaultKind::kDrop, 0, 1},
        {"api/x:truncate", true, "api/x", QvLocalDcFaultKind::kTruncate, 0, -1},
        {"api/x:truncatechunked", true, "api/x", QvLocalDcFaultKind::kTruncateChunked, 0, -1},
        {"api/x:badsum", true, "api/x", QvLocalDcFaultKind::kBadChecksum, 0, -1},
        {"api/x:short,times=1", true, "api/x", QvLocalDcFaultKind::kShortBody, 0, 1},
        {"r7api/v1/r7_upload_file:shortid", true, "r7api/v1/r7_upload_file",
         QvLocalDcFaultKind::kShortFileId, 0, -1},
        {"r7api/v1/r7_list_file_names:samecursor,times=3", true, "r7api/v1/r7_list_file_names",
         QvLocalDcFaultKind::kSameCursor, 0, 3},
        {"api/x", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {":status=500", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:status", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:status=99", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:status=600", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:delay=-5", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:drop=1", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:explode", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:drop,times=0", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:drop,count=2", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:delay=9000,after=2", true, "api/x", QvLocalDcFaultKind::kDelay, 9000, -1},
        {"api/x:delay=9000,after=2,times=3", true, "api/x", QvLocalDcFaultKind::kDelay, 9000, 3},
        {"api/x:delay=9000,times=3,after=0", true, "api/x", QvLocalDcFaultKind::kDelay, 9000, 3},
        {"api/x:drop,after=", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:drop,after=-1", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:drop,after=1,after=2", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:drop,times=1,", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:hold", true, "api/x", QvLocalDcFaultKind::kHold, 60000, -1},
        {"api/x:hold=120000,after=2", true, "api/x", QvLocalDcFaultKind::kHold, 120000, -1},
        {"api/x:hold=0", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
        {"api/x:hold=", false, "", QvLocalDcFaultKind::kDelay, 0, 0},
    };
    for (const Case& c : cases) {
        QvLocalDcFault fault;
        std::string error;
        EXPECT_EQ(ParseLocalDcFault(c.switchText, &fault, &error), c.ok) << c.switchText;
        if (!c.ok) {
            // The message must contain the whole switch text, not just the part that failed to
            // parse.
            EXPECT_NE(error.find(c.switchText), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(fault.endpoint, c.endpoint) << c.switchText;
        EXPECT_EQ(fault.kind, c.kind) << c.switchText;
        EXPECT_EQ(fault.value, c.value) << c.switchText;
        EXPECT_EQ(fault.remaining, c.remaining) << c.switchText;
    }
}

TEST(LocalDcFaultsTest, SwitchesActOnTheirEndpointForTheirCountThenGoAway) {
    QvLocalDcFaults faults;
    // Three of the four switches cover api/a, the wildcard among them, so a single plan has to
    // combine them.
    for (const char* switchText :
         {"api/a:status=503,times=2", "api/a:delay=10", "*:badsum,times=1", "api/b:drop"}) {
        QvLocalDcFault fault;
        ASSERT_TRUE(ParseLocalDcFault(switchText, &fault, nullptr));
        faults.Add(fault);
    }
    // This request spends the one use of badsum and the first of the two uses of status=503.
    QvLocalDcFaultPlan first = faults.TakePlan("api/a");
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.delayMs, 10);
    EXPECT_TRUE(first.badChecksum);
    EXPECT_FALSE(first.drop);
    QvLocalDcFaultPlan second = faults.TakePlan("api/a");
    EXPECT_EQ(second.status, 503);
    EXPECT_FALSE(second.badChecksum);
    // Both uses of status=503 are gone and 0 stands for no status fault, while the delay, which
    // has no times=, still acts.
    QvLocalDcFaultPlan third = faults.TakePlan("api/a");
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(third.delayMs, 10);
    EXPECT_TRUE(faults.TakePlan("api/b").drop);
    // Spent switches have left the list, and the others keep the order they were added in.
    EXPECT_EQ(faults.DescribeJson(),
              "[{\"endpoint\": \"api/a\", \"kind\": \"delay\", \"value\": 10, \"remaining\": -1}, "
              "{\"endpoint\": \"api/b\", \"kind\": \"drop\", \"value\": 0, \"remaining\": -1}]");
    // Clear with a name removes that endpoint's switches and leaves api/b alone; the empty name
    // below removes the rest.
    faults.Clear("api/a");
    EXPECT_EQ(faults.TakePlan("api/a").delayMs, 0);
    EXPECT_TRUE(faults.TakePlan("api/b").drop);
    faults.Clear("");
    EXPECT_EQ(faults.DescribeJson(), "[]");
}

// A switch with after=K lets the first K requests of its endpoint pass (those
// of other endpoints do not count), then acts on its count of requests.
TEST(LocalDcFaultsTest, ASwitchWithAfterLetsItsFirstRequestsPass) {
    QvLocalDcFaults faults;
    QvLocalDcFault fault;
    ASSERT_TRUE(ParseLocalDcFault("api/a:delay=9000,after=2,times=2", &fault, nullptr));
    faults.Add(fault);
    EXPECT_EQ(faults.DescribeJson(),
              "[{\"endpoint\": \"api/a\", \"kind\": \"delay\", \"value\": 9000, \"remaining\": 2, "
              "\"passing\": 2}]");
    // Were this request counted, api/a would let just one request pass and the delays below would
    // shift by one.
    EXPECT_EQ(faults.TakePlan("api/b").delayMs, 0);
    std::vector<int> delays;
    // Requests 1 and 2 pass, 3 and 4 are delayed, and 5 finds the switch spent.
    for (int i = 0; i < 5; ++i) delays.push_back(faults.TakePlan("api/a").delayMs);
    EXPECT_EQ(delays, (std::vector<int>{0, 0, 9000, 9000, 0}));
    EXPECT_EQ(faults.DescribeJson(), "[]");
}

// A held request waits until a release covers it: a release of another
// endpoint, or one before it was held, does not; clearing the switch does
// not; its time running out lets it go and is counted.
TEST(LocalDcFaultsTest, AHeldRequestWaitsForItsReleaseOrItsTime) {
    QvLocalDcFaults faults;
    QvLocalDcFault fault;
    ASSERT_TRUE(ParseLocalDcFault("api/a:hold=600000,after=1", &fault, nullptr));
    faults.Add(fault);
    EXPECT_EQ(faults.TakePlan("api/a").holdMs, 0);
    // The plan only carries the hold time; nothing waits until a thread calls Hold with it.
    const QvLocalDcFaultPlan plan = faults.TakePlan("api/a");
    ASSERT_EQ(plan.holdMs, 600000);
    // A release that finds no holder returns 0 and is not remembered, so the Hold calls below
    // still wait.
    EXPECT_EQ(faults.Release("api/a"), 0) << "nothing is held yet";

    // Both are written on the holder threads and read on this one, hence atomic. The first holder
    // stores its result before it raises the count.
    std::atomic<int> ended{0};
    std::atomic<bool> releasedFirst{false};
    std::thread first([&] {
        releasedFirst = faults.Hold("api/a", plan.holdMs);
        ++ended;
    });
    std::thread second([&] {
        faults.Hold("api/b", plan.holdMs);
        ++ended;
    });
    // Whatever the checks find, the holders end before the test does.
    struct EndHolders {
        QvLocalDcFaults& faults;
        std::thread& first;
        std::thread& second;
        ~EndHolders() {
            // Holding must stop before the joins, or a failed check would leave them waiting out
            // the 600000 ms. An ASSERT returns from the test early, and destroying a thread that
            // is still joinable ends the process.
            faults.StopHolding();
            for (std::thread* holder : {&first, &second}) {
                if (holder->joinable())
                    holder->join();
            }
        }
    } endHolders{faults, first, second};
    // Both threads must be inside Hold before a release is tried, since one that came too early
    // would be lost.
    ASSERT_TRUE(QvWaitUntil([&] { return faults.DescribeHeldJson() == "{\"api/a\": 1, \"api/b\": 1}"; }, 30))
        << faults.DescribeHeldJson();
    faults.Clear("");
    EXPECT_EQ(faults.Release("api/c"), 0);
    EXPECT_EQ(ended.load(), 0) << "a request went on without its release";
    // The result is the number of requests let go, here the one on api/a; api/b stays held.
    EXPECT_EQ(faults.Release("api/a"), 1);
    ASSERT_TRUE(QvWaitUntil([&] { return ended.load() == 1; }, 30));
    first.join();
    EXPECT_TRUE(releasedFirst.load());
    EXPECT_EQ(faults.DescribeHeldJson(), "{\"api/b\": 1}");
    // The empty name releases the holders of whatever endpoint.
    EXPECT_EQ(faults.Release(""), 1);
    ASSERT_TRUE(QvWaitUntil([&] { return ended.load() == 2; }, 30));
    second.join();
    EXPECT_EQ(faults.DescribeHeldJson(), "{}");
    EXPECT_EQ(faults.HeldTooLong(), 0);

    // No one releases this 1 ms hold, so it returns false and raises the count of holds that ran
    // out.
    EXPECT_FALSE(faults.Hold("api/a", 1)) << "a hold whose time ran out";
    EXPECT_EQ(faults.HeldTooLong(), 1);
    // After this call Hold returns true at once, even for 600000 ms.
    faults.StopHolding();
    EXPECT_TRUE(faults.Hold("api/a", 600000)) << "a stopping server holds nothing";
}

TEST(LocalDcReplyTest, WritesTheDataCentresJsonAndXmlStyles) {
    EXPECT_EQ(QvLocalDcJsonObject()
                  .Add("result", true)
                  .Add("count", 3)
                  .Add("name", "a \"quoted\"\\ line\n\x01")
                  .AddJson("list", QvLocalDcJsonArray({"1", "\"two\""}))
                  .Text(),
              "{\"result\": true, \"count\": 3, \"name\": \"a \\\"quoted\\\"\\\\ line\\n\\u0001\", "
              "\"list\": [1, \"two\"]}");
    // Five characters are escaped in an attribute value: the angle brackets, the ampersand and
    // both kinds of quote. The element closes itself and ends with a newline.
    EXPECT_EQ(
        QvLocalDcXmlElement("vault_reply")
            .Add("result", "false")
            .Add("detail", "<a & 'b' \"c\">")
            .Text(),
        "<vault_reply result=\"false\" detail=\"&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt;\"/>\n");
}

}  // namespace
