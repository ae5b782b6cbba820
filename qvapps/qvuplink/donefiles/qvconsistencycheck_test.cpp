// The internal consistency check and its expire-line cleanup.
#include "donefiles/qvconsistencycheck.h"

#include <gtest/gtest.h>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// Writes small done files into a sandbox, runs the whole check on them and reads back what it
// left: the done file itself, the report, the summaries and the log. A condemned line shows up as
// its own text behind a "#" with a purge mark at the end, and the fixture looks for that pair.
// Because the check writes a marker that silences it for three days, a test that runs it more than
// once moves the clock, or deletes or rewrites the marker, between the runs.
constexpr char kFile[] = "qv_done_20240101_0.dat";
constexpr char kBig[] = "C:\\big.vhd";
constexpr char kBigId[] = "00000000000000b2";
// Bytes covered by one chunk. The number of chunks a large file needs is its size divided by this,
// rounded up: 2 * kChunk needs two, 2 * kChunk + 1 needs three.
constexpr int64_t kChunk = 10485760;

// Fields not set here keep the defaults of Line, so two calls with the same arguments compose the
// same text and a test can compare whole lines.
Line Whole(const std::string& name, const std::string& id) {
    Line line;
    line.name = name;
    line.nameId = line.storedId = id;
    return line;
}

// The sequence number becomes the last digit of a 16-digit chunk id, so seq has to stay within 0
// to 9: seq 1 gives 00000000000000c1. All chunks share the name and name id that MetaOfBig uses,
// which ties them to one large file.
std::string ChunkOfBig(int seq, const std::string& time = "20240101010101") {
    Line line = qvdonetest::ChunkLine("00000000000000c" + std::to_string(seq), kBigId, seq);
    line.name = kBig;
    line.eventTime = line.storedTime = time;
    return line.Compose();
}

// The size decides how many chunks the check expects; chunkSeq stays 00003 even where one or two
// chunks make the file healthy. The default time is later than that of ChunkOfBig, in keeping with
// a large-file line that follows its chunks.
std::string MetaOfBig(int64_t size, const std::string& time = "20240101020202") {
    Line line;
    line.chunkType = "1";
    line.chunkSeq = "00003";
    line.storedId = "----------------";
    line.nameId = kBigId;
    line.eventTime = time;
    line.size = size;
    line.name = kBig;
    return line.Compose();
}

// Overwrites one character at a fixed offset, so the length and the other fields stay valid and a
// test breaks just the pairing of instruction and chunk type.
std::string WithKind(std::string line, char kind) {
    line[qvdone::kInstructionOffset] = kind;
    return line;
}

