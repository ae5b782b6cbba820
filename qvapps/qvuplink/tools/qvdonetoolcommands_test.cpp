// The done-file and XML tool commands in process: their exact answers, the
// refused arguments and the quiet end when the four-hour lock is held.
#include "tools/qvdonetoolcommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "log/qvlogcapture_test_support.h"
#include "passcommand/qvbackuppass.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

// Ends with a backslash, so the tests append "qvbackup\\..." or "qvreports\\" directly.
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

class QvDoneToolCommandsTest : public ::testing::Test {
protected:
    // Runs after sandbox_ and log_ are constructed. The cached folders and process-wide facts are
    // dropped before InitGlobalStatePaths, so that the paths are not built from what an earlier
    // test in this process left behind.
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvSystem::ForgetProcessWideFactsForTesting();
        QvUiUtil::InitGlobalStatePaths();
    }
    void TearDown() override {
        // Runs after each test, so the release also gets a null handle from the tests that took no
        // lock.
        QvLock::ReleaseFileBasedLock(held_);
        QvSystem::ForgetProcessWideFactsForTesting();
    }
    // Each line of the output without the process id of the head.
    static std::string WithoutPid(const std::string& out) {
        std::string text = out;
        const std::string head = "qvuplink: (processId=";
        // Replaces the digits between the head and the next ')', so "(processId=4312)" becomes
        // "(processId=N)". The head itself stays in the text, so the search has to move past it
        // after each replacement or it would find the same place forever.
        for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at)) {
            size_t close = text.find(')', at);
            text.replace(at + head.size(), close - at - head.size(), "N");
            at += head.size();
        }
        return text;
    }

    // Declared first because log_ is constructed from it; members are built in declaration order.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    // Kept in the fixture rather than in the test, so that TearDown releases the lock even when an
    // ASSERT ends the test early.
    QvLockHandle* held_ = nullptr;
};

TEST_F(QvDoneToolCommandsTest, ProbesAndXmlJobsAnswerExactly) {
    // The attribute value is stored escaped ("Ann &amp; Bob"). The expected answer "Ann & Bob"
    // therefore shows that -xmlattr decodes what it finds.
    ASSERT_TRUE(sandbox_.WriteFile(
        "C:\\tmp\\foo.xml", "<?xml version=\"1.0\"?>\n<host friendlyname=\"Ann &amp; Bob\" />\n"));
    struct Case {
        // One command line and its whole expected standard output; line[0] is the option itself
        // and also names the case when an expectation fails.
        QvOptionHandler handler;
        std::vector<const char*> line;
        const char* out;
    };
    const Case cases[] = {
        {QvBetaCommand, {"-beta"}, "TRUE\n"},
        {QvXmlEncodeCommand,
         {"-xmlencode", "foo&bar<\"x\">"},
         "qvuplink: (processId=N) run with -xmlencode of string=foo&bar<\"x\">\n"
         "Success, encodedStr=foo&amp;bar&lt;&quot;x&quot;&gt;\n"},
        {QvXmlDecodeCommand,
         {"-xmldecode", "foo&#39;bar&amp;"},
         "qvuplink: (processId=N) run with -xmldecode of string=foo&#39;bar&amp;\n"
         "Success, decodedStr=foo'bar&\n"},
        {QvXmlAttrCommand,
         {"-xmlattr", "friendlyname", "C:\\tmp\\foo.xml"},
         "qvuplink: (processId=N) run with -xmlattr of string=friendlyname, "
         "fileToParse=C:\\tmp\\foo.xml\nSuccess, xmlattr=Ann & Bob\n"},
        {QvXmlAttrCommand,
         {"-xmlattr", "hostname", "C:\\tmp\\foo.xml"},
         "qvuplink: (processId=N) run with -xmlattr of string=hostname, "
         "fileToParse=C:\\tmp\\foo.xml\nFAILED to find xmlattr=hostname\n"},
    };
    for (const Case& c : cases) {
        QvHandlerAnswer answer = QvRunHandler(c.handler, c.line);
        // A single exit code serves all the cases because a lookup that finds nothing, as with
        // hostname, also ends with 0. Scripts have to read the text to tell the two apart.
        EXPECT_EQ(answer.exitCode, 0) << c.line[0];
        EXPECT_EQ(WithoutPid(answer.out), c.out) << c.line[0];
    }
}

