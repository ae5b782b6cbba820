#include "pass/qvpassend.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "pass/qvpassstatus.h"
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
