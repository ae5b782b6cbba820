#include "loop/qvwatchedstate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "qvwarden_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kHourMillis = 3600000;

class QvWatchedStateTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpWatchedStatePathsAndReadOnce(); }
    QvwardenSandbox warden_;
};

// Files remaining count only on the selected volumes attached now; with
// none left the nudge looks at when the last pass started: more than twelve
// hours from now, either way, or no readable record counts as one file.
TEST_F(QvWatchedStateTest, TheNudgeMakesOneFileRemainAfterTwelveHours) {
    struct Case {
        const char* name;
        std::string lastRun;  // "-" no record
        int64_t expected;
    } cases[] = {
        {"11 hours ago", "-11", 0}, {"13 hours ago", "-13", 1},        {"13 hours ahead", "13", 1},
        {"no record", "-", 1},      {"wrong length", "2024022912", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(warden_.HostData("qvreports/qvstat_remainingbackup.xml"));
        ResetWatchedStateForTesting();
        SetUpWatchedStatePathsAndReadOnce();
        fs::remove(warden_.HostData("qvreports/qvtrack_qvuplink_lastrun.txt"));
        if (c.lastRun != "-") {
            std::string text = c.lastRun;
            if (text.size() <= 3) {
                char at[16];
                GmtMillisToDateTimeChars(
                    at, warden_.Clock().NowGmtMilliseconds() + std::stoll(text) * kHourMillis);
                text = at;
            }
            warden_.WriteData("qvreports\\qvtrack_qvuplink_lastrun.txt", text);
        }
        // Five remaining, all on a volume that is not attached.
        warden_.WriteData("qvreports\\qvstat_remainingbackup.xml",
                          "<contents>\n<remaining remainingnumfilesforbackup=\"5\" "
                          "remainingnumbytesforbackup=\"9\" />\n<qvvolume "
                          "qvVolumeGuid=\"v00ff1b2c3d4e5f6a7b8c9d0e1f2\" "
                          "pervol_remaining_files_numfiles=\"5\" />\n</contents>\n");
        CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
        EXPECT_EQ(GetWatchedRemainingFiles(), 5);
        EXPECT_EQ(numFilesRemainingForBackupOnCurrentlyAttachedDrives, c.expected);
    }
    EXPECT_NE(warden_.Log().find("qvtrack_qvuplink_lastrun.txt did not exist, so nudging"),
              std::string::npos);
}

// The remaining files of the attached selected volume are summed, and a
// change of the file is seen at the next check.
TEST_F(QvWatchedStateTest, RemainingFilesOfTheAttachedVolumeAreCounted) {
    warden_.WriteFreshLastRun();
    warden_.WriteRemaining(7);
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
    EXPECT_EQ(numFilesRemainingForBackupOnCurrentlyAttachedDrives, 7);
    warden_.WriteRemaining(12);
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
    EXPECT_EQ(numFilesRemainingForBackupOnCurrentlyAttachedDrives, 12);
    warden_.WriteRemaining(0);
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
    EXPECT_EQ(numFilesRemainingForBackupOnCurrentlyAttachedDrives, 0);
}

// The engine runs unless its status says exactly "not_running"; no status
// file means it does not run.
TEST_F(QvWatchedStateTest, TheEngineRunsUnlessItsStatusSaysNotRunning) {
    struct Case {
        const char* state;  // null: no file
        bool running;
    } cases[] = {{"transmitting", true}, {"not_running", false}, {nullptr, false}, {"idle", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state != nullptr ? c.state : "none");
        fs::remove(warden_.HostData("overviewstatus.xml"));
        if (c.state != nullptr) {
            warden_.WriteEngineState(c.state);
        }
        warden_.Clock().Advance(10001);
        CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
        EXPECT_EQ(global_qvuplinkIsRunning, c.running);
    }
}

// The state files are the engine's, but the data folder is the user's: a
// file with a second name elsewhere in a state file's place is not read
// (neither counted nor written to the log), and a pipe there does not hold
// the service.
TEST_F(QvWatchedStateTest, StateFilesThatAreNoPlainFilesAreNotRead) {
    warden_.WriteFreshLastRun();
    const std::string secret = warden_.Sandbox().HostPath("C:\\Users\\secret.xml");
    warden_.Sandbox().WriteFile(
        "C:\\Users\\secret.xml",
        std::string("<contents>\n<remaining remainingnumfilesforbackup=\"5\" "
                    "remainingnumbytesforbackup=\"9\" />\n<qvvolume "
                    "qvVolumeGuid=\"") +
            kWardenGuidE + "\" pervol_remaining_files_numfiles=\"5\" />\nTOPSECRET\n</contents>\n");
    // A second name of a file elsewhere (a link would read as empty).
    fs::create_hard_link(secret, warden_.HostData("qvreports/qvstat_remainingbackup.xml"));
    ASSERT_EQ(mkfifo(warden_.HostData("overviewstatus.xml").c_str(), 0600), 0);
    warden_.Clock().Advance(10001);
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
    EXPECT_EQ(GetWatchedRemainingFiles(), 0);
    EXPECT_EQ(numFilesRemainingForBackupOnCurrentlyAttachedDrives, 0);
    EXPECT_TRUE(global_qvuplinkIsRunning);  // a status that exists but cannot be read
    EXPECT_EQ(warden_.Log().find("TOPSECRET"), std::string::npos);
}

// The heartbeat holds the GMT milliseconds and a line feed, and lifts the
// control panel's missed marker.
TEST_F(QvWatchedStateTest, HeartbeatHoldsTheTimeAndLiftsTheMissedMarker) {
    warden_.WriteData("qvreports\\qvwarden_heartbeat_missed.txt", "missed");
    WriteQvwardenHeartbeat();
    EXPECT_EQ(warden_.ReadData("qvreports\\qvwarden_heartbeat.txt"),
              std::to_string(warden_.Clock().NowGmtMilliseconds()) + "\n");
    EXPECT_FALSE(warden_.DataExists("qvreports\\qvwarden_heartbeat_missed.txt"));
    EXPECT_FALSE(warden_.DataExists("qvreports\\qvwarden_heartbeat.txt.tmp"));
}

// A size change of the settings file makes the service read them again.
TEST_F(QvWatchedStateTest, ASettingsChangeOfSizeIsReadAgain) {
    warden_.WriteFreshLastRun();
    RememberSettingsFile();
    warden_.WriteData("qvinfo.xml",
                      "<qvinfo>\n<do_backup backup_schedule_type=\"once_per_day\" "
                      ">\n</do_backup>\n</qvinfo>\n");
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
    EXPECT_EQ(QvInfoManager::GetBackupScheduleCode(), 2);
}

// An edit that keeps the file's length ("continuously" and "once_per_day"
// are both twelve letters) is noticed too.
TEST_F(QvWatchedStateTest, ASettingsChangeOfTheSameLengthIsReadAgain) {
    warden_.WriteFreshLastRun();
    auto settings = [](const char* schedule) {
        return std::string("<qvinfo>\n<do_backup backup_schedule_type=\"") + schedule +
               "\" >\n</do_backup>\n</qvinfo>\n";
    };
    warden_.WriteData("qvinfo.xml", settings("continuously"));
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    RememberSettingsFile();
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
    EXPECT_EQ(QvInfoManager::GetBackupScheduleCode(), 0);
    warden_.WriteData("qvinfo.xml", settings("once_per_day"));
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
    EXPECT_EQ(QvInfoManager::GetBackupScheduleCode(), 2);
    warden_.WriteData("qvinfo.xml", settings("continuously"));
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();
    EXPECT_EQ(QvInfoManager::GetBackupScheduleCode(), 0);
}

}  // namespace