TEST_F(QvDoneToolCommandsTest, SizesOutsideTheirRangeEndWithTheUsageBeforeTouchingAFile) {
    const std::string done = std::string(kData) + "qvbackup\\qv_done_20240101_0.dat";
    ASSERT_TRUE(sandbox_.WriteFile(done, "x\n"));
    // The message is a std::string here because some cases append the path of the done file, which
    // is only known at run time.
    struct Case {
        QvOptionHandler handler;
        std::vector<const char*> line;
        std::string message;
    };
    // The sizes lie just outside both ends of each range: 0 and 101 for 1-100, 0 and 1001 for
    // 1-1000. The last case has a valid size of 1, so the missing file is the only reason left to
    // refuse it.
    const Case cases[] = {
        {QvBigHashTableTestCommand,
         {"-bighashtabletest", "0"},
         "ERROR: -bighashtabletest please specify 1-100 for GBytes: 0"},
        {QvBigHashTableTestCommand,
         {"-bighashtabletest", "101"},
         "ERROR: -bighashtabletest please specify 1-100 for GBytes: 101"},
        {QvBloatQvDoneCommand,
         {"-bloatqvdone", done.c_str(), "0"},
         "ERROR: -bloatqvdone please specify 1-1000 for MBytes" + done},
        {QvBloatQvDoneCommand,
         {"-bloatqvdone", done.c_str(), "1001"},
         "ERROR: -bloatqvdone please specify 1-1000 for MBytes" + done},
        {QvBloatQvDoneCommand,
         {"-bloatqvdone", "C:\\nothere\\qv_done_20240101_0.dat", "1"},
         "ERROR: qv_done_ file does not exist: C:\\nothere\\qv_done_20240101_0.dat"},
    };
    for (const Case& c : cases) {
        QvHandlerAnswer answer = QvRunHandler(c.handler, c.line);
        EXPECT_EQ(answer.exitCode, 1) << c.message;
        EXPECT_EQ(answer.out, "") << c.message;
        // rfind with position 0 matches only at the very start, so this is a "starts with" test.
        // The usage text that follows the message is left unchecked, and may change without
        // breaking this test.
        EXPECT_EQ(answer.err.rfind("\n" + c.message + "\n\n", 0), 0u) << answer.err;
    }
    // The done file still holds its two bytes, so a refused size appended nothing.
    EXPECT_EQ(sandbox_.ReadFile(done), "x\n");
}

TEST_F(QvDoneToolCommandsTest, BloatQvDoneAppendsItsLinesAndPrintsBothSizes) {
    const std::string done = std::string(kData) + "qvbackup\\qv_done_20240101_0.dat";
    // Seven bytes with the line feed, which is the "7 (0 MBytes)" expected below, and one line
    // that the count below has to include.
    ASSERT_TRUE(sandbox_.WriteFile(done, "# head\n"));
    QvHandlerAnswer answer =
        QvRunHandler(QvBloatQvDoneCommand, {"-bloatqvdone", done.c_str(), "1"});
    EXPECT_EQ(answer.exitCode, 0);
    const std::string text = sandbox_.ReadFile(done);
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(lines, 1u + 854u);
    // The megabytes are a whole-number division by 1048576, so any part of a megabyte is dropped.
    // The final size is taken from the file itself, which ties the printed number to what was
    // really written.
    EXPECT_EQ(answer.out, "ORIGINALLY: qv_done size: 7 (0 MBytes)\nDONE: qv_done finished size: " +
                              std::to_string(text.size()) + " (" +
                              std::to_string(text.size() / 1048576) + " MBytes)\n");
}

