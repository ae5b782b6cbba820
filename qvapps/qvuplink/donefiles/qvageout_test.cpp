// The age-out of a storage id or vault target.
#include "donefiles/qvageout.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <string>
#include <vector>

#include "donelines/qvdonefiles_test_support.h"
#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"

namespace {

using qvdonetest::ChunkLine;
using qvdonetest::DoneFilesTest;
using qvdonetest::Line;
using qvdonetest::V4Line;

// A bare file name: the fixture's helpers take it as it is, and DonePath turns it into the full
// path that the log messages carry.
constexpr char kFile[] = "qv_done_20240101_0.dat";
// Part of each marker's file name along with the id, so a second run with this value and the same
// id in one test finds its marker and does nothing, unless the first was cut short.
constexpr char kWhen[] = "20240301000000";
// The same storage as the vault target id below it: the last three digits of v0000123 and the four
// of t0007 give 123 and 0007, joined as 1230007. In the same way 1230456 stands for
// c042_v0000123_t0456 further down.
constexpr char kStorage[] = "1230007";
// The vault target id of kStorage on this computer's cluster 042.
constexpr char kStorageCvt[] = "c042_v0000123_t0007";
// A full path, as it goes straight to the sandbox and to Exists without DonePath.
constexpr char kTodo[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\qv_todo_20240229_0.dat";

// A line that holds its own stored copy: the id it is named by and the id it is stored under are
// the same. A test makes a dedup line from it by pointing storedId at another line's id and
// setting the hints.
Line Whole(const std::string& name, const std::string& id, const std::string& cvt) {
    Line line;
    line.name = name;
    line.nameId = line.storedId = id;
    line.cvt = cvt;
    return line;
}

// Works on composed text, not on a Line, so that the result differs from its source in one
// character. With 'x' it gives the line that ends the version the source line recorded.
std::string WithKind(std::string line, char kind) {
    line[qvdone::kInstructionOffset] = kind;
    return line;
}

// A 16-digit hexadecimal time moved 2,001 ms back.
std::string Earlier(const std::string& hex) {
    // Sixteen digits and the closing null.
    char text[17];
    // The subtraction is unsigned, so a time below 2,001 would wrap round to a huge value. Callers
    // pass times well above that; the small ones are tested against literal results instead. The
    // padding to 16 digits keeps the offsets of all later fields in the line.
    snprintf(text, sizeof(text), "%016" PRIx64,
             static_cast<uint64_t>(std::stoull(hex, nullptr, 16) - 2001));
    return text;
}

// The line as a tweak leaves it (line version 5).
std::string Tweaked(Line line) {
    // The Line is passed by value, so the caller's copy keeps its old values and can still be
    // composed as the untouched line.
    line.mod = Earlier(line.mod);
    line.creation = Earlier(line.creation);
    // The last character must change whatever it was: 'f' becomes 'e' and anything else becomes
    // 'f', so 7 gives f. Writing 'f' every time would leave a hash that already ends in f as it
    // was.
    line.sha1.back() = line.sha1.back() == 'f' ? 'e' : 'f';
    return line.Compose();
}

class AgeOutTest : public DoneFilesTest {
protected:
    std::string Report(const std::string& name) {
        return sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) + name);
    }
    std::string Marker(const std::string& id, const std::string& when = kWhen) {
        return Report("qv_aged_" + id + "_" + when + ".txt");
    }
};

