/*
 * Checks service registration at three levels: the text of a systemd unit, the managers that store
 * and control services, and the dispatcher a service program calls at its start. The unit text is
 * composed and parsed back with no manager involved. The systemd manager then runs against a
 * temporary units folder and a systemctl that records its arguments, so a test sees both the
 * returned error and the commands behind it. The sandbox manager gets a similar life cycle, judged
 * by its results and its table file. Within a test the steps build on each other: a record must
 * exist before it is changed, started or deleted.
 */
#include "qvservices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvwinerror.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected text fails instead of the helper throwing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

qvhost::QvServiceConfig WardenConfig(const std::string& binaryPath) {
    qvhost::QvServiceConfig config;
    config.name = "qvwarden";
    config.displayName = "Quorvane Service";
    config.binaryPath = binaryPath;
    config.startType = qvhost::QvServiceStartType::kAutomatic;
    config.errorControl = 0;
    config.description = "Watches for 100% of changes.";
    // Three restarts plus the first start make four starts, which is why the unit below says
    // StartLimitBurst=4; its infinite interval makes that a limit for good, not per period.
    config.restartsOnFailure = 3;
    return config;
}

// The unit names the program exactly, however odd its path, restarts it
// three times in its life, starts it at boot and marks its start as the
// manager's.
TEST(QvSystemdUnitTest, UnitRunsTheProgramAsTheServiceWithItsFailureActions) {
    const qvhost::QvServiceConfig config =
        WardenConfig("\"C:\\Program Files\\Quorvane\\qvwarden.exe\"");
    // The host path carries a space, a quote, a percent sign and a dollar sign, which systemd
    // would interpret in ExecStart: the whole path is quoted, and they become \", %% and $$. The
    // percent sign of the description stays single, because systemd ignores keys that begin with
    // X-.
    const std::string unit =
        qvhost::ComposeSystemdUnit(config, "/srv/c/Program Files/Quo\"rv%ane$/qvwarden.exe");
    EXPECT_EQ(unit,
              "[Unit]\n"
              "Description=Quorvane Service\n"
              "X-Quorvane-Description=Watches for 100% of changes.\n"
              "StartLimitIntervalSec=infinity\n"
              "StartLimitBurst=4\n"
              "\n[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/srv/c/Program Files/Quo\\\"rv%%ane$$/qvwarden.exe\"\n"
              "Environment=QV_SERVICE_DISPATCH=qvwarden\n"
              "KillMode=process\n"
              "Restart=on-failure\n"
              "RestartSec=0ms\n"
              "X-Quorvane-BinaryPath=\"C:\\Program Files\\Quorvane\\qvwarden.exe\"\n"
              "X-Quorvane-StartType=2\n"
              "X-Quorvane-ErrorControl=0\n"
              "X-Quorvane-Account=LocalSystem\n"
              "\n[Install]\n"
              "WantedBy=multi-user.target\n");

    qvhost::QvServiceConfig parsed;
    // The way back must rely on the X-Quorvane keys: ExecStart holds the host path, so the Windows
    // path can only come from X-Quorvane-BinaryPath. The restart count is the burst less one, 4 -
    // 1 = 3.
    ASSERT_TRUE(qvhost::ParseSystemdUnit(unit, "qvwarden", &parsed));
    EXPECT_EQ(parsed.displayName, config.displayName);
    EXPECT_EQ(parsed.description, config.description);
    EXPECT_EQ(parsed.binaryPath, config.binaryPath);
    EXPECT_EQ(parsed.startType, config.startType);
    EXPECT_EQ(parsed.errorControl, 0u);
    EXPECT_EQ(parsed.restartsOnFailure, 3);

    // A line break would let a text add lines of its own to the unit.
    qvhost::QvServiceConfig broken = config;
    broken.displayName = "Quorvane\nExecStartPre=/bin/rm -rf /";
    EXPECT_EQ(qvhost::ComposeSystemdUnit(broken, "/opt/qvwarden.exe"), "");
    EXPECT_EQ(qvhost::ComposeSystemdUnit(config, "/opt/qv\nwarden.exe"), "");
    // An empty result is the composer's refusal, here for a program path that does not start at
    // the root.
    EXPECT_EQ(qvhost::ComposeSystemdUnit(config, "relative/qvwarden.exe"), "");
}

class QvSystemdServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        units_ = sandbox_.Root() + "/units";
        fs::create_directories(units_);
        // "systemctl" on PATH is the recording stand-in.
        const std::string bin = sandbox_.Root() + "/bin";
        fs::create_directories(bin);
        fs::create_symlink(QV_FAKE_SYSTEMCTL_PATH, bin + "/systemctl");
        const char* path = std::getenv("PATH");
        // Copied before setenv runs, since the pointer from getenv may not survive a change of the
        // variable.
        oldPath_ = path != nullptr ? path : "";
        // The folder goes in front, so its systemctl is found before one installed on the host.
        // The change holds for the whole process, hence the restore in TearDown.
        setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
        log_ = sandbox_.Root() + "/systemctl.log";
        setenv("QV_FAKE_SYSTEMCTL_LOG", log_.c_str(), 1);
        manager_ = qvhost::MakeSystemdServiceManager(units_, "systemctl");
        sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvwarden.exe", "program");
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("QV_FAKE_SYSTEMCTL_LOG");
    }

    // Returns the commands recorded since the last call and clears the log, so each expectation
    // lists just the steps before it. Without a log the result is empty, and removing a missing
    // file is no error.
    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            calls.push_back(line);
        }
        fs::remove(log_);
        return calls;
    }

    QvSandbox sandbox_;
    std::string units_;
    std::string log_;
    std::string oldPath_;
    // Declared after sandbox_, so it is destroyed first, while the folder it works in still
    // belongs to a living sandbox.
    std::unique_ptr<qvhost::QvServiceManager> manager_;
};

// Each control of the service is one systemctl call on the unit, and the
// manager's errors are the ones Windows gives.
TEST_F(QvSystemdServiceManagerTest, ControlsTheUnitThroughSystemctl) {
    const std::string unitPath = units_ + "/qvwarden.service";
    qvhost::QvServiceConfig config = WardenConfig("\"C:\\Program Files\\Quorvane\\qvwarden.exe\"");
    qvhost::QvServiceConfig queried;
    EXPECT_EQ(manager_->Query("qvwarden", &queried), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(manager_->Connect(true), 0u);
    EXPECT_EQ(manager_->LockDatabase(), 0u);
    // The lock holds against a second manager on the same units folder, even within one process;
    // manager_ keeps it until the end of the test.
    EXPECT_EQ(qvhost::MakeSystemdServiceManager(units_, "systemctl")->LockDatabase(),
              ERROR_SERVICE_DATABASE_LOCKED);

    ASSERT_EQ(manager_->Create(config), 0u);
    const std::string hostProgram = sandbox_.HostPath("C:\\Program Files\\Quorvane\\qvwarden.exe");
    EXPECT_EQ(ReadText(unitPath), qvhost::ComposeSystemdUnit(config, hostProgram));
    // The log reaches back to SetUp, so this also shows that the query, the connection and the
    // locks recorded no systemctl command.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"daemon-reload", "enable qvwarden.service"}));
    EXPECT_EQ(manager_->Create(config), ERROR_SERVICE_EXISTS);
    // Drops whatever the refused creation recorded, so that the next list starts empty.
    Calls();

    // An unchanged record reloads nothing.
    EXPECT_EQ(manager_->Change(config), 0u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"enable qvwarden.service"}));

    EXPECT_EQ(manager_->Stop("qvwarden"), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(manager_->Start("qvwarden"), 0u);
    EXPECT_EQ(manager_->Start("qvwarden"), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(manager_->Stop("qvwarden"), 0u);
    // Each control first asks whether the unit is active. The refused Stop and the second Start
    // end there with one call each; the first Start and the last Stop add their own command, which
    // makes six lines.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{
                  "is-active --quiet qvwarden.service", "is-active --quiet qvwarden.service",
                  "start qvwarden.service", "is-active --quiet qvwarden.service",
                  "is-active --quiet qvwarden.service", "stop qvwarden.service"}));

    EXPECT_EQ(manager_->Delete("qvwarden"), 0u);
    EXPECT_FALSE(fs::exists(unitPath));
    // The service was stopped above, and its deletion asks for neither its state nor another stop.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"disable qvwarden.service", "daemon-reload"}));
    EXPECT_EQ(manager_->Delete("qvwarden"), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(manager_->Start("qvwarden"), ERROR_SERVICE_DOES_NOT_EXIST);
    manager_->UnlockDatabase();
}

