/*
 * Exercises volume records and their owning list through the public fields and methods:
 * constructed values, width limits, copying, JSON output, growth with reuse, removal and both sort
 * orders. Each test builds its own records or list on the stack, so no state passes between tests
 * and their order does not matter. Records obtained from a list stay owned by it, which is why the
 * tests fill them through the returned pointer and never delete them.
 */
#include "volumes/qvvolumeinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "text/qvstring.h"

namespace {

// Clear has to come first: it empties the mount point and resets both flags, so calling it later
// would undo the values set here.
void Fill(QvVolumeInfo* v, const char* mount, bool connected, bool selected) {
    v->Clear();
    v->mountPointPath->Set(mount);
    v->volumeIsCurrentlyConnected = connected;
    v->volumeIsSelectedForBackup = selected;
}

TEST(QvVolumeInfoTest, FreshRecordHoldsConstructedValues) {
    QvVolumeInfo v;
    EXPECT_STREQ("un", v.typeOfVolumeTwoCharCode);
    EXPECT_STREQ("", v.volumeGuid);
    EXPECT_STREQ("", v.associatedHostGuid);
    EXPECT_EQ(-1, v.vol_defcon_level);
    EXPECT_EQ(-1, v.vol_last_seen_in_days);
    EXPECT_EQ(-1, v.vol_last_filelisted_in_days);
    EXPECT_EQ(-1, v.vol_last_file_pushed_in_days);
    EXPECT_FALSE(v.volumeIsCurrentlyConnected || v.volumeIsSelectedForBackup || v.isSystemVolume ||
                 v.isWritable || v.isCaseSensitive || v.isCasePreserving);
    EXPECT_TRUE(v.mountPointPath->IsEmpty());
}

TEST(QvVolumeInfoTest, TextFieldsAreBoundedByTheirWidths) {
    QvVolumeInfo v;
    v.SetTypeCode("gmx");
    // The inputs are longer than their fields on purpose: 3 characters for a width of 2, 32 for 28
    // and 26 for 24. The lengths checked below therefore prove both the cut and the terminating
    // zero.
    v.SetVolumeGuid("v0123456789012345678901234567890");
    v.SetAssociatedHostGuid("abcdefghijklmnopqrstuvwxyz");
    EXPECT_STREQ("gm", v.typeOfVolumeTwoCharCode);
    EXPECT_EQ(28u, strlen(v.volumeGuid));
    EXPECT_EQ(24u, strlen(v.associatedHostGuid));
}

TEST(QvVolumeInfoTest, CopyToKeepsTargetsOwnStringObject) {
    QvVolumeInfo source;
    source.mountPointPath->Set("D:\\");
    source.SetVolumeGuid("v001a1b2c3d4e5f6a7b8c9d0e1f2");
    source.numBytesFreeOnVolume = 77;
    source.vol_defcon_level = 3;
    QvVolumeInfo target;
    target.mountPointPath->Set("E:\\somewhere");
    // Each record owns its string object, so copying the pointer would leave two owners for one
    // object. The address taken before the copy shows that only the text moved across.
    QvString* before = target.mountPointPath;
    source.CopyTo(&target);
    EXPECT_EQ(before, target.mountPointPath);
    EXPECT_STREQ("D:\\", target.mountPointPath->GetCStr());
    EXPECT_STREQ(source.volumeGuid, target.volumeGuid);
    EXPECT_EQ(77, target.numBytesFreeOnVolume);
    EXPECT_EQ(3, target.vol_defcon_level);
}

TEST(QvVolumeInfoTest, JsonParsesAndCarriesFullCounts) {
    QvVolumeInfo v;
    v.mountPointPath->Set("C:\\");
    // This count needs more than 32 bits; cut to 32 it would appear as 705032704.
    v.numBytesFreeOnVolume = 5000000000LL;
    v.isWritable = true;
    QvString json;
    v.ToJson(&json);
    EXPECT_NE(-1, json.Find(0, "\"numBytesFreeOnVolume\":5000000000,"));
    EXPECT_EQ(-1, json.FindChar(0, ' '));
    auto parsed = nlohmann::json::parse(json.GetCStr());
    EXPECT_EQ("C:\\", parsed["mountPointPath"].get<std::string>());
    EXPECT_TRUE(parsed["isWritable"].get<bool>());
    // One mount point, three byte counts and six flags make ten members.
    EXPECT_EQ(10u, parsed.size());
    EXPECT_TRUE(json.StartsWith("{\"mountPointPath\":"));
    EXPECT_TRUE(json.EndsWith("\"isCasePreserving\":false}"));
}

TEST(QvVolumeInfoListTest, GrowsInStepsOfTenAndReusesRecords) {
    QvVolumeInfoList list;
    EXPECT_EQ(5, list.capacity);
    // Five records fit at first; the sixth call needs index 5 and so triggers the growth to 15.
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(nullptr, list.AddNew());
    }
    EXPECT_EQ(15, list.capacity);
    list.GetAt(0)->mountPointPath->Set("X:\\");
    list.Reset();
    EXPECT_EQ(0, list.GetCount());
    QvVolumeInfo* reused = list.AddNew();
    EXPECT_STREQ("X:\\", reused->mountPointPath->GetCStr());
    // Slot 1 does hold a constructed record, but GetAt is bounded by the count, which is 1 here.
    EXPECT_EQ(nullptr, list.GetAt(1));
    EXPECT_EQ(nullptr, list.GetAt(-1));
}

TEST(QvVolumeInfoListTest, RemoveAtClosesTheGapAndKeepsSpareSlotsFilled) {
    QvVolumeInfoList list;
    const char* mounts[] = {"A:\\", "B:\\", "C:\\"};
    for (const char* m : mounts) {
        list.AddNew()->mountPointPath->Set(m);
    }
    list.RemoveAt(1);
    ASSERT_EQ(2, list.GetCount());
    EXPECT_STREQ("C:\\", list.GetAt(1)->mountPointPath->GetCStr());
    // Runs to the capacity rather than the count, because the slot freed by the removal must hold
    // a record that AddNew can hand out later.
    for (int i = 0; i < list.capacity; ++i) {
        EXPECT_NE(nullptr, list.items[i]);
    }
    list.RemoveAt(5);
    EXPECT_EQ(2, list.GetCount());
}

TEST(QvVolumeInfoListTest, SortOrders) {
    struct Case {
        const char* name;
        int (*compare)(const void*, const void*);
        const char* expected;
    } cases[] = {
        {"by mount", CompareVolumeInfoByMountPoint, "c:\\D:\\E:\\f:\\"},
        // connected first, then selected, then by mount point
        {"by flags", CompareVolumeInfoByFlagsThenMountPoint, "E:\\f:\\c:\\D:\\"},
    };
    for (const Case& c : cases) {
        // Sorting works in place, so each case starts from a new list in the same unsorted order.
        QvVolumeInfoList list;
        Fill(list.AddNew(), "f:\\", true, false);
        Fill(list.AddNew(), "D:\\", false, false);
        Fill(list.AddNew(), "E:\\", true, true);
        Fill(list.AddNew(), "c:\\", false, true);
        SortVolumeInfoList(&list, c.compare);
        QvString order;
        for (int i = 0; i < list.GetCount(); ++i) {
            order.Append(list.GetAt(i)->mountPointPath);
        }
        EXPECT_STREQ(c.expected, order.GetCStr()) << c.name;
    }
}

}  // namespace
