#include "passcommand/qvbackuppass.h"

#include <cinttypes>

#include "donefiles/qvconsistencycheck.h"
#include "donefiles/qvdedupreferrers.h"
#include "donefiles/qvdeletedfiles.h"
#include "donefiles/qvdonefileduplicates.h"
#include "donefiles/qvdonepush.h"
#include "donefiles/qvdoneresend.h"
#include "donefiles/qvexpiry.h"
#include "donefiles/qvfileidduplicates.h"
#include "donefiles/qvforeignhostids.h"
#include "donefiles/qvrollbacksettings.h"
#include "donefiles/qvselfheal.h"
#include "donelines/qvdonelinev4.h"
#include "fileids/qvfileids.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "largefile/qvlargefile.h"
#include "largefile/qvlargefilesender.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvrunguards.h"
#include "pass/qvuploadsuccess.h"
#include "passcommand/qvlogcompression.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "send/qvselfhealgate.h"
#include "send/qvtodotransmission.h"
#include "send/qvtransmissiondriver.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvpassfailure.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "upload/qvsecret.h"
#include "todo/qvfilesremaining.h"
#include "todo/qvtodoproduction.h"
#include "volumes/qvvolumeinfo.h"
#include "workers/qvworkerharvest.h"

namespace {

constexpr int kFourHourLockStaleSeconds = 14400;
// "qvfileids.dat" at or over this many bytes stops a pass.
constexpr int64_t kFileIdsLimit32 = 974000000LL;
constexpr int64_t kFileIdsLimit64 = 20430000000LL;
constexpr int kMaxRollbackRounds = 11;
// The todo lists one pass sends: files left waiting for content whose
// upload failed get a new list (and that upload another try) this often at
// most, then wait among the remaining files for the next pass.
constexpr int kMostTodoListsOfAPass = 3;
constexpr int64_t kUnsupportedOsPauseMillis = 10000;
constexpr int kOnBattery = 2;

int ProcessId() {
    return static_cast<int>(QvPlatformCurrentProcessId());
}

void DataFolderPath(const char* relative, QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append(relative);
}

void WriteEvent(const char* eventName) {
    if (global_reportsEventLog == nullptr) {
        return;
    }
    QvString text;
    ComposeBackedUpEventText(&text, eventName);
    global_reportsEventLog->LogEvent(&text);
}

void DeleteStopFlag() {
    QvBestEffort(QvFile::DeleteFile(&global_qvuplink_stop_flagTxt),
                 "a consumed flag; a leftover is only taken again");
}

bool StopFlagExists() {
    return QvFile::FileExists(&global_qvuplink_stop_flagTxt);
}

// Refreshes the lock between long steps; a lock that was lost is logged by
// the lock itself and the pass goes on as it would on Windows.
void Refresh(QvLockHandle* lock) {
    QvLock::RefreshFileBasedLock(lock);
}

const char* ScheduleName() {
    switch (QvInfoManager::GetBackupScheduleCode()) {
        case 0:
            return "Continuously";
        case 2:
            return "OncePerDayAtTime";
        case 3:
            return "OnlyWhenIClickBackupNow";
        default:
            return "UnknownBackupSched";
    }
}

// The size of "qvfileids.dat" in bytes, and whether it reached this build's
// limit.
bool FileIdsFileTooLarge(int64_t* bytes) {
    QvString path;
    GetQvFileIdsDatPath(&path);
    *bytes = QvFile::GetFileSizeInBytes(&path);
    const int64_t limit = QvSystem::Is64BitBuild() ? kFileIdsLimit64 : kFileIdsLimit32;
    return *bytes >= limit;
}

void LogFileIdsTooLarge(const char* tag, int64_t bytes) {
    QvString path;
    GetQvFileIdsDatPath(&path);
    QvLogPrintf("ERROR: qvfileids.dat is too large %s at numMB=%" PRId64
                ", so exiting qvuplink processId=%d because of file: %s",
                tag, bytes / 1048576, ProcessId(), path.GetCStr());
}

// Lines for support: volume health and the size of each selected volume's
// file list. They change nothing.
void LogVolumeReport() {
    QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile();
    int mostCritical = 0;
    QvVolumeInfoList volumes;
    QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(&mostCritical, &volumes);
    QvVolumeInfo stalest;
    const bool elevatedAttached =
        QvUiUtil::QvVolDefcon_filelist_DefconIsElevated_AND_DefconVolIsAttached(&stalest);
    QvLogPrintf("qvuplink -completesync - volume health: mostCriticalDefcon=%d, "
                "elevatedDefconVolumeAttached=%s",
                mostCritical, elevatedAttached ? "true" : "false");
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const QvVolumeInfo* volume = volumes.GetAt(i);
        QvLogPrintf(" - vol %d defcon=%d, daysSinceListed=%d, daysSinceSeen=%d, "
                    "daysSincePushed=%d, mountPoint=%s",
                    i, volume->vol_defcon_level, volume->vol_last_filelisted_in_days,
                    volume->vol_last_seen_in_days, volume->vol_last_file_pushed_in_days,
                    volume->mountPointPath->GetCStr());
    }
    QvStringVector fileLists;
    if (!QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(&fileLists)) {
        QvLog("ERROR: QvUiUtil::GetVecOf_SelForBackup_PerVol failed");
        return;
    }
    for (int32_t i = 0; i < fileLists.GetCount(); ++i) {
        const QvString* name = fileLists.GetAt(i);
        QvLogPrintf(" - perVol %d mountPoint has: %" PRId64 " bytes, fname: %s", i,
                    QvFile::GetFileSizeInBytes(name), name->GetCStr());
    }
}

