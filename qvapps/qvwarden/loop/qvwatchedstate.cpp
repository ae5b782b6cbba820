/*
 * Turns the state files on disk into the two values the schedules act on: how many files remain on
 * attached, selected volumes, and whether the upload engine runs. Start-up calls
 * SetUpWatchedStatePathsAndReadOnce; after that
 * CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState re-reads a state file when its size
 * changed or ten seconds have passed. A positive total is narrowed to the attached volumes, while
 * a nought can be raised to 1 by a failed pass or by the twelve-hour nudge. What was last seen
 * sits in one WatchedState without a lock, so calls must stay on one thread.
 */
#include "loop/qvwatchedstate.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "loop/qvdatafiles.h"
#include "loop/qvjobqueue.h"
#include "loop/qvwardenstate.h"
#include "qvclock.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "state/qvpassfailure.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr char kRemainingBackup[] = "qvreports\\qvstat_remainingbackup.xml";
constexpr char kOverviewStatus[] = "overviewstatus.xml";
constexpr char kLastRunRecord[] = "qvreports\\qvtrack_qvuplink_lastrun.txt";
constexpr char kHeartbeat[] = "qvreports\\qvwarden_heartbeat.txt";
constexpr char kHeartbeatMissed[] = "qvreports\\qvwarden_heartbeat_missed.txt";

// In order: 10 seconds between re-reads of an unchanged file, 10 minutes between nudge checks, 12
// hours without a pass before a nudge, and 10 minutes from a failed pass to its retry.
constexpr int64_t kRereadMillis = 10000;
constexpr int64_t kNudgeCheckMillis = 600000;
constexpr int64_t kTwelveHoursMillis = 43200000;
constexpr int64_t kFailedPassRetryMillis = 600000;
constexpr int kStateReadAttempts = 10;
constexpr int kStateReadSleepMillis = 200;
constexpr int kAnalysisReadAttempts = 20;
constexpr int kAnalysisReadSleepMillis = 100;

// What the last reads saw, so that the next check can tell a change. The two ReadMonotonic times
// come from the monotonic clock and must not be compared with the GMT times further down.
struct WatchedState {
    int64_t remainingFiles = 0;
    int64_t remainingBytes = 0;
    int64_t remainingSize = 0;
    int64_t remainingReadMonotonic = 0;
    int64_t overviewSize = 0;
    int64_t overviewReadMonotonic = 0;
    // The settings file as last read: its size and a hash of its bytes, so
    // that an edit which keeps the length is seen too.
    int64_t settingsSize = 0;
    uint64_t settingsHash = 0;
    bool settingsHashed = false;
    int64_t lastNudgeCheck = 0;  // GMT ms
    int64_t failureRetried = 0;  // GMT ms of the failed pass last retried
    QvString heartbeatPath;
};

// Allocated once and never freed, so no destructor runs at process exit while something might
// still use it.
WatchedState& State() {
    static auto* state = new WatchedState();
    return *state;
}

int64_t MonotonicNow() {
    return qvhost::GetClock()->MonotonicMilliseconds();
}

int64_t SizeOfDataFile(const char* relative) {
    return QvFile::GetFileSizeInBytes(DataFilePath(relative).GetCStr());
}

bool DataFileExists(const char* relative) {
    return QvFile::FileExists(DataFilePath(relative).GetCStr());
}

// Both counts of the remaining-backup file, up to attempts tries.
void ReadRemainingCounts(int attempts) {
    QvString files;
    QvString bytes;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Cleared on each try, so that a files count from one version of the file is never paired
        // with a bytes count from another.
        files.Clear();
        bytes.Clear();
        QvString text;
        if (ReadDataFile(kRemainingBackup, &text)) {
            const bool gotFiles = QvFile::GetUniqueStrAttrFromXmlSnippet(
                text.GetCStr(), "remainingnumfilesforbackup", &files);
            const bool gotBytes = QvFile::GetUniqueStrAttrFromXmlSnippet(
                text.GetCStr(), "remainingnumbytesforbackup", &bytes);
            if (gotFiles && gotBytes) {
                break;
            }
        }
        // Sleeps only between tries and only while the file exists. A missing file runs through
        // its tries without waiting; one that exists but lacks a count costs at most nine pauses
        // of 200 ms, 1.8 seconds in all.
        if (attempt + 1 < attempts && DataFileExists(kRemainingBackup)) {
            QvSleep(kStateReadSleepMillis);
        }
    }
    State().remainingFiles = files.ToInt64(0);
    State().remainingBytes = bytes.ToInt64(0);
}

