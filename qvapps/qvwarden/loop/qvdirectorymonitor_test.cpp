#include "loop/qvdirectorymonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qvwarden_test_support.h"

namespace {

namespace fs = std::filesystem;

// Only the names of request flags and of the two followed state files wake
// the checks, wherever they lie; the suite writes state files through a
// temporary name, and the final name is what counts.
TEST(QvDirectoryMonitorTest, OnlyFollowedNamesWakeTheChecks) {
    QvwardenSandbox warden;
    struct Case {
        const char* path;
        bool wakes;
    } cases[] = {
        {"C:\\ProgramData\\Quorvane\\qvdata\\backup_now_flag.txt", true},
        {"C:\\ProgramData\\Quorvane\\qvdata\\qvflags\\listvolumestofile_flag.txt", true},
        {"C:\\somewhere\\else\\any_flag.txt", true},
        {"C:\\ProgramData\\Quorvane\\qvdata\\startqvscanner_assignvolumeguid.xml", true},
        {"C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\qvstat_remainingbackup.xml", true},
        {"C:\\ProgramData\\Quorvane\\qvdata\\overviewstatus.xml", true},
        {"C:\\ProgramData\\Quorvane\\qvdata\\overviewstatus.xml.tmp", false},
        {"C:\\ProgramData\\Quorvane\\qvdata\\reassign_drive_letter_request.xml", false},
        {"C:\\ProgramData\\Quorvane\\qvdata\\pauseinfo.xml", false},
        {"C:\\ProgramData\\Quorvane\\qvdata\\BACKUP_NOW_FLAG.TXT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        global_CheckForGlobalStateChangesFiles = false;
        const QvString path(c.path);
        RecordFileChange(&path);
        EXPECT_EQ(global_CheckForGlobalStateChangesFiles, c.wakes);
    }
}

// A completion whose changes the host dropped (byte count 0) cannot say
// what changed, so it wakes the checks to look at everything; one with an
// error reads nothing.
TEST(QvDirectoryMonitorTest, DroppedChangesWakeTheChecks) {
    QvwardenSandbox warden;
    QvDirectoryMonitorStruct* monitor =
        AllocAndInitQvDirectoryMonitorStruct("C:\\ProgramData\\Quorvane\\qvdata");
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(std::string(monitor->watchedPath.GetCStr()), kWardenData);
    EXPECT_EQ(std::string(monitor->changeLogFolder.GetCStr()),
              std::string(kWardenData) + "qvfilechanges\\");
    global_CheckForGlobalStateChangesFiles = false;
    QvDirectoryChangeCompletion(0, 0, monitor);
    EXPECT_TRUE(global_CheckForGlobalStateChangesFiles);
    global_CheckForGlobalStateChangesFiles = false;
    monitor->changeBuffer = {std::string(kWardenData) + "backup_now_flag.txt"};
    QvDirectoryChangeCompletion(995, 1, monitor);
    EXPECT_FALSE(global_CheckForGlobalStateChangesFiles);
    QvDirectoryChangeCompletion(0, 1, monitor);
    EXPECT_TRUE(global_CheckForGlobalStateChangesFiles);
    delete monitor;
}

// The hourly cleanup keeps the change logs of yesterday, today and tomorrow
// (GMT) and deletes every other ".log" of the folder.
TEST(QvDirectoryMonitorTest, CleanupKeepsTheChangeLogsOfThreeDays) {
    QvwardenSandbox warden;
    warden.Clock().SetGmtMilliseconds(1704801600000);  // 2024-01-09 12:00 GMT
    for (int day = 1; day <= 10; ++day) {
        char name[32];
        std::snprintf(name, sizeof name, "qvfilechanges\\qvfc202401%02d.log", day);
        warden.WriteData(name, "x");
    }
    warden.WriteData("qvfilechanges\\notes.log", "x");
    warden.WriteData("qvfilechanges\\notes.txt", "x");
    CleanupOldQvfcFiles();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(warden.HostData("qvfilechanges"))) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "qvfc20240108.log", "qvfc20240109.log",
                                              "qvfc20240110.log"}));
    EXPECT_NE(warden.Log().find("CleanupOldQvfcFiles - cleaning up file: "), std::string::npos);
}

}  // namespace
