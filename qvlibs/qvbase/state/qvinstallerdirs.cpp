// The installer's table of the suite's folders.
#include "state/qvinstallerdirs.h"

#include <map>
#include <mutex>
#include <string>

#include "files/qvfile.h"
#include "state/qvstateinternal.h"

namespace {

// Turns folder numbers into full paths from a fixed table and keeps each answer in a map for later
// calls. A row with parent 0 takes its path from QvFile; any other row appends its name to its
// parent's path, found by the same lookup. The reports helpers build on that lookup. One mutex
// guards the map, and once the map is cleared the next lookup asks QvFile again.
constexpr char kLookupFailed[] = "ERROR: InstallerDirInfoLookup failed";

// The table: folder, parent (0 for a folder the system names), name, the
// owner permission bits it must keep, and whether the installer makes it
// and checks it.
const QvInstallerDirInfo kDirTable[] = {
    {kQvDirInstall, 0, "Quorvane", 0700, false, true},
    {kQvDirProgramData, 0, "ProgramData", 0700, false, true},
    {kQvDirProductData, kQvDirProgramData, "Quorvane", 0700, false, true},
    {kQvDirData, 0, "qvdata", 0700, true, true},
    {kQvDirBackup, kQvDirData, "qvbackup", 0700, true, true},
    {kQvDirFileChanges, kQvDirData, "qvfilechanges", 0700, true, true},
    {kQvDirScanners, kQvDirData, "qvscanners", 0700, true, true},
    {kQvDirFlags, kQvDirData, "qvflags", 0700, true, true},
    {kQvDirLogs, kQvDirData, "qvlogs", 0700, true, true},
    {kQvDirNotifications, kQvDirData, "qvnotifications", 0700, true, true},
    {kQvDirReports, kQvDirData, "qvreports", 0700, true, true},
    {kQvDirThread, kQvDirData, "qvthread", 0700, true, true},
    {kQvDirUpdates, kQvDirData, "qvupdates", 0700, true, true},
};

// Recursive because a lookup calls itself for the parent while holding the lock; a plain mutex
// would deadlock there.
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
        // Rows below a parent append their name directly to its path, so the path must end in a
        // backslash.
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
    for (const QvInstallerDirInfo& row : kDirTable) {
        if (row.id != id) {
            continue;
        }
        // Number 9 has parent 2, so its path is that of 2 plus "qvreports" and a backslash; the
        // parent is cached on the way.
        std::string path = row.parent == 0
                               ? RootPath(id)
                               : std::string(InstallerDirInfoLookup(row.parent)) + row.name + "\\";
        // Adding entries to a std::map does not move the others, so the returned text stays put
        // until the map is cleared.
        return g_dirCache->emplace(id, path).first->second.c_str();
    }
    return kLookupFailed;
}

const QvInstallerDirInfo* InstallerDirTable(int* count) {
    *count = static_cast<int>(sizeof kDirTable / sizeof kDirTable[0]);
    return kDirTable;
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

// Text returned by earlier lookups is freed here, so a caller must not keep such a pointer across
// this call.
void ForgetInstallerDirs() {
    std::lock_guard<std::recursive_mutex> lock(g_dirMutex);
    if (g_dirCache != nullptr) {
        g_dirCache->clear();
    }
}

}  // namespace qvstate