// The engine's state: running unless cur_state is exactly "not_running".
void ReadEngineState(int attempts) {
    QvString state;
    bool read = false;
    for (int attempt = 0; attempt < attempts && !read; ++attempt) {
        if (ReadDataFileAttribute(kOverviewStatus, "cur_state", &state)) {
            read = true;
        } else if (!DataFileExists(kOverviewStatus)) {
            state.Set("not_running");
            read = true;
        } else if (attempt + 1 < attempts) {
            QvSleep(kStateReadSleepMillis);
        }
    }
    global_qvuplinkIsRunning = !(read && state.Equals("not_running"));
}

void Nudge(const char* why) {
    QvLogPrintf("%s", why);
    numFilesRemainingForBackupOnCurrentlyAttachedDrives = 1;
}

// Sets the count to 1 when no pass was started for twelve hours (looked at
// at most every ten minutes).
void ApplyNudge() {
    WatchedState& s = State();
    const int64_t now = GetCurrentGmtMillis();
    const int64_t sinceCheck = now - s.lastNudgeCheck;
    // The absolute difference keeps the check alive when the clock is set back: an hour back gives
    // -3600000, which still exceeds 600000. The start value 0 lets the first call through.
    if ((sinceCheck < 0 ? -sinceCheck : sinceCheck) <= kNudgeCheckMillis) {
        return;
    }
    // Noted before the record is looked at, so every outcome, a nudge included, uses up this
    // ten-minute slot. A nudged count of 1 therefore lasts only until the next re-read, which sets
    // it to 0 and finds the slot taken.
    s.lastNudgeCheck = now;
    if (!DataFileExists(kLastRunRecord)) {
        Nudge(
            "CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState - "
            "qvtrack_qvuplink_lastrun.txt did not exist, so nudging "
            "numFilesRemainingForBackupOnCurrentlyAttachedDrives");
        return;
    }
    QvString text;
    if (!ReadDataFile(kLastRunRecord, &text)) {
        Nudge(
            "WARNING: CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState - "
            "qvtrack_qvuplink_lastrun.txt could not be read, so nudging "
            "numFilesRemainingForBackupOnCurrentlyAttachedDrives");
        return;
    }
    text.Trim();
    // The length is tested after the trim, since a line end would otherwise count: 14 characters
    // plus CR and LF make 16. A cut-off record leads to a nudge here instead of reaching the time
    // conversion.
    if (text.GetLength() != 14) {
        Nudge(
            "ERROR: CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState - "
            "qvtrack_qvuplink_lastrun.txt was read but wrong length, so nudging "
            "numFilesRemainingForBackupOnCurrentlyAttachedDrives");
        return;
    }
    const int64_t since = now - TimestampToGmtMillis(text.GetCStr());
    // Exactly twelve hours do not nudge yet. A record dated more than twelve hours ahead does,
    // because the absolute value is compared.
    if ((since < 0 ? -since : since) > kTwelveHoursMillis) {
        QvLogPrintf(
            "CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState - it has been more than 12 "
            "hours since running, so nudging numFilesRemainingForBackupOnCurrentlyAttachedDrives, "
            "dateTime read from qvtrack_qvuplink_lastrun.txt is: %s",
            text.GetCStr());
        numFilesRemainingForBackupOnCurrentlyAttachedDrives = 1;
    }
}

// A pass that failed did not record all it should have, whatever the
// remaining count says: the computer is not backed up, so one file remains
// for one check, and the schedule starts one more pass for the failure. Ten
// minutes after it, so that a fault that stays (a full disk) does not start
// pass after pass; the failure record itself stays for the control panel
// until a pass ends well.
bool CountFailedPassAsRemaining() {
    QvString text;
    QvPassFailure failure;
    // The failure's own time identifies it: a record already retried has the same gmtMillis and is
    // passed over, while a new failure brings a new time and gets its own retry.
    if (!ReadDataFile(kQvLastPassFailedFile, &text) ||
        !QvParsePassFailure(text.GetCStr(), &failure) ||
        failure.gmtMillis == State().failureRetried) {
        return false;
    }
    const int64_t since = GetCurrentGmtMillis() - failure.gmtMillis;
    // With a failure at time T, a check at T + 10001 ms returns false and leaves the failure
    // pending; one at T + 600000 ms or later goes on. A record dated ten minutes or more ahead
    // also goes on.
    if ((since < 0 ? -since : since) < kFailedPassRetryMillis) {
        return false;
    }
    // Kept in memory only, so a restarted service retries a failure that is still on record once
    // more.
    State().failureRetried = failure.gmtMillis;
    QvLogPrintf(
        "CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState - the last backup pass failed "
        "(%s at %s: %s), so not backed up and nudging "
        "numFilesRemainingForBackupOnCurrentlyAttachedDrives",
        failure.program.GetCStr(), failure.localDateTime.GetCStr(), failure.reason.GetCStr());
    numFilesRemainingForBackupOnCurrentlyAttachedDrives = 1;
    return true;
}