TEST_F(QvDoneToolCommandsTest, BloatQvFileIdsAddsFakeEntriesUnderFreshIds) {
    const std::string fileIds = std::string(kData) + "qvbackup\\qvfileids.dat";
    const std::string lastId = std::string(kData) + "qvbackup\\qvlastassignedfileid.dat";
    // No last assigned id exists in the sandbox yet, so the command has nothing to count on from
    // and must fail.
    QvHandlerAnswer unreadable = QvRunHandler(QvBloatQvFileIdsCommand, {"-bloatqvfileids", "1"});
    EXPECT_EQ(unreadable.exitCode, 1);

    // The last id is stored as hexadecimal without leading zeros. The next one is a4 + 1 = a5,
    // which the entry below shows padded to 16 digits.
    ASSERT_TRUE(sandbox_.WriteFile(lastId, "a4"));
    QvHandlerAnswer answer = QvRunHandler(QvBloatQvFileIdsCommand, {"-bloatqvfileids", "1"});
    EXPECT_EQ(answer.exitCode, 0);
    const std::string text = sandbox_.ReadFile(fileIds);
    ASSERT_GT(text.size(), 1048576u);
    // The first entry takes the id after the last assigned one.
    EXPECT_EQ(text.substr(0, 42), "00000000000000a5\tC:\\xxyzz_fakebloat_xxyzz\\");
    const size_t firstEnd = text.find('\n');
    EXPECT_EQ(text.substr(firstEnd - 6, 6), ".bloat");
    // firstEnd + 1 is the length of one entry with its line feed. Dividing by it gives the number
    // of entries only if they are equally long, which the zero remainder below supports.
    const size_t entries = text.size() / (firstEnd + 1);
    EXPECT_EQ(text.size() % (firstEnd + 1), 0u);
    // Every id handed out is recorded as assigned.
    char last[17];
    // The first entry takes a4 + 1, so the last of n entries takes a4 + n. The buffer holds up to
    // 16 hexadecimal digits and the terminating zero.
    snprintf(last, sizeof last, "%llx", static_cast<unsigned long long>(0xa4 + entries));
    EXPECT_EQ(sandbox_.ReadFile(lastId), last);
    // The file-id file did not exist before this run and counts as size 0.
    EXPECT_EQ(answer.out,
              "ORIGINALLY: qvfileids size: 0 (0 MBytes)\nDONE: qvfileids finished size: " +
                  std::to_string(text.size()) + " (1 MBytes)\n");
}

TEST_F(QvDoneToolCommandsTest, LockHeldElsewhereLeavesTheFilesAlone) {
    // The test takes the same lock the commands ask for, so they meet it as already held although
    // everything runs in one process.
    held_ = GrabFourHourFileIdLock();
    ASSERT_NE(held_, nullptr);
    const std::string lockName =
        "LockFileName=" + std::string(kData) + "qvbackup\\lock_qvfileid_4_hour_lock.lck\n";

    QvHandlerAnswer push =
        QvRunHandler(QvPushQvDoneCommand, {"-pushqvdone", "C:\\x\\qv_done_20240101_0.dat"});
    EXPECT_EQ(push.exitCode, 0);
    EXPECT_NE(push.err.find("ERROR: qvuplink -pushqvdone - failed to grab fourHourLock lock, "
                            "exiting, lockFileName="),
              std::string::npos);
    // Compares only what follows the first line feed, so the first line of the output is not
    // checked here.
    EXPECT_EQ(push.out.substr(push.out.find('\n') + 1),
              "FAILED - check qvuplink logs for additional logging\n");

    QvHandlerAnswer repair = QvRunHandler(QvRepairQvFileIdsCommand, {"-repairqvfileids"});
    EXPECT_EQ(repair.exitCode, 0);
    EXPECT_NE(
        repair.out.find("failed to grab fourHourLock lock, PAUSE YOUR BACUKP AND TRY AGAIN!!\n" +
                        lockName),
        std::string::npos)
        << repair.out;
    // The closing line is missing, which shows that the repair stopped at the lock instead of
    // running to its normal end.
    EXPECT_EQ(repair.out.find("Done with command line"), std::string::npos);
    // The refresh must still succeed: a refused command may neither release nor take over a lock
    // that belongs to another holder.
    EXPECT_TRUE(QvLock::RefreshFileBasedLock(held_));
}

