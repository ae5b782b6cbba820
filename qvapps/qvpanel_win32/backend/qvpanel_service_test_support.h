// Test support for the control panel against the real background service:
// the service program installed in a sandbox as "qvwarden.exe", registered,
// started and stopped through the sandbox service manager, as the installer
// and the system do. The computer scanned and backed up before (a list of
// top folders, a pass started just now), so the service starts no scan or
// pass of its own: whatever runs was asked for by the panel. The service
// runs in real time; the waits here are real, bounded and polled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qvprocess.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "text/qvtime.h"

class QvRunningService {
public:
    static constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
    static constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

    explicit QvRunningService(QvSandbox& sandbox) : sandbox_(sandbox) {}
    ~QvRunningService() { Stop(); }
    QvRunningService(const QvRunningService&) = delete;
    QvRunningService& operator=(const QvRunningService&) = delete;

    // Installs the service, registers and starts it, and waits until its
    // loop watches the data folder; false (with why in *error) on failure.
    bool Start(std::string* error) {
        if (!sandbox_.InstallProgram(std::string(kInstall) + "qvwarden.exe", QV_WARDEN_PATH)) {
            *error = "cannot install qvwarden.exe";
            return false;
        }
        char now[16];
        GmtMillisToDateTimeChars(now, RealNowMillis());
        const std::string topFolders = std::string(kData) + "qvscanners\\topdirs.xml";
        if (!std::filesystem::exists(sandbox_.HostPath(topFolders))) {
            sandbox_.WriteFile(topFolders, "<contents />\n");
        }
        sandbox_.WriteFile(std::string(kData) + "qvreports\\qvtrack_qvuplink_lastrun.txt", now);
        for (const char* option : {"-make_into_service", "-start_service"}) {
            const qvhost::CapturedRun run = Command(option);
            if (run.exitCode != 0) {
                *error = std::string("qvwarden ") + option + ": " + run.output;
                return false;
            }
        }
        started_ = true;
        if (!WaitFor([&] { return Log().find("Autoupdate delay time") != std::string::npos; },
                     20)) {
            *error = "the service's loop did not start: " + Log();
            return false;
        }
        return true;
    }

    // Stops the service through the service manager (once started).
    bool Stop() {
        if (!started_) {
            return true;
        }
        started_ = false;
        return Command("-stop_service").exitCode == 0;
    }

    // Everything the service (or another program of the install folder,
    // by its log folder's name) logged so far.
    std::string Log(const std::string& program = "qvwarden") const {
        std::string all;
        const std::string folder = sandbox_.HostPath(std::string(kData) + "qvlogs\\" + program);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    // The process ids of the install folder's program of that name
    // ("qvscanner.exe", "x64\\qvupl64_thread00.exe") running now; with no
    // name, of every program there but the service.
    std::vector<pid_t> Running(const std::string& program = "") const {
        const std::string install = sandbox_.HostPath(kInstall);
        const std::string service = sandbox_.HostPath(std::string(kInstall) + "qvwarden.exe");
        const std::string wanted = sandbox_.HostPath(std::string(kInstall) + program);
        std::vector<pid_t> pids;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::error_code linkError;
            const std::string exe =
                std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
            const bool match = program.empty()
                                   ? exe.rfind(install, 0) == 0 && exe != service
                                   : exe == wanted;
            if (!linkError && match) {
                pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
            }
        }
        return pids;
    }

    // Polls the test every 2 ms, for at most the given real seconds.
    template <typename Test>
    static bool WaitFor(Test test, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!test()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static int64_t RealNowMillis() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

private:
    qvhost::CapturedRun Command(const char* option) const {
        return qvhost::RunAndCapture(
            std::string("\"") + kInstall + "qvwarden.exe\" " + option, true, 60000);
    }

    QvSandbox& sandbox_;
    bool started_ = false;
};
