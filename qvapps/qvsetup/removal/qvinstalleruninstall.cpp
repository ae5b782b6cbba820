/*
 * Removes the suite from the computer, after a confirmation unless the caller wants it silent.
 * What may be deleted whole is settled first; then the programs are asked to stop, the service
 * program is renamed and its service removed, and the engine and the scanner follow. Registry
 * entries, saved state and folders come last. Two things end the removal with false: a user
 * without admin rights and a service program that cannot be renamed. After that point failures are
 * passed over or logged and the answer is true. Old Uninstall entries are deleted through a
 * separate function.
 */
#include "removal/qvinstalleruninstall.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "helpers/qvinstallerregistry.h"
#include "helpers/qvinstallersystem.h"
#include "install/qvinstallerentries.h"
#include "install/qvinstallerprograms.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvfs.h"
#include "qvprocessid.h"
#include "removal/qvinstallerremoval.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// The pause between attempts for the service program and the scanner. 61 attempts with a pause
// between them wait for 60 x 500 ms, or 30 seconds.
constexpr int kPauseMillis = 500;
constexpr int kServiceAsideAttempts = 61;
constexpr int kEngineAsideAttempts = 240;
constexpr int kScannerAttempts = 62;
// Of the scanner's 62 attempts the last two, 61 and 62, log an error when they fail; earlier
// failures are silent.
constexpr int kScannerErrorFromAttempt = 61;

constexpr char kUninstallKey[] = "HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall";

std::string WithoutTrailingBackslash(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return folder;
}

// Compares with regard to case, so a folder named "QVDATA" does not end with "qvdata" here.
bool EndsWith(const std::string& text, const char* ending) {
    const size_t length = strlen(ending);
    return text.size() >= length && text.compare(text.size() - length, length, ending) == 0;
}

bool Move(const std::string& from, const std::string& to) {
    QvString source(from.c_str());
    QvString destination(to.c_str());
    return QvFile::AtomicMove(&source, &destination);
}

// The text follows the hguid directly and is followed directly by the path, so it must bring its
// own spaces and colon.
void LogWithHguid(const char* text, const std::string& path) {
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvLogPrintf("ERROR: hguid=%s%s%s", hguid.GetCStr(), text, path.c_str());
}

// What the uninstallation may delete whole, decided before anything of the
// installation is changed (its marks, the install file and the settings,
// go on the way).
struct Removable {
    bool installFolder = false;
    bool dataFolder = false;
    std::string makerFolder;  // empty: none to delete
};

// Both folders must come without a trailing backslash, or the test for "qvdata" at the end would
// not match.
Removable DecideWhatMayBeRemoved(const std::string& install, const std::string& data) {
    Removable removable;
    removable.installFolder = Installer_InstallFolderIsTheSuites(install.c_str());
    removable.dataFolder = Installer_FolderIsSafeToRemove(
        data.c_str(), {"qvinfo.xml", "qvbackup", "qvreports", "overviewstatus.xml"});
    // A data folder "...\Quorvane\qvdata" goes with its "Quorvane" parent.
    if (EndsWith(data, "qvdata")) {
        // Takes off seven characters, the six of "qvdata" and the separator before them:
        // "C:\ProgramData\Quorvane\qvdata" leaves "C:\ProgramData\Quorvane". The parent has to
        // pass the guard itself, with the data folder as its mark.
        const std::string maker = data.substr(0, data.size() - 7);
        if (EndsWith(maker, "Quorvane") && removable.dataFolder &&
            Installer_FolderIsSafeToRemove(maker.c_str(), {"qvdata"})) {
            removable.makerFolder = maker;
        }
    }
    return removable;
}

