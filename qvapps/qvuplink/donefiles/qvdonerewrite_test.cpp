// Rewriting done files: the four operations and the skeleton under faults.
#include "donefiles/qvdonerewrite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "files/qvlock.h"
#include "qvfaultyfilesystem.h"
#include "text/qvhashtable.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// Runs the four rewriting operations on small done files in a sandbox, then the shared read, write
// and move steps under faults. Tests compose lines, write them to one or more done files, call an
// operation, and compare the lines, the bloat count and the log with what is expected. The fixture
// takes the file-id lock before each test, because the purge by names refreshes it. Faults come
// from a QvFaultyFileSystem that works while it is in scope, or from a directory put where the
// temporary file belongs.
constexpr char kFirst[] = "qv_done_20240101_0.dat";
// The dates rise from kFirst to kThird. Tests that carry an id into the next file, or stop after a
// failed move, count on kFirst being handled before kSecond.
constexpr char kSecond[] = "qv_done_20240105_0.dat";
constexpr char kThird[] = "qv_done_20240109_0.dat";

// Name id and stored id are the same, as for a file that holds its own copy. A removal of that id
// therefore matches on the name id first.
Line Named(const std::string& name, const std::string& id) {
    Line line;
    line.name = name;
    line.nameId = id;
    line.storedId = id;
    return line;
}

// Mirrors AppendCommentedOutLine for lines with at least one character. substr(1) throws on an
// empty string, so expectations for empty lines are written out by hand.
std::string Commented(const std::string& line, const std::string& marker) {
    return "#" + line.substr(1) + marker;
}

// Holds the lock for the length of a test and turns done-file names into the QvString paths the
// operations take.
class DoneRewriteTest : public DoneFilesTest {
protected:
    void SetUp() override {
        DoneFilesTest::SetUp();
        lock_ = QvLock::GrabFileBasedLock(
            "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\lock_qvfileid_4_hour_lock.lck", 14400,
            0);
        // A fatal failure in SetUp keeps the test body from running. Otherwise a null lock would
        // reach the purge, which takes null to mean that none is held.
        ASSERT_NE(lock_, nullptr);
    }
    void TearDown() override {
        // Released before the base class tears down, the reverse of the order in SetUp.
        QvLock::ReleaseFileBasedLock(lock_);
        DoneFilesTest::TearDown();
    }
    QvString Path(const char* name) { return QvString(DonePath(name).c_str()); }

    QvLockHandle* lock_ = nullptr;
};

// Covers the four shapes of line: a record, a comment, an empty line and a single character. The
// comment is the one that comes back unchanged.
TEST_F(DoneRewriteTest, CommentOutEntireFileCommentsEveryLineAndBloatsTen) {
    std::string line = Line().Compose();
    WriteDoneFile(kFirst, {line, "# kept", "", "x"});
    QvString path = Path(kFirst);
    EXPECT_TRUE(CommentOutEntireFile(&path));
    EXPECT_EQ(RecordLines(kFirst),
              (std::vector<std::string>{Commented(line, "_purge_via_cmdline_"), "# kept",
                                        "_purge_via_cmdline_", "#_purge_via_cmdline_"}));
    EXPECT_EQ(BloatLineCount(kFirst), 10);
    EXPECT_TRUE(Logged("CommentOutEntireFile - successfully commented out qv_done_ file: "));
    // The move takes the temporary file away, so none is left after success.
    EXPECT_FALSE(Exists(DonePath(kFirst) + ".tmp"));
}

