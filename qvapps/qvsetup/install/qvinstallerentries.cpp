/*
 * Registers an installation with Windows and the user's desktop: registry values, Start Menu
 * links, the start entry at sign-in, compatibility layers and the rights of the restore client's
 * folders. The functions keep no shared state, and each can be called by itself; what they share
 * is the form of the folder argument. Paths of programs are joined straight onto installFolder,
 * which therefore has to end with a backslash, while WithoutTrailingBackslash gives the bare form
 * for values that name the folder itself. Failures are at most logged, since none of the writers
 * returns a result to its caller.
 */
#include "install/qvinstallerentries.h"

#include <strings.h>

#include <vector>

#include "files/qvfile.h"
#include "helpers/qvinstallerregistry.h"
#include "helpers/qvinstallersystem.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvknownfolders.h"
#include "removal/qvinstalleruninstall.h"
#include "state/qvdatacenterurl.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "texts/qvinstallertexts.h"

namespace {

// Ends with a slash, so that a value name such as "DisplayName" can be appended directly.
constexpr char kUninstallKey[] =
    "HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/Quorvane/";

// Strips every trailing backslash, so "C:\Apps\Quorvane\\" gives "C:\Apps\Quorvane"; an empty
// folder stays empty.
std::string WithoutTrailingBackslash(std::string folder) {
    while (!folder.empty() && folder.back() == '\\') {
        folder.pop_back();
    }
    return folder;
}

// The title of a shortcut: the installer's text, else the English title.
std::string Title(const std::string& installFilesFolder, const char* key, const char* fallback) {
    QvString text;
    Installer_GetUtf8InterfaceText(installFilesFolder.c_str(), key, &text);
    // The title becomes a file name as well, so an empty text or one that starts with "ERR" must
    // not get through; the fallback is taken instead.
    if (text.IsEmpty() || text.StartsWith("ERR")) {
        return fallback;
    }
    return text.GetCStr();
}

std::string HelpPageAddress() {
    QvString address;
    GetDataCenterUrlWithTrailingSlash(&address, 0);
    std::string help = address.GetCStr();
    // The slash goes because both parts appended below bring their own. With the locale de_DE the
    // address ends in "/de_DE/help.html", with en_US in "/help.html" directly after the host part.
    if (!help.empty() && help.back() == '/') {
        help.pop_back();
    }
    const char* locale = QvSystem::GetUiLocale(false);
    if (strcasecmp(locale, "en_US") != 0) {
        help += std::string("/") + locale;
    }
    return help + "/help.html";
}

}  // namespace

void Installer_WriteInstallRegistryValues(const std::string& installFolder, bool msi) {
    const std::string q = WithoutTrailingBackslash(installFolder);
    QvRegistry::WriteStrToRegistry("HKLM/Software/Quorvane/installdir", q.c_str());
    // installdir is already written here, so both kinds of installation have it. Windows keeps
    // separate 64-bit and 32-bit registry views, hence a deletion in each.
    if (msi) {
        // The MSI package keeps its own Uninstall entry; earlier ones go.
        Installer_DeleteOldUninstallEntries(QvRegistry::kView64);
        Installer_DeleteOldUninstallEntries(QvRegistry::kView32);
        return;
    }
    const std::string key = kUninstallKey;
    QvRegistry::WriteStrToRegistry((key + "DisplayName").c_str(), "Quorvane");
    QvRegistry::WriteStrToRegistry((key + "DisplayIcon").c_str(),
                                   (installFolder + "qvlogo.ico").c_str());
    QvRegistry::WriteStrToRegistry((key + "Publisher").c_str(), "Quorvane, Inc");
    // Both paths are quoted because they may hold spaces. The last one uses the form without the
    // backslash: a backslash right before the closing quote would be read as an escaped quote, and
    // the argument would not end there.
    const std::string uninstall = "\"" + installFolder + "qvsetup.exe\" -douninstall \"" + q + "\"";
    QvRegistry::WriteStrToRegistry((key + "UninstallString").c_str(), uninstall.c_str());
}

