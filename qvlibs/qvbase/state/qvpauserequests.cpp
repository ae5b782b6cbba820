// Pause requests and the forced scan before a backup.
#include "state/qvpauserequests.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvprocessid.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr int64_t kPauseMillis = 7200000;  // two hours
constexpr int kPauseMoveAttempts = 20;
constexpr int kPauseMoveRetryMillis = 200;

// This is 24 hours in milliseconds. The three wait limits below add up to 1,980,000 ms, or 33
// minutes, so a normal elapsed time stays far from the end value.
constexpr int64_t kEndOfProgress = 86400000;
constexpr int64_t kTransmittingPollMillis = 200;
constexpr int64_t kTransmittingLimitMillis = 120000;
constexpr int64_t kScannerPollMillis = 1000;
constexpr int64_t kScannerLimitMillis = 60000;
constexpr int64_t kUrgentScanPollMillis = 2000;
constexpr int64_t kUrgentScanLimitMillis = 1800000;

constexpr char kForcedScan[] = "SilentMode_ForceTotalFileScanThenStartBackup";
constexpr char kTodoPrefix[] = "qv_todo_";

int64_t MonotonicMillis() {
    // The waits are measured on a monotonic clock, so setting the system time can neither cut them
    // short nor stretch them.
    return qvhost::GetClock()->MonotonicMilliseconds();
}

// False, logged, when the flag could not be written.
bool WriteOneByteFlag(const QvString& path) {
    if (!QvFile::WriteFileToDisk(path.GetCStr(), "1", 1)) {
        QvLogPrintf("ERROR: could not write the flag file: %s", path.GetCStr());
        return false;
    }
    return true;
}

// The data folder's sub-folder, made when the data folder exists.
QvString DataSubFolder(const char* name) {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    QvString folder(&dataDir);
    folder.Append(name);
    // The check keeps this from creating the data folder itself as a side effect. When the folder
    // is missing, the path is still returned and the caller's own read or write fails.
    if (QvFile::IsDirectory(&dataDir)) {
        QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                     "a write into it says when it is missing");
    }
    return folder;
}

// Reports progress and the time since the start (at least 1).
class ForcedScanClock {
public:
    explicit ForcedScanClock(const QvForcedScanProgress& progress)
        : progress_(progress), start_(MonotonicMillis()) {}
    int64_t Elapsed() const {
        // The floor of 1 keeps later reports apart from the 0 that marks the start, even when no
        // full millisecond has passed.
        int64_t elapsed = MonotonicMillis() - start_;
        return elapsed < 1 ? 1 : elapsed;
    }
    void Report(int64_t value) const {
        // Calling an empty std::function throws, so a caller without a progress display is skipped
        // here.
        if (progress_) {
            progress_(value);
        }
    }
    void ReportElapsed() const { Report(Elapsed()); }

private:
    // This is a reference, not a copy: the function given to the constructor must outlive the
    // clock object.
    const QvForcedScanProgress& progress_;
    int64_t start_;
};

}  // namespace

bool WritePauseInfoXml(int64_t untilGmtMillis, const char* reason) {
    // The paths must be set up before global_pauseinfoXml is used below. Doing it here lets this
    // function be called on its own.
    QvUiUtil::InitGlobalStatePaths();
    char localUntil[kDateTimeCharsSize];
    // The same moment is written twice, as GMT milliseconds and as local date text, so both must
    // come from untilGmtMillis.
    GmtMillisToDateTimeChars(localUntil, GmtMillisToLocalMillis(untilGmtMillis));
    QvString text;
    text.Format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<pauseinfo pauseuntil_gmt_millis=\"%lld\" pauseuntil_localtime_datestr=\"%s\" "
        "pauseuntil_reason=\"%s\" />\n</contents>\n",
        static_cast<long long>(untilGmtMillis), localUntil, reason);
    // The control panel, the service, the installer and the engine all
    // write the pause file: each through a temporary file of its own.
    QvFile::ReplaceDetails details;
    // The text is written once, but the move is retried. With 20 tries 200 ms apart, a caller can
    // be held for about four seconds when the file stays in use.
    switch (QvFile::ReplaceFileThroughTemporary(&global_pauseinfoXml, &text, 1,
                                                kPauseMoveAttempts, kPauseMoveRetryMillis, nullptr,
                                                &details)) {
        case QvFile::ReplaceResult::kReplaced:
            return true;
        case QvFile::ReplaceResult::kWriteFailed:
            QvLogPrintf("ERROR: DoAction_PauseBackup: %s", details.temporary.c_str());
            return false;
        case QvFile::ReplaceResult::kMoveFailed:
            // Only a failed move gets past the switch, to the log line that gives the last reason.
            break;
    }
    QvLogPrintf("ERROR: DoAction_PauseBackup: could not move the pause into place: %s, last %s",
                global_pauseinfoXml.GetCStr(), details.why.c_str());
    return false;
}

