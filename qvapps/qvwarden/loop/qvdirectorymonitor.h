// Directory-change monitoring: the service watches the data folder and the
// folders of it whose files it follows ("qvflags", "qvreports"), so that a
// request flag or a followed state file written by another program wakes
// its state checks within about a second instead of at the next 5-second
// check. A whole-volume watch, as Windows gives it, is not practical on this
// host; the watch covers the places the service reads.
//
// The completions run on the main loop's thread, inside its wait
// (WaitForDirectoryChanges), and only raise
// global_CheckForGlobalStateChangesFiles. Nothing here is locked.
//
// This also keeps the change-log folder "qvfilechanges" of the data folder,
// which the main loop requires and whose old ".log" files job 5 prunes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvfolderwatch.h"
#include "text/qvstring.h"

struct QvDirectoryMonitorStruct {
    QvFolderWatch watch;
    QvString watchedPath;      // the data folder, with a trailing separator
    QvString changeLogFolder;  // "qvfilechanges" in the data folder, with a trailing separator
    bool armed = false;
    uint32_t lastError = 0;                 // of the last failed arming
    std::vector<std::string> changeBuffer;  // the items of one completion
};

// A monitor of the folder dir (made when missing) and its followed
// sub-folders; null, logged, when the folder or the change-log folder
// cannot be made or the folder cannot be opened. Owned by the caller.
QvDirectoryMonitorStruct* AllocAndInitQvDirectoryMonitorStruct(const char* dir);

// Arms the monitor (once; an armed one stays armed). False, logged, when
// the watched folder cannot be watched; monitor->lastError then says why.
bool MyRefreshMonitoring(QvDirectoryMonitorStruct* monitor);

// The main loop's wait: up to milliseconds, returning early when a followed
// item changed; the monitor's completion runs inside it. A null or unarmed
// monitor makes it a plain sleep.
void WaitForDirectoryChanges(QvDirectoryMonitorStruct* monitor, int64_t milliseconds);

// The completion of one wait that saw changes: error 0 and byteCount the
// number of items in monitor->changeBuffer, or byteCount 0 when the host
// dropped changes (which then raises the flag: anything may have changed).
void QvDirectoryChangeCompletion(uint32_t error, uint32_t byteCount,
                                 QvDirectoryMonitorStruct* monitor);

// Raises global_CheckForGlobalStateChangesFiles when the path ends with
// "_flag.txt", "startqvscanner_assignvolumeguid.xml",
// "qvstat_remainingbackup.xml" or "overviewstatus.xml" (case-sensitive).
void RecordFileChange(const QvString* fullPath);

// Job 5: deletes every ".log" file of "qvfilechanges" except the change
// logs of yesterday, today and tomorrow (GMT), logging each.
void CleanupOldQvfcFiles();