// One done file holds each kind of line the run must tell apart: a live one in the storage, one
// elsewhere, a dedup line, an expired version with its 'x' line, a hash ending in f, and a damaged
// line.
TEST_F(AgeOutTest, StorageIdTweaksItsLiveVersionsAndTheDedupLinesThatReferToThem) {
    Line a = Whole("C:\\a.txt", "00000000000000a1", kStorageCvt);
    Line other = Whole("C:\\b.txt", "00000000000000b1", qvdonetest::kCvt);
    Line dedup = Whole("C:\\c.txt", "00000000000000c1", qvdonetest::kCvt);
    dedup.hints = "d--";
    // The dedup line's own cvt names another target; what ties it to the storage is this id, which
    // belongs to line a. Matching on cvt alone would miss it.
    dedup.storedId = a.storedId;
    Line expired = Whole("C:\\d.txt", "00000000000000d1", kStorageCvt);
    Line endsInF = Whole("C:\\e.txt", "00000000000000e1", kStorageCvt);
    endsInF.sha1.back() = 'f';
    WriteDoneFile(kFile, {a.Compose(), other.Compose(), dedup.Compose(), expired.Compose(),
                          WithKind(expired.Compose(), 'x'), endsInF.Compose(), "5\tcut off"});
    ASSERT_TRUE(sandbox_.WriteFile(kTodo, "todo"));

    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    // The order of lines is kept and the unrelated ones come back unchanged. The expired version
    // stays as it was although its cvt matches, since its 'x' line means it is no longer live. The
    // cut-off line is turned into a '#' line in the same rewrite.
    EXPECT_EQ(RecordLines(kFile),
              (std::vector<std::string>{Tweaked(a), other.Compose(), Tweaked(dedup),
                                        expired.Compose(), WithKind(expired.Compose(), 'x'),
                                        Tweaked(endsInF), "#\tcut off_purge_Zek_"}));
    // Tweaked() builds the expected lines by its own rule, so this pins the letter itself.
    EXPECT_EQ(Tweaked(endsInF).substr(qvdone::kSha1LastCharOffset, 1), "e");
    EXPECT_EQ(BloatLineCount(kFile), 1);
    EXPECT_FALSE(Exists(kTodo));
    // Three lines count as tweaked: a, the dedup line and the one ending in f. The repaired
    // cut-off line is not counted.
    EXPECT_EQ(Report("qv_aged_last.txt"), std::string(kWhen) + "_00\n" + kWhen + "_3\n");
    EXPECT_EQ(Marker(kStorage), "1");
    EXPECT_TRUE(Logged("PERFORMING_AGE_OUT for qvstorageId=1230007, "
                       "qv_cvt_equivalent=c042_v0000123_t0007, instructionDateTime=" +
                       std::string(kWhen)));
    EXPECT_TRUE(Logged("HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDone - tweaking line with "
                       "qvFileId_dateTime=00000000000000a1_20240229123456, from filename=" +
                       DonePath(kFile)));

    // The same instruction again: nothing happens. A new one tweaks again.
    std::string before = ReadDoneFile(kFile);
    EXPECT_FALSE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    EXPECT_TRUE(Logged("already aged out qvstorageId=1230007, instructionDateTime=" +
                       std::string(kWhen) + " so returning without doing anything."));
    EXPECT_EQ(ReadDoneFile(kFile), before);
    // Only the date-time differs, which gives another marker name, so the run goes ahead.
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, "20240302000000"));
    // The second run starts from the already moved time, so the total is 4,002 ms.
    EXPECT_EQ(RecordLines(kFile)[0].substr(qvdone::kModTimeOffset, 16), Earlier(Earlier(a.mod)));
}

// A time is moved only if the result stays above zero: 2,002 (7d2) becomes 1, while 2,001 (7d1)
// would become 0 and is kept. A modification time that is too small keeps the whole line as it is;
// a creation time that is too small keeps only itself, and the rest is still tweaked.
TEST_F(AgeOutTest, TimesThatWouldGoNegativeAndHashesOfDashesAreKept) {
    struct Case {
        const char* name;
        const char* mod;
        const char* creation;
        bool dashes;
        const char* expectedMod;
        const char* expectedCreation;
        char expectedSha1Last;
        const char* logged;
    } cases[] = {
        {"mod of 2,001", "00000000000007d1", "0000018de5f00000", false, "00000000000007d1",
         "0000018de5f00000", '7', "because lastMod went negative"},
        {"mod of 2,002", "00000000000007d2", "0000018de5f00000", false, "0000000000000001",
         "0000018de5eff82f", 'f', nullptr},
        {"creation of 2,001", "0000018de5f0ffff", "00000000000007d1", false, "0000018de5f0f82e",
         "00000000000007d1", 'f', "because fileCreate went negative"},
        {"hash of dashes", "0000018de5f0ffff", "0000018de5f00000", true, "0000018de5f0f82e",
         "0000018de5eff82f", '-', nullptr},
    };
    int run = 0;
    for (const Case& c : cases) {
        Line line = Whole("C:\\a.txt", "00000000000000a1", kStorageCvt);
        line.mod = c.mod;
        line.creation = c.creation;
        std::string text = line.Compose();
        if (c.dashes) {
            // Done on the composed text, over the full hash length, so the fields after it stay at
            // their offsets. Such a line has its times moved but keeps its last dash.
            text.replace(qvdone::kSha1Offset, qvdone::kSha1Length, qvdone::kDashes40);
        }
        WriteDoneFile(kFile, {text});
        // Each case needs its own instruction, or the marker of the first would stop the others.
        // Thirteen characters and one digit make the required 14, so this serves at most ten
        // cases: an eleventh would give 15 digits and be refused.
        std::string when = "2024030100000" + std::to_string(run++);
        HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, when.c_str());
        std::string written = RecordLines(kFile)[0];
        EXPECT_EQ(written.substr(qvdone::kModTimeOffset, 16), c.expectedMod) << c.name;
        EXPECT_EQ(written.substr(qvdone::kCreationTimeOffset, 16), c.expectedCreation) << c.name;
        EXPECT_EQ(written[qvdone::kSha1LastCharOffset], c.expectedSha1Last) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << c.name;
        }
    }
}

