// The backup pass command in process, against doubles of the transmission
// and of the self-heal: the heal request, the lock, and each way a pass ends.
#include "passcommand/qvbackuppass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvrunguards.h"
#include "qvfaultyfilesystem.h"
#include "qvplatformprocess.h"
#include "qvsandbox.h"
#include "send/qvtransmissiondriver.h"
#include "settings/qvinfomanager.h"
#include "state/qvpassfailure.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "todo/qvlastmodindex.h"

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kHealStamp[] = "20240229101010";

std::string Data(const std::string& relative) {
    return kData + relative;
}

class TransmitterDouble : public QvTodoFileTransmitter {
public:
    void InitAndResetUploadSlots() override {
        ++slotPreparations;
        if (failWith != nullptr) {
            MarkPassFailed(failWith);
        }
        if (waitingTwins > 0) {
            // The todo list of a data folder whose volumes hold the files.
            ASSERT_TRUE(sandbox->WriteFile(Data("qvbackup\\qvdatacenter\\qv_todo_20240229_0.dat"),
                                           "1\t+\t...\n"));
        }
    }
    int32_t TransmitFilesInOneTodoFile(int32_t, const QvString*, const QvString*,
                                       const QvString*, QvLockHandle*, QvHashTable*,
                                       QvHashTable*) override {
        // Files left waiting by every round (their content's upload is
        // refused for good), up to a limit that only a pass without an end
        // reaches.
        return ++rounds <= kRoundsWithoutEnd ? waitingTwins : 0;
    }
    static constexpr int kRoundsWithoutEnd = 200;
    QvSandbox* sandbox = nullptr;
    int32_t waitingTwins = 0;
    int rounds = 0;
    const char* failWith = nullptr;  // a write of the sending half fails so
    bool DeclareVictoryOnInitialUploadIfAppropriate() override { return false; }
    int slotPreparations = 0;
};

class NoDoneFiles : public QvDoneFileIndexSource {
public:
    int FoldDoneFilesIntoIndexes(QvHashTable*, QvHashTable*) override { return 0; }
};

int g_selfHeals = 0;
int g_workerStops = 0;

bool CountSelfHeal(QvLockHandle* lock) {
    EXPECT_NE(lock, nullptr);
    ++g_selfHeals;
    return true;
}

void CountWorkerStop() {
    ++g_workerStops;
}

class QvBackupPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvSystem::ForgetProcessWideFactsForTesting();
        QvUiUtil::InitGlobalStatePaths();
        ForgetRunGuardStateForTesting();
        ForgetPassFailureForTesting();
        // Each test is a run of the engine of its own: nothing sent yet.
        global_runFilesSent = 0;
        global_runBytesSent = 0;
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(Data("qvreports").c_str()));
        // The settings file as a fresh install leaves it: no volume selected
        // yet, so a pass has nothing to send (without it no todo list can
        // be made, and a pass fails).
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvinfo.xml"),
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n"
                                       "</qvinfo>\n"));
        sandbox_.Clock().Advance(60000);
        eventLog_ = std::make_unique<QvReportsLog>("qvreports_eventlog");
        global_reportsEventLog = eventLog_.get();
        g_selfHeals = 0;
        g_workerStops = 0;
        parts_.transmitter = &transmitter_;
        parts_.doneFiles = &doneFiles_;
        parts_.partialSelfHeal = CountSelfHeal;
        parts_.askWorkersToStop = CountWorkerStop;
    }
    void TearDown() override {
        global_reportsEventLog = nullptr;
        ForgetRunGuardStateForTesting();
        ForgetPassFailureForTesting();
        QvSystem::ForgetProcessWideFactsForTesting();
    }

    // Whether some log line holds the text.
    bool Logged(const std::string& text) { return log_.Text().find(text) != std::string::npos; }
    bool Exists(const std::string& relative) {
        return QvFile::FileExists(Data(relative).c_str());
    }
    std::string Events() {
        std::string text;
        std::string folder = sandbox_.HostPath(Data("qvlogs\\qvreports_eventlog"));
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream file(entry.path());
            text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return text;
    }
    std::string OverviewState() {
        std::string overview = sandbox_.ReadFile(Data("overviewstatus.xml"));
        size_t at = overview.find("state=\"");
        return at == std::string::npos ? "" : overview.substr(at + 7, overview.find('"', at + 7) - at - 7);
    }
    void HoldLockElsewhere() {
        // A fresh lock of a live process that is not this one.
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(Data("qvbackup").c_str()));
        held_ = QvLock::GrabFileBasedLock(Data("qvbackup\\lock_qvfileid_4_hour_lock.lck").c_str(),
                                          14400, 0);
        ASSERT_NE(held_, nullptr);
    }

    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    std::unique_ptr<QvReportsLog> eventLog_;
    TransmitterDouble transmitter_;
    NoDoneFiles doneFiles_;
    QvBackupPassParts parts_;
    QvLockHandle* held_ = nullptr;
};

