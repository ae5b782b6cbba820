/*
 * Checks the defaults of a record and the growth, lookup, removal and reuse of the list. Each test
 * builds its own objects, so their order does not matter. The list tests read the count, capacity
 * and slots directly, because the spare records past the count cannot be reached through GetAt.
 */
#include "files/qvfileinfo.h"

#include <gtest/gtest.h>

#include "text/qvstring.h"

namespace {

TEST(QvFileInfoTest, NewRecordHoldsDefaultsAndAnEmptyName) {
    QvFileInfo info;
    EXPECT_EQ(info.fileSizeInBytes, 0);
    EXPECT_EQ(info.rsrcForkSizeInBytes, 0);
    EXPECT_EQ(info.tModifiedTimeMillis, 0);
    EXPECT_EQ(info.creationTimeMillis, 0);
    EXPECT_FALSE(info.isDirectory);
    EXPECT_FALSE(info.isSymLinkOrReparsePoint);
    ASSERT_NE(info.name, nullptr);
    EXPECT_TRUE(info.name->IsEmpty());
    EXPECT_FALSE(info.isBundlePackageDir);
    EXPECT_FALSE(info.isAliasFile);
    EXPECT_FALSE(info.isTimeMachineExclusion);
    EXPECT_EQ(info.numberOfLinks, 1);
}

TEST(QvFileInfoListTest, GrowsByTheStepsOfItsCapacityTier) {
    QvFileInfoList list;
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 5);
    // The rows build on one list, which is filled up to recordsAdded each time. They sit on both
    // sides of an edge: 55 records still fit a capacity of 55 and the 56th makes it 105; the
    // 4006th, at capacity 4005, takes the step of 100,000.
    struct Step {
        int32_t recordsAdded;
        int32_t capacity;
    } steps[] = {{5, 5},       {6, 55},        {55, 55},         {56, 105},
                 {4005, 4005}, {4006, 100005}, {100005, 100005}, {100006, 200005}};
    for (const Step& s : steps) {
        while (list.count < s.recordsAdded) {
            ASSERT_NE(list.AddNew(), nullptr);
        }
        EXPECT_EQ(list.capacity, s.capacity) << s.recordsAdded << " records";
    }
    // Goes past the count up to the capacity, since AddNew hands out spare slots without testing
    // them for null.
    for (int32_t i = 0; i < list.capacity; ++i) {
        ASSERT_NE(list.items[i], nullptr) << "slot " << i;
    }
    // A request within the capacity must succeed and change nothing.
    EXPECT_TRUE(list.Grow(list.capacity - 1));
    EXPECT_EQ(list.capacity, 200005);
}

TEST(QvFileInfoListTest, GetAtAnswersOnlyInsideTheCount) {
    QvFileInfoList list;
    QvFileInfo* first = list.AddNew();
    list.AddNew();
    EXPECT_EQ(list.GetAt(0), first);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(2), nullptr);  // a spare slot, not in use
    EXPECT_EQ(list.GetAt(list.capacity), nullptr);
}

TEST(QvFileInfoListTest, RemoveAtKeepsOrderAndRefillsTheSpareSlot) {
    QvFileInfoList list;
    const char* names[] = {"a", "b", "c"};
    for (const char* name : names) {
        list.AddNew()->name->Set(name);
    }
    // Pointers are kept so that the test can show the same records moved down, not copies of them.
    QvFileInfo* b = list.GetAt(1);
    QvFileInfo* c = list.GetAt(2);
    list.RemoveAt(0);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.capacity, 5);
    EXPECT_EQ(list.GetAt(0), b);
    EXPECT_EQ(list.GetAt(1), c);
    ASSERT_NE(list.items[2], nullptr);
    EXPECT_TRUE(list.items[2]->name->IsEmpty());

    // Both indexes lie outside 0 to 1, so the count must stay at 2.
    list.RemoveAt(-1);
    list.RemoveAt(2);
    EXPECT_EQ(list.count, 2);
}

TEST(QvFileInfoListTest, ResetHandsOutTheSameRecordsWithOldValues) {
    QvFileInfoList list;
    QvFileInfo* first = list.AddNew();
    first->fileSizeInBytes = 77;
    first->name->Set("C:\\old.txt");
    list.Reset();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.GetAt(0), nullptr);
    QvFileInfo* again = list.AddNew();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->fileSizeInBytes, 77);
    EXPECT_STREQ(again->name->GetCStr(), "C:\\old.txt");
}

}  // namespace
