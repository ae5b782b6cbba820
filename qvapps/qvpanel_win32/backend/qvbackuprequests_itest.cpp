// The rescan of all drives against the real background service, registered
// and started through the sandbox service manager, which takes the urgent-scan
// request and starts the real file list creator. The control panel's waits
// run on the sandbox's clock, paced: while a scan runs, a part of each wait
// passes for real; once it was killed, two simulated hours cost a few real
// seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qvbackuprequests.h"
#include "qvpacedclock.h"
#include "qvpanel_service_test_support.h"
#include "qvpanel_test_support.h"
#include "qvtestpaths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kUrgentRequest[] = "startqvscanner_urgent_now_flag.txt";
constexpr char kUrgentRunning[] = "qvscanners\\urgent_is_still_running_flag.txt";
constexpr char kScanLock[] = "qvscanners\\qvscanner_hour_lock.lck";
constexpr char kUpdateStats[] = "updatestats_now_flag.txt";
constexpr char kGivenUp[] =
    "ERROR: ForceTotalFileScanThenRecalculateAllBackupStats - the urgent scan did not end within "
    "120 minutes (qvscanner stopped early or qvwarden is not running), going on without it";

class QvRescanRealScannerTest : public QvPanelTest {
protected:
    QvRescanRealScannerTest() {
        for (const char* folder : {"qvbackup", "qvscanners", "qvlogs", "qvreports", "qvupdates"}) {
            fs::create_directories(sandbox_.HostPath(kStateDataDir + std::string(folder)));
        }
        EXPECT_TRUE(
            WriteInstall("qvinstall.xml", std::string("<contents hguid=\"") + kHguid + "\" />\n"));
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);
        QvUiUtil::ForgetProcessWideStateForTesting();
        EXPECT_TRUE(
            QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kHguid, nullptr));
        EXPECT_TRUE(
            WriteData("qvinfo.xml", std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume "
                                                "qvVolumeGuid=\"") +
                                        kGuidE +
                                        "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                                        "<do_backup max_filesize_mb=\"4000\">\n</do_backup>\n"
                                        "</contents>\n"));
        // A tree of the user's files, names beyond ASCII among them.
        for (int folder = 0; folder < 10; ++folder) {
            for (int file = 0; file < 20; ++file) {
                sandbox_.WriteFile("E:\\Dokumente " + std::to_string(folder) + "\\Brief " +
                                       std::to_string(file) + " \xC3\xBC" + "ber.txt",
                                   "text " + std::to_string(file));
            }
        }
        EXPECT_TRUE(WriteData("overviewstatus.xml", "<o cur_state=\"not_running\" />"));
        EXPECT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvscanner.exe",
                                            QV_SCANNER_PATH));
    }
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(service_.Start(&error)) << error;
    }
    std::string DataHost(const std::string& relative) {
        return sandbox_.HostPath(kStateDataDir + relative);
    }
    // The service took the recount request the rescan ended with.
    bool RecountTaken() {
        return QvRunningService::WaitFor(
            [&] {
                return !DataExists(kUpdateStats) &&
                       service_.Log().find("asked to run qvuplink_updatebackupstats") !=
                           std::string::npos;
            },
            10);
    }
    std::string ServiceLogEnd() {
        const std::string log = service_.Log();
        return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }

    QvRunningService service_{sandbox_};
};

TEST_F(QvRescanRealScannerTest, ReturnsOnceTheRealUrgentScanHasEnded) {
    // The scan takes its real seconds (it waits for the drives to wake).
    QvPacedClockScope paced(sandbox_.Clock(), 4);
    EXPECT_TRUE(ForceTotalFileScanThenRecalculateAllBackupStats(nullptr));
    EXPECT_NE(std::string::npos,
              service_.Log().find("About to async run qvscanner -urgent_refresh_all"));
    EXPECT_FALSE(DataExists(kUrgentRequest));
    EXPECT_FALSE(DataExists(kUrgentRunning));
    const std::string list = ReadData(std::string("qvscanners\\") + kGuidE + "_e____filelist.dat");
    EXPECT_NE(std::string::npos, list.find("Brief 19 \xC3\xBC"
                                           "ber.txt"))
        << list.size();
    EXPECT_TRUE(RecountTaken()) << ServiceLogEnd();
    EXPECT_EQ(0, log_.CountLines(kGivenUp));
}

// A file list creator killed half-way never removes its marker: the rescan
// gives up after its two hours instead of blocking the panel for ever.
TEST_F(QvRescanRealScannerTest, ScannerKilledHalfWayEndsTheWaitWithAFailure) {
    // A quarter of each wait passes for real until the scan is killed, once
    // it holds its lock, in the middle of its walk; then the rest of the two
    // hours passes quickly.
    QvPacedClockScope paced(sandbox_.Clock(), 4);
    std::atomic<bool> killed{false};
    std::thread killer([&] {
        pid_t scanner = 0;
        QvRunningService::WaitFor(
            [&] {
                const std::vector<pid_t> running = service_.Running("qvscanner.exe");
                scanner = running.empty() ? 0 : running.front();
                return scanner != 0 && fs::exists(DataHost(kScanLock));
            },
            30);
        if (scanner != 0 && kill(scanner, SIGKILL) == 0) {
            killed = true;
        }
        paced.Clock().SetRealDivisor(10000);
    });
    const auto start = std::chrono::steady_clock::now();
    const bool scanned = ForceTotalFileScanThenRecalculateAllBackupStats(nullptr);
    killer.join();
    ASSERT_TRUE(killed);
    EXPECT_FALSE(scanned);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_TRUE(DataExists(kUrgentRunning));  // the killed scan could not remove it
    EXPECT_EQ(1, log_.CountLines(kGivenUp));
    EXPECT_TRUE(RecountTaken()) << ServiceLogEnd();
}

// With the service stopped nobody takes the urgent-scan request: the wait
// ends after 120 minutes with a failure, and the recount is asked for all
// the same. The sandbox's clock runs alone: the two hours cost no real time.
// (Before the bound, this wait never ended.)
TEST_F(QvRescanRealScannerTest, AnUrgentScanThatNeverEndsIsGivenUpAfterTwoHours) {
    ASSERT_TRUE(service_.Stop());
    std::vector<int64_t> progress;
    EXPECT_FALSE(ForceTotalFileScanThenRecalculateAllBackupStats(
        [&](int64_t elapsed) { progress.push_back(elapsed); }));
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(kRescanEndedProgress, progress.back());
    const int64_t lastReport = progress[progress.size() - 2];
    constexpr int64_t kTwoHours = 2 * 60 * 60 * 1000;
    EXPECT_GT(lastReport, kTwoHours - 4000);
    EXPECT_LT(lastReport, kTwoHours + 4000);
    EXPECT_EQ(1, log_.CountLines(kGivenUp));
    EXPECT_EQ(std::string::npos, log_.Text().find("disappeared_C!"));
    EXPECT_TRUE(DataExists(kUrgentRequest));  // never taken
    EXPECT_EQ("1", ReadData(kUpdateStats));
}

}  // namespace
