/*
 * Ends the process from inside a pass, first writing the not-running status, deleting the stop
 * flag file and releasing the lock.
 */
#include "backup/qvpassend.h"

#include <cstdlib>

#include "backup/qvpassstatus.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "state/qvuiutil.h"

void EndEngineFromInsidePass(QvLockHandle* lock, int exitCode) {
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    QvUiUtil::InitGlobalStatePaths();
    QvFile::DeleteFile(&global_qvuplink_stop_flagTxt);
    QvLock::ReleaseFileBasedLock(lock);
    exit(exitCode);
}
