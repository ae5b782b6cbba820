/*
 * Clears away the traces of an installation and decides which folders may be deleted whole. The
 * guard turns a folder into a plain path, refuses it by its place on the drive, and then asks for
 * at least one marker name inside it; each refusal is logged. The clean-up after a failed
 * installation takes the guard's answer first, then removes the state, then the folder if allowed,
 * and the registry values last. Deletions and moves are best effort, so one failure does not stop
 * the steps after it.
 */
#include "removal/qvinstallerremoval.h"

#include <strings.h>

#include <string>

#include "files/qvfile.h"
#include "helpers/qvinstallerregistry.h"
#include "log/qvlog.h"
#include "qvknownfolders.h"
#include "qvprocessid.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// "C:\" becomes "C:", and a path of nothing but separators becomes empty, so callers must cope
// with an empty result.
std::string WithoutTrailingSeparators(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path;
}

// Moves path to "<path>.<pid>.aside"; a failure is passed over.
void MoveAside(const std::string& path) {
    QvString from(path.c_str());
    QvString to((path + "." + std::to_string(QvGetCurrentProcessId()) + ".aside").c_str());
    QvBestEffort(QvFile::AtomicMove(&from, &to), "the install writes the file anew");
}

// The number of names below the drive ("C:\a\b" has 2); -1 for a path that
// is no drive path.
int DepthBelowDrive(const std::string& path) {
    if (path.size() < 2 || path[1] != ':') {
        return -1;
    }
    int depth = 0;
    bool inName = false;
    for (size_t i = 2; i < path.size(); ++i) {
        const bool separator = path[i] == '\\' || path[i] == '/';
        // A name is counted at its first character, so doubled or trailing separators add nothing:
        // "C:\a\\b\" gives 2 and "C:" gives 0.
        if (!separator && !inName) {
            ++depth;
        }
        inName = !separator;
    }
    return depth;
}

// True when folder is path or lies above it.
bool SameOrAbove(const std::string& folder, const std::string& path) {
    const std::string a = WithoutTrailingSeparators(folder);
    const std::string b = WithoutTrailingSeparators(path);
    if (a.empty() || b.size() < a.size() || strncasecmp(a.c_str(), b.c_str(), a.size()) != 0) {
        return false;
    }
    // An equal beginning is not enough: "C:\Users" also begins "C:\Users2", but the character
    // after it is "2" and not a separator, so the answer is false. An empty folder was turned away
    // above and counts as above nothing.
    return b.size() == a.size() || b[a.size()] == '\\' || b[a.size()] == '/';
}

// Only logs; the caller still has to return false itself.
void Refuse(const std::string& folder, const char* reason) {
    QvLogPrintf("ERROR: refusing to delete the folder %s: %s", folder.c_str(), reason);
}

}  // namespace

void RemovePreviousInstallState() {
    QvString installDir;
    QvString dataDir;
    QvFile::GetInstallDir(&installDir);
    QvFile::GetQvDataDir(&dataDir);
    // The names below are appended without a separator, so both folders have to come with their
    // trailing backslash.
    const std::string install = installDir.GetCStr();
    const std::string data = dataDir.GetCStr();
    MoveAside(install + "qvinstall.xml");
    MoveAside(install + "userPub.pem");
    QvBestEffort(QvFile::DeleteDirectoryRecursively((data + "qvbackup").c_str()),
                 "clean-up; what stays only takes space");
    MoveAside(data + "qvbackup");
    QvBestEffort(QvFile::DeleteDirectoryRecursively((data + "qvreports").c_str()),
                 "clean-up; what stays only takes space");
    QvBestEffort(QvFile::DeleteDirectoryRecursively((data + "qvnotifications").c_str()),
                 "clean-up; what stays only takes space");
    QvString settings((data + "qvinfo.xml").c_str());
    QvString status((data + "overviewstatus.xml").c_str());
    QvBestEffort(QvFile::DeleteFile(&settings), "the install writes the file anew");
    QvBestEffort(QvFile::DeleteFile(&status), "the install writes the file anew");
}

bool Installer_FolderIsSafeToRemove(const char* folder,
                                    std::initializer_list<const char*> markers) {
    // A null folder is treated like an empty one: its depth is -1 and it is refused below.
    const std::string path = WithoutTrailingSeparators(folder != nullptr ? folder : "");
    const int depth = DepthBelowDrive(path);
    if (depth < 0) {
        Refuse(path, "not a folder on a drive");
        return false;
    }
    // "C:\" has depth 0 and "C:\Tools" has 1; "C:\Program Files\Quorvane" has 2 and goes on to the
    // next checks.
    if (depth < 2) {
        Refuse(path, "a drive root or a folder directly below it");
        return false;
    }
    using qvhost::QvKnownFolder;
    for (QvKnownFolder known :
         {QvKnownFolder::Windows, QvKnownFolder::ProgramFiles, QvKnownFolder::ProgramData,
          QvKnownFolder::Users, QvKnownFolder::Temp, QvKnownFolder::Profile, QvKnownFolder::AppData,
          QvKnownFolder::LocalAppData, QvKnownFolder::Documents}) {
        // The order of the arguments matters: this refuses a folder that is, or holds, a system
        // folder. A folder inside one, such as "C:\Program Files\Quorvane", passes.
        if (SameOrAbove(path, qvhost::GetKnownFolderPath(known))) {
            Refuse(path, "a folder of the system or one holding it");
            return false;
        }
    }
    // Any user's profile and the folders directly in it (Documents,
    // Desktop...) hold the user's own files.
    const std::string users = qvhost::GetKnownFolderPath(QvKnownFolder::Users);
    // Here the arguments are the other way round, to catch folders below the users' folder. With
    // "C:\Users" at depth 1, "C:\Users\ann\Desktop" has 3 and is refused, while
    // "C:\Users\ann\AppData\Roaming\Q" has 5 and goes on to the markers.
    if (SameOrAbove(users, path) && DepthBelowDrive(path) - DepthBelowDrive(users) <= 2) {
        Refuse(path, "a user's profile or a folder directly in it");
        return false;
    }
    // One marker is enough, as a file or as a folder; an empty list refuses every folder that gets
    // this far.
    for (const char* marker : markers) {
        const std::string inside = path + "\\" + marker;
        if (QvFile::FileExists(inside.c_str()) || QvFile::IsDirectory(inside.c_str())) {
            return true;
        }
    }
    Refuse(path, "it holds none of the suite's files");
    return false;
}

bool Installer_InstallFolderIsTheSuites(const char* folder) {
    return Installer_FolderIsSafeToRemove(
        folder, {"qvinstall.xml", "qvuplink.exe", "qvwarden.exe", "qvsetup.exe"});
}

void Installer_RemoveFailedInstallation() {
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    // A path this short, such as "C:\a", ends the clean-up before any state or registry value is
    // touched.
    if (installDir.GetLength() < 5) {
        return;
    }
    // Decided before the state goes: the install file is one of the marks.
    const bool removable = Installer_InstallFolderIsTheSuites(installDir.GetCStr());
    RemovePreviousInstallState();
    if (removable) {
        QvBestEffort(QvFile::DeleteDirectoryRecursively(installDir.GetCStr()),
                     "clean-up; what stays only takes space");
    }
    const std::string key = "HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/Quorvane";
    for (const char* value : {"/DisplayName", "/DisplayIcon", "/UninstallString", "/Publisher"}) {
        QvSystem::RegistryDeleteValue((key + value).c_str());
    }
    QvRegistry::DeleteKeyFromRegistry(key.c_str(), QvRegistry::kDefaultView);
}
