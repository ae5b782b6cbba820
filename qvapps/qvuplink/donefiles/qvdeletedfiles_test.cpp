// The deleted-files pass over fixture done files and file lists.
#include "donefiles/qvdeletedfiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "donelines/qvdonefiles_test_support.h"
#include "passcommand/qvmaintenancecommands.h"
#include "qvfaultyfilesystem.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "send/qvversiontimes.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kOlder[] = "qv_done_20240101_0.dat";
constexpr char kToday[] = "qv_done_20240229_0.dat";
constexpr char kMarker[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvlastcheckfordeletedfiles.dat";

Line Added(const std::string& name, const std::string& id) {
    Line line;
    line.name = name;
    line.nameId = line.storedId = id;
    return line;
}

std::string Minus(const std::string& name, const std::string& id, const std::string& time) {
    QvString hguid(qvdonetest::kHostGuid), cluster("042"), event(time.c_str());
    QvString path(name.c_str()), line;
    CreateVer5_MinusLineForQvDoneFile(&hguid, &cluster, &event, id.c_str(), &path, &line);
    std::string text = line.GetCStr();
    text.pop_back();
    return text;
}

class DeletedFilesTest : public DoneFilesTest {
protected:
    void SetUp() override {
        DoneFilesTest::SetUp();
        QvInfoManager::FreeCachedHguid();
        ForgetBatchDateTimesForTesting();  // each test is a new engine on a new host
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);
        // A fixed drive with user entries in its root.
        ASSERT_TRUE(sandbox_.WriteFile("E:\\Docs\\keep.txt", "x"));
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE,
                                                                   qvdonetest::kHostGuid, nullptr));
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(qvdonetest::kDataFolder) + "qvinfo.xml",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n"
                        "<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                kGuidE +
                "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                "<do_backup dst_type=\"qvdatacenter\" max_filesize_mb=\"1\">\n</do_backup>\n"
                "</qvinfo>\n"));
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(qvdonetest::kDataFolder) + "qvbackup\\qvfileids.dat",
            "00000000000000a1\tE:\\Docs\\keep.txt\n"
            "00000000000000a2\tE:\\Docs\\gone.txt\n"
            "00000000000000a3\tE:\\Docs\\big.bin\n"
            "00000000000000a4\tE:\\Docs\\back.txt\n"
            "x00000000000000c0_5_00000\tE:\\Docs\\big.bin\n"));
        WriteList({"E:\\Docs\\keep.txt", "E:\\Docs\\big.bin", "E:\\Docs\\back.txt"}, {10, 2000000, 10});
    }
    void WriteList(const std::vector<std::string>& paths, const std::vector<int64_t>& sizes,
                   const std::string& markers = "") {
        std::string text =
            "# GmtMillisThisListWasStarted: 0000018df4dc5180, GmtDateTime: x\n" + markers;
        for (size_t i = 0; i < paths.size(); ++i) {
            text += "f\t0000018df4dc5180\t" + std::to_string(sizes[i]) + "\t" + paths[i] + "\n";
        }
        ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kDataFolder) + "qvscanners\\" +
                                           kGuidE + "_e____filelist.dat",
                                       text));
    }
};

TEST_F(DeletedFilesTest, FilesGoneOrNoLongerWantedGetOneMinusLine) {
    Line chunk = qvdonetest::ChunkLine("00000000000000c0", "00000000000000c9", 0);
    WriteDoneFile(kOlder, {Added("E:\\Docs\\keep.txt", "00000000000000a1").Compose(),
                           Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose(),
                           Added("E:\\Docs\\big.bin", "00000000000000a3").Compose(),
                           Added("E:\\Docs\\back.txt", "00000000000000a4").Compose(),
                           Minus("E:\\Docs\\back.txt", "00000000000000a4", "20240102000000"),
                           chunk.Compose()});
    WriteDoneFile("qv_done_20240105_0.dat",
                  {Added("E:\\Docs\\back.txt", "00000000000000a4").Compose()});
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    std::vector<std::string> lines = RecordLines(kToday);
    std::sort(lines.begin(), lines.end());
    // big.bin is still there but larger than the 1 MB limit.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         Minus("E:\\Docs\\gone.txt", "00000000000000a2", "20240229123456"),
                         Minus("E:\\Docs\\big.bin", "00000000000000a3", "20240229123456")}));
    EXPECT_EQ(sandbox_.ReadFile(kMarker), std::to_string(kSandboxStartGmtMillis));
}