// Sets the scanner aside and deletes it, up to 62 attempts; a failure only
// leaves it (logged).
void RemoveScanner(const std::string& install, const std::string& scannerStop) {
    const std::string scanner = install + "qvscanner.exe";
    const std::string aside = Installer_SetAsideName(scanner);
    Installer_WriteFlag(scannerStop);
    // Clears a copy left by an earlier run, so that the name is free for the move below.
    QvBestEffort(QvFile::ForceDeleteFile(aside.c_str()), "clean-up of our temporary");
    if (QvFile::FileExists(scanner.c_str())) {
        for (int attempt = 1; attempt <= kScannerAttempts; ++attempt) {
            // The move's result is not looked at: both deletions are tried either way, and the
            // check after them decides. Thus a scanner that cannot be moved but can be deleted
            // also ends the loop.
            Move(scanner, aside);
            QvBestEffort(QvFile::ForceDeleteFile(aside.c_str()), "clean-up of our temporary");
            QvBestEffort(QvFile::ForceDeleteFile(scanner.c_str()),
                         "the look after it says whether it is gone");
            if (!QvFile::FileExists(aside.c_str()) && !QvFile::FileExists(scanner.c_str())) {
                QvBestEffort(QvFile::ForceDeleteFile(scannerStop.c_str()),
                             "a consumed flag; a leftover is only taken again");
                break;
            }
            // Written again before each pause, so that the request to stop is on the disk while
            // the next attempt is awaited.
            Installer_WriteFlag(scannerStop);
            if (attempt >= kScannerErrorFromAttempt) {
                LogWithHguid(" could not move aside qvscanner binary 2: ", scanner);
            }
            qvhost::GetClock()->SleepMilliseconds(kPauseMillis);
        }
    }
    // Reached after success and after the last failed attempt alike. A copy still under the aside
    // name gets a plain deletion and then, if it is still there, a forced one.
    QvString asideName(aside.c_str());
    QvBestEffort(QvFile::DeleteFile(&asideName), "clean-up of our temporary");
    if (QvFile::FileExists(aside.c_str())) {
        QvBestEffort(QvFile::ForceDeleteFile(aside.c_str()), "clean-up of our temporary");
    }
}

// In each key the known values are deleted first and the key itself after them. The Run value lies
// under HKCU and so belongs to the user who runs the removal; the others lie under HKLM and count
// for the whole computer.
void RemoveRegistryEntries() {
    QvSystem::RegistryDeleteValue("HKLM/Software/Quorvane/installdir");
    QvRegistry::DeleteKeyFromRegistry("HKLM/Software/Quorvane", QvRegistry::kDefaultView);
    const std::string key = std::string(kUninstallKey) + "/Quorvane";
    for (const char* value : {"/DisplayName", "/DisplayIcon", "/UninstallString", "/Publisher"}) {
        QvSystem::RegistryDeleteValue((key + value).c_str());
    }
    QvRegistry::DeleteKeyFromRegistry(key.c_str(), QvRegistry::kDefaultView);
    QvSystem::RegistryDeleteValue("HKCU/Software/Microsoft/Windows/CurrentVersion/Run/Quorvane");
    // The desktop's own per-user start entry goes with the registry value.
    QvBestEffort(QvFile::ForceDeleteFile(Installer_AutostartEntryPath().c_str()),
                 "the uninstall removes what it can");
}

// Deletes every install-files folder of earlier runs ("qvi...dir") in the
// temporary folder.
void RemoveEarlierInstallFilesFolders() {
    QvString tempDir;
    QvFile::GetTempDir(&tempDir);
    const std::string temp = WithoutTrailingBackslash(tempDir.GetCStr());
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(temp.c_str(), &entries)) {
        return;
    }
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        std::string entry = entries.GetAt(i)->GetCStr();
        const size_t slash = entry.find_last_of("\\/");
        // An entry is cut down to its last name, so it makes no difference whether the list holds
        // names or full paths; the folder is then built again below the temporary folder.
        const std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
        // "qvidir" is the shortest name that fits. "qvi_7dir" fits as well, while "qvinstall" does
        // not, as it lacks the ending.
        if (name.size() >= 6 && name.compare(0, 3, "qvi") == 0 && EndsWith(name, "dir")) {
            QvBestEffort(QvFile::DeleteDirectoryRecursively((temp + "\\" + name).c_str()),
                         "clean-up; what stays only takes space");
        }
    }
}

// Copies the clean-up program, when the install folder holds one, into a
// folder of its own that only this user can write (in the shared temporary
// folder another user could put a program in its place). Answers the copy's
// path, or empty. Without one nothing is left for it to do: the install
// folder is deleted whole, the running installer's own file with it (this
// host lets a running program's file go).
std::string CopySweeperToAPrivateFolder(const std::string& install) {
    const std::string sweeper = install + "qvsweep.exe";
    if (!QvFile::FileExists(sweeper.c_str())) {
        QvLog("No clean-up program to start: the install folder is removed whole");
        return "";
    }
    QvString tempDir;
    QvFile::GetTempDir(&tempDir);
    // The process id and the time make the name differ from run to run, and the folder must not
    // exist yet for the next step to succeed. The temporary folder has to end in a separator,
    // since none is added here.
    const std::string folder = std::string(tempDir.GetCStr()) + "qvsweep." +
                               std::to_string(QvGetCurrentProcessId()) + "." +
                               std::to_string(GetCurrentGmtMillis());
    // A folder that already exists is someone else's: it is never used.
    if (!QvFileSystem::Current()->MakeDirectory(folder, QvHostRights::kOwnerOnly)) {
        QvLogPrintf("ERROR: could not make a private folder for the clean-up program: %s",
                    folder.c_str());
        return "";
    }
    // Each failure from here on gives an empty path, which the caller takes as having no clean-up
    // program to start; the removal itself goes on.
    const std::string copy = folder + "\\qvsweep.exe";
    QvString source(sweeper.c_str());
    QvString destination(copy.c_str());
    if (!QvFile::CopyFileViaRam(&source, &destination)) {
        QvLogPrintf("ERROR: could not copy the clean-up program to: %s", copy.c_str());
        return "";
    }
    return copy;
}

}  // namespace

