// The file-id duplicate check and the done-file duplicate check.
#include "donefiles/qvfileidduplicates.h"

#include <gtest/gtest.h>

#include "donefiles/qvdonefileduplicates.h"
#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

constexpr char kFileIds[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvfileids.dat";
constexpr char kLastId[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvlastassignedfileid.dat";
constexpr char kFile[] = "qv_done_20240101_0.dat";

Line Whole(const std::string& name, const std::string& id) {
    Line line;
    line.name = name;
    line.nameId = line.storedId = id;
    return line;
}

class FileIdDuplicatesTest : public DoneFilesTest {
protected:
    void WriteFileIds(const std::string& text) { ASSERT_TRUE(sandbox_.WriteFile(kFileIds, text)); }
    std::string Reports(const char* name) {
        return sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) + name);
    }
    bool Purged(const std::string& name) {
        return ReadDoneFile(kFile).find(name + "_purge_") != std::string::npos;
    }
};

TEST_F(FileIdDuplicatesTest, SameIdForTwoPathsIsRepairedAndBothNamesPurged) {
    WriteFileIds("00000000000000a1\tC:\\a.txt\n"
                 "00000000000000a2\tC:\\b.txt\n"
                 "00000000000000a1\tC:\\c.txt\n"
                 "short\n"
                 "00000000000000a3\tC:\\b.txt\n");
    WriteDoneFile(kFile, {Whole("C:\\a.txt", "00000000000000a1").Compose(),
                          Whole("C:\\b.txt", "00000000000000a2").Compose(),
                          Whole("C:\\c.txt", "00000000000000a1").Compose(),
                          Whole("C:\\d.txt", "00000000000000a4").Compose()});
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_EQ(sandbox_.ReadFile(kFileIds),
              "00000000000000a1\tC:\\a.txt\n"
              "00000000000000a2\tC:\\b.txt\n");
    EXPECT_EQ(sandbox_.ReadFile(kLastId), "a3");
    EXPECT_TRUE(Purged("C:\\a.txt"));
    EXPECT_TRUE(Purged("C:\\b.txt"));
    EXPECT_TRUE(Purged("C:\\c.txt"));
    EXPECT_FALSE(Purged("C:\\d.txt"));
    EXPECT_EQ(Reports("qvstat_last_qvfileid_dupfound.txt"), "20240229");
    EXPECT_EQ(Reports("qvfileids_dat_cleanup.dat"),
              "20240229123456 - RemovedQvFileIdDatDuplicateId: 00000000000000a1\tC:\\c.txt\n"
              "20240229123456 - RemovedQvFileIdDatDuplicateFileName: 00000000000000a3\t"
              "C:\\b.txt\n");
    EXPECT_TRUE(Logged("bad line too short, skipping and continuing: short"));
}

TEST_F(FileIdDuplicatesTest, ChunkAndPathOfOneFileAreNoDuplicate) {
    WriteFileIds("00000000000000a1\tC:\\big.vhd\n"
                 "x00000000000000a2_5_00000\tC:\\big.vhd\n"
                 "x00000000000000a3_5_00001\tC:\\big.vhd\n");
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_TRUE(Logged("no_duplicates_found, took "));
    EXPECT_FALSE(Exists(kLastId));
}

TEST_F(FileIdDuplicatesTest, ForcedCheckRewritesACleanFileAndPurgesNothing) {
    WriteFileIds("00000000000000a1\tC:\\a.txt\nshort\n");
    std::string done = Whole("C:\\a.txt", "00000000000000a1").Compose() + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), done));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                       "qvstat_ibsModifiedQvDoneFile.dat",
                                   "1"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                       "qvstat_lastcheck_qvfileid_dups.dat",
                                   std::to_string(kSandboxStartGmtMillis)));
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_EQ(sandbox_.ReadFile(kFileIds), "00000000000000a1\tC:\\a.txt\n");
    EXPECT_EQ(sandbox_.ReadFile(kLastId), "a1");
    EXPECT_EQ(Reports("qvstat_last_qvfileid_dupfound.txt"), "20240229");
    EXPECT_EQ(ReadDoneFile(kFile), done);
    EXPECT_FALSE(Exists(std::string(qvdonetest::kReportsFolder) +
                        "qvstat_ibsModifiedQvDoneFile.dat"));
}

TEST_F(FileIdDuplicatesTest, SkipsWithinThreeDaysAndIgnoresTinyFiles) {
    WriteFileIds("0000000000000001\n");
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_TRUE(Logged("no_duplicates_found, took "));
    sandbox_.Clock().Advance(2 * 86400000LL);
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_TRUE(Logged("ran within within the last 3 days, so skip this time."));
}