// Batch date-times run ahead of the clock in a first backup: a deletion
// found after them is not stamped before the versions recorded before it.
TEST_F(DeletedFilesTest, ADeletionFollowsVersionsDatedAheadOfTheClock) {
    WriteDoneFile(kOlder, {Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    WriteDoneFile("qv_done_20240105_0.dat", {"# nothing"});
    char batch[15] = {};
    ChooseBatchDateTime(kSandboxStartGmtMillis + 40000, batch);
    ASSERT_STREQ(batch, "20240229123536");
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    EXPECT_EQ(RecordLines(kToday), (std::vector<std::string>{Minus(
                                       "E:\\Docs\\gone.txt", "00000000000000a2", "20240229123537")}));
}

TEST_F(DeletedFilesTest, RunsOnceADayUnlessForced) {
    WriteDoneFile(kOlder, {Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    WriteDoneFile("qv_done_20240105_0.dat", {"# nothing"});
    ASSERT_TRUE(sandbox_.WriteFile(kMarker, std::to_string(kSandboxStartGmtMillis - 86400000)));
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    EXPECT_FALSE(Exists(DonePath(kToday)));
    ASSERT_TRUE(sandbox_.WriteFile(kMarker, std::to_string(kSandboxStartGmtMillis - 86400001)));
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    EXPECT_EQ(RecordLines(kToday).size(), 1u);
}

TEST_F(DeletedFilesTest, ASingleRecentDoneFileWaits) {
    WriteDoneFile("qv_done_20240227_0.dat", {Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    EXPECT_FALSE(Exists(DonePath(kToday)));
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr);
    EXPECT_EQ(RecordLines(kToday).size(), 1u);
}

// A folder the file list creator could not list keeps the versions of every
// file in it (all below it for a tree, its own files for a folder); a file
// next to it that is gone still gets its minus line.
TEST_F(DeletedFilesTest, FilesOfAFolderThatCouldNotBeListedAreNotDeleted) {
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(qvdonetest::kDataFolder) + "qvbackup\\qvfileids.dat",
        "00000000000000a1\tE:\\Docs\\keep.txt\n"
        "00000000000000a2\tE:\\Docs\\gone.txt\n"
        "00000000000000b1\tE:\\Docs\\Private\\p.txt\n"
        "00000000000000b2\tE:\\Docs\\private\\Deeper\\q.txt\n"
        "00000000000000b3\tE:\\Docs\\PrivateNot\\r.txt\n"
        "00000000000000b4\tE:\\Top\\own.txt\n"
        "00000000000000b5\tE:\\Top\\Sub\\below.txt\n"));
    WriteList({"E:\\Docs\\keep.txt"}, {10},
              "# Unlisted tree: E:\\Docs\\Private\n# Unlisted files: E:\\Top\\\n");
    std::vector<std::string> added;
    for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
             {"E:\\Docs\\keep.txt", "00000000000000a1"},
             {"E:\\Docs\\gone.txt", "00000000000000a2"},
             {"E:\\Docs\\Private\\p.txt", "00000000000000b1"},
             {"E:\\Docs\\private\\Deeper\\q.txt", "00000000000000b2"},
             {"E:\\Docs\\PrivateNot\\r.txt", "00000000000000b3"},
             {"E:\\Top\\own.txt", "00000000000000b4"},
             {"E:\\Top\\Sub\\below.txt", "00000000000000b5"}}) {
        added.push_back(Added(name, id).Compose());
    }
    WriteDoneFile(kOlder, added);
    WriteDoneFile("qv_done_20240105_0.dat", {"# nothing"});
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    std::vector<std::string> lines = RecordLines(kToday);
    std::vector<std::string> expected = {
        Minus("E:\\Docs\\gone.txt", "00000000000000a2", "20240229123456"),
        Minus("E:\\Docs\\PrivateNot\\r.txt", "00000000000000b3", "20240229123456"),
        Minus("E:\\Top\\Sub\\below.txt", "00000000000000b5", "20240229123456")};
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// A file list read only in part must not make its unread files look
// deleted.
// A done file the disk stops reading part-way: a deletion its unread rest
// records would make the file look live, and get it a second minus line.
TEST_F(DeletedFilesTest, ADoneFileReadOnlyInPartWritesNothing) {
    WriteList({"E:\\Docs\\keep.txt"}, {10});
    std::vector<std::string> lines = {Added("E:\\Docs\\back.txt", "00000000000000a4").Compose()};
    while (lines.size() < 6000)
        lines.push_back(Added("E:\\Docs\\keep.txt", "00000000000000a1").Compose());
    lines.push_back(Minus("E:\\Docs\\back.txt", "00000000000000a4", "20240102000000"));
    WriteDoneFile(kOlder, lines);
    {
        QvFaultyFileSystem faulty;
        faulty.FailReadsOfAfterBytes(kOlder, 1 << 20);
        UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr);
    }
    EXPECT_FALSE(Exists(DonePath(kToday)));
    EXPECT_TRUE(Logged("a done file could not be read to its end, so writing no minus lines"));
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr);
    EXPECT_FALSE(Exists(DonePath(kToday)));  // read whole: back.txt is deleted already
}