// Comments alone count as success without a rewrite, while a missing file and a null path answer
// false.
TEST_F(DoneRewriteTest, CommentOutEntireFileOfCommentsChangesNothing) {
    WriteDoneFile(kFirst, {"# one", "# two"});
    QvString path = Path(kFirst);
    EXPECT_TRUE(CommentOutEntireFile(&path));
    // Comparing the whole file also shows that no bloat lines were added.
    EXPECT_EQ(ReadDoneFile(kFirst), "# one\n# two\n");
    EXPECT_TRUE(Logged("WARNING: CommentOutEntireFile - we did not modify a single line so not "
                       "replacing: "));
    // kSecond was never written, so the open fails and the kLeave setting ends the call there.
    QvString missing = Path(kSecond);
    EXPECT_FALSE(CommentOutEntireFile(&missing));
    EXPECT_TRUE(Logged("WARNING: CommentOutEntireFile, could not QvOpenFileReadOnly_C1, err="));
    EXPECT_FALSE(CommentOutEntireFile(nullptr));
}

// The name stands first, alone and last in the three files, so the match does not depend on its
// position or on the file.
TEST_F(DoneRewriteTest, PurgeRemovesANameFromEveryDoneFile) {
    Line doc = Named("C:\\doc.txt", "00000000000000a1");
    Line other = Named("C:\\other.txt", "00000000000000a2");
    WriteDoneFile(kFirst, {doc.Compose(), other.Compose()});
    WriteDoneFile(kSecond, {doc.Compose()});
    WriteDoneFile(kThird, {other.Compose(), doc.Compose()});
    QvHashTable names(100, nullptr);
    names.Insert("C:\\doc.txt", nullptr);
    QvString tag("dupFidQvDoneA_");
    EXPECT_TRUE(PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, &tag, lock_));
    // The tag follows the marker directly: "_purge_Fk_" and "dupFidQvDoneA_" make
    // "_purge_Fk_dupFidQvDoneA_".
    std::string purged = Commented(doc.Compose(), "_purge_Fk_dupFidQvDoneA_");
    EXPECT_EQ(RecordLines(kFirst), (std::vector<std::string>{purged, other.Compose()}));
    EXPECT_EQ(RecordLines(kSecond), (std::vector<std::string>{purged}));
    EXPECT_EQ(RecordLines(kThird), (std::vector<std::string>{other.Compose(), purged}));
    for (const char* name : {kFirst, kSecond, kThird}) {
        EXPECT_EQ(BloatLineCount(name), 1) << name;
    }
    // The LF at the end of the expected text shows that nothing about meta lines follows when
    // metaKeys is null.
    EXPECT_TRUE(Logged("PurgeFileNamesFromAllQvDoneFiles - found 3 qv_done_ files, will remove 1 "
                       "fileNames\n"));
}

// One line for each malformed shape, in the order the purge tests for them, and a good line that
// has to survive.
TEST_F(DoneRewriteTest, PurgeCommentsOutMalformedLinesWithTheirMarkers) {
    std::string good = Line().Compose();
    // 143 is the greatest length that is still too short.
    std::string shortLine(143, 'x');
    // Longer than 143 characters, so it passes the general limit, but too short for version 5.
    std::string cutV5 = good.substr(0, 216);
    std::string otherVersion = "7" + good.substr(1);
    // Cut where the byte count starts and given a count and a tab with no name behind them, so
    // only the file name is missing.
    std::string noName = good.substr(0, qvdone::kByteCountOffsetPlain) + "1\t";
    WriteDoneFile(kFirst, {shortLine, cutV5, otherVersion, noName, good});
    QvHashTable names(100, nullptr);
    // Matches no line; it is there because an empty table without metaKeys is refused. The true
    // answer below comes from the malformed lines alone.
    names.Insert("C:\\nothing.txt", nullptr);
    EXPECT_TRUE(PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock_));
    EXPECT_EQ(RecordLines(kFirst),
              (std::vector<std::string>{Commented(shortLine, "_purge_A_"),
                                        Commented(cutV5, "_purge_D_"),
                                        Commented(otherVersion, "_purge_C_"),
                                        Commented(noName, "_purge_E_"), good}));
}