TEST_F(AgeOutTest, NothingInTheStorageChangesNoDoneFile) {
    Line other = Whole("C:\\b.txt", "00000000000000b1", qvdonetest::kCvt);
    Line gone = Whole("C:\\d.txt", "00000000000000d1", kStorageCvt);
    WriteDoneFile(kFile, {other.Compose(), gone.Compose(), WithKind(gone.Compose(), 'x')});
    ASSERT_TRUE(sandbox_.WriteFile(kTodo, "todo"));
    std::string before = ReadDoneFile(kFile);
    EXPECT_FALSE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    EXPECT_EQ(ReadDoneFile(kFile), before);
    EXPECT_FALSE(Exists(kTodo));
    EXPECT_EQ(Report("qv_aged_last.txt"), std::string(kWhen) + "_00\n" + kWhen + "_0\n");
    EXPECT_EQ(Marker(kStorage), "1");
    EXPECT_TRUE(Logged("did not find any references still using qvstorageId=1230007"));
}

// An age-out cut short is not recorded as carried out: the next self-heal
// finishes it.
TEST_F(AgeOutTest, AgeOutCutShortIsCarriedOutAgain) {
    Line a = Whole("C:\\a.txt", "00000000000000a1", kStorageCvt);
    WriteDoneFile(kFile, {a.Compose()});
    std::string before = ReadDoneFile(kFile);
    {
        // The block ends the faults with the object, so the checks and the later runs work on an
        // undisturbed disk.
        QvFaultyFileSystem faulty;
        faulty.FailMoves(1, 20);
        EXPECT_FALSE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    }
    EXPECT_TRUE(Logged("HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDone - could not swap in tmp "
                       "qv_done_ file so bailing: " +
                       DonePath(kFile) + ".tmp"));
    // The rewritten lines were in the .tmp file, so a move that fails leaves the done file as it
    // was.
    EXPECT_EQ(ReadDoneFile(kFile), before);
    EXPECT_EQ(Marker(kStorage), "");
    {
        QvFaultyFileSystem faulty;
        // The second way to be cut short: the .tmp file cannot be opened for writing. Again no
        // marker may appear, or the run below would be turned away.
        faulty.FailOpens(1, 5, ".tmp");
        EXPECT_FALSE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    }
    EXPECT_EQ(Marker(kStorage), "");
    // Same id and same date-time as the two failed runs; it is accepted because neither left a
    // marker.
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    EXPECT_EQ(RecordLines(kFile), std::vector<std::string>{Tweaked(a)});
    EXPECT_EQ(Marker(kStorage), "1");
}

