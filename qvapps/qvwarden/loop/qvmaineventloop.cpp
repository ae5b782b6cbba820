/*
 * Runs the service on one thread, from clearing up after an earlier run to the stop request.
 * StartUpMainEventLoop has to return kRun before the first RunMainLoopIteration, because it sets
 * the settings, the watch and the timers that an iteration works from. An iteration waits, runs
 * the state checks, offers the long-term update slot, runs the minute tick and then gives the job
 * queue its turn. The tick puts its periodic jobs in the queue, and RunDueQueuedJob starts them
 * one at a time. The steps share their times and counts through the single LoopState behind
 * Loop().
 */
#include "loop/qvmaineventloop.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "loop/qvdatafiles.h"
#include "loop/qvdirectorymonitor.h"
#include "loop/qvjobqueue.h"
#include "loop/qvstatechecks.h"
#include "loop/qvwardenstate.h"
#include "loop/qvwatchedstate.h"
#include "qvclock.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "settings/qvexcluderule.h"
#include "settings/qvinfomanager.h"
#include "starters/qvstarters.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr int64_t kWaitMillis = 1000;
// This limit and the minute are compared with a strict "greater than" after one-second waits. With
// no change to cut a wait short, the checks therefore come about every 6 seconds and the tick
// about every 61.
constexpr int64_t kStateCheckMillis = 5000;
constexpr int64_t kMinuteMillis = 60000;
constexpr int64_t kDefaultSettingsFailurePauseMillis = 5000;

// The loop's own state; the times are monotonic unless named otherwise.
struct LoopState {
    int64_t lastTimeWeDidTenSecondTasks = 0;
    // Wall time of the last state check, passed on for a log line; no interval is decided by it.
    int64_t lastTenSecondTasksGmt = 0;
    int64_t lastMinuteTick = 0;
    // Ticks completed so far. RunMinuteTick tests it before raising it for the ten-minute work and
    // after raising it for the queued jobs.
    int32_t minuteCount = 0;
    // Refreshed at start-up and on each minute tick. Reaching GetLongTermThresholdDays() switches
    // the host to the sparser long-term timetable.
    int64_t hostAgeDays = 0;
    int64_t nextAutoUpdateSlot = 0;  // GMT
    QvDirectoryMonitorStruct* monitor = nullptr;
};

// The state is allocated on first use and not freed, so no destructor takes it away while the
// process is ending.
LoopState& Loop() {
    static auto* state = new LoopState();
    return *state;
}

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

int64_t MonotonicNow() {
    return qvhost::GetClock()->MonotonicMilliseconds();
}

void DeleteDataFile(const char* relative) {
    const QvString path = DataFilePath(relative);
    QvBestEffort(QvFile::DeleteFile(&path), "a consumed flag; a leftover is only taken again");
}

// Whether the service starts on a computer never scanned: true when neither
// "topdirs.xml" nor a file list of a selected volume exists yet.
bool IsFirstStart() {
    // Either kind of evidence is enough. A selected volume whose list name cannot be formed counts
    // as having no list, and with no volume selected the answer rests on topdirs.xml alone.
    if (QvFile::FileExists(DataFilePath("qvscanners\\topdirs.xml").GetCStr())) {
        return false;
    }
    QvVolumeInfoList selected;
    QvInfoManager::GetVolumesSelectedForBackup(&selected);
    for (int32_t i = 0; i < selected.GetCount(); ++i) {
        const QvVolumeInfo* volume = selected.GetAt(i);
        QvString list;
        if (QvUiUtil::GetPerVolumeFileListName(volume->volumeGuid, volume->mountPointPath, &list) &&
            QvFile::FileExists(&list)) {
            return false;
        }
    }
    return true;
}

// At start-up the exclusion rules are loaded only to report their number in
// the log; nothing here uses them.
void LoadExclusionRulesForTheLog() {
    auto* rules = new QvExcludeFilenameRule[kQvMaxExcludeRuleHeads]();
    int count = 0;
    if (!QvInfoManager::LoadAllExcludeFilenameRulesProperly(rules, &count)) {
        QvLog(
            "ERROR: QvwardenCrossPlatformMainEventLoop,  "
            "QvInfoManager::LoadAllExcludeFilenameRulesProperly returned false, BAD, but we do not "
            "actually use these rules!");
    }
    QvLogPrintf("Parsed qvinfo.xml, found %d rules", count);
    // The rules are freed after a failed load too, using the count it left, and before the array
    // that holds their heads is deleted.
    FreeExcludeFilenameRules(rules, count);
    delete[] rules;
}

