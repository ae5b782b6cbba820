// The installation check: every file present, every executable of this
// build's version.
#include "qvinstallcheck.h"

#include <cstdio>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvversion.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

// Used for the 32-bit and the 64-bit copies alike, which are numbered 00 to 19. Another value
// changes the table size that the test checks.
constexpr int kUploadWorkerCopies = 20;

// Builds the table in checking order. The check stops at the first failing file, so the order
// decides which one is reported when several are bad.
std::vector<std::string> MakeInstallationFileNames() {
    std::vector<std::string> names = {
        "qvwarden.exe", "qvscanner.exe", "qvscanner64.exe", "qvuplink.exe", "qvuplink64.exe",
        "qvfetcher.exe", "qvrecover.exe", "qvshim.dll", "qvfetcher_ui_strings.xml", "qvpanel.exe",
        "qvnotify.exe", "qvpanel_interface.xml",
        // The control panel's pictures.
        "qvpanel_skin_logo.gif", "qvpanel_skin_bg.gif", "qvpanel_skin_langmenu.gif",
        "qvpanel_skin_computer.gif", "qvpanel_skin_vault.gif", "qvpanel_animation.gif",
        "qvpanel_restore.gif", "qvpanel_skin_logo-4x.gif", "qvpanel_skin_bg-4x.gif",
        "qvpanel_skin_bg_new-4x.gif", "qvpanel_skin_langmenu-4x.gif",
        "qvpanel_skin_langmenu_new-4x.gif", "windows-computer-4x.gif", "windows-cloud-4x.gif",
        "qvpanel_animation-4x.gif", "qvpanel_restore-4x.gif", "animated_cloud_win_120p.gif",
        "still_cloud_win_120p.gif",
        // Their dark-mode forms.
        "qvpanel_skin_logo-4x_dm.gif", "qvpanel_skin_bg-4x_dm.gif", "qvpanel_skin_bg_new-4x_dm.gif",
        "qvpanel_skin_langmenu-4x_dm.gif", "qvpanel_skin_langmenu_new-4x_dm.gif",
        "windows-computer-4x_dm.gif", "windows-cloud-4x_dm.gif", "qvpanel_animation-4x_dm.gif",
        "qvpanel_restore-4x_dm.gif", "animated_cloud_win_120p_dm.gif",
        "still_cloud_win_120p_dm.gif",
        // The restore choices and the icon.
        "qvpanel_restore_arrow.gif", "qvpanel_restore_arrow_dm.gif", "qvpanel_restore_opt_app.gif",
        "qvpanel_restore_opt_app_dm.gif", "qvpanel_restore_opt_zip.gif",
        "qvpanel_restore_opt_zip_dm.gif", "qvlogo.ico"};
    // The longest name, "x64\qvupl64_thread19.exe", has 24 characters, so 64 leave ample room.
    char name[64];
    for (int i = 0; i < kUploadWorkerCopies; ++i) {
        // Two digits with a leading zero: i = 7 gives "qvupl_thread07.exe".
        std::snprintf(name, sizeof name, "qvupl_thread%02d.exe", i);
        names.push_back(name);
    }
    names.push_back("x64\\qvuplink64.exe");
    for (int i = 0; i < kUploadWorkerCopies; ++i) {
        std::snprintf(name, sizeof name, "x64\\qvupl64_thread%02d.exe", i);
        names.push_back(name);
    }
    names.push_back("x64\\qvscanner64.exe");
    names.push_back("license.txt");
    return names;
}

// Picks the files whose version is compared. The DLL, the pictures and the text files are only
// checked for being there.
bool IsExecutableName(const std::string& name) {
    return QvString(name.c_str()).EndsWithNoCase(".exe");
}

// Sets both outputs together and returns false, so that a failing branch can report and leave in
// one statement. Both pointers must be non-null; the caller has checked them by then.
bool Fail(int code, const std::string& path, int* codeOut, QvString* pathOut) {
    *codeOut = code;
    pathOut->Set(path.c_str());
    return false;
}

}  // namespace

const std::vector<std::string>& InstallationFileNames() {
    // Built on the first call and kept until the process ends, so callers may hold on to the
    // reference.
    static const std::vector<std::string> names = MakeInstallationFileNames();
    return names;
}

// Works in two passes: first every file must exist, then every executable must carry this build's
// version. A missing file is therefore reported before any version fault: with "license.txt" gone
// and "qvwarden.exe" outdated, the answer names "license.txt", although it is last in the table.
// On success the code is kInstallCheckWhole and the path is empty.
bool QvUiUtil::SanityCheckInstallationAndFolders(int* code, QvString* path) {
    // Without a code output there is nowhere to report to, so this comes before the first write
    // through the pointer.
    if (code == nullptr) {
        return false;
    }
    *code = kInstallCheckWhole;
    if (path == nullptr) {
        *code = kInstallCheckNoPathOutput;
        return false;
    }
    path->Clear();
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    std::vector<std::string> executables;
    for (const std::string& name : InstallationFileNames()) {
        // Joined without a separator, so the install folder has to end with a backslash.
        const std::string full = std::string(installDir.GetCStr()) + name;
        QvFileInfo info;
        if (!QvFile::GetInfoAboutFileOrDir(full.c_str(), &info)) {
            QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                           "file should exist but does not.  oneFileName=%s", full.c_str());
            return Fail(kInstallCheckFileMissingOrOtherVersion, full, code, path);
        }
        if (IsExecutableName(name)) {
            // Keeps the full path in table order, so the second pass needs neither the table nor
            // the folder again.
            executables.push_back(full);
        }
    }
    for (const std::string& full : executables) {
        const QvString file(full.c_str());
        QvString version;
        // A version that cannot be read has a code of its own; one that differs shares its code
        // with a missing file, and only the log line tells those two apart.
        if (!QvSystem::GetFileVersion(&file, &version)) {
            QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                           "Not found the fileVersion : %s", full.c_str());
            return Fail(kInstallCheckVersionUnreadable, full, code, path);
        }
        // Compared as text for equality, so a newer program fails just as an older one does.
        if (!version.Equals(kQvClientVersion)) {
            QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                           "Different fileVersion is  should exist but does not.  oneFileName=%s",
                           full.c_str());
            return Fail(kInstallCheckFileMissingOrOtherVersion, full, code, path);
        }
    }
    return true;
}