// A done file the disk stops reading part-way: the references in its unread
// rest would never be aged out, yet the age-out would be recorded as done
// for good. Nothing is recorded, and the next run ages them out.
TEST_F(AgeOutTest, ADoneFileReadOnlyInPartIsAgedOutByTheNextRun) {
    Line other = Whole("C:\\b.txt", "00000000000000b1", qvdonetest::kCvt);
    Line a = Whole("C:\\a.txt", "00000000000000a1", kStorageCvt);
    std::vector<std::string> lines;
    // The one reference comes last, behind 6,000 lines of another target. Lines of 175 bytes or
    // more put it past the 1,048,576 bytes that can be read, so a run that took the readable part
    // for the whole file would find nothing to tweak.
    while (lines.size() < 6000)
        lines.push_back(other.Compose());
    lines.push_back(a.Compose());
    WriteDoneFile(kFile, lines);
    const std::string before = ReadDoneFile(kFile);
    {
        QvFaultyFileSystem faulty;
        faulty.FailReadsOfAfterBytes(kFile, 1 << 20);
        EXPECT_FALSE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    }
    EXPECT_EQ(ReadDoneFile(kFile), before);
    EXPECT_EQ(Marker(kStorage), "");
    EXPECT_TRUE(
        Logged("a done file could not be read whole, so nothing is aged out of "
               "qvstorageId=1230007"));
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    // Shows that the reference behind the failing point was found once the whole file could be
    // read.
    EXPECT_EQ(RecordLines(kFile).back(), Tweaked(a));
    EXPECT_EQ(Marker(kStorage), "1");
}

// A done file that does not open is deleted only when it is seen to be
// empty: one whose size could not be read either may hold references, so
// the age-out records nothing and the next run ages them out.
TEST_F(AgeOutTest, ADoneFileThatCouldNotBeLookedAtIsKeptAndAgedOutByTheNextRun) {
    Line a = Whole("C:\\a.txt", "00000000000000a1", kStorageCvt);
    WriteDoneFile(kFile, {a.Compose()});
    const std::string before = ReadDoneFile(kFile);
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf(kFile, 1000);
        EXPECT_FALSE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    }
    // An assertion that ends the test, since comparing the contents means nothing if the file was
    // deleted.
    ASSERT_TRUE(Exists(DonePath(kFile)));
    EXPECT_EQ(ReadDoneFile(kFile), before);
    EXPECT_EQ(Marker(kStorage), "");
    EXPECT_TRUE(Logged("file was not zero length, filename=" + DonePath(kFile)));
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    EXPECT_EQ(RecordLines(kFile), std::vector<std::string>{Tweaked(a)});
    EXPECT_EQ(Marker(kStorage), "1");
}

// A todo list made before the age-out is never sent against the tweaked
// lines: a todo file the disk does not let go leaves every done file as it
// is, the age-out not recorded, and the next run ages out.
TEST_F(AgeOutTest, ATodoFileThatCouldNotBeRemovedWaitsForTheNextRun) {
    Line a = Whole("C:\\a.txt", "00000000000000a1", kStorageCvt);
    WriteDoneFile(kFile, {a.Compose()});
    ASSERT_TRUE(sandbox_.WriteFile(kTodo, "todo"));
    const std::string before = ReadDoneFile(kFile);
    {
        QvFaultyFileSystem faulty;
        faulty.FailDeletesOf("qv_todo_");
        EXPECT_FALSE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    }
    EXPECT_EQ(ReadDoneFile(kFile), before);
    EXPECT_TRUE(Exists(kTodo));
    EXPECT_EQ(Marker(kStorage), "");
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    EXPECT_EQ(RecordLines(kFile), std::vector<std::string>{Tweaked(a)});
    EXPECT_FALSE(Exists(kTodo));
    EXPECT_EQ(Marker(kStorage), "1");
}

// An empty done file, seen to be empty, is deleted and the age-out goes on.
TEST_F(AgeOutTest, AnEmptyDoneFileIsDeletedAndTheAgeOutGoesOn) {
    Line a = Whole("C:\\a.txt", "00000000000000a1", kStorageCvt);
    WriteDoneFile(kFile, {a.Compose()});
    constexpr char kEmpty[] = "qv_done_20231201_0.dat";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kEmpty), ""));
    // Deleting the empty file does not count as a failure: the other done file is still tweaked
    // and the result is true.
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    EXPECT_FALSE(Exists(DonePath(kEmpty)));
    EXPECT_EQ(RecordLines(kFile), std::vector<std::string>{Tweaked(a)});
}

