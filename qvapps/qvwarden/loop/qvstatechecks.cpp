/*
 * Makes one pass over the requests other programs leave as files in the data folder, then applies
 * the backup schedule. RunStateChecks refreshes the watched state first, since the schedule rules
 * read the remaining file count and whether the engine is running. A flag or volume request is
 * deleted before its child is started, so one file causes one start. Starts() remembers between
 * passes when the guarded requests and the end-hour pause last took effect, which is how repeats
 * are recognised. The pass runs on the caller's thread, and its repeated flag tests can hold that
 * thread for seconds.
 */
#include "loop/qvstatechecks.h"

#include <cinttypes>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "loop/qvdatafiles.h"
#include "loop/qvdriveletter.h"
#include "loop/qvwardenstate.h"
#include "loop/qvwatchedstate.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "starters/qvstarters.h"
#include "state/qvpauserequests.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr int64_t kTwiceWithinMillis = 22000;
// With a sleep of 100 ms after each test, 12 tests take at least 1.2 seconds and the 50 of the
// inheritance flags at least 5, during which the caller does nothing else.
constexpr int kBackupNowJiggles = 12;
constexpr int kInheritanceJiggles = 50;
constexpr int kJiggleSleepMillis = 100;
constexpr int64_t kVolumeGuidRequestMaxAgeMillis = 22000;
constexpr int64_t kEndHourPauseMillis = 7200000;
constexpr int64_t kEndHourPauseRepeatMillis = 10000;

// GMT times of the last starts. Zero means none yet: the distance from now is then far above 22
// seconds, so a first request is not held up.
struct FlagStarts {
    int64_t backupNow = 0;
    int64_t swap = 0;
    int64_t fetch = 0;
    int64_t endHourPause = 0;
};

FlagStarts& Starts() {
    static auto* starts = new FlagStarts();
    return *starts;
}

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

// Distance in either direction, so a clock set back gives no negative age. A last start that lies
// an hour ahead counts as an hour away, and the new request passes as a fresh one.
int64_t AbsoluteDifference(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

// A request flag counts when a plain file of its name is in the data folder
// (a link, folder or pipe of that name is no request).
bool FlagPresent(const QvString& path) {
    return QvFile::FileExists(&path) && QvFile::IsPlainRegularFile(path.GetCStr());
}

// The log words of one flag that the twice-within-22-seconds rule guards.
struct GuardedFlag {
    const char* relative;
    int jiggles;
    int64_t* lastStart;
    const char* found;        // " found backupNowFlag so spawning qvuplink"
    const char* twice;        // " found backupNowFlag twice in under 22 sec, numMillis="
    const char* disappeared;  // " jiggling file system flag disappeared"
    const char* afterJiggle;  // " after jiggle backupNowFlag so spawning qvuplink"
    void (*start)();
};

// The rule: a request seen again within 22 seconds of the last start it
// caused goes through only when its flag survives the jiggle tests. A
// request that goes through deletes its flag, logs, records its start and
// starts its child, in that order.
void ApplyTwiceWithin22Seconds(const GuardedFlag& flag) {
    // The last start is reached through a pointer into Starts(), so the time recorded here is seen
    // by later passes.
    const QvString path = DataFilePath(flag.relative);
    const int64_t now = GetCurrentGmtMillis();
    const int64_t since = AbsoluteDifference(now, *flag.lastStart);
    const char* line = flag.found;
    if (since < kTwiceWithinMillis) {
        QvLogPrintf("WARNING: qvwarden processid=%u%s%" PRId64, Pid(), flag.twice, since);
        // A failed test only ends the loop early. Whether the request goes on is decided by the
        // look at the flag after the loop.
        for (int test = 0; test < flag.jiggles; ++test) {
            if (!JiggleTestFlagFile(&path)) {
                QvLogPrintf("WARNING: qvwarden processid=%u%s", Pid(), flag.disappeared);
                break;
            }
            QvSleep(kJiggleSleepMillis);
        }
        if (!FlagPresent(path)) {
            return;
        }
        line = flag.afterJiggle;
    }
    // The flag goes before the child starts, so a flag written from here on is a new request and
    // is not wiped out with this one.
    QvBestEffort(QvFile::DeleteFile(&path), "a consumed flag; a leftover is only taken again");
    QvLogPrintf("qvwarden processid=%u%s", Pid(), line);
    *flag.lastStart = GetCurrentGmtMillis();
    flag.start();
}

// A plain flag: deleted, then its child started.
void ServeFlag(const char* relative, void (*start)()) {
    const QvString path = DataFilePath(relative);
    if (FlagPresent(path)) {
        QvBestEffort(QvFile::DeleteFile(&path), "a consumed flag; a leftover is only taken again");
        start();
    }
}

// Whether the decoded mount point is one of an attached volume: the only
// place a volume identity may be written.
bool IsMountPointOfAttachedVolume(const QvString& mountPoint) {
    // The attached volumes are queried afresh for each request, so a drive removed since the
    // request was written is not matched. The whole path must agree, apart from letter case.
    QvVolumeInfoList attached;
    QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached);
    for (int32_t i = 0; i < attached.GetCount(); ++i) {
        if (attached.GetAt(i)->mountPointPath->EqualsNoCase(&mountPoint)) {
            return true;
        }
    }
    return false;
}

