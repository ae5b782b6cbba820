/*
 * Adds the installer's file names to a registry list that other programs use too. It first
 * collects the names: two built from the client version, the one in qvinstallername.txt and six
 * fixed download names. Then it reads the present list, which has to come before any write because
 * a write replaces the whole value. Names the list lacks are appended in memory, and the list is
 * written back after each.
 */
#include "roads/qvinstallersuppress.h"

#include <string>
#include <vector>

#include "files/qvfile.h"
#include "helpers/qvinstallerregistry.h"
#include "log/qvlog.h"
#include "qvversion.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

constexpr char kExcludedPath[] =
    "HKLM/SOFTWARE/Microsoft/Windows NT/CurrentVersion/Compatibility "
    "Assistant/ExecutablesToExclude";

// The downloaded installer's name without its folders; empty without the file.
std::string DownloadedName(const char* installFilesFolder) {
    std::string folder = installFilesFolder != nullptr ? installFilesFolder : "";
    // The path below adds its own backslash, so "C:\dir\" and "C:\dir" lead to the same file.
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    QvString name;
    if (!QvFile::ReadFileIntoQvString((folder + "\\qvinstallername.txt").c_str(), &name)) {
        return std::string();
    }
    name.Trim();
    std::string text = name.GetCStr();
    // A text that ends in a separator gives an empty name, which the caller skips like a missing
    // file.
    const size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Letter case is ignored, so "INSTALL_QUORVANE.EXE" in the list keeps "install_quorvane.exe" from
// being added.
bool ListHolds(const QvStringVector& list, const std::string& name) {
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        const QvString candidate(name.c_str());
        if (list.GetAt(i)->EqualsNoCase(&candidate)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void Installer_WriteVistaRegistrySuppress(const char* installFilesFolder) {
    const std::string version = kQvClientVersion;
    // A name and the line logged when it can't be added; the end of that line tells which group of
    // names failed.
    struct Addition {
        std::string name;
        const char* errorText;
    };
    std::vector<Addition> additions = {
        {"qvinstall-win32-" + version + ".exe",
         "ERROR: Could note write out Vista Registry suppress"},
        {"qvinstall-win32-" + version + "-signed.exe",
         "ERROR: Could note write out Vista Registry suppress0"},
        {DownloadedName(installFilesFolder),
         "ERROR: Could note write out Vista Registry suppress2"},
    };
    for (const char* name :
         {"qvinstalldownload.exe", "qvinstalldownload[1].exe", "qvinstalldownload[2].exe",
          "install_quorvane.exe", "install_quorvane[1].exe", "install_quorvane[2].exe"}) {
        additions.push_back({name, "ERROR: Could note write out Vista Registry suppress3"});
    }
    // The list is every program's: written back only when it was read whole
    // (or is not there yet), else what the others put there would be lost.
    QvStringVector list;
    if (QvRegistry::ReadWholeMultiStr(kExcludedPath, &list) ==
        QvRegistry::MultiStrRead::kUnreadable) {
        QvLogPrintf(
            "ERROR: Could note write out Vista Registry suppress, the list could not be read, "
            "so it was left as it was: %s",
            kExcludedPath);
        return;
    }
    for (const Addition& addition : additions) {
        // The lookup runs on the growing list, so a downloaded name equal to one of the fixed
        // names is added once.
        if (addition.name.empty() || ListHolds(list, addition.name)) {
            continue;
        }
        // A failed copy ends the work, but names written in earlier rounds stay in the registry.
        if (!list.AddCopy(addition.name.c_str())) {
            QvLog(addition.errorText);
            return;
        }
        if (!QvRegistry::WriteMultiStrToRegistry(kExcludedPath, &list)) {
            // The registry holds the list without this name; a later name
            // is written with it or not at all.
            QvLog(addition.errorText);
        }
    }
}
