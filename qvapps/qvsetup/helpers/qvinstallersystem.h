// The installer's own operating-system helpers: finding and ending the
// suite's running programs, the all-users Start Menu and its shortcuts.
//
// Programs are found by executable name ("qvuplink.exe"), compared without
// regard to case. Only processes whose program file lies in the install
// folder (or below it) are seen, so no other program that happens to bear one
// of the suite's names is ever ended. A program set aside under its ".aside"
// name still counts under its own name, as does one whose file was deleted
// while it runs.
//
// A shortcut is a desktop entry (the freedesktop.org format) written where
// the link file is named; a web address becomes a link entry.
#pragma once

#include <string>
#include <vector>

class QvString;

class QvInstallerSystem {
public:
    // True when a program of that name runs from the install folder.
    static bool IsProcessRunning(const char* executableName);
    // Ends every such process (logging "Kill Process (PID:%d) : %s" for
    // each); processes that cannot be ended are passed over.
    static void QvKillProcess(const char* executableName);
    // Repeats QvKillProcess, 100 ms apart (on the process clock), until no
    // such process is left: true then; false for a null name and after 100
    // rounds (logged).
    static bool QvKillProcessRetry(const char* executableName);
    // Asks the tray program to close through its window (class "QVNOTIFY",
    // title "qvnotify"): posts it WM_CLOSE and tests up to 30 times, 100 ms
    // apart (on the process clock), until the window is gone. Nothing when
    // no such window exists. The caller ends what is left by name. True when
    // a tray window was there (the tray program was open).
    static bool AskTrayProgramToClose();
    // The ids of the running processes of that name, from the install
    // folder given as a host path.
    static std::vector<int> FindSuiteProcesses(const std::string& installFolderHostPath,
                                               const std::string& executableName);

    // Writes a shortcut to target (a Windows program path, or an address
    // beginning with "http") into the link file (a Windows path): its name is
    // the link file's name without its ending, its comment the description,
    // its working folder workingFolder (both may be empty). True when the
    // file was written whole (an earlier one stays as it was otherwise).
    // Texts holding a line break or another control character are refused.
    static bool CreateShellLink(const char* target, const char* linkFile, const char* description,
                                const char* workingFolder);
    // The text CreateShellLink writes, with arguments (may be empty) after
    // the program on its command line; false where it refuses.
    static bool ComposeShellLink(const char* target, const char* linkFile, const char* description,
                                 const char* workingFolder, const char* arguments,
                                 std::string* entry);
};

class QvInstallerFile {
public:
    // The all-users Start Menu folder, with its trailing backslash, computed
    // once per process: beside the data folder's parent, as the common
    // application-data folder holds it ("...\Microsoft\Windows\Start Menu\").
    static void GetAllUsersStartMenuDir(QvString* output);
    // Tests only: computes it again on the next call.
    static void ForgetStartMenuDirForTesting();
};