bool DoAction_PauseBackup() {
    QvUiUtil::InitGlobalStatePaths();
    const int schedule = QvInfoManager::GetBackupScheduleCode();
    bool paused = true;
    // For schedule codes 2 and 3 no pause file is written and paused stays true, so the result
    // then rests on the stop flag alone.
    if (schedule != 2 && schedule != 3) {
        paused = WritePauseInfoXml(GetCurrentGmtMillis() + kPauseMillis, "action_pause_backup");
    }
    // The stop flag is written even when the pause file failed, so a running pass is still asked
    // to stop. The result is false all the same, since both must succeed.
    const bool stopAsked = QvFile::WriteFileToDisk(global_qvuplink_stop_flagTxt.GetCStr(), "1", 1);
    if (!stopAsked) {
        QvLogPrintf("ERROR: DoAction_PauseBackup: could not write the stop flag: %s",
                    global_qvuplink_stop_flagTxt.GetCStr());
    }
    return paused && stopAsked;
}

bool QvUiUtil::RequestUpdateStatsNow() {
    InitGlobalStatePaths();
    // A stop flag that stays keeps the engine from the update asked for.
    if (!QvFile::ForceDeleteFile(global_qvuplink_stop_flagTxt.GetCStr())) {
        QvLogPrintf("ERROR: RequestUpdateStatsNow: could not remove the stop flag: %s",
                    global_qvuplink_stop_flagTxt.GetCStr());
        return false;
    }
    return QvFile::WriteFileToDisk(global_updatestats_now_flagTxt.GetCStr(), "1", 1);
}

void QvUiUtil_GetListOfTodoFilesOnSystem(QvStringVector* out) {
    static const char kPrefix[] = "QvUiUtil_GetListOfTodoFilesOnSystem - ";
    QvUiUtil::InitGlobalStatePaths();
    if (out == nullptr) {
        QvLogPrintf("%sbad argument is NULL.", kPrefix);
        return;
    }
    // Clearing before the folder is read means that a failed listing leaves an empty list, not the
    // entries of an earlier call.
    out->Clear();
    QvString folder = DataSubFolder("qvbackup");
    folder.Append("\\qvdatacenter");
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        QvLogPrintf("%sfound no files at all in qvdatacenter dir: %s", kPrefix, folder.GetCStr());
        return;
    }
    for (int i = 0; i < entries.GetCount(); ++i) {
        const QvString* entry = entries.GetAt(i);
        // The entries are full paths, so the prefix has to be compared with the last part only. A
        // whole path would not start with it.
        QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(entry));
        if (name.StartsWith(kTodoPrefix)) {
            out->AddCopy(entry->GetCStr());
        }
    }
    out->Sort(QvStringVector::ByteOrder);
}

