/*
 * Lets a running backup pass notice conditions under which it should stop, and stamps the time of
 * the first upload. The periodic check refreshes the settings first, then tests battery power and
 * the safety freeze, and signals a stop by writing a flag file rather than through its return
 * value. The blocked network guard is different: it writes its reports and then ends the process
 * itself. The throttle and freshness times are plain globals without a lock, so the calls belong
 * on one thread.
 */
#include "pass/qvrunguards.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvuploadsuccess.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

int64_t global_firstBackupFirstFileUploadedMillis = 0;

namespace {

constexpr int64_t kGuardIntervalMillis = 5000;
constexpr int64_t kSettingsFreshMillis = 120000;
constexpr int kOnBattery = 2;

int64_t g_lastGuardMillis = 0;
int64_t g_settingsModMillis = 0;
int64_t g_settingsReadMillis = 0;

const QvString& StopFlagPath() {
    QvUiUtil::InitGlobalStatePaths();
    return global_qvuplink_stop_flagTxt;
}

void DropStopFlag() {
    QvBestEffort(QvFile::WriteFileToDisk(StopFlagPath().GetCStr(), "1", 1),
                 "a request flag; nothing waits on its write");
}

void KeepSettingsFresh(int64_t now) {
    const int64_t modified = QvFile::GetModTimeMillis(&QvInfoManager::GetQvInfoXmlPath());
    // A clock set back to before the last read counts as no time passed, so until it catches up
    // only a changed file time brings a re-read.
    const int64_t sinceRead = now > g_settingsReadMillis ? now - g_settingsReadMillis : 0;
    // Compared with != rather than >, so a settings file replaced by one with an older time is
    // noticed too.
    if (modified != g_settingsModMillis || sinceRead > kSettingsFreshMillis) {
        // Both marks are set before the read, so a refused read isn't repeated at the next check
        // but waits for another file change or more than two minutes.
        g_settingsModMillis = modified;
        g_settingsReadMillis = now;
        // A re-read inside a pass, whose start read them: a refused one keeps the settings read
        // before.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }
}

}  // namespace

bool CheckAndSetGlobalsThatMightInitiateStopRun() {
    const int64_t now = GetCurrentGmtMillis();
    // Together the two tests ask whether the times lie less than 5 s apart in either direction.
    // With the clock set back an hour the first difference is -3,600,000, which alone would block
    // the checks for an hour; the second is 3,600,000 and lets them run.
    if (now - g_lastGuardMillis < kGuardIntervalMillis &&
        g_lastGuardMillis - now < kGuardIntervalMillis) {
        return false;
    }
    g_lastGuardMillis = now;
    const unsigned pid = QvPlatformCurrentProcessId();
    const QvString& flag = StopFlagPath();
    KeepSettingsFresh(now);
    if (!QvInfoManager::GetSettings().backupOnBattery && QvSystem::GetPowerSource() == kOnBattery) {
        DropStopFlag();
        QvLogPrintf(
            "CheckAndSetGlobalsThatMightInitiateStopRun processId=%u - "
            "PowerSource_equals_Battery_and_user_requests_not_backup_here so dropped fileName = %s",
            pid, flag.GetCStr());
    }
    QvString reason;
    // A flag already there, even one just dropped for the battery, skips the freeze check, so its
    // reason isn't logged on top.
    if (!QvFile::FileExists(&flag) &&
        QvUiUtil::Get_safety_frozen_StateFromLastSyncHostInfoXml(&reason)) {
        DropStopFlag();
        QvLogPrintf(
            "ERROR: CheckAndSetGlobalsThatMightInitiateStopRun processId=%u - Safety-Freeze to "
            "stop "
            "backup so dropped fileName = %s - safety freeze reason = %s",
            pid, flag.GetCStr(), reason.GetCStr());
    }
    return true;
}

bool CheckIfweAreOnBlockedNetworkAndExitIfSo(QvLockHandle* lock) {
    if (!QvInfoManager::WeAreOnBlockedNetwork()) {
        return false;
    }
    QvLogPrintf(
        "CheckIfweAreOnBlockedNetworkAndExitIfSo processId=%u - We are on excluded Wifi.Exiting...",
        QvPlatformCurrentProcessId());
    SimulatePauseButtonInGui(kPauseOnBlockedNetwork);
    UpdateReportsUploadSuccessStats();
    // Doesn't return, so the pause and the statistics have to be written before it.
    EndEngineFromInsidePass(lock, 0);
}

void RecordFirstBackupFirstFileUploadedMillis() {
    if (global_firstBackupFirstFileUploadedMillis != 0) {
        return;
    }
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(path.GetCStr()),
                 "a write into it says when it is missing");
    path.Append("\\qvstat_firstbackupfirstfileuploadedmillis.txt");
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
    if (read == QvReadOutcome::kRead) {
        // Text that isn't a number gives 0 and is then replaced like a missing record.
        global_firstBackupFirstFileUploadedMillis = text.ToInt64(0);
    }
    // A record that is there but cannot be read keeps the time it holds.
    if (global_firstBackupFirstFileUploadedMillis == 0 && read != QvReadOutcome::kUnreadable) {
        // Set before the write, so later calls return at once even if the write fails.
        global_firstBackupFirstFileUploadedMillis = GetCurrentGmtMillis();
        text.SetInt64(global_firstBackupFirstFileUploadedMillis);
        text.AppendChar('\n');
        QvBestEffort(QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 3, 100),
                     "a stamp nobody reads back");
    }
}

void ForgetRunGuardStateForTesting() {
    g_lastGuardMillis = 0;
    g_settingsModMillis = 0;
    g_settingsReadMillis = 0;
    global_firstBackupFirstFileUploadedMillis = 0;
}
