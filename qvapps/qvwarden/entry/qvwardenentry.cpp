/*
 * Starts the program, then picks one job by the first argument: help, version, the standalone
 * loop, a service command, the permission report or the service itself. The log folder, program
 * path and error output are set before the choice, because the jobs and the service commands rely
 * on them. Help and version leave early, and a set self-destruct flag overrides the other options
 * except stop and remove. The chosen job's exit code becomes the program's, and the closing line
 * is printed only when that code is 0.
 */
#include "entry/qvwardenentry.h"

#include <cstdio>
#include <cstring>

#include "entry/qvinstallerfolders.h"
#include "entry/qvwardenservice.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "loop/qvdatafiles.h"
#include "loop/qvmaineventloop.h"
#include "loop/qvwatchedstate.h"
#include "qvprocessarguments.h"
#include "qvservices.h"
#include "qvversion.h"
#include "starters/qvstarters.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

constexpr const char* kUsageLines[] = {
    "Usage: qvwarden [-h] [-<other options described below>]\n",
    "\n",
    " -h generates this message\n",
    " -version prints out the version of qvwarden\n",
    " -standalone do not run as a service, just run standalone\n",
    " -make_into_service install as a Win32 service on windows\n",
    " -create_qvwarden_perm_report see if qvwarden can read what it needs to read\n",
    " -remove_service take out of the Win32 services list\n",
    "\n",
};

constexpr char kStandaloneLine[] = "starting qvwarden in standalone mode (so it is not a service)";
constexpr char kExitingLine[] = "qvwarden exiting out of main";

void SetServiceLogFolder() {
    SetLogDirectory(DataFilePath("qvlogs\\qvwarden").GetCStr());
}

void WriteVersionFile() {
    const QvString version(kQvClientVersion);
    const QvString path = DataFilePath("qvreports\\qvwarden_version.txt");
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&path, &version, 1, 3, 100),
                 "a report nobody reads back");
}

// The program's path as the suite names it, made absolute from the current
// folder when it names no drive.
std::string ProgramPath(const std::string& argument0) {
    std::string path = qvhost::ProgramPathOfArgument(argument0);
    // A second character ':' marks a drive and a leading '/' an absolute path; anything else is
    // joined to the current folder. For example, "qvwarden.exe" with the current folder "C:\Tools"
    // becomes "C:\Tools\qvwarden.exe". The size test comes first because path[1] is read next.
    if (path.size() < 2 || (path[1] != ':' && path[0] != '/')) {
        QvString current;
        QvFile::GetCurrentDir(&current);
        std::string folder = current.GetCStr();
        // A drive root such as "C:\" already ends in a backslash and gets no second one.
        if (!folder.empty() && folder.back() != '\\') {
            folder += '\\';
        }
        path = folder + path;
    }
    return path;
}

// Prepares the data folders and then registers the service. Folder trouble is only logged, so the
// exit code is that of the registration alone.
int MakeIntoService() {
    // Creation comes first so that the check reports only what could not be made or is still out
    // of order; a folder that fails both steps gives two lines.
    std::string failures = CreateInstallerDirectories();
    failures += CheckInstallerDirectories();
    QvBestEffort(QvFile::MakeSureDirectoryExists(DataFilePath("qvlogs").GetCStr()),
                 "a write into it says when it is missing");
    QvBestEffort(QvFile::MakeSureDirectoryExists(DataFilePath("qvreports").GetCStr()),
                 "a write into it says when it is missing");
    // RunQvwarden already tried this write, but on a fresh install the qvreports folder may not
    // have existed then.
    WriteVersionFile();
    QvBestEffort(QvFile::MakeSureDirectoryExists(DataFilePath("qvfilechanges").GetCStr()),
                 "a write into it says when it is missing");
    SetServiceLogFolder();
    QvLog("starting qvwarden - to register the service then exit quickly");
    if (!failures.empty()) {
        QvLogPrintf("WARNING: qvwarden - the data folders are not all in order:\n%s",
                    failures.c_str());
    }
    return Install_qvwarden_AsWin32Service();
}

