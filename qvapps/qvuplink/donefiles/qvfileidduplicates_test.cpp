// The file-id duplicate check and the done-file duplicate check.
#include "donefiles/qvfileidduplicates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "donefiles/qvdonefileduplicates.h"
#include "donelines/qvdonefiles_test_support.h"
#include "pass/qvpassstatus.h"
#include "qvfaultyfilesystem.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

constexpr char kFileIds[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvfileids.dat";
constexpr char kLastId[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvlastassignedfileid.dat";
constexpr char kFile[] = "qv_done_20240101_0.dat";

// Builds a done line whose two id fields agree, so the name and its id are the only things a test
// varies. Compose() returns the line without its newline; tests that write the text themselves
// append "\n".
Line Whole(const std::string& name, const std::string& id) {
    Line line;
    line.name = name;
    line.nameId = line.storedId = id;
    return line;
}

// Adds file-id list and purge helpers to the done-file fixture. The tests drive the public checks
// with a null lock and judge them by the files left in the sandbox, the log and, where there is
// one, the return value.
class FileIdDuplicatesTest : public DoneFilesTest {
protected:
    // A failing ASSERT leaves just this helper, not the calling test, so the test would run on
    // with whatever list was there before.
    void WriteFileIds(const std::string& text) { ASSERT_TRUE(sandbox_.WriteFile(kFileIds, text)); }
    std::string Reports(const char* name) {
        return sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) + name);
    }
    // A purge keeps the done line and extends its name with "_purge_" and a reason, so the search
    // is for the name directly followed by that mark. It looks in kFile alone and matches
    // substrings: a name that ends another purged name would count too.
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
    // The largest id comes from a dropped line: a3 was handed out once, so the counter must not
    // fall back to a2 and issue it again. The value is stored as hex without leading zeros. The a4
    // in the done file has no effect on this repair.
    EXPECT_EQ(sandbox_.ReadFile(kLastId), "a3");
    EXPECT_TRUE(Purged("C:\\a.txt"));
    EXPECT_TRUE(Purged("C:\\b.txt"));
    // The name on the dropped line is purged together with a.txt, which kept its line: both
    // carried a1, so neither name's records can be relied on.
    EXPECT_TRUE(Purged("C:\\c.txt"));
    EXPECT_FALSE(Purged("C:\\d.txt"));
    EXPECT_EQ(Reports("qvstat_last_qvfileid_dupfound.txt"), "20240229");
    // Each record has a timestamp, the reason and the dropped line in full. A repeated id and a
    // repeated path have different reasons, and the malformed line leaves no record here, just the
    // log entry checked below.
    EXPECT_EQ(Reports("qvfileids_dat_cleanup.dat"),
              "20240229123456 - RemovedQvFileIdDatDuplicateId: 00000000000000a1\tC:\\c.txt\n"
              "20240229123456 - RemovedQvFileIdDatDuplicateFileName: 00000000000000a3\t"
              "C:\\b.txt\n");
    EXPECT_TRUE(Logged("bad line too short, skipping and continuing: short"));
}

// All three lines name big.vhd, but one is the file itself and the others are its chunks 00000 and
// 00001. A path counts as repeated only for the same kind of line and the same chunk number, so
// nothing is repaired and no counter is written.
TEST_F(FileIdDuplicatesTest, ChunkAndPathOfOneFileAreNoDuplicate) {
    WriteFileIds("00000000000000a1\tC:\\big.vhd\n"
                 "x00000000000000a2_5_00000\tC:\\big.vhd\n"
                 "x00000000000000a3_5_00001\tC:\\big.vhd\n");
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_TRUE(Logged("no_duplicates_found, took "));
    EXPECT_FALSE(Exists(kLastId));
}

