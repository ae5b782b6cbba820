// The run guards on the injectable clock: battery, safety freeze, the
// blocked wireless network and the first-upload record.
#include "pass/qvrunguards.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvpassend.h"
#include "qvsandbox.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "system/qvsystem.h"

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

std::string Data(const std::string& relative) {
    return kData + relative;
}

class QvRunGuardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        ForgetRunGuardStateForTesting();
        // Every sandbox clock starts at one time: an answer about the
        // networks kept by an earlier test would still look fresh here, and a
        // pass it marked failed would turn an orderly end into exit code 1.
        QvInfoManager::ForgetBlockedNetworkAnswerForTesting();
        ForgetPassFailureForTesting();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(Data("qvreports").c_str()));
        // Well past the previous test's guard time.
        sandbox_.Clock().Advance(60000);
    }
    // The guard state and the network answer outlive the fixture, so they are cleared here as
    // well, for tests of other fixtures in the same process.
    void TearDown() override {
        ForgetRunGuardStateForTesting();
        QvInfoManager::ForgetBlockedNetworkAnswerForTesting();
    }

    // The text is pasted unescaped between "<qvinfo " and " />", so a caller can also close the
    // tag early and add child elements.
    void SetSettings(const std::string& attributes) {
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvinfo.xml"), "<qvinfo " + attributes + " />\n"));
    }
    void SetOnBattery(bool onBattery) {
        // The stream is a temporary that closes at the end of the statement, so the facts are on
        // disk before a guard asks for the power source.
        std::ofstream(sandbox_.Root() + "/sysfacts.txt")
            << (onBattery ? "power.acline=0\npower.batteryflag=1\n" : "power.acline=1\n");
    }
    void SetFrozen(const char* value) {
        ASSERT_TRUE(
            sandbox_.WriteFile(Data("qvreports\\qvdc_synchostinfo.xml"),
                               std::string("<contents safety_frozen=\"") + value + "\" />\n"));
    }
    bool StopFlagExists() { return QvFile::FileExists(Data("qvuplink_stop_flag.txt").c_str()); }

    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};

TEST_F(QvRunGuardsTest, ChecksAtMostEveryFiveSeconds) {
    // The guard time was reset to 0, far from the sandbox's present, so the first call does its
    // checks.
    EXPECT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
    sandbox_.Clock().Advance(4999);
    // A skipped call leaves the guard time alone. If it were stamped here, the one millisecond
    // added next would not be enough to reach 5,000 ms since the last real check.
    EXPECT_FALSE(CheckAndSetGlobalsThatMightInitiateStopRun());
    sandbox_.Clock().Advance(1);
    EXPECT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
    // A clock set back by an hour is a difference like any other.
    sandbox_.Clock().SetGmtMilliseconds(sandbox_.Clock().NowGmtMilliseconds() - 3600000);
    EXPECT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
}

TEST_F(QvRunGuardsTest, SettingsAreReadAgainWhenChangedOrAfterTwoMinutes) {
    SetSettings("qvlogin=\"ann@example.com\"");
    ASSERT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
    auto& login = QvInfoManager::GetSettings().qvlogin;
    // Changes only the engine's copy in memory, not the file. The marker therefore survives until
    // the settings are read again, which makes a re-read visible. The reference stays in use
    // across re-reads, so it relies on GetSettings handing out the same object.
    login.Set("marker");
    sandbox_.Clock().Advance(60000);
    ASSERT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
    EXPECT_STREQ("marker", login.GetCStr());
    // 60,000 + 60,001 = 120,001 ms since the last read, one more than the limit, which itself
    // doesn't yet count as stale.
    sandbox_.Clock().Advance(60001);
    ASSERT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
    EXPECT_STREQ("ann@example.com", login.GetCStr());

    // After a clock set back, time alone brings no re-read until the clock
    // is past the last read again; a changed file does at once.
    login.Set("marker");
    sandbox_.Clock().SetGmtMilliseconds(sandbox_.Clock().NowGmtMilliseconds() - 3600000);
    ASSERT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
    EXPECT_STREQ("marker", login.GetCStr());
    SetSettings("qvlogin=\"bob@example.com\"");
    // Gives the file a time that surely differs from the remembered one; two writes in quick
    // succession might otherwise carry the same time.
    ASSERT_TRUE(QvFile::SetFileCreationAndModTime(Data("qvinfo.xml").c_str(), 0, 1234567));
    // Just enough to pass the 5 s throttle and far too little for the two-minute rule, so the new
    // login can come only from the changed file time.
    sandbox_.Clock().Advance(5000);
    ASSERT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
    EXPECT_STREQ("bob@example.com", login.GetCStr());
}