// Both lines carry the same file name and the id b2, but just the one with chunk type "1" may be
// taken by a meta key.
TEST_F(DoneRewriteTest, PurgeByMetaKeyTakesTheLargeFileLineOnly) {
    Line meta;
    meta.chunkType = "1";
    meta.storedId = "----------------";
    meta.nameId = "00000000000000b2";
    meta.eventTime = "20240101010101";
    meta.name = "C:\\big.vhd";
    Line chunk = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 0);
    chunk.name = "C:\\big.vhd";
    WriteDoneFile(kFirst, {chunk.Compose(), meta.Compose()});
    // Left empty on purpose: with metaKeys given, the purge runs without names.
    QvHashTable names(100, nullptr);
    QvHashTable metaKeys(100, nullptr);
    // The name id and event time of the meta line, joined by "_" just as the purge builds its key.
    metaKeys.Insert("00000000000000b2_20240101010101", nullptr);
    EXPECT_TRUE(PurgeFileNamesFromAllQvDoneFiles(&names, &metaKeys, nullptr, lock_));
    EXPECT_EQ(RecordLines(kFirst),
              (std::vector<std::string>{chunk.Compose(),
                                        Commented(meta.Compose(), "_purge_G_Meta_")}));
    EXPECT_TRUE(Logged("will remove 0 fileNames and 1 meta lines"));
}

// A null table and an empty one are refused before the lock is refreshed; after that, a lost lock
// stops a purge that would have matched.
TEST_F(DoneRewriteTest, PurgeArgumentsAndALostLock) {
    QvHashTable names(100, nullptr);
    EXPECT_FALSE(PurgeFileNamesFromAllQvDoneFiles(nullptr, nullptr, nullptr, lock_));
    EXPECT_FALSE(PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock_));
    EXPECT_TRUE(Logged("PurgeFileNamesFromAllQvDoneFiles - called with zero items in hash."));

    std::string line = Named("C:\\doc.txt", "00000000000000a1").Compose();
    WriteDoneFile(kFirst, {line});
    names.Insert("C:\\doc.txt", nullptr);
    // Deletes the lock file behind the handle's back, so that the refresh at the start of the
    // purge fails.
    QvBestEffort(QvFile::DeleteFile(&lock_->lockFilePath), "test clean-up");
    sandbox_.Clock().Advance(60000);
    EXPECT_FALSE(PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock_));
    // The line carries the listed name, so its survival is due to the lock check and not to a
    // missing match.
    EXPECT_EQ(ReadDoneFile(kFirst), line + "\n");
}

// Traces the growing set: a1 is listed, dedup is stored as a1 and brings in its name id b2, and
// laterB in the next file is then removed although it never mentions a1.
TEST_F(DoneRewriteTest, RemovingAStoredCopyIdFollowsTheFileNamesThatPointAtIt) {
    Line stored = Named("C:\\a.txt", "00000000000000a1");
    Line dedup = Named("C:\\b.txt", "00000000000000b2");
    dedup.hints = "d--";
    dedup.storedId = "00000000000000a1";
    Line laterB = Named("C:\\b.txt", "00000000000000b2");
    laterB.eventTime = laterB.storedTime = "20240301000000";
    Line unrelated = Named("C:\\c.txt", "00000000000000c3");
    // A governance line with dashes in place of both ids; the removal leaves it as it is.
    Line governance;
    governance.hints = "uxe";
    governance.chunkType = "-";
    governance.storedId = "----------------";
    governance.nameId = "----------------";
    WriteDoneFile(kFirst, {stored.Compose(), dedup.Compose(), governance.Compose()});
    WriteDoneFile(kSecond, {laterB.Compose(), unrelated.Compose()});
    QvStringVector ids;
    ids.AddCopy("00000000000000a1");
    // Too short to be an id: it is logged and left out, and the valid id beside it still takes
    // effect.
    ids.AddCopy("short");
    EXPECT_TRUE(RemoveTheseQvFileIdsFromAllQvDoneFiles(&ids));
    EXPECT_EQ(RecordLines(kFirst),
              (std::vector<std::string>{Commented(stored.Compose(), "_purge_RmFiDc_"),
                                        Commented(dedup.Compose(), "_purge_RmFiDd_"),
                                        governance.Compose()}));
    // laterB gets the name-id marker "_purge_RmFiDc_", which it can get only if b2 was added while
    // kFirst was read.
    EXPECT_EQ(RecordLines(kSecond),
              (std::vector<std::string>{Commented(laterB.Compose(), "_purge_RmFiDc_"),
                                        unrelated.Compose()}));
    EXPECT_TRUE(Logged("ERROR: RemoveTheseQvFileIdsFromAllQvDoneFiles, bad qvFileIdLen: short"));
    EXPECT_TRUE(Logged("RemoveTheseQvFileIdsFromAllQvDoneFiles - adding short file name "
                       "Id=00000000000000b2 because it contains "
                       "curFileInDatacenterId_qvFileId=00000000000000a1"));
}