// With no duplicate present, the forced repair still drops the malformed line, records a1 as the
// last id and writes today's date to the dupfound report. The done file must stay byte for byte
// the same, as no name was involved in a duplicate.
TEST_F(FileIdDuplicatesTest, ForcedCheckRewritesACleanFileAndPurgesNothing) {
    WriteFileIds("00000000000000a1\tC:\\a.txt\nshort\n");
    std::string done = Whole("C:\\a.txt", "00000000000000a1").Compose() + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), done));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                       "qvstat_ibsModifiedQvDoneFile.dat",
                                   "1"));
    // The last check is dated at the sandbox's start time, in milliseconds as text. Without the
    // force marker the check would be skipped as too recent, so this shows that the force
    // overrides the interval.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                       "qvstat_lastcheck_qvfileid_dups.dat",
                                   std::to_string(kSandboxStartGmtMillis)));
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_EQ(sandbox_.ReadFile(kFileIds), "00000000000000a1\tC:\\a.txt\n");
    EXPECT_EQ(sandbox_.ReadFile(kLastId), "a1");
    EXPECT_EQ(Reports("qvstat_last_qvfileid_dupfound.txt"), "20240229");
    EXPECT_EQ(ReadDoneFile(kFile), done);
    // The force marker must be used up, or each later call would rewrite the list again.
    EXPECT_FALSE(Exists(std::string(qvdonetest::kReportsFolder) +
                        "qvstat_ibsModifiedQvDoneFile.dat"));
}

// The one line has an id but no tab or path, and counts as no duplicate. That first run still
// leaves its marker, so the second call, two days later and inside the three-day limit, is
// skipped.
TEST_F(FileIdDuplicatesTest, SkipsWithinThreeDaysAndIgnoresTinyFiles) {
    WriteFileIds("0000000000000001\n");
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_TRUE(Logged("no_duplicates_found, took "));
    sandbox_.Clock().Advance(2 * 86400000LL);
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    EXPECT_TRUE(Logged("ran within within the last 3 days, so skip this time."));
}

// A list the disk will not read to its end is neither taken for clean nor
// repaired from its first lines: nothing changes, whether the check alone
// or the forced repair meets the refusal.
TEST_F(FileIdDuplicatesTest, AListThatCannotBeReadWholeChangesNothing) {
    const std::string ids = "00000000000000a1\tC:\\a.txt\n00000000000000a1\tC:\\c.txt\n";
    const std::string done = Whole("C:\\a.txt", "00000000000000a1").Compose() + "\n";
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "the check");
        WriteFileIds(ids);
        ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), done));
        if (forced) {
            ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                               "qvstat_ibsModifiedQvDoneFile.dat",
                                           "1"));
        }
        // With the marker gone the check is due, so the unforced round really reaches the failing
        // read instead of being skipped. The result is ignored because the marker may not exist.
        std::remove(sandbox_
                        .HostPath(std::string(qvdonetest::kReportsFolder) +
                                  "qvstat_lastcheck_qvfileid_dups.dat")
                        .c_str());
        {
            QvFaultyFileSystem faulty;
            // Zero bytes means that the list fails from its very first read. The fault ends with
            // this block, before the files are compared.
            faulty.FailReadsOfAfterBytes("qvfileids.dat", 0);
            CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
        }
        EXPECT_EQ(sandbox_.ReadFile(kFileIds), ids);
        EXPECT_EQ(ReadDoneFile(kFile), done);
    }
}

TEST_F(FileIdDuplicatesTest, FailedSwapChangesNothingAndPurgesNothing) {
    std::string ids = "00000000000000a1\tC:\\a.txt\n00000000000000a1\tC:\\c.txt\n";
    WriteFileIds(ids);
    std::string done = Whole("C:\\a.txt", "00000000000000a1").Compose() + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), done));
    QvFaultyFileSystem faulty;
    int swaps = 0;
    // Refuses every move whose source ends in ".future" and counts the tries; other moves go
    // through. The size test comes first because size() - 7 would wrap around for a shorter name.
    faulty.FailMovesWhere([&](const std::string& from, const std::string&) {
        const bool swap = from.size() > 7 && from.compare(from.size() - 7, 7, ".future") == 0;
        swaps += swap ? 1 : 0;
        return swap;
    });
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    // The swap is tried 22 times before the repair gives up, so a change to the retry count must
    // be made here too.
    EXPECT_EQ(swaps, 22);
    EXPECT_EQ(sandbox_.ReadFile(kFileIds), ids);
    EXPECT_EQ(ReadDoneFile(kFile), done);
    // The finished new list stays on disk after the failed swap. A later repair therefore has to
    // delete it before writing its own lines.
    EXPECT_TRUE(Exists(std::string(kFileIds) + ".future"));
    EXPECT_TRUE(Logged("could not atomic_swap in fut_file C so bailing"));
}