// A lock file the disk refuses is no other pass holding the lock: nothing
// was pushed or repaired, and the exit code says so.
TEST_F(QvDoneToolCommandsTest, ALockFileTheDiskRefusesFailsTheCommand) {
    // A plain file takes the name of the folder that should hold the lock file, so the lock file
    // cannot be created. Nobody holds the lock here, which is why the exit code is 1 and not the 0
    // of the test above.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvbackup", "not a folder"));
    QvHandlerAnswer push =
        QvRunHandler(QvPushQvDoneCommand, {"-pushqvdone", "C:\\x\\qv_done_20240101_0.dat"});
    EXPECT_EQ(push.exitCode, 1);
    EXPECT_NE(push.err.find(", the disk refused its lock file"), std::string::npos) << push.err;

    QvHandlerAnswer repair = QvRunHandler(QvRepairQvFileIdsCommand, {"-repairqvfileids"});
    EXPECT_EQ(repair.exitCode, 1);
    EXPECT_NE(repair.out.find("the disk refused the lock file, nothing repaired"), std::string::npos)
        << repair.out;
}

// A rollback history that cannot be read is not one that was all applied:
// the command says it could not read it, applies nothing and fails; a
// history that is all applied is said to be so, and the command succeeds.
TEST_F(QvDoneToolCommandsTest, ARollbackHistoryThatCannotBeReadFailsTheCommand) {
    const std::string reports = std::string(kData) + "qvreports\\";
    const char* setting = "uxe20240101000000_rb365d";
    // The setting stands in the recent history and not in the finalized one, so there is one
    // setting left to apply.
    ASSERT_TRUE(sandbox_.WriteFile(reports + "rollback_settings_hist_recent.txt", setting));
    ASSERT_TRUE(sandbox_.WriteFile(reports + "rollback_settings_hist_finalized.txt", ""));
    const std::string processed = "All recent rollback history has been processed already";
    {
        // Lives only in this block. The read of the finalized history and the second run below
        // need the opens to work again.
        QvFaultyFileSystem faults;
        faults.FailOpens(1000, 5, "rollback_settings_hist_");
        QvHandlerAnswer answer =
            QvRunHandler(QvProcessRollbackSettingsCommand, {"-process_rollback_settings"});
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_EQ(answer.out.find(processed), std::string::npos) << answer.out;
        EXPECT_NE(answer.out.find("ERROR: -process_rollback_settings - the rollback history "
                                  "could not be read, nothing was applied"),
                  std::string::npos)
            << answer.out;
        EXPECT_EQ(answer.out.find("Done with command line"), std::string::npos) << answer.out;
    }
    EXPECT_EQ(sandbox_.ReadFile(reports + "rollback_settings_hist_finalized.txt"), "");

    // With the same setting in both histories nothing is left to apply, and the command may say
    // so.
    ASSERT_TRUE(sandbox_.WriteFile(reports + "rollback_settings_hist_finalized.txt", setting));
    QvHandlerAnswer answer =
        QvRunHandler(QvProcessRollbackSettingsCommand, {"-process_rollback_settings"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_NE(answer.out.find(processed), std::string::npos) << answer.out;
}

// A setting that cannot be applied (its finalized history is never
// written) leaves the history not all applied: the command says so and
// fails, rather than end as if it were done.
TEST_F(QvDoneToolCommandsTest, ARollbackHistoryLeftUnappliedFailsTheCommand) {
    const std::string reports = std::string(kData) + "qvreports\\";
    ASSERT_TRUE(sandbox_.WriteFile(reports + "rollback_settings_hist_recent.txt",
                                   "uxe20240101000000_rb030d"));
    QvFaultyFileSystem faults;
    // Refuses only moves onto the finalized history. The recent history can still be read, so the
    // command gets as far as applying the setting and fails when it records it.
    faults.FailMovesWhere([](const std::string&, const std::string& to) {
        return to.find("rollback_settings_hist_finalized") != std::string::npos;
    });
    QvHandlerAnswer answer =
        QvRunHandler(QvProcessRollbackSettingsCommand, {"-process_rollback_settings"});
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_NE(answer.out.find("ERROR: -process_rollback_settings - some rollback history could "
                              "not be applied"),
              std::string::npos)
        << answer.out;
    EXPECT_EQ(answer.out.find("Done with command line"), std::string::npos) << answer.out;
}

}  // namespace