// The same id c3 is found once as a stored copy and once as a chunk file id, and the two lines get
// different markers.
TEST_F(DoneRewriteTest, RemovingAChunkIdAndMalformedLines) {
    Line chunk = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 0);
    Line dedupChunk = qvdonetest::ChunkLine("00000000000000d4", "00000000000000e5", 0);
    dedupChunk.hints = "d--";
    // c3 appears here behind the prefix "cf", 18 characters in all. Just a 16-digit id can match,
    // so the marker below shows that the comparison is made without the prefix.
    dedupChunk.chunkFileId = "cf00000000000000c3";
    std::string shortLine(140, 'x');
    WriteDoneFile(kFirst, {chunk.Compose(), dedupChunk.Compose(), shortLine, ""});
    QvStringVector ids;
    ids.AddCopy("00000000000000c3");
    EXPECT_TRUE(RemoveTheseQvFileIdsFromAllQvDoneFiles(&ids));
    // The empty line has nothing to replace with "#", so it comes back as the marker alone.
    EXPECT_EQ(RecordLines(kFirst),
              (std::vector<std::string>{Commented(chunk.Compose(), "_purge_RmFiDd_"),
                                        Commented(dedupChunk.Compose(), "_purge_RmFiDe_"),
                                        Commented(shortLine, "_purge_G_"), "_purge_G_"}));
    QvStringVector none;
    EXPECT_FALSE(RemoveTheseQvFileIdsFromAllQvDoneFiles(&none));
    EXPECT_TRUE(Logged("RemoveTheseQvFileIdsFromAllQvD - called with zero items."));
}

// First a file of 1000 good lines, which change in their first character alone, then a file of bad
// lines, which get markers and make the answer false.
TEST_F(DoneRewriteTest, CommentOutAllLinesMarksOnlyBadLinesAndDeletesTodoFiles) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        Line line = Named("C:\\f" + std::to_string(i), "00000000000000a1");
        lines.push_back(line.Compose());
    }
    WriteDoneFile(kFirst, lines);
    WriteDoneFile("qv_todo_20240101_0.dat", {"1 todo"});
    QvString path = Path(kFirst);
    EXPECT_TRUE(CommentOutAllLinesInQvDoneAndBloatItByOneLine(&path));
    std::vector<std::string> after = RecordLines(kFirst);
    ASSERT_EQ(after.size(), 1000u);
    // ASSERT ends the test at the first wrong line, where EXPECT could report a thousand.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(after[i], "#" + lines[i].substr(1));
    }
    EXPECT_EQ(BloatLineCount(kFirst), 1);
    EXPECT_FALSE(Exists(DonePath("qv_todo_20240101_0.dat")));
    EXPECT_TRUE(Logged("Leaving CommentOutAllLinesInQvDoneAndBloatItByOneLine - all finished, "
                       "commented out 1000 lines in qvdone files"));

    std::string longBad = "7" + lines[0].substr(1);
    WriteDoneFile(kSecond, {"", "short", longBad});
    QvString second = Path(kSecond);
    // The file is rewritten, as the next check shows, but none of its lines is a well-formed
    // version-4 or version-5 line, so the count stays 0.
    EXPECT_FALSE(CommentOutAllLinesInQvDoneAndBloatItByOneLine(&second));
    // The empty line was turned into "?" first, hence "#_purge_Raa_" with its "#", unlike in
    // CommentOutEntireFile.
    EXPECT_EQ(RecordLines(kSecond),
              (std::vector<std::string>{"#_purge_Raa_", "#hort_purge_Raa_",
                                        Commented(longBad, "_purge_Rbb_")}));
}