// The ends of "-completesync" after the lock was taken.
int EndInterrupted(const QvBackupPassParts& parts, QvLockHandle* lock, const char* text) {
    QvLogPrintf("qvuplink - processid=%d%s", ProcessId(), text);
    if (parts.askWorkersToStop != nullptr) {
        parts.askWorkersToStop();
    }
    WriteEvent("INTERRUPTED_BACKUP");
    // A stop after the todo list could not be written is still a failed pass.
    const int exitCode = RecordMarkedPassFailure(0);
    UpdateOverviewStatusXml("not_running", nullptr, nullptr);
    DeleteStopFlag();
    QvUiUtil::AllowSystemSleep();
    QvLock::ReleaseFileBasedLock(lock);
    return exitCode;
}

int EndUnsupported(QvLockHandle* lock, const char* eventName) {
    QvSleep(kUnsupportedOsPauseMillis);
    WriteEvent(eventName);
    UpdateOverviewStatusXml("not_running", nullptr, nullptr);
    DeleteStopFlag();
    QvUiUtil::AllowSystemSleep();
    QvLock::ReleaseFileBasedLock(lock);
    return 0;
}

// Line version 4 migration, logged under the command's name.
void MigrateLineVersion4(const char* command) {
    QvString report;
    if (DoIHaveLineVers4QvDoneLines(&report, QvDoneFilesLock::kHeld)) {
        QvLogPrintf("In main, %s, discovered this client has qv_done_line_version_4, "
                    "attempting migration.",
                    command);
        QvDoneMigrateLineVersion4toLineVersion5();
        QvLogPrintf("In main, %s, after attempting migration of qv_done_line_version_4 to "
                    "qv_done_line_version_5.",
                    command);
    } else {
        QvLogPrintf("In main, %s, this client has no qv_done_line_version_4, no migration "
                    "required.",
                    command);
    }
}

// The safety freeze at the start of a pass: repaired silently unless the
// user holds a private encryption key.
// Removes from the engine's state folders (the data folder, "qvbackup",
// the done files' folder and "qvreports") the temporary files that writers
// killed before their move left ("<name>.<process id>.<n>.tmp"): nothing
// moves or removes them otherwise. A writer that runs (this engine, the
// control panel, the service) keeps its own.
void RemoveTemporariesOfKilledWriters() {
    QvString data;
    QvFile::GetQvDataDir(&data);
    for (const char* below : {"", "qvbackup", "qvbackup\\qvdatacenter", "qvreports"}) {
        QvString folder(&data);
        folder.Append(below);
        folder.RemoveTrailingSlash();
        if (!QvFile::RemoveTemporariesOfEndedWriters(folder.GetCStr())) {
            // A temporary file left takes room but is read by no one.
            QvLogPrintf("WARNING: qvuplink: (processId=%d) temporary files of killed writers "
                        "stay in %s, the pass goes on",
                        ProcessId(), folder.GetCStr());
        }
    }
}

