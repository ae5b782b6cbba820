// The banner, one case per state, schedule and pause reason, over fixture
// state files in a sandbox data folder. Texts without an interface text show
// as "ERR_" and their key.
#include "qvbanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "net/qvnet.h"
#include "qvfaultyfilesystem.h"
#include "qvpanel_test_support.h"
#include "settings/qvinfosettings.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"

namespace {

// A day in milliseconds, 24 * 60 * 60 * 1000, the unit of the sandbox clock and of completedAgo.
constexpr int64_t kDay = 86400000;
constexpr char kTop[] = "ERR_MainDialog_TopBanner_";

// What the banner shows for a key that has no interface text: Key("BackupPausedUntilTime") is
// "ERR_MainDialog_TopBanner_BackupPausedUntilTime". The cases therefore check which text was
// chosen, not how it is worded.
std::string Key(const std::string& name) {
    return kTop + name;
}

// One state of the computer and the banner expected for it. The cases fill it by position, so a
// field added or moved here has to be added or moved in the initialisers of the other tests as
// well.
struct BannerCase {
    const char* name;
    // True leaves out the file that marks the end of the first backup; false writes it.
    bool firstBackup;
    bool transmitting;
    const char* schedule;  // backup_schedule_type
    const char* pause;     // attributes of the pause file; nullptr: no file
    bool blockedNetwork;   // connected to a network the user blocked
    // In milliseconds; 0 makes the last backup end at the sandbox's present moment, which the
    // banner shows as "Today at".
    int64_t completedAgo;  // the last completed backup, this long before now
    // Lets a case use a code that no schedule name in the settings file stands for here, such as
    // 4; -1 keeps the schedule that was read from the file.
    int32_t rawSchedule;   // a schedule code set after reading, or -1
    int32_t icon;
    std::string caption;
    std::string subtext;
};

class QvBannerTest : public QvPanelTest {
protected:
    QvBannerTest() {
        // The first text here words a backup of today, the second is the template of the notice
        // header test. The banner's own texts are left out on purpose, so that they show as their
        // keys.
        WriteInterfaceTexts(
            "OverviewTab_LastBackupTodayFormatStr=\"Today at %TIME%\" "
            "LastBackup_Header=\"Backed up %DATE_LAST_BACKUP%!\"");
    }
    // The result is ignored: the file is often not there, as when the first case removes a pause
    // file that nothing wrote.
    void Remove(const std::string& relative) {
        std::remove(sandbox_.HostPath(kStateDataDir + relative).c_str());
    }
    // Brings files, clock and process-wide state to the case. The order matters: files first, then
    // the resets, then the two values set directly in memory. A failed ASSERT leaves only this
    // function, so the calling test still runs on.
    void Prepare(const BannerCase& c) {
        sandbox_.Clock().Advance(31000);  // past the blocked-network answer's 30 s
        // Read once, after the clock has moved, so that both forms of the completion time below
        // come from the same moment.
        const int64_t now = sandbox_.Clock().NowGmtMilliseconds();
        // The detail 9 is the daily hour, shown as "9:00 AM" by the daily cases. With 7 warning
        // days, a backup 9 days old brings up the warning icon and one of today does not.
        WriteSettingsFile(std::string("backup_schedule_type=\"") + c.schedule +
                          "\" backup_schedule_detail=\"9\" numdays_warn_if_no_backup=\"7\"");
        char completed[kDateTimeCharsSize];
        GmtMillisToDateTimeChars(completed, now - c.completedAgo);
        ASSERT_TRUE(WriteData("qvreports\\qvstat_lastbackupcompleted.xml",
                              "<c gmt_millis=\"" + std::to_string(now - c.completedAgo) +
                                  "\" localdatetime=\"" + completed + "\" />"));
        // The state is told by whether the file is there, so it has to be removed as well as
        // written: the case before may have left it.
        if (c.firstBackup) {
            Remove("qvreports\\qvstat_endfirstbackupmillis.txt");
        } else {
            ASSERT_TRUE(WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", "1"));
        }
        // Removed first in every case, or the pause reason of the case before would still hold in
        // a case without one.
        Remove("pauseinfo.xml");
        if (c.pause != nullptr) {
            ASSERT_TRUE(WriteData("pauseinfo.xml", std::string("<contents><pauseinfo ") + c.pause +
                                                       " /></contents>"));
        }
        // This file lies in the sandbox's root and not in the data folder, so Remove, which works
        // below the data folder, does not reach it.
        std::remove((sandbox_.Root() + "/wireless.json").c_str());
        if (c.blockedNetwork) {
            // The profile is the "Cafe" that WriteSettingsFile lists as blocked, and the address
            // begins with the same two bytes as the listed "00:1a", though with another separator
            // and in capitals.
            std::ofstream(sandbox_.Root() + "/wireless.json") << R"({"interfaces": [
              {"guid": "{11111111-2222-3333-4444-555555555555}", "connected": true,
               "profile": "Cafe", "connected_bssid": "00-1A-2B-3C-4D-5E", "scan": "complete",
               "access_points": []}]})";
        }
        // The resets follow the file writes, so that nothing remembered from the case before
        // answers in place of the files just written.
        QvNet::ForgetWlanLibraryForTesting();
        QvUiUtil::ForgetProcessWideStateForTesting();
        ASSERT_TRUE(QvSystem::SetUiLocale("en_US"));
        QvUiUtil::InitGlobalStatePaths();
        // Changes the settings record in memory and not the file, so it has to come after the
        // resets above.
        if (c.rawSchedule >= 0) {
            QvInfoManager::GetSettings().backupScheduleCode = c.rawSchedule;
        }
        // Set directly, because the banner takes the flag as last read and does not find out by
        // itself whether a backup runs.
        global_backupIsTransmitting = c.transmitting;
    }
    // Replaces the whole settings file: an attribute not passed in is absent afterwards. The
    // blocked network is listed each time, but it counts only when wireless.json says the computer
    // is connected to it.
    void WriteSettingsFile(const std::string& attributes) {
        ASSERT_TRUE(WriteData("qvinfo.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvinfo " +
                                  attributes +
                                  " />\n<qvblocked_network blocked_network_mac_addr=\"00:1a\" "
                                  "blocked_network_name=\"Cafe\" />\n</contents>\n"));
    }
};

