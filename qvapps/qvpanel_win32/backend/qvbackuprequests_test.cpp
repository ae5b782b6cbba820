// Backup requests, the recount and the rescan, with the engine, the status
// thread, the file list creator and the background service played by threads
// of the test in step with its clock.
#include "qvbackuprequests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qvfakescanprograms.h"
#include "qvfaultyfilesystem.h"
#include "qvlockstepclock.h"
#include "qvpanel_test_support.h"

namespace {

constexpr char kPause[] = "pauseinfo.xml";
constexpr char kStop[] = "qvuplink_stop_flag.txt";
constexpr char kBackupNow[] = "backup_now_flag.txt";
constexpr char kUpdateStats[] = "updatestats_now_flag.txt";
constexpr char kOverview[] = "overviewstatus.xml";
constexpr char kTodo[] = "qvbackup\\qvdatacenter\\qv_todo_20240229_0.dat";
constexpr char kLargeFile[] = "qvbackup\\qvdatacenter\\qvcurrentlargefile\\currentlargefile.xml";
constexpr char kScannerLock[] = "qvscanners\\qvscanner_hour_lock.lck";
constexpr char kScannerStop[] = "qvscanners\\qvscanner_stop_run.txt";
constexpr char kUrgentRunning[] = "qvscanners\\urgent_is_still_running_flag.txt";
constexpr char kStartUrgent[] = "startqvscanner_urgent_now_flag.txt";
constexpr char kUsersPause[] = "<contents><pauseinfo pauseuntil_reason=\"offline\" /></contents>";

class QvBackupRequestsTest : public QvPanelTest {
protected:
    QvBackupRequestsTest() {
        WriteSettings("backup_schedule_type=\"continuously\"");
        EXPECT_TRUE(WriteData(kTodo, "todo"));
    }
    void Remove(const std::string& relative) {
        std::remove(sandbox_.HostPath(kStateDataDir + relative).c_str());
    }
    // The engine as the status files show it, and the flag as the panel last
    // read it.
    void EngineState(const char* state, bool flag) {
        ASSERT_TRUE(WriteData(kOverview, std::string("<o cur_state=\"") + state + "\" />"));
        global_backupIsTransmitting = flag;
    }
    std::vector<int64_t> progress_;
    QvForcedScanProgress Record() {
        return [this](int64_t elapsed) { progress_.push_back(elapsed); };
    }
};

TEST_F(QvBackupRequestsTest, UpdateStatsLiftsTheStopButKeepsThePause) {
    ASSERT_TRUE(WriteData(kStop, "1"));
    ASSERT_TRUE(WriteData(kPause, kUsersPause));
    EXPECT_TRUE(QvUiUtil::RequestUpdateStatsNow());
    EXPECT_EQ("1", ReadData(kUpdateStats));
    EXPECT_FALSE(DataExists(kStop));
    EXPECT_EQ(kUsersPause, ReadData(kPause));
    // Backup Now lifts both.
    ASSERT_TRUE(WriteData(kStop, "1"));
    EXPECT_TRUE(QvUiUtil::RequestBackupNow());
    EXPECT_EQ("1", ReadData(kBackupNow));
    EXPECT_FALSE(DataExists(kStop));
    EXPECT_FALSE(DataExists(kPause));
}

// A stop flag that stays would keep the engine from the recount asked for:
// the request fails and asks for nothing.
TEST_F(QvBackupRequestsTest, UpdateStatsFailsWhenTheStopCannotBeLifted) {
    ASSERT_TRUE(WriteData(kStop, "1"));
    {
        QvFaultyFileSystem faulty;
        faulty.FailDeletesOf(kStop);
        EXPECT_FALSE(QvUiUtil::RequestUpdateStatsNow());
    }
    EXPECT_FALSE(DataExists(kUpdateStats));
    EXPECT_EQ("1", ReadData(kStop));
}

TEST_F(QvBackupRequestsTest, ButtonTextFollowsTheTransmittingFlagWithoutReading) {
    WriteInterfaceTexts(
        "MainDialog_Button_BackupNow=\"Backup Now\" "
        "MainDialog_Button_PauseBackup=\"Pause Backup\"");
    EngineState("transmitting", false);
    QvString text;
    QvUiUtil::GetBackupButtonTextKey(&text);
    EXPECT_STREQ("Backup Now", text.GetCStr());
    global_backupIsTransmitting = true;
    QvUiUtil::GetBackupButtonTextKey(&text);
    EXPECT_STREQ("Pause Backup", text.GetCStr());
}

TEST_F(QvBackupRequestsTest, RecountWithTheEngineIdleDeletesTheTodoListsAndAsksForTotals) {
    EngineState("not_running", false);
    EXPECT_TRUE(ForceRecalculateOfAllBackupStats());
    EXPECT_FALSE(DataExists(kTodo));
    EXPECT_EQ("1", ReadData(kUpdateStats));
    EXPECT_FALSE(DataExists(kBackupNow));
    EXPECT_EQ(1, log_.CountLines("Entering ForceRecalculateOfAllBackupStats"));
    EXPECT_EQ(1, log_.CountLines("ForceRecalculateOfAllBackupStats - deleting todoFile: " +
                                 std::string(kStateDataDir) + kTodo));
}

TEST_F(QvBackupRequestsTest, RecountPausesATransmittingEngineThenRestartsIt) {
    EngineState("transmitting", true);
    QvFakeScanPrograms programs(sandbox_, true, true, 1);
    LockstepClock clock;
    clock.Add(&programs.Engine());
    EXPECT_TRUE(ForceRecalculateOfAllBackupStats());
    EXPECT_FALSE(global_backupIsTransmitting);
    EXPECT_FALSE(DataExists(kTodo));
    EXPECT_EQ("1", ReadData(kBackupNow));
    EXPECT_FALSE(DataExists(kStop));  // Backup Now lifted the pause
    EXPECT_FALSE(DataExists(kPause));
}

// The flag said transmitting, but the engine had stopped and no other thread
// read the status: the recount reads it itself instead of waiting it out.
TEST_F(QvBackupRequestsTest, RecountReadsTheEngineStateItselfWhileItWaits) {
    EngineState("not_running", true);
    EXPECT_TRUE(ForceRecalculateOfAllBackupStats());
    EXPECT_LT(sandbox_.Clock().SleptMilliseconds(), 1000);
    EXPECT_FALSE(DataExists(kTodo));
    EXPECT_EQ("1", ReadData(kBackupNow));
}

// An engine that never stops: after 10 s the recount gives up, and backups
// are not left stopped and paused for two hours.
TEST_F(QvBackupRequestsTest, RecountThatTimesOutTakesItsPauseBackAndFails) {
    for (bool usersPause : {false, true}) {
        Remove(kPause);
        if (usersPause) {
            ASSERT_TRUE(WriteData(kPause, kUsersPause));
        }
        EngineState("transmitting", true);
        const int64_t slept = sandbox_.Clock().SleptMilliseconds();
        EXPECT_FALSE(ForceRecalculateOfAllBackupStats());
        EXPECT_NEAR(sandbox_.Clock().SleptMilliseconds() - slept, 10000, 400);
        EXPECT_TRUE(DataExists(kTodo));
        EXPECT_FALSE(DataExists(kStop));
        EXPECT_EQ(usersPause ? kUsersPause : "", ReadData(kPause));
        EXPECT_FALSE(DataExists(kBackupNow));
        EXPECT_FALSE(DataExists(kUpdateStats));
    }
    EXPECT_EQ(2, log_.CountLines("ERROR: ForceRecalculateOfAllBackupStats - could not get qvuplink "
                                 "to stop transmitting, so its pause is taken back and nothing is "
                                 "recounted"));
}

// An engine state the disk would not give is no stopped engine: the recount
// waits it out and fails rather than deleting the todo lists under it.
TEST_F(QvBackupRequestsTest, RecountThatCannotReadTheEngineStateDeletesNothing) {
    EngineState("transmitting", true);
    {
        QvFaultyFileSystem faults;
        faults.FailReadsOfAfterBytes(kOverview, 0);
        EXPECT_FALSE(ForceRecalculateOfAllBackupStats());
    }
    EXPECT_TRUE(DataExists(kTodo));
    EXPECT_FALSE(DataExists(kStop));
    EXPECT_FALSE(DataExists(kUpdateStats));
}

// A pause that cannot be written (the pause file held through every try):
// the recount neither waits for an engine it never asked to pause nor throws
// the todo lists away, and takes its stop flag back.
TEST_F(QvBackupRequestsTest, RecountWhosePauseCannotBeWrittenFailsAndTakesItsStopBack) {
    EngineState("transmitting", true);
    {
        QvFaultyFileSystem faulty;
        faulty.FailMovesWhere([](const std::string&, const std::string& to) {
            return to.find("pauseinfo.xml") != std::string::npos;
        }, 32);
        EXPECT_FALSE(ForceRecalculateOfAllBackupStats());
    }
    EXPECT_LT(sandbox_.Clock().SleptMilliseconds(), 10000);
    EXPECT_TRUE(DataExists(kTodo));
    EXPECT_FALSE(DataExists(kStop));
    EXPECT_FALSE(DataExists(kPause));
    EXPECT_FALSE(DataExists(kBackupNow));
    EXPECT_FALSE(DataExists(kUpdateStats));
    EXPECT_EQ(1, log_.CountLines("ERROR: ForceRecalculateOfAllBackupStats - the pause request could "
                                 "not be written"));
    EXPECT_EQ(sandbox_.TemporaryFilesBeside(kStateDataDir + std::string(kPause)),
              std::vector<std::string>());
}

// A user's stop flag or pause file that cannot be looked at may hold the
// user's wish: the recount does not pause the engine (it could not put them
// back as they were), fails, and leaves both as they are.
TEST_F(QvBackupRequestsTest, RecountThatCannotLookAtTheUsersPauseLeavesItAlone) {
    const struct {
        const char* name;
        std::function<void(QvFaultyFileSystem*)> fault;
    } cases[] = {
        {"pause", [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "pauseinfo.xml"); }},
        {"stop flag", [](QvFaultyFileSystem* f) { f->FailFactsOf("qvuplink_stop_flag.txt", 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteData(kPause, kUsersPause));
        ASSERT_TRUE(WriteData(kStop, "1"));
        EngineState("transmitting", true);
        {
            QvFaultyFileSystem faulty;
            c.fault(&faulty);
            EXPECT_FALSE(ForceRecalculateOfAllBackupStats());
        }
        EXPECT_EQ(kUsersPause, ReadData(kPause));
        EXPECT_EQ("1", ReadData(kStop));
        EXPECT_TRUE(DataExists(kTodo));
        EXPECT_FALSE(DataExists(kBackupNow));
    }
    EXPECT_EQ(2, log_.CountLines("ERROR: ForceRecalculateOfAllBackupStats - the stop flag or the "
                                 "pause file could not be read, so the engine was not paused"));
}

// The rescan with the other programs played by threads (qvfakescanprograms.h).
class QvRescanTest : public QvBackupRequestsTest {
protected:
    bool Rescan(bool transmitting, bool scannerStops, int scanSteps) {
        EngineState(transmitting ? "transmitting" : "not_running", transmitting);
        EXPECT_TRUE(WriteData(kScannerLock, "lock"));
        EXPECT_TRUE(WriteData(kLargeFile, "<large />"));
        QvFakeScanPrograms programs(sandbox_, true, scannerStops, scanSteps);
        LockstepClock clock;
        programs.AddTo(&clock);
        return ForceTotalFileScanThenRecalculateAllBackupStats(Record());
    }
};

TEST_F(QvRescanTest, StopsTheScanScansUrgentlyAndRestartsTheBackup) {
    EXPECT_TRUE(Rescan(true, true, 1));
    EXPECT_EQ((std::vector<int64_t>{0, 200, 1200, 1200, 3200, kRescanEndedProgress}), progress_);
    EXPECT_EQ("1", ReadData(kBackupNow));
    EXPECT_FALSE(DataExists(kUpdateStats));
    for (const char* gone : {kStop, kPause, kScannerStop, kStartUrgent, kTodo, kLargeFile}) {
        EXPECT_FALSE(DataExists(gone)) << gone;
    }
    for (const char* line :
         {" - backup is running and transmitting, asking qvuplink to pause",
          " - qvuplink has paused for us", " - asking qvwarden to launch qvscanner",
          " - qvdata/qvscanners/urgent_is_still_running_flag.txt disappeared_C!",
          " - backup was running before, so asking qvuplink to start up again",
          "Leaving ForceTotalFileScanThenRecalculateAllBackupStats"}) {
        EXPECT_EQ(1, log_.CountLines(line)) << line;
    }
}

// A rescan whose closing request could not be written has not put the
// backup back in motion: it says so, and answers false.
TEST_F(QvRescanTest, ARequestThatCouldNotBeWrittenEndsTheJobWithAFailure) {
    const struct {
        bool transmitting;
        const char* flag;
    } cases[] = {{true, "backup_now_flag"}, {false, "updatestats"}};
    for (const auto& c : cases) {
        progress_.clear();
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1000, 5, c.flag);
        EXPECT_FALSE(Rescan(c.transmitting, true, 1)) << c.flag;
        EXPECT_FALSE(DataExists(kBackupNow)) << c.flag;
        EXPECT_FALSE(DataExists(kUpdateStats)) << c.flag;
    }
    EXPECT_EQ(2, log_.CountLines("ERROR: ForceTotalFileScanThenRecalculateAllBackupStats - the "
                                 "request to qvuplink could not be written, so it does not start"));
}

// A stop request that cannot be deleted would stop the urgent scan at its
// start: none is asked for nor waited on, the log says why, the recount is
// still asked for, and the job answers false.
TEST_F(QvRescanTest, AStopRequestThatCannotBeDeletedAsksForNoScan) {
    EngineState("not_running", false);
    ASSERT_TRUE(WriteData(kScannerStop, "1"));
    QvFaultyFileSystem refused;
    refused.FailDeletesOf("qvscanner_stop_run.txt");
    EXPECT_FALSE(ForceTotalFileScanThenRecalculateAllBackupStats(Record()));
    EXPECT_LT(progress_.size(), 6u) << "it waited for a scan that was never asked for";
    EXPECT_FALSE(DataExists(kStartUrgent));
    EXPECT_EQ("1", ReadData(kUpdateStats));
    EXPECT_EQ(1, log_.CountLines("ERROR: ForceTotalFileScanThenRecalculateAllBackupStats - no urgent "
                                 "scan could be asked for, going on without it"));
}

TEST_F(QvRescanTest, WithTheEngineIdleItEndsWithARecount) {
    EXPECT_TRUE(Rescan(false, true, 3));
    EXPECT_EQ("1", ReadData(kUpdateStats));
    EXPECT_FALSE(DataExists(kBackupNow));
    EXPECT_EQ(1, log_.CountLines(" - backup is not running and transmitting"));
    EXPECT_EQ(1, log_.CountLines(" - backup was not running before, so asking qvuplink to "
                                 "updatestats"));
}

TEST_F(QvRescanTest, AnEngineThatKeepsTransmittingEndsTheJobWithoutAPauseLeft) {
    EngineState("transmitting", true);
    EXPECT_FALSE(ForceTotalFileScanThenRecalculateAllBackupStats(Record()));
    EXPECT_EQ((std::vector<int64_t>{0, kRescanEndedProgress}), progress_);
    EXPECT_EQ(1, log_.CountLines("ERROR: ForceTotalFileScanThenRecalculateAllBackupStats - could "
                                 "not get qvuplink to stop transmitting so bailing"));
    EXPECT_FALSE(DataExists(kStop));
    EXPECT_FALSE(DataExists(kPause));
    EXPECT_TRUE(DataExists(kTodo));
}

TEST_F(QvRescanTest, AScanThatDoesNotStopEndsTheJobAfterAMinute) {
    EXPECT_FALSE(Rescan(true, false, 1));
    ASSERT_GE(progress_.size(), 3u);
    EXPECT_EQ(200 + 60000, progress_[progress_.size() - 2]);
    EXPECT_EQ(kRescanEndedProgress, progress_.back());
    EXPECT_EQ(1, log_.CountLines("FAILED: could not get qvscanner.exe to stop running"));
    EXPECT_FALSE(DataExists(kTodo));
    EXPECT_FALSE(DataExists(kStartUrgent));
    EXPECT_FALSE(DataExists(kBackupNow));
    EXPECT_FALSE(DataExists(kStop));  // the pause taken back
    EXPECT_FALSE(DataExists(kPause));
}

// A scan that does not stop (a lock left by a crashed scanner is enough) must
// not lift the user's own pause: the rescan takes back only a pause it made.
TEST_F(QvRescanTest, AScanThatDoesNotStopLeavesTheUsersPauseAndStopFlag) {
    struct Case {
        bool transmitting;
        bool usersPause;
        bool usersStop;
    };
    for (const Case& c :
         {Case{false, true, true}, Case{false, true, false}, Case{false, false, true},
          Case{true, true, false}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "transmitting=" << c.transmitting
                                        << " pause=" << c.usersPause << " stop=" << c.usersStop);
        Remove(kPause);
        Remove(kStop);
        if (c.usersPause) {
            ASSERT_TRUE(WriteData(kPause, kUsersPause));
        }
        if (c.usersStop) {
            ASSERT_TRUE(WriteData(kStop, "1"));
        }
        EXPECT_FALSE(Rescan(c.transmitting, false, 1));
        EXPECT_EQ(c.usersPause ? kUsersPause : "", ReadData(kPause));
        EXPECT_EQ(c.usersStop, DataExists(kStop));
        EXPECT_FALSE(DataExists(kBackupNow));
        EXPECT_FALSE(DataExists(kUpdateStats));
    }
}

TEST_F(QvRescanTest, NoScanRunningGoesStraightToTheUrgentScanWithoutCallback) {
    EngineState("not_running", false);
    int polls = 0;
    FakeProgram service([&] {
        if (DataExists(kStartUrgent) && ++polls == 1) {
            Remove(kStartUrgent);
            Remove(kUrgentRunning);
        }
    });
    LockstepClock clock;
    clock.Add(&service);
    EXPECT_TRUE(ForceTotalFileScanThenRecalculateAllBackupStats(nullptr));
    EXPECT_FALSE(DataExists(kScannerStop));  // no scan: no stop request
    EXPECT_EQ("1", ReadData(kUpdateStats));
}

}  // namespace
