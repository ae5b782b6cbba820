// The rescan of all drives with the real file list creator, started by a
// stand-in for the background service that does what the service does with
// the urgent-scan request: delete the flag and start "qvscanner.exe
// -urgent_refresh_all". The control panel's waits run on the sandbox's clock,
// paced: while a scan runs, a part of each wait passes for real; once it was
// killed, two simulated hours cost a few real seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "qvbackuprequests.h"
#include "qvpacedclock.h"
#include "qvpanel_test_support.h"
#include "qvtestpaths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kUrgentRequest[] = "startqvscanner_urgent_now_flag.txt";
constexpr char kUrgentRunning[] = "qvscanners\\urgent_is_still_running_flag.txt";
constexpr char kScanLock[] = "qvscanners\\qvscanner_hour_lock.lck";

// The service's side of an urgent scan: once the request flag appears, it
// deletes it and starts the file list creator as a process; onStarted gets
// the process id.
class UrgentScanService {
public:
    UrgentScanService(std::string requestHostPath, std::function<void(pid_t)> onStarted)
        : request_(std::move(requestHostPath)),
          onStarted_(std::move(onStarted)),
          thread_([this] { Serve(); }) {}
    ~UrgentScanService() {
        quit_ = true;
        thread_.join();
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Waits for the started scan to end; its exit status, or -1.
    int Wait() {
        int status = 0;
        const pid_t pid = pid_;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        pid_ = -1;
        return status;
    }

private:
    void Serve() {
        while (!quit_) {
            if (fs::exists(request_) && pid_ <= 0) {
                fs::remove(request_);
                std::string program = QV_SCANNER_PATH;
                char option[] = "-urgent_refresh_all";
                char* argv[] = {program.data(), option, nullptr};
                pid_t pid = 0;
                if (posix_spawn(&pid, QV_SCANNER_PATH, nullptr, nullptr, argv, environ) == 0) {
                    pid_ = pid;
                    onStarted_(pid);
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    std::string request_;
    std::function<void(pid_t)> onStarted_;
    std::atomic<bool> quit_{false};
    std::atomic<pid_t> pid_{-1};
    std::thread thread_;
};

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
    }
    std::string DataHost(const std::string& relative) {
        return sandbox_.HostPath(kStateDataDir + relative);
    }
};

TEST_F(QvRescanRealScannerTest, ReturnsOnceTheRealUrgentScanHasEnded) {
    UrgentScanService service(DataHost(kUrgentRequest), [](pid_t) {});
    // The scan takes its real seconds (it waits for the drives to wake).
    QvPacedClockScope paced(sandbox_.Clock(), 4);
    EXPECT_TRUE(ForceTotalFileScanThenRecalculateAllBackupStats(nullptr));
    EXPECT_TRUE(service.Started());
    EXPECT_EQ(0, service.Wait());
    EXPECT_FALSE(DataExists(kUrgentRunning));
    const std::string list = ReadData(std::string("qvscanners\\") + kGuidE + "_e____filelist.dat");
    EXPECT_NE(std::string::npos, list.find("Brief 19 \xC3\xBC"
                                           "ber.txt"))
        << list.size();
    EXPECT_EQ("1", ReadData("updatestats_now_flag.txt"));
}

// A file list creator killed half-way never removes its marker: the rescan
// gives up after its two hours instead of blocking the panel for ever.
TEST_F(QvRescanRealScannerTest, ScannerKilledHalfWayEndsTheWaitWithAFailure) {
    UrgentScanService service(DataHost(kUrgentRequest), [this](pid_t pid) {
        // Killed once it holds its lock, in the middle of its walk.
        const std::string lock = DataHost(kScanLock);
        for (int i = 0; i < 5000 && !fs::exists(lock); ++i) {
            std::this_thread::sleep_for(100us);
        }
        kill(pid, SIGKILL);
    });
    QvPacedClockScope paced(sandbox_.Clock(), 2000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ForceTotalFileScanThenRecalculateAllBackupStats(nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_NE(0, service.Wait());
    EXPECT_TRUE(DataExists(kUrgentRunning));  // the killed scan could not remove it
    EXPECT_EQ(1, log_.CountLines("ERROR: ForceTotalFileScanThenRecalculateAllBackupStats - the "
                                 "urgent scan did not end within 120 minutes (qvscanner stopped "
                                 "early or qvwarden is not running), going on without it"));
    EXPECT_EQ("1", ReadData("updatestats_now_flag.txt"));
}

}  // namespace