// Runs the banner over the table, with Prepare before each case. Prepare moves the clock 31 s a
// time, 496 s over the 16 cases, so the captions are compared without their minutes.
TEST_F(QvBannerTest, EveryStateScheduleAndPauseReason) {
    const std::string today = " Today at 12:";  // the sandbox's afternoon, minutes vary
    // The pause end 20240229143000 has to appear as "2:30 PM", and a pause without an end gives an
    // empty subtext, not half a sentence. A running backup outranks a pause reason, as the first
    // case shows. Schedule code 4 leaves out the texts that depend on the schedule: the caption is
    // empty during the first backup and the bare date after it. The sandbox's day is 29 February
    // 2024, so 9 days back gives 2/20/2024.
    const BannerCase cases[] = {
        {"first backup running, blocked pause not applied", true, true, "continuously",
         "pauseuntil_reason=\"on_blocked_network\"", false, 0, -1, 0,
         Key("InitialBackupInProgress"), Key("CurrentlyBackingUpFiles")},
        {"first backup, daily schedule", true, false, "once_per_day", nullptr, false, 0, -1, 0,
         Key("InitialBackupPaused"), Key("BackupPausedUntilStartTime") + " 9:00 AM"},
        {"first backup, on request", true, false, "only_when_click_backup_now", nullptr, false, 0,
         -1, 0, Key("InitialBackupPaused"), Key("BackupPausedUntilYouClick")},
        {"first backup, offline", true, false, "continuously",
         "pauseuntil_reason=\"offline\" pauseuntil_localtime_datestr=\"20240229143000\"", false, 0,
         -1, 1, Key("InitialBackupPaused"), Key("OfflineBackupPausedUntilTime") + " 2:30 PM"},
        {"first backup, no pause file", true, false, "continuously", nullptr, false, 0, -1, 0,
         Key("InitialBackupPaused"), ""},
        {"first backup, paused on a blocked network", true, false, "continuously",
         "pauseuntil_reason=\"on_blocked_network\" pauseuntil_localtime_datestr=\"20240229143000\"",
         false, 0, -1, 1, Key("OnBlockedNetwork_Caption"), Key("OnBlockedNetwork_Subtext")},
        {"first backup, unknown schedule code", true, true, "continuously", nullptr, false, 0, 4, 0,
         "", ""},
        {"backed up, running", false, true, "continuously", nullptr, false, 0, -1, 0,
         Key("YouAreBackedUpAsOf") + today, Key("CurrentlyBackingUpNewerFiles")},
        {"backed up, offline", false, false, "continuously",
         "pauseuntil_reason=\"offline\" pauseuntil_localtime_datestr=\"20240229143000\"", false, 0,
         -1, 1, Key("YouAreBackedUpAsOf") + today,
         Key("OfflineBackupPausedUntilTime") + " 2:30 PM"},
        {"backed up, offline without an end", false, false, "continuously",
         "pauseuntil_reason=\"offline\"", false, 0, -1, 1, Key("YouAreBackedUpAsOf") + today, ""},
        {"backed up, data centre down", false, false, "continuously",
         "pauseuntil_reason=\"ca_down_but_network_alive\" "
         "pauseuntil_localtime_datestr=\"20240229143000\"",
         false, 0, -1, 1, Key("YouAreBackedUpAsOf") + today,
         Key("DatacenterOfflineBackupPausedUntilTime") + " 2:30 PM"},
        {"backed up, paused by the user", false, false, "continuously",
         "pauseuntil_reason=\"action_pause_backup\" "
         "pauseuntil_localtime_datestr=\"20240229143000\"",
         false, 0, -1, 0, Key("YouAreBackedUpAsOf") + today,
         Key("BackupPausedUntilTime") + " 2:30 PM"},
        {"not backed up for 9 days, on request", false, false, "only_when_click_backup_now",
         nullptr, false, 9 * kDay, -1, 2,
         Key("YouAreBackedUpAsOf") + "  2/20/2024 12:",  // the date text begins with a blank
         Key("BackupPausedUntilYouClick")},
        {"daily schedule on a blocked network", false, false, "once_per_day", nullptr, true,
         9 * kDay, -1, 1, Key("OnBlockedNetwork_Caption"), Key("OnBlockedNetwork_Subtext")},
        {"daily schedule", false, false, "once_per_day", nullptr, false, 0, -1, 0,
         Key("YouAreBackedUpAsOf") + today, Key("BackupPausedUntilStartTime") + " 9:00 AM"},
        {"unknown schedule code", false, false, "continuously", nullptr, false, 0, 4, 0, today, ""},
    };
    for (const BannerCase& c : cases) {
        Prepare(c);
        // No icon has the value -1 and no text reads "stale", so a result the banner failed to set
        // shows up, even where the expected text is empty.
        int32_t icon = -1;
        QvString caption("stale");
        QvString subtext("stale");
        QvFormatAllBannerTextAndIcon(&icon, &caption, &subtext);
        EXPECT_EQ(c.icon, icon) << c.name;
        // A caption that ends in a time of the sandbox's afternoon is compared up
        // to the hour; the minutes depend on how far the clock moved.
        const bool dated = c.caption.size() >= 3 && c.caption.substr(c.caption.size() - 3) == "12:";
        const std::string shown = caption.GetCStr();
        EXPECT_EQ(c.caption, dated ? shown.substr(0, c.caption.size()) : shown) << c.name;
        // The minutes were cut off for the comparison above, so the end of the caption is checked
        // on its own.
        if (dated) {
            EXPECT_EQ(" PM", shown.substr(shown.size() - 3)) << c.name;
        }
        EXPECT_EQ(c.subtext, subtext.GetCStr()) << c.name;
    }
}