void ServeVolumeGuidRequest() {
    const QvString path = DataFilePath(kAssignVolumeGuidRequest);
    if (!QvFile::FileExists(&path)) {
        return;
    }
    QvString text;
    QvString requested;
    ReadDataFile(kAssignVolumeGuidRequest, &text);
    const bool dated =
        QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "gmtMillisOfRequest", &requested);
    // A request without a date gets the full current time as its age. Because the distance has no
    // sign, one dated 30 seconds ahead is refused just like one 30 seconds old: 30000 is above
    // 22000.
    const int64_t age = AbsoluteDifference(GetCurrentGmtMillis(), dated ? requested.ToInt64(0) : 0);
    QvString mountPoint;
    bool accepted = dated && age <= kVolumeGuidRequestMaxAgeMillis;
    if (accepted) {
        QvString hex;
        // The mount point travels as hex and has to be present, not empty and decodable.
        accepted =
            QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "mountPointPathHex", &hex) &&
            !hex.IsEmpty() && QvUtil::HexDecodeToQvString(hex.GetCStr(), &mountPoint);
    }
    // Deleted before the verdict is acted on, so a refused request is not read and logged again on
    // each pass.
    QvBestEffort(QvFile::DeleteFile(&path), "a consumed request; a leftover is only taken again");
    if (!accepted) {
        QvLogPrintf(
            "qvwarden processid=%u refuse req for qvscanner_assignvol numMillisOld=%" PRId64, Pid(),
            age);
        return;
    }
    if (mountPoint.IsEmpty()) {
        return;
    }
    if (!IsMountPointOfAttachedVolume(mountPoint)) {
        // The refused path came from the request file and may hold any characters, so the log
        // shows it as hex.
        QvString hex;
        QvUtil::HexEncode(mountPoint.GetCStr(), mountPoint.GetLength(), &hex);
        QvLogPrintf(
            "qvwarden processid=%u refuse req for qvscanner_assignvol, not the mount point of "
            "an attached volume (hex %s)",
            Pid(), hex.GetCStr());
        return;
    }
    QvLogPrintf("qvwarden processid=%u honoring req for qvscanner_assignvol numMillisOld=%" PRId64,
                Pid(), age);
    SpawnOffAsyncQvscanner_assignvolumeguid(&mountPoint);
}

// True while a pause file holds backups back; deletes an expired one.
bool PauseHolds(int64_t now) {
    // Only the continuous schedule asks this, so an expired pause is removed here only under
    // schedule codes 0 and 1.
    if (!QvFile::FileExists(DataFilePath(kPauseInfo).GetCStr())) {
        return false;
    }
    QvString until;
    if (!ReadDataFileAttribute(kPauseInfo, "pauseuntil_gmt_millis", &until)) {
        return false;
    }
    const int64_t untilMillis = until.ToInt64(0);
    // A pause without a usable end time holds nothing back, and its file is left where it is.
    if (untilMillis <= 0) {
        return false;
    }
    // The end moment itself counts as expired: with an end of 5000, a check at 4999 still pauses
    // and one at 5000 removes the file.
    if (untilMillis > now) {
        return true;
    }
    // The reason is read before the file is deleted, as the log line below needs it.
    QvString reason;
    if (!ReadDataFileAttribute(kPauseInfo, "pauseuntil_reason", &reason)) {
        reason.Set("no_pauseuntil_reason_found");
    }
    const QvString path = DataFilePath(kPauseInfo);
    QvBestEffort(QvFile::DeleteFile(&path), "the pause is looked at again next round");
    QvLogPrintf(
        "qvwarden processid=%u sched is Continuously, removing pauseinfo.xml to come out of "
        "pause,  formerly pauseuntil_reason was %s",
        Pid(), reason.GetCStr());
    return false;
}

