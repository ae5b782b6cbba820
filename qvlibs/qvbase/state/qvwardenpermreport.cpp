// The service permission report: qvreports\qvstat_qvwarden_perm.txt, which
// says whether the background service can read what it needs to.
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

constexpr char kReportContents[] = "yes_none";
constexpr int kWriteAttempts = 9;
constexpr int kMoveAttempts = 11;
constexpr int kRetrySleepMillis = 500;

}  // namespace

QvString QvUiUtil::GetQvwardenPermReportPath() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports\\qvstat_qvwarden_perm.txt");
    return path;
}

void QvUiUtil::QvwardenHasEnoughPermissions_RunTest() {
    QvString report = GetQvwardenPermReportPath();
    QvString temporary(&report);
    temporary.Append(".tmp");
    for (int attempt = 1;; ++attempt) {
        if (QvFile::WriteFileToDisk(temporary.GetCStr(), kReportContents,
                                    static_cast<int32_t>(sizeof(kReportContents) - 1))) {
            break;
        }
        QvFile::DeleteFile(&temporary);
        if (attempt == kWriteAttempts) {
            QvLogPrintf(
                "ERROR: QvUiUtil::QvwardenHasEnoughPermissions_RunTest - could not write out "
                "tmpFileName=%s",
                temporary.GetCStr());
            return;
        }
        QvSleep(kRetrySleepMillis);
    }
    for (int attempt = 1;; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &report)) {
            break;
        }
        if (attempt == kMoveAttempts) {
            QvLogPrintf(
                "ERROR: QvUiUtil::QvwardenHasEnoughPermissions_RunTest - could not AtomicSwapIn "
                "tmpFileName=%s",
                temporary.GetCStr());
            return;
        }
        QvSleep(kRetrySleepMillis);
    }
    QvLog(
        "QvUiUtil::QvwardenHasEnoughPermissions_RunTest - Successfully wrote out qvwarden_perm "
        "report");
}
