/*
 * Checks QvVector, a growable array of element pointers: its capacity steps, its bounds, which
 * removals go through the element callback, and the process exit when a reservation cannot be met.
 * RecordFree stands in for the callback and frees nothing; it appends each pointer to the shared
 * g_freed, so a test that reads g_freed has to clear it first.
 */
#include "text/qvvector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/qvlog.h"
#include "qvsandbox.h"

namespace {

std::vector<int*> g_freed;
void RecordFree(void* element) {
    g_freed.push_back(static_cast<int*>(element));
}

TEST(QvVectorTest, GrowsByHalfAgainFromTen) {
    QvVector v;
    EXPECT_EQ(v.GetCapacity(), 0);
    int values[30];
    // The steps match half again on the count needed, rounded down: element 11 gives 11 + 5 = 16,
    // element 17 gives 17 + 8 = 25, element 26 gives 26 + 13 = 39.
    const int32_t expectedCapacity[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 16, 16, 16, 16, 16,
                                        16, 25, 25, 25, 25, 25, 25, 25, 25, 25, 39, 39, 39, 39, 39};
    for (int i = 0; i < 30; i++) {
        v.Add(&values[i]);
        EXPECT_EQ(v.GetCapacity(), expectedCapacity[i]) << "after element " << i + 1;
    }
    EXPECT_EQ(v.GetCount(), 30);
    EXPECT_EQ(v.GetAt(29), &values[29]);
    // Capacity is 39 here, so index 30 lies inside the block; null shows that the bound is the
    // count.
    EXPECT_EQ(v.GetAt(30), nullptr);
    EXPECT_EQ(v.GetAt(-1), nullptr);
}

TEST(QvVectorTest, RemoveAtHandsTheElementBackWithoutTheCallback) {
    g_freed.clear();
    int a = 1;
    int b = 2;
    {
        QvVector v(RecordFree);
        v.Add(&a);
        EXPECT_EQ(v.RemoveAt(0), &a);
        EXPECT_EQ(v.GetCount(), 0);
        EXPECT_EQ(v.RemoveAt(0), nullptr);
        v.Add(&a);
        v.Add(&b);
        EXPECT_EQ(v.RemoveAt(0), &a);
        EXPECT_EQ(v.GetAt(0), &b);
    }
    EXPECT_EQ(g_freed, std::vector<int*>{&b});  // the destructor discards b only
}

TEST(QvVectorTest, RemoveRangePassesDiscardedElementsToTheCallback) {
    struct Case {
        int32_t start;
        int32_t count;
        std::vector<int> freed;
        std::vector<int> left;
    };
    // A count past the end is cut to what is there, while a start of -1 removes nothing instead of
    // being moved up to 0.
    const Case cases[] = {
        {1, 2, {1, 2}, {0, 3}},   {2, 100, {2, 3}, {0, 1}},  {4, 1, {}, {0, 1, 2, 3}},
        {0, 0, {}, {0, 1, 2, 3}}, {-1, 2, {}, {0, 1, 2, 3}},
    };
    int values[4] = {0, 1, 2, 3};
    for (const Case& c : cases) {
        g_freed.clear();
        QvVector v(RecordFree);
        for (int& value : values) {
            v.Add(&value);
        }
        v.RemoveRange(c.start, c.count);
        std::vector<int> freed;
        for (int* p : g_freed) {
            freed.push_back(*p);
        }
        std::vector<int> left;
        for (int32_t i = 0; i < v.GetCount(); i++) {
            left.push_back(*static_cast<int*>(v.GetAt(i)));
        }
        EXPECT_EQ(freed, c.freed) << c.start << "," << c.count;
        EXPECT_EQ(left, c.left) << c.start << "," << c.count;
        g_freed.clear();
        v.RemoveRange(0, v.GetCount());
        EXPECT_EQ(g_freed.size(), c.left.size());
    }
}

TEST(QvVectorDeathTest, GrowthBeyondMemoryLogsAndExitsWithStatusOne) {
    // "fast" forks, so the dying child writes into this test's sandbox.
    GTEST_FLAG_SET(death_test_style, "fast");
    QvSandbox sandbox;
    // Has to come before EXPECT_EXIT: the forked child inherits the directory and logs there
    // before it exits.
    SetLogDirectory("C:\\logs");
    QvVector v;
    EXPECT_EXIT(v.Reserve(INT32_MAX), testing::ExitedWithCode(1), "");
    SetLogDirectory(nullptr);
    const std::string log = sandbox.ReadFile("C:\\logs\\logs29.log");
    EXPECT_NE(log.find(" - ERROR: ACK! Out of memory in QvVector\n"), std::string::npos) << log;
}

}  // namespace