TEST_F(QvBackupPassTest, HealRequestTurnsTheLightCommandIntoAWholePassOnce) {
    struct Case {
        const char* name;
        const char* request;  // null: no request file
        bool markerExists;
        bool lockHeld;
        const char* option;
        const char* optionAfter;
        bool requestStays;
        bool markerAfter;
    } cases[] = {
        {"new request, light command", "  20240229101010\r\n", false, false, "-updatebackupstats",
         "-completesync", false, true},
        {"new request, whole pass", kHealStamp, false, false, "-completesync", "-completesync",
         false, true},
        {"request already handled", kHealStamp, true, false, "-updatebackupstats",
         "-updatebackupstats", false, true},
        {"thirteen characters", "2024022910101", false, false, "-updatebackupstats",
         "-updatebackupstats", true, false},
        {"not this century", "19990229101010", false, false, "-updatebackupstats",
         "-updatebackupstats", true, false},
        {"lock held elsewhere", kHealStamp, false, true, "-updatebackupstats",
         "-updatebackupstats", true, false},
        {"another option", kHealStamp, false, false, "-version", "-version", true, false},
        {"no request", nullptr, false, false, "-updatebackupstats", "-updatebackupstats", false,
         false},
    };
    const std::string request = "qvreports\\qvheal_request.txt";
    const std::string marker = std::string("qvreports\\qvh_") + kHealStamp + "_fin.txt";
    for (const Case& c : cases) {
        QvBestEffort(QvFile::ForceDeleteFile(Data(request).c_str()), "test clean-up");
        QvBestEffort(QvFile::ForceDeleteFile(Data(marker).c_str()), "test clean-up");
        if (c.request != nullptr) {
            ASSERT_TRUE(sandbox_.WriteFile(Data(request), c.request));
        }
        if (c.markerExists) {
            ASSERT_TRUE(sandbox_.WriteFile(Data(marker), ""));
        }
        if (c.lockHeld) {
            HoldLockElsewhere();
        }
        QvString option(c.option);
        QvHealRequestStep(&option);
        EXPECT_STREQ(c.optionAfter, option.GetCStr()) << c.name;
        EXPECT_EQ(c.requestStays, Exists(request)) << c.name;
        EXPECT_EQ(c.markerAfter, Exists(marker)) << c.name;
        // The step never keeps the lock.
        EXPECT_EQ(c.lockHeld, Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck")) << c.name;
        QvLock::ReleaseFileBasedLock(held_);
        held_ = nullptr;
    }
}

TEST_F(QvBackupPassTest, WholePassOnAnEmptyDataFolderEndsNotRunningWithTheLockReleased) {
    EXPECT_EQ(0, RunCompleteSync(parts_));

    EXPECT_EQ("not_running", OverviewState());
    EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    EXPECT_TRUE(Exists("qvbackup\\qvfileids.dat"));
    EXPECT_TRUE(Exists("qvreports\\qvstat_lastbackupcompleted.xml"));
    EXPECT_EQ(1, transmitter_.slotPreparations);
    std::string events = Events();
    EXPECT_NE(events.find(" - STARTBACKUP\r\n"), std::string::npos) << events;
    EXPECT_NE(events.find(" - END_BACKUP: Backed up 0 FILES / 0 KB"), std::string::npos) << events;
    EXPECT_TRUE(Logged("grabbed fourHourLock_A lock, starting, numMBytesIn_qvfileids_dat=0"));
    EXPECT_EQ(1, log_.CountLines("In main, -completesync, this client has no "
                                 "qv_done_line_version_4, no migration required."));
    EXPECT_TRUE(Logged(" very successful, backed up 0 file(s), SS_VS uploadreport_worst="));
}

// Writers killed before their moves (this engine, the service, the control
// panel) leave temporary files of their own in the engine's state folders:
// the next pass removes them. A temporary file whose writer runs stays, and
// so does every file that is no such temporary.
TEST_F(QvBackupPassTest, APassRemovesTheTemporaryFilesOfKilledWriters) {
    const std::string running = std::to_string(getpid());  // this test: it runs
    const std::vector<std::string> killed = {
        "qvinfo.xml.999999999.3.tmp",
        "qvbackup\\qvlastbatchdatetime.dat.999999998.12.tmp",
        "qvbackup\\qvdatacenter\\qvdc_synchostinfo.xml.999999999.1.tmp",
        "qvreports\\qvstat_lastbackupcompleted.xml.999999999.2.tmp",
    };
    const std::vector<std::string> kept = {
        "qvinfo.xml." + running + ".5.tmp",
        "qvbackup\\notes.999999999.3.txt",
        "qvbackup\\.999999999.3.tmp",
        "qvbackup\\qvfileids.dat.x.3.tmp",
        "qvreports\\qvstat.999999999.3.tmp.txt",
    };
    for (const std::string& name : killed) {
        ASSERT_TRUE(sandbox_.WriteFile(Data(name), "half written"));
    }
    for (const std::string& name : kept) {
        ASSERT_TRUE(sandbox_.WriteFile(Data(name), "not ours to remove"));
    }
    EXPECT_EQ(0, RunCompleteSync(parts_));
    for (const std::string& name : killed) {
        EXPECT_FALSE(Exists(name)) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_EQ("not ours to remove", sandbox_.ReadFile(Data(name))) << name;
    }
    EXPECT_TRUE(Logged("qvinfo.xml.999999999.3.tmp was left by a writer that ended before its "
                       "move; removed"));
}

// A pass a step of which could not write what it had to (a full disk) ends
// failed: exit code 1 and an ERROR line, no completed backup on record, a
// record of the failure for the control panel, the lock released. The next
// pass that ends well removes the record.
TEST_F(QvBackupPassTest, APassThatCouldNotWriteItsRecordsEndsFailed) {
    transmitter_.failWith = "a done line could not be appended (is the data folder's disk full?)";
    EXPECT_EQ(1, RunCompleteSync(parts_));
    EXPECT_TRUE(Logged("the pass failed: a done line could not be appended (is the data folder's "
                       "disk full?); backed up 0 file(s), now releasing four hour lock"));
    EXPECT_FALSE(Logged(" very successful, backed up "));
    EXPECT_FALSE(Exists("qvreports\\qvstat_lastbackupcompleted.xml"));
    EXPECT_EQ("not_running", OverviewState());
    EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    QvPassFailure failure;
    ASSERT_TRUE(QvReadPassFailure(&failure));
    EXPECT_STREQ("qvuplink", failure.program.GetCStr());
    EXPECT_STREQ("a done line could not be appended (is the data folder's disk full?)",
                 failure.reason.GetCStr());
    ForgetPassFailureForTesting();

    transmitter_.failWith = nullptr;
    EXPECT_EQ(0, RunCompleteSync(parts_));
    EXPECT_FALSE(Exists("qvreports\\qvstat_lastpassfailed.xml"));
    EXPECT_TRUE(Exists("qvreports\\qvstat_lastbackupcompleted.xml"));
}

// A todo list that cannot be made (here the exclusion rules cannot be read)
// fails either command: exit code 1, an ERROR line, the failure on record
// for the control panel, no completed backup, and the files-remaining
// report keeps what it said rather than a count of nothing.
TEST_F(QvBackupPassTest, ATodoListThatCannotBeMadeFailsBothCommands) {
    const struct Case {
        const char* name;
        int (*run)(const QvBackupPassParts&);
        const char* failedLine;
        const char* successLine;
    } cases[] = {
        {"-updatebackupstats", RunUpdateBackupStats,
         "ERROR: qvuplink -updatebackupstats - processid=", " successful, totMilliSec="},
        {"-completesync", RunCompleteSync,
         "the pass failed: the exclusion rules could not be loaded", " very successful, backed up "},
    };
    const std::string remaining = "E:\\waiting.txt\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetPassFailureForTesting();
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvreports\\qvlist_filesremaining.txt"), remaining));
        {
            QvFaultyFileSystem faults;
            faults.FailOpens(1000, 5, "qvexcluderules_editable.xml");
            EXPECT_EQ(1, c.run(parts_));
        }
        EXPECT_TRUE(Logged(c.failedLine)) << log_.Text();
        EXPECT_FALSE(Logged(c.successLine));
        QvPassFailure failure;
        ASSERT_TRUE(QvReadPassFailure(&failure));
        EXPECT_STREQ("the exclusion rules could not be loaded", failure.reason.GetCStr());
        EXPECT_FALSE(Exists("qvreports\\qvstat_lastbackupcompleted.xml"));
        EXPECT_EQ(remaining, sandbox_.ReadFile(Data("qvreports\\qvlist_filesremaining.txt")));
        EXPECT_EQ("not_running", OverviewState());
        EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    }
    ForgetPassFailureForTesting();
}