void ArmDirectoryWatch() {
    LoopState& loop = Loop();
    const QvString dataFolder = DataFolderPath();
    // An existing monitor is kept and only refreshed. When none can be made the pointer stays null
    // and the service still starts; the timed state check does not depend on a notification.
    if (loop.monitor == nullptr) {
        loop.monitor = AllocAndInitQvDirectoryMonitorStruct(dataFolder.GetCStr());
    }
    if (loop.monitor == nullptr) {
        QvLogPrintf(
            "WARNING: QvwardenCrossPlatformMainEventLoop, AllocAndInitQvDirectoryMonitorStruct "
            "failed for dir=%s, continuing on anyway",
            dataFolder.GetCStr());
        return;
    }
    if (!MyRefreshMonitoring(loop.monitor)) {
        QvLogPrintf("ERROR: MyRefreshMonitoring, returned an err=%u, dir=%s",
                    loop.monitor->lastError, dataFolder.GetCStr());
    }
}

void RunMinuteTick(int64_t monotonicNow) {
    LoopState& loop = Loop();
    // The tick is dated from now, not from the last tick plus a minute, so minutes missed while
    // the thread was held up are dropped instead of being run in a burst.
    loop.lastMinuteTick = monotonicNow;
    loop.hostAgeDays = QvUiUtil::GetDaysSinceFirstBackupEnded();
    const int32_t schedule = QvInfoManager::GetBackupScheduleCode();
    // The count is still that of the ticks before this one, so this block runs on ticks 1, 11, 21
    // and so on. The heartbeat is written under every schedule; the drive wake is left out under
    // code 3, backups only on request.
    if (loop.minuteCount % 10 == 0) {
        QvLogPrintf(" QvwardenCrossPlatformMainEventLoop - version=%s, processid=%u, min=%d",
                    kQvClientVersion, Pid(), loop.minuteCount);
        WriteQvwardenHeartbeat();
        if (schedule != 3) {
            SpawnOffAsyncQvscanner_pingdrives();
        }
    }
    const int32_t m = ++loop.minuteCount;
    const bool longTerm = loop.hostAgeDays >= GetLongTermThresholdDays();
    // The remainders below spread the jobs over different ticks. A normal scan falls on ticks 3,
    // 63 and 123 with a period of 60, and on 3, 123 and 243 in long-term mode.
    const int32_t scanPeriod = longTerm ? 120 : 60;
    if (m % scanPeriod == 3) {
        if (schedule == 3) {
            QvLog("SilentMode - not starting async QvscannerProcess");
        } else {
            QueuePeriodicJob(kJobNormalScan);
        }
    }
    if (m % scanPeriod == 4) {
        QueuePeriodicJob(kJobWirelessList);
    }
    if (m % scanPeriod == 5) {
        QueuePeriodicJob(kJobConnectivityReport);
    }
    // In long-term mode this job and the download are not queued by the tick. RunMainLoopIteration
    // queues the pair at the computer's own two-hour slot instead.
    if (!longTerm && m % 60 == 6) {
        QueuePeriodicJob(kJobClientVersionFetch);
    }
    if (!longTerm && m % 60 == 7) {
        QueuePeriodicJob(kJobAutoUpdateDownload);
    }
    if (m % 60 == 9) {
        QueuePeriodicJob(kJobChangeLogCleanup);
    }
    if (m % 60 == 11) {
        if (schedule == 3) {
            QvLog("SilentMode - not starting async TransmitUpdateBackupStats");
        } else {
            QueuePeriodicJob(kJobBackupStatistics);
        }
    }
    // Ticks 15, 75 and 135 normally; 15, 195 and 375 in long-term mode.
    if (m % (longTerm ? 180 : 60) == 15) {
        QueuePeriodicJob(kJobHostInfoSync);
    }
}

// Clears a lock that an earlier run left behind (its holder ended with the
// computer, or was killed), but never the lock of a program that still runs:
// a service started again while the engine or the scan it started goes on
// must not let a second one in beside it, an engine to send the same files
// again, a scan to write the same working file lists.
void DeleteLockFileUnlessHeld(const char* relative) {
    const QvString path = DataFilePath(relative);
    if (!QvFile::FileExists(&path)) {
        return;
    }
    // Trying to take the lock is the test for a living holder. Null means it is still held and the
    // file stays; a lock that can be taken has no holder, and releasing it clears the file.
    QvLockHandle* handle = QvLock::GrabFileBasedLock(path.GetCStr(), 0, 0, true);
    if (handle == nullptr) {
        QvLogPrintf("qvwarden processid=%u left the lock of a running program in place: %s", Pid(),
                    path.GetCStr());
        return;
    }
    QvLock::ReleaseFileBasedLock(handle);
}

}  // namespace