// The pass answers whether it did its work: a run that wrote its minus
// lines, or had none to write, is true; one whose done file refused the
// lines, or that could not read a done file to its end, is false.
TEST_F(DeletedFilesTest, AnswersFalseWhenItsMinusLinesWereNotWritten) {
    WriteDoneFile(kOlder, {Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    WriteDoneFile("qv_done_20240105_0.dat", {"# nothing"});
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1000000, 112, kToday);
        EXPECT_FALSE(UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr));
    }
    EXPECT_FALSE(Exists(DonePath(kToday)));
    {
        QvFaultyFileSystem faulty;
        faulty.FailReadsOfAfterBytes(kOlder, 0);
        EXPECT_FALSE(UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr));
    }
    EXPECT_TRUE(UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr));
    EXPECT_EQ(RecordLines(kToday).size(), 1u);
    // Nothing left to delete: still true.
    EXPECT_TRUE(UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr));
    EXPECT_EQ(RecordLines(kToday).size(), 1u);
}

// "-expire_files_test" runs this pass and the expiry pass: its closing line
// and exit code say whether they did their work.
TEST_F(DeletedFilesTest, TheExpireCommandSaysSoWhenItsLinesWereNotWritten) {
    WriteDoneFile(kOlder, {Added("E:\\Docs\\keep.txt", "00000000000000a1").Compose(),
                           Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    WriteDoneFile("qv_done_20240105_0.dat", {"# nothing"});
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1000000, 112, kToday);
        const QvHandlerAnswer answer = QvRunHandler(QvExpireFilesTestCommand, {"-expire_files_test", "24"});
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_NE(answer.out.find("\nqvuplink -expire_files_test failed, eXpiredNumFiles=0"), std::string::npos)
            << answer.out;
        EXPECT_EQ(answer.out.find("successful"), std::string::npos) << answer.out;
    }
    EXPECT_FALSE(Exists(DonePath(kToday)));
    const QvHandlerAnswer answer = QvRunHandler(QvExpireFilesTestCommand, {"-expire_files_test", "24"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_NE(answer.out.find("\nqvuplink -expire_files_test successful, eXpiredNumFiles=0"), std::string::npos)
        << answer.out;
    EXPECT_EQ(RecordLines(kToday).size(), 1u);
}

// A done files' folder the disk would not list may hold every record: it is
// not a computer without done files, and the command says it did not do its
// work.
TEST_F(DeletedFilesTest, ADoneFolderThatCouldNotBeListedIsNotTakenForNone) {
    WriteDoneFile(kOlder, {Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    WriteDoneFile("qv_done_20240105_0.dat", {"# nothing"});
    {
        QvFaultyFileSystem faulty;
        faulty.FailListings("qvdatacenter");
        EXPECT_FALSE(UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr));
        const QvHandlerAnswer answer = QvRunHandler(QvExpireFilesTestCommand, {"-expire_files_test", "24"});
        EXPECT_EQ(answer.exitCode, 1) << answer.out;
        EXPECT_EQ(answer.out.find("successful"), std::string::npos) << answer.out;
    }
    EXPECT_TRUE(Logged("the qv_done_ files could not be listed, so writing no minus lines"));
    EXPECT_FALSE(Exists(DonePath(kToday)));
    EXPECT_TRUE(UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr));
    EXPECT_EQ(RecordLines(kToday).size(), 1u);
}

// Minus lines of a cluster number that could not be read would carry the
// stand-in "000", be taken for another computer's and purged with every
// version of their names: the pass writes nothing and runs again next time.
TEST_F(DeletedFilesTest, AClusterNumberThatCouldNotBeReadWritesNothingUntilItCan) {
    WriteDoneFile(kOlder, {Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    WriteDoneFile("qv_done_20240105_0.dat", {"# nothing"});
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);  // read before the install file is refused
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1000, 23, "qvinstall.xml");
        UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    }
    EXPECT_FALSE(Exists(DonePath(kToday)));
    EXPECT_FALSE(Exists(kMarker));  // the next pass looks again
    EXPECT_TRUE(Logged("cluster number of this computer could not be read"));

    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    EXPECT_EQ(RecordLines(kToday), (std::vector<std::string>{Minus(
                                       "E:\\Docs\\gone.txt", "00000000000000a2", "20240229123456")}));
}

// A done file that does not open and whose size cannot be read either may
// hold records: it is never deleted as an empty one, and no minus line is
// written from the others alone.
TEST_F(DeletedFilesTest, ADoneFileThatCouldNotBeLookedAtIsNeverDeleted) {
    WriteDoneFile(kOlder, {Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    const std::string before = ReadDoneFile(kOlder);
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf(kOlder, 1000);
        UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, nullptr);
    }
    EXPECT_EQ(ReadDoneFile(kOlder), before);
    EXPECT_FALSE(Exists(DonePath(kToday)));
}

TEST_F(DeletedFilesTest, UnreadableFileListWritesNothing) {
    WriteDoneFile(kOlder, {Added("E:\\Docs\\gone.txt", "00000000000000a2").Compose()});
    WriteDoneFile("qv_done_20240105_0.dat", {"# nothing"});
    ASSERT_TRUE(QvFile::ForceDeleteFile((std::string(qvdonetest::kDataFolder) + "qvscanners\\" +
                                         kGuidE + "_e____filelist.dat")
                                            .c_str()));
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, nullptr);
    EXPECT_FALSE(Exists(DonePath(kToday)));
}

}  // namespace
