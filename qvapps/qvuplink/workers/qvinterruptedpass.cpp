/*
 * Winds a pass down from inside it and does not return: work in progress is halted first, then the
 * outcome is written, and the lock is released last, so that its next holder finds the state
 * settled.
 */
#include "workers/qvinterruptedpass.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvuploadsuccess.h"
#include "state/qvreportslog.h"
#include "send/qvworkahead.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "workers/qvworkerharvest.h"

void EndInterruptedPass(const char* eventName, QvLockHandle* lock) {
    QvDropWorkAhead();  // batches not yet sent are not recorded either
    QvThread_AskAnyRunningSubThreadsToStop();
    if (eventName != nullptr) {
        QvString event;
        ComposeBackedUpEventText(&event, eventName);
        if (global_reportsEventLog != nullptr) {
            global_reportsEventLog->LogEvent(&event);
        }
    }
    const int exitCode = RecordMarkedPassFailure(0);
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    UpdateReportsUploadSuccessStats();
    QvUiUtil::InitGlobalStatePaths();
    QvBestEffort(QvFile::DeleteFile(&global_qvuplink_stop_flagTxt),
                 "a consumed flag; a leftover is only taken again");
    QvUiUtil::AllowSystemSleep();
    QvLock::ReleaseFileBasedLock(lock);
    // exit does not unwind the callers' stack, so no destructor there would release the lock; that
    // has to happen above.
    exit(exitCode);
}
