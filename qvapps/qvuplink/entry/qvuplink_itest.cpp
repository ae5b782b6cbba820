// The engine as a real process in a sandbox host root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/qvlock.h"
#include "qvprocess.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"

namespace {

const char kInstallFolder[] = "C:\\Program Files\\Quorvane\\";
const char kLogFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvuplink";

// The engine installed in the sandbox under a Windows name; returns the
// quoted path for a command line.
std::string Install(QvSandbox& sandbox, const std::string& name) {
    std::string windowsPath = std::string(kInstallFolder) + name;
    EXPECT_TRUE(sandbox.InstallProgram(windowsPath, QV_UPLINK_PATH));
    return "\"" + windowsPath + "\"";
}

// Everything the engine logged in the sandbox (the day's file).
std::string LogText(QvSandbox& sandbox) {
    std::string text;
    std::string folder = sandbox.HostPath(kLogFolder);
    if (!std::filesystem::is_directory(folder)) {
        return text;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path());
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

class QvUplinkProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata"));
        // The settings file as a fresh install leaves it, no volume selected
        // yet: a pass has nothing to send (without it no todo list can be
        // made, and a pass fails).
        ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n"
                                       "</qvinfo>\n"));
    }
    QvSandbox sandbox_;
};

}  // namespace

TEST_F(QvUplinkProcessTest, VersionAnswersOnStandardOutputAndExitsZero) {
    qvhost::CapturedRun run =
        qvhost::RunAndCapture(Install(sandbox_, "qvuplink.exe") + " -version", false, 60000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "VERSION: 9.0.0.749\n");

    std::string log = LogText(sandbox_);
    EXPECT_NE(log.find("starting qvuplink64\n"), std::string::npos) << log;
    EXPECT_NE(log.find("called with args: arg1=-version \n"), std::string::npos) << log;
}

TEST_F(QvUplinkProcessTest, UnknownOptionPrintsTheUsageOnStandardErrorAndExitsOne) {
    std::string program = Install(sandbox_, "qvuplink.exe");
    qvhost::CapturedRun run = qvhost::RunAndCapture(program + " -nosuchoption", false, 60000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "");
    run = qvhost::RunAndCapture(program + " -nosuchoption", true, 60000);
    EXPECT_EQ(run.output.rfind("\nERROR: First command line param not valid, it was: "
                               "-nosuchoption\n\nUsage: qvuplink [-h]",
                               0),
              0u);
    EXPECT_NE(LogText(sandbox_).find("ERROR: qvuplink exiting in commandLineErr()"),
              std::string::npos);
}

TEST_F(QvUplinkProcessTest, WorkerCopyLogsItsOwnNameAndNoSecret) {
    // A mistyped option (the table's names are exact) still hides the
    // password it was given.
    qvhost::CapturedRun run = qvhost::RunAndCapture(
        Install(sandbox_, "qvupl_thread07.exe") +
            " -RestoreList https://api000.example/ ann@example.com \"s3cret pass\"",
        true, 60000);
    ASSERT_TRUE(run.started);
    std::string log = LogText(sandbox_);
    EXPECT_NE(log.find("starting qvupl64_thread07\n"), std::string::npos) << log;
    EXPECT_NE(log.find("qvupl64_thread07_processid="), std::string::npos);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(log.find("arg1=-RestoreList arg2=https://api000.example/ arg3=ann@example.com "
                       "arg4=xXxXxXx \n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(QvUplinkProcessTest, BackupPassOnAnEmptyDataFolderEndsNotRunning) {
    const std::string data = "C:\\ProgramData\\Quorvane\\qvdata\\";
    qvhost::CapturedRun run =
        qvhost::RunAndCapture(Install(sandbox_, "qvuplink.exe") + " -completesync", false, 120000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(sandbox_.ReadFile(data + "overviewstatus.xml").find("state=\"not_running\""),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(
        sandbox_.HostPath(data + "qvbackup\\lock_qvfileid_4_hour_lock.lck")));
    EXPECT_NE(LogText(sandbox_).find(" very successful, backed up 0 file(s)"), std::string::npos);
}

// An engine that was killed leaves its four-hour lock behind, fresh; its
// holder no longer runs, so the next pass takes it over and runs at once
// instead of leaving quietly for up to four hours.
TEST_F(QvUplinkProcessTest, BackupPassRunsAtOnceAfterAnEngineWasKilledHoldingTheLock) {
    const std::string data = "C:\\ProgramData\\Quorvane\\qvdata\\";
    const std::string lock = data + "qvbackup\\lock_qvfileid_4_hour_lock.lck";
    std::filesystem::create_directories(sandbox_.HostPath(data + "qvbackup"));
    std::ofstream(sandbox_.HostPath(lock));  // what the killed holder left: a fresh file
    qvhost::CapturedRun run =
        qvhost::RunAndCapture(Install(sandbox_, "qvuplink.exe") + " -completesync", false, 120000);
    EXPECT_EQ(run.exitCode, 0);
    const std::string log = LogText(sandbox_);
    EXPECT_EQ(log.find("failed to grab fourHourLock lock, exiting quietly"), std::string::npos);
    EXPECT_NE(log.find("the holder of the lock no longer runs, taking it over: "),
              std::string::npos);
    EXPECT_NE(log.find(" very successful, backed up 0 file(s)"), std::string::npos);
}

TEST_F(QvUplinkProcessTest, BackupPassLeavesQuietlyWhileAnotherHoldsTheLock) {
    // A second engine holds the lock: this test process, alive and fresh.
    const std::string data = "C:\\ProgramData\\Quorvane\\qvdata\\";
    std::filesystem::create_directories(sandbox_.HostPath(data + "qvbackup"));
    QvLockHandle* lock =
        QvLock::GrabFileBasedLock((data + "qvbackup\\lock_qvfileid_4_hour_lock.lck").c_str(),
                                  14400, 0);
    ASSERT_NE(lock, nullptr);
    qvhost::CapturedRun run =
        qvhost::RunAndCapture(Install(sandbox_, "qvuplink.exe") + " -completesync", false, 120000);
    QvLock::ReleaseFileBasedLock(lock);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(data + "overviewstatus.xml")));
    EXPECT_NE(LogText(sandbox_).find("  failed to grab fourHourLock lock, exiting quietly"),
              std::string::npos);
}
