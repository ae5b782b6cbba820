#include "starters/qvstarters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qvwarden_test_support.h"
#include "text/qvstring.h"

namespace {

class QvStartersTest : public ::testing::Test {
protected:
    int ProbeRuns(const std::string& program) {
        const std::vector<std::string> runs = warden_.FakeRuns();
        return static_cast<int>(std::count(runs.begin(), runs.end(), program + " -is64bit"));
    }

    QvwardenSandbox warden_;
};

// Every starter starts its one command line: the program of the install
// folder in double quotes, then its option.
TEST_F(QvStartersTest, EachStarterStartsItsCommandLine) {
    struct Case {
        void (*start)();
        const char* executable;
        const char* option;
    } cases[] = {
        {SpawnOffAsyncQvscanner_pingdrives, "qvscanner.exe",
         "-pingdrives_thatare_selectedforbackup"},
        {SpawnOffAsyncQvscanner_urgent_refresh_all, "qvscanner.exe", "-urgent_refresh_all"},
        {SpawnOffAsyncQvscanner_create_qvwarden_perm_report, "qvscanner.exe",
         "-create_qvwarden_perm_report"},
        {SpawnOffAsyncQvscanner_first_install_time_urgent, "qvscanner.exe",
         "-first_install_time_urgent"},
        {SpawnOffAsyncQvscanner_list_volumes_to_file, "qvscanner.exe", "-listvolumestofile"},
        {SpawnOffAsyncQvuplink_completesync_destruct, "qvuplink.exe", "-completesync"},
        {SpawnOffAsyncQvuplink_inherit_backup_state_swap_and_commit, "qvuplink.exe",
         "-inherit_backup_state_swap_and_commit"},
        {SpawnOffAsyncQvuplink_synchostinfo, "qvuplink.exe", "-synchostinfo false"},
        {SpawnOffAsyncQvuplink_silentlistwireless, "qvuplink.exe", "-silentlistwireless"},
        {SpawnOffAsyncQvuplink_fetchclientversionxml, "qvuplink.exe", "-fetchclientversionxml"},
        {SpawnOffAsyncQvuplink_testify, "qvuplink.exe", "-testify"},
        {SpawnOffAsyncQvuplink_fixqvuplinkversions, "qvuplink64.exe", "-fixqvuplinkversions"},
        {SpawnOffAsyncQvuplink_downloadautoupdateifappropriate, "qvuplink.exe",
         "-downloadautoupdateifappropriate"},
        {SpawnOffAsyncQvscanner, "qvscanner.exe", ""},
        {SpawnOffAsyncQvuplink_updatebackupstats, "qvuplink.exe", "-updatebackupstats"},
        {SpawnOffAsyncQvuplink_completesync, "qvuplink.exe", "-completesync"},
        {SpawnOffAsyncQvuplink_inherit_backup_state_fetch_ibs_and_prep, "qvuplink.exe",
         "-inherit_backup_state_fetch_ibs_and_prep_hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        c.start();
        EXPECT_EQ(warden_.TakeStarts(),
                  std::vector<std::string>{warden_.Command(c.executable, c.option)});
    }
    QvString mountPoint("D:\\");
    SpawnOffAsyncQvscanner_assignvolumeguid(&mountPoint);
    mountPoint.Clear();
    SpawnOffAsyncQvscanner_assignvolumeguid(&mountPoint);
    EXPECT_EQ(
        warden_.TakeStarts(),
        (std::vector<std::string>{warden_.Command("qvscanner.exe", "-assignvolumeguid_hex 443a5c"),
                                  warden_.Command("qvscanner.exe", "-assignvolumeguid_hex ")}));
    EXPECT_NE(warden_.Log().find("After async run qvuplink -updatebackupstats, processid="),
              std::string::npos);
}

// The pauses after the starts hold the service's thread (on the suite's
// clock): 1.1 s after most, 2 s after the wireless list, none after others.
TEST_F(QvStartersTest, StartersPauseAsTheirTableSays) {
    struct Case {
        void (*start)();
        int64_t pause;
    } cases[] = {
        {SpawnOffAsyncQvscanner_urgent_refresh_all, 1100},
        {SpawnOffAsyncQvuplink_silentlistwireless, 2000},
        {SpawnOffAsyncQvuplink_testify, 0},
        {SpawnOffAsyncQvuplink_synchostinfo, 0},
    };
    for (const Case& c : cases) {
        const int64_t before = warden_.Clock().SleptMilliseconds();
        c.start();
        EXPECT_EQ(warden_.Clock().SleptMilliseconds() - before, c.pause);
    }
}

// Without "x64\qvscanner64.exe" the first normal scan probes nothing and
// starts the 32-bit scanner, and later scans do not look again.
TEST_F(QvStartersTest, NormalScanWithoutA64BitScannerNeverProbes) {
    SpawnOffAsyncQvscanner();
    warden_.InstallFake("x64\\qvscanner64.exe");
    SpawnOffAsyncQvscanner();
    EXPECT_EQ(warden_.TakeStarts(), std::vector<std::string>(2, warden_.Command("qvscanner.exe")));
    EXPECT_EQ(ProbeRuns("qvscanner64.exe"), 0);
    EXPECT_NE(warden_.Log().find("no executable found at pathTo_qvscanner64="), std::string::npos);
}

// A working 64-bit scanner, probed once, runs the normal scans; every other
// scanner start stays with the 32-bit one.
TEST_F(QvStartersTest, ProbedOnceTheNormalScansUseThe64BitScanner) {
    warden_.InstallFake("x64\\qvscanner64.exe");
    SpawnOffAsyncQvscanner();
    SpawnOffAsyncQvscanner();
    SpawnOffAsyncQvscanner_urgent_refresh_all();
    EXPECT_EQ(warden_.TakeStarts(),
              (std::vector<std::string>{warden_.Command("x64\\qvscanner64.exe"),
                                        warden_.Command("x64\\qvscanner64.exe"),
                                        warden_.Command("qvscanner.exe", "-urgent_refresh_all")}));
    EXPECT_EQ(ProbeRuns("qvscanner64.exe"), 1);
}

// The engine is probed once, by the first of the statistics and backup
// starts; a positive answer makes them start the 64-bit engine (and the
// version fix once), is recorded with the date, and leaves the self-
// destruction and the auto-update with the 32-bit engine. The fetch-and-
// prepare start probes for itself.
TEST_F(QvStartersTest, TheEngineDecisionIsTakenOnceAndRecorded) {
    SpawnOffAsyncQvuplink_synchostinfo();  // before the decision: 32-bit
    warden_.InstallFake("x64\\qvuplink64.exe");
    SpawnOffAsyncQvuplink_updatebackupstats();
    SpawnOffAsyncQvuplink_completesync();
    SpawnOffAsyncQvuplink_synchostinfo();
    SpawnOffAsyncQvuplink_completesync_destruct();
    SpawnOffAsyncQvuplink_downloadautoupdateifappropriate();
    SpawnOffAsyncQvuplink_inherit_backup_state_fetch_ibs_and_prep();
    EXPECT_EQ(
        warden_.TakeStarts(),
        (std::vector<std::string>{
            warden_.Command("qvuplink.exe", "-synchostinfo false"),
            warden_.Command("qvuplink64.exe", "-fixqvuplinkversions"),
            warden_.Command("x64\\qvuplink64.exe", "-updatebackupstats"),
            warden_.Command("x64\\qvuplink64.exe", "-completesync"),
            warden_.Command("x64\\qvuplink64.exe", "-synchostinfo false"),
            warden_.Command("qvuplink.exe", "-completesync"),
            warden_.Command("qvuplink.exe", "-downloadautoupdateifappropriate"),
            warden_.Command("x64\\qvuplink64.exe", "-inherit_backup_state_fetch_ibs_and_prep_hex"),
        }));
    EXPECT_EQ(ProbeRuns("qvuplink64.exe"), 2);
    const std::string record = warden_.ReadData("qvreports\\qvtrack_qvuplink64.txt");
    EXPECT_EQ(record.rfind("yes_", 0), 0u) << record;
    EXPECT_EQ(record.substr(record.size() - 9), "_20240229");
}

std::filesystem::path g_folderAtStart;

bool NoteFolderAtStart(const QvString*) {
    g_folderAtStart = std::filesystem::current_path();
    return true;
}

// A 64-bit engine starts with the install folder's "x64" as the current
// folder, and the service comes back to its own folder afterwards, also when
// no drive path names that folder (the test program's folder lies outside
// the sandbox's drives). A service left behind in "x64" would start every
// later program there, and fail to once the folder is gone.
TEST_F(QvStartersTest, TheSixtyFourBitEngineStartsInItsFolderAndTheServiceComesBack) {
    warden_.InstallFake("x64\\qvuplink64.exe");
    SetStartFunctionForTesting(NoteFolderAtStart);
    const std::filesystem::path own = std::filesystem::current_path();
    SpawnOffAsyncQvuplink_completesync();
    EXPECT_EQ(g_folderAtStart, std::filesystem::canonical(warden_.Sandbox().HostPath(
                                   std::string(kWardenInstall) + "x64")));
    EXPECT_EQ(std::filesystem::current_path(), own);
    EXPECT_EQ(ProbeRuns("qvuplink64.exe"), 1);
}

// The last-run record holds the time the backup start was attempted, also
// when the start fails; the failed start still pauses.
TEST_F(QvStartersTest, BackupStartRecordsItsTimeEvenWhenItFails) {
    SetStartFunctionForTesting([](const QvString*) { return false; });
    warden_.Clock().SetGmtMilliseconds(1709210096000);  // 2024-02-29 12:34:56
    const int64_t before = warden_.Clock().SleptMilliseconds();
    SpawnOffAsyncQvuplink_completesync();
    EXPECT_EQ(warden_.ReadData("qvreports\\qvtrack_qvuplink_lastrun.txt"), "20240229123456");
    EXPECT_GE(warden_.Clock().SleptMilliseconds() - before, 1100);
    const std::string log = warden_.Log();
    EXPECT_NE(log.find("ERROR: qvuplink -completesync failed"), std::string::npos);
    EXPECT_NE(log.find("qvtrack_qvuplink_lastrun.txt has been updated to: 20240229123456"),
              std::string::npos);
}

}  // namespace
