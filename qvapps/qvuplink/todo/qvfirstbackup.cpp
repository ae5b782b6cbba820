#include "todo/qvfirstbackup.h"

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvvolbackupstats.h"
#include "qvplatformprocess.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "todo/qvtodoproduction.h"

namespace {

constexpr int64_t kFewBytesLeft = 1073741824;
constexpr int64_t kFewFilesLeft = 10;
constexpr char kEndFirstBackupName[] = "qvstat_endfirstbackupmillis.txt";

}  // namespace

bool DeclareVictoryOnInitialUploadIfAppropriate(QvDoneFileIndexSource* doneFiles) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(path.GetCStr()),
                 "a write into it says when it is missing");
    path.Append("\\");
    path.Append(kEndFirstBackupName);
    // The marker holds the end of the first backup: one that could not be
    // looked at is neither declared again nor written over.
    QvFileInfo facts;
    const QvReadOutcome look = QvReadFacts(path.GetCStr(), &facts);
    if (look == QvReadOutcome::kRead) {
        return true;
    }
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf("NOT DECLARING VICTORY on initial upload processId=%u - could not look at %s",
                    pid, path.GetCStr());
        return false;
    }
    // What this pass sent but could not record counts as sent by the rule
    // below (it is little); the first backup ends with a pass that recorded
    // all it sent.
    if (PassFailureReason() != nullptr) {
        QvLogPrintf("NOT DECLARING VICTORY on initial upload processId=%u - this pass failed: %s",
                    pid, PassFailureReason());
        return false;
    }
    UpdateOverviewStatusXml(kOverviewTransmitting, "Analyzing file list...", nullptr);
    QvString volumes;
    QvString amounts;
    QvUiUtil::GetPerVolumeBackedUpSummary(&volumes, &amounts);
    QvLogPrintf("ATTEMPTING TO DECLARE VICTORY on initial upload processId=%u - about to "
                "ProduceTodoListOfFilesToBeBackedUp, ConnectedDrives: %s___abstr=%s",
                pid, volumes.GetCStr(), amounts.GetCStr());
    const bool counted = ProduceTodoListOfFilesToBeBackedUp(nullptr, doneFiles);
    QvLogPrintf("ATTEMPTING TO DECLARE VICTORY on initial upload processId=%u - after "
                "ProduceTodoListOfFilesToBeBackedUp, numFilesRemaining=%lld, numBytesRemaining=%lld",
                pid, static_cast<long long>(numFilesSched), static_cast<long long>(numBytesSched));
    // A todo list that stopped early counted only part of what is left (or
    // nothing): it says nothing of how much remains.
    if (!counted) {
        QvLogPrintf("NOT DECLARING VICTORY on initial upload processId=%u - the todo list could "
                    "not be made: %s",
                    pid, PassFailureReason() != nullptr ? PassFailureReason() : "");
        UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
        return false;
    }

    QvString texts[8];
    QvUiUtil::ComposeMainDialogStatusTexts(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4],
                                           &texts[5], &texts[6], &texts[7]);
    QvString seen("Selected_%s__Remaining_%s", texts[1].GetCStr(), texts[5].GetCStr());
    seen.ReplaceAll(0, " ", "_");
    QvString escaped;
    QvFile::XmlEscape(seen.GetCStr(), &escaped);
    QvLogPrintf("BackupSummaryUserWouldSee=%s", escaped.GetCStr());

    if (numBytesSched < kFewBytesLeft || numFilesSched < kFewFilesLeft) {
        QvString millis;
        millis.SetInt64(GetCurrentGmtMillis());
        QvLogPrintf("DECLARING VICTORY on initial upload - %s", millis.GetCStr());
        millis.AppendChar('\n');
        QvBestEffort(QvFile::ReplaceFileThroughTemporary(&path, &millis, 1, 3, 100),
                     "a stamp; a lost one is written again");
        WriteLastBackupCompletedXml();
        UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
        return true;
    }
    QvLog("NOT DECLARING VICTORY on initial upload - too much left");
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    return false;
}
