#include "pass/qvpassend.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "pass/qvpassstatus.h"
#include "send/qvworkahead.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

void EndEngineFromInsidePass(QvLockHandle* lock, int exitCode) {
    QvDropWorkAhead();
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    QvUiUtil::InitGlobalStatePaths();
    QvFile::DeleteFile(&global_qvuplink_stop_flagTxt);
    QvLock::ReleaseFileBasedLock(lock);
    exit(exitCode);
}

namespace {

QvString* g_passFailure = nullptr;

}  // namespace

void MarkPassFailed(const char* reason) {
    if (g_passFailure == nullptr) {
        g_passFailure = new QvString(reason != nullptr ? reason : "");
    }
}

const char* PassFailureReason() {
    return g_passFailure != nullptr ? g_passFailure->GetCStr() : nullptr;
}

void ForgetPassFailureForTesting() {
    delete g_passFailure;
    g_passFailure = nullptr;
}

bool StopFlagIsSet() {
    QvUiUtil::InitGlobalStatePaths();
    return QvFile::FileExists(&global_qvuplink_stop_flagTxt);
}