// The service itself: the dispatcher runs the service main until a stop.
void RunAsService() {
    QvLog("starting qvwarden as a service");
    // This call returns only when the service has ended or could not be connected to a manager.
    // Either outcome is just logged, so the program still exits with 0.
    const uint32_t error =
        qvhost::StartServiceDispatcher(kQvwardenServiceName, QvwardenServiceMain);
    if (error == 0) {
        QvLog("StartServiceCtrlDispatcher completed and was successful");
    } else {
        QvLogPrintf("StartServiceCtrlDispatcher returned an err=%u", error);
    }
}

}  // namespace

void QvwardenConsole::Out(const std::string& text) const {
    if (out != nullptr) {
        *out += text;
    } else {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

void QvwardenConsole::Err(const std::string& text) const {
    if (err != nullptr) {
        *err += text;
    } else {
        std::fputs(text.c_str(), stderr);
    }
}

// Only arguments[1] selects the job; later arguments are logged and otherwise ignored.
int RunQvwarden(const std::vector<std::string>& arguments, const QvwardenConsole& console) {
    QvSystem::DenyAllAccessToThisProcess();
    // Sockets need no start-up on this host (Windows Sockets 2.2 there).
    SetServiceLogFolder();
    QvLog(" ");
    QvLog("starting qvwarden");
    QvString called("qvwarden called with args: ");
    for (size_t i = 1; i < arguments.size(); ++i) {
        called.AppendFormat("arg%zu=%s ", i, arguments[i].c_str());
    }
    QvLog(&called);
    // Installation reads this path later. With no arguments at all it is empty, and
    // Install_qvwarden_AsWin32Service then returns 1.
    SetQvwardenProgramPath(arguments.empty() ? std::string() : ProgramPath(arguments[0]));
    // The pointer stays in use after this function returns, so a caller that passes its own string
    // must reset it before the string goes away.
    SetQvwardenErrorOutput(console.err);

    const std::string option = arguments.size() > 1 ? arguments[1] : "";
    // Two characters are compared, so "-help" and "-hx" also match. An empty option compares as an
    // empty string and does not match.
    if (option.compare(0, 2, "-h") == 0) {
        for (const char* line : kUsageLines) {
            console.Err(line);
        }
        return 1;
    }
    if (option == "-version") {
        console.Out(std::string("VERSION: ") + kQvClientVersion + "\n");
        return 0;
    }
    // Placed after help and version, which therefore leave no version file behind.
    WriteVersionFile();

    // Stop and remove are let through so that they still do just what was asked. Any other option
    // ends here with 1, and the result of the uninstall is not looked at.
    if (QvUiUtil::SelfDestructFlagIsSet() && option != "-stop_service" &&
        option != "-remove_service") {
        QvLog("QVWARDEN - Self Destructing by self uninstalling");
        SpawnOffAsyncQvuplink_completesync_destruct();
        Uninstall_qvwarden_AsWin32Service();
        return 1;
    }
    SetUpStarterRecordPaths();
    SetUpWatchedStatePathsAndReadOnce();

    int exitCode = 0;
    if (option == "-standalone") {
        QvLog(kStandaloneLine);
        console.Err(std::string("\n") + kStandaloneLine + "\n");
        QvwardenCrossPlatformMainEventLoop();
    } else if (option == "-make_into_service") {
        exitCode = MakeIntoService();
    } else if (option == "-create_qvwarden_perm_report") {
        QvLog(
            "starting qvwarden -create_qvwarden_perm_report to create the permissions report and "
            "then exit quickly");
        QvUiUtil::QvwardenHasEnoughPermissions_RunTest();
        QvLog(
            "after qvwarden -create_qvwarden_perm_report finished creating the permissions report "
            "and now we exit, bye!");
    } else if (option == "-remove_service") {
        QvLog("starting qvwarden - to remove the service then exit quickly");
        exitCode = Uninstall_qvwarden_AsWin32Service();
    } else if (option == "-start_service") {
        QvLog("starting qvwarden - to start the service then exit quickly");
        exitCode = Start_qvwarden_Win32Service();
    } else if (option == "-stop_service") {
        QvLog("starting qvwarden - to stop the service then exit quickly");
        exitCode = Stop_qvwarden_Win32Service();
    } else {
        // An unknown option also lands here, not only an absent one, so a misspelled command tries
        // to run as the service.
        RunAsService();
    }
    // A failed command has already reported its error, so the closing line on standard output
    // marks success only.
    if (exitCode != 0) {
        return exitCode;
    }
    QvLog(kExitingLine);
    console.Out(std::string(kExitingLine) + "\n");
    return 0;
}
