// The suite put on a computer by its installer alone: the real installer,
// engine, file list creator and background service against the local data
// centre. A fresh install creates the account and starts the service; an
// install over the running suite stops and restarts it and keeps the user's
// settings and pause; a copy that fails brings the earlier programs back; the
// uninstallation removes what was installed and nothing else. After each step
// the state of the computer (files, registry values, the service entry,
// desktop entries) is listed and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "localdc_process.h"
#include "qvhostconfig.h"
#include "qvprocess.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFiles[] = "C:\\Windows\\Temp\\qvifilesdir\\";
constexpr char kFilesFolder[] = "C:\\Windows\\Temp\\qvifilesdir";
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kMenu[] = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvane";
constexpr char kPassword[] = "S3cretPass-e2e";

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the installer leaves on the computer, one fact a line: "file <path>"
// for every file below the install folder, the data folder's top and the
// Start Menu folder, "reg <root>\<key>\<value>=<data>" for every registry
// value, "service <name> <binary path>" and "running <name>" for the service
// entries.
struct QvInstalledState {
    std::vector<std::string> lines;

    bool Has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool HasStarting(const std::string& start) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    }
    std::string Text() const {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }
};

class QvSetupEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(sandbox_.Root() + "/dc", {"--quiet"}, &error)) << error;
        std::ofstream(sandbox_.Root() + "/" + qvhost::kHostNetworkSettingsFile)
            << "{\"trusted_ca_file\": \"" << dataCentre_.CaFile()
            << "\", \"connect_to\": {\"*\": \"127.0.0.1:" << dataCentre_.Port() << "\"}}";
        std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "admin=1\n";
        PutProgramsIntoTheFilesFolder();
        ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Other\\keep.txt", "the user's"));
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Windows\\Temp\\report.txt", "the user's"));
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& entry : fs::recursive_directory_iterator(sandbox_.Root())) {
                if (entry.path().string().find("qvsetup") != std::string::npos &&
                    entry.is_regular_file() && entry.path().extension() == ".log") {
                    std::cerr << "==== " << entry.path() << "\n" << ReadHost(entry.path().string());
                }
            }
        }
        if (fs::exists(sandbox_.HostPath(std::string(kInstall) + "qvwarden.exe"))) {
            Run(std::string(kInstall) + "qvwarden.exe", "-stop_service");
        }
        EXPECT_TRUE(dataCentre_.Stop());
    }

    void PutProgramsIntoTheFilesFolder() {
        for (const auto& [name, program] :
             std::vector<std::pair<std::string, std::string>>{{"qvsetup.exe", QV_SETUP_PATH},
                                                              {"qvwarden.exe", QV_WARDEN_PATH},
                                                              {"qvscanner.exe", QV_SCANNER_PATH},
                                                              {"qvuplink.exe", QV_UPLINK_PATH}}) {
            ASSERT_TRUE(sandbox_.InstallProgram(kFiles + name, program)) << name;
        }
    }

    qvhost::CapturedRun Run(const std::string& program, const std::string& arguments) {
        return qvhost::RunAndCapture("\"" + program + "\" " + arguments, true, 180000);
    }
    qvhost::CapturedRun Install(const std::string& accountOptions) {
        return Run(std::string(kFiles) + "qvsetup.exe",
                   std::string("-doinstall \"") + kFilesFolder + "\" -nogui " + accountOptions);
    }
    std::string Host(const std::string& windowsPath) const {
        return sandbox_.HostPath(windowsPath);
    }
    std::string ServicePid() const { return ReadHost(sandbox_.Root() + "/services/qvwarden.pid"); }
    bool ServiceRuns() const {
        const std::string pid = ServicePid();
        return !pid.empty() && fs::exists("/proc/" + std::to_string(std::stoi(pid)));
    }

    QvInstalledState State() const {
        QvInstalledState state;
        for (const std::string& folder : {std::string(kInstall), std::string(kMenu) + "\\"}) {
            const fs::path root = Host(folder);
            if (!fs::exists(root)) {
                continue;
            }
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    state.lines.push_back("file " + folder +
                                          fs::relative(entry.path(), root).string());
                }
            }
        }
        if (fs::exists(Host(kData))) {
            for (const auto& entry : fs::directory_iterator(Host(kData))) {
                state.lines.push_back("file " + std::string(kData) +
                                      entry.path().filename().string());
            }
        }
        const nlohmann::json registry =
            nlohmann::json::parse(ReadHost(sandbox_.Root() + "/registry.json"), nullptr, false);
        if (registry.is_object()) {
            for (const auto& [root, keys] : registry.items()) {
                for (const auto& [key, values] : keys.items()) {
                    for (const auto& [name, value] : values.items()) {
                        state.lines.push_back(
                            "reg " + root + "\\" + key + "\\" + name + "=" +
                            (value.is_string() ? value.get<std::string>() : value.dump()));
                    }
                }
            }
        }
        const nlohmann::json services =
            nlohmann::json::parse(ReadHost(sandbox_.Root() + "/services.json"), nullptr, false);
        if (services.is_object()) {
            for (const auto& [name, service] : services.items()) {
                state.lines.push_back("service " + name + " " +
                                      service.value("binaryPath", std::string()));
            }
        }
        if (ServiceRuns()) {
            state.lines.push_back("running qvwarden");
        }
        return state;
    }

    QvSandbox sandbox_;
    QvLocalDcProcess dataCentre_;
};

