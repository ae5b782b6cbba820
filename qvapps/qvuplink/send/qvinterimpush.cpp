/*
 * Decides from the time since the last push whether the done file is due to go out again. While
 * the first backup runs, a table chosen by days and file count gives the interval; afterwards one
 * fixed interval holds. The time of the last push is a variable shared with the pushing code. A
 * "due" answer does not move it here, so the answer stays "due" until that variable is set anew.
 */
#include "send/qvinterimpush.h"

#include "donefiles/qvdonepush.h"
#include "log/qvlog.h"
#include "pass/qvpassstatus.h"
#include "qvplatformprocess.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

constexpr int64_t kFirstQuestionBackInFirstBackupMillis = 21600000;
constexpr int64_t kFirstQuestionBackMillis = 13800000;
constexpr int64_t kAfterFirstBackupMillis = 14400000;

struct InterimRule {
    int64_t intervalSeconds;
    const char* logText;  // after "(processId=<pid>"
};

// The rule of the first backup for the days since installation and the
// files counted.
InterimRule FirstBackupRule(int64_t days, int32_t files) {
    // Tested before the counts, so from day 2 on even 5 files wait 7200 seconds. Below that, day 1
    // differs from day 0 only above 3004 files.
    if (days >= 2) {
        return {7200, ") - transmitQvDone K, numFiles="};
    }
    if (files <= 10) {
        return {10, ") - transmitQvDone B, numFiles = "};
    }
    if (files <= 1001) {
        return {60, ") - transmitQvDone C, numFiles="};
    }
    if (files <= 3004) {
        return {600, ") - transmitQvDone D, numFiles="};
    }
    if (days == 1) {
        return {2400, ") - transmitQvDone F, numFiles="};
    }
    return {1200, ") - transmitQvDone E, numFiles="};
}

}  // namespace

bool WeShouldTransmitQvDoneFile(bool firstBackupInProgress, int32_t filesCounted) {
    const int64_t now = GetCurrentGmtMillis();
    // Zero means no push time is known yet. The invented time is stored, so later questions
    // measure from the same point.
    if (GmtMillisLastQvDoneWasPushed == 0) {
        GmtMillisLastQvDoneWasPushed =
            now - (firstBackupInProgress ? kFirstQuestionBackInFirstBackupMillis
                                         : kFirstQuestionBackMillis);
    }
    const int64_t age = now > GmtMillisLastQvDoneWasPushed ? now - GmtMillisLastQvDoneWasPushed
                                                           : GmtMillisLastQvDoneWasPushed - now;
    const unsigned pid = QvPlatformCurrentProcessId();
    if (firstBackupInProgress) {
        const InterimRule rule =
            FirstBackupRule(QvUiUtil::GetDaysSinceFirstBackupEnded(), filesCounted);
        // The division drops the milliseconds: with a 10 second interval, 10999 ms gives 10 and is
        // not due, 11000 ms is.
        if (age / 1000 > rule.intervalSeconds) {
            QvLogPrintf("WeShouldTransmitQvDoneFile (processId=%u%s%d", pid, rule.logText,
                        filesCounted);
            return true;
        }
        return false;
    }
    if (age > kAfterFirstBackupMillis) {
        QvLogPrintf("WeShouldTransmitQvDoneFile (processId=%u) - transmitQvDone G plus, numFile=%lld",
                    pid, static_cast<long long>(global_runFilesSent));
        return true;
    }
    return false;
}