// A pass that failed after the last completed backup (the engine could not
// record what it sent, the file list creator could not write its lists) is
// never shown as backed up; an older failure, or a pass running now, is.
TEST_F(QvBannerTest, AFailedLastPassIsNotBackedUp) {
    const struct Case {
        const char* name;
        bool firstBackup;
        bool transmitting;
        // Milliseconds from the last completed backup to the failure; a negative value puts the
        // failure before it.
        int64_t failedAfterCompleted;  // 0: no failure recorded
        int32_t icon;
        std::string caption;
        std::string subtext;
    } cases[] = {
        {"failed after the last backup", false, false, 60000, 2, Key("LastBackupDidNotFinish"),
         Key("LastBackupDidNotFinishSubtext")},
        {"first backup failed", true, false, 60000, 2, Key("LastBackupDidNotFinish"),
         Key("LastBackupDidNotFinishSubtext")},
        {"failed before the last backup", false, false, -60000, 0,
         Key("YouAreBackedUpAsOf") + " Today at 12:", Key("BackupPausedUntilYouClick")},
        {"failed, a new pass runs", false, true, 60000, 0,
         Key("YouAreBackedUpAsOf") + " Today at 12:", Key("CurrentlyBackingUpNewerFiles")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the state fields count here; the expected icon and texts come from the Case. The
        // schedule on request gives the idle case with an older failure its "until you click"
        // subtext.
        const BannerCase base = {c.name,
                                 c.firstBackup,
                                 c.transmitting,
                                 "only_when_click_backup_now",
                                 nullptr,
                                 false,
                                 0,
                                 -1,
                                 0,
                                 "",
                                 ""};
        Prepare(base);
        // With completedAgo 0 the last backup ended at the sandbox's present moment, so 60000 puts
        // the failure a minute after it and -60000 a minute before.
        const int64_t completed = sandbox_.Clock().NowGmtMilliseconds();
        // Prepare does not touch this record; each case overwrites the one before. The local time
        // is the same in all four cases, so only gmt_millis can tell an older failure from a newer
        // one.
        ASSERT_TRUE(WriteData("qvreports\\qvstat_lastpassfailed.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                              "<lastpassfailed program=\"qvuplink\" gmt_millis=\"" +
                                  std::to_string(completed + c.failedAfterCompleted) +
                                  "\" localdatetime=\"20240229120000\" reason=\"x\" />\n"
                                  "</contents>\n"));
        int32_t icon = -1;
        QvString caption;
        QvString subtext;
        QvFormatAllBannerTextAndIcon(&icon, &caption, &subtext);
        EXPECT_EQ(c.icon, icon);
        const std::string shown = caption.GetCStr();
        // Compares only as much as the case gives, because the dated captions go on with minutes
        // that vary.
        EXPECT_EQ(c.caption, shown.substr(0, c.caption.size()));
        EXPECT_EQ(c.subtext, subtext.GetCStr());
    }
}

// A last-backup record that is there but cannot be read gives no date: the
// banner never says "backed up as of" a time nobody read (the current time
// stood in for it), it says the date could not be read, and as the last
// backup may be older than the warning days, the warning icon shows.
TEST_F(QvBannerTest, ALastBackupRecordThatCannotBeReadShowsNoDate) {
    const struct {
        const char* name;
        bool transmitting;
        const char* schedule;
        std::string subtext;
    } cases[] = {
        {"idle, on request", false, "only_when_click_backup_now", Key("BackupPausedUntilYouClick")},
        {"running", true, "continuously", Key("CurrentlyBackingUpNewerFiles")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nine days ago, past the warning days: the icon warns either way.
        const BannerCase base = {c.name, false, c.transmitting, c.schedule, nullptr, false,
                                 9 * kDay, -1,  0,              "",         ""};
        Prepare(base);
        int32_t icon = -1;
        QvString caption;
        QvString subtext;
        {
            // Set up after Prepare and limited to this block, so that only the banner's own
            // reading meets the fault. The record exists, but reading it fails from the first
            // byte, which differs from a record that is missing.
            QvFaultyFileSystem faults;
            faults.FailReadsOfAfterBytes("qvstat_lastbackupcompleted.xml", 0);
            QvFormatAllBannerTextAndIcon(&icon, &caption, &subtext);
        }
        EXPECT_EQ(Key("LastBackupDateUnreadable"), caption.GetCStr());
        // The unreadable date changes caption and icon only; the subtext still follows the
        // schedule and the running backup.
        EXPECT_EQ(c.subtext, subtext.GetCStr());
        EXPECT_EQ(2, icon);
    }
}

// An age of 7.5 days lies between the two limits: with "7" the backup is too old and the icon is
// 2, while "0" counts as 8 days and the icon stays 0.
TEST_F(QvBannerTest, WarningDaysOfZeroCountAsEight) {
    const BannerCase week = {
        "7.5 days", false, false, "continuously", nullptr, false, 7 * kDay + kDay / 2, -1,
        0,          "",    ""};
    for (const char* days : {"0", "7"}) {
        Prepare(week);
        // Replaces the settings Prepare wrote, schedule included, so only the icon is compared
        // below.
        WriteSettingsFile(std::string("numdays_warn_if_no_backup=\"") + days + "\"");
        // Without this reset the 7 warning days already read by Prepare could still be in use.
        QvUiUtil::ForgetProcessWideStateForTesting();
        int32_t icon = -1;
        QvString caption, subtext;
        QvFormatAllBannerTextAndIcon(&icon, &caption, &subtext);
        EXPECT_EQ(days[0] == '0' ? 0 : 2, icon) << days;
    }
}

TEST_F(QvBannerTest, PathIsLoggedAtMostEveryThirtySeconds) {
    const BannerCase offline = {
        "offline", false, false, "continuously", "pauseuntil_reason=\"offline\"", false, 0, -1,
        1,         "",    ""};
    // Called once and not per step: it moves the clock by 31 s, which alone would exceed the
    // logging interval.
    Prepare(offline);
    int32_t icon = 0;
    QvString caption, subtext;
    // The line has to match as a whole, so a renamed or added branch mark in the banner code needs
    // a change here too. The pause file gives no end time, hence "38_pause_until_not_found".
    const char* path =
        "QvFormatAllBannerTextAndIcon,1_isInInitialBackupState,B_isInSteadyState,"
        "24_today,31_NotTransmitting,32_ScheduleCont,34_PauseReason_isOffline,"
        "36_isOfflinePausedUntilText,38_pause_until_not_found,40_iconToShow1_isOffline,"
        "44_FINAL_iconToShow1_1";
    // Each step: how far the clock moves before the next call, and how many
    // times the path has been logged after it.
    const struct {
        // Counted from the previous step. The calls fall at 0, 29, 30, 59.999 and 60 s, and those
        // at 0, 30 and 60 s log. The quiet call at 29 s does not restart the interval, or the one
        // at 30 s would be quiet too.
        int64_t advanceMillis;
        // The total so far, not the number of lines this step added.
        int logged;
    } steps[] = {
        {0, 1},      // the first call logs
        {29000, 1},  // 29 s later: quiet
        {1000, 2},   // 30 s after the first: logged again
        {29999, 2}, {1, 3},
    };
    for (const auto& step : steps) {
        sandbox_.Clock().Advance(step.advanceMillis);
        QvFormatAllBannerTextAndIcon(&icon, &caption, &subtext);
        EXPECT_EQ(step.logged, log_.CountLines(path)) << "after " << step.advanceMillis << " ms";
    }
}

TEST_F(QvBannerTest, NoticeHeaderTakesTheDateOfTheLastBackup) {
    const BannerCase today = {"today", false, false, "continuously", nullptr, false, 0, -1,
                              0,       "",    ""};
    Prepare(today);
    QvString header;
    QvUiUtil::FormatNotificationHeader("LastBackup_Header", &header);
    EXPECT_EQ(0u, std::string(header.GetCStr()).find("Backed up Today at 12:")) << header.GetCStr();
    // The text after the placeholder has to survive the replacement.
    EXPECT_EQ('!', header.GetCharAt(header.GetLength() - 1));
    QvUiUtil::FormatNotificationHeader("OverviewTab_LastBackupTodayFormatStr", &header);
    EXPECT_STREQ("Today at %TIME%", header.GetCStr());  // no date placeholder: unchanged
    // No reset follows, so the header has to notice on this very call that the record is gone. The
    // placeholder then becomes empty and the text around it stays.
    Remove("qvreports\\qvstat_lastbackupcompleted.xml");
    QvUiUtil::FormatNotificationHeader("LastBackup_Header", &header);
    EXPECT_STREQ("Backed up !", header.GetCStr());
}

}  // namespace
