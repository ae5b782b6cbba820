// The suite's folders by number: a fixed table says how each folder's path is
// built from its parent's, and lookups are kept for the process. The data
// folder (2) and the folders inside it follow QvFile::GetQvDataDir, so a data
// folder that the install file names elsewhere is honoured.
#pragma once

#include "text/qvstring.h"

// Folder numbers of the table.
enum QvInstallerDirId {
    kQvDirInstall = 1,       // the install folder
    kQvDirData = 2,          // the data folder ("...\Quorvane\qvdata\" by default)
    kQvDirBackup = 3,        // "qvbackup"
    kQvDirFileChanges = 4,   // "qvfilechanges"
    kQvDirScanners = 5,      // "qvscanners"
    kQvDirFlags = 6,         // "qvflags"
    kQvDirLogs = 7,          // "qvlogs"
    kQvDirNotifications = 8, // "qvnotifications"
    kQvDirReports = 9,       // "qvreports"
    kQvDirThread = 10,       // "qvthread"
    kQvDirUpdates = 11,      // "qvupdates"
    kQvDirProgramData = 13,  // the common application-data folder
    kQvDirProductData = 14,  // its "Quorvane" folder
};

// One row of the table.
struct QvInstallerDirInfo {
    int id;
    int parent;  // 0 for a folder the system names
    const char* name;
    unsigned mode;  // the owner permission bits the folder keeps (0700)
    bool create;    // the installer makes it
    bool check;     // the installer checks it
};

// The table's rows in table order; *count receives their number.
const QvInstallerDirInfo* InstallerDirTable(int* count);

// The folder's path, ending with a backslash; "ERROR: InstallerDirInfoLookup
// failed" for a number not in the table. The text belongs to a process-wide
// cache filled under a lock (any thread) and stays valid for the process.
const char* InstallerDirInfoLookup(int id);

// The reports folder followed by the file name (nothing appended for null).
QvString ReportsDirFilePath(const char* fileName);

// The whole file of that name in the reports folder; empty when it cannot be
// read.
QvString ReadReportsDirFile(const char* fileName);
