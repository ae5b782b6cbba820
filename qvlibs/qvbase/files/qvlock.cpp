/*
 * Keeps a lock between processes as a file: its existence marks the lock as taken, and its
 * modification time shows when the holder last renewed it. A grab creates the file together with
 * an OS lock, retries with growing pauses and at the end may break what is in the way. The handle
 * carries the recorded file time and the OS lock; refresh replaces both by swapping in a new file,
 * and refresh and release compare that time with the disk to learn whether the file is still
 * theirs. Ages are measured against a probe file's time, because the file system's clock can
 * differ from the computer's.
 */
#include "files/qvlock.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvlockfile.h"
#include "qvplatformprocess.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr int64_t kRefreshSkipMillis = 15000;
constexpr int64_t kClockSkewWarnMillis = 300000;
// Caps the doubling in GrabFileBasedLock: after 2,560 ms the next step would be 5,120 ms and is
// cut to 3,000.
constexpr int64_t kLongestStepMillis = 3000;

// Both counters end up in file names, so that names this process builds within the same
// millisecond still differ.
int64_t g_refreshCounter = 10000;
int64_t g_probeCounter = 10000;

// Returns 10,001 up to 2,000,000, then starts again at 10,000.
int64_t NextProbeCounter() {
    ++g_probeCounter;
    if (g_probeCounter > 2000000) {
        g_probeCounter = 10000;
    }
    return g_probeCounter;
}

int64_t Abs64(int64_t v) {
    return v < 0 ? -v : v;
}

}  // namespace

QvLockHandle::QvLockHandle()
    : staleLimitMillis(0), lockFileModTimeMillis(0), lastRefreshTimeMillis(0), osLockHandle(-1) {}

QvLockHandle::~QvLockHandle() {
    qvhost::CloseLockFile(osLockHandle);
}

bool QvLock::TryCreateLockFileExclusively(const char* path) {
    qvhost::LockFileHandle h = qvhost::CreateLockFileExclusively(path, false);
    return h != qvhost::kInvalidLockFile;
}

int64_t QvLock::GetFileSystemNowMillis(const char* lockFilePath) {
    QvString host;
    QvNet::GetShortHostName(&host);
    if (host.GetLength() > 15) {
        host.Erase(15, host.GetLength() - 15);
    }
    // The probe's name extends the lock file's path, which puts it in the same folder and so under
    // the same clock. Time, host and counter keep probes of different computers and calls apart.
    QvString probe(lockFilePath);
    probe.AppendInt64(GetCurrentGmtMillis());
    probe.Append(&host);
    probe.AppendInt64(NextProbeCounter());
    int64_t result;
    if (TryCreateLockFileExclusively(probe.GetCStr())) {
        result = QvFile::GetModTimeMillis(probe.GetCStr());
    } else {
        result = GetCurrentGmtMillis();
    }
    QvBestEffort(QvFile::ForceDeleteFile(probe.GetCStr()), "clean-up of a probe file");
    return result;
}