TEST_F(FileIdDuplicatesTest, FailedSwapChangesNothingAndPurgesNothing) {
    std::string ids = "00000000000000a1\tC:\\a.txt\n00000000000000a1\tC:\\c.txt\n";
    WriteFileIds(ids);
    std::string done = Whole("C:\\a.txt", "00000000000000a1").Compose() + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), done));
    QvFaultyFileSystem faulty;
    faulty.FailMoves(1, 22);
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_EQ(faulty.MoveCalls(), 22);
    EXPECT_EQ(sandbox_.ReadFile(kFileIds), ids);
    EXPECT_EQ(ReadDoneFile(kFile), done);
    EXPECT_TRUE(Exists(std::string(kFileIds) + ".future"));
    EXPECT_TRUE(Logged("could not atomic_swap in fut_file C so bailing"));
}

TEST_F(FileIdDuplicatesTest, DoneFileDuplicateCheckFindsIdsBoundToTwoNames) {
    WriteFileIds("00000000000000a1\tC:\\a.txt\n"
                 "00000000000000a2\tC:\\b.txt\n"
                 "00000000000000a2\tC:\\b.txt\n");
    ASSERT_TRUE(sandbox_.WriteFile(kLastId, "a0"));
    WriteDoneFile(kFile, {Whole("C:\\a.txt", "00000000000000a1").Compose(),
                          Whole("C:\\b.txt", "00000000000000a2").Compose(),
                          Whole("C:\\x.txt", "00000000000000a1").Compose(),
                          Whole("C:\\y.txt", "00000000000000ff").Compose()});
    EXPECT_TRUE(CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(nullptr));
    EXPECT_NE(ReadDoneFile(kFile).find("C:\\a.txt_purge_Fk_dupFidQvDoneA_\n"), std::string::npos);
    EXPECT_TRUE(Purged("C:\\x.txt"));
    EXPECT_FALSE(Purged("C:\\b.txt"));
    EXPECT_FALSE(Purged("C:\\y.txt"));
    EXPECT_EQ(sandbox_.ReadFile(kLastId), "ff");
    EXPECT_EQ(Reports("qvstat_last_qvfileid_qvdone_dupfound.txt"), "20240229");

    sandbox_.Clock().Advance(5 * 86400000LL);
    EXPECT_FALSE(CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(nullptr));
    EXPECT_TRUE(Logged("ran within within the last 6 days, so skip this time."));
}

// A done file the disk stops reading part-way: the names and ids of its
// unread part are unknown, so nothing is purged or raised, and the check
// does not count for its six days.
TEST_F(FileIdDuplicatesTest, DoneFileDuplicateCheckThatCannotReadADoneFileWholeRunsAgain) {
    WriteFileIds("00000000000000a1\tC:\\a.txt\n");
    ASSERT_TRUE(sandbox_.WriteFile(kLastId, "a0"));
    std::vector<std::string> lines;
    while (lines.size() < 10000) {
        lines.push_back(Whole("C:\\b.txt", "00000000000000a2").Compose());
    }
    lines.push_back(Whole("C:\\x.txt", "00000000000000a1").Compose());  // a1 named twice
    lines.push_back(Whole("C:\\y.txt", "00000000000000ff").Compose());
    WriteDoneFile(kFile, lines);
    const std::string done = ReadDoneFile(kFile);
    const std::string marker =
        std::string(qvdonetest::kReportsFolder) + "qvstat_lastcheck_qvdone_fileid_dups.dat";
    {
        QvFaultyFileSystem faulty;
        faulty.FailReadsOfAfterBytes(kFile, 3 << 19);
        EXPECT_FALSE(CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(nullptr));
    }
    EXPECT_EQ(ReadDoneFile(kFile), done);
    EXPECT_EQ(sandbox_.ReadFile(kLastId), "a0");
    EXPECT_FALSE(Exists(marker));
    EXPECT_FALSE(Exists(std::string(qvdonetest::kReportsFolder) +
                        "qvstat_last_qvfileid_qvdone_dupfound.txt"));
    EXPECT_TRUE(Logged("could not read done file to its end, nothing is repaired: "));

    // The next pass runs the check whole.
    EXPECT_TRUE(CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(nullptr));
    EXPECT_TRUE(Purged("C:\\x.txt"));
    EXPECT_EQ(sandbox_.ReadFile(kLastId), "ff");
    EXPECT_TRUE(Exists(marker));
}

TEST_F(FileIdDuplicatesTest, DoneFileDuplicateCheckStopsTheEngineOnLineVersion4) {
    WriteFileIds("00000000000000a1\tC:\\a.txt\n");
    WriteDoneFile(kFile, {"4" + Whole("C:\\a.txt", "00000000000000a1").Compose().substr(1)});
    EXPECT_EXIT(CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(nullptr),
                ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(Logged("bailing out because qv_done_ has Version 4 lines"));
    EXPECT_TRUE(Logged("LINE_VERS4_Read_qvfileids_qv_done: Backed up 0 FILES / 0 KB"));
}

}  // namespace