void RepairSafetyFreezeIfAny(const QvBackupPassParts& parts, QvLockHandle* lock) {
    QvString hint;
    if (!QvUiUtil::Get_safety_frozen_StateFromLastSyncHostInfoXml(&hint)) {
        return;
    }
    if (QvUiUtil::GetIfUserHasPrivateEncryptionKey()) {
        QvLogPrintf("qvuplink - processid=%d inside -completesync but this client is safety "
                    "frozen and a PRIVATE_ENCRYPTION_KEY, so not attempting silent self_repair, "
                    "this will stop running in a few more lines.",
                    ProcessId());
        return;
    }
    QvLogPrintf("qvuplink - processid=%d inside -completesync but this client is safety frozen "
                "and no private encryption key, so attempting silent self_repair",
                ProcessId());
    if (parts.partialSelfHeal != nullptr) {
        parts.partialSelfHeal(lock);
    }
    QvLogPrintf("qvuplink - processid=%d inside -completesync just after attempting silent "
                "self_repair for safety frozen",
                ProcessId());
}

// The operating-system check; the event of an unsupported system, or null.
const char* UnsupportedOsEvent() {
    QvString os;
    QvSystem::GetOsDetailed(&os);
    if (os.Equals("Win2003serv") || os.FindNoCase("serv") >= 0) {
        QvLog("qvuplink - run -completesync on ServerOS, exiting...");
        return "UNSUPPORTED_SERVER_OS";
    }
    if (os.Equals("Win95") || os.Equals("Win98") || os.Equals("WinME")) {
        QvLog("ERROR qvuplink - run -completesync on Win95 or Win98 or WinME, exiting...");
        return "UNSUPPORTED_OLD_OS";
    }
    return nullptr;
}

void LogFinalizedRollbackSetting() {
    QvString setting;
    int days = 0;
    bool forever = false;
    if (QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&setting, &days, &forever)) {
        QvLogPrintf("qvuplink: (processId=%d) -completesync - most current finalized rollback "
                    "setting=%s, rollbackDays=%d",
                    ProcessId(), setting.GetCStr(), days);
    } else {
        QvLogPrintf("qvuplink: (processId=%d) -completesync - could not read the most current "
                    "finalized rollback setting",
                    ProcessId());
    }
}

// New rollback settings, then the window the expiry uses;
// false (logged) when the pass cannot go on.
bool ReadRollbackWindow(QvLockHandle* lock, int* days) {
    if (!QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) {
        QvLogPrintf("qvuplink: (processId=%d) -completesync - We need to process some rollback "
                    "history!",
                    ProcessId());
        for (int round = 0; round < kMaxRollbackRounds &&
                            !QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed();
             ++round) {
            Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();
            LogFinalizedRollbackSetting();
        }
    }
    Refresh(lock);
    QvString setting;
    bool forever = false;
    *days = 0;
    if (!QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&setting, days, &forever)) {
        QvLogPrintf("ERROR - qvuplink: (processId=%d) -completesync - "
                    "QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString failed, "
                    "exiting, too serious to continue!",
                    ProcessId());
        return false;
    }
    if (*days != 30 && *days != 365 && *days != 2) {
        QvLogPrintf("ERROR - qvuplink: (processId=%d) -completesync - super bad situation "
                    "XGHYRTAUX, exiting, too serious to continue!",
                    ProcessId());
        return false;
    }
    return true;
}

// Expiry, the consistency check, the last-id swap and the log
// compression, each when due.
void RunDueUpkeep(QvLockHandle* lock, int rollbackDays) {
    QvString now;
    GetGmtDateTimeStr(&now);
    int expired = 0;
    RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter_New(rollbackDays, &expired,
                                                                          now.GetCStr());
    Refresh(lock);
    expired = 0;
    RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter(rollbackDays, false,
                                                                      &expired, now.GetCStr());
    Refresh(lock);
    InternalConsistencyCheckOfQvDone(lock);
    Refresh(lock);
    OpportunisticallyAtomicSwap_qvlastassignedfileid_dat();
    CompressOldLogFilesToSaveCustomerDiskSpace();
    Refresh(lock);
}