QvLockHandle* QvLock::GrabFileBasedLock(const char* lockFilePath, int staleLimitSeconds,
                                        int longestWaitSeconds, bool takeOverFromEndedHolder,
                                        bool* failed) {
    bool ignored = false;
    if (failed == nullptr) {
        failed = &ignored;
    }
    *failed = false;
    if (lockFilePath == nullptr || lockFilePath[0] == '\0') {
        *failed = true;
        return nullptr;
    }
    QvLockHandle* handle = new QvLockHandle();
    handle->lockFilePath.Set(lockFilePath);
    // Widened before multiplying: as an int, the product would overflow above 2,147,483 seconds.
    handle->staleLimitMillis = static_cast<int64_t>(staleLimitSeconds) * 1000;
    handle->lastRefreshTimeMillis = GetCurrentGmtMillis();
    const int64_t longestWait = static_cast<int64_t>(longestWaitSeconds) * 1000;
    int64_t waited = 0;
    int64_t step = 5;

    // Whether the last attempt found something at the path: when it did not,
    // the file system refused the lock file itself.
    bool taken = false;
    for (;;) {
        handle->osLockHandle = qvhost::CreateLockFileExclusively(lockFilePath, true, &taken);
        if (handle->osLockHandle != qvhost::kInvalidLockFile) {
            break;
        }
        // With a 5 s wait the sleeps are 10, 20, 40, 80, 160 and 320 ms, 630 in all; the 4,370
        // left exceed 8 * 320, so the step becomes 640. After that 3,730 is less than 8 * 640, and
        // the step stays at 640.
        if (longestWait - waited >
            step * 8) {  // a quarter of what remains exceeds the doubled step
            step *= 2;
            if (step > kLongestStepMillis) {
                step = kLongestStepMillis;
            }
        }
        // A sleep that would overrun the limit is skipped, yet waited still grows by it, which
        // ends the waiting. With a wait of 0 the first attempt is followed directly by the stale
        // check.
        if (longestWait > 0 && waited + step <= longestWait) {
            QvSleep(step);
        }
        waited += step;
        if (waited <= longestWait) {
            continue;
        }
        // Waiting is over: the lock is broken when it is stale, or (when the
        // caller asks) at once when its holder no longer runs (no process
        // holds its OS lock); a lock of a live holder is never broken.
        int64_t modTime = qvhost::LockFileModMillis(lockFilePath);
        // When no file is there, modTime is 0 and the age is the whole present time, so the path
        // counts as stale and the result of the break decides whether this is a fault.
        int64_t age = GetFileSystemNowMillis(lockFilePath) - modTime;
        const bool stale = age > handle->staleLimitMillis;
        // A holder's OS lock proves it alive only on this computer's own
        // drives; on a network drive only the age counts.
        const QvString path(lockFilePath);
        if (!stale && (!takeOverFromEndedHolder || QvFile::IsRemoteOrUncPath(&path))) {
            delete handle;
            return nullptr;
        }
        qvhost::BreakLockResult broken = qvhost::BreakStaleLockFile(lockFilePath, modTime);
        if (broken == qvhost::BreakLockResult::kBroken) {
            QvString line(stale ? "ERROR: QvLock::GrabFileBasedLock breaking log named: "
                                : "WARNING: QvLock::GrabFileBasedLock the holder of the lock no "
                                  "longer runs, taking it over: ");
            line.Append(lockFilePath);
            QvLog(&line);
        } else if (broken != qvhost::BreakLockResult::kChanged) {
            // A live holder is someone else's lock; a stale file that could
            // not be opened or moved away is a fault.
            *failed = broken == qvhost::BreakLockResult::kFailed;
            delete handle;
            return nullptr;
        }
        // Reached after kBroken and kChanged alike, for one more attempt without waiting. Another
        // grabber may get in first; taken is then true and the refusal is no fault.
        handle->osLockHandle = qvhost::CreateLockFileExclusively(lockFilePath, true, &taken);
        if (handle->osLockHandle == qvhost::kInvalidLockFile) {
            *failed = !taken;
            delete handle;
            return nullptr;
        }
        break;
    }
    // Read back from the disk instead of taken from the computer's clock, because refresh and
    // release test this time for equality.
    handle->lockFileModTimeMillis = qvhost::LockFileModMillis(lockFilePath);
    handle->lastRefreshTimeMillis = GetCurrentGmtMillis();
    return handle;
}

