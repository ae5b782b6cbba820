// The maintenance commands in process: the forced scan's progress and its
// watch of the backup pass, the argument checks of the speed and expiry
// tests, and the quiet ends when the four-hour lock is held elsewhere.
#include "passcommand/qvmaintenancecommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "log/qvlogcapture_test_support.h"
#include "passcommand/qvbackuppass.h"
#include "qvsandbox.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Part of the exact text expected from the expiry test, and it lies in the "qvbackup" folder that
// the refused-lock test blocks with a plain file.
constexpr char kLock[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\lock_qvfileid_4_hour_lock.lck";

// Gives each test its own sandbox and log capture, while the code under test keeps folders and
// facts for the whole process. Setting up and tearing down therefore clear what an earlier test
// left behind.
class QvMaintenanceCommandsTest : public ::testing::Test {
protected:
    // The forgetting comes first, so that the state paths are worked out afresh for this sandbox
    // and not from folders remembered from the last one.
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvSystem::ForgetProcessWideFactsForTesting();
        QvUiUtil::InitGlobalStatePaths();
    }
    void TearDown() override {
        // In tests that took no lock held_ is still null here, so the release has to accept null.
        QvLock::ReleaseFileBasedLock(held_);
        QvSystem::ForgetProcessWideFactsForTesting();
    }
    // The holder is this same process, so the tests rely on a second grab failing even there. A
    // failed ASSERT_NE leaves only this helper, not the test that called it.
    void HoldLockElsewhere() {
        held_ = GrabFourHourFileIdLock();
        ASSERT_NE(held_, nullptr);
    }
    bool Logged(const std::string& text) { return log_.Text().find(text) != std::string::npos; }

    QvSandbox sandbox_;
    // Built from sandbox_, so it must stay declared after it: members are constructed in order of
    // declaration and destroyed in reverse.
    QvLogCapture log_{sandbox_};
    QvLockHandle* held_ = nullptr;
};

// The first call passes 0 to clear the process-wide count. resetAt counts from 0, and -1 matches
// no call: with 85 calls and resetAt 10, ten dots come first and 75 more from the reset, so the
// line breaks after dot 85.
std::string Dots(int calls, int resetAt = -1) {
    QvCapturedConsole console;
    for (int i = 0; i < calls; ++i) {
        myDotProgressCallback(console, i == 0 || i == resetAt ? 0 : 1000 + i);
    }
    return console.out;
}

TEST(QvDotProgressTest, BreaksTheLineAfterEverySeventyFifthDotCountedFromTheLastReset) {
    EXPECT_EQ(Dots(74), std::string(74, '.'));
    EXPECT_EQ(Dots(75), std::string(75, '.') + "\n");
    EXPECT_EQ(Dots(151), std::string(75, '.') + "\n" + std::string(75, '.') + "\n.");
    // A reset at the 10th call makes that call the first of 75.
    EXPECT_EQ(Dots(85, 10), std::string(85, '.') + "\n");
}

TEST(QvPodBaseUrlTest, CutsAnUploadEndpointDownToItsPod) {
    struct Case {
        const char* url;
        const char* base;
    };
    // Covers a plain slash, both endpoints, a backslash in place of the slash, and an unknown path
    // that must stay whole.
    const Case cases[] = {
        {"https://pod07.quorvane.com/", "https://pod07.quorvane.com"},
        {"https://pod07.quorvane.com/api/upload_to_vault/", "https://pod07.quorvane.com"},
        {"https://pod07.quorvane.com/api/ul", "https://pod07.quorvane.com"},
        {"https://pod07.quorvane.com/api/ul\\", "https://pod07.quorvane.com"},
        {"https://pod07.quorvane.com/api/other", "https://pod07.quorvane.com/api/other"},
    };
    for (const Case& c : cases) {
        QvString url(c.url);
        QvPodBaseUrl(&url);
        EXPECT_STREQ(url.GetCStr(), c.base) << c.url;
    }
}