// The checks of the file-id and done files.
void RunDoneFileChecks(QvLockHandle* lock) {
    Refresh(lock);
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(lock);
    Refresh(lock);
    CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(lock);
    Refresh(lock);
    CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(false);
    Refresh(lock);
    CheckAndRemove_Dedupe_Referrers_of_expunged_chunks(false, lock);
    Refresh(lock);
    UpdateQvDoneRegardingFilesDeletedFromLocalDisk(false, lock);
    Refresh(lock);
}

// Pushes the done files whose last push did not reach the data centre (it
// was down, or the engine was killed while it pushed). The data centre
// builds a restore only from the done files it was given, and a pass pushes
// its done file only at the end of a todo file: without this a version
// stored by a pass whose last push failed stays out of every restore until
// a later pass has something to send. A done file that could not be pushed
// (the data centre refused it, or its push record could not be read) fails
// the pass: the files it sent are not yet recorded where a restore finds
// them.
void PushDoneFilesTheDataCentreLacks(const QvString& hguid, QvLockHandle* lock) {
    if (hguid.Find(0, "9999999999999999") >= 0) {
        return;
    }
    QvPushKeys keys;
    QvString keyPath;
    if (MakePushKeys(&keys, &keyPath) != QvPushKeysResult::kMade) {
        QvLogPrintf("ERROR: qvuplink -completesync - processid=%d could not make the key material "
                    "to push the done files with the public key %s",
                    ProcessId(), keyPath.GetCStr());
        return;
    }
    if (!IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(&hguid, &keys, lock)) {
        MarkPassFailed(kDoneFileNotPushed);
    }
    QvWipeSecretObject(&keys);
}

// The end of a pass a step of which could not write what it had to: nothing
// claims the backup complete, and the exit code says it failed.
int FailPass(QvLockHandle* lock, const char* reason) {
    WriteEvent("INTERRUPTED_BACKUP");
    // Before the state says the engine stopped: whoever sees it stopped
    // finds the failure recorded.
    if (!QvRecordPassFailure("qvuplink", reason)) {
        QvLogPrintf("ERROR: qvuplink -completesync - processid=%d could not record the failed "
                    "pass in %s",
                    ProcessId(), kQvLastPassFailedFile);
    }
    UpdateOverviewStatusXml("not_running", nullptr, nullptr);
    UpdateReportsUploadSuccessStats();
    QvLogPrintf("ERROR: qvuplink -completesync - processid=%d the pass failed: %s; backed up %" PRId64
                " file(s), now releasing four hour lock",
                ProcessId(), reason, global_runFilesSent);
    QvUiUtil::AllowSystemSleep();
    QvLock::ReleaseFileBasedLock(lock);
    return 1;
}

void FinishPass(QvLockHandle* lock) {
    WriteEvent("END_BACKUP");
    QvForgetPassFailure("qvuplink");
    WriteLastBackupCompletedXml();
    WriteOutToDisk_ForGui_FilesRemaining(nullptr);
    UpdateOverviewStatusXml("not_running", nullptr, nullptr);
    UpdateReportsUploadSuccessStats();
    QvString worst;
    QvString recent;
    QvString all;
    GetStatsPortal_UploadSuccessStrings(&worst, &recent, &all);
    QvLogPrintf("qvuplink -completesync - processid=%d very successful, backed up %" PRId64
                " file(s), SS_VS uploadreport_worst=%s, uploadreport_recent=%s, "
                "uploadreport_all=%s, now releasing four hour lock",
                ProcessId(), global_runFilesSent, worst.GetCStr(), recent.GetCStr(),
                all.GetCStr());
    QvUiUtil::AllowSystemSleep();
    QvLock::ReleaseFileBasedLock(lock);
}

}  // namespace

void FourHourFileIdLockPath(QvString* path) {
    DataFolderPath("qvbackup\\lock_qvfileid_4_hour_lock.lck", path);
}