bool QvLock::RefreshFileBasedLock(QvLockHandle* handle) {
    if (handle == nullptr) {
        return false;
    }
    const int pid = static_cast<int>(QvPlatformCurrentProcessId());
    const char* path = handle->lockFilePath.GetCStr();
    int64_t now = GetCurrentGmtMillis();
    // The first condition matters when the clock was set back: the negative difference would
    // otherwise pass as less than 15 seconds and skip the checks.
    if (now >= handle->lastRefreshTimeMillis &&
        now - handle->lastRefreshTimeMillis < kRefreshSkipMillis) {
        return true;
    }
    int64_t fileTime = qvhost::LockFileModMillis(path);
    if (fileTime == 0) {
        QvLogPrintf("ERROR: processId=%d failed to refresh lock because file does not exist: %s",
                    pid, path);
        return false;
    }
    if (fileTime != handle->lockFileModTimeMillis) {
        int64_t diff = Abs64(fileTime - handle->lockFileModTimeMillis);
        QvLogPrintf(
            "ERROR: processId=%d failed to refresh lock because file mod time changed: %stime was "
            "supposed to be "
            "%lld but instead the fileLastModTime was %lld which is a difference of %lld millis "
            "(%lld seconds)",
            pid, path, static_cast<long long>(handle->lockFileModTimeMillis),
            static_cast<long long>(fileTime), static_cast<long long>(diff),
            static_cast<long long>(diff / 1000));
        return false;
    }
    // Gives the lock up even though the file is unchanged, since past this limit a grabber judges
    // it stale too.
    if (GetFileSystemNowMillis(path) - fileTime > handle->staleLimitMillis) {
        QvLogPrintf(
            "ERROR: processId=%d failed to refresh lock because file mod time too long ago: %s",
            pid, path);
        return false;
    }
    ++g_refreshCounter;
    QvString fresh(path);
    fresh.AppendChar('_');
    fresh.AppendInt(QvUtil::RandomIntInRange(0, 65535));
    fresh.AppendChar('_');
    fresh.AppendInt64(GetCurrentGmtMillis());
    fresh.AppendInt64(g_refreshCounter);
    // The OS lock is taken before the move, so the file that appears at the lock's path is already
    // held. Until the move succeeds the handle keeps its old file time and OS lock.
    qvhost::LockFileHandle freshLock = qvhost::CreateLockFileExclusively(fresh.GetCStr(), true);
    if (freshLock == qvhost::kInvalidLockFile) {
        QvLogPrintf(
            "ERROR: processId=%d failed to refresh lock because could not write out file: %s", pid,
            fresh.GetCStr());
        return false;
    }
    int64_t before = qvhost::LockFileModMillis(fresh.GetCStr());
    if (!QvFile::AtomicMove(&fresh, &handle->lockFilePath)) {
        QvLogPrintf(
            "ERROR: processId=%d failed to refresh lock because could not AtomicMove file: %s", pid,
            fresh.GetCStr());
        qvhost::CloseLockFile(freshLock);
        QvBestEffort(QvFile::ForceDeleteFile(fresh.GetCStr()),
                     "clean-up; the refresh fails already");
        return false;
    }
    // The new file is in place: hold its OS lock and let go of the old one.
    qvhost::CloseLockFile(handle->osLockHandle);
    handle->osLockHandle = freshLock;
    int64_t after = qvhost::LockFileModMillis(path);
    handle->lockFileModTimeMillis = after;
    handle->lastRefreshTimeMillis = GetCurrentGmtMillis();
    if (after != before) {
        QvLogPrintf(
            "ERROR: processId=%d refresh lock AtomicMove before and after mod times do not match: "
            "%s",
            pid, fresh.GetCStr());
    }
    int64_t skew = Abs64(handle->lastRefreshTimeMillis - after);
    if (skew > kClockSkewWarnMillis) {
        QvLogPrintf(
            "WARNING: processId=%d file system believes time is more than 5 min off CPU, "
            "millis=%lld",
            pid, static_cast<long long>(skew));
    }
    return true;
}

void QvLock::ReleaseFileBasedLock(QvLockHandle* handle) {
    if (handle == nullptr) {
        return;
    }
    const char* path = handle->lockFilePath.GetCStr();
    if (handle->lockFileModTimeMillis == 0 ||
        qvhost::LockFileModMillis(path) == handle->lockFileModTimeMillis) {
        // The file goes before the handle closes its OS lock; the other way round, a grabber could
        // find the file without a holder and take it over just before it is deleted.
        QvBestEffort(QvFile::ForceDeleteFile(path), "a stale lock is taken over by age");
    } else {
        QvString line("ERROR: QvLock::ReleaseFileBasedLock, not our lock: ");
        line.Append(path);
        QvLog(&line);
    }
    delete handle;
}