// A todo list made from the old lines is never left to be sent against the
// new ones: a todo file the disk does not let go (or a folder it does not
// list) leaves the done file as it is, for a run that can remove it.
TEST_F(DoneRewriteTest, CommentOutWaitsForTheTodoFilesToGo) {
    const std::string line = Named("C:\\f", "00000000000000a1").Compose();
    WriteDoneFile(kFirst, {line});
    WriteDoneFile("qv_todo_20240101_0.dat", {"1 todo"});
    const std::string before = ReadDoneFile(kFirst);
    QvString path = Path(kFirst);
    {
        // Lives inside the braces so that deletes work again for the second call.
        QvFaultyFileSystem faulty;
        faulty.FailDeletesOf("qv_todo_");
        EXPECT_FALSE(CommentOutAllLinesInQvDoneAndBloatItByOneLine(&path));
    }
    EXPECT_EQ(ReadDoneFile(kFirst), before);
    EXPECT_TRUE(Exists(DonePath("qv_todo_20240101_0.dat")));
    EXPECT_TRUE(Logged("could not remove " + DonePath("qv_todo_20240101_0.dat") +
                       ", so nothing is rewritten"));
    // The same call now succeeds, so the refused run left nothing behind that gets in its way.
    EXPECT_TRUE(CommentOutAllLinesInQvDoneAndBloatItByOneLine(&path));
    EXPECT_EQ(RecordLines(kFirst), std::vector<std::string>{"#" + line.substr(1)});
    EXPECT_FALSE(Exists(DonePath("qv_todo_20240101_0.dat")));
}

// A temporary file that cannot be written leaves the done file as it was:
// nothing was commented out, so the answer is false (the self-heal then
// counts no change) and no line says it finished.
TEST_F(DoneRewriteTest, CommentOutAllLinesWhoseTemporaryCannotBeWrittenAnswersFalse) {
    const std::string line = Named("C:\\f", "00000000000000a1").Compose();
    WriteDoneFile(kFirst, {line, line});
    const std::string before = ReadDoneFile(kFirst);
    // Something that is no file stands where the temporary file goes.
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists((DonePath(kFirst) + ".tmp").c_str()));
    QvString path = Path(kFirst);
    EXPECT_FALSE(CommentOutAllLinesInQvDoneAndBloatItByOneLine(&path));
    EXPECT_EQ(ReadDoneFile(kFirst), before);
    EXPECT_TRUE(Logged("ERROR: CommentOutAllLinesInQvDoneAndBloatItByOneLine - could not write "
                       "tmp qv_done_ file so bailing: "));
    // The result returns before the closing log line, so the log does not claim a finished run.
    EXPECT_FALSE(Logged("all finished, commented out"));
}

// A missing file is treated like an empty one: it gets one bloat line, yet the answer is false
// because no record was commented out.
TEST_F(DoneRewriteTest, CommentOutAllLinesBloatsAMissingDoneFile) {
    QvString path = Path(kFirst);
    EXPECT_FALSE(CommentOutAllLinesInQvDoneAndBloatItByOneLine(&path));
    EXPECT_EQ(BloatLineCount(kFirst), 1);
    QvString shortPath("C:\\qv_done_20240101_0.dat");
    EXPECT_FALSE(CommentOutAllLinesInQvDoneAndBloatItByOneLine(&shortPath));
    EXPECT_TRUE(Logged("bad argument fullPathQvDone not at least 28 digits: "));
}

