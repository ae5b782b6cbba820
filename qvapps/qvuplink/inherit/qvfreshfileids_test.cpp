#include "inherit/qvfreshfileids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

using namespace qvdonetest;

constexpr char kIds[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinherit\\fresh_qvfileids.dat";
constexpr char kLast[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinherit\\fresh_last.dat";

Line Named(const std::string& name, const std::string& id) {
    Line line;
    line.name = name;
    line.nameId = id;
    line.storedId = id;
    return line;
}

class FreshFileIdsTest : public DoneFilesFixture<SandboxBase> {
protected:
    void SetUp() override {
        DoneFilesFixture::SetUp();
        ASSERT_TRUE(
            QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata\\qvinherit"));
        StartLogCapture();
    }
    // Runs the rebuild over the named done files.
    bool Generate(const std::vector<std::string>& names) {
        QvStringVector files;
        for (const std::string& name : names)
            files.AddCopy(DonePath(name).c_str());
        const QvString ids(kIds);
        const QvString last(kLast);
        history_.Clear();
        return GenerateFreshQvFileIdsFromListOfQvDoneFiles(&files, &ids, &last, &history_);
    }
    std::string Ids() { return sandbox_.ReadFile(kIds); }
    std::string Last() { return sandbox_.ReadFile(kLast); }

    QvString history_;
};

TEST_F(FreshFileIdsTest, WritesIdsInAscendingOrderAndTheGreatestAsHex) {
    WriteDoneFile("qv_done_20240101_0.dat", {Named("C:\\b.txt", "000000000000001f").Compose(),
                                             Named("C:\\a.txt", "0000000000000001").Compose()});
    const std::string before = ReadDoneFile("qv_done_20240101_0.dat");
    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    EXPECT_EQ(Ids(), "0000000000000001\tC:\\a.txt\n000000000000001f\tC:\\b.txt\n");
    EXPECT_EQ(Last(), "1f");
    // Every line was usable: the done file is neither rewritten nor bloated.
    EXPECT_EQ(ReadDoneFile("qv_done_20240101_0.dat"), before);
}

TEST_F(FreshFileIdsTest, SameNameInTwoDoneFilesKeepsTheSmallerId) {
    WriteDoneFile("qv_done_20240101_0.dat", {Named("C:\\a.txt", "0000000000000005").Compose()});
    WriteDoneFile("qv_done_20240102_0.dat", {Named("C:\\a.txt", "0000000000000003").Compose()});
    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat", "qv_done_20240102_0.dat"}));
    EXPECT_EQ(Ids(), "0000000000000003\tC:\\a.txt\n");
    EXPECT_TRUE(Logged("the fileIdB was smaller so using fileIdB"));
}

// Id 0 (or one beyond 100,000,000) never reaches the file-id file, whether it
// is the first id of a name or a later one.
TEST_F(FreshFileIdsTest, OutOfRangeIdsAreCommentedOutAsFirstOrSecondIdOfAName) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;  // of one name, in line order
        std::string expected;
    } cases[] = {
        {"first id 0", {"0000000000000000"}, ""},
        {"second id 0", {"0000000000000007", "0000000000000000"}, "0000000000000007\tC:\\a.txt\n"},
        {"second id too large",
         {"0000000000000007", "0000000005f5e101"},
         "0000000000000007\tC:\\a.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        for (const std::string& id : c.ids)
            lines.push_back(Named("C:\\a.txt", id).Compose());
        WriteDoneFile("qv_done_20240101_0.dat", lines);
        QvBestEffort(QvFile::ForceDeleteFile(kIds), "test clean-up");
        ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
        EXPECT_EQ(Ids(), c.expected);
        const std::vector<std::string> after = RecordLines("qv_done_20240101_0.dat");
        ASSERT_EQ(after.size(), c.ids.size());
        EXPECT_EQ(after.back()[0], '#');
        EXPECT_TRUE(after.back().ends_with("_purge_GenerateFreshQvFileIds4_"));
        EXPECT_EQ(BloatLineCount("qv_done_20240101_0.dat"), 1);
    }
}

TEST_F(FreshFileIdsTest, CommentsOutUnusableLinesWithTheirMarkers) {
    const std::string good = Named("C:\\a.txt", "0000000000000002").Compose();
    WriteDoneFile("qv_done_20240101_0.dat",
                  {std::string(144, 'x'), good.substr(0, 216), "7" + good.substr(1), good});
    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    const std::vector<std::string> lines = RecordLines("qv_done_20240101_0.dat");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].ends_with("_purge_GenerateFreshQvFileIds1_"));
    EXPECT_TRUE(lines[1].ends_with("_purge_GenerateFreshQvFileIds2_"));
    EXPECT_TRUE(lines[2].ends_with("_purge_GenerateFreshQvFileIds3_"));
    EXPECT_EQ(lines[3], good);
    EXPECT_EQ(Ids(), "0000000000000002\tC:\\a.txt\n");
    EXPECT_EQ(sandbox_.ReadFile(std::string(kReportsFolder) + "qvstat_ibsModifiedQvDoneFile.dat"),
              "1");
}

