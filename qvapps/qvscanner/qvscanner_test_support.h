// Test support of the file list creator: an installed suite in a sandbox
// (state/qvinstalledsuite_test_support.h) whose fixed drive E: carries its
// volume identity and whose settings file selects it for backup; runs of the
// program in this process or as a real process; and its log.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "entry/qvscannerentry.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvtestpaths.h"
#include "settings/qvinfomanager.h"
#include "state/qvinstalledsuite_test_support.h"
#include "state/qvuiutil.h"
#include "volumes/qvvolumes.h"

inline constexpr const char* kScanData = kInstalledDataFolder;
inline constexpr char kScanHguid[] = "0123456789abcdef01234567";
inline constexpr char kScanGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
inline constexpr char kScanGuidF[] = "v00bb1b2c3d4e5f6a7b8c9d0e1f2";

class QvScannerSandbox : public QvInstalledSuiteSandbox {
public:
    QvScannerSandbox() : QvInstalledSuiteSandbox(kScanHguid) {
        ForgetCaches();
        AddVolume('E', kScanGuidE);
        WriteSettings({{'E', kScanGuidE}}, "");
    }
    ~QvScannerSandbox() {
        SetLogDirectory(nullptr);
        ForgetCaches();
    }
    QvScannerSandbox(const QvScannerSandbox&) = delete;
    QvScannerSandbox& operator=(const QvScannerSandbox&) = delete;

    // Rewrites qvinfo.xml: the selected volumes, the body of "do_backup",
    // further elements and the largest file size to back up.
    void WriteSettings(const std::vector<std::pair<char, const char*>>& volumes,
                       const std::string& doBackupBody, const std::string& elements = "",
                       int maxFileSizeMb = 4000) {
        std::string text = "<contents>\n<hard_drives_to_backup>\n";
        for (const auto& volume : volumes) {
            text += std::string("<qvvolume qvVolumeGuid=\"") + volume.second +
                    "\" mountPointPath=\"" + volume.first + ":\\\" />\n";
        }
        text += "</hard_drives_to_backup>\n<do_backup max_filesize_mb=\"" +
                std::to_string(maxFileSizeMb) + "\">\n" + doBackupBody + "</do_backup>\n" +
                elements + "</contents>\n";
        sandbox_.WriteFile(std::string(kScanData) + "qvinfo.xml", text);
    }

    // Runs the program in this process; answers go to out and err.
    int Run(const std::vector<std::string>& arguments, std::string* out = nullptr,
            std::string* err = nullptr) {
        std::vector<std::string> words = {"qvscanner"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::string ignoredOut;
        std::string ignoredErr;
        QvScannerConsole console = QvScannerConsole::ForStrings(out != nullptr ? out : &ignoredOut,
                                                                err != nullptr ? err : &ignoredErr);
        ForgetCaches();
        int code = RunQvScanner(static_cast<int>(words.size()), argv.data(), &console);
        SetLogDirectory(nullptr);
        return code;
    }

    // Runs the program as a real process in this host root; its standard
    // output goes to out. The exit code.
    static int RunProcess(const std::string& arguments, std::string* out = nullptr) {
        std::string command = std::string("'") + QV_SCANNER_PATH + "' " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return -1;
        }
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, n);
        }
        int status = pclose(pipe);
        if (out != nullptr) {
            *out = text;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The name of a volume's list in "qvscanners" (drive letter lower-cased).
    static std::string ListName(const char* guid, char letter) {
        return std::string("qvscanners\\") + guid + "_" + static_cast<char>(letter - 'A' + 'a') +
               "____filelist.dat";
    }

    // Everything the program logged so far.
    std::string Log() const { return LogOf("qvscanner"); }

private:
    static void ForgetCaches() {
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile_Internal_Only_GetMyHostGuid(nullptr);
        QvFile::VolumeIsAttached_Cached(nullptr);
    }
};