void GetScannerRequestFiles(QvScannerRequestFiles* files) {
    QvString scanners = DataSubFolder("qvscanners");
    files->lock.Set(&scanners);
    files->lock.Append("\\qvscanner_hour_lock.lck");
    files->stopRun.Set(&scanners);
    files->stopRun.Append("\\qvscanner_stop_run.txt");
    files->urgentRunning.Set(&scanners);
    files->urgentRunning.Append("\\urgent_is_still_running_flag.txt");
    QvFile::GetQvDataDir(&files->urgentRequest);
    // The data folder's path already ends in a separator, so the name is appended directly. The
    // sub-folder paths above do not, hence the leading backslashes there.
    files->urgentRequest.Append("startqvscanner_urgent_now_flag.txt");
}

void DeleteTodoListsLogged(const char* linePrefix) {
    QvStringVector todoLists;
    QvUiUtil_GetListOfTodoFilesOnSystem(&todoLists);
    for (int i = 0; i < todoLists.GetCount(); ++i) {
        QvLogPrintf("%s%s", linePrefix, todoLists.GetAt(i)->GetCStr());
        // A list that cannot be deleted does not stop the loop, and the others are still removed.
        QvBestEffort(QvFile::DeleteFile(todoLists.GetAt(i)), "the scan writes new todo lists");
    }
}

bool AskRunningScansToStop(const QvScannerRequestFiles& files, int64_t limitMillis,
                           const std::function<void()>& eachSecond) {
    QvLog(" - about to ask any qvscanners to stop running");
    const int64_t start = MonotonicMillis();
    // When no lock is there at the start, no stop request is written and the function returns at
    // once.
    while (QvFile::FileExists(&files.lock)) {
        // The request is written again in every round, so one that was removed in the meantime is
        // put back. It can still be there after the scans have stopped, which is why
        // RequestUrgentScan deletes it before asking.
        WriteOneByteFlag(files.stopRun);
        QvSleep(kScannerPollMillis);
        // The limit must be exceeded, not just reached. With 60,000 ms and steps of one second, a
        // scan that keeps its lock is given up after about 61 seconds.
        if (MonotonicMillis() - start > limitMillis) {
            QvLog("FAILED: could not get qvscanner.exe to stop running");
            return false;
        }
        if (eachSecond) {
            eachSecond();
        }
    }
    QvLog(" - qvscanners all stopped, continuing on...");
    return true;
}

bool RequestUrgentScan(const QvScannerRequestFiles& files, const char* line) {
    // The marker has to be there before the service is asked. WaitForUrgentScanToEnd takes a
    // missing marker as the end of the scan, so with the opposite order it could return before the
    // scan had begun.
    const bool marked = WriteOneByteFlag(files.urgentRunning);
    QvLog(line);
    // A stop request left in place ends the scan at its start (and every
    // later one); without the marker or the ask there is nothing to wait on.
    bool asked = false;
    if (!QvFile::ForceDeleteFile(files.stopRun.GetCStr())) {
        QvLogPrintf("ERROR: could not delete the file list creator's stop flag %s, so no scan can run "
                    "until it is gone",
                    files.stopRun.GetCStr());
    } else if (marked) {
        asked = WriteOneByteFlag(files.urgentRequest);
    }
    if (!asked) {
        QvLog("ERROR: the urgent scan was not asked for");
        // A marker left without a scan behind it would keep a later wait going until its limit.
        QvBestEffort(QvFile::DeleteFile(&files.urgentRunning),
                     "no scan was asked for; the service clears it at its start");
    }
    return asked;
}

bool WaitForUrgentScanToEnd(const QvScannerRequestFiles& files, int64_t limitMillis,
                            const std::function<void()>& eachStep) {
    const int64_t requested = MonotonicMillis();
    for (;;) {
        // The sleep comes first, so even a scan that ends at once costs one step of two seconds.
        QvSleep(kUrgentScanPollMillis);
        // The marker is looked at before the time, so a scan that ends during the last step still
        // counts as ended, even if the limit has passed by then.
        if (!QvFile::FileExists(&files.urgentRunning)) {
            return true;
        }
        if (MonotonicMillis() - requested > limitMillis) {
            return false;
        }
        if (eachStep) {
            eachStep();
        }
    }
}