TEST_F(FreshFileIdsTest, ChunkLinesGoToTheirOwnTableAndLoseToAPrimaryLineOfTheSameId) {
    const Line chunk = ChunkLine("0000000000000009", "0000000000000004", 1);
    Line primary = Named("C:\\big.bin", "0000000000000004");
    WriteDoneFile("qv_done_20240101_0.dat",
                  {primary.Compose(), chunk.Compose(),
                   ChunkLine("0000000000000004", "0000000000000004", 2).Compose()});
    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    EXPECT_EQ(Ids(),
              "0000000000000004\tC:\\big.bin\n"
              "x0000000000000009_5_00001\tC:\\Users\\ann\\doc.txt\n");
    EXPECT_TRUE(Logged("overwrite error: 0000000000000004"));
}

TEST_F(FreshFileIdsTest, NoUsableLineLeavesNoIdFileAndZero) {
    WriteDoneFile("qv_done_20240101_0.dat", {"# _GenerateFreshQvFileIds_ empty"});
    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    EXPECT_FALSE(Exists(kIds));
    EXPECT_EQ(Last(), "0");
    EXPECT_FALSE(Generate({}));
}

TEST_F(FreshFileIdsTest, GovernanceLinesAddTheirInstructionsToTheHistory) {
    Line off = Named("C:\\g.txt", "0000000000000003");
    std::string line = off.Compose();
    line[2] = 'g';
    line += "_20240101123456_ur_off_g";
    WriteDoneFile("qv_done_20240101_0.dat", {line});
    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    EXPECT_STREQ(history_.GetCStr(), "uxe20240101123456_rb030d");
}

// A last line without its line feed is a done line like any other: its id
// counts, and a rewrite of its file keeps it.
TEST_F(FreshFileIdsTest, AnUnfinishedLastLineKeepsItsIdAndItsPlace) {
    const std::string first = Named("C:\\first.txt", "0000000000000001").Compose();
    const std::string last = Named("C:\\last.txt", "0000000000000002").Compose();
    // The unusable middle line makes the file be rewritten.
    ASSERT_TRUE(sandbox_.WriteFile(DonePath("qv_done_20240101_0.dat"),
                                   first + "\n" + std::string(144, 'x') + "\n" + last));
    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    EXPECT_EQ(Last(), "2");
    EXPECT_EQ(Ids(), "0000000000000001\tC:\\first.txt\n0000000000000002\tC:\\last.txt\n");
    const std::vector<std::string> lines = RecordLines("qv_done_20240101_0.dat");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with("_purge_GenerateFreshQvFileIds1_"));
    EXPECT_EQ(lines[2], last);
}

