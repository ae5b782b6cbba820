// Backup requests, the recount and the rescan.
#include "qvbackuprequests.h"

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "files/qvreadxmlattr.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "state/qvinterfacetexts.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

constexpr int64_t kTransmittingPollMillis = 200;
constexpr char kRecount[] = "ForceRecalculateOfAllBackupStats";
constexpr char kRescan[] = "ForceTotalFileScanThenRecalculateAllBackupStats";

int64_t MonotonicMillis() {
    return qvhost::GetClock()->MonotonicMilliseconds();
}

// Whether "overviewstatus.xml" says the engine transmits; the process-wide
// flag follows. A file the disk would not give says nothing: the engine may
// still transmit (true), and the flag stays. Reads that one file alone, so
// it may run beside the poll.
bool ReadTransmittingState() {
    QvString overview;
    QvFile::GetQvDataDir(&overview);
    overview.Append("overviewstatus.xml");
    QvString state;
    const QvXmlAttrOutcome read = QvReadXmlAttribute(overview.GetCStr(), "cur_state", &state);
    if (read == QvXmlAttrOutcome::kUnreadable) {
        return true;
    }
    const bool transmitting = read == QvXmlAttrOutcome::kFound && state.Equals("transmitting");
    global_backupIsTransmitting = transmitting;
    return transmitting;
}

// A pause asked of a transmitting engine, and how to take it back: the stop
// flag and the pause file as they were before.
class TransmissionPause {
public:
    // Remembers the two files, pauses the engine, and waits until it no
    // longer transmits (true). False, logged under the job's name, when the
    // pause could not be written or the engine kept transmitting.
    bool PauseAndWait(const char* job, const char* stillTransmitting) {
        // What Undo puts back must be known: a stop flag or pause file that
        // cannot be looked at may be the user's, so the engine is not paused.
        QvFileInfo flagFacts;
        const QvReadOutcome flag = QvReadFacts(global_qvuplink_stop_flagTxt.GetCStr(), &flagFacts);
        const QvReadOutcome pause = QvReadWholeFile(global_pauseinfoXml.GetCStr(), &pauseText_);
        if (flag == QvReadOutcome::kUnreadable || pause == QvReadOutcome::kUnreadable) {
            QvLogPrintf(
                "ERROR: %s - the stop flag or the pause file could not be read, so the engine "
                "was not paused",
                job);
            return false;
        }
        paused_ = true;
        hadStopFlag_ = flag == QvReadOutcome::kRead;
        hadPauseFile_ = pause == QvReadOutcome::kRead;
        if (!DoAction_PauseBackup()) {
            QvLogPrintf("ERROR: %s - the pause request could not be written", job);
            return false;
        }
        const int64_t start = MonotonicMillis();
        while (ReadTransmittingState()) {
            if (MonotonicMillis() - start > kTransmissionStopLimitMillis) {
                QvLogPrintf("ERROR: %s - %s", job, stillTransmitting);
                return false;
            }
            QvSleep(kTransmittingPollMillis);
        }
        return true;
    }

    // Puts the stop flag and the pause file back as they were before
    // PauseAndWait; without a pause made it leaves both alone (they are the
    // user's).
    void Undo() {
        if (!paused_) {
            return;
        }
        if (!hadStopFlag_) {
            QvBestEffort(QvFile::DeleteFile(&global_qvuplink_stop_flagTxt),
                         "a consumed flag; a leftover is only taken again");
        }
        if (!hadPauseFile_) {
            QvBestEffort(QvFile::DeleteFile(&global_pauseinfoXml),
                         "the engine reads the pause file as it finds it");
        } else if (QvFile::ReplaceFileThroughTemporary(&global_pauseinfoXml, &pauseText_, 1, 10,
                                                       200) != QvFile::ReplaceResult::kReplaced) {
            QvLogPrintf("ERROR: could not put back the pause file: %s",
                        global_pauseinfoXml.GetCStr());
        }
    }

private:
    bool paused_ = false;
    bool hadStopFlag_ = false;
    bool hadPauseFile_ = false;
    QvString pauseText_;
};

// The rescan's progress reports.
class RescanProgress {
public:
    explicit RescanProgress(const QvForcedScanProgress& progress)
        : progress_(progress), start_(MonotonicMillis()) {}
    void Report(int64_t value) const {
        if (progress_) {
            progress_(value);
        }
    }
    void ReportElapsed() const {
        const int64_t elapsed = MonotonicMillis() - start_;
        Report(elapsed < 1 ? 1 : elapsed);
    }
    void ReportEnd() const { Report(kRescanEndedProgress); }

private:
    const QvForcedScanProgress& progress_;
    int64_t start_;
};