// The order of the steps matters: programs are stopped before their files are renamed, and files
// are renamed before folders are deleted. The paths are read once at the start and kept as
// strings, so the later steps do not look them up again after the registry entries are gone.
bool Installer_SilentlyUnInstallAllFiles() {
    QvString installDir;
    QvString dataDir;
    QvFile::GetInstallDir(&installDir);
    QvFile::GetQvDataDir(&dataDir);
    const std::string install = installDir.GetCStr();
    // Two forms of the install folder are in use: "install" keeps its trailing backslash for
    // adding file names, and "q" has none, for the guard, the deletion and the command line.
    const std::string q = WithoutTrailingBackslash(install);
    const std::string data = WithoutTrailingBackslash(dataDir.GetCStr());
    QvLogPrintf("Entering Installer_SilentlyUnInstallAllFiles, dir=%s", q.c_str());
    // Checked before any program is stopped or any file is changed, so a refusal here leaves the
    // suite running as it was.
    if (!QvSystem::IsUserAnAdmin()) {
        QvLog("Installer_SilentlyUnInstallAllFiles, user is NOT AN ADMIN, uninstall aborted");
        fputs("ERROR: uninstall must be run as Admin/root. Uninstall stopped, no files removed.\n",
              stderr);
        return false;
    }
    const Removable removable = DecideWhatMayBeRemoved(q, data);

    // Ask every program to stop.
    const std::string scanners = data + "\\qvscanners";
    const std::string scannerStop = scanners + "\\qvscanner_stop_run.txt";
    const std::string engineStop = data + "\\qvuplink_stop_flag.txt";
    // The scanner's stop flag lies in this folder, so the folder has to be there before the flag
    // is written.
    QvBestEffort(QvFile::MakeSureDirectoryExists(scanners.c_str()),
                 "a write into it says when it is missing");
    Installer_WriteFlag(scannerStop);
    Installer_WriteFlag(engineStop);
    Installer_RunAndLog(install + "qvpanel.exe", "-quitqvpanel", true,
                        "Stopped qvpanel.exe, QvSystem::RunCommand: ",
                        "WARNING: QvSystem::RunCommand qvpanel.exe -quitqvpanel failed for: ");
    QvInstallerSystem::AskTrayProgramToClose();
    QvInstallerSystem::QvKillProcessRetry("qvnotify.exe");
    Installer_RunAndLog(install + "qvrecover.exe", "-quit", true, nullptr,
                        "ERROR: QvSystem::RunCommand qvrecover.exe -quit failed for: ");
    QvInstallerSystem::QvKillProcessRetry("qvrecover.exe");

    // The service: stopped, its program set aside, then removed.
    Installer_RunAndLog(install + "qvwarden.exe", "-stop_service", true,
                        "Stopped qvwarden service, QvSystem::RunCommand: ",
                        "ERROR: QvSystem::RunCommand stopQvwarden failed for: ");
    const std::string warden = install + "qvwarden.exe";
    const std::string wardenAside = install + "qvwarden_aside.exe";
    if (QvFile::FileExists(warden.c_str())) {
        bool moved = false;
        // A successful move ends the loop, and no pause follows the last attempt, as nothing would
        // come after it.
        for (int attempt = 1; attempt <= kServiceAsideAttempts && !moved; ++attempt) {
            moved = Move(warden, wardenAside);
            if (!moved && attempt < kServiceAsideAttempts) {
                qvhost::GetClock()->SleepMilliseconds(kPauseMillis);
            }
        }
        // The last point at which the removal gives up. Programs have been asked to stop by now,
        // but the registry entries, the data and the install folder have not been removed.
        if (!moved) {
            LogWithHguid(" could not move aside qvwarden service 2: ", warden);
            QvLog("Leaving Installer_SilentlyUninstallAllFiles");
            return false;
        }
    }
    // Started under its aside name, the one place the program is in after the move. If
    // qvwarden.exe was not there at all, a copy set aside by an earlier run can still do this.
    Installer_RunAndLog(wardenAside, "-remove_service", true,
                        "remove_service qvwarden service, QvSystem::RunCommand: ",
                        "ERROR: QvSystem::RunCommand remove_service failed for: ");

    // The engine and the file list creator.
    Installer_WriteFlag(scannerStop);
    Installer_WriteFlag(engineStop);
    // Unlike the service program, an engine that cannot be moved is logged and the removal goes
    // on.
    if (!Installer_MoveProgramAside(install, "qvuplink.exe", kEngineAsideAttempts)) {
        LogWithHguid(" could not move aside qvuplink serviceB: ", install + "qvuplink.exe");
    }
    RemoveScanner(install, scannerStop);
    Installer_KillLeftoverEngines();

    RemoveRegistryEntries();
    // Runs whatever "removable" says, so the earlier installation's state goes even when the
    // folders around it have to stay.
    RemovePreviousInstallState();
    QvString startMenu;
    QvInstallerFile::GetAllUsersStartMenuDir(&startMenu);
    QvBestEffort(QvFile::DeleteDirectoryRecursively(
                     (std::string(startMenu.GetCStr()) + "Programs\\Quorvane").c_str()),
                 "clean-up; what stays only takes space");
    RemoveEarlierInstallFilesFolders();
    if (removable.dataFolder) {
        QvBestEffort(QvFile::DeleteDirectoryRecursively(data.c_str()),
                     "clean-up; what stays only takes space");
    }
    // Must come before the install folder is deleted, because the program to copy lies in it.
    const std::string sweeper = CopySweeperToAPrivateFolder(install);
    if (removable.installFolder) {
        QvBestEffort(QvFile::DeleteDirectoryRecursively(q.c_str()),
                     "clean-up; what stays only takes space");
    }
    // Comes after the data folder, which lies inside this one, and takes whatever else the parent
    // still holds.
    if (!removable.makerFolder.empty()) {
        QvBestEffort(QvFile::DeleteDirectoryRecursively(removable.makerFolder.c_str()),
                     "clean-up; what stays only takes space");
    }
    if (!sweeper.empty()) {
        // Both paths are quoted because they can hold spaces, as "C:\Program Files\Quorvane" does.
        // "q" is used for its missing trailing backslash: in the usual Windows parsing of
        // arguments a backslash before a closing quote escapes the quote. The program is started
        // without waiting for it.
        QvString command(("\"" + sweeper + "\" \"" + q + "\"").c_str());
        QvSystem::RunCommandAsync(&command);
    }
    QvLog("Leaving Installer_SilentlyUninstallAllFiles");
    return true;
}