// Twins wait for the upload of their content; when that upload is refused
// every time, a pass gives them a few todo lists (each a few rounds) and
// ends, leaving them among the remaining files for the next pass.
TEST_F(QvBackupPassTest, FilesWaitingForAnUploadThatKeepsFailingEndThePass) {
    transmitter_.sandbox = &sandbox_;
    transmitter_.waitingTwins = 2;
    EXPECT_EQ(0, RunCompleteSync(parts_));

    EXPECT_EQ(3, transmitter_.slotPreparations) << "three todo lists";
    EXPECT_EQ(3 * kQvMostTransmissionRounds, transmitter_.rounds);
    EXPECT_EQ(2, log_.CountLines("Redoing_ProduceTodoListOfFilesToBeBackedUp processId=" +
                                 std::to_string(QvPlatformCurrentProcessId())));
    EXPECT_TRUE(Logged("-completesync - 2 file(s) still wait for content whose upload failed "
                       "after 3 todo lists, so they wait for the next pass"));
    EXPECT_EQ("not_running", OverviewState());
    EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
}

TEST_F(QvBackupPassTest, WholePassLeavesQuietlyWhenAnotherHoldsTheLock) {
    HoldLockElsewhere();
    EXPECT_EQ(0, RunCompleteSync(parts_));
    EXPECT_TRUE(Logged("  failed to grab fourHourLock lock, exiting quietly"));
    EXPECT_FALSE(Exists("overviewstatus.xml"));
    EXPECT_FALSE(Exists("qvbackup\\qvfileids.dat"));
    EXPECT_TRUE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    EXPECT_EQ(0, transmitter_.slotPreparations);
    QvLock::ReleaseFileBasedLock(held_);
}

