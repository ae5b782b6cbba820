// Test support of the background service: a sandbox host root with an
// installation (host GUID, the suite's programs as fakes), the data folder
// the installer makes, a fixed drive E: with its volume identity and a
// settings file that selects it; every process-wide value of the service
// reset; starts recorded instead of made; readers of the data folder and the
// service's log.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "loop/qvjobqueue.h"
#include "loop/qvmaineventloop.h"
#include "loop/qvstatechecks.h"
#include "loop/qvwardenstate.h"
#include "loop/qvwatchedstate.h"
#include "qvdrives.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "settings/qvinfomanager.h"
#include "starters/qvstarters.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

inline constexpr char kWardenData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
inline constexpr char kWardenInstall[] = "C:\\Program Files\\Quorvane\\";
// A host GUID that carries 2024-02-01 00:00 GMT, 28 days before the
// sandbox's clock.
inline constexpr char kWardenHguid[] = "001080d06010f07010800000";
inline constexpr char kWardenGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";

class QvwardenSandbox {
public:
    QvwardenSandbox() {
        ResetEverything();
        for (const char* folder : {"qvbackup", "qvfilechanges", "qvscanners", "qvflags", "qvlogs",
                                   "qvnotifications", "qvreports", "qvthread", "qvupdates"}) {
            std::filesystem::create_directories(HostData(folder));
        }
        sandbox_.WriteFile(std::string(kWardenInstall) + "qvinstall.xml",
                           std::string("<contents hguid=\"") + Hguid() + "\" />\n");
        qvhost::QvDrive e;
        e.letter = 'E';
        sandbox_.AddDrive(e);
        sandbox_.WriteFile("E:\\readme.txt", "user file\n");
        QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kWardenGuidE, Hguid().c_str(),
                                                       nullptr);
        WriteSettings("continuously");
        SetLogDirectory((std::string(kWardenData) + "qvlogs\\qvwarden").c_str());
        SetUpStarterRecordPaths();
        SetUpHeartbeatPath();
        Recorded().clear();
        SetStartFunctionForTesting(Record);
    }
    ~QvwardenSandbox() {
        SetStartFunctionForTesting(nullptr);
        SetLogDirectory(nullptr);
        ResetEverything();
    }
    QvwardenSandbox(const QvwardenSandbox&) = delete;
    QvwardenSandbox& operator=(const QvwardenSandbox&) = delete;

    QvSandbox& Sandbox() { return sandbox_; }
    qvhost::QvTestClock& Clock() { return sandbox_.Clock(); }

    static std::string Hguid() { return kWardenHguid; }

    // A settings file that selects E: with the schedule type, and extra
    // elements.
    void WriteSettings(const std::string& schedule, const std::string& elements = "",
                       const std::string& doBackupAttributes = "") {
        WriteData("qvinfo.xml",
                  std::string("<qvinfo>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                      kWardenGuidE + "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n" +
                      "<do_backup backup_schedule_type=\"" + schedule + "\"" + doBackupAttributes +
                      " >\n</do_backup>\n" + elements + "</qvinfo>\n");
        QvInfoManager::ReadControlPanelSettings();
    }

    // A record of a backup pass started now, so the twelve-hour nudge stays
    // away.
    void WriteFreshLastRun() {
        char now[16];
        GmtMillisToDateTimeChars(now, Clock().NowGmtMilliseconds());
        WriteData("qvreports\\qvtrack_qvuplink_lastrun.txt", now);
    }
    // What the engine's pass reports: files remaining on E:, and its state.
    void WriteRemaining(int files) {
        WriteData("qvreports\\qvstat_remainingbackup.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<remaining "
                  "remainingnumfilesforbackup=\"" +
                      std::to_string(files) + "\" remainingnumbytesforbackup=\"" +
                      std::to_string(files * 100) + "\" />\n<qvvolume qvVolumeGuid=\"" +
                      kWardenGuidE + "\" pervol_remaining_files_numfiles=\"" +
                      std::to_string(files) + "\" pervol_remaining_files_numbytes=\"" +
                      std::to_string(files * 100) + "\" />\n</contents>\n");
    }
    void WriteEngineState(const std::string& state) {
        WriteData("overviewstatus.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<status>\n<qvuplink cur_state=\"" +
                      state + "\" current_file=\"none\" />\n</status>\n");
    }

    std::string HostData(const std::string& relative) const {
        return sandbox_.HostPath(std::string(kWardenData) + relative);
    }
    bool WriteData(const std::string& relative, const std::string& content) {
        return sandbox_.WriteFile(std::string(kWardenData) + relative, content);
    }
    std::string ReadData(const std::string& relative) const {
        return sandbox_.ReadFile(std::string(kWardenData) + relative);
    }
    bool DataExists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(HostData(relative)));
    }

    // Installs the fake suite program under a name of the install folder.
    void InstallFake(const std::string& name) {
        sandbox_.InstallProgram(std::string(kWardenInstall) + name, QV_FAKE_SUITE_PROGRAM_PATH);
    }
    // The lines the fake programs wrote ("qvuplink.exe -is64bit").
    std::vector<std::string> FakeRuns() const {
        std::vector<std::string> lines;
        std::ifstream in(sandbox_.Root() + "/started.txt");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The command lines the starters started, in order; cleared by Take.
    static std::vector<std::string>& Recorded() {
        static std::vector<std::string> recorded;
        return recorded;
    }
    std::vector<std::string> TakeStarts() {
        std::vector<std::string> starts = Recorded();
        Recorded().clear();
        return starts;
    }
    // A command line as the starters write it for a program of the install
    // folder.
    std::string Command(const std::string& executable, const std::string& option = "") const {
        std::string line = std::string("\"") + kWardenInstall + executable + "\"";
        return option.empty() ? line : line + " " + option;
    }

    // Everything the service logged so far.
    std::string Log() const {
        std::string all;
        const std::string folder = HostData("qvlogs/qvwarden");
        if (!std::filesystem::is_directory(folder)) {
            return all;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

private:
    static bool Record(const QvString* commandLine) {
        Recorded().push_back(commandLine->GetCStr());
        return true;
    }

    static void ResetEverything() {
        ResetQvwardenStateForTesting();
        ResetStartersForTesting();
        ResetJobQueueForTesting();
        ResetWatchedStateForTesting();
        ResetStateChecksForTesting();
        ResetMainEventLoopForTesting();
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvInfoManager::FreeCachedHguid();
        QvFile::ForgetCachedFolders();
    }

    QvSandbox sandbox_;
};
