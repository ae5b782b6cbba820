#include "loop/qvmaineventloop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "qvfaultyfilesystem.h"
#include "qvwarden_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kDayMillis = 86400000;

class QvMainEventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An installation that scanned before: no first-install scan.
        warden_.WriteData("qvscanners\\topdirs.xml", "<contents />\n");
        warden_.WriteFreshLastRun();
        SetUpWatchedStatePathsAndReadOnce();
    }
    // Runs iterations until the simulated time has passed.
    void RunFor(int64_t millis) {
        const int64_t end = warden_.Clock().MonotonicMilliseconds() + millis;
        while (warden_.Clock().MonotonicMilliseconds() < end) {
            RunMainLoopIteration();
        }
    }
    bool Started(const std::string& command) {
        const std::vector<std::string> starts = warden_.TakeStarts();
        return std::find(starts.begin(), starts.end(), command) != starts.end();
    }

    QvwardenSandbox warden_;
};

// The start clears what an earlier run left (flags, the pause, the engine's
// status, both programs' locks, the drive-letter files), says which account
// it runs under and writes the first heartbeat.
TEST_F(QvMainEventLoopTest, StartUpClearsWhatEarlierRunsLeft) {
    const std::vector<std::string> stale = {
        "backup_now_flag.txt",
        "startqvscanner_urgent_now_flag.txt",
        "startqvscanner_create_qvwarden_perm_report_now_flag.txt",
        "qvscanners\\urgent_is_still_running_flag.txt",
        "startqvscanner_assignvolumeguid.xml",
        "qvflags\\listvolumestofile_flag.txt",
        "updatestats_now_flag.txt",
        "startqvuplink_ibs_swap_and_commit_flag.txt",
        "startqvuplink_fetch_ibs_and_prep_flag.txt",
        "pauseinfo.xml",
        "qvreports\\fresh_extra_init.xml",
        "reassign_drive_letter_request.xml",
        "reassign_drive_letter_response.xml",
        "reassign_drive_letter_response.tmp",
        "qvscanners\\qvscanner_stop_run.txt",
        "overviewstatus.xml",
        "qvbackup\\lock_qvfileid_4_hour_lock.lck",
        "qvscanners\\qvscanner_hour_lock.lck"};
    for (const std::string& file : stale) {
        ASSERT_TRUE(warden_.WriteData(file, "1"));
    }
    const int64_t start = warden_.Clock().NowGmtMilliseconds();
    ASSERT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kRun);
    for (const std::string& file : stale) {
        EXPECT_FALSE(warden_.DataExists(file)) << file;
    }
    EXPECT_FALSE(warden_.ReadData("qvreports\\qvwarden_runs_as.txt").empty());
    EXPECT_EQ(warden_.ReadData("qvreports\\qvwarden_heartbeat.txt"), std::to_string(start) + "\n");
    EXPECT_TRUE(warden_.TakeStarts().empty());
    EXPECT_NE(warden_.Log().find("Normal_startup in QvwardenCrossPlatformMainEventLoop"),
              std::string::npos);
}

// A service started again while a program it started before runs on (the
// service was killed) leaves that program's lock alone: a second engine
// would take it and send the same files again, a second scan would write the
// same working file lists as the first.
TEST_F(QvMainEventLoopTest, StartUpLeavesTheLockOfAProgramThatStillRuns) {
    for (const char* relative :
         {"qvbackup\\lock_qvfileid_4_hour_lock.lck", "qvscanners\\qvscanner_hour_lock.lck"}) {
        SCOPED_TRACE(relative);
        ResetMainEventLoopForTesting();
        const std::string lock = warden_.Sandbox().HostPath(std::string(kWardenData) + relative);
        fs::create_directories(fs::path(lock).parent_path());
        QvString path;
        QvFile::GetQvDataDir(&path);
        path.Append(relative);
        QvLockHandle* holder = QvLock::GrabFileBasedLock(path.GetCStr(), 10800, 0);
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kRun);
        EXPECT_TRUE(fs::exists(lock));
        EXPECT_TRUE(QvLock::RefreshFileBasedLock(holder)) << "the program still holds its lock";
        QvLock::ReleaseFileBasedLock(holder);
    }
}

// A computer that has never scanned gets its first scan at the start; one
// without its change-log folder does not run the loop at all.
TEST_F(QvMainEventLoopTest, StartUpScansAFreshInstallationAndNeedsTheChangeLogFolder) {
    fs::remove(warden_.HostData("qvscanners/topdirs.xml"));
    ASSERT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kRun);
    EXPECT_EQ(warden_.TakeStarts(), std::vector<std::string>{warden_.Command(
                                        "qvscanner.exe", "-first_install_time_urgent")});

    ResetMainEventLoopForTesting();
    fs::remove_all(warden_.HostData("qvfilechanges"));
    EXPECT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kReturn);
}

// Settings whose facts cannot be had are the user's all the same: the start
// writes no default settings over them, says so and ends as a failed one;
// only settings that are not there get the defaults.
TEST_F(QvMainEventLoopTest, SettingsThatCannotBeLookedAtAreNeverReplacedByDefaults) {
    const std::string before = warden_.ReadData("qvinfo.xml");
    ASSERT_FALSE(before.empty());
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qvinfo.xml", 1);
        EXPECT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kExitProcess);
    }
    EXPECT_EQ(warden_.ReadData("qvinfo.xml"), before);
    EXPECT_NE(warden_.Log().find("ERROR: could not look at qvinfo.xml, so no default settings are "
                                 "written over it"),
              std::string::npos);
}