// A lock file the disk refuses (here its folder is a file) is no other pass
// holding the lock: either command ends with exit code 1 and an ERROR line,
// the whole pass with its failure on record, never leaving quietly as if
// another pass ran.
TEST_F(QvBackupPassTest, ALockFileTheDiskRefusesFailsBothCommands) {
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup"), "not a folder"));
    const struct Case {
        const char* name;
        int (*run)(const QvBackupPassParts&);
        const char* failedLine;
    } cases[] = {
        {"-updatebackupstats", RunUpdateBackupStats,
         " ERROR: could not take the fourHourLock lock, the disk refused its lock file"},
        {"-completesync", RunCompleteSync,
         "the pass failed: the four-hour lock file could not be made or locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(1, c.run(parts_));
        EXPECT_TRUE(Logged(c.failedLine)) << log_.Text();
        EXPECT_FALSE(Logged("exiting quietly"));
        EXPECT_FALSE(Logged(" very successful, backed up "));
        EXPECT_FALSE(Exists("qvreports\\qvstat_lastbackupcompleted.xml"));
        EXPECT_EQ(0, transmitter_.slotPreparations);
    }
    QvPassFailure failure;
    ASSERT_TRUE(QvReadPassFailure(&failure));
    EXPECT_STREQ("the four-hour lock file could not be made or locked", failure.reason.GetCStr());
    ForgetPassFailureForTesting();
}

TEST_F(QvBackupPassTest, StopFlagBeforeTheTodoListInterruptsThePass) {
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvuplink_stop_flag.txt"), "1"));
    EXPECT_EQ(0, RunCompleteSync(parts_));

    EXPECT_TRUE(Logged(" asked to stop running 2, so exiting"));
    EXPECT_TRUE(Logged("Exiting process"));
    EXPECT_EQ(1, g_workerStops);
    EXPECT_NE(Events().find(" - INTERRUPTED_BACKUP: Backed up 0 FILES / 0 KB"), std::string::npos);
    EXPECT_EQ("not_running", OverviewState());
    EXPECT_FALSE(Exists("qvuplink_stop_flag.txt"));
    EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    EXPECT_EQ(0, transmitter_.slotPreparations);
}

TEST_F(QvBackupPassTest, SafetyFreezeIsRepairedSilentlyOnlyWithoutAPrivateKey) {
    struct Case {
        const char* hostKey;
        int selfHeals;
    } cases[] = {{"false", 1}, {"true", 0}};
    for (const Case& c : cases) {
        g_selfHeals = 0;
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvreports\\qvdc_synchostinfo.xml"),
                                       std::string("<contents safety_frozen=\"true\" hostkey=\"") +
                                           c.hostKey + "\" />\n"));
        ForgetRunGuardStateForTesting();
        sandbox_.Clock().Advance(60000);
        EXPECT_EQ(0, RunCompleteSync(parts_)) << c.hostKey;
        EXPECT_EQ(c.selfHeals, g_selfHeals) << c.hostKey;
        // The freeze stops the pass before anything is sent.
        EXPECT_EQ(0, transmitter_.slotPreparations) << c.hostKey;
        EXPECT_FALSE(Exists("qvuplink_stop_flag.txt")) << c.hostKey;
    }
}