// A repaired file-id list the disk cannot show just after its lines went in
// is never emptied and swapped in: the list stays, and nothing is purged.
TEST_F(FileIdDuplicatesTest, ARepairedListThatCannotBeLookedAtIsNeverEmptiedNorSwappedIn) {
    std::string ids = "00000000000000a1\tC:\\a.txt\n00000000000000a1\tC:\\c.txt\n";
    WriteFileIds(ids);
    std::string done = Whole("C:\\a.txt", "00000000000000a1").Compose() + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), done));
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qvfileids.dat.future", 1000);
        CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    }
    EXPECT_EQ(sandbox_.ReadFile(kFileIds), ids);
    EXPECT_EQ(ReadDoneFile(kFile), done);
    EXPECT_TRUE(Logged("could not append to fut_file B so bailing"));
}

// The repair appends the kept lines to the future list and swaps it in: an
// older future list that cannot be deleted would bring its lines back in
// front of them. The repair stops, and the list and the done files stay.
TEST_F(FileIdDuplicatesTest, AnOldFutureListThatCannotBeDeletedIsNeverSwappedIn) {
    std::string ids = "00000000000000a1\tC:\\a.txt\n00000000000000a1\tC:\\c.txt\n";
    WriteFileIds(ids);
    ASSERT_TRUE(
        sandbox_.WriteFile(std::string(kFileIds) + ".future", "00000000000000f1\tC:\\stale.txt\n"));
    std::string done = Whole("C:\\a.txt", "00000000000000a1").Compose() + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), done));
    {
        QvFaultyFileSystem faulty;
        faulty.FailDeletesOf("qvfileids.dat.future");
        CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    }
    EXPECT_EQ(sandbox_.ReadFile(kFileIds), ids);
    EXPECT_EQ(ReadDoneFile(kFile), done);
    EXPECT_TRUE(Logged("could not delete the old fut_file so bailing"));
}

// The list binds a1 to a.txt and a done line binds it to x.txt, so both names are purged. The list
// holds a2 twice but for the same b.txt, which is no conflict. The id ff is not in the list at
// all, yet it raises the counter from a0 to ff.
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
    // The newline in the expected text shows that the name is the last field of a done line, so
    // the purge mark ends the line.
    EXPECT_NE(ReadDoneFile(kFile).find("C:\\a.txt_purge_Fk_dupFidQvDoneA_\n"), std::string::npos);
    EXPECT_TRUE(Purged("C:\\x.txt"));
    EXPECT_FALSE(Purged("C:\\b.txt"));
    EXPECT_FALSE(Purged("C:\\y.txt"));
    EXPECT_EQ(sandbox_.ReadFile(kLastId), "ff");
    EXPECT_EQ(Reports("qvstat_last_qvfileid_qvdone_dupfound.txt"), "20240229");

    // Five days is still inside this check's six-day limit, so the call is skipped and returns
    // false, as it does when it finds no conflict.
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
    // Padding that puts the conflicting a1 and the high id ff at the very end of the file, beyond
    // the point where reading stops.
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
        // 3 << 19 is 1,572,864 bytes. The 10000 padding lines must come to more than that, about
        // 158 bytes each with the newline; if lines get shorter, raise their number or the file
        // would be read whole.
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

