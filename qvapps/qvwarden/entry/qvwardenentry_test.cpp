/*
 * Drives RunQvwarden as a whole inside a sandbox and judges it by exit code, captured output, log,
 * data files and the registered service. The fixture's Run plays one start of the program, so a
 * test can call it several times and watch what state carries over, such as a registration or the
 * self-destruct flag. Most service checks read the sandbox's service records; the last test swaps
 * in the systemd manager and reads the unit file instead.
 */
#include "entry/qvwardenentry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/qvwardenservice.h"
#include "qvservices.h"
#include "qvtestpaths.h"
#include "qvversion.h"
#include "qvwarden_test_support.h"
#include "qvwinerror.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvwarden.exe";

// A file that cannot be opened reads as an empty string, so a "not found in the text" check also
// passes when the file was never written.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QvwardenEntryTest : public ::testing::Test {
protected:
    // Clears both captures first, so out_ and err_ hold the output of the latest run alone. The
    // program path goes in front of the options, as RunQvwarden expects, and can be replaced to
    // test registration under another path.
    int Run(const std::vector<std::string>& options, const std::string& program = kProgram) {
        out_.clear();
        err_.clear();
        std::vector<std::string> arguments = {program};
        arguments.insert(arguments.end(), options.begin(), options.end());
        QvwardenConsole console;
        console.out = &out_;
        console.err = &err_;
        const int code = RunQvwarden(arguments, console);
        // The service code keeps the pointer it was given in a global; without this reset it would
        // still point at err_ after the fixture is destroyed.
        SetQvwardenErrorOutput(nullptr);
        return code;
    }
    std::string ServiceTable() { return ReadText(warden_.Sandbox().Root() + "/services.json"); }

    QvwardenSandbox warden_;
    std::string out_;
    std::string err_;
};

// The help (any first argument beginning "-h") and the version.
TEST_F(QvwardenEntryTest, AnswersHelpAndVersion) {
    // "-hx" is no real option and shows that only the first two characters count.
    for (const char* help : {"-h", "-help", "-hx"}) {
        // Help ends with 1, not 0, although nothing failed.
        EXPECT_EQ(Run({help}), 1);
        EXPECT_EQ(err_,
                  "Usage: qvwarden [-h] [-<other options described below>]\n\n"
                  " -h generates this message\n"
                  " -version prints out the version of qvwarden\n"
                  " -standalone do not run as a service, just run standalone\n"
                  " -make_into_service install as a Win32 service on windows\n"
                  " -create_qvwarden_perm_report see if qvwarden can read what it needs to read\n"
                  " -remove_service take out of the Win32 services list\n\n");
        EXPECT_EQ(out_, "");
    }
    EXPECT_EQ(Run({"-version"}), 0);
    EXPECT_EQ(out_, std::string("VERSION: ") + kQvClientVersion + "\n");
}

// The permission report, and the version file that every run leaves.
TEST_F(QvwardenEntryTest, WritesThePermissionReport) {
    // The two extra words show that later arguments reach the log but do not change the job.
    EXPECT_EQ(Run({"-create_qvwarden_perm_report", "later", "ignored"}), 0);
    EXPECT_EQ(out_, "qvwarden exiting out of main\n");
    EXPECT_EQ(warden_.ReadData("qvreports\\qvstat_qvwarden_perm.txt"), "yes_none");
    EXPECT_EQ(warden_.ReadData("qvreports\\qvwarden_version.txt"), kQvClientVersion);
    const std::string log = warden_.Log();
    EXPECT_NE(log.find("qvwarden called with args: arg1=-create_qvwarden_perm_report arg2=later "
                       "arg3=ignored "),
              std::string::npos);
    EXPECT_NE(log.find("after qvwarden -create_qvwarden_perm_report finished creating the "
                       "permissions report and now we exit, bye!"),
              std::string::npos);
}

// Started by hand with no argument, the program is told no manager started
// it, logs that and ends normally.
TEST_F(QvwardenEntryTest, StartedByHandTheDispatcherRefuses) {
    // The variable could be inherited from the environment of the test run, so it is removed to
    // make the dispatcher refuse. The refusal is Win32 error 1063, which RunAsService only logs,
    // hence the exit code 0.
    unsetenv(qvhost::kQvServiceDispatchVariable);
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(out_, "qvwarden exiting out of main\n");
    EXPECT_NE(warden_.Log().find("StartServiceCtrlDispatcher returned an err=1063"),
              std::string::npos);
}