// A move that keeps failing leaves every done file whole and stops the
// operation; no later file is touched.
TEST_F(DoneRewriteTest, FailedMoveLeavesTheOldFileWholeAndStops) {
    std::string line = Named("C:\\doc.txt", "00000000000000a1").Compose();
    WriteDoneFile(kFirst, {line, line});
    WriteDoneFile(kSecond, {line});
    QvHashTable names(100, nullptr);
    names.Insert("C:\\doc.txt", nullptr);
    QvFaultyFileSystem faulty;
    // Fails moves 1 to 20, which is every attempt the swap makes for one file.
    faulty.FailMoves(1, 20);
    // Taken as a baseline, so that time slept during set-up does not count.
    int64_t slept = sandbox_.Clock().SleptMilliseconds();
    EXPECT_FALSE(PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock_));
    // Exactly 20 also shows that no move was tried for kSecond.
    EXPECT_EQ(faulty.MoveCalls(), 20);
    // The pauses lie between attempts, so 20 attempts sleep 19 times: 3800 ms.
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds() - slept, 19 * 200);
    EXPECT_EQ(ReadDoneFile(kFirst), line + "\n" + line + "\n");
    EXPECT_EQ(ReadDoneFile(kSecond), line + "\n");
    EXPECT_TRUE(Logged("ERROR: PurgeFileNamesFromAllQvDoneFiles - could not swap in tmp qv_done_ "
                       "file so bailing: "));
    EXPECT_FALSE(Logged("Leaving PurgeFileNamesFromAllQvDoneFiles"));
}

TEST_F(DoneRewriteTest, MoveThatSucceedsOnTheLastAttemptCompletesTheRewrite) {
    std::string line = Named("C:\\doc.txt", "00000000000000a1").Compose();
    WriteDoneFile(kFirst, {line});
    QvHashTable names(100, nullptr);
    names.Insert("C:\\doc.txt", nullptr);
    QvFaultyFileSystem faulty;
    // One failure fewer than the limit: the 20th attempt goes through, and the result is the same
    // as without faults.
    faulty.FailMoves(1, 19);
    EXPECT_TRUE(PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock_));
    EXPECT_EQ(RecordLines(kFirst), (std::vector<std::string>{Commented(line, "_purge_Fk_")}));
}

// A temporary file that cannot be written leaves the done file as it was;
// the operation goes on with the next file.
TEST_F(DoneRewriteTest, FailedWriteLeavesTheFileAndGoesOn) {
    std::string line = Named("C:\\doc.txt", "00000000000000a1").Compose();
    WriteDoneFile(kFirst, {line});
    WriteDoneFile(kSecond, {line});
    QvHashTable names(100, nullptr);
    names.Insert("C:\\doc.txt", nullptr);
    // Something that is no file stands where the temporary file goes.
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists((DonePath(kFirst) + ".tmp").c_str()));
    // True on account of kSecond alone, since kFirst could not be written.
    EXPECT_TRUE(PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock_));
    EXPECT_EQ(ReadDoneFile(kFirst), line + "\n");
    EXPECT_EQ(RecordLines(kSecond), (std::vector<std::string>{Commented(line, "_purge_Fk_")}));
    EXPECT_TRUE(Logged("ERROR: PurgeFileNamesFromAllQvDoneFiles - could not write tmp qv_done_ "
                       "file so bailing: "));
    // A failed write does not end the run early, so the closing line is logged, unlike after a
    // failed move.
    EXPECT_TRUE(Logged("Leaving PurgeFileNamesFromAllQvDoneFiles"));
}

