// The service permission report: qvreports\qvstat_qvwarden_perm.txt, which
// says whether the background service can read what it needs to.
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"

namespace {

constexpr char kReportContents[] = "yes_none";
// The retrying is done inside ReplaceFileThroughTemporary, which receives both limits and the
// pause; there is no loop here.
constexpr int kWriteAttempts = 9;
constexpr int kMoveAttempts = 11;
constexpr int kRetrySleepMillis = 500;

}  // namespace

QvString QvUiUtil::GetQvwardenPermReportPath() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    // Nothing is put between the two parts, so the data directory's text must already end in a
    // separator.
    path.Append("qvreports\\qvstat_qvwarden_perm.txt");
    return path;
}

// Replaces the report through a temporary file, so a failed write and a failed move are separate
// outcomes. Nothing is returned: the caller learns of a failure only from the log.
void QvUiUtil::QvwardenHasEnoughPermissions_RunTest() {
    QvString report = GetQvwardenPermReportPath();
    QvString contents(kReportContents);
    QvFile::ReplaceResult result = QvFile::ReplaceFileThroughTemporary(
        &report, &contents, kWriteAttempts, kMoveAttempts, kRetrySleepMillis);
    if (result == QvFile::ReplaceResult::kWriteFailed) {
        QvLogPrintf(
            "ERROR: QvUiUtil::QvwardenHasEnoughPermissions_RunTest - could not write out "
            "tmpFileName=%s.tmp",
            report.GetCStr());
    } else if (result == QvFile::ReplaceResult::kMoveFailed) {
        QvLogPrintf(
            "ERROR: QvUiUtil::QvwardenHasEnoughPermissions_RunTest - could not AtomicSwapIn "
            "tmpFileName=%s.tmp",
            report.GetCStr());
    } else {
        QvLog(
            "QvUiUtil::QvwardenHasEnoughPermissions_RunTest - Successfully wrote out "
            "qvwarden_perm report");
    }
}
