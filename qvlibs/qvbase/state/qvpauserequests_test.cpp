// Pausing backups, the todo lists, and the forced scan driven through the
// flag files, with a fake upload engine, file list creator and background
// service running on threads of their own in step with the test clock.
#include "state/qvpauserequests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qvclock.h"
#include "qvfakescanprograms.h"
#include "qvfaultyfilesystem.h"
#include "qvlockstepclock.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"

namespace {

constexpr char kPause[] = "pauseinfo.xml";
constexpr char kStop[] = "qvuplink_stop_flag.txt";
constexpr char kBackupNow[] = "backup_now_flag.txt";
constexpr char kScannerLock[] = "qvscanners\\qvscanner_hour_lock.lck";
constexpr char kScannerStop[] = "qvscanners\\qvscanner_stop_run.txt";
constexpr char kUrgentRunning[] = "qvscanners\\urgent_is_still_running_flag.txt";
constexpr char kStartUrgent[] = "startqvscanner_urgent_now_flag.txt";
constexpr char kOverview[] = "overviewstatus.xml";
// Last value handed to the progress callback in each forced-scan test, whether the scan succeeded
// or gave up, so it marks the end of the call and is not an elapsed time.
constexpr int64_t kEnd = 86400000;

class QvPauseRequestsTest : public QvStateTest {
protected:
    // The schedule type is the one setting that varies between tests. A failed ASSERT here leaves
    // this helper but not the calling test, which then runs on with the settings it had.
    void Settings(const char* scheduleType) {
        ASSERT_TRUE(WriteData("qvinfo.xml", std::string("<contents>\n<do_backup backup_schedule_type=\"") +
                                                scheduleType + "\" >\n</do_backup>\n</contents>\n"));
        // Has to follow the write: state kept for the whole process from a previous case could
        // otherwise hide the new schedule type.
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
    // The result is ignored on purpose of use as a reset: a file that does not exist yet, as in
    // the first round of a loop, is fine.
    void Remove(const std::string& relative) {
        std::remove(sandbox_.HostPath(kStateDataDir + relative).c_str());
    }
};

// An unknown type such as "something_new" is treated like "continuously"; the two named
// non-continuous types get no pause file. The stop flag is expected for all four, since a running
// upload has to stop whatever the schedule.
TEST_F(QvPauseRequestsTest, PausingWritesThePauseFileOnlyForAContinuousSchedule) {
    struct Case {
        const char* scheduleType;
        bool paused;
    } cases[] = {
        {"continuously", true},
        {"something_new", true},
        {"once_per_day", false},
        {"only_when_click_backup_now", false},
    };
    for (const Case& c : cases) {
        // Without these deletions the files of the case before would satisfy, or spoil, the
        // existence checks of this one.
        Remove(kPause);
        Remove(kStop);
        Settings(c.scheduleType);
        EXPECT_TRUE(DoAction_PauseBackup());
        EXPECT_EQ("1", ReadData(kStop)) << c.scheduleType;
        EXPECT_EQ(c.paused, DataExists(kPause)) << c.scheduleType;
    }
    Settings("continuously");
    // One hour ahead of GMT, so that the two times in the file must differ: 12:34:56 plus two
    // hours is 14:34:56 GMT (1709217296000), written locally as 153456. With no offset, swapping
    // GMT and local time would go unnoticed.
    sandbox_.Clock().SetLocalOffsetMilliseconds(3600000);
    ASSERT_TRUE(DoAction_PauseBackup());
    // Two hours after 2024-02-29 12:34:56 GMT, and that moment in local time.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
              "<pauseinfo pauseuntil_gmt_millis=\"1709217296000\" "
              "pauseuntil_localtime_datestr=\"20240229153456\" "
              "pauseuntil_reason=\"action_pause_backup\" />\n</contents>\n",
              ReadData(kPause));
    // The pause goes through a temporary file and a move; nothing of that may remain next to the
    // finished file.
    EXPECT_EQ(sandbox_.TemporaryFilesBeside(kStateDataDir + std::string(kPause)),
              std::vector<std::string>());
}

// A pause that did not reach the pause file, or a stop flag that could not be
// written, is no pause: the answer says so, the log says why, and what could
// be written is.
TEST_F(QvPauseRequestsTest, APauseThatWasNotWrittenIsNotReportedAsMade) {
    struct Case {
        const char* name;
        const char* scheduleType;
        std::function<void(QvFaultyFileSystem&)> fault;
        bool stopFlag;
        const char* logged;
    };
    // The trailing dot in the pattern "pauseinfo.xml." aims the second fault at the temporary
    // file's name and not at the pause file itself. The third case uses once_per_day, where no
    // pause file is due, so the false answer can come from the stop flag alone.
    const Case cases[] = {
        {"the pause file stays held", "continuously",
         [](QvFaultyFileSystem& f) {
             f.FailMovesWhere([](const std::string&, const std::string& to) {
                 return to.find("pauseinfo.xml") != std::string::npos;
             }, 32);
         },
         true,
         "ERROR: DoAction_PauseBackup: could not move the pause into place: "
         "C:\\ProgramData\\Quorvane\\qvdata\\pauseinfo.xml, last error 32 (another program "
         "holds the file)"},
        {"the pause cannot be written", "continuously",
         [](QvFaultyFileSystem& f) { f.FailOpens(1000, 112, "pauseinfo.xml."); }, true,
         "ERROR: DoAction_PauseBackup: C:\\ProgramData\\Quorvane\\qvdata\\pauseinfo.xml."},
        {"the stop flag cannot be written", "once_per_day",
         [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "qvuplink_stop_flag.txt"); }, false,
         "ERROR: DoAction_PauseBackup: could not write the stop flag: "
         "C:\\ProgramData\\Quorvane\\qvdata\\qvuplink_stop_flag.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Remove(kPause);
        Remove(kStop);
        Settings(c.scheduleType);
        // Called before the faults are installed, so that path set-up does not run into them.
        QvUiUtil::InitGlobalStatePaths();
        {
            // The block limits the faults to the call under test; the checks below and the next
            // case's set-up then work on the ordinary file system.
            QvFaultyFileSystem faulty;
            c.fault(faulty);
            EXPECT_FALSE(DoAction_PauseBackup());
        }
        EXPECT_FALSE(DataExists(kPause));
        EXPECT_EQ(c.stopFlag, DataExists(kStop));
        // The three expected texts differ from one another, so a line logged by an earlier case
        // cannot satisfy a later one.
        EXPECT_NE(log_.Text().find(c.logged), std::string::npos) << log_.Text();
        EXPECT_EQ(sandbox_.TemporaryFilesBeside(kStateDataDir + std::string(kPause)),
                  std::vector<std::string>());
    }
}

TEST_F(QvPauseRequestsTest, TodoListsAreTheFilesNamedSoInTheDataCentreFolder) {
    QvStringVector lists;
    // An entry put in beforehand shows that the list is emptied even when no file is found, not
    // just appended to.
    lists.AddCopy("stale");
    QvUiUtil_GetListOfTodoFilesOnSystem(&lists);
    EXPECT_EQ(0, lists.GetCount());
    EXPECT_EQ(1, log_.CountLines("QvUiUtil_GetListOfTodoFilesOnSystem - found no files at all in "
                                 "qvdatacenter dir: " +
                                 std::string(kStateDataDir) + "qvbackup\\qvdatacenter"));
    // Two of these four must be left out: the upper-case name, because the match is
    // case-sensitive, and other.dat. The 29 February list is created first yet expected second, so
    // the result is ordered by name and not by creation.
    for (const char* name : {"qv_todo_20240229_1.dat", "qv_todo_20240228_0.dat",
                             "QV_TODO_20240227_0.dat", "other.dat"}) {
        ASSERT_TRUE(WriteData(std::string("qvbackup\\qvdatacenter\\") + name, "x"));
    }
    QvUiUtil_GetListOfTodoFilesOnSystem(&lists);
    ASSERT_EQ(2, lists.GetCount());
    EXPECT_STREQ("C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\qv_todo_20240228_0.dat",
                 lists.GetAt(0)->GetCStr());
    EXPECT_STREQ("C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\qv_todo_20240229_1.dat",
                 lists.GetAt(1)->GetCStr());
}

// The forced scan with the other programs played by threads
// (qvfakescanprograms.h), and the control panel's status thread refreshing
// the transmitting flag.
class QvForcedScanTest : public QvPauseRequestsTest {
protected:
    void Run(bool engineStops, bool scannerStops, int scanTicks) {
        Settings("continuously");
        ASSERT_TRUE(WriteData(kOverview, "<o cur_state=\"transmitting\" />"));
        ASSERT_TRUE(WriteData(kScannerLock, "lock"));
        ASSERT_TRUE(WriteData("qvbackup\\qvdatacenter\\qv_todo_20240229_0.dat", "todo"));
        // Reads the overview file once before the threads start, so the call begins with the flag
        // already showing a transmitting engine.
        QvUiUtil::BackupIsTransmitting();
        QvFakeScanPrograms programs(sandbox_, engineStops, scannerStops, scanTicks);
        FakeProgram statusThread([] { QvUiUtil::BackupIsTransmitting(); });
        // Declared after the programs it is given pointers to: C++ destroys locals in reverse
        // order, so the clock goes first, while those programs still exist.
        LockstepClock clock;
        for (FakeProgram* program :
             {&programs.Engine(), &statusThread, &programs.Scanner(), &programs.Service()}) {
            clock.Add(program);
        }
        SilentMode_ForceTotalFileScanThenStartBackup(
            [this](int64_t elapsed) { progress_.push_back(elapsed); });
    }