QvLockHandle* GrabFourHourFileIdLock(bool* failed) {
    QvString folder;
    DataFolderPath("qvbackup\\", &folder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    QvString path;
    FourHourFileIdLockPath(&path);
    // A lock an engine left behind when it crashed or was killed would stop
    // every backup until it went stale, four hours on: its holder is gone, so
    // it is taken over at once.
    return QvLock::GrabFileBasedLock(path.GetCStr(), kFourHourLockStaleSeconds, 0,
                                     /*takeOverFromEndedHolder=*/true, failed);
}

void QvHealRequestStep(QvString* optionText) {
    const bool completeSync = optionText->Equals("-completesync");
    if (!completeSync && !optionText->Equals("-updatebackupstats")) {
        return;
    }
    QvString request;
    DataFolderPath("qvreports\\qvheal_request.txt", &request);
    if (!QvFile::FileExists(&request)) {
        return;
    }
    QvLogPrintf("qvuplink, request to intiate_heal in preprocessing of command line option: %s",
                optionText->GetCStr());
    QvString stamp;
    if (!QvFile::ReadFileIntoQvString(request.GetCStr(), &stamp)) {
        return;
    }
    stamp.Trim();
    if (stamp.GetLength() != 14 || !stamp.StartsWith("20")) {
        return;
    }
    QvString marker;
    DataFolderPath("qvreports\\qvh_", &marker);
    marker.Append(&stamp);
    marker.Append("_fin.txt");
    if (QvFile::FileExists(&marker)) {
        QvLog("qvuplink, request to intiate_heal, already done!");
        QvBestEffort(QvFile::DeleteFile(&request),
                     "a consumed flag; a leftover is only taken again");
        return;
    }
    QvLogPrintf("qvuplink, found unhandled request to intiate_heal in preprocessing of command "
                "line option: %s",
                optionText->GetCStr());
    QvLockHandle* lock = GrabFourHourFileIdLock();
    if (lock == nullptr) {
        QvLog("qvuplink, intiate_heal could not get lock, so will come back later and try...");
        return;
    }
    QvLock::ReleaseFileBasedLock(lock);
    if (!QvFile::AtomicMove(&request, &marker)) {
        QvLog("qvuplink, intiate_heal could not move file");
        return;
    }
    QvLog(completeSync ? "qvuplink, intiate_heal leaving -completesync to do it's work"
                       : "qvuplink, intiate_heal changing -updatebackupstats to -completesync");
    optionText->Set("-completesync");
}

int RunCompleteSync(const QvBackupPassParts& parts) {
    // Who and what, then the lock.
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    // For the start line only: the pass decides on its read after the lock.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    const char* schedule = ScheduleName();
    QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(true);
    QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow(0, 0);
    bool lockFailed = false;
    QvLockHandle* lock = GrabFourHourFileIdLock(&lockFailed);

    // Without the lock another pass runs: leave quietly. A lock the disk
    // refused is no other pass: nothing was sent, and the pass failed.
    QvString line;
    line.Format("qvuplink -completesync - version=%s, myhguid=%s", kQvClientVersion,
                hguid.GetCStr());
    if (lock == nullptr && lockFailed) {
        line.AppendFormat(", myBackupSched=%s, processid=%d  ERROR: could not take the "
                          "fourHourLock lock, the disk refused its lock file",
                          schedule, ProcessId());
        QvLog(&line);
        return FailPass(nullptr, "the four-hour lock file could not be made or locked");
    }
    if (lock == nullptr) {
        line.AppendFormat(", myBackupSched=%s, processid=%d  failed to grab fourHourLock lock, "
                          "exiting quietly",
                          schedule, ProcessId());
        QvLog(&line);
        return 0;
    }

    // The start line with the size of the file-id file.
    const bool onBattery = QvSystem::GetPowerSource() == kOnBattery;
    line.AppendFormat(", myBackupSchedA=%s, processid=%d%s%s"
                      "grabbed fourHourLock_A lock, starting, numMBytesIn_qvfileids_dat=",
                      schedule, ProcessId(), onBattery ? ", Yes_OnBatteryPower" : ", No_OnBatteryPower",
                      QvInfoManager::GetSettings().backupOnBattery
                          ? ", userWants_ToBackupWhenOnBatteryPower, "
                          : ", userDoesNotWant_ToBackupWhenOnBatteryPower, ");
    QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit(lock, &GetHighestFileIdInUse);
    int64_t fileIdsBytes = 0;
    const bool tooLarge = FileIdsFileTooLarge(&fileIdsBytes);
    line.AppendInt64(fileIdsBytes / 1048576);
    QvLog(&line);

    // A file-id file this large cannot be handled.
    if (tooLarge) {
        LogFileIdsTooLarge("B_2020", fileIdsBytes);
        UpdateOverviewStatusXml("not_running", nullptr, nullptr);
        DeleteStopFlag();
        QvLock::ReleaseFileBasedLock(lock);
        return 1;
    }

    // What killed runs left, the reports for support, the start event, a
    // safety freeze.
    RemoveTemporariesOfKilledWriters();
    LogVolumeReport();
    if (global_reportsEventLog != nullptr) {
        QvString start("STARTBACKUP");
        global_reportsEventLog->LogEvent(&start);
    }
    RepairSafetyFreezeIfAny(parts, lock);

    // A stop asked for (or a battery or a safety freeze) before the work.
    CheckAndSetGlobalsThatMightInitiateStopRun();
    if (StopFlagExists()) {
        QvLogWithLevel(0, __FILE__, __LINE__, __PRETTY_FUNCTION__, "Exiting process");
        return EndInterrupted(parts, lock, " asked to stop running 2, so exiting");
    }

    // Operating systems the suite does not back up.
    if (const char* event = UnsupportedOsEvent()) {
        return EndUnsupported(lock, event);
    }

    // Preparing. Settings never read are not the user's: no volume would be
    // selected, no network blocked.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        DeleteStopFlag();
        return FailPass(lock, kSettingsNotRead);
    }
    QvUiUtil::PreventSystemSleep();
    UpdateOverviewStatusXml("transmitting", "Producing File Lists...", nullptr);
    QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();

    // The done files' maintenance.
    MigrateLineVersion4("-completesync");
    RunDoneFileChecks(lock);

    // Rollback settings and expiry.
    int rollbackDays = 0;
    if (!ReadRollbackWindow(lock, &rollbackDays)) {
        // Nothing was sent: the pass failed, and says so.
        DeleteStopFlag();
        return FailPass(lock, "the rollback window could not be read");
    }
    RunDueUpkeep(lock, rollbackDays);

    // The todo list.
    ProduceTodoListOfFilesToBeBackedUp(lock, parts.doneFiles);
    Refresh(lock);
    QvLogPrintf("qvuplink: (processId=%d) -completesync - After ProduceTodoListOfFilesToBeBackedUp",
                ProcessId());

    // A stop asked for while the todo list was made.
    CheckAndSetGlobalsThatMightInitiateStopRun();
    if (StopFlagExists()) {
        return EndInterrupted(parts, lock, " asked to stop running 3, so exiting");
    }

    // A network the user keeps backups off ends the process here.
    CheckIfweAreOnBlockedNetworkAndExitIfSo(lock);

    // A large file's transmission that completed, but whose files the disk
    // would not let go, is cleared before any file is sent: its state is
    // never resumed, and its chunk copies do not stay on the disk.
    ClearLargeFileTransmissionLeftOver();

    // Transmit until nothing is left, or until files have waited through
    // every todo list a pass gives them for content whose upload keeps
    // failing.
    int32_t waiting = TransmitFilesAccordingToTheTodoList(lock, parts.transmitter, parts.doneFiles);
    for (int lists = 1; waiting > 0; ++lists) {
        if (lists >= kMostTodoListsOfAPass) {
            QvLogPrintf("qvuplink: (processId=%d) -completesync - %d file(s) still wait for "
                        "content whose upload failed after %d todo lists, so they wait for the "
                        "next pass",
                        ProcessId(), waiting, lists);
            break;
        }
        QvLogPrintf("Redoing_ProduceTodoListOfFilesToBeBackedUp processId=%d", ProcessId());
        ProduceTodoListOfFilesToBeBackedUp(lock, parts.doneFiles);
        QvLogPrintf("After Redoing_ProduceTodoListOfFilesToBeBackedUp processId=%d", ProcessId());
        waiting = TransmitFilesAccordingToTheTodoList(lock, parts.transmitter, parts.doneFiles);
    }

    // What the data centre has not been given yet of the done files.
    PushDoneFilesTheDataCentreLacks(hguid, lock);

    // Done: the pass ends successful, or failed when a step could not write.
    if (PassFailureReason() != nullptr) {
        return FailPass(lock, PassFailureReason());
    }
    FinishPass(lock);
    return 0;
}