class ConsistencyCheckTest : public DoneFilesTest {
protected:
    std::string Report() {
        return sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) +
                                 "qv_done_internal_consistency.dat");
    }
    std::string Summary(const char* name) {
        return sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) + name);
    }
    // Tells whether a line was commented out by a purge. The "#" takes the place of the first
    // character, and the last character of the original is left out of the comparison: for "5abcd"
    // the written line has to start with "#abc" and contain "_purge_" somewhere.
    bool Purged(const std::string& line) {
        for (const std::string& written : RecordLines(kFile)) {
            if (written.compare(0, line.size() - 1, "#" + line.substr(1, line.size() - 2)) == 0 &&
                written.find("_purge_") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// The large file is one byte longer than a chunk, so it needs two chunks, and sequence numbers 0
// and 1 are both there. The whole text is compared, which also shows that a healthy file gets no
// extra lines from a rewrite.
TEST_F(ConsistencyCheckTest, HealthyDoneFilesAreLeftAlone) {
    std::vector<std::string> lines = {Whole("C:\\a.txt", "00000000000000a1").Compose(),
                                      ChunkOfBig(0), ChunkOfBig(1), MetaOfBig(kChunk + 1)};
    WriteDoneFile(kFile, lines);
    InternalConsistencyCheckOfQvDone(nullptr);
    EXPECT_EQ(ReadDoneFile(kFile), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" +
                                       lines[3] + "\n");
    EXPECT_TRUE(Logged("InternalConsistencyCheckOfQvDone - SUCCESS - qv_done_ all healthy"));
    EXPECT_TRUE(Logged("good - cluster_plus_hguid all consistent."));
    EXPECT_TRUE(Logged("Leaving_InternalConsistencyCheckOfQvDone - totMilliSec="));
    EXPECT_EQ(Report(), "");
}

// The marker is set ahead of the clock, so the distance counts in both directions: a marker far in
// the future, as after a clock set back, does not block the check for good. 259200000 ms are
// exactly three days and still count as within the period.
TEST_F(ConsistencyCheckTest, RunsAtMostOnceInThreeDaysEitherSide) {
    Line foreign = Whole("C:\\f.txt", "00000000000000f1");
    foreign.hguid = "999988887777666655554444";
    WriteDoneFile(kFile, {foreign.Compose()});
    std::string marker = std::string(qvdonetest::kReportsFolder) +
                         "qvstat_lastcheck_qvdone_issues.dat";
    ASSERT_TRUE(sandbox_.WriteFile(marker, std::to_string(kSandboxStartGmtMillis + 259200000)));
    InternalConsistencyCheckOfQvDone(nullptr);
    EXPECT_TRUE(Logged("ran within within the last three days, so skip this time."));
    EXPECT_FALSE(Purged(foreign.Compose()));
    // One millisecond beyond three days is enough to run. This holds only while the sandbox clock
    // stands still, as a clock that had moved on by a millisecond would bring the marker back
    // within the period.
    ASSERT_TRUE(sandbox_.WriteFile(marker, std::to_string(kSandboxStartGmtMillis + 259200001)));
    InternalConsistencyCheckOfQvDone(nullptr);
    EXPECT_TRUE(Purged(foreign.Compose()));
}

// The purge works by file name, not by line: the second line carries this computer's prefix and is
// still condemned, because it shares its name with the foreign one. The line with another name
// stays.
TEST_F(ConsistencyCheckTest, AnotherComputersLineIsCondemnedAndReported) {
    Line foreign = Whole("C:\\f.txt", "00000000000000f1");
    foreign.hguid = "999988887777666655554444";
    Line laterOfSameName = Whole("C:\\f.txt", "00000000000000f1");
    laterOfSameName.eventTime = laterOfSameName.storedTime = "20240202020202";
    Line mine = Whole("C:\\a.txt", "00000000000000a1");
    WriteDoneFile(kFile, {foreign.Compose(), laterOfSameName.Compose(), mine.Compose()});
    InternalConsistencyCheckOfQvDone(nullptr);
    EXPECT_TRUE(Purged(foreign.Compose()));
    EXPECT_TRUE(Purged(laterOfSameName.Compose()));
    EXPECT_FALSE(Purged(mine.Compose()));
    // Built from the day, the number of mismatching lines, the prefix found and the done file. The
    // count is 1 although two lines are purged, and 042999988 is the cluster number 042 followed
    // by the first six digits of the foreign GUID.
    EXPECT_EQ(Summary("qvstat_cluster_plus_inconsist.txt"),
              "20240229_mismatch_1_042999988_qv_done_20240101_0.dat");
    EXPECT_EQ(Summary("qvstat_last_qv_done_inconsist.txt"), "20240229_1_MismatchHguid");
    EXPECT_EQ(Report(), "20240229123456 - MismatchHguid - stats_portal_err: "
                        "20240229_mismatch_1_042999988_qv_done_20240101_0.dat, "
                        "XYXBXYX_FILE_NAME: C:\\f.txtXYXBXYX_FULL_LINE: " +
                            foreign.Compose() + "\n");
    EXPECT_TRUE(Logged("AboutToCallPurgeFileNames_from_InternalConsistencyCheckOfQvDone_"
                       "MostlyAroundLargeFiles 1 C:\\f.txt"));
}

// Without a host GUID of its own, the computer's prefix is made of nines and
// matches no line: the test of the prefix is left out rather than every
// name purged.
TEST_F(ConsistencyCheckTest, PlaceholderHostGuidPurgesNothing) {
    std::vector<std::string> lines = {Whole("C:\\a.txt", "00000000000000a1").Compose(),
                                      Whole("C:\\b.txt", "00000000000000a2").Compose()};
    WriteDoneFile(kFile, lines);
    ASSERT_TRUE(sandbox_.WriteFile(qvdonetest::kInstallFile, "<contents cluster_num=\"042\" />"));
    // The install information is cached, so the file just written takes effect only after the
    // cache is dropped.
    QvUiUtil::FreeCachedInstallInfo();
    InternalConsistencyCheckOfQvDone(nullptr);
    EXPECT_EQ(ReadDoneFile(kFile), lines[0] + "\n" + lines[1] + "\n");
    EXPECT_TRUE(Logged("SUCCESS - qv_done_ all healthy"));
    EXPECT_TRUE(Logged("no usable host GUID of this computer"));
}

// A cluster number that could not be read is no cluster: the stand-in
// "000" matches none of this computer's lines, so the test of the prefix
// is left out rather than every name purged.
TEST_F(ConsistencyCheckTest, AClusterNumberThatCouldNotBeReadPurgesNothing) {
    struct Case {
        // The refused read has to stay the first case: it relies on the install file of the
        // fixture, which the later cases overwrite.
        const char* what;
        std::string installFile;  // empty: the one of the fixture
        bool refuseInstallFile;   // every read of it fails after the host GUID was read
    } cases[] = {
        {"refused read", "", true},
        {"empty cluster_num",
         std::string("<contents hguid=\"") + qvdonetest::kHostGuid + "\" cluster_num=\"\" />", false},
        {"no cluster_num", std::string("<contents hguid=\"") + qvdonetest::kHostGuid + "\" />",
         false},
    };
    const std::vector<std::string> lines = {Whole("C:\\a.txt", "00000000000000a1").Compose(),
                                            Whole("C:\\b.txt", "00000000000000a2").Compose()};
    const QvString marker(
        (std::string(qvdonetest::kReportsFolder) + "qvstat_lastcheck_qvdone_issues.dat").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteDoneFile(kFile, lines);
        QvBestEffort(QvFile::DeleteFile(&marker), "test clean-up");  // each case is a first run
        if (!c.installFile.empty()) {
            ASSERT_TRUE(sandbox_.WriteFile(qvdonetest::kInstallFile, c.installFile));
        }
        QvUiUtil::FreeCachedInstallInfo();
        QvString hguid;
        QvUiUtil::GetHguidWithFallback(&hguid);
        // Makes sure that only the cluster number is missing. With the GUID missing as well, the
        // test of the prefix would be left out for the other reason and the case would prove
        // nothing.
        ASSERT_STREQ(qvdonetest::kHostGuid, hguid.GetCStr());
        {
            // The faults end with this block, so the assertions below read the real files again.
            QvFaultyFileSystem faults;
            if (c.refuseInstallFile) {
                faults.FailOpens(1000, 23, "qvinstall.xml");
            }
            InternalConsistencyCheckOfQvDone(nullptr);
        }
        EXPECT_EQ(ReadDoneFile(kFile), lines[0] + "\n" + lines[1] + "\n");
        EXPECT_TRUE(Logged("the cluster number of this computer could not be read"));
        EXPECT_EQ(Summary("qvstat_last_qv_done_inconsist.txt"), "");
    }
}

// A done file that does not open and whose size cannot be read either may
// hold records: it is never deleted as an empty one, and the check ends.
TEST_F(ConsistencyCheckTest, ADoneFileThatCouldNotBeLookedAtIsNeverDeleted) {
    const std::vector<std::string> lines = {Whole("C:\\a.txt", "00000000000000a1").Compose()};
    WriteDoneFile(kFile, lines);
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf(kFile, 1000);
        InternalConsistencyCheckOfQvDone(nullptr);
    }
    EXPECT_EQ(ReadDoneFile(kFile), lines[0] + "\n");
    EXPECT_TRUE(Logged("file was not zero length"));
}

// The same when the file stops opening, and its size cannot be read,
// between the scan and the cleanup of expire lines.
TEST_F(ConsistencyCheckTest, ADoneFileThatCouldNotBeLookedAtInTheExpiryCleanupIsNeverDeleted) {
    const std::vector<std::string> lines = {Whole("C:\\a.txt", "00000000000000a1").Compose()};
    WriteDoneFile(kFile, lines);
    {
        QvFaultyFileSystem faults;
        // The first read of the file has to succeed for the scan to pass. The callback then arms
        // both failures as that read closes, so the next look at the file, in the cleanup of
        // expire lines, is the first to fail.
        faults.OnCloseOfRead(kFile, [&faults] {
            faults.FailFactsOf(kFile, 1000);
            faults.FailOpens(1000, 5, kFile);
        });
        InternalConsistencyCheckOfQvDone(nullptr);
    }
    EXPECT_EQ(ReadDoneFile(kFile), lines[0] + "\n");
    // The wording differs from the message of the scan, which shows that the second phase was
    // reached.
    EXPECT_TRUE(Logged("BAILING OUT, file was not zero length"));
}

// The cases run in one sandbox, one after the other. The expected texts begin after the time stamp
// of the report line, since the clock moves on with each case.
TEST_F(ConsistencyCheckTest, LargeFileChunkBookkeeping) {
    struct Case {
        const char* story;
        std::vector<std::string> lines;
        const char* reported;  // null: healthy
    } cases[] = {
        {"every chunk present", {ChunkOfBig(0), ChunkOfBig(1), MetaOfBig(2 * kChunk)}, nullptr},
        {"a chunk missing in the middle",
         {ChunkOfBig(0), ChunkOfBig(2), MetaOfBig(2 * kChunk + 1)},
         " - MissingChunkRecord - AfterQvdoneLargeFileAnalysis: chunkSeq=1, "
         "highestChunkSeqSeen=2, fileIdOfLargeFile=00000000000000b2, "
         "dateTimeOfLargeFile=20240101020202, XYXBXXX_FILE_NAME: C:\\big.vhd"
         "XYXBXXX_FULL_LINE: unknown"},
        {"too few chunks", {ChunkOfBig(0), MetaOfBig(kChunk + 1)},
         " - NotEnoughChunkRecordsSeen - AfterQvdoneLargeFileAnalysis: totNumChunk=2, "
         "highestChunkSeqSeen=0, "},
        {"a large-file line before any chunk", {MetaOfBig(kChunk)},
         " - InvalidOrder_MetaLineFirst - ChunkTypeOne_InstructionPlus: "},
        {"an expired chunk leaves its slot marked",
         {ChunkOfBig(0), MetaOfBig(kChunk), WithKind(ChunkOfBig(0), 'x')},
         " - BadBadBadChunkRecord hexAsciiVal=0x78 - AfterQvdoneLargeFileAnalysis: chunkSeq=0"},
        {"a minus line of a chunk", {WithKind(ChunkOfBig(0), '-')},
         " - InvalidCombo - ChunkTypeFive_InstructionMinus: "},
        {"an expire line of a chunk of no large file", {WithKind(ChunkOfBig(0), 'x')},
         " - InvalidExpireChunk - ChunkTypeFive_InstructionX: "},
    };
    for (const Case& c : cases) {
        WriteDoneFile(kFile, c.lines);
        // Four days are more than the three for which the marker of the previous case would make
        // the check skip.
        sandbox_.Clock().Advance(4 * 86400000LL);
        // The report grows from run to run, so only the part added by this run is searched;
        // otherwise a finding of an earlier case could satisfy a later one.
        std::string before = Report();
        InternalConsistencyCheckOfQvDone(nullptr);
        std::string added = Report().substr(before.size());
        if (c.reported == nullptr) {
            EXPECT_EQ(added, "") << c.story;
            EXPECT_EQ(ReadDoneFile(kFile).find("_purge_"), std::string::npos) << c.story;
        } else {
            EXPECT_NE(added.find(c.reported), std::string::npos) << c.story << "\n" << added;
            // The first line is often a good one, such as chunk 0 of a file that lacks chunk 1. It
            // is purged all the same, because the whole name is condemned.
            EXPECT_TRUE(Purged(c.lines[0])) << c.story;
        }
    }
}

// The tags differ from case to case, so the whole report can be searched without cutting off what
// earlier runs added. An unknown instruction is reported with both halves UNKNOWN, even on a line
// whose chunk type is a known one.
TEST_F(ConsistencyCheckTest, InvalidPairsOfInstructionAndChunkType) {
    struct Case {
        std::string line;
        const char* tag;
    } cases[] = {
        {WithKind(Whole("C:\\1", "0000000000000001").Compose(), '-'),
         " - InvalidCombo - ChunkTypePlus_InstructionMinus: "},
        {WithKind(MetaOfBig(5), '-'), " - InvalidCombo - ChunkTypeOne_InstructionMinus: "},
        {WithKind(MetaOfBig(5), 'x'), " - InvalidExpireMeta - ChunkTypeOne_InstructionX: "},
        {WithKind(Whole("C:\\2", "0000000000000002").Compose(), '?'),
         " - InvalidCombo - ChunkTypeUNKNOWN_InstructionUNKNOWN: XYXBXXX_FILE_NAME: C:\\2, "
         "XYXBXXX_FULL_LINE: "},
    };
    for (const Case& c : cases) {
        WriteDoneFile(kFile, {c.line});
        sandbox_.Clock().Advance(4 * 86400000LL);
        InternalConsistencyCheckOfQvDone(nullptr);
        EXPECT_NE(Report().find(c.tag), std::string::npos) << c.tag;
    }
}

// The first large-file line uses up the chunk, which leaves none for the second. Only that second
// line is removed: a purge by name would also have taken the chunk and the good version before it.
TEST_F(ConsistencyCheckTest, SecondLargeFileLineWithoutChunksIsRemovedByItsKey) {
    std::string second = MetaOfBig(kChunk, "20240105050505");
    WriteDoneFile(kFile, {ChunkOfBig(0), MetaOfBig(kChunk), second});
    InternalConsistencyCheckOfQvDone(nullptr);
    std::vector<std::string> lines = RecordLines(kFile);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ChunkOfBig(0));
    EXPECT_EQ(lines[1], MetaOfBig(kChunk));
    EXPECT_EQ(lines[2], "#" + second.substr(1) + "_purge_G_Meta_");
    EXPECT_EQ(Summary("qvstat_last_qv_done_inconsist.txt"), "20240229_1_InvalidMetaNoChild");
}

// An expire line uses up the plus line it answers, so the second expireA has nothing left to
// expire. The plus line of b comes after its expire line and therefore does not count.
TEST_F(ConsistencyCheckTest, ExpireLinesWithoutAPlusLineBeforeThemAreCommentedOut) {
    Line a = Whole("C:\\a.txt", "00000000000000a1");
    Line b = Whole("C:\\b.txt", "00000000000000b1");
    std::string expireA = WithKind(a.Compose(), 'x');
    std::string expireB = WithKind(b.Compose(), 'x');
    WriteDoneFile(kFile, {a.Compose(), expireA, expireA, expireB, b.Compose(),
                          WithKind(a.Compose(), '=')});
    InternalConsistencyCheckOfQvDone(nullptr);
    EXPECT_EQ(RecordLines(kFile),
              (std::vector<std::string>{a.Compose(), expireA,
                                        "#" + expireA.substr(1) + "_purge_Xg_no_orig_file_",
                                        "#" + expireB.substr(1) + "_purge_Xg_no_orig_file_",
                                        b.Compose(), WithKind(a.Compose(), '=')}));
    // The rewrite adds one line of its own, which RecordLines leaves out of the six records
    // compared above.
    EXPECT_EQ(BloatLineCount(kFile), 1);
    EXPECT_TRUE(Logged("ending_x_char_cleanup phase, WARNING_for_x_check - we_modified at least "
                       "one qv_done_ file"));
}

// Here the size can be read and is zero, which is what allows the deletion. The second file gives
// the check something to go through after the empty one is gone.
TEST_F(ConsistencyCheckTest, EmptyDoneFileIsDeleted) {
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), ""));
    WriteDoneFile("qv_done_20240105_0.dat", {Whole("C:\\a.txt", "00000000000000a1").Compose()});
    InternalConsistencyCheckOfQvDone(nullptr);
    EXPECT_FALSE(Exists(DonePath(kFile)));
    EXPECT_TRUE(Logged("SUCCESS - qv_done_ all healthy"));
}

}  // namespace