void ApplyContinuousSchedule(bool triggeredByChange, int64_t previousCheckGmtMillis) {
    const int32_t code = QvInfoManager::GetBackupScheduleCode();
    // Codes 0 and 1 are both treated as continuous. A pass starts only when files remain and no
    // engine is running, and the pause file is looked at only after that.
    if ((code != 0 && code != 1) || numFilesRemainingForBackupOnCurrentlyAttachedDrives <= 0 ||
        global_qvuplinkIsRunning) {
        return;
    }
    const int64_t now = GetCurrentGmtMillis();
    if (PauseHolds(now)) {
        return;
    }
    // Logged before the start, so the line shows the time of the previous continuous run. Both
    // parameters of this function serve this line only; they decide nothing.
    QvLogPrintf(
        "qvwarden processid=%u sched is QvInfo_BackupSchedule_Continuously so spawning qvuplink, "
        "global_millisWhenLastWeRanContQvuplCompSync=%" PRId64
        ", spawning qvuplink, lastTimeWeDidTenSecondTasks=%" PRId64
        ", preservedLastTimeWeDidTenSecondTasks=%" PRId64 ", millisElapsedSinceTenSecTask=%" PRId64
        ", global_CheckForGlobalStateChangesFiles=%s, "
        "preservedGlobal_CheckForGlobalStateChangesFiles=%s",
        Pid(), global_millisWhenLastWeRanContQvuplCompSync, now, previousCheckGmtMillis,
        now - previousCheckGmtMillis, global_CheckForGlobalStateChangesFiles ? "true" : "false",
        triggeredByChange ? "true" : "false");
    SpawnOffAsyncQvuplink_completesync();
    global_millisWhenLastWeRanContQvuplCompSync = now;
}

int32_t CurrentLocalHour() {
    char local[kDateTimeCharsSize];
    GetLocalDateTimeChars(local);
    // The hour is the two digits after the first eight characters: '1' and '4' give 1 * 10 + 4 =
    // 14.
    return (local[8] - '0') * 10 + (local[9] - '0');
}

// The two-hour pause of the end-hour rule, at most once in 10 seconds.
void PauseForEndHour(QvString* line, const char* performed) {
    const int64_t now = GetCurrentGmtMillis();
    // The engine may still be running on the next passes, which come seconds apart. This keeps
    // them from writing the pause again and moving its end each time.
    if (AbsoluteDifference(now, Starts().endHourPause) < kEndHourPauseRepeatMillis) {
        line->Append(", avoided_because within 10 seconds");
        QvLog(line);
        return;
    }
    line->Append(performed);
    QvLog(line);
    // A pause that could not be written (logged) is tried again next time.
    if (WritePauseInfoXml(now + kEndHourPauseMillis, "action_pause_backup")) {
        Starts().endHourPause = now;
    }
}

void ApplyOncePerDaySchedule() {
    if (QvInfoManager::GetBackupScheduleCode() != 2) {
        return;
    }
    const int32_t start = QvInfoManager::GetBackupStartHour();
    const int32_t end = QvInfoManager::GetBackupEndHour();
    const int32_t hour = CurrentLocalHour();
    // During the whole start hour a pass is started whenever files remain and no engine runs, so
    // one that ends early with files left is followed by another. The return keeps the end-hour
    // rule out of this hour.
    if (hour == start) {
        if (numFilesRemainingForBackupOnCurrentlyAttachedDrives > 0 && !global_qvuplinkIsRunning) {
            QvLogPrintf(
                "qvwarden processid=%u sched is QvInfo_BackupSchedule_OncePerDayAtTime so "
                "spawning qvuplink",
                Pid());
            SpawnOffAsyncQvuplink_completesync();
        }
        return;
    }
    // A negative end hour means no end is set. Without a running engine there is nothing to pause.
    if (end < 0 || !global_qvuplinkIsRunning) {
        return;
    }
    QvString line;
    line.Format("qvwarden processid=%u sched is QvInfo_BackupSchedule_OncePerDayAtTime ", Pid());
    if (end == start) {
        line.AppendFormat(
            "and qvuplink running but bad end_hour_A specified (%d:%d) and so doing "
            "nothing",
            start, end);
        // Equal hours describe no window, so the engine is left to run.
        QvLog(&line);
    } else if (end > start) {
        line.AppendFormat(
            "and qvuplink running and end_hour_B specified (%d:%d) and localTimeHour=%d", start,
            end, hour);
        // The window lies within one day. With 9 to 17, an engine running at 17 or later is
        // paused, while one running at 3 is left alone because 3 is below 17.
        if (hour >= end) {
            line.Append(" localTimeHour >= backupEndHour so_we_choose_pause_F qvuplink");
            PauseForEndHour(&line, ", actually_performed_pause_a");
        } else {
            line.Append(" localTimeHour < backupEndHour so_we_choose_to_do_nothing_E");
            QvLog(&line);
        }
    } else {
        line.AppendFormat(
            "and qvuplink running and end_hour_C specified (%d:%d) and localTimeHour=%d", start,
            end, hour);
        // The window crosses midnight. With 22 to 6, hours 23 and 3 are inside it and the engine
        // goes on; hours 6 to 21 are outside and lead to the pause.
        if (hour >= start) {
            line.Append(" localTimeHour >= backupHour so_we_choose_to_do_nothing_G");
            QvLog(&line);
        } else if (hour < end) {
            line.Append(" localTimeHour < backupEndHour so_we_choose_to_do_nothing_H");
            QvLog(&line);
        } else {
            line.Append(" localTimeHour < backupEndHour so_we_choose_pause_J qvuplink");
            PauseForEndHour(&line, ", actually_performed_pause_b");
        }
    }
}

}  // namespace