int RunUpdateBackupStats(const QvBackupPassParts& parts) {
    bool lockFailed = false;
    QvLockHandle* lock = GrabFourHourFileIdLock(&lockFailed);
    QvString line;
    line.Format("qvuplink -updatebackupstats - version=%s, processid=%d", kQvClientVersion,
                ProcessId());
    if (lock == nullptr && lockFailed) {
        line.Append(" ERROR: could not take the fourHourLock lock, the disk refused its lock "
                    "file; the backup statistics were not brought up to date");
        QvLog(&line);
        return 1;
    }
    if (lock == nullptr) {
        line.Append(" failed to grab fourHourLock lock, exiting quietly");
        QvLog(&line);
        return 0;
    }
    line.Append(" grabbed fourHourLock lock, starting update sequence....");
    QvLog(&line);
    QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit(lock, &GetHighestFileIdInUse);
    int64_t fileIdsBytes = 0;
    if (FileIdsFileTooLarge(&fileIdsBytes)) {
        LogFileIdsTooLarge("A_2020", fileIdsBytes);
        UpdateOverviewStatusXml("not_running", nullptr, nullptr);
        QvLock::ReleaseFileBasedLock(lock);
        return 1;
    }

    const int64_t startMillis = GetCurrentGmtMillis();
    DeleteStopFlag();
    // The todo production reads the settings again and stops when they
    // cannot be read.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    UpdateOverviewStatusXml("transmitting", "Producing File Lists...", nullptr);
    QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
    MigrateLineVersion4("-updatebackupstats");

    const bool produced = ProduceTodoListOfFilesToBeBackedUp(lock, parts.doneFiles);
    QvLogPrintf("qvuplink -updatebackupstats - version=%s, processid=%d after "
                "ProduceTodoListOfFilesToBeBackedUp....",
                kQvClientVersion, ProcessId());

    // A todo list that stopped early counted nothing the control panel may
    // show: its statistics stay as they were, and the failure is recorded
    // (a pass would stop at the same step).
    if (!produced) {
        const int exitCode = RecordMarkedPassFailure(1);
        UpdateOverviewStatusXml("not_running", nullptr, nullptr);
        DeleteStopFlag();
        QvLogPrintf("ERROR: qvuplink -updatebackupstats - processid=%d failed, the backup "
                    "statistics were not brought up to date: %s, now releasing four hour lock",
                    ProcessId(), PassFailureReason() != nullptr ? PassFailureReason() : "");
        QvLock::ReleaseFileBasedLock(lock);
        return exitCode;
    }

    UpdateOverviewStatusXml("not_running", nullptr, nullptr);
    DeleteStopFlag();
    QvLogPrintf("qvuplink -updatebackupstats - processid=%d successful, totMilliSec=%" PRId64
                ", now releasing four hour lock",
                ProcessId(), GetCurrentGmtMillis() - startMillis);
    QvLock::ReleaseFileBasedLock(lock);
    return 0;
}

namespace {

// Runs one of the two commands with the engine's own parts; the pass's
// seven-hour gate runs the done files' self-heal.
int RunWithEngineParts(int (*command)(const QvBackupPassParts&)) {
    QvDoneFilesSelfHeal selfHeal;
    const QvSelfHealServicesScope selfHealInstalled(&selfHeal);
    QvDoneFilesOnDisk doneFiles;
    QvEngineLargeFileSender largeFiles;
    QvEngineTodoFileTransmitter transmitter(&doneFiles, &largeFiles);
    QvBackupPassParts parts;
    parts.transmitter = &transmitter;
    parts.doneFiles = &doneFiles;
    parts.partialSelfHeal = DoPartialSelfHeal_ToRepairSafetyFreeze;
    parts.askWorkersToStop = QvThread_AskAnyRunningSubThreadsToStop;
    return command(parts);
}

}  // namespace

int QvCompleteSyncCommand(QvUplinkRun&) {
    return RunWithEngineParts(RunCompleteSync);
}

int QvUpdateBackupStatsCommand(QvUplinkRun&) {
    return RunWithEngineParts(RunUpdateBackupStats);
}