TEST_F(AgeOutTest, VaultTargetAndStorageIdFindTheirLinesOfBothVersions) {
    Line inVault = Whole("C:\\a.txt", "00000000000000a1", qvdonetest::kCvt);
    Line inStorage = Whole("C:\\b.txt", "00000000000000b1", "c042_v0000123_t0456");
    // Each replacement is exactly as long as the field it covers (7, 40 and 16 characters); any
    // other length would shift the fields after it.
    auto v4 = [](const std::string& storage) {
        std::string line = V4Line('+', "---", '0');
        line.replace(qvdone::kV4StorageIdOffset, 7, storage);
        line.replace(qvdone::kV4Sha1Offset, 40, std::string(40, '1'));
        line.replace(qvdone::kV4CreationTimeOffset, 16, "0000018de5f00000");
        line.replace(qvdone::kV4ModTimeOffset, 16, "0000018de5f0ffff");
        return line;
    };
    // The expected values are written out, not computed: 0000018de5f00000 less 7d1 is
    // 0000018de5eff82f, and 0000018de5f0ffff less 7d1 is 0000018de5f0f82e.
    auto v4Tweaked = [&](const std::string& storage) {
        std::string line = v4(storage);
        line.replace(qvdone::kV4Sha1LastCharOffset, 1, "f");
        line.replace(qvdone::kV4CreationTimeOffset, 16, "0000018de5eff82f");
        line.replace(qvdone::kV4ModTimeOffset, 16, "0000018de5f0f82e");
        return line;
    };
    WriteDoneFile(kFile, {inVault.Compose(), inStorage.Compose(), v4("9999999")});
    // This target has no storage id of its own, as the log line below says, and the version 4 line
    // it reaches is the one whose storage field holds 9999999.
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvcvt_OutFromQvDoneFiles(qvdonetest::kCvt, kWhen));
    EXPECT_EQ(RecordLines(kFile), (std::vector<std::string>{Tweaked(inVault), inStorage.Compose(),
                                                            v4Tweaked("9999999")}));
    EXPECT_EQ(Marker(qvdonetest::kCvt), "1");
    EXPECT_TRUE(Logged("qv_cvt is part of a vault, no_qvstorageid: c042_v0001234_t0007"));

    // Writes the file afresh with untweaked lines, so the second half doesn't build on the first.
    // The date-time can be used again because the marker's name also holds the id.
    WriteDoneFile(kFile, {inVault.Compose(), inStorage.Compose(), v4("1230456")});
    // One storage id finds both versions: the version 4 line by its storage field, the version 5
    // line by the equivalent c042_v0000123_t0456.
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles("1230456", kWhen));
    EXPECT_EQ(RecordLines(kFile), (std::vector<std::string>{inVault.Compose(),
                                                            Tweaked(inStorage),
                                                            v4Tweaked("1230456")}));
}

TEST_F(AgeOutTest, ChunksOfALargeFileBringItsMetaLineAlong) {
    const std::string kBig = "C:\\big.iso";
    Line first = ChunkLine("00000000000000f1", "00000000000000e0", 0);
    Line second = ChunkLine("00000000000000f2", "00000000000000e0", 1);
    Line meta;
    meta.chunkType = "1";
    meta.nameId = "00000000000000e0";
    // The meta line has no stored copy of its own, hence the dashes; its nameId is the id that
    // both chunks give as their second argument.
    meta.storedId = "----------------";
    // Pointers, so that the loop changes the three lines themselves and not copies of them.
    for (Line* line : {&first, &second, &meta}) {
        line->name = kBig;
        line->cvt = kStorageCvt;
    }
    Line elsewhere = Whole("C:\\a.txt", "00000000000000a1", qvdonetest::kCvt);
    WriteDoneFile(kFile, {first.Compose(), second.Compose(), meta.Compose(), elsewhere.Compose()});
    EXPECT_TRUE(HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(kStorage, kWhen));
    EXPECT_EQ(RecordLines(kFile), (std::vector<std::string>{Tweaked(first), Tweaked(second),
                                                            Tweaked(meta), elsewhere.Compose()}));
    // The meta line counts as a tweaked line like the two chunks, which makes three.
    EXPECT_EQ(Report("qv_aged_last.txt"), std::string(kWhen) + "_00\n" + kWhen + "_3\n");
}