void Installer_CreateStartMenuShortcuts(const std::string& installFilesFolder,
                                        const std::string& installFolder) {
    QvString os;
    QvSystem::GetOsDetailed(&os);
    // On a system reported as "WinEight" the control panel's link is titled plainly "Quorvane" and
    // the help link is left out; the other links are the same on all systems.
    const bool windowsEight = os.StartsWith("WinEight");
    QvString startMenu;
    QvInstallerFile::GetAllUsersStartMenuDir(&startMenu);
    const std::string folder = std::string(startMenu.GetCStr()) + "Programs\\Quorvane";
    QvBestEffort(QvFile::MakeSureDirectoryExists_DefaultSecurity(folder.c_str()),
                 "a write into it says when it is missing");
    const std::string q = WithoutTrailingBackslash(installFolder);
    // The title serves twice: as the link's file name and, with "..." added, as the text handed to
    // CreateShellLink. The target is a program path or, for the help page, a web address.
    struct Shortcut {
        std::string title;
        std::string target;
    };
    std::vector<Shortcut> shortcuts = {
        {windowsEight ? std::string("Quorvane")
                      : Title(installFilesFolder, "menu_item_quorvane_control_panel",
                              "Quorvane Control Panel"),
         installFolder + "qvpanel.exe"},
    };
    if (!windowsEight) {
        shortcuts.push_back(
            {Title(installFilesFolder, "menu_item_help", "Help"), HelpPageAddress()});
    }
    shortcuts.push_back(
        {Title(installFilesFolder, "menu_item_quorvane_downloader", "Quorvane Downloader"),
         installFolder + "qvfetcher.exe"});
    shortcuts.push_back(
        {Title(installFilesFolder, "menu_item_quorvane_restore_app", "Quorvane Restore App"),
         installFolder + "qvrecover.exe"});
    for (const Shortcut& shortcut : shortcuts) {
        // Desktop entries in place of shell links: the ".desktop" ending.
        const std::string link = folder + "\\" + shortcut.title + ".desktop";
        // The check goes by file name and so by title. A link the user has changed survives a
        // reinstallation, and a link made under another language's title does not count as
        // existing.
        if (QvFile::FileExists(link.c_str())) {
            continue;
        }
        QvInstallerSystem::CreateShellLink(shortcut.target.c_str(), link.c_str(),
                                           (shortcut.title + "...").c_str(), q.c_str());
    }
}

std::string Installer_AutostartEntryPath() {
    return qvhost::GetKnownFolderPath(qvhost::QvKnownFolder::Profile) +
           "\\.config\\autostart\\Quorvane.desktop";
}

// The two entries are independent: the registry value is written first and stays even when the
// desktop entry cannot be composed or replaced.
void Installer_WritePerUserStartEntry(const std::string& installFolder) {
    const std::string panel = installFolder + "qvpanel.exe";
    QvRegistry::WriteStrToRegistry("HKCU/Software/Microsoft/Windows/CurrentVersion/Run/Quorvane",
                                   ("\"" + panel + "\" -quiet").c_str());
    const std::string entryPath = Installer_AutostartEntryPath();
    // Cutting at the last backslash leaves the folder: "...\.config\autostart\Quorvane.desktop"
    // becomes "...\.config\autostart".
    QvBestEffort(QvFile::MakeSureDirectoryExists_DefaultSecurity(
                     entryPath.substr(0, entryPath.rfind('\\')).c_str()),
                 "a write into it says when it is missing");
    // The entry runs the control panel quietly. Written whole or not at all:
    // an entry of an earlier installation stays as it was when this one
    // cannot be written.
    std::string entry;
    if (!QvInstallerSystem::ComposeShellLink(panel.c_str(), entryPath.c_str(), "Quorvane", "",
                                             "-quiet", &entry)) {
        return;
    }
    const QvString path(entryPath.c_str());
    QvString text;
    text.Set(entry.data(), static_cast<int32_t>(entry.size()));
    // Any result other than kReplaced counts as a failure and is logged; the installation goes on
    // without the entry.
    if (QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 3, 100) !=
        QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf("ERROR: could not write the per-user start entry: %s", entryPath.c_str());
    }
}

void Installer_SetCompatibilityLayers(const std::string& installFolder) {
    const std::string q = WithoutTrailingBackslash(installFolder);
    // The names start with a backslash because q has none at its end.
    for (const char* program : {"\\qvpanel.exe", "\\qvfetcher.exe", "\\qvrecover.exe"}) {
        QvRegistry::SetAppCompatLayer((q + program).c_str(), "~ DPIUNAWARE");
    }
}

// Both folders are checked before either is changed, so with one missing nothing is restricted. In
// the second loop a failure is logged and the other folder still gets its turn.
void Installer_RestrictRestoreClientFolders(const std::string& dataFolder) {
    const std::string folders[] = {dataFolder + "qvrecover", dataFolder + "qvlogs\\qvrecover"};
    for (const std::string& folder : folders) {
        if (!QvFile::IsDirectory(folder.c_str())) {
            return;
        }
    }
    for (const std::string& folder : folders) {
        if (!QvFileSystem::Current()->ApplyOwnerOnlyRights(folder)) {
            QvLogPrintf("ERROR: could not give the restore client's folder to its owner alone: %s",
                        folder.c_str());
        }
    }
}