QvwardenStartUp StartUpMainEventLoop() {
    LoopState& loop = Loop();
    const unsigned pid = Pid();
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvLogPrintf("Entering QvwardenCrossPlatformMainEventLoop, version=%s processid=%u",
                kQvClientVersion, pid);
    QvLogPrintf("QvwardenCrossPlatformMainEventLoop, processid=%u, hguid=%s continuing...", pid,
                hguid.GetCStr());

    const QvString changeLog = DataFilePath("qvfilechanges");
    // Checked before anything is deleted or written, so a return from here leaves the data folder
    // as it was.
    if (!QvFile::FileExists(&changeLog)) {
        QvLogPrintf(
            "ERROR: QvwardenCrossPlatformMainEventLoop, QvFile::FileExists failed, returning "
            "from func, dir=%s",
            changeLog.GetCStr());
        return QvwardenStartUp::kReturn;
    }
    QvLogPrintf("qvfilechanges dir=%s", changeLog.GetCStr());

    // Requests left from an earlier run are dropped so that they start no child now. The pause
    // file goes as well, so a restart ends a pause.
    for (const char* stale :
         {kBackupNowFlag, kUrgentScanFlag, kPermReportFlag,
          "qvscanners\\urgent_is_still_running_flag.txt", kAssignVolumeGuidRequest,
          kListVolumesFlag, kUpdateStatsFlag, kSwapAndCommitFlag, kFetchAndPrepFlag, kPauseInfo,
          "qvreports\\fresh_extra_init.xml"}) {
        DeleteDataFile(stale);
    }

    QvString user;
    QvSystem::GetCurrentUserName(&user);
    QvBestEffort(QvFile::MakeSureDirectoryExists(DataFilePath("qvreports").GetCStr()),
                 "a write into it says when it is missing");
    const QvString runsAs = DataFilePath("qvreports\\qvwarden_runs_as.txt");
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&runsAs, &user, 1, 3, 100),
                 "a report nobody reads back");

    // The heartbeat path has to be set before the first WriteQvwardenHeartbeat below.
    SetUpHeartbeatPath();
    DeleteDataFile(kReassignRequest);
    DeleteDataFile(kReassignResponse);
    DeleteDataFile(kReassignResponseTemporary);
    WriteQvwardenHeartbeat();

    QvBestEffort(QvFile::MakeSureDirectoryExists(DataFilePath("qvscanners").GetCStr()),
                 "a write into it says when it is missing");
    // LeaveMainEventLoop writes this flag when the service stops. Left in place, it would still be
    // asking for a stop when this run starts its first scan.
    DeleteDataFile("qvscanners\\qvscanner_stop_run.txt");

    // Default settings go only where there are none: settings that cannot
    // be looked at are the user's all the same.
    QvFileInfo settingsFacts;
    const QvReadOutcome settings =
        QvReadFacts(QvInfoManager::GetQvInfoXmlPath().GetCStr(), &settingsFacts);
    if (settings == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: could not look at qvinfo.xml, so no default settings are written over it, "
            "pausing then exiting: %s",
            QvInfoManager::GetQvInfoXmlPath().GetCStr());
        return QvwardenStartUp::kExitProcess;
    }
    if (settings == QvReadOutcome::kMissing) {
        if (!QvInfoManager::CreateDefault_qvinfo_xml(&hguid)) {
            QvLog("ERROR: CreateDefault_qvinfo_xml failed, so pausing then exiting");
            return QvwardenStartUp::kExitProcess;
        }
    } else {
        QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
    }

    // The schedule and the volumes the service watches are the user's, or
    // the service does not run.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        QvLogPrintf("ERROR: could not read qvinfo.xml, pausing then exiting: %s",
                    QvInfoManager::GetQvInfoXmlPath().GetCStr());
        return QvwardenStartUp::kExitProcess;
    }
    DeleteDataFile("overviewstatus.xml");
    // Both locks are dealt with before the first-start check, which may start a scan at once.
    DeleteLockFileUnlessHeld("qvbackup\\lock_qvfileid_4_hour_lock.lck");
    DeleteLockFileUnlessHeld("qvscanners\\qvscanner_hour_lock.lck");

    if (IsFirstStart()) {
        QvLog(
            "First_startup in QvwardenCrossPlatformMainEventLoop, topdirs.xml and/or per volume "
            "filelists do *NOT* exist");
        SpawnOffAsyncQvscanner_first_install_time_urgent();
    } else {
        QvLog(
            "Normal_startup in QvwardenCrossPlatformMainEventLoop, topdirs.xml and/or per volume "
            "filelists did not exist");
    }
    LoadExclusionRulesForTheLog();
    RememberSettingsFile();
    ArmDirectoryWatch();

    loop.hostAgeDays = QvUiUtil::GetDaysSinceFirstBackupEnded();
    CheckAndGetLongTermModeOverride();
    // The slot is set even when the host is not yet in long-term mode, since it may reach the
    // threshold while the service runs.
    loop.nextAutoUpdateSlot = ComputeFirstAutoUpdateSlot(&hguid, GetCurrentGmtMillis());

    // The timers start at the end of the start-up work, so its duration does not count towards the
    // first check or the first tick.
    loop.lastTimeWeDidTenSecondTasks = MonotonicNow();
    loop.lastTenSecondTasksGmt = GetCurrentGmtMillis();
    loop.lastMinuteTick = loop.lastTimeWeDidTenSecondTasks;
    loop.minuteCount = 0;
    return QvwardenStartUp::kRun;
}