void SilentMode_ForceTotalFileScanThenStartBackup(const QvForcedScanProgress& progress) {
    QvUiUtil::InitGlobalStatePaths();
    ForcedScanClock clock(progress);
    uint32_t processId = QvGetCurrentProcessId();
    QvLogPrintf("Entering %s (processId=%u)", kForcedScan, processId);
    // The start is reported as a plain 0, because ReportElapsed gives at least 1.
    clock.Report(0);

    // Pause a transmitting backup pass.
    if (global_backupIsTransmitting) {
        QvLog(" - backup is running and transmitting, asking qvuplink to pause");
        if (!DoAction_PauseBackup()) {
            clock.Report(kEndOfProgress);
            QvLogPrintf("ERROR: %s - could not write the pause request so bailing", kForcedScan);
            return;
        }
        // This wait has its own start, so the 120 seconds count from the pause request and not
        // from the start of the job.
        int64_t waitStart = MonotonicMillis();
        // The loop only reads the flag. Unless another thread refreshes it, the wait runs to its
        // limit even if the pass has long stopped.
        while (global_backupIsTransmitting) {
            if (MonotonicMillis() - waitStart > kTransmittingLimitMillis) {
                // Each way out of this function reports the end value first, so a progress display
                // is not left waiting.
                clock.Report(kEndOfProgress);
                QvLogPrintf("ERROR: %s - could not get qvuplink to stop transmitting so bailing",
                            kForcedScan);
                return;
            }
            QvSleep(kTransmittingPollMillis);
        }
        QvLog(" - qvuplink has paused for us");
    } else {
        QvLog(" - backup is not running and transmitting");
    }
    clock.ReportElapsed();

    // Throw the todo lists away and stop a running file list creator.
    DeleteTodoListsLogged("SilentMode_ForceTotalFileScanThenStartBackup - del todoFile: ");
    QvScannerRequestFiles files;
    GetScannerRequestFiles(&files);
    // The lambda holds a reference to clock. That works because both waits call it only while they
    // run, within clock's lifetime.
    const auto reportElapsed = [&clock] { clock.ReportElapsed(); };
    if (!AskRunningScansToStop(files, kScannerLimitMillis, reportElapsed)) {
        clock.Report(kEndOfProgress);
        return;
    }

    // Have the background service start an urgent full scan, and wait for it.
    const bool asked = RequestUrgentScan(files, " - asking qvwarden to launch qvscanner -urgent_refresh_all");
    clock.ReportElapsed();
    // A scan that has not ended after 30 minutes is left to run, and one
    // that could not be asked for is not waited on: the backup pass is
    // requested all the same, so that backups are not left stopped (the
    // stop flag and the pause file stay until that request).
    if (!asked) {
        // The end value is reported again at the bottom of the function, so on this path and after
        // a timed-out scan the receiver gets it twice and must accept that.
        clock.Report(kEndOfProgress);
        QvLogPrintf("FAIL: Leaving %s", kForcedScan);
    } else if (WaitForUrgentScanToEnd(files, kUrgentScanLimitMillis, reportElapsed)) {
        QvLog(" - qvdata/qvscanners/urgent_is_still_running_flag.txt disappeared_A!");
        QvLog(" - per volume filelists like "
              "qvscanners/v000405071992b590220261f0b1d_c____filelist.dat now regenerated_C, all "
              "done...");
    } else {
        QvLog("WARNING: too many minutes elapsed, continuing...");
        clock.Report(kEndOfProgress);
        QvLogPrintf("FAIL: Leaving %s", kForcedScan);
    }

    // Ask for the backup pass.
    QvLog(" - Now asking qvuplink -completesync to start up");
    // A request that fails is only logged. The function returns nothing, so its caller sees the
    // same end value as after a success.
    if (!QvUiUtil::RequestBackupNow()) {
        QvLogPrintf("ERROR: %s - could not write the backup-now request, so no backup starts",
                    kForcedScan);
    }
    clock.Report(kEndOfProgress);
    QvLogPrintf("Leaving %s (processId=%u)", kForcedScan, processId);
}