bool Installer_DeleteOldUninstallEntries(int viewFlags) {
    QvStringVector names;
    // A list that cannot be read is treated as having nothing to delete, so the answer is true
    // here as well.
    if (!QvRegistry::ListSubKeys(kUninstallKey, viewFlags, &names)) {
        return true;
    }
    // The names were collected before the first deletion, so deleting a key does not shift the
    // ones still to come.
    for (int32_t i = 0; i < names.GetCount(); ++i) {
        const std::string entry = std::string(kUninstallKey) + "/" + names.GetAt(i)->GetCStr();
        QvString displayName;
        QvString publisher;
        // Both values must be there and match exactly, case included. An entry with the same
        // display name but another publisher is kept, and so is one where either value cannot be
        // read.
        if (QvSystem::RegistryReadString((entry + "/DisplayName").c_str(), &displayName) &&
            strcmp(displayName.GetCStr(), "Quorvane") == 0 &&
            QvSystem::RegistryReadString((entry + "/Publisher").c_str(), &publisher) &&
            strcmp(publisher.GetCStr(), "Quorvane, Inc") == 0) {
            QvRegistry::DeleteKeyFromRegistry(entry.c_str(), viewFlags);
        }
    }
    return true;
}

namespace {
// Null until a caller sets it; while it is null, an uninstallation that is not silent is refused.
bool (*g_confirmUninstall)() = nullptr;
}  // namespace

void Installer_SetUninstallConfirmation(bool (*confirm)()) {
    g_confirmUninstall = confirm;
}

// True means either that the removal ran to its end or that the user said no, so a caller cannot
// take it as proof that the suite is gone. False means that no confirmation could be shown, or
// that the removal gave up.
bool Installer_Uninstall(bool silent) {
    if (silent) {
        return Installer_SilentlyUnInstallAllFiles();
    }
    QvLog("Popping up STOP confirmation dialog");
    if (g_confirmUninstall == nullptr) {
        fputs("ERROR: the uninstall confirmation cannot be shown; uninstall with -nogui\n", stderr);
        return false;
    }
    if (!g_confirmUninstall()) {
        // The user's answer, not a failure: the suite stays as it was.
        QvLog("The user cancelled the uninstallation: nothing was removed");
        return true;
    }
    return Installer_SilentlyUnInstallAllFiles();
}
