// The suite as a continuous backup: the background service, registered and
// started through the sandbox service manager, drives the real file list
// creator and upload engine against the local data centre. Requests come
// as the control panel writes them: a "Backup Now" flag, an urgent scan and
// a recount; the continuous schedule starts the pass that the recount
// shows to be due. A stop leaves no program of the suite running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "localdc_process.h"
#include "qvbackupreport.h"
#include "qve2e_installation.h"
#include "qvprocess.h"
#include "qvscanner_test_support.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kDocuments[] = "E:\\Documents\\";
constexpr char kContinuousStart[] =
    "sched is QvInfo_BackupSchedule_Continuously so spawning qvuplink";

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class QvServiceEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(Sandbox().Root() + "/dc", {"--quiet"}, &error)) << error;
        ASSERT_TRUE(QvWriteInstallationForDataCentre(Sandbox(), dataCentre_, kInstall, kScanHguid));
        for (const auto& [name, program] : std::vector<std::pair<std::string, std::string>>{
                 {"qvwarden.exe", QV_WARDEN_PATH},
                 {"qvscanner.exe", QV_SCANNER_PATH},
                 {"qvuplink.exe", QV_UPLINK_PATH},
                 {"x64\\qvupl64_thread00.exe", QV_UPLINK_PATH},
                 {"x64\\qvupl64_thread01.exe", QV_UPLINK_PATH}}) {
            ASSERT_TRUE(Sandbox().InstallProgram(kInstall + name, program)) << name;
        }
        scanner_.WriteSettings({{'E', kScanGuidE}}, "");
        for (int i = 0; i < 12; ++i) {
            Put("notes\\note " + std::to_string(i) + ".txt",
                "note " + std::to_string(i) + " " + std::string(200 + i * 37, 'x') + "\n");
        }
        Put("Ünïcödé\\café.txt", "a name beyond ASCII\n");
        expected_.insert("E:\\readme.txt");  // the scanner sandbox's own
    }

    void TearDown() override {
        Warden("-stop_service");
        EXPECT_TRUE(dataCentre_.Stop());
    }

    QvSandbox& Sandbox() { return scanner_.Sandbox(); }
    std::string Data(const std::string& relative) {
        return Sandbox().HostPath(std::string(kScanData) + relative);
    }
    void Put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(Sandbox().WriteFile(kDocuments + relative, bytes));
        expected_.insert(kDocuments + relative);
    }
    void Flag(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kScanData) + relative, text));
    }

    qvhost::CapturedRun Warden(const std::string& option) {
        return qvhost::RunAndCapture(std::string("\"") + kInstall + "qvwarden.exe\" " + option,
                                     true, 60000);
    }
    std::string ServiceLog() {
        std::string all;
        for (const auto& entry : fs::directory_iterator(Data("qvlogs/qvwarden"))) {
            all += ReadHost(entry.path().string());
        }
        return all;
    }

    // The processes of the suite's programs running now (the service among
    // them when running is true).
    int SuiteProcesses(bool countService) {
        const std::string install = Sandbox().HostPath(kInstall);
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
            if (error || exe.string().rfind(install, 0) != 0) {
                continue;
            }
            if (countService || exe.filename() != "qvwarden.exe") {
                ++count;
            }
        }
        return count;
    }

    // Waits in real time (the service and its children run in real time).
    template <typename Test>
    bool WaitFor(Test test, int seconds) {
        return QvWaitUntil(test, seconds, 50);
    }
    // Until no scan or pass runs (twice in a row, a moment apart).
    bool WaitUntilQuiet() {
        return WaitFor(
            [&] {
                if (SuiteProcesses(false) != 0) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return SuiteProcesses(false) == 0;
            },
            180);
    }
    std::set<std::string> Recorded() {
        QvFile::ForgetCachedFolders();
        std::vector<QvDoneRecord> records;
        ReadDoneRecords(&records);
        std::set<std::string> names;
        for (const QvDoneRecord& record : records) {
            if (record.instruction == '+') {
                names.insert(record.fileName);
            }
        }
        return names;
    }
    size_t Stored() {
        std::vector<QvStoredVersion> versions;
        std::string error;
        ReadStoredVersions(dataCentre_.Storage(), &versions, &error);
        return versions.size();
    }

    QvScannerSandbox scanner_;
    QvLocalDcProcess dataCentre_;
    std::set<std::string> expected_;
};

TEST_F(QvServiceEndToEndTest, TheServiceBacksUpOnRequestAndOnItsSchedule) {
    qvhost::CapturedRun run = Warden("-make_into_service");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    run = Warden("-start_service");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Data("qvreports/qvwarden_heartbeat.txt")); }, 20));

    // The new installation's first scan, and the pass the service starts
    // at its first check because it never started one, run by themselves;
    // then "Backup Now".
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ServiceLog(), kContinuousStart) > 0; }, 30));
    ASSERT_TRUE(WaitUntilQuiet());
    Flag("backup_now_flag.txt", "123");
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Data("backup_now_flag.txt")); }, 10));
    EXPECT_NE(ServiceLog().find(" found backupNowFlag so spawning qvuplink"), std::string::npos);
    ASSERT_TRUE(WaitUntilQuiet());
    EXPECT_EQ(Recorded(), expected_);
    const size_t storedBefore = Stored();
    const size_t scheduledBefore = Occurrences(ServiceLog(), kContinuousStart);

    // New files; the control panel's rescan: an urgent scan, then a recount.
    // Files remain, so the continuous schedule starts the pass.
    Put("notes\\later.txt", "written after the first backup\n");
    Put("Ünïcödé\\später.txt", "another one\n");
    Flag("startqvscanner_urgent_now_flag.txt", "1");
    ASSERT_TRUE(
        WaitFor([&] { return !fs::exists(Data("startqvscanner_urgent_now_flag.txt")); }, 10));
    ASSERT_TRUE(WaitUntilQuiet());
    Flag("updatestats_now_flag.txt", "1");
    ASSERT_TRUE(WaitFor([&] { return Recorded() == expected_; }, 120)) << ServiceLog();
    EXPECT_EQ(Stored(), storedBefore + 2);
    const std::string log = ServiceLog();
    EXPECT_NE(log.find("About to async run qvscanner -urgent_refresh_all"), std::string::npos);
    EXPECT_GT(Occurrences(log, kContinuousStart), scheduledBefore);

    ASSERT_TRUE(WaitUntilQuiet());
    run = Warden("-stop_service");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(SuiteProcesses(true), 0);
}

}  // namespace