TEST_F(QvMaintenanceCommandsTest, BadArgumentsEndWithTheirMessageAndTheUsage) {
    struct Case {
        QvOptionHandler handler;
        std::vector<const char*> line;
        const char* message;
    };
    // The days 25 and -1 lie just outside either end of 0 to 24, and the short target has 18
    // characters, one too few.
    const Case cases[] = {
        {QvSpeedTestPodCommand,
         {"-speedtestpod", "ftp://pod07.quorvane.com/", "c001_v0000681_t0005"},
         "ERROR: url does not start with http or https: ftp://pod07.quorvane.com/"},
        {QvSpeedTestPodCommand,
         {"-speedtestpod", "https://pod07.quorvane.com/", "c001_v0000681_t000"},
         "ERROR: qv_cvt is not 19 digits long like c001_v0000681_t0005: c001_v0000681_t000"},
        {QvExpireFilesTestCommand,
         {"-expire_files_test", "25"},
         "ERROR: numDaysArg must be in range 0-24 for: -expire_files_test"},
        // Not a number counts as 30 days.
        {QvExpireFilesTestCommand,
         {"-expire_files_test", "seven"},
         "ERROR: numDaysArg must be in range 0-24 for: -expire_files_test"},
        {QvExpireFilesTestCommand,
         {"-expire_files_test", "-1"},
         "ERROR: numDaysArg must be in range 0-24 for: -expire_files_test"},
    };
    for (const Case& c : cases) {
        QvHandlerAnswer answer = QvRunHandler(c.handler, c.line);
        EXPECT_EQ(answer.exitCode, 1) << c.message;
        // The message and the usage text belong on the error stream, so a caller that reads
        // standard output must find nothing there.
        EXPECT_EQ(answer.out, "") << c.message;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the error output begins with the message.
        EXPECT_EQ(answer.err.rfind("\n" + std::string(c.message) + "\n\n", 0), 0u) << answer.err;
        EXPECT_NE(answer.err.find("qvuplink"), std::string::npos) << "usage text missing";
    }
}

TEST_F(QvMaintenanceCommandsTest, LockHeldElsewhereEndsQuietly) {
    HoldLockElsewhere();
    QvHandlerAnswer heal = QvRunHandler(QvSelfHealCommand, {"-selfheal"});
    EXPECT_EQ(heal.exitCode, 0);
    EXPECT_EQ(heal.out, "");
    EXPECT_TRUE(Logged("qvuplink -selfheal - failed to grab fourHourLock lock, exiting quietly"));

    QvHandlerAnswer expire = QvRunHandler(QvExpireFilesTestCommand, {"-expire_files_test", "7"});
    EXPECT_EQ(expire.exitCode, 0);
    // Compared in full, version included, so a change of kQvClientVersion has to be carried over
    // here.
    EXPECT_EQ(expire.out, std::string("qvuplink -expire_files_test - version=9.0.0.749  failed to "
                                      "grab fourHourLock lock, lockName=") +
                              kLock + "\n");
    // Still held by its owner.
    EXPECT_TRUE(QvLock::RefreshFileBasedLock(held_));
}

// A lock file the disk refuses is no other pass holding the lock: nothing
// was done, and the exit code says so.
TEST_F(QvMaintenanceCommandsTest, ALockFileTheDiskRefusesFailsTheCommand) {
    // A plain file stands where the lock's folder should be, so the lock file cannot be created
    // although nobody holds the lock.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvbackup", "not a folder"));
    QvHandlerAnswer heal = QvRunHandler(QvSelfHealCommand, {"-selfheal"});
    EXPECT_EQ(heal.exitCode, 1);
    EXPECT_EQ(heal.out, "FALSE:nothing_was_healed\n");
    EXPECT_TRUE(Logged("qvuplink -selfheal - could not take the fourHourLock lock, the disk refused"));
    // Makes sure the refusal did not end in the branch for a lock held elsewhere, which would exit
    // with 0.
    EXPECT_FALSE(Logged("exiting quietly"));

    QvHandlerAnswer expire = QvRunHandler(QvExpireFilesTestCommand, {"-expire_files_test", "7"});
    EXPECT_EQ(expire.exitCode, 1);
    EXPECT_NE(expire.out.find(", the disk refused its lock file\n"), std::string::npos) << expire.out;
}

TEST_F(QvMaintenanceCommandsTest, FileCheckWithoutTheAccountKeyAnswersUnreachable) {
    QvHandlerAnswer answer = QvRunHandler(QvFileCheckCommand, {"-filecheck"});
    // The "FALSE:" answer comes with exit code 0, so it is the text that tells a caller of the
    // failure.
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "FALSE:probably_unable_to_contact_datacenter_check_logs\n");
}

// A backup pass as the watch sees it, one reading per look; the last
// reading repeats.
struct Reading {
    bool transmitting;
    const char* file;
    bool unread = false;  // the status could not be read: the reader says so
};

