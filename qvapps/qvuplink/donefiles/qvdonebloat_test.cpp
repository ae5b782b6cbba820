// Bloat lines.
#include "donefiles/qvdonebloat.h"

#include <gtest/gtest.h>

#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "donelines/qvdonelineparse.h"
#include "qvfaultyfilesystem.h"

namespace {

using qvdonetest::DoneFilesTest;

// Checks the shape, size and refusal rules of bloat lines on a done file in the sandbox. SetUp
// writes a file with one comment line and points path_ at it; the tests append through path_, then
// read the file back with Added, which drops that first line. Field positions come from the qvdone
// offsets, while lengths are spelled out as numbers, so a change of layout shows up here. The
// report is read separately, because it also grows when an append fails.
class BloatLineTest : public DoneFilesTest {
protected:
    static constexpr char kName[] = "qv_done_20240229_0.dat";
    void SetUp() override {
        DoneFilesTest::SetUp();
        // Six characters and the LF make 7 bytes, the existing size that the cap test counts on.
        WriteDoneFile(kName, {"#first"});
        path_.Set(DonePath(kName).c_str());
    }
    std::vector<std::string> Added() {
        std::vector<std::string> lines = Lines(ReadDoneFile(kName));
        lines.erase(lines.begin());
        return lines;
    }
    std::string Report() {
        return sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) +
                                 "qvlist_qvdone_bloat.txt");
    }
    // The file-name field of a bloat line.
    static std::string Name(const std::string& line) {
        // The + 2 steps over the one-digit byte count and its tab, which holds only because bloat
        // lines carry a byte count of 1.
        return line.substr(qvdone::kByteCountOffsetPlain + 2);
    }
    QvString path_;
};

TEST_F(BloatLineTest, OneLineIsShort) {
    EXPECT_TRUE(AddFakeBloatLinesToQvDoneFile(&path_, 1));
    std::vector<std::string> added = Added();
    ASSERT_EQ(added.size(), 1u);
    const std::string& line = added[0];
    // The lines read back have lost their LF, hence the + 1.
    EXPECT_EQ(line.size() + 1, 284u);
    EXPECT_EQ(line.substr(0, 8), "#\t+\tb--\t");
    EXPECT_EQ(line.substr(qvdone::kEventTimeOffset, 14), "20240229123456");
    EXPECT_EQ(line.substr(qvdone::kFguidOffset, 3), "r_h");
    EXPECT_EQ(line.substr(qvdone::kFileNameFileIdOffset, 16), "0123456789abcdef");
    EXPECT_EQ(line.substr(qvdone::kChunkFieldOffset, 9), "k-_n-----");
    EXPECT_EQ(line[qvdone::kSha1Offset], 'g');
    // The sandbox clock stands at 0x18df4dc5180 ms.
    EXPECT_EQ(line.substr(qvdone::kCreationTimeOffset, 16), "0000018df4dc5180");
    EXPECT_EQ(line.substr(qvdone::kModTimeOffset, 16), "0000018df4dc5180");
    EXPECT_EQ(line.substr(qvdone::kChunkFileIdOffset, 4), "-\t1\t");
    std::string name = Name(line);
    // 17 characters of folder, 16 digits of index and a backslash make 34; the 8 random groups add
    // 32 and, in a short line, no further backslash.
    EXPECT_EQ(name.substr(0, 34), "C:\\zzz_bloat_yyy\\0000000000000000\\");
    EXPECT_EQ(name.size(), 34u + 32);
    EXPECT_EQ(name.find('\\', 34), std::string::npos);
    // Every reader skips it: the parser refuses it without a log line.
    std::string before = LogText();
    QvString text(line.c_str()), a, b, c, d;
    EXPECT_FALSE(Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(&text, &a, &b, &c,
                                                                                &d));
    EXPECT_EQ(LogText(), before);
}

TEST_F(BloatLineTest, SeveralLinesAreLongAndDiffer) {
    EXPECT_TRUE(AddFakeBloatLinesToQvDoneFile(&path_, 2));
    std::vector<std::string> added = Added();
    ASSERT_EQ(added.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(added[i].size() + 1, 1229u);
        std::string name = Name(added[i]);
        EXPECT_EQ(name.substr(17, 17), "000000000000000" + std::to_string(i) + "\\");
        // The 121 groups of four digits end at 34 + 484 = 518, where the extra backslash stands.
        // The whole name is 34 + 976 + 1 = 1011 characters.
        EXPECT_EQ(name[34 + 121 * 4], '\\');
        EXPECT_EQ(name.size(), 34u + 244 * 4 + 1);
    }
    // Both lines are stamped from a standing clock, so the hashes can differ only through their
    // random bytes. The names are compared from position 34 to leave out the index, which differs
    // anyway.
    EXPECT_NE(added[0].substr(qvdone::kSha1Offset, 40), added[1].substr(qvdone::kSha1Offset, 40));
    EXPECT_NE(Name(added[0]).substr(34), Name(added[1]).substr(34));
    // 854 * 1229, which is 990 bytes more than 1 MiB.
    EXPECT_EQ(BloatBytesForLines(kBloatLinesPerMiB), 1049566);
}

TEST_F(BloatLineTest, ReportGainsOneLinePerCallAlsoWhenTheAppendFails) {
    EXPECT_TRUE(AddFakeBloatLinesToQvDoneFile(&path_, 3));
    {
        QvFaultyFileSystem faulty;
        // The report's name has "qvdone" without the underscore, so this text does not match it,
        // and the report line of the failed call is still expected below.
        faulty.FailOpens(1, 5, "qv_done_");
        EXPECT_FALSE(AddFakeBloatLinesToQvDoneFile(&path_, 1));
    }
    EXPECT_EQ(Report(),
              "20240229123456 qv_done_20240229_0.dat_bloated_3_lines\n"
              "20240229123456 qv_done_20240229_0.dat_bloated_1_lines\n");
    // The three lines of the first call; the failed one left none.
    EXPECT_EQ(Added().size(), 3u);
    EXPECT_TRUE(Logged("ERROR - AddFakeBloatLinesToQvDoneFile - processid="));
}

// Bloating must never take a done file past its size cap: every later append
// would then stop the engine.
TEST_F(BloatLineTest, RefusesToBloatPastTheSizeCap) {
    // The cap is a global shared with other tests, so it is put back before this one ends.
    int64_t saved = maxNumBytes;
    // Room for exactly two long lines: 7 + 2458 = 2465. Three would need 7 + 3687 = 3694 and are
    // refused as a whole, not cut down to two.
    maxNumBytes = 7 + 2 * kBloatLineBytesLong;
    EXPECT_FALSE(AddFakeBloatLinesToQvDoneFile(&path_, 3));
    EXPECT_TRUE(Added().empty());
    EXPECT_TRUE(Logged("refusing to bloat past the done-file size cap, numBytesInExistingFile=7, "
                       "bloatNumBytes=3687"));
    // Fills the file to the cap exactly, which is still accepted.
    EXPECT_TRUE(AddFakeBloatLinesToQvDoneFile(&path_, 2));
    maxNumBytes = saved;
    EXPECT_EQ(Added().size(), 2u);
    // The normal cap is back, so this refusal comes from the count alone.
    EXPECT_FALSE(AddFakeBloatLinesToQvDoneFile(&path_, 0));
}

}  // namespace
