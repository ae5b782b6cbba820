// Host side of the suite's cross-process lock files: exclusive creation, an
// advisory OS lock held for as long as a process owns a lock file, and the
// atomic breaking of a stale one. Paths are the suite's Windows paths.
#pragma once

#include <cstdint>

namespace qvhost {

// An open lock file on which this process holds an exclusive advisory lock;
// kInvalidLockFile when none. The OS drops the advisory lock when the process
// ends, so a lock file whose advisory lock can be taken has no live holder.
using LockFileHandle = int;
constexpr LockFileHandle kInvalidLockFile = -1;

// Creates a new empty file (fails when anything exists at the path). With
// holdOsLock the file stays open under an exclusive advisory lock and the
// handle is returned; the file appears at its path with the lock already
// held, so a lock file whose advisory lock can be taken has no holder that
// still runs. Otherwise it is closed at once and a non-negative value is
// returned. kInvalidLockFile on failure; then *pathTaken (when given) says
// whether it failed because something is at the path already (false: the
// file system refused to make or lock the file).
LockFileHandle CreateLockFileExclusively(const char* path, bool holdOsLock,
                                         bool* pathTaken = nullptr);

// Closes a handle from CreateLockFileExclusively; nothing for an invalid one.
void CloseLockFile(LockFileHandle handle);

enum class BreakLockResult {
    kBroken,           // the stale file was taken away; the path is free now
    kHeldByLiveOwner,  // a process holds its advisory lock: not stale
    kChanged,          // the file at the path is no longer the one judged stale
    kFailed,           // the file could not be opened or moved
};

// Breaks the lock file at path when it is still the file whose last-write time
// is expectedModMillis and no process holds its advisory lock: the file is
// renamed to a unique side name, the side file is checked to be the one that
// was examined, and only then deleted. When another file was renamed by
// mistake it is put back (without replacing anything).
BreakLockResult BreakStaleLockFile(const char* path, int64_t expectedModMillis);

// Last-write time of the file in GMT milliseconds; 0 when it cannot be read.
int64_t LockFileModMillis(const char* path);

}  // namespace qvhost
