/*
 * Decides, at the points where the pass asks, whether a scan may go on, and writes the big-file
 * list's lines. The functions share QvScanState: the lock handle, where null means no lock is
 * held, the time of its last refresh, and the file paths. None of them ends the process, whatever
 * their names say; they answer with a verdict, and the caller must unwind on anything but kGoOn.
 * The stop check before the lock comes first in a pass, refreshes and further stop checks follow
 * while the lock is held, and the release comes last.
 */
#include "scan/qvscanlock.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

// Five minutes and fifty minutes. The warning limit has to stay above the refresh interval,
// because it is looked at only once that interval has passed.
constexpr int64_t kRefreshIntervalMillis = 300000;
constexpr int64_t kLongSinceRefreshMillis = 3000000;
// Begins at the colon, so it fits any drive letter. The closing backslash keeps a directory whose
// name merely starts the same way from matching.
constexpr char kSystemVolumeInformation[] = ":\\System Volume Information\\";

void AppendStartDir(QvString* line, const char* separator, const char* startDir) {
    if (startDir != nullptr) {
        line->Append(separator);
        line->Append(startDir);
    }
}

// In "E:\System..." index 4 is the "y", so most paths are turned away by one comparison. The loop
// does not look at length: a short path fails at its closing null, so path must be
// null-terminated.
bool IsUnderSystemVolumeInformation(const char* path, int32_t length) {
    if (length <= 4 || (path[4] != 'y' && path[4] != 'Y')) {
        return false;
    }
    const char* rest = path + 1;
    for (const char* mark = kSystemVolumeInformation; *mark != '\0'; ++mark, ++rest) {
        if (QvToLowerAscii(*rest) != QvToLowerAscii(*mark)) {
            return false;
        }
    }
    return true;
}

void LogStopRunning() {
    QvLogPrintf(
        "qvscanner processId=%u - STOP RUNNING file is in place, deleting file and exiting!",
        QvPlatformCurrentProcessId());
}

// The request is taken once: a file that stays stops every later scan too,
// and the log says so each time.
void DeleteStopRunFile(const QvScanState& state) {
    if (!QvFile::ForceDeleteFile(state.stopRunFilePath.GetCStr())) {
        QvLogPrintf(
            "ERROR: qvscanner processId=%u could not delete the STOP RUNNING file %s: every scan "
            "stops on it until it is gone",
            QvPlatformCurrentProcessId(), state.stopRunFilePath.GetCStr());
    }
}

}  // namespace

QvScanVerdict RefreshGlobalThreeHourLock_ExitIfFail(QvScanState& state, const char* startDir,
                                                    QvLockRefreshVoice voice) {
    const unsigned pid = QvPlatformCurrentProcessId();
    // The voice changes only the wording of the log lines; refreshing and taking back work the
    // same for both.
    const bool loop = voice == QvLockRefreshVoice::kScanLoop;
    if (state.global_threeHour == nullptr) {
        QvString line;
        line.Format(
            "ERROR: RefreshGlobalThreeHourLock_ExitIfFail - processId=%u called when "
            "global_threeHour lock ptr is NULL, not possible",
            pid);
        AppendStartDir(&line, ", startDirIn=", startDir);
        QvLog(&line);
        return QvScanVerdict::kGoOn;
    }
    int64_t now = GetCurrentGmtMillis();
    int64_t elapsed = now - state.lastThreeHourLockRefreshGmtMillis;
    // A clock set back gives a negative difference. Set back one hour, -3,600,000 becomes
    // 3,600,000 and leads to a refresh now, rather than none until the clock has caught up.
    if (elapsed < 0) {
        elapsed = -elapsed;
    }
    if (elapsed <= kRefreshIntervalMillis) {
        return QvScanVerdict::kGoOn;
    }
    const char* who = loop ? "qvscanner" : "RefreshGlobalThreeHourLock_ExitIfFail -";
    if (elapsed > kLongSinceRefreshMillis) {
        QvString line;
        line.Format(
            "WARNING: %s processId= %u more than 50 minutes since last refresh, elapsedMillis=%lld",
            who, pid, static_cast<long long>(elapsed));
        if (!loop) {
            AppendStartDir(&line, ", startDirIn=", startDir);
        }
        QvLog(&line);
    }
    if (!QvLock::RefreshFileBasedLock(state.global_threeHour)) {
        // Let go of what is left of the old lock (its OS lock would keep this
        // copy from taking the file again), then take it anew.
        QvLock::ReleaseFileBasedLock(state.global_threeHour);
        // Stored straight into the state, so after a failed grab the handle is null and nothing
        // can use the released one.
        state.global_threeHour = QvLock::GrabFileBasedLock(
            state.threeHourLockFilePath.GetCStr(), kRegrabLockStaleSeconds, kLockGrabWaitSeconds,
            /*takeOverFromEndedHolder=*/true);
        QvString line;
        if (state.global_threeHour == nullptr) {
            line.Format(
                "ERROR: %s processId= %u lost hour lock and could not grab it again, exiting!!",
                who, pid);
        } else {
            line.Format(
                "ERROR: %s processId= %u lost hour lock but grabbed it back again, so continuing "
                "on...",
                loop ? "qvscanner" : "RefreshGlobalThreeHourLock_ExitIfFail", pid);
        }
        if (!loop) {
            AppendStartDir(&line, " startDirIn=", startDir);
        }
        QvLog(&line);
        if (state.global_threeHour == nullptr) {
            return QvScanVerdict::kLockLost;
        }
    }
    // Uses the time read before the refresh or the grab, which may wait some seconds, so the next
    // refresh comes slightly early rather than late. A lock taken back counts as refreshed too.
    state.lastThreeHourLockRefreshGmtMillis = now;
    return QvScanVerdict::kGoOn;
}