TEST_F(AgeOutTest, BadArgumentsChangeNothing) {
    // Covers null, wrong length, and right length with wrong characters. The path ending in
    // evilfiles has 10 characters of dots and backslashes and 9 of name, 19 in all, so a check of
    // length alone would let it through.
    struct Case {
        bool vault;
        const char* id;
        const char* when;
        const char* logged;
    } cases[] = {
        {false, nullptr, kWhen, "bad NULL argument."},
        {false, "123007", kWhen, "bad argument qvstorageidIn not 7 digits: 123007"},
        {false, kStorage, "2024030100000", "bad argument instructionDateTimeIn not 14 digits"},
        {true, "c042_v0001234_t007", kWhen, "bad argument qvcvtIn not 19 digits: "},
        {true, qvdonetest::kCvt, nullptr, "bad NULL argument."},
        // Values of the right length but not of their form never name a file.
        {true, "\\..\\..\\..\\evilfiles", kWhen,
         "bad argument qvcvtIn not 19 digits: \\..\\..\\..\\evilfiles"},
        {true, "c042_v0001234_t00/7", kWhen, "bad argument qvcvtIn not 19 digits: c042_v0001234_t00/7"},
        {false, "..\\..\\x", kWhen, "bad argument qvstorageidIn not 7 digits: ..\\..\\x"},
        {false, kStorage, "..\\..\\..\\x.txt",
         "bad argument instructionDateTimeIn not 14 digits: ..\\..\\..\\x.txt"},
        {true, qvdonetest::kCvt, "2024030100000\n", "bad argument instructionDateTimeIn not 14 digits"},
    };
    Line a = Whole("C:\\a.txt", "00000000000000a1", kStorageCvt);
    WriteDoneFile(kFile, {a.Compose()});
    std::string before = ReadDoneFile(kFile);
    for (const Case& c : cases) {
        bool result = c.vault ? HealingDoOnlyOnce_Age_qvcvt_OutFromQvDoneFiles(c.id, c.when)
                              : HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(c.id, c.when);
        EXPECT_FALSE(result) << c.logged;
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
    EXPECT_EQ(ReadDoneFile(kFile), before);
    // Not even the _00 line is there: the arguments are checked before the start is logged.
    EXPECT_EQ(Report("qv_aged_last.txt"), "");
    // Nothing was written beside the data folder either.
    EXPECT_FALSE(QvFile::FileExists(
        "C:\\ProgramData\\Quorvane\\evilfiles_20240301000000.txt"));
}

// Calls the three checks directly, with no done files. No text passes more than one of them.
// Letters of either case are accepted in a storage id, but the c of a vault target id must be
// lower case.
TEST(AgeOutFormTest, EachValueMustHaveItsDocumentedForm) {
    struct Case {
        const char* text;
        bool storageId;
        bool vaultTargetId;
        bool dateTime;
    } cases[] = {
        {"1230007", true, false, false},
        {"A1b2C3d", true, false, false},
        {"123-007", false, false, false},
        {"123000", false, false, false},
        {"12300070", false, false, false},
        {"c042_v0000123_t0007", false, true, false},
        {"C042_v0000123_t0007", false, false, false},
        {"c04x_v0000123_t0007", false, false, false},
        {"c042_v0000123_t000", false, false, false},
        {"c042_v0000123_t00077", false, false, false},
        {"\\..\\..\\..\\evilfiles", false, false, false},
        {"20240301000000", false, false, true},
        {"2024030100000", false, false, false},
        {"2024030100000a", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAgeOutStorageId(c.text), c.storageId) << c.text;
        EXPECT_EQ(IsAgeOutVaultTargetId(c.text), c.vaultTargetId) << c.text;
        EXPECT_EQ(IsAgeOutDateTime(c.text), c.dateTime) << c.text;
    }
    EXPECT_FALSE(IsAgeOutStorageId(nullptr));
    EXPECT_FALSE(IsAgeOutVaultTargetId(nullptr));
    EXPECT_FALSE(IsAgeOutDateTime(nullptr));
}

}  // namespace
