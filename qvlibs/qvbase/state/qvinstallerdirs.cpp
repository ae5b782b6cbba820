// The installer's table of the suite's folders.
#include "state/qvinstallerdirs.h"

#include <map>
#include <mutex>
#include <string>

#include "files/qvfile.h"
#include "state/qvstateinternal.h"

namespace {

constexpr char kLookupFailed[] = "ERROR: InstallerDirInfoLookup failed";

struct DirRow {
    int id;
    int parent;  // 0 for a folder the system names
    const char* name;
};

const DirRow kDirTable[] = {
    {kQvDirInstall, 0, "Quorvane"},
    {kQvDirProgramData, 0, "ProgramData"},
    {kQvDirProductData, kQvDirProgramData, "Quorvane"},
    {kQvDirData, 0, "qvdata"},
    {kQvDirBackup, kQvDirData, "qvbackup"},
    {kQvDirFileChanges, kQvDirData, "qvfilechanges"},
    {kQvDirScanners, kQvDirData, "qvscanners"},
    {kQvDirFlags, kQvDirData, "qvflags"},
    {kQvDirLogs, kQvDirData, "qvlogs"},
    {kQvDirNotifications, kQvDirData, "qvnotifications"},
    {kQvDirReports, kQvDirData, "qvreports"},
    {kQvDirThread, kQvDirData, "qvthread"},
    {kQvDirUpdates, kQvDirData, "qvupdates"},
};

std::recursive_mutex g_dirMutex;
std::map<int, std::string>* g_dirCache = nullptr;  // lives for the process

// The path of a folder the system names.
std::string RootPath(int id) {
    QvString path;
    if (id == kQvDirInstall) {
        QvFile::GetInstallDir(&path);
    } else if (id == kQvDirData) {
        QvFile::GetQvDataDir(&path);
    } else {
        QvFile::GetCommonAppDataDir(&path);
        path.AppendChar('\\');
    }
    return path.GetCStr();
}

}  // namespace

const char* InstallerDirInfoLookup(int id) {
    std::lock_guard<std::recursive_mutex> lock(g_dirMutex);
    if (g_dirCache == nullptr) {
        g_dirCache = new std::map<int, std::string>();
    }
    auto cached = g_dirCache->find(id);
    if (cached != g_dirCache->end()) {
        return cached->second.c_str();
    }
    for (const DirRow& row : kDirTable) {
        if (row.id != id) {
            continue;
        }
        std::string path = row.parent == 0
                               ? RootPath(id)
                               : std::string(InstallerDirInfoLookup(row.parent)) + row.name + "\\";
        return g_dirCache->emplace(id, path).first->second.c_str();
    }
    return kLookupFailed;
}

QvString ReportsDirFilePath(const char* fileName) {
    QvString path(InstallerDirInfoLookup(kQvDirReports));
    path.Append(fileName);
    return path;
}

QvString ReadReportsDirFile(const char* fileName) {
    QvString contents;
    QvString path = ReportsDirFilePath(fileName);
    QvFile::ReadFileIntoQvString(path.GetCStr(), &contents);
    return contents;
}

namespace qvstate {

void ForgetInstallerDirs() {
    std::lock_guard<std::recursive_mutex> lock(g_dirMutex);
    if (g_dirCache != nullptr) {
        g_dirCache->clear();
    }
}

}  // namespace qvstate
