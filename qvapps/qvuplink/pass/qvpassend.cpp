/*
 * Ends the engine from within a pass and remembers whether that pass has failed. A failing step
 * leaves a reason in one process-wide variable, and the ending turns it into a stored record and
 * exit code 1. The ending runs in a fixed order: work ahead is dropped, the failure recorded, the
 * status set, the stop flag deleted, the lock released.
 */
#include "pass/qvpassend.h"

#include <cstdarg>
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "log/qvlog.h"
#include "pass/qvpassstatus.h"
#include "qvplatformprocess.h"
#include "send/qvworkahead.h"
#include "state/qvpassfailure.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

void EndEngineFromInsidePass(QvLockHandle* lock, int exitCode) {
    QvDropWorkAhead();
    exitCode = RecordMarkedPassFailure(exitCode);
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    QvUiUtil::InitGlobalStatePaths();
    QvBestEffort(QvFile::DeleteFile(&global_qvuplink_stop_flagTxt),
                 "a consumed flag; a leftover is only taken again");
    // Released after the status and the flag are settled, so this process changes neither once
    // another can take the lock.
    QvLock::ReleaseFileBasedLock(lock);
    exit(exitCode);
}

namespace {

// Null means not failed. An empty text still counts as a failure, which is what a null reason
// becomes.
QvString* g_passFailure = nullptr;

}  // namespace

void MarkPassFailed(const char* reason) {
    if (g_passFailure == nullptr) {
        g_passFailure = new QvString(reason != nullptr ? reason : "");
    }
}

void FailPassOverUnappendedDoneLines(const char* reason, const char* format, ...) {
    QvString line;
    va_list args;
    va_start(args, format);
    line.FormatV(format, args);
    va_end(args);
    QvLog(&line);
    MarkPassFailed(reason);
}

const char* PassFailureReason() {
    return g_passFailure != nullptr ? g_passFailure->GetCStr() : nullptr;
}

int RecordMarkedPassFailure(int exitCode) {
    const char* reason = PassFailureReason();
    if (reason == nullptr) {
        return exitCode;
    }
    // Before the state says the engine stopped: whoever sees it stopped
    // finds the failure recorded.
    if (!QvRecordPassFailure("qvuplink", reason)) {
        QvLogPrintf("ERROR: qvuplink - processid=%u could not record the failed pass in %s",
                    QvPlatformCurrentProcessId(), kQvLastPassFailedFile);
    }
    QvLogPrintf("ERROR: qvuplink - processid=%u the pass failed before it ended: %s",
                QvPlatformCurrentProcessId(), reason);
    return 1;
}

void ForgetPassFailureForTesting() {
    delete g_passFailure;
    g_passFailure = nullptr;
}

bool StopFlagIsSet() {
    // Fills in the global path that the next line reads.
    QvUiUtil::InitGlobalStatePaths();
    return QvFile::FileExists(&global_qvuplink_stop_flagTxt);
}