// A file that was not read to its end must not be replaced, or the lines not yet read would be
// lost; the skip shows as false.
TEST_F(DoneRewriteTest, ReadErrorLeavesTheFileUntouched) {
    std::string line = Named("C:\\doc.txt", "00000000000000a1").Compose();
    WriteDoneFile(kFirst, {line, line});
    QvString path = Path(kFirst);
    QvFaultyFileSystem faulty;
    faulty.FailReads(1);
    EXPECT_FALSE(CommentOutEntireFile(&path));
    EXPECT_EQ(ReadDoneFile(kFirst), line + "\n" + line + "\n");
    EXPECT_TRUE(Logged("ERROR: could not read done file to its end"));
}

// The last line of an append that was cut short has no LF; a rewrite keeps
// its bytes but comments it out, so the next append does not run into it.
TEST_F(DoneRewriteTest, UnfinishedLastLineIsCommentedOut) {
    std::string line = Named("C:\\doc.txt", "00000000000000a1").Compose();
    std::string torn = line.substr(0, 230);
    // Written raw, because WriteDoneFile ends each line with an LF and could not leave a torn one.
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFirst), line + "\n" + torn));
    QvHashTable names(100, nullptr);
    // Matches neither line, so the rewrite and the true answer are due to the torn tail alone.
    names.Insert("C:\\other.txt", nullptr);
    EXPECT_TRUE(PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock_));
    EXPECT_EQ(RecordLines(kFirst),
              (std::vector<std::string>{line, Commented(torn, "_purge_torn_tail_")}));
    EXPECT_TRUE(Logged("ERROR: PurgeFileNamesFromAllQvDoneFiles - unfinished last line, "
                       "commenting out: "));
}

// An empty file does not open for reading, its size is known to be 0, and this operation deletes
// such a file. The answer is still false, as no line was commented out.
TEST_F(DoneRewriteTest, UnopenableDoneFilesAreDeletedWhenEmpty) {
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFirst), ""));
    QvStringVector ids;
    ids.AddCopy("00000000000000a1");
    EXPECT_FALSE(RemoveTheseQvFileIdsFromAllQvDoneFiles(&ids));
    EXPECT_FALSE(Exists(DonePath(kFirst)));
    EXPECT_TRUE(Logged("WARNING: RemoveTheseQvFileIdsFromAllQvDoneFiles, could not "
                       "QvOpenFileReadOnly L, err="));
}

// A done file that does not open and whose size cannot be read either may
// hold records: no rewrite deletes it as an empty one, or adds to it.
TEST_F(DoneRewriteTest, ADoneFileThatCouldNotBeLookedAtIsNeverDeletedNorBloated) {
    const std::string line = Named("C:\\doc.txt", "00000000000000a1").Compose();
    QvHashTable names(100, nullptr);
    names.Insert("C:\\other.txt", nullptr);
    QvStringVector ids;
    ids.AddCopy("00000000000000b2");
    QvString path = Path(kFirst);
    // The three operations that may delete or bloat an unopenable file. CommentOutEntireFile is
    // absent because it returns before it looks at the size.
    const struct {
        const char* operation;
        std::function<void()> run;
    } cases[] = {
        {"purge of names",
         [&] { PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock_); }},
        {"removal of ids", [&] { RemoveTheseQvFileIdsFromAllQvDoneFiles(&ids); }},
        {"comment out and bloat", [&] { CommentOutAllLinesInQvDoneAndBloatItByOneLine(&path); }},
    };
    for (const auto& c : cases) {
        // Written afresh for each operation, so that none depends on what the one before it left.
        WriteDoneFile(kFirst, {line});
        {
            QvFaultyFileSystem faults;
            faults.FailFactsOf(kFirst, 1000);
            c.run();
        }
        // Read after the fault has gone out of scope. The exact text rules out both a delete and
        // an added bloat line.
        EXPECT_EQ(ReadDoneFile(kFirst), line + "\n") << c.operation;
        EXPECT_TRUE(Logged("file was not zero length")) << c.operation;
    }
}

}  // namespace