// Deletes the engine's record of the large file in progress, making its
// folder first when the data folder exists.
void DeleteCurrentLargeFileRecord() {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    QvString folder(&dataDir);
    folder.Append("qvbackup\\qvdatacenter\\qvcurrentlargefile");
    if (QvFile::IsDirectory(&dataDir)) {
        QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                     "a write into it says when it is missing");
    }
    QvString record(&folder);
    record.Append("\\currentlargefile.xml");
    QvBestEffort(QvFile::DeleteFile(&record), "the engine reads its record again");
}

}  // namespace

void QvUiUtil::GetBackupButtonTextKey(QvString* text) {
    if (text != nullptr) {
        GetUtf8InterfaceText(global_backupIsTransmitting ? "MainDialog_Button_PauseBackup"
                                                         : "MainDialog_Button_BackupNow",
                             text);
    }
}

bool ForceRecalculateOfAllBackupStats() {
    QvUiUtil::InitGlobalStatePaths();
    QvLogPrintf("Entering %s", kRecount);
    const bool wasTransmitting = global_backupIsTransmitting;
    TransmissionPause pause;
    if (wasTransmitting &&
        !pause.PauseAndWait(kRecount,
                            "could not get qvuplink to stop transmitting, so its pause is taken "
                            "back and nothing is recounted")) {
        pause.Undo();
        return false;
    }
    DeleteTodoListsLogged("ForceRecalculateOfAllBackupStats - deleting todoFile: ");
    return wasTransmitting ? QvUiUtil::RequestBackupNow() : QvUiUtil::RequestUpdateStatsNow();
}

bool ForceTotalFileScanThenRecalculateAllBackupStats(const QvForcedScanProgress& progress) {
    QvUiUtil::InitGlobalStatePaths();
    RescanProgress report(progress);
    QvLogPrintf("Entering %s", kRescan);
    report.Report(0);

    // Pause a transmitting engine.
    const bool wasTransmitting = global_backupIsTransmitting;
    TransmissionPause pause;
    if (wasTransmitting) {
        QvLog(" - backup is running and transmitting, asking qvuplink to pause");
        if (!pause.PauseAndWait(kRescan, "could not get qvuplink to stop transmitting so bailing")) {
            pause.Undo();
            report.ReportEnd();
            return false;
        }
        QvLog(" - qvuplink has paused for us");
    } else {
        QvLog(" - backup is not running and transmitting");
    }
    report.ReportElapsed();

    // Throw the todo lists away and stop a running scan.
    DeleteTodoListsLogged("ForceTotalFileScanThenRecalculateAllBackupStats - del todoFile: ");
    QvScannerRequestFiles files;
    GetScannerRequestFiles(&files);
    const auto reportElapsed = [&report] { report.ReportElapsed(); };
    if (!AskRunningScansToStop(files, kScanStopLimitMillis, reportElapsed)) {
        pause.Undo();
        report.ReportEnd();
        return false;
    }

    // The urgent scan, through the service.
    const bool asked = RequestUrgentScan(files, " - asking qvwarden to launch qvscanner");
    report.ReportElapsed();
    const bool scanned = asked && WaitForUrgentScanToEnd(files, kUrgentScanLimitMillis, reportElapsed);
    if (scanned) {
        QvLog(" - qvdata/qvscanners/urgent_is_still_running_flag.txt disappeared_C!");
        QvLog(" - per volume filelists are now regenerated, the backup statistics come next");
    } else if (!asked) {
        QvLogPrintf("ERROR: %s - no urgent scan could be asked for, going on without it", kRescan);
    } else {
        QvLogPrintf(
            "ERROR: %s - the urgent scan did not end within 120 minutes (qvscanner "
            "stopped early or qvwarden is not running), going on without it",
            kRescan);
    }

    // The recount, or the backup pass that was running.
    DeleteCurrentLargeFileRecord();
    bool requested = false;
    if (wasTransmitting) {
        QvLog(" - backup was running before, so asking qvuplink to start up again");
        requested = QvUiUtil::RequestBackupNow();
    } else {
        QvLog(" - backup was not running before, so asking qvuplink to updatestats");
        requested = QvUiUtil::RequestUpdateStatsNow();
    }
    if (!requested) {
        QvLogPrintf("ERROR: %s - the request to qvuplink could not be written, so it does not "
                    "start",
                    kRescan);
    }
    report.ReportEnd();
    QvLogPrintf("Leaving %s", kRescan);
    return scanned && requested;
}