void RunMainLoopIteration() {
    LoopState& loop = Loop();
    WaitForDirectoryChanges(loop.monitor, kWaitMillis);

    const int64_t now = MonotonicNow();
    if (global_CheckForGlobalStateChangesFiles ||
        now - loop.lastTimeWeDidTenSecondTasks > kStateCheckMillis) {
        const bool triggeredByChange = global_CheckForGlobalStateChangesFiles;
        const int64_t previousCheckGmt = loop.lastTenSecondTasksGmt;
        loop.lastTimeWeDidTenSecondTasks = now;
        loop.lastTenSecondTasksGmt = GetCurrentGmtMillis();
        // Cleared before the checks run, so a change signalled during them stays set and wakes the
        // next iteration. The old values were copied above because the checks report them.
        global_CheckForGlobalStateChangesFiles = false;
        RunStateChecks(triggeredByChange, previousCheckGmt);
    }
    // Long-term updates wait for six ticks after the start. A host that crosses the threshold
    // later may bring a slot long past; that queues one pair of jobs and moves the slot on to the
    // next future one.
    if (loop.minuteCount >= 6 && loop.hostAgeDays >= GetLongTermThresholdDays()) {
        QueueAutoUpdateJobsIfDue(&loop.nextAutoUpdateSlot, GetCurrentGmtMillis());
    }
    // The clock is read again because the checks can take seconds, for example when they test a
    // flag repeatedly.
    const int64_t afterChecks = MonotonicNow();
    if (afterChecks - loop.lastMinuteTick > kMinuteMillis) {
        RunMinuteTick(afterChecks);
    }
    RunDueQueuedJob(MonotonicNow());
}

void LeaveMainEventLoop() {
    // A scan started earlier is a separate process that outlives the loop, so it is asked to stop
    // through a file.
    QvBestEffort(QvFile::WriteFileToDisk(
                     DataFilePath("qvscanners\\qvscanner_stop_run.txt").GetCStr(), "1", 1),
                 "a request flag; nothing waits on its write");
    QvLog("Leaving QvwardenCrossPlatformMainEventLoop");
}

void QvwardenCrossPlatformMainEventLoop() {
    switch (StartUpMainEventLoop()) {
        case QvwardenStartUp::kReturn:
            return;
        case QvwardenStartUp::kExitProcess:
            QvSleep(kDefaultSettingsFailurePauseMillis);
            // Ends the process without running destructors or exit handlers, after a five-second
            // pause.
            std::_Exit(1);
        case QvwardenStartUp::kRun:
            break;
    }
    // The stop request is looked at between iterations, so the wait and checks in progress are
    // finished first.
    while (!global_qvwardenStopRequested) {
        RunMainLoopIteration();
    }
    LeaveMainEventLoop();
}

int32_t GetMinuteCount() {
    return Loop().minuteCount;
}

void ResetMainEventLoopForTesting() {
    LoopState& loop = Loop();
    // The monitor is deleted first because the assignment below overwrites the only pointer to it.
    delete loop.monitor;
    loop = LoopState();
}