// Size and content hash of the settings file; hashed is false (size alone)
// when the file cannot be read now.
struct SettingsFacts {
    int64_t size = -1;
    uint64_t hash = 0;
    bool hashed = false;
};

SettingsFacts ReadSettingsFacts() {
    SettingsFacts facts;
    const QvString& path = QvInfoManager::GetQvInfoXmlPath();
    QvString text;
    if (!path.IsEmpty() && QvFile::ReadFileIntoQvString(path.GetCStr(), &text)) {
        // FNV-1a over the bytes.
        uint64_t hash = 14695981039346656037ull;
        const char* bytes = text.GetCStr();
        for (int32_t i = 0; i < text.GetLength(); ++i) {
            // The cast to unsigned char matters where char is signed: a byte 0xE9 would otherwise
            // be widened to 0xFFFFFFFFFFFFFFE9 and disturb all the upper bits of the hash. The
            // multiplication wraps modulo 2^64, as FNV-1a intends.
            hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
        }
        facts.size = text.GetLength();
        facts.hash = hash;
        facts.hashed = true;
    } else {
        // The size can still show a change when the bytes cannot be read. hashed stays false, so
        // the hash value 0 is not compared with a real one.
        facts.size = QvFile::GetFileSizeInBytes(&path);
    }
    return facts;
}

void RememberSettingsFacts(const SettingsFacts& facts) {
    WatchedState& s = State();
    s.settingsSize = facts.size;
    s.settingsHash = facts.hash;
    s.settingsHashed = facts.hashed;
}

void AnalysisError(const char* message, const QvString& path) {
    QvLogPrintf("ERROR: Read_qvstat_remainingbackup_xml_FromDiskAndAnalyze - %s%s", message,
                path.GetCStr());
}

void AnalysisErrorWithContents(const char* message, const QvString& path, const char* between,
                               const QvString& contents) {
    QvLogPrintf("ERROR: Read_qvstat_remainingbackup_xml_FromDiskAndAnalyze - %s%s%s%s", message,
                path.GetCStr(), between, contents.GetCStr());
}

}  // namespace

// Must run before WriteQvwardenHeartbeat, which writes nothing while the path is empty.
void SetUpHeartbeatPath() {
    State().heartbeatPath = DataFilePath(kHeartbeat);
}

void SetUpWatchedStatePathsAndReadOnce() {
    WatchedState& s = State();
    SetUpHeartbeatPath();
    // Size and time are taken before the read. If the file grows while it is being read, the next
    // check sees another size and reads again; taken afterwards, they would hide that change.
    s.remainingSize = SizeOfDataFile(kRemainingBackup);
    s.remainingReadMonotonic = MonotonicNow();
    // A single try, so start-up does not sleep here. The twelve-hour nudge is not applied either;
    // it waits for the first regular check that finds nothing remaining.
    ReadRemainingCounts(1);
    if (s.remainingFiles > 0) {
        Read_qvstat_remainingbackup_xml_FromDiskAndAnalyze();
    } else if (!CountFailedPassAsRemaining()) {
        numFilesRemainingForBackupOnCurrentlyAttachedDrives = 0;
    }
    s.overviewSize = SizeOfDataFile(kOverviewStatus);
    s.overviewReadMonotonic = MonotonicNow();
    ReadEngineState(1);
}

void RememberSettingsFile() {
    RememberSettingsFacts(ReadSettingsFacts());
}

void CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState() {
    WatchedState& s = State();
    const SettingsFacts settings = ReadSettingsFacts();
    // A size difference is enough by itself. At equal size the hashes decide, but only when both
    // come from real reads: 500 bytes edited into 500 other bytes is a change, 500 bytes that
    // cannot be read just now are not.
    const bool changed = settings.size != s.settingsSize ||
                         (settings.hashed && s.settingsHashed && settings.hash != s.settingsHash);
    // A file unreadable for a moment keeps the remembered hash until a read
    // can compare it.
    if (changed || (settings.hashed && !s.settingsHashed)) {
        RememberSettingsFacts(settings);
    }
    if (changed) {
        // A re-read: one the disk refuses keeps the settings read before.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        CheckAndGetLongTermModeOverride();
    }

    // Ages use the monotonic clock, so setting the computer's time neither delays nor forces a
    // re-read. An unchanged file is left alone at an age of 10000 ms and read again at 10001.
    int64_t now = MonotonicNow();
    int64_t size = SizeOfDataFile(kRemainingBackup);
    if (size != s.remainingSize || now - s.remainingReadMonotonic > kRereadMillis) {
        s.remainingSize = size;
        s.remainingReadMonotonic = now;
        ReadRemainingCounts(kStateReadAttempts);
        bool someRemain = false;
        if (s.remainingFiles > 0) {
            Read_qvstat_remainingbackup_xml_FromDiskAndAnalyze();
            // The file's total covers detached volumes too, so a positive total can still leave
            // nothing to do now.
            someRemain = numFilesRemainingForBackupOnCurrentlyAttachedDrives > 0;
        }
        // The order matters. The failed pass is looked at only when no files remain, so its one
        // retry is not spent while ordinary work would start a pass anyway. The count is set to 0
        // before ApplyNudge because that function only ever raises it to 1 and otherwise leaves it
        // alone.
        if (!someRemain && !CountFailedPassAsRemaining()) {
            numFilesRemainingForBackupOnCurrentlyAttachedDrives = 0;
            ApplyNudge();
        }
    }

    // The time is taken afresh, since the tries above may have slept for seconds.
    now = MonotonicNow();
    size = SizeOfDataFile(kOverviewStatus);
    if (size != s.overviewSize || now - s.overviewReadMonotonic > kRereadMillis) {
        s.overviewSize = size;
        s.overviewReadMonotonic = now;
        ReadEngineState(kStateReadAttempts);
    }
}

// Adds up the per-volume counts for volumes that are both selected for backup and connected. The
// sum is built in a local variable and stored at the end. A missing file, or one without qvvolume
// elements, leaves nothing remaining.
void Read_qvstat_remainingbackup_xml_FromDiskAndAnalyze() {
    numFilesRemainingForBackupOnCurrentlyAttachedDrives = 0;
    const QvString path = DataFilePath(kRemainingBackup);
    if (path.GetLength() < 5) {
        QvLog(
            "ERROR: Read_qvstat_remainingbackup_xml_FromDiskAndAnalyze - "
            "global_qvstat_remainingbackupXmlFileName too short");
        return;
    }
    if (!QvFile::FileExists(&path)) {
        AnalysisError("global_qvstat_remainingbackupXml does not exist: ", path);
        return;
    }
    QvString contents;
    bool read = false;
    // Sleeps 100 ms after every failed try, the last included, so a file that stays unreadable
    // holds the caller for about 2 seconds. The first failure goes unlogged; warnings begin at
    // iteration=1.
    for (int attempt = 0; attempt < kAnalysisReadAttempts && !read; ++attempt) {
        read = ReadDataFile(kRemainingBackup, &contents);
        if (!read) {
            if (attempt >= 1) {
                QvLogPrintf(
                    "WARNING: Read_qvstat_remainingbackup_xml_FromDiskAndAnalyze - "
                    "global_qvstat_remainingbackupXml exists but had trouble reading it, "
                    "iteration=%d, filename=%s",
                    attempt, path.GetCStr());
            }
            QvSleep(kAnalysisReadSleepMillis);
        }
    }
    if (!read || contents.GetLength() < 30) {
        AnalysisError("global_qvstat_remainingbackupXml exists but no content or could not read: ",
                      path);
        return;
    }
    QvStringVector volumes;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&contents, "qvvolume", &volumes)) {
        AnalysisErrorWithContents(
            "global_qvstat_remainingbackupXml exists_A but contains no <qvvolume XML: ", path,
            "\nXmlFileContents: ", contents);
        return;
    }
    if (volumes.GetCount() == 0) {
        AnalysisErrorWithContents(
            "global_qvstat_remainingbackupXml exists_B but contains no <qvvolume XML: ", path,
            "\nXmlFileContents: ", contents);
        return;
    }
    // Start values select no volume: nothing would seem to remain. The
    // count stays as it was.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        AnalysisError("qvinfo.xml could not be read, the files remaining stay as they were: ",
                      QvInfoManager::GetQvInfoXmlPath());
        return;
    }
    QvVolumeInfoList selected;
    QvInfoManager::GetVolumesSelectedForBackup(&selected);
    int64_t sum = 0;
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const char* snippet = volumes.GetAt(i)->GetCStr();
        QvString guid;
        QvString count;
        // A snippet without a usable volume id or count is logged and skipped, and the other
        // volumes still count.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, "qvVolumeGuid", &guid)) {
            AnalysisErrorWithContents(
                "global_qvstat_remainingbackupXml exists_C but found no qvVolumeGuid in <qvvolume "
                "snippet: ",
                path, "", contents);
            continue;
        }
        if (guid.GetLength() != 28) {
            AnalysisErrorWithContents(
                "global_qvstat_remainingbackupXml exists_D but qvVolumeGuid bad in <qvvolume "
                "snippet: ",
                path, "", contents);
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, "pervol_remaining_files_numfiles",
                                                    &count)) {
            AnalysisErrorWithContents(
                "global_qvstat_remainingbackupXml exists_E but found no "
                "pervol_remaining_files_numfiles in <qvvolume snippet: ",
                path, "\nXmlFileContents: ", contents);
            continue;
        }
        int64_t files = count.ToInt64(0);
        // A negative count is taken as 0, so that it cannot cancel another volume's files: 5 and
        // -3 give 5, not 2.
        files = files < 0 ? 0 : files;
        for (int32_t v = 0; v < selected.GetCount(); ++v) {
            const QvVolumeInfo* volume = selected.GetAt(v);
            // With 5 files on a connected volume and 7 on a detached one, the sum is 5. The break
            // keeps a volume that is listed twice among the selected ones from adding its files
            // twice.
            if (volume->volumeIsCurrentlyConnected && guid.Equals(volume->volumeGuid)) {
                sum += files;
                break;
            }
        }
    }
    numFilesRemainingForBackupOnCurrentlyAttachedDrives = sum;
}

