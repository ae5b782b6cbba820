// Test support of the background service: an installed suite in a sandbox
// (state/qvinstalledsuite_test_support.h, the suite's programs as fakes)
// whose fixed drive E: carries its volume identity and whose settings file
// selects it; every process-wide value of the service reset; starts recorded
// instead of made; the service's log.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "loop/qvjobqueue.h"
#include "loop/qvmaineventloop.h"
#include "loop/qvstatechecks.h"
#include "loop/qvwardenstate.h"
#include "loop/qvwatchedstate.h"
#include "qvtestpaths.h"
#include "settings/qvinfomanager.h"
#include "starters/qvstarters.h"
#include "state/qvinstalledsuite_test_support.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

inline constexpr const char* kWardenData = kInstalledDataFolder;
inline constexpr const char* kWardenInstall = kInstalledProgramFolder;
// A host GUID that carries 2024-02-01 00:00 GMT, 28 days before the
// sandbox's clock.
inline constexpr char kWardenHguid[] = "001080d06010f07010800000";
inline constexpr char kWardenGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";

class QvwardenSandbox : public QvInstalledSuiteSandbox {
public:
    QvwardenSandbox() : QvInstalledSuiteSandbox(kWardenHguid) {
        ResetEverything();
        AddVolume('E', kWardenGuidE);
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
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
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
    std::string Log() const { return LogOf("qvwarden"); }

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
};
