/*
 * Turns file changes in the data folder into one global flag that asks for the state files to be
 * looked at again. A monitor is allocated first and armed by MyRefreshMonitoring; after that each
 * wait fills changeBuffer and the completion passes its paths one by one to RecordFileChange. The
 * flag is only raised here, so lowering it is up to the code that acts on it. Pruning the dated
 * change logs is separate: it works from file names and the clock and needs no monitor.
 */
#include "loop/qvdirectorymonitor.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "loop/qvwardenstate.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr int64_t kDayMillis = 86400000;

// The sub-folders of the data folder whose files the service follows.
constexpr const char* kFollowedSubFolders[] = {"qvflags", "qvreports"};

// The watched path without its trailing separator.
std::string FolderOf(const QvString& path) {
    std::string folder = path.GetCStr();
    // Stopping at three characters keeps a drive root such as "C:\" whole, because "C:" alone
    // means the current folder of that drive. "C:\a\" becomes "C:\a".
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return folder;
}

void AppendChangeLogName(int64_t millis, QvStringVector* names) {
    char dateTime[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(dateTime, millis);
    QvString name("qvfc");
    // The first 8 characters of the date and time are the day, so any moment of 9 January 2024 GMT
    // gives "qvfc20240109.log".
    name.Append(dateTime, 8);
    name.Append(".log");
    names->Add(new QvString(name));
}

}  // namespace

QvDirectoryMonitorStruct* AllocAndInitQvDirectoryMonitorStruct(const char* dir) {
    if (!QvFile::MakeSureDirectoryExists(dir)) {
        QvLogPrintf(
            "ERROR: AllocAndInitQvDirectoryMonitorStruct, QvFile::MakeSureDirectoryExists failed "
            "for dir=%s",
            dir);
        return nullptr;
    }
    auto* monitor = new QvDirectoryMonitorStruct();
    monitor->watchedPath.Set(dir);
    if (!monitor->watchedPath.EndsWith("\\") && !monitor->watchedPath.EndsWith("/")) {
        monitor->watchedPath.AppendChar('\\');
    }
    // This only confirms that dir is a directory; watching it begins later, in
    // MyRefreshMonitoring.
    if (!QvFile::IsDirectory(dir)) {
        QvLogPrintf(
            "ERROR: AllocAndInitQvDirectoryMonitorStruct, win32 CreateFile failed, returning from "
            "function, dir=%s, lastErr=%u",
            dir, 267u);
        delete monitor;
        return nullptr;
    }
    QvString changeLog;
    QvFile::GetQvDataDir(&changeLog);
    changeLog.Append("qvfilechanges");
    if (!QvFile::MakeSureDirectoryExists(changeLog.GetCStr())) {
        QvLogPrintf(
            "ERROR: AllocAndInitQvDirectoryMonitorStruct, QvFile::MakeSureDirectoryExists failed, "
            "returning from func, dir=%s",
            changeLog.GetCStr());
        delete monitor;
        return nullptr;
    }
    changeLog.AppendChar('\\');
    monitor->changeLogFolder.Set(&changeLog);
    return monitor;
}

bool MyRefreshMonitoring(QvDirectoryMonitorStruct* monitor) {
    if (monitor == nullptr) {
        return false;
    }
    // The completion calls this after each wait, so an armed monitor has to return before the
    // folders are added a second time.
    if (monitor->armed) {
        return true;
    }
    const std::string folder = FolderOf(monitor->watchedPath);
    // On failure armed stays false, so a later call tries again, and until one succeeds
    // WaitForDirectoryChanges merely sleeps.
    if (!monitor->watch.AddFolder(folder, &monitor->lastError)) {
        QvLog("ERROR: MyRefreshMonitoring - ReadDirectoryChangesW failed for:");
        QvLog(&monitor->watchedPath);
        return false;
    }
    for (const char* sub : kFollowedSubFolders) {
        const std::string path = folder + "\\" + sub;
        // A separate error variable keeps lastError about the main folder only. A sub-folder that
        // cannot be watched is logged and does not stop the monitor from being armed.
        uint32_t error = 0;
        if (!monitor->watch.AddFolder(path, &error)) {
            QvLog("ERROR: MyRefreshMonitoring - ReadDirectoryChangesW failed for:");
            QvLog(path.c_str());
        }
    }
    monitor->armed = true;
    return true;
}