TEST_F(QvBackupPassTest, ServerSystemEndsAsUnsupportedAfterTenSeconds) {
    std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "os.major=5\nos.minor=2\n";
    QvSystem::ForgetProcessWideFactsForTesting();
    const int64_t sleptBefore = sandbox_.Clock().SleptMilliseconds();

    EXPECT_EQ(0, RunCompleteSync(parts_));

    EXPECT_EQ(1, log_.CountLines("qvuplink - run -completesync on ServerOS, exiting..."));
    EXPECT_GE(sandbox_.Clock().SleptMilliseconds() - sleptBefore, 10000);
    EXPECT_NE(Events().find(" - UNSUPPORTED_SERVER_OS: Backed up 0 FILES / 0 KB"), std::string::npos);
    EXPECT_EQ("not_running", OverviewState());
    EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    EXPECT_EQ(0, transmitter_.slotPreparations);
}

TEST_F(QvBackupPassTest, UnknownRollbackWindowAbortsThePass) {
    const std::string setting = "uxe20240101000000_rb007d";
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvreports\\rollback_settings_hist_recent.txt"), setting));
    ASSERT_TRUE(
        sandbox_.WriteFile(Data("qvreports\\rollback_settings_hist_finalized.txt"), setting));

    // Nothing is sent, and the pass says it failed.
    EXPECT_EQ(1, RunCompleteSync(parts_));

    EXPECT_TRUE(Logged(") -completesync - "
                       "QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString failed, "
                       "exiting, too serious to continue!"));
    EXPECT_NE(std::string::npos, sandbox_.ReadFile(Data("qvreports\\qvstat_lastpassfailed.xml"))
                                     .find("the rollback window could not be read"));
    EXPECT_EQ("not_running", OverviewState());
    EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    EXPECT_EQ(0, transmitter_.slotPreparations);
    EXPECT_EQ(std::string::npos, Events().find("END_BACKUP"));
}