// A done file the disk stops reading part-way: ids of its unread part would
// be missing from the outputs (and handed out again), and a rewrite would cut
// it short. The run fails and leaves it for the next run.
TEST_F(FreshFileIdsTest, ADoneFileThatCannotBeReadToItsEndFailsTheRunAndStays) {
    std::vector<std::string> lines = {std::string(144, 'x')};  // makes it rewritten
    for (int i = 1; i <= 5000; ++i) {
        char id[17];
        snprintf(id, sizeof(id), "%016x", i);
        lines.push_back(Named("C:\\f" + std::to_string(i) + ".txt", id).Compose());
    }
    WriteDoneFile("qv_done_20240101_0.dat", lines);
    const std::string before = ReadDoneFile("qv_done_20240101_0.dat");
    ASSERT_GT(before.size(), 1u << 20);
    {
        QvFaultyFileSystem faulty;
        faulty.FailReadsOfAfterBytes("qv_done_20240101_0.dat", 1 << 20);
        EXPECT_FALSE(Generate({"qv_done_20240101_0.dat"}));
    }
    EXPECT_EQ(ReadDoneFile("qv_done_20240101_0.dat"), before);
    EXPECT_FALSE(Exists(kIds));
    EXPECT_FALSE(Exists(kLast));
    EXPECT_TRUE(
        Logged("could not read done file to its end, so bailing without rewriting it: "
               "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\"
               "qv_done_20240101_0.dat, err=ERROR: could not read on after byte"));

    // The next run reads it whole.
    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    EXPECT_EQ(Last(), "1388");
}

// A done file whose rewrite cannot be written keeps its old lines, which
// the outputs would not match: the run fails, writes no output, and the
// next run rewrites the file.
TEST_F(FreshFileIdsTest, ADoneFileWhoseRewriteCannotBeWrittenFailsTheRun) {
    const std::string good = Named("C:\\a.txt", "0000000000000002").Compose();
    WriteDoneFile("qv_done_20240101_0.dat", {std::string(144, 'x'), good});
    const std::string before = ReadDoneFile("qv_done_20240101_0.dat");
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1, 112, "qv_done_20240101_0.dat.tmp");
        EXPECT_FALSE(Generate({"qv_done_20240101_0.dat"}));
    }
    EXPECT_EQ(ReadDoneFile("qv_done_20240101_0.dat"), before);
    EXPECT_FALSE(Exists(DonePath("qv_done_20240101_0.dat.tmp")));
    EXPECT_FALSE(Exists(kIds));
    EXPECT_FALSE(Exists(kLast));
    EXPECT_TRUE(Logged("could not write tmp qv_done_ file so bailing"));

    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    EXPECT_TRUE(RecordLines("qv_done_20240101_0.dat")[0].ends_with("_purge_GenerateFreshQvFileIds1_"));
    EXPECT_EQ(Last(), "2");
}

// A done file that does not open and whose size cannot be read either may
// hold records: it is never deleted as an empty one, and the run fails
// rather than leave its ids out of the outputs.
TEST_F(FreshFileIdsTest, ADoneFileThatCouldNotBeLookedAtIsKeptAndFailsTheRun) {
    WriteDoneFile("qv_done_20240101_0.dat", {Named("C:\\a.txt", "0000000000000002").Compose()});
    const std::string before = ReadDoneFile("qv_done_20240101_0.dat");
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qv_done_20240101_0.dat", 1000);
        EXPECT_FALSE(Generate({"qv_done_20240101_0.dat"}));
    }
    EXPECT_EQ(ReadDoneFile("qv_done_20240101_0.dat"), before);
    EXPECT_FALSE(Exists(kIds));
    EXPECT_FALSE(Exists(kLast));

    ASSERT_TRUE(Generate({"qv_done_20240101_0.dat"}));
    EXPECT_EQ(Last(), "2");
}

}  // namespace
