// The service program as a real process in a sandbox host root: registered,
// started and stopped through the sandbox service manager, with the file
// list creator and the upload engine as fakes that record how they were
// started.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvprocess.h"
#include "qvtestpaths.h"
#include "qvwarden_test_support.h"

namespace {

namespace fs = std::filesystem;

class QvwardenProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(warden_.Sandbox().InstallProgram(std::string(kWardenInstall) + "qvwarden.exe",
                                                     QV_WARDEN_PATH));
        warden_.InstallFake("qvscanner.exe");
        warden_.InstallFake("qvuplink.exe");
        // A computer that scanned and backed up before.
        warden_.WriteData("qvscanners\\topdirs.xml", "<contents />\n");
        warden_.WriteFreshLastRun();
    }
    void TearDown() override { Warden("-stop_service"); }

    qvhost::CapturedRun Warden(const std::string& option) {
        return qvhost::RunAndCapture(warden_.Command("qvwarden.exe", option), true, 60000);
    }

    // Waits (in real time: the service runs in real time) until the test
    // holds, for at most 20 seconds.
    template <typename Test>
    bool WaitFor(Test test) {
        for (int i = 0; i < 2000; ++i) {
            if (test()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool FakeRan(const std::string& line) {
        const std::vector<std::string> runs = warden_.FakeRuns();
        return std::find(runs.begin(), runs.end(), line) != runs.end();
    }

    QvwardenSandbox warden_;
};

// Registered and started, the service writes its heartbeat, answers a
// "Backup Now" within a few seconds (the flag gone), refuses a second
// start, starts its children with their private command lines, and ends on
// a stop.
TEST_F(QvwardenProcessTest, RunsAsAServiceUntilStopped) {
    qvhost::CapturedRun run = Warden("-make_into_service");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "qvwarden exiting out of main\n");
    run = Warden("-start_service");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(WaitFor([&] { return warden_.DataExists("qvreports\\qvwarden_heartbeat.txt"); }));
    EXPECT_EQ(warden_.ReadData("qvreports\\qvwarden_runs_as.txt").empty(), false);

    run = Warden("-start_service");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "ERROR: Start_qvwarden_Win32Service StartService returned err=1056\n");

    // Once the loop watches the data folder, a flag wakes it at once.
    ASSERT_TRUE(
        WaitFor([&] { return warden_.Log().find("Autoupdate delay time") != std::string::npos; }));
    warden_.WriteData("backup_now_flag.txt", "123");
    EXPECT_TRUE(WaitFor([&] { return FakeRan("qvuplink.exe -completesync"); }));
    EXPECT_FALSE(warden_.DataExists("backup_now_flag.txt"));

    // A start with two arguments hands them over privately: the fake, one
    // of the suite's programs, reads them from its pipe.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    warden_.WriteData("startqvscanner_assignvolumeguid.xml",
                      "<request gmtMillisOfRequest=\"" + std::to_string(now) +
                          "\" mountPointPathHex=\"453a5c\" />\n");
    EXPECT_TRUE(WaitFor([&] { return FakeRan("qvscanner.exe -assignvolumeguid_hex 453a5c"); }));

    run = Warden("-stop_service");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "qvwarden exiting out of main\n");
    const std::string log = warden_.Log();
    EXPECT_NE(log.find("Leaving QvwardenCrossPlatformMainEventLoop"), std::string::npos);
    EXPECT_NE(log.find("StartServiceCtrlDispatcher completed and was successful"),
              std::string::npos);
    EXPECT_EQ(warden_.ReadData("qvscanners\\qvscanner_stop_run.txt"), "1");
    run = Warden("-stop_service");
    EXPECT_EQ(run.output,
              "ERROR: Stop_qvwarden_Win32Service, ControlService returned err=1062\n"
              "qvwarden exiting out of main\n");
}

// Started from a console without an option, the program is not a service:
// it logs the dispatcher's refusal and ends with 0.
TEST_F(QvwardenProcessTest, StartedFromAConsoleItIsNoService) {
    const qvhost::CapturedRun run = Warden("");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "qvwarden exiting out of main\n");
    EXPECT_NE(warden_.Log().find("StartServiceCtrlDispatcher returned an err=1063"),
              std::string::npos);
}

}  // namespace