// The whole life of an installation: fresh install, an upgrade over the
// running suite, a failed copy, the uninstallation.
TEST_F(QvSetupEndToEndTest, InstallUpgradeFailedCopyAndUninstall) {
    const std::string install = kInstall;
    const std::string data = kData;

    // A fresh install creates the account and starts the service.
    qvhost::CapturedRun run = Install(std::string("-createaccount ann@example.com ") + kPassword);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    QvInstalledState state = State();
    SCOPED_TRACE(state.Text());
    for (const char* file : {"qvsetup.exe", "qvwarden.exe", "qvscanner.exe", "qvuplink.exe",
                             "qvupl_thread00.exe", "qvinstall.xml", "userPub.pem"}) {
        EXPECT_TRUE(state.Has("file " + install + file)) << file;
    }
    EXPECT_TRUE(state.Has("file " + data + "qvinfo.xml"));
    EXPECT_TRUE(
        state.Has("reg HKEY_LOCAL_MACHINE\\Software\\Quorvane\\installdir=C:\\Program "
                  "Files\\Quorvane"));
    EXPECT_TRUE(
        state.Has("reg HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                  "Uninstall\\Quorvane\\UninstallString=\"C:\\Program "
                  "Files\\Quorvane\\qvsetup.exe\" -douninstall \"C:\\Program "
                  "Files\\Quorvane\""));
    EXPECT_TRUE(
        state.HasStarting("reg HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                          "CurrentVersion\\Run\\Quorvane="));
    EXPECT_TRUE(state.Has(std::string("file ") + kMenu + "\\Quorvane Restore App.desktop"));
    EXPECT_TRUE(
        state.HasStarting("service qvwarden \"C:\\Program Files\\Quorvane\\qvwarden.exe\""));
    EXPECT_TRUE(state.Has("running qvwarden"));
    // The password is nowhere on the computer.
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.Root())) {
        // Every file but the data centre's own and the programs.
        if (entry.is_regular_file() && entry.path().string().find("/dc/") == std::string::npos &&
            entry.path().extension() != ".exe") {
            EXPECT_EQ(ReadHost(entry.path().string()).find(kPassword), std::string::npos)
                << entry.path();
        }
    }

    // An upgrade over the running suite: the service stops and starts again,
    // the user's settings and pause stay.
    const std::string firstService = ServicePid();
    std::string settings = sandbox_.ReadFile(data + "qvinfo.xml");
    ASSERT_FALSE(settings.empty());
    const size_t throttle = settings.find("net_throttle=\"50\"");
    ASSERT_NE(throttle, std::string::npos) << settings;
    settings.replace(throttle, 18, "net_throttle=\"17\"");
    ASSERT_TRUE(sandbox_.WriteFile(data + "qvinfo.xml", settings));
    const std::string pause = "<contents pause_until=\"4102444800000\" />\n";
    ASSERT_TRUE(sandbox_.WriteFile(data + "pauseinfo.xml", pause));
    run = Install("");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(ServiceRuns());
    EXPECT_NE(ServicePid(), firstService);
    EXPECT_NE(sandbox_.ReadFile(data + "qvinfo.xml").find("net_throttle=\"17\""),
              std::string::npos);
    EXPECT_EQ(sandbox_.ReadFile(data + "pauseinfo.xml"), pause);

    // A copy that fails (a folder stands where a worker goes): the install
    // says it failed, the earlier programs come back and the service runs
    // again.
    const std::string engineBefore = sandbox_.ReadFile(install + "qvuplink.exe");
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + "qvuplink.exe", "a newer engine"));
    fs::remove(Host(install + "qvupl_thread03.exe"));
    fs::create_directories(Host(install + "qvupl_thread03.exe") + "/busy");
    run = Install("");
    fs::remove_all(Host(install + "qvupl_thread03.exe"));
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_EQ(sandbox_.ReadFile(install + "qvuplink.exe"), engineBefore);
    EXPECT_TRUE(fs::exists(Host(install + "qvscanner.exe")));
    EXPECT_FALSE(fs::exists(Host(install + "qvuplink.exe.aside")));
    EXPECT_TRUE(ServiceRuns());

    // The uninstallation, as its Uninstall entry runs it.
    run = Run(install + "qvsetup.exe", "-douninstall -nogui");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    state = State();
    SCOPED_TRACE(state.Text());
    EXPECT_FALSE(state.HasStarting("file ")) << state.Text();
    EXPECT_FALSE(state.HasStarting("service ")) << state.Text();
    EXPECT_FALSE(state.HasStarting("running ")) << state.Text();
    EXPECT_FALSE(state.HasStarting("reg HKEY_LOCAL_MACHINE\\Software\\Quorvane"));
    EXPECT_FALSE(
        state.HasStarting("reg HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                          "CurrentVersion\\Run\\Quorvane"));
    EXPECT_FALSE(fs::exists(Host("C:\\ProgramData\\Quorvane")));
    EXPECT_FALSE(fs::exists(Host(kFiles)));
    EXPECT_EQ(sandbox_.ReadFile("C:\\ProgramData\\Other\\keep.txt"), "the user's");
    EXPECT_EQ(sandbox_.ReadFile("C:\\Windows\\Temp\\report.txt"), "the user's");
}

}  // namespace