// Registered once, registered again with a new path, removed; removing or
// stopping what is not there is no error, starting it is.
TEST_F(QvwardenEntryTest, RegistersUpdatesAndRemovesTheService) {
    // Nothing is registered yet: connecting works, the lookup fails with 1060 (no such service),
    // and the command returns 1 before it tries a start.
    EXPECT_EQ(Run({"-start_service"}), 1);
    EXPECT_EQ(err_, "ERROR: Start_qvwarden_Win32Service, OpenService returned err=1060\n");

    ASSERT_EQ(Run({"-make_into_service"}), 0) << err_;
    EXPECT_EQ(out_, "qvwarden exiting out of main\n");
    // A second manager on the same sandbox root reads the stored record directly, so the checks do
    // not depend on what the program says about itself.
    auto manager = qvhost::MakeSandboxServiceManager(warden_.Sandbox().Root());
    qvhost::QvServiceConfig config;
    ASSERT_EQ(manager->Query("qvwarden", &config), 0u);
    EXPECT_EQ(config.displayName, "Quorvane Service");
    // The path contains a blank, so the stored form must carry the quotes.
    EXPECT_EQ(config.binaryPath, std::string("\"") + kProgram + "\"");
    EXPECT_EQ(config.startType, qvhost::QvServiceStartType::kAutomatic);
    EXPECT_EQ(config.errorControl, 0u);
    EXPECT_EQ(config.account, "LocalSystem");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and leaves the rest of the description open.
    EXPECT_EQ(config.description.rfind("Quorvane Service watches for any file changes so changes "
                                       "can be backed up.  ",
                                       0),
              0u);
    EXPECT_EQ(config.restartsOnFailure, 3);
    EXPECT_EQ(config.restartDelayMillis, 0);

    // Both values are spoiled on purpose, so that finding them right again proves the second
    // installation rewrote them and did more than replace the path.
    config.displayName = "Changed";
    config.startType = qvhost::QvServiceStartType::kDisabled;
    ASSERT_EQ(manager->Change(config), 0u);
    ASSERT_EQ(Run({"-make_into_service"}, "C:\\Quorvane\\qvwarden.exe"), 0);
    ASSERT_EQ(manager->Query("qvwarden", &config), 0u);
    EXPECT_EQ(config.binaryPath, "\"C:\\Quorvane\\qvwarden.exe\"");
    EXPECT_EQ(config.displayName, "Quorvane Service");
    EXPECT_EQ(config.startType, qvhost::QvServiceStartType::kAutomatic);

    // The service exists but is not running, so the manager answers 1062 (not active). The error
    // line is written, yet the exit code stays 0.
    EXPECT_EQ(Run({"-stop_service"}), 0);
    EXPECT_EQ(err_, "ERROR: Stop_qvwarden_Win32Service, ControlService returned err=1062\n");
    // Removal also tries to stop the idle service, and that refusal must not keep the deletion
    // from happening.
    EXPECT_EQ(Run({"-remove_service"}), 0);
    EXPECT_EQ(manager->Query("qvwarden", &config), ERROR_SERVICE_DOES_NOT_EXIST);
    // With the service gone, the lookup reports that it does not exist, which counts as success
    // and writes no error line.
    EXPECT_EQ(Run({"-remove_service"}), 0);
    EXPECT_EQ(err_, "");
}

// "-make_into_service" makes the data folders first.
TEST_F(QvwardenEntryTest, MakeIntoServiceMakesTheDataFolders) {
    // Removed beforehand so that the folders found afterwards come from the run and not from the
    // fixture.
    fs::remove_all(warden_.HostData("qvnotifications"));
    fs::remove_all(warden_.HostData("qvfilechanges"));
    ASSERT_EQ(Run({"-make_into_service"}), 0);
    EXPECT_TRUE(fs::is_directory(warden_.HostData("qvnotifications")));
    EXPECT_TRUE(fs::is_directory(warden_.HostData("qvfilechanges")));
}

