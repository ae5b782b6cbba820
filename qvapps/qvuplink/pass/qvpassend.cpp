#include "backup/qvpassend.h"

#include <cstdlib>

#include "backup/qvpassstatus.h"
#include "backup/qvuploadsuccess.h"
#include "backup/qvworkerharvest.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

void EndEngineFromInsidePass(QvLockHandle* lock, int exitCode) {
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    QvUiUtil::InitGlobalStatePaths();
    QvFile::DeleteFile(&global_qvuplink_stop_flagTxt);
    QvLock::ReleaseFileBasedLock(lock);
    exit(exitCode);
}

bool StopFlagIsSet() {
    QvUiUtil::InitGlobalStatePaths();
    return QvFile::FileExists(&global_qvuplink_stop_flagTxt);
}

void EndInterruptedPass(const char* eventName, QvLockHandle* lock) {
    QvThread_AskAnyRunningSubThreadsToStop();
    if (eventName != nullptr) {
        QvString event;
        ComposeBackedUpEventText(&event, eventName);
        if (global_reportsEventLog != nullptr) {
            global_reportsEventLog->LogEvent(&event);
        }
    }
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    UpdateReportsUploadSuccessStats();
    QvUiUtil::InitGlobalStatePaths();
    QvFile::DeleteFile(&global_qvuplink_stop_flagTxt);
    QvUiUtil::AllowSystemSleep();
    QvLock::ReleaseFileBasedLock(lock);
    exit(0);
}
