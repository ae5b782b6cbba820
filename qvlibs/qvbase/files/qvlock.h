// Cross-process locks made of lock files. A lock is held by whoever created
// its file; the holder proves it is alive by replacing the file regularly
// (RefreshFileBasedLock), and a file not refreshed for longer than the
// caller's stale limit, measured on the clock of the file system that holds
// it, is broken by the next grabber. While it owns the file a holder also
// keeps an OS advisory lock on it, so a lock of a live process on this
// computer is never broken, and breaking is atomic: of several processes that
// judge one file stale, one at most takes it over. A grabber may also take
// over at once, whatever the file's age, a lock on this computer's own
// drives whose holder no longer runs (it crashed, was killed, or the computer
// restarted); a lock whose file is left in place on purpose after its holder
// ended (to block runs for a while) is grabbed by age only.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvLockHandle {
public:
    QvLockHandle();
    virtual ~QvLockHandle();  // closes the OS lock; does not delete the file
    QvLockHandle(const QvLockHandle&) = delete;
    QvLockHandle& operator=(const QvLockHandle&) = delete;

    QvString lockFilePath;
    int64_t staleLimitMillis;
    int64_t lockFileModTimeMillis;  // the file's time when this holder made it
    int64_t lastRefreshTimeMillis;  // the computer's time of the last grab or refresh
    int osLockHandle;               // host advisory-lock handle, or -1
};

class QvLock {
public:
    // A new handle when the lock was taken (caller owns it until it passes it
    // to ReleaseFileBasedLock), null when it is held by someone else after the
    // wait. Waits in doubling steps (5 ms, at most 3,000 ms) up to
    // longestWaitSeconds; then breaks the lock when no live process holds it
    // and it is older than staleLimitSeconds, or, with takeOverFromEndedHolder,
    // when it lies on a drive of this computer (its holder no longer runs).
    // With null, *failed (when given) says why: false when a lock file of
    // someone else is in the way, true when no holder was seen but the file
    // system refused to make, lock or break the file (a fault, not a holder).
    static QvLockHandle* GrabFileBasedLock(const char* lockFilePath, int staleLimitSeconds,
                                           int longestWaitSeconds,
                                           bool takeOverFromEndedHolder = false,
                                           bool* failed = nullptr);
    // True while the lock is still this holder's; replaces the lock file at most
    // every 15 seconds. False when the file was lost, replaced, went stale or
    // could not be replaced (logged); the handle must still be released.
    static bool RefreshFileBasedLock(QvLockHandle* handle);
    // Deletes the lock file when it is still this holder's and disposes of the
    // handle. Nothing for null.
    static void ReleaseFileBasedLock(QvLockHandle* handle);
    // True when a new empty file was created at the path; false when anything
    // exists there or it cannot be created.
    static bool TryCreateLockFileExclusively(const char* path);
    // The file system's current time in GMT milliseconds measured with a probe
    // file next to the lock file; the computer's time when no probe can be made.
    static int64_t GetFileSystemNowMillis(const char* lockFilePath);
};