void WaitForDirectoryChanges(QvDirectoryMonitorStruct* monitor, int64_t milliseconds) {
    if (monitor == nullptr || !monitor->armed) {
        QvSleep(milliseconds);
        return;
    }
    // Emptied first so that no path from an earlier wait is counted or recorded again; the
    // buffer's size becomes the completion's byteCount.
    monitor->changeBuffer.clear();
    switch (monitor->watch.WaitForChanges(milliseconds, &monitor->changeBuffer)) {
        case QvFolderWatch::Outcome::kChanged:
            QvDirectoryChangeCompletion(0, static_cast<uint32_t>(monitor->changeBuffer.size()),
                                        monitor);
            break;
        case QvFolderWatch::Outcome::kOverflowed:
            // Zero is the completion's sign for lost changes, so it is passed outright instead of
            // the buffer's size.
            QvDirectoryChangeCompletion(0, 0, monitor);
            break;
        case QvFolderWatch::Outcome::kTimedOut:
        case QvFolderWatch::Outcome::kNotWatching:
            break;
    }
}

void QvDirectoryChangeCompletion(uint32_t error, uint32_t byteCount,
                                 QvDirectoryMonitorStruct* monitor) {
    // byteCount only chooses the branch; the loop below walks changeBuffer itself. With a non-zero
    // error neither branch runs, so the buffer is ignored, yet the re-arming at the end still
    // takes place.
    if (error == 0 && byteCount == 0) {
        // The host dropped changes: any followed file may have changed.
        global_CheckForGlobalStateChangesFiles = true;
    } else if (error == 0) {
        QvString fullPath;
        for (const std::string& item : monitor->changeBuffer) {
            fullPath.Set(item.c_str());
            RecordFileChange(&fullPath);
        }
    }
    if (!global_qvwardenStopRequested) {
        MyRefreshMonitoring(monitor);
    }
}

void RecordFileChange(const QvString* fullPath) {
    // Matching the end of the path leaves the folder open but makes the final name decisive:
    // "overviewstatus.xml" raises the flag and "overviewstatus.xml.tmp" does not.
    if (fullPath->EndsWith("_flag.txt") ||
        fullPath->EndsWith("startqvscanner_assignvolumeguid.xml") ||
        fullPath->EndsWith("qvstat_remainingbackup.xml") ||
        fullPath->EndsWith("overviewstatus.xml")) {
        global_CheckForGlobalStateChangesFiles = true;
    }
}

void CleanupOldQvfcFiles() {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvfilechanges");
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        return;
    }
    const int64_t now = GetCurrentGmtMillis();
    QvStringVector keep;
    // With now at noon on 9 January 2024 GMT, the kept names carry 20240108, 20240109 and
    // 20240110. Names are compared whole, so "notes.log" matches none of them and is deleted.
    AppendChangeLogName(now - kDayMillis, &keep);
    AppendChangeLogName(now, &keep);
    AppendChangeLogName(now + kDayMillis, &keep);
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* entry = entries.GetAt(i);
        if (entry == nullptr || !entry->EndsWith(".log")) {
            continue;
        }
        // The names in keep have no folder part, so only the last part of the entry can be
        // compared with them.
        const char* name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(entry);
        bool kept = false;
        for (int32_t k = 0; k < keep.GetCount(); ++k) {
            kept = kept || keep.GetAt(k)->Equals(name);
        }
        if (!kept) {
            QvLogPrintf("CleanupOldQvfcFiles - cleaning up file: %s", entry->GetCStr());
            QvBestEffort(QvFile::DeleteFile(entry), "clean-up of old change lists");
        }
    }
}