// Plays the readings to the watch and returns its lines without their prefix, with the sandbox
// time it took in watched. The readings must not be empty, as the last one is looked up by size
// minus one.
std::string Watch(const std::vector<Reading>& readings, QvSandbox& sandbox, int64_t* watched) {
    QvCapturedConsole console;
    QvUplinkRun run(console);
    size_t next = 0;
    // The cases of a test share one sandbox clock that keeps running, so the time is measured from
    // here and not from zero.
    const int64_t start = sandbox.Clock().NowGmtMilliseconds();
    WatchBackupPassStages(run, [&](bool* transmitting, QvString* file) {
        // Each look uses up a reading, the confirming look at the end included; a final {false,
        // ""} serves both because the last reading repeats.
        const Reading& r = readings[next < readings.size() ? next++ : readings.size() - 1];
        *transmitting = r.transmitting;
        // The values are filled in even for an unread look, so a watch that ignored the returned
        // false would see transmitting as false and take the pass for ended.
        file->Set(r.file);
        return !r.unread;
    });
    *watched = sandbox.Clock().NowGmtMilliseconds() - start;
    // Without the process id, which every line carries.
    std::string out;
    // Relies on each line ending in a line feed, as without one the search position would go back
    // to 0. The cut falls after the first ")", which closes the process id.
    for (size_t at = 0; at < console.out.size();) {
        size_t end = console.out.find('\n', at);
        std::string line = console.out.substr(at, end - at);
        out += line.substr(line.find(')') + 1) + "\n";
        at = end + 1;
    }
    return out;
}

TEST_F(QvMaintenanceCommandsTest, WatchFollowsThePassThroughItsStages) {
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        const char* lines;
        // The bounds are equal where the sleeps add up exactly, and one poll apart where the watch
        // gives up on the first look past a limit.
        int64_t leastWatched;
        int64_t mostWatched;
    };
    // The whole pass adds up to 136300 ms: 300 waiting to start, 5000 each for the file lists and
    // "none", 60000 for each of two files, 5000 for the summary and 1000 to confirm the end. The
    // unread case waits 60000 four times, since both failed looks keep stage 3 and its wait.
    const Case cases[] = {
        {"whole pass",
         {{false, ""},
          {true, "Producing File Lists"},
          {true, "none"},
          {true, "C:\\Users\\ann\\doc.txt"},
          {true, "C:\\Users\\ann\\b.txt"},
          {true, "Backup Summary File"},
          {false, ""}},
         " myBackupStage moving to stage 2 of Producing File Lists\n"
         " myBackupStage sees a currentlyTransmitting=TRUE but file=none, so looping....\n"
         " myBackupStage moving to stage 3 transmitting files\n"
         " myBackupStage moving to stage 4 sending Backup Summary File\n"
         " myBackupStage moving to stage 5 complete\n",
         300 + 5000 * 2 + 60000 * 2 + 5000 + 1000,
         300 + 5000 * 2 + 60000 * 2 + 5000 + 1000},
        {"a hiccup is not the end",
         {{true, "C:\\a.txt"}, {false, ""}, {true, "C:\\b.txt"}, {false, ""}},
         " myBackupStage moving to stage 2 of Producing File Lists\n"
         " myBackupStage moving to stage 3 transmitting files\n"
         " myBackupStage hiccup but not moving to stage 5 yet\n"
         " myBackupStage moving to stage 5 complete\n",
         60000 * 2 + 1000 * 2,
         60000 * 2 + 1000 * 2},
        {"never starts",
         {{false, ""}},
         " myBackupStage never moved from stage 1 in 5 minutes so bailing out....\n",
         300000,
         300000 + 300},
        {"a status that could not be read is no end",
         {{true, "C:\\a.txt"}, {false, "", true}, {false, "", true}, {true, "C:\\b.txt"}, {false, ""}},
         " myBackupStage moving to stage 2 of Producing File Lists\n"
         " myBackupStage moving to stage 3 transmitting files\n"
         " myBackupStage moving to stage 5 complete\n",
         60000 * 4 + 1000,
         60000 * 4 + 1000},
        {"never leaves the file lists",
         {{true, "Producing File Lists"}},
         " myBackupStage moving to stage 2 of Producing File Lists\n"
         " myBackupStage never moved from stage 2 in 30 minutes so bailing out....\n",
         1800000,
         1800000 + 5000},
    };
    for (const Case& c : cases) {
        int64_t watched = 0;
        EXPECT_EQ(Watch(c.readings, sandbox_, &watched), c.lines) << c.name;
        EXPECT_GE(watched, c.leastWatched) << c.name;
        EXPECT_LE(watched, c.mostWatched) << c.name;
    }
}

}  // namespace
