// The ids of large-file chunks.
#include "fileids/qvlargefilechunkids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "text/qvhashtable.h"

namespace {

constexpr char kFileIds[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvfileids.dat";

// Matches the malloc with which the loader makes each id.
void FreeValue(void* value) { free(value); }

class LargeFileChunkIdsTest : public ::testing::Test {
protected:
    // The fixture builds sandbox_ before SetUp and destroys it after TearDown, so both calls run
    // while the sandbox stands.
    void SetUp() override { QvFile::ForgetCachedFolders(); }
    void TearDown() override { QvFile::ForgetCachedFolders(); }
    // A missing key gives an empty string, so an expectation fails with a readable difference
    // instead of reading through a null pointer.
    std::string Lookup(const QvHashTable& table, const char* key) {
        void* value = nullptr;
        return table.Lookup(key, &value) ? static_cast<const char*>(value) : "";
    }
    QvSandbox sandbox_;
};

// Of the six lines two keys remain: c2 replaces c0 under "5_00000", and c1 loses its CR. The path
// line, the 15-character "x000000000000_5" and the c3 line without a closing LF are passed over.
// The last call shows that a null hint fails even though the file is readable.
TEST_F(LargeFileChunkIdsTest, ChunkLinesEnterTheTableAndALaterLineWins) {
    ASSERT_TRUE(sandbox_.WriteFile(kFileIds,
                                   "00000000000000a1\tC:\\big.vhd\n"
                                   "x00000000000000c0_5_00000\tC:\\big.vhd\n"
                                   "x00000000000000c1_5_00001\tC:\\big.vhd\r\n"
                                   "x00000000000000c2_5_00000\tC:\\big.vhd\n"
                                   "x000000000000_5\n"
                                   "x00000000000000c3_5_00002\tC:\\big.vhd"));
    QvHashTable table(100, FreeValue);
    EXPECT_TRUE(LoadExistingLargeFileQvChunkFileIds(&table, "test"));
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(Lookup(table, "5_00000\tC:\\big.vhd"), "00000000000000c2");
    EXPECT_EQ(Lookup(table, "5_00001\tC:\\big.vhd"), "00000000000000c1");
    EXPECT_FALSE(LoadExistingLargeFileQvChunkFileIds(&table, nullptr));
}

}  // namespace