QvScanVerdict CheckStopRunFile_ExitIfPresent(QvScanState& state) {
    if (!QvFile::FileExists(state.stopRunFilePath.GetCStr())) {
        return QvScanVerdict::kGoOn;
    }
    LogStopRunning();
    // The verdict does not depend on the deletion: the scan stops even when the file stays.
    DeleteStopRunFile(state);
    return QvScanVerdict::kStopRequested;
}

QvScanVerdict CheckStopRunFileBeforeTakingLock(QvScanState& state) {
    if (!QvFile::FileExists(state.stopRunFilePath.GetCStr())) {
        return QvScanVerdict::kGoOn;
    }
    // The request of a copy that no longer runs is honoured here.
    QvLockHandle* lock = QvLock::GrabFileBasedLock(state.threeHourLockFilePath.GetCStr(),
                                                   kThreeHourLockStaleSeconds, 0,
                                                   /*takeOverFromEndedHolder=*/true);
    if (lock == nullptr) {
        QvLogPrintf(
            "qvscanner processId=%u - STOP RUNNING file is in place for the other qvscanner that "
            "holds the three hour lock, leaving both and exiting quietly",
            QvPlatformCurrentProcessId());
        return QvScanVerdict::kStopRequested;
    }
    // The stop file goes before the lock is released. The other way round, a copy starting in
    // between could take the lock and stop on the same request.
    LogStopRunning();
    DeleteStopRunFile(state);
    QvLock::ReleaseFileBasedLock(lock);
    return QvScanVerdict::kStopRequested;
}

// The size limit is the caller's to check. A selected file of 600000000 bytes at E:\a.iso gives
// "t", tab, 600000000, tab, E:\a.iso and a newline.
void AppendLineToBigFileList(const QvScanState& state, bool selected, const char* path,
                             int32_t pathLength, int64_t size) {
    if (IsUnderSystemVolumeInformation(path, pathLength)) {
        return;
    }
    QvString line(selected ? "t\t" : "f\t");
    line.AppendInt64(size);
    line.AppendChar('\t');
    line.Append(path, pathLength);
    line.AppendChar('\n');
    QvBestEffort(QvFile::AppendQvStringToFile(state.bigFileListFuturePath.GetCStr(), &line),
                 "a list for people; the scan goes on");
}

void ReleaseGlobalThreeHourLock(QvScanState& state) {
    QvLock::ReleaseFileBasedLock(state.global_threeHour);
    // A later refresh would otherwise work on a released handle; with null it logs an error and
    // returns.
    state.global_threeHour = nullptr;
}