void RunStateChecks(bool triggeredByChange, int64_t previousCheckGmtMillis) {
    FlagStarts& starts = Starts();
    CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();

    const QvString backupNow = DataFilePath(kBackupNowFlag);
    // This flag has to pass one jiggle test even on its first appearance. The two inheritance
    // flags below are tested that way only when repeated within 22 seconds.
    if (FlagPresent(backupNow) && JiggleTestFlagFile(&backupNow)) {
        ApplyTwiceWithin22Seconds({kBackupNowFlag, kBackupNowJiggles, &starts.backupNow,
                                   " found backupNowFlag so spawning qvuplink",
                                   " found backupNowFlag twice in under 22 sec, numMillis=",
                                   " jiggling file system flag disappeared",
                                   " after jiggle backupNowFlag so spawning qvuplink",
                                   SpawnOffAsyncQvuplink_completesync});
    }
    ServeFlag(kListVolumesFlag, SpawnOffAsyncQvscanner_list_volumes_to_file);
    // This request carries data and an age limit, so it has its own reader instead of ServeFlag.
    ServeVolumeGuidRequest();
    ServeFlag(kUpdateStatsFlag, SpawnOffAsyncQvuplink_updatebackupstats);
    ServeFlag(kUrgentScanFlag, SpawnOffAsyncQvscanner_urgent_refresh_all);
    ServeFlag(kPermReportFlag, SpawnOffAsyncQvscanner_create_qvwarden_perm_report);
    if (FlagPresent(DataFilePath(kSwapAndCommitFlag))) {
        ApplyTwiceWithin22Seconds({kSwapAndCommitFlag, kInheritanceJiggles, &starts.swap,
                                   " found swapIbsFlag so spawning qvuplink",
                                   " found swapIbsFlag twice in under 22 sec, numMillis=",
                                   " jiggling file system swapIbsFlag disappeared",
                                   " after jiggle swapIbsFlag so spawning qvuplink",
                                   SpawnOffAsyncQvuplink_inherit_backup_state_swap_and_commit});
    }
    if (FlagPresent(DataFilePath(kFetchAndPrepFlag))) {
        ApplyTwiceWithin22Seconds(
            {kFetchAndPrepFlag, kInheritanceJiggles, &starts.fetch,
             " found fetch_ibs_and_prep_hex so spawning qvuplink",
             " found fetch_ibs_and_prep_hex twice in under 22 sec, numMillis=",
             " jiggling file system fetch_ibs_and_prep_hex disappeared",
             " after jiggle fetch_ibs_and_prep_hex so spawning qvuplink",
             SpawnOffAsyncQvuplink_inherit_backup_state_fetch_ibs_and_prep});
    }
    const QvString reassign = DataFilePath(kReassignRequest);
    if (QvFile::FileExists(&reassign)) {
        const QvString response = DataFilePath(kReassignResponse);
        const QvString temporary = DataFilePath(kReassignResponseTemporary);
        // The request is answered through a response file, so the handler gets all three paths.
        HandleReassignDriveLetter(&reassign, &response, &temporary);
    }
    // The schedules come last, after the explicit requests of this pass have been served. Each
    // returns at once unless its own schedule code is set, so at most one of them acts.
    ApplyContinuousSchedule(triggeredByChange, previousCheckGmtMillis);
    ApplyOncePerDaySchedule();
}

void ResetStateChecksForTesting() {
    // Forgets the last starts, so the next request of each kind counts as a first one.
    Starts() = FlagStarts();
}