// Writes, reads back and deletes a scratch file beside the flag, then reports whether the flag is
// still there. Only that last test decides the result; a scratch file that cannot be written is no
// failure. Callers repeat the test with pauses, to weed out a flag that is about to vanish.
bool JiggleTestFlagFile(const QvString* flagPath) {
    QvString scratch(flagPath);
    // Appended to the whole flag path, so the scratch file lands in the same folder, for example
    // backup_now_flag.txt12_3456_789.txt. Random numbers and the process id make a clash with
    // another file unlikely.
    scratch.AppendFormat("%d_%d_%u.txt", QvUtil::RandomIntInRange(0, 9999),
                         QvUtil::RandomIntInRange(0, 9999), QvPlatformCurrentProcessId());
    if (QvFile::WriteFileToDisk(scratch.GetCStr(), "123", 3)) {
        QvString readBack;
        QvFile::ReadFileIntoQvString(scratch.GetCStr(), &readBack);
        QvBestEffort(QvFile::DeleteFile(&scratch), "clean-up of a probe file");
    }
    return QvFile::FileExists(flagPath);
}

void WriteQvwardenHeartbeat() {
    const QvString& path = State().heartbeatPath;
    if (path.GetLength() < 10) {
        return;
    }
    QvString content;
    content.AppendInt64(GetCurrentGmtMillis());
    content.AppendChar('\n');
    ReplaceThroughTemporaryFile(path, content);
    // The missed marker is removed only after the new heartbeat has been written.
    const QvString missed = DataFilePath(kHeartbeatMissed);
    if (QvFile::FileExists(&missed)) {
        QvBestEffort(QvFile::DeleteFile(&missed), "the heartbeat is written again");
    }
}

// The file's own total over all volumes, as last read. It can differ from the global count: 12
// here and 0 there when the only volume with files is detached.
int64_t GetWatchedRemainingFiles() {
    return State().remainingFiles;
}

int64_t GetWatchedRemainingBytes() {
    return State().remainingBytes;
}

// Clears the heartbeat path as well, so a test must set the paths up again. The global count and
// engine flag are not touched; ResetQvwardenStateForTesting resets those.
void ResetWatchedStateForTesting() {
    State() = WatchedState();
}