// A record the unit cannot hold is refused, and nothing is written.
TEST_F(QvSystemdServiceManagerTest, RefusesARecordTheUnitCannotHold) {
    qvhost::QvServiceConfig config = WardenConfig("\"C:\\Program Files\\Quorvane\\qvwarden.exe\"");
    config.description = "one line\nExecStartPre=/bin/false";
    EXPECT_EQ(manager_->Create(config), ERROR_INVALID_PARAMETER);
    // This text has no line break; what fails is the program path, on a drive where the sandbox
    // was given no file.
    config = WardenConfig("\"Q:\\nowhere\\qvwarden.exe\"");
    EXPECT_EQ(manager_->Create(config), ERROR_INVALID_PARAMETER);
    config = WardenConfig("\"C:\\Program Files\\Quorvane\\qvwarden.exe\"");
    // The name becomes part of the unit's file name, so this one would lead out of the units
    // folder.
    config.name = "../qvwarden";
    EXPECT_EQ(manager_->Create(config), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(fs::is_empty(units_));
}

// The sandbox manager keeps its records in the host root's table.
TEST(QvSandboxServiceManagerTest, KeepsRecordsInTheHostRootTable) {
    QvSandbox sandbox;
    auto manager = qvhost::MakeSandboxServiceManager(sandbox.Root());
    qvhost::QvServiceConfig config = WardenConfig("\"C:\\Program Files\\Quorvane\\qvwarden.exe\"");
    qvhost::QvServiceConfig queried;
    EXPECT_EQ(manager->Query("qvwarden", &queried), ERROR_SERVICE_DOES_NOT_EXIST);
    ASSERT_EQ(manager->Create(config), 0u);
    EXPECT_EQ(manager->Create(config), ERROR_SERVICE_EXISTS);
    ASSERT_EQ(manager->Query("qvwarden", &queried), 0u);
    EXPECT_EQ(queried.binaryPath, config.binaryPath);
    EXPECT_EQ(queried.restartsOnFailure, 3);
    config.displayName = "Renamed";
    EXPECT_EQ(manager->Change(config), 0u);
    // Reads the table itself, not the manager's answer, to show that the change reached the disk.
    EXPECT_NE(ReadText(sandbox.Root() + "/services.json").find("\"Renamed\""), std::string::npos);
    EXPECT_EQ(manager->Stop("qvwarden"), ERROR_SERVICE_NOT_ACTIVE);
    // No program was written into this sandbox: registering it succeeds all the same, and only the
    // start finds the file missing.
    EXPECT_EQ(manager->Start("qvwarden"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(manager->Delete("qvwarden"), 0u);
    EXPECT_EQ(manager->Query("qvwarden", &queried), ERROR_SERVICE_DOES_NOT_EXIST);
    // The record was deleted above, so the name is free and the refusal can only come from the
    // line break after the closing quote.
    config.binaryPath = "\"C:\\x.exe\"\n";
    EXPECT_EQ(manager->Create(config), ERROR_INVALID_PARAMETER);
}

// A program that no manager started is told so, as Windows tells a program
// started from a console; its handler cannot be registered either.
TEST(QvServiceDispatcherTest, RefusesAProgramNoManagerStarted) {
    unsetenv(qvhost::kQvServiceDispatchVariable);
    EXPECT_EQ(qvhost::StartServiceDispatcher("qvwarden", [] {}),
              ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // The variable being set is not enough: a value that names another service counts as no
    // manager.
    setenv(qvhost::kQvServiceDispatchVariable, "another", 1);
    EXPECT_EQ(qvhost::StartServiceDispatcher("qvwarden", [] {}),
              ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    unsetenv(qvhost::kQvServiceDispatchVariable);
    EXPECT_FALSE(qvhost::RegisterServiceControlHandler("qvwarden", [](uint32_t) {}));
}

}  // namespace
