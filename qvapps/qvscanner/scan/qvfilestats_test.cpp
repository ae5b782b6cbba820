// The categories of the file statistics and the statistics file.
#include "scan/qvfilestats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "qvscanner_test_support.h"
#include "text/qvhashtable.h"

namespace {

// The copy is made with strdup because the table releases its values with free. The category has
// to be one of the ten file sets, since "other" and "everything" have no table.
void AddExtension(QvFileStats* stats, int category, const char* extension) {
    stats->extensionTables[category]->Insert(extension, strdup(extension));
}

TEST(QvFileStatsTest, FileCountsInTheFirstSetThatListsItsExtension) {
    QvFileStats stats;
    AddExtension(&stats, kCategoryDocs, "wma");
    // "wma" is in two tables on purpose: docs comes before music in category order, so song.wma
    // has to count as docs and music has to stay at 0.
    AddExtension(&stats, kCategoryMusic, "wma");
    AddExtension(&stats, kCategoryZips, "gz");
    struct Case {
        const char* path;
        int64_t size;
        int category;
    } cases[] = {
        {"E:\\a\\archive.tar.GZ", 6, kCategoryZips}, {"E:\\a\\song.wma", 100, kCategoryDocs},
        {"E:\\a\\.profile", 1, kCategoryOther},      {"E:\\a\\notes.", 2, kCategoryOther},
        {"E:\\a.gz\\README", 3, kCategoryOther},     {"E:\\a\\empty.gz", 0, kCategoryZips},
    };
    int64_t everythingBytes = 0;
    for (const Case& c : cases) {
        // Several cases share a category, so the count is compared with its value just before the
        // call and not with 1.
        int64_t before = stats.numFiles[c.category];
        stats.CountSelectedFile(c.path, static_cast<int32_t>(strlen(c.path)), c.size);
        EXPECT_EQ(before + 1, stats.numFiles[c.category]) << c.path;
        everythingBytes += c.size;
    }
    EXPECT_EQ(0, stats.numFiles[kCategoryMusic]);
    // Both .gz files are in zips, but the empty one adds a file and no bytes: 6 + 0 = 6.
    EXPECT_EQ(6, stats.numBytes[kCategoryZips]);
    EXPECT_EQ(6, stats.numFiles[kCategoryEverything]);
    EXPECT_EQ(everythingBytes, stats.numBytes[kCategoryEverything]);
}

TEST(QvFileStatsTest, FileSetsOfTheSettingsFillTheirTables) {
    QvScannerSandbox scanner;
    // Shows the three rules of the settings: pieces split at a comma are trimmed, a value without
    // a comma stays one piece with its leading blank, and "Music" does not match the set name
    // "music".
    scanner.WriteSettings({{'E', kScanGuidE}}, "",
                          "<filesetdef filesetname=\"pictures\" extensions=\" JPG , png\" />\n"
                          "<filesetdef filesetname=\"docs\" extensions=\" Doc x\" />\n"
                          "<filesetdef filesetname=\"Music\" extensions=\"mp3\" />\n");
    QvFileStats stats;
    ParseQvInfoForFileSetHashes(&stats);
    EXPECT_TRUE(stats.extensionTables[kCategoryPictures]->ContainsKey("jpg"));
    EXPECT_TRUE(stats.extensionTables[kCategoryPictures]->ContainsKey("png"));
    EXPECT_TRUE(stats.extensionTables[kCategoryDocs]->ContainsKey(" doc x"));
    EXPECT_EQ(0, stats.extensionTables[kCategoryMusic]->GetCount());
}

TEST(QvFileStatsTest, StatisticsReadBackAsWritten) {
    QvScannerSandbox scanner;
    const std::string path = std::string(kScanData) + "qvscanners\\filestats.xml.future";
    QvFileStats written;
    for (int i = 0; i < kNumFileCategories; ++i) {
        written.numFiles[i] = i + 1;
        // Values above 2 to the power of 40 do not fit in 32 bits, so a narrowed counter would
        // show. Category 9 gets 1099511627776 + 9 = 1099511627785 bytes and 10 files, the numbers
        // looked for below.
        written.numBytes[i] = (int64_t{1} << 40) + i;
    }
    WriteFileStatsOut(written, path.c_str(), false);
    std::string text = scanner.Sandbox().ReadFile(path);
    EXPECT_NE(std::string::npos, text.find("<progress good_for_installer=\"false\" "
                                           "totally_final=\"false\" />"));
    EXPECT_NE(std::string::npos, text.find(" browserfavoritesnum=\"10\" "
                                           "browserfavoritestotbytes=\"1099511627785\" othernum"));
    // Starts with zero counters, so equal values can only have come from the file.
    QvFileStats read;
    ReadFileStatsIn(&read, path.c_str());
    for (int i = 0; i < kNumFileCategories; ++i) {
        EXPECT_EQ(written.numFiles[i], read.numFiles[i]) << i;
        EXPECT_EQ(written.numBytes[i], read.numBytes[i]) << i;
    }
}

}  // namespace
