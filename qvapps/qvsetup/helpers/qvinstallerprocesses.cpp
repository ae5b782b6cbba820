/*
 * Finds running programs of the install folder through /proc and ends them, by SIGKILL or, for the
 * tray program, by a close message to its window. The lookup goes by the file a process runs, not
 * by its command line, so a program of the same name in another folder does not match. The install
 * folder is worked out anew for each lookup by name, and a folder that cannot be mapped to the
 * host matches nothing. QvKillProcessRetry repeats look, kill and pause until a look finds
 * nothing.
 */
#include <dirent.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "files/qvfile.h"
#include "helpers/qvinstallersystem.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvpaths.h"
#include "qvwindowregistry.h"
#include "text/qvstring.h"

namespace {

// 100 rounds with pauses of 100 ms: QvKillProcessRetry gives up after about ten seconds.
constexpr int kKillRounds = 100;
constexpr int kKillPauseMillis = 100;
// 30 tests 100 ms apart: the tray program gets about three seconds to close.
constexpr int kTrayCloseTests = 30;
constexpr int kTrayClosePauseMillis = 100;

std::string InstallFolderHostPath() {
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    std::string host;
    if (!qvhost::WindowsPathToHost(installDir.GetCStr(), &host)) {
        return std::string();
    }
    // LiesIn expects the folder without a closing slash. A lone "/" is kept, so the result does
    // not turn into the empty string that means failure.
    while (host.size() > 1 && host.back() == '/') {
        host.pop_back();
    }
    return host;
}

// The program file a process runs, as the kernel names it now: a deleted
// file's " (deleted)" mark is dropped. Empty when it cannot be read (another
// user's process, a process that just ended).
std::string ProgramOf(int pid) {
    char link[4096];
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no NUL, so the text is built from the length it returns.
    const ssize_t length = readlink(exe.c_str(), link, sizeof link - 1);
    if (length <= 0) {
        return std::string();
    }
    std::string program(link, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    if (program.size() > deleted.size() &&
        program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0) {
        program.resize(program.size() - deleted.size());
    }
    return program;
}

// The character after the folder must be a slash: /opt/q/p.exe lies in /opt/q, /opt/qx/p.exe does
// not. Files in deeper folders count too, and an empty folder holds nothing.
bool LiesIn(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 &&
           path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Ignores case and one ".aside" ending. A running program whose file was renamed to
// qvuplink.exe.aside is thus still found as qvuplink.exe, because the kernel's link shows the new
// name.
bool NamesProgram(std::string fileName, const std::string& executableName) {
    const std::string aside = ".aside";
    if (fileName.size() > aside.size() &&
        strcasecmp(fileName.c_str() + fileName.size() - aside.size(), aside.c_str()) == 0) {
        fileName.resize(fileName.size() - aside.size());
    }
    return strcasecmp(fileName.c_str(), executableName.c_str()) == 0;
}

}  // namespace

std::vector<int> QvInstallerSystem::FindSuiteProcesses(const std::string& installFolderHostPath,
                                                       const std::string& executableName) {
    std::vector<int> found;
    if (installFolderHostPath.empty() || executableName.empty()) {
        return found;
    }
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    const int self = static_cast<int>(getpid());
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        // Besides processes, /proc holds entries such as "self" and "meminfo", so only names made
        // wholly of digits pass. The installer's own process is left out, so it cannot end itself.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) {
            continue;
        }
        const std::string program = ProgramOf(static_cast<int>(pid));
        const size_t slash = program.rfind('/');
        // A process whose link could not be read has an empty program, in which no slash is found,
        // and is skipped.
        if (slash == std::string::npos || !LiesIn(program, installFolderHostPath) ||
            !NamesProgram(program.substr(slash + 1), executableName)) {
            continue;
        }
        found.push_back(static_cast<int>(pid));
    }
    closedir(proc);
    return found;
}

bool QvInstallerSystem::IsProcessRunning(const char* executableName) {
    return executableName != nullptr &&
           !FindSuiteProcesses(InstallFolderHostPath(), executableName).empty();
}

void QvInstallerSystem::QvKillProcess(const char* executableName) {
    if (executableName == nullptr) {
        return;
    }
    // The list is a snapshot: a process may end before its turn, and then kill fails without a log
    // line. Nothing here waits for the processes to be gone.
    for (int pid : FindSuiteProcesses(InstallFolderHostPath(), executableName)) {
        if (kill(pid, SIGKILL) == 0) {
            QvLogWithLevel(0, __FILE__, __LINE__, "void QvInstallerSystem::QvKillProcess()",
                           "Kill Process (PID:%d) : %s", pid, executableName);
        }
    }
}

bool QvInstallerSystem::QvKillProcessRetry(const char* executableName) {
    if (executableName == nullptr) {
        return false;
    }
    // Looks before it kills, so a program that is not running succeeds at once without a pause.
    // Success always rests on a look that found nothing, so a program started again during the
    // pause gets another round.
    for (int round = 0; round < kKillRounds; ++round) {
        if (!IsProcessRunning(executableName)) {
            return true;
        }
        QvKillProcess(executableName);
        qvhost::GetClock()->SleepMilliseconds(kKillPauseMillis);
    }
    QvLogWithLevel(-3, __FILE__, __LINE__, "bool QvInstallerSystem::QvKillProcessRetry()",
                   "Failed to kill process : %s", executableName);
    return false;
}

// True means that the window was found and asked, not that it has closed. The message is only
// posted, hence the polling, which ends early once the window is gone.
bool QvInstallerSystem::AskTrayProgramToClose() {
    const qvhost::QvWindowHandle tray = qvhost::FindWindow("QVNOTIFY", "qvnotify");
    if (tray == 0) {
        return false;
    }
    qvhost::PostMessage(tray, qvhost::kWmClose, 0, 0);
    for (int i = 0; i < kTrayCloseTests && qvhost::IsWindow(tray); ++i) {
        qvhost::GetClock()->SleepMilliseconds(kTrayClosePauseMillis);
    }
    return true;
}
