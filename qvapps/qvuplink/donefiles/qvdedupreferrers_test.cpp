// Dedup referrers of expunged chunks.
#include "donefiles/qvdedupreferrers.h"

#include <gtest/gtest.h>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "text/qvhashtable.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// Drives the search for dedup referrers with small hand-made done files in the test sandbox and
// compares the file names it collects. The helpers compose A's chunk line, a dedup line of B whose
// stored copy is A's chunk, the expire line of A and the minus line of B; which of them are
// written, and in what order, decides the outcome. The fixture's Referrers writes the lines and
// runs the pass on a new table. The last test goes through the periodic check instead and moves
// the sandbox clock to reach the 11-day limit.
constexpr char kFile[] = "qv_done_20240101_0.dat";
constexpr char kChunkA[] = "00000000000000c3";
constexpr char kChunkB[] = "00000000000000d4";
constexpr char kTimeA[] = "20240101010101";

// A's own chunk, stored.
std::string ChunkOfA() {
    Line line = qvdonetest::ChunkLine(kChunkA, "00000000000000a1", 0);
    line.name = "C:\\a.vhd";
    line.eventTime = line.storedTime = kTimeA;
    return line.Compose();
}
// B's chunk, which dedups against A's.
std::string DedupChunkOfB(const std::string& time = "20240102010101") {
    // The stored id and stored time repeat the values of ChunkOfA, which is what ties B's line to
    // A's copy.
    Line line = qvdonetest::ChunkLine(kChunkB, "00000000000000b2", 0);
    line.name = "C:\\b.vhd";
    line.hints = "d--";
    line.storedId = kChunkA;
    line.storedTime = kTimeA;
    line.eventTime = time;
    return line.Compose();
}
std::string ExpireOfA() {
    std::string line = ChunkOfA();
    // Only the instruction character changes, so the expire line has the same ids and times as the
    // chunk line it expires.
    line[qvdone::kInstructionOffset] = 'x';
    return line;
}
std::string MinusOfB() {
    QvString hguid(qvdonetest::kHostGuid), cluster("042"), time("20240103000000"), path("C:\\b.vhd");
    QvString line;
    CreateVer5_MinusLineForQvDoneFile(&hguid, &cluster, &time, "00000000000000b2", &path, &line);
    std::string text = line.GetCStr();
    // The created line brings its own line end, as the deleted-files pass joins such lines without
    // adding one. Its last character is dropped to match the lines of the other helpers.
    text.pop_back();
    return text;
}

class DedupReferrersTest : public DoneFilesTest {
protected:
    std::vector<std::string> Referrers(const std::vector<std::string>& lines) {
        WriteDoneFile(kFile, lines);
        QvHashTable names(100, nullptr);
        Read_qvdone_LookingForDedupeReferencesOfExpungedChunks(&names, nullptr);
        std::vector<std::string> found;
        // The lambda captures nothing, so it can serve as a plain callback; the result vector
        // travels through the context pointer.
        names.ForEach(
            [](const char* key, void*, void* out) {
                static_cast<std::vector<std::string>*>(out)->push_back(key);
            },
            &found);
        return found;
    }
};