TEST_F(QvRunGuardsTest, BatteryAndSafetyFreezeDropTheStopFlag) {
    const std::string battery =
        "PowerSource_equals_Battery_and_user_requests_not_backup_here so dropped fileName = ";
    const std::string freeze = "Safety-Freeze to stop backup so dropped fileName = ";
    struct Case {
        bool onBattery;
        const char* backupOnBattery;
        const char* frozen;
        bool flag;
        bool batteryLine;
        bool freezeLine;
    } cases[] = {
        {true, "true", "not_frozen", false, false, false},
        {false, "false", "not_frozen", false, false, false},
        {true, "false", "not_frozen", true, true, false},
        {false, "true", "too_many_errors", true, false, true},
        {true, "false", "too_many_errors", true, true, false},
    };
    for (const Case& c : cases) {
        // A flag left by the row before would suppress the freeze check and would look like a stop
        // in rows that expect none.
        QvBestEffort(QvFile::ForceDeleteFile(Data("qvuplink_stop_flag.txt").c_str()),
                     "test clean-up");
        SetOnBattery(c.onBattery);
        SetSettings(std::string("backup_on_battery=\"") + c.backupOnBattery + "\"");
        SetFrozen(c.frozen);
        // The log grows over all rows, so only the part added by this call is searched.
        const std::string before = log_.Text();
        // Beyond both the 5 s throttle and the two-minute freshness limit, so the new settings are
        // read even if the file's time looks unchanged.
        sandbox_.Clock().Advance(200000);
        ASSERT_TRUE(CheckAndSetGlobalsThatMightInitiateStopRun());
        const std::string logged = log_.Text().substr(before.size());
        EXPECT_EQ(c.flag, StopFlagExists()) << c.onBattery << c.frozen;
        EXPECT_EQ(c.batteryLine, logged.find(battery) != std::string::npos) << c.frozen;
        EXPECT_EQ(c.freezeLine, logged.find(freeze) != std::string::npos) << c.frozen;
        if (c.flag) {
            EXPECT_EQ("1", sandbox_.ReadFile(Data("qvuplink_stop_flag.txt")));
        }
    }
    EXPECT_NE(std::string::npos, log_.Text().find("safety freeze reason = too_many_errors"));
}

TEST_F(QvRunGuardsTest, ABlockedWirelessNetworkPausesAndEndsTheEngine) {
    // Closes the qvinfo tag early so that the blocked network becomes an element after it; the "
    // />" added by SetSettings follows the last slash.
    SetSettings(
        "a=\"b\"><qvblocked_network blocked_network_mac_addr=\"aa:bb\" "
        "blocked_network_name=\"cafe\" /");
    const std::string lock = Data("qvbackup\\lock_qvfileid_4_hour_lock.lck");
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists(Data("qvbackup").c_str()));
    // A null lock is enough here, because the function returns before it uses the lock.
    EXPECT_FALSE(CheckIfweAreOnBlockedNetworkAndExitIfSo(nullptr));  // no wireless adapter

    std::ofstream(sandbox_.Root() + "/wireless.json")
        << R"({"library": true, "service_active": true, "interfaces": [{"guid":
           "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "connected": true, "profile": "cafe",
           "connected_bssid": "aa-bb-cc-dd-ee-ff", "scan": "complete", "access_points":
           [{"ssid": "cafe", "bssid": "aa-bb-cc-dd-ee-ff", "quality": 80}]}]})";
    // Put there so that its removal by the orderly end can be seen below.
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvuplink_stop_flag.txt"), "1"));
    sandbox_.Clock().Advance(31000);  // past the kept answer about the networks
    // The call ends the process, so gtest runs it in a child. The lock is taken inside the
    // statement to make the child its owner, and the checks that follow look at what the child
    // left on disk, since its memory is gone.
    EXPECT_EXIT(
        CheckIfweAreOnBlockedNetworkAndExitIfSo(QvLock::GrabFileBasedLock(lock.c_str(), 14400, 0)),
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(
        std::string::npos,
        sandbox_.ReadFile(Data("pauseinfo.xml")).find("pauseuntil_reason=\"on_blocked_network\""));
    EXPECT_NE(std::string::npos,
              sandbox_.ReadFile(Data("overviewstatus.xml")).find("cur_state=\"not_running\""));
    EXPECT_FALSE(StopFlagExists());
    EXPECT_FALSE(QvFile::FileExists(lock.c_str()));
    EXPECT_TRUE(QvFile::FileExists(Data("qvreports\\qvstat_upload_success.xml").c_str()));
    EXPECT_NE(std::string::npos, log_.Text().find(" - We are on excluded Wifi.Exiting..."));
}

TEST_F(QvRunGuardsTest, TheFirstUploadIsRecordedOnce) {
    const std::string file = Data("qvreports\\qvstat_firstbackupfirstfileuploadedmillis.txt");
    const std::string now = std::to_string(sandbox_.Clock().NowGmtMilliseconds());
    struct Case {
        const char* content;  // null: no file
        // No file, a 0 and text that isn't a number all count as not recorded and get the present
        // time; only a real time is kept. One value of now serves every row, as nothing in the
        // loop moves the clock.
        std::string expected;
    } cases[] = {
        {nullptr, now + "\n"},
        {"0", now + "\n"},
        {"not a number", now + "\n"},
        {"1700000000000\n", "1700000000000\n"},
    };
    for (const Case& c : cases) {
        // Makes each row start like a new process; otherwise the time remembered from the row
        // before would end the call at once.
        ForgetRunGuardStateForTesting();
        QvBestEffort(QvFile::ForceDeleteFile(file.c_str()), "test clean-up");
        if (c.content != nullptr) {
            ASSERT_TRUE(sandbox_.WriteFile(file, c.content));
        }
        RecordFirstBackupFirstFileUploadedMillis();
        EXPECT_EQ(c.expected, sandbox_.ReadFile(file));
        // A stand-alone value that neither call would write: if the second call wrote again, the 5
        // would be gone.
        ASSERT_TRUE(sandbox_.WriteFile(file, "5"));
        RecordFirstBackupFirstFileUploadedMillis();  // known in this process: nothing read
        EXPECT_EQ("5", sandbox_.ReadFile(file));
    }
    // The last row's time is still in memory although the file says 5 by now, so the second call
    // didn't read the file either.
    EXPECT_EQ(1700000000000, global_firstBackupFirstFileUploadedMillis);
}

}  // namespace