    // Reports in the order received, repeats included, because the tests compare whole sequences.
    std::vector<int64_t> progress_;
};

TEST_F(QvForcedScanTest, PausesStopsTheScannerScansUrgentlyAndRequestsABackup) {
    Run(true, true, 1);
    // The engine has paused by 200, the scanner has stopped by 1200, and the single scan tick of
    // 2,000 ms leads to 3200.
    EXPECT_EQ((std::vector<int64_t>{0, 200, 1200, 1200, 3200, kEnd}), progress_);
    EXPECT_EQ("1", ReadData(kBackupNow));
    EXPECT_FALSE(DataExists(kStop));
    EXPECT_FALSE(DataExists(kPause));
    EXPECT_FALSE(DataExists(kScannerStop));
    EXPECT_FALSE(DataExists(kStartUrgent));
    EXPECT_FALSE(DataExists("qvbackup\\qvdatacenter\\qv_todo_20240229_0.dat"));
    const std::string log = log_.Text();
    for (const char* line : {" - backup is running and transmitting, asking qvuplink to pause\n",
                             " - qvuplink has paused for us\n",
                             " - qvscanners all stopped, continuing on...\n",
                             " - asking qvwarden to launch qvscanner -urgent_refresh_all\n",
                             " - qvdata/qvscanners/urgent_is_still_running_flag.txt disappeared_A!\n",
                             " - Now asking qvuplink -completesync to start up\n"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
}

TEST_F(QvForcedScanTest, GivesUpOnAnEngineThatKeepsTransmitting) {
    Run(false, true, 2);
    EXPECT_EQ((std::vector<int64_t>{0, kEnd}), progress_);
    EXPECT_EQ(1, log_.CountLines("ERROR: SilentMode_ForceTotalFileScanThenStartBackup - could not "
                                 "get qvuplink to stop transmitting so bailing"));
    EXPECT_TRUE(DataExists(kStop));  // the pause stays
    EXPECT_TRUE(DataExists(kPause));
    EXPECT_FALSE(DataExists(kBackupNow));
    EXPECT_TRUE(DataExists("qvbackup\\qvdatacenter\\qv_todo_20240229_0.dat"));
}

TEST_F(QvForcedScanTest, GivesUpOnAScannerThatKeepsRunning) {
    Run(true, false, 2);
    // Guards the index size() - 2 below and keeps that element distinct from the first report.
    ASSERT_GE(progress_.size(), 3u);
    EXPECT_EQ(0, progress_.front());
    EXPECT_EQ(kEnd, progress_.back());
    // 200 ms went on pausing the engine, then the wait for the scanner ran its full 60,000 ms
    // before giving up.
    EXPECT_EQ(200 + 60000, progress_[progress_.size() - 2]);  // the last elapsed report
    EXPECT_EQ(1, log_.CountLines("FAILED: could not get qvscanner.exe to stop running"));
    EXPECT_FALSE(DataExists(kStartUrgent));
    EXPECT_FALSE(DataExists(kBackupNow));
}

// The scan needs 1,000 ticks of 2 s, longer than the 1,800 s the wait allows. The running flag
// therefore never disappears during the call, yet the backup request is still written.
TEST_F(QvForcedScanTest, AnUrgentScanOfMoreThanHalfAnHourIsLeftToRunAndTheBackupRequested) {
    Run(true, true, 1000);  // 2,000 s
    EXPECT_EQ(kEnd, progress_.back());
    EXPECT_EQ(1, log_.CountLines("WARNING: too many minutes elapsed, continuing..."));
    EXPECT_EQ(1, log_.CountLines("FAIL: Leaving SilentMode_ForceTotalFileScanThenStartBackup"));
    EXPECT_EQ(std::string::npos, log_.Text().find("disappeared_A!"));
    EXPECT_EQ("1", ReadData(kBackupNow));
}

// A stop request that cannot be deleted would stop the urgent scan at its
// start: no scan is asked for nor waited on (not the half hour), the log
// says why, and the backup pass is asked for so that backups go on.
TEST_F(QvForcedScanTest, AStopRequestThatCannotBeDeletedAsksForNoScanAndSaysWhy) {
    Settings("continuously");
    ASSERT_TRUE(WriteData(kScannerStop, "1"));  // left by an earlier request
    // Unlike the faults in the pause tests, this one stays in force to the end of the test. It
    // refuses deletes of the scanner stop file alone, so the other flag files can still be
    // cleared.
    QvFaultyFileSystem refused;
    refused.FailDeletesOf("qvscanner_stop_run.txt");
    SilentMode_ForceTotalFileScanThenStartBackup([this](int64_t elapsed) { progress_.push_back(elapsed); });
    EXPECT_EQ(kEnd, progress_.back());
    EXPECT_EQ(1, log_.CountLines("ERROR: could not delete the file list creator's stop flag " +
                                 std::string(kStateDataDir) + kScannerStop +
                                 ", so no scan can run until it is gone"));
    EXPECT_EQ(1, log_.CountLines("FAIL: Leaving SilentMode_ForceTotalFileScanThenStartBackup"));
    EXPECT_FALSE(DataExists(kStartUrgent));
    EXPECT_FALSE(DataExists(kUrgentRunning));
    EXPECT_EQ("1", ReadData(kBackupNow));
    EXPECT_LT(progress_.size(), 6u) << "it waited for a scan that was never asked for";
}

TEST_F(QvForcedScanTest, NothingRunningGoesStraightToTheUrgentScan) {
    Settings("continuously");
    int polls = 0;
    FakeProgram service([&] {
        // The start flag is tested first, so polls counts just the passes that find a request, and
        // the first of them is answered. Removing both flags in one pass plays a scan that is over
        // as soon as it is picked up.
        if (DataExists(kStartUrgent) && ++polls == 1) {
            Remove(kStartUrgent);
            Remove(kUrgentRunning);
        }
    });
    LockstepClock clock;
    clock.Add(&service);
    SilentMode_ForceTotalFileScanThenStartBackup([this](int64_t elapsed) { progress_.push_back(elapsed); });
    // With no engine or scanner to wait for, elapsed time has moved by a single millisecond when
    // the urgent scan is done.
    EXPECT_EQ((std::vector<int64_t>{0, 1, 1, kEnd}), progress_);
    EXPECT_FALSE(DataExists(kScannerStop));  // no scanner: no stop file was written
    EXPECT_EQ(1, log_.CountLines(" - backup is not running and transmitting"));
    EXPECT_EQ("1", ReadData(kBackupNow));
}

}  // namespace