// A request flag wakes the checks within the second it was written; a
// drive-letter request, whose name wakes nothing, waits for the 5-second
// check.
TEST_F(QvMainEventLoopTest, AFlagWakesTheChecksAtOnce) {
    ASSERT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kRun);
    RunMainLoopIteration();
    warden_.TakeStarts();
    warden_.WriteData("backup_now_flag.txt", "1");
    RunMainLoopIteration();
    EXPECT_TRUE(Started(warden_.Command("qvuplink.exe", "-completesync")));

    // (The flag's deletion wakes one more check.)
    RunFor(2000);
    warden_.WriteData("reassign_drive_letter_request.xml", "<request />\n");
    RunMainLoopIteration();
    EXPECT_FALSE(warden_.DataExists("reassign_drive_letter_response.xml"));
    RunFor(5000);
    EXPECT_NE(warden_.ReadData("reassign_drive_letter_response.xml").find("malformed request file"),
              std::string::npos);
}

// The minute tick: the first writes the heartbeat and wakes the drives; the
// third queues the hourly scan, which then runs from the queue; the eleventh
// the hourly recount of what is left to back up, by which a change the scan
// found starts a pass under the continuous schedule.
TEST_F(QvMainEventLoopTest, MinuteTicksWriteTheHeartbeatAndQueueTheScans) {
    ASSERT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kRun);
    fs::remove(warden_.HostData("qvreports/qvwarden_heartbeat.txt"));
    RunFor(61000);
    EXPECT_EQ(GetMinuteCount(), 1);
    EXPECT_TRUE(warden_.DataExists("qvreports\\qvwarden_heartbeat.txt"));
    EXPECT_TRUE(Started(warden_.Command("qvscanner.exe", "-pingdrives_thatare_selectedforbackup")));
    RunFor(2 * 61000);
    EXPECT_EQ(GetMinuteCount(), 3);
    EXPECT_TRUE(Started(warden_.Command("qvscanner.exe")));
    RunFor(8 * 61000);
    EXPECT_EQ(GetMinuteCount(), 11);
    EXPECT_TRUE(Started(warden_.Command("qvuplink.exe", "-updatebackupstats")));
}

// Backups only on request: no drive wake, no hourly scan, no statistics
// (the other periodic jobs run).
TEST_F(QvMainEventLoopTest, OnlyOnRequestTheTickStartsNoScans) {
    warden_.WriteSettings("only_when_click_backup_now");
    ASSERT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kRun);
    fs::remove(warden_.HostData("qvreports/qvwarden_heartbeat.txt"));
    RunFor(12 * 61000);
    // The ticks that wake the drives and queue the scan and the recount did
    // come round, and the heartbeat shows the periodic jobs ran.
    EXPECT_EQ(GetMinuteCount(), 12);
    EXPECT_TRUE(warden_.DataExists("qvreports\\qvwarden_heartbeat.txt"));
    std::vector<std::string> scansAndRecounts;
    for (const std::string& start : warden_.TakeStarts()) {
        if (start.find("qvscanner.exe") != std::string::npos || start.find("-updatebackupstats") != std::string::npos)
            scansAndRecounts.push_back(start);
    }
    EXPECT_EQ(scansAndRecounts, std::vector<std::string>());
    const std::string log = warden_.Log();
    EXPECT_NE(log.find("SilentMode - not starting async QvscannerProcess"), std::string::npos);
    EXPECT_NE(log.find("SilentMode - not starting async TransmitUpdateBackupStats"),
              std::string::npos);
}

// A wall clock set back a day holds nothing back: the state checks, the
// minute ticks and the heartbeat go on, measured on the monotonic clock.
TEST_F(QvMainEventLoopTest, AClockSetBackADayStopsNeitherChecksNorTicks) {
    ASSERT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kRun);
    RunFor(61000);
    ASSERT_EQ(GetMinuteCount(), 1);
    warden_.Clock().SetGmtMilliseconds(warden_.Clock().NowGmtMilliseconds() - kDayMillis);
    warden_.TakeStarts();

    // No change notification wakes a check for this request: only the
    // timed check can see it.
    warden_.WriteData("reassign_drive_letter_request.xml", "<request />\n");
    RunFor(6000);
    EXPECT_TRUE(warden_.DataExists("reassign_drive_letter_response.xml"));

    fs::remove(warden_.HostData("qvreports/qvwarden_heartbeat.txt"));
    RunFor(10 * 61000);
    EXPECT_EQ(GetMinuteCount(), 11);
    EXPECT_TRUE(warden_.DataExists("qvreports\\qvwarden_heartbeat.txt"));
}

// Leaving asks a running scan to stop.
TEST_F(QvMainEventLoopTest, LeavingAsksARunningScanToStop) {
    ASSERT_EQ(StartUpMainEventLoop(), QvwardenStartUp::kRun);
    LeaveMainEventLoop();
    EXPECT_EQ(warden_.ReadData("qvscanners\\qvscanner_stop_run.txt"), "1");
    EXPECT_NE(warden_.Log().find("Leaving QvwardenCrossPlatformMainEventLoop"), std::string::npos);
}

}  // namespace