// Settings this engine could never read are not the user's: start values
// select no volume and block no network. The pass sends nothing, ends
// failed and says why.
TEST_F(QvBackupPassTest, SettingsThatCannotBeReadFailThePass) {
    QvInfoManager::ForgetSettingsForTesting();
    {
        QvFaultyFileSystem faults;
        faults.FailOpens(1000000, 5, "qvdata\\qvinfo.xml");
        EXPECT_EQ(1, RunCompleteSync(parts_));
    }
    EXPECT_NE(std::string::npos, sandbox_.ReadFile(Data("qvreports\\qvstat_lastpassfailed.xml"))
                                     .find("the settings file could not be read"));
    EXPECT_TRUE(Logged("the pass failed: the settings file could not be read"));
    EXPECT_EQ("not_running", OverviewState());
    EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    EXPECT_EQ(0, transmitter_.slotPreparations);
    EXPECT_EQ(std::string::npos, Events().find("END_BACKUP"));
    QvInfoManager::ForgetSettingsForTesting();
}

TEST_F(QvBackupPassTest, ExpiryKeepsTheFinalizedWindowWhenTheHistorysFactsAreRefused) {
    // A year's window: a history taken as missing would expire under 30 days.
    const std::string setting = "uxe20240101000000_rb365d";
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvreports\\rollback_settings_hist_recent.txt"), setting));
    ASSERT_TRUE(
        sandbox_.WriteFile(Data("qvreports\\rollback_settings_hist_finalized.txt"), setting));
    QvFaultyFileSystem faults;
    faults.FailFactsOf("rollback_settings_hist_", 1000000);

    RunCompleteSync(parts_);

    EXPECT_TRUE(Logged("Entering with numDaysToPreserve=365, " + setting));
    EXPECT_FALSE(Logged("Entering with numDaysToPreserve=30,"));
}

TEST_F(QvBackupPassTest, FileIdFileAtTheBuildsLimitStopsBothCommandsWithExitOne) {
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists(Data("qvbackup").c_str()));
    const std::string ids = sandbox_.HostPath(Data("qvbackup\\qvfileids.dat"));
    // Sparse: the size is all the commands look at before they stop.
    std::ofstream(ids) << "0000000000000001\tC:\\a.txt\n";
    std::filesystem::resize_file(
        ids, static_cast<uintmax_t>(QvSystem::Is64BitBuild() ? 20430000000LL : 974000000LL));

    EXPECT_EQ(1, RunUpdateBackupStats(parts_));
    EXPECT_TRUE(Logged("ERROR: qvfileids.dat is too large A_2020 at numMB="));
    EXPECT_EQ(1, RunCompleteSync(parts_));
    EXPECT_TRUE(Logged("ERROR: qvfileids.dat is too large B_2020 at numMB="));

    EXPECT_FALSE(Exists("qvbackup\\lock_qvfileid_4_hour_lock.lck"));
    EXPECT_EQ("not_running", OverviewState());
    EXPECT_EQ(0, transmitter_.slotPreparations);
}

TEST_F(QvBackupPassTest, StatisticsUpdateRebuildsTheTodoListAndSendsNothing) {
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvuplink_stop_flag.txt"), "1"));
    EXPECT_EQ(0, RunUpdateBackupStats(parts_));
    EXPECT_TRUE(Logged(" grabbed fourHourLock lock, starting update sequence...."));
    EXPECT_TRUE(Logged(" after ProduceTodoListOfFilesToBeBackedUp...."));
    EXPECT_TRUE(Logged(" successful, totMilliSec="));
    EXPECT_EQ("not_running", OverviewState());
    EXPECT_FALSE(Exists("qvuplink_stop_flag.txt"));
    EXPECT_EQ(0, transmitter_.slotPreparations);

    HoldLockElsewhere();
    EXPECT_EQ(0, RunUpdateBackupStats(parts_));
    EXPECT_TRUE(Logged(" failed to grab fourHourLock lock, exiting quietly"));
    QvLock::ReleaseFileBasedLock(held_);
}

}  // namespace