// Chunk ids come from the same counter as file ids: the check counts them
// (the "x" lines of the file-id file, the chunk lines of the done files)
// before it raises the counter, raises a counter that is missing, and
// writes nothing over a counter it could not read.
TEST_F(FileIdDuplicatesTest, DoneFileDuplicateCheckNeverLowersTheCounterBelowAChunkId) {
    std::string ids = "0000000000000010\tC:\\big.vhd\n";
    for (int chunk = 0x11; chunk <= 0x20; ++chunk) {
        char line[64];
        // Chunk 0x11 gives "x0000000000000011_5_00000" and a tab, chunk 0x20 ends in "_5_0000f".
        // That is 26 characters, well within the buffer.
        snprintf(line, sizeof(line), "x%016x_5_%05x\t", chunk, chunk - 0x11);
        ids += std::string(line) + "C:\\big.vhd\n";
    }
    const std::string marker =
        std::string(qvdonetest::kReportsFolder) + "qvstat_lastcheck_qvdone_fileid_dups.dat";
    // A counter is raised only when it is missing or holds a readable lower value: 15 becomes 20,
    // and 20 becomes 21 when a done line holds chunk id 21. Text that is no hex number stays as it
    // is. The expected value is a std::string so that NUL bytes can be compared.
    struct Case {
        const char* what;
        const char* counter;  // null: no counter file
        bool refuseCounter;   // its one open fails
        bool chunkLineInDoneFile;  // chunk 21 is recorded in a done line only
        std::string expected;      // the counter after the check; null file: ""
    } cases[] = {
        {"refused once", "20", true, false, "20"},
        {"missing", nullptr, false, false, "20"},
        {"below the chunk ids", "15", false, false, "20"},
        {"below a chunk id of a done line", "20", false, true, "21"},
        {"NUL bytes of a power cut", "\0\0", false, false, std::string("\0\0", 2)},
        {"letters", "zz", false, false, "zz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one sandbox. The marker left by one case would make the next skip its
        // check, and the counter left behind would spoil the "missing" case.
        QvBestEffort(QvFile::ForceDeleteFile(marker.c_str()), "test clean-up");
        QvBestEffort(QvFile::ForceDeleteFile(kLastId), "test clean-up");
        WriteFileIds(ids);
        if (c.counter != nullptr) {
            // Converting "\0\0" from a char pointer stops at the first NUL and would write an
            // empty file, so the two bytes are built with an explicit length.
            const std::string text = c.counter[0] == '\0' ? std::string("\0\0", 2) : c.counter;
            ASSERT_TRUE(sandbox_.WriteFile(kLastId, text));
        }
        std::vector<std::string> lines = {Whole("C:\\big.vhd", "0000000000000010").Compose()};
        if (c.chunkLineInDoneFile) {
            // Chunk id 21 appears nowhere in the list, so the counter can reach 21 only if the
            // done file's chunk lines are counted too.
            Line chunk = qvdonetest::ChunkLine("0000000000000021", "0000000000000010", 0);
            chunk.name = "C:\\big.vhd";
            lines.push_back(chunk.Compose());
        }
        WriteDoneFile(kFile, lines);
        {
            QvFaultyFileSystem faulty;
            if (c.refuseCounter) {
                faulty.FailOpens(1, 5, "qvlastassignedfileid.dat");
            }
            // False means that no id was bound to two names; it says nothing about the counter,
            // which some of these cases raise.
            EXPECT_FALSE(CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(nullptr));
        }
        EXPECT_EQ(sandbox_.ReadFile(kLastId), c.expected);
        EXPECT_FALSE(Purged("C:\\big.vhd"));
    }
}

// A done file that does not open and whose size cannot be read either may
// hold records: it is never deleted as an empty one; the check stops the
// engine as for a done file that is not empty.
TEST_F(FileIdDuplicatesTest, DoneFileDuplicateCheckNeverDeletesADoneFileItCouldNotLookAt) {
    // These totals are process-wide and may hold counts from an earlier test.
    global_runFilesSent = 0;
    global_runBytesSent = 0;
    WriteFileIds("00000000000000a1\tC:\\a.txt\n");
    WriteDoneFile(kFile, {Whole("C:\\a.txt", "00000000000000a1").Compose()});
    const std::string done = ReadDoneFile(kFile);
    // The statement runs in a child process, because the check ends the process with code 1. The
    // fault is set up inside it and ends with it, so the comparison below reads the done file
    // normally. The empty pattern accepts whatever goes to stderr.
    EXPECT_EXIT(
        {
            QvFaultyFileSystem faulty;
            faulty.FailFactsOf(kFile, 1000);
            CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadDoneFile(kFile), done);
}

TEST_F(FileIdDuplicatesTest, DoneFileDuplicateCheckStopsTheEngineOnLineVersion4) {
    // The engine this test stands for has sent nothing yet.
    global_runFilesSent = 0;
    global_runBytesSent = 0;
    WriteFileIds("00000000000000a1\tC:\\a.txt\n");
    // Replaces the first character of a valid line, its version digit, with 4; the rest of the
    // line stays well formed, so the version alone causes the stop.
    WriteDoneFile(kFile, {"4" + Whole("C:\\a.txt", "00000000000000a1").Compose().substr(1)});
    EXPECT_EXIT(CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(nullptr),
                ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(Logged("bailing out because qv_done_ has Version 4 lines"));
    // The zeros in this message are the two totals reset above; without the reset, counts from an
    // earlier test could change the text.
    EXPECT_TRUE(Logged("LINE_VERS4_Read_qvfileids_qv_done: Backed up 0 FILES / 0 KB"));
}

}  // namespace