// A program path that does not survive the conversions would be registered
// unquoted, and a blank in it would start another program: the service is
// not registered at all.
TEST_F(QvwardenEntryTest, APathThatCannotBeQuotedIsNotRegistered) {
    // The byte 0xff cannot occur in valid UTF-8, so the path cannot pass through UTF-16 and come
    // back the same.
    EXPECT_EQ(Run({"-make_into_service"},
                  "C:\\Program Files\\Quorvane\\qv\xff"
                  "warden.exe"),
              1);
    // The text searched for ends before the direction of the conversion, so the failure of either
    // conversion satisfies it.
    EXPECT_NE(err_.find("ERROR: Install_qvwarden_AsWin32Service, could not convert"),
              std::string::npos);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(ServiceTable().find("qvwarden"), std::string::npos);
}

// Self-destruction: any run but a stop or a removal starts the engine's
// last pass, removes the service and ends with 1.
TEST_F(QvwardenEntryTest, SelfDestructionRemovesTheService) {
    // Registered before the flag is written, because with the flag set this option would lead to
    // the uninstall instead.
    ASSERT_EQ(Run({"-make_into_service"}), 0);
    warden_.WriteData("qvupdates\\qvflag_selfdestructflag.txt", "nuke_and_pave");
    // Stop is exempt from self-destruction, so the registration must still be there afterwards.
    EXPECT_EQ(Run({"-stop_service"}), 0);
    EXPECT_NE(ServiceTable().find("qvwarden"), std::string::npos);
    // The flag is handled before the option is dispatched, so the main loop is not entered and the
    // call returns.
    EXPECT_EQ(Run({"-standalone"}), 1);
    EXPECT_EQ(warden_.TakeStarts(),
              std::vector<std::string>{warden_.Command("qvuplink.exe", "-completesync")});
    EXPECT_EQ(ServiceTable().find("qvwarden"), std::string::npos);
    EXPECT_NE(warden_.Log().find("QVWARDEN - Self Destructing by self uninstalling"),
              std::string::npos);
}

// Under systemd the registration is the unit: the program, its display name
// and description, three restarts after a failure, started at boot.
TEST_F(QvwardenEntryTest, RegistersASystemdUnit) {
    const std::string units = warden_.Sandbox().Root() + "/units";
    fs::create_directories(units);
    setenv("QV_FAKE_SYSTEMCTL_LOG", (warden_.Sandbox().Root() + "/systemctl.log").c_str(), 1);
    auto systemd = qvhost::MakeSystemdServiceManager(units, QV_FAKE_SYSTEMCTL_PATH);
    qvhost::SetServiceManagerForTesting(systemd.get());
    warden_.Sandbox().WriteFile(kProgram, "program");
    // The code is stored rather than asserted at once: a failing ASSERT leaves the test
    // immediately, and the global manager pointer would then outlive the local object it points
    // to.
    const int code = Run({"-make_into_service"});
    qvhost::SetServiceManagerForTesting(nullptr);
    unsetenv("QV_FAKE_SYSTEMCTL_LOG");
    ASSERT_EQ(code, 0) << err_;
    const std::string unit = ReadText(units + "/qvwarden.service");
    // "StartLimitBurst=4" follows from three restarts plus the first start. The entries ending in
    // a line feed fix the whole end of the line; the description has none because more text
    // follows it.
    for (const std::string& line :
         {std::string("Description=Quorvane Service\n"),
          std::string("X-Quorvane-Description=Quorvane Service watches for any file changes so "
                      "changes can be backed up.  "),
          "ExecStart=\"" + warden_.Sandbox().HostPath(kProgram) + "\"\n",
          std::string("Environment=QV_SERVICE_DISPATCH=qvwarden\n"),
          std::string("Restart=on-failure\n"), std::string("StartLimitBurst=4\n"),
          std::string("WantedBy=multi-user.target\n")}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
    }
    const std::string calls = ReadText(warden_.Sandbox().Root() + "/systemctl.log");
    EXPECT_NE(calls.find("daemon-reload\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("enable qvwarden.service\n"), std::string::npos) << calls;
}

}  // namespace