TEST_F(DedupReferrersTest, ReferrerOfAnExpungedChunkIsFoundInFileOrder) {
    // In the second case B's minus line comes before A's expire line, so nobody refers to A any
    // more. Two dedup lines of B still give one name, because the table is keyed by file name.
    struct Case {
        const char* story;
        std::vector<std::string> lines;
        std::vector<std::string> found;
    } cases[] = {
        {"dedup, then expire", {ChunkOfA(), DedupChunkOfB(), ExpireOfA()}, {"C:\\b.vhd"}},
        {"the referrer deleted in between",
         {ChunkOfA(), DedupChunkOfB(), MinusOfB(), ExpireOfA()},
         {}},
        {"expire before the dedup", {ChunkOfA(), ExpireOfA(), DedupChunkOfB()}, {}},
        {"a stored copy without its own chunk line", {DedupChunkOfB(), ExpireOfA()}, {}},
        {"two dedup lines of one file",
         {ChunkOfA(), DedupChunkOfB(), DedupChunkOfB("20240102020202"), ExpireOfA()},
         {"C:\\b.vhd"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Referrers(c.lines), c.found) << c.story;
    }
}

// A done file that does not open is deleted only when it is seen to be
// empty. One whose size could not be read either may hold referrers: it is
// kept and the pass stops the engine, as for a done file that is not empty.
TEST_F(DedupReferrersTest, ADoneFileThatCouldNotBeLookedAtIsKeptAndStopsTheEngine) {
    WriteDoneFile(kFile, {ChunkOfA(), DedupChunkOfB(), ExpireOfA()});
    const std::string before = ReadDoneFile(kFile);
    // The statement runs in a child process, so ending the engine there does not end the test run,
    // and the done file can be examined afterwards.
    EXPECT_EXIT(
        {
            QvFaultyFileSystem faulty;
            faulty.FailFactsOf(kFile, 1000);
            QvHashTable names(100, nullptr);
            Read_qvdone_LookingForDedupeReferencesOfExpungedChunks(&names, nullptr);
        },
        ::testing::ExitedWithCode(1), "");
    ASSERT_TRUE(Exists(DonePath(kFile)));
    EXPECT_EQ(ReadDoneFile(kFile), before);
}

TEST_F(DedupReferrersTest, AnEmptyDoneFileIsDeletedAndThePassGoesOn) {
    // The earlier date puts this file ahead of kFile in file order, so B is found only if the pass
    // goes on after deleting it.
    constexpr char kEmpty[] = "qv_done_20231201_0.dat";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kEmpty), ""));
    EXPECT_EQ(Referrers({ChunkOfA(), DedupChunkOfB(), ExpireOfA()}),
              std::vector<std::string>{"C:\\b.vhd"});
    EXPECT_FALSE(Exists(DonePath(kEmpty)));
}

TEST_F(DedupReferrersTest, DedupOfADedupIsNotFollowed) {
    std::string chained = DedupChunkOfB();
    Line second = qvdonetest::ChunkLine("00000000000000e5", "00000000000000e6", 0);
    second.hints = "d--";
    // The stored copy named here is B's chunk, itself a dedup line. No expire line is written, so
    // the log text is what shows that the chain was not followed.
    second.storedId = kChunkB;
    second.storedTime = "20240102010101";
    EXPECT_TRUE(Referrers({ChunkOfA(), chained, second.Compose()}).empty());
    EXPECT_TRUE(Logged("source chunk type is not '+', skip and continuing: "));
}

TEST_F(DedupReferrersTest, GovernanceAndZLinesAreIgnoredSilently) {
    std::string z = ChunkOfA();
    z[qvdone::kInstructionOffset] = 'z';
    EXPECT_TRUE(Referrers({z}).empty());
    EXPECT_FALSE(Logged("Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - bad"));
}

TEST_F(DedupReferrersTest, CheckPurgesTheReferrersAndRunsEveryElevenDays) {
    WriteDoneFile(kFile, {ChunkOfA(), DedupChunkOfB(), ExpireOfA()});
    EXPECT_TRUE(CheckAndRemove_Dedupe_Referrers_of_expunged_chunks(false, nullptr));
    EXPECT_EQ(sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) +
                                "qvstat_last_ref_expunged_chunks.txt"),
              "20240229");
    std::vector<std::string> lines = RecordLines(kFile);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ChunkOfA());
    // Purging keeps the line but turns its first character into '#' and adds a suffix, so later
    // passes read it as a comment.
    EXPECT_EQ(lines[1], "#" + DedupChunkOfB().substr(1) + "_purge_Fk_");
    EXPECT_TRUE(Logged("ERROR: CheckAndRemove_Dedupe_Referrers_of_expunged_chunks - "
                       "FOUND_EXPUNGED_REFERENCES, took "));

    sandbox_.Clock().Advance(10 * 86400000LL);
    EXPECT_FALSE(CheckAndRemove_Dedupe_Referrers_of_expunged_chunks(false, nullptr));
    EXPECT_TRUE(Logged("ran within within the last 11 days, so skip this time."));
    // The skipped call after 10 days must leave the marker alone: 10 + 2 = 12 days since the first
    // run is past the limit, while 2 days since the skipped call would not be. This run finds
    // nothing because B's line is already purged.
    sandbox_.Clock().Advance(2 * 86400000LL);
    EXPECT_FALSE(CheckAndRemove_Dedupe_Referrers_of_expunged_chunks(false, nullptr));
    EXPECT_TRUE(Logged("no_expunged_referrence, took "));
}

}  // namespace
