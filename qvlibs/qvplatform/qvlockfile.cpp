#include "qvlockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "qvpaths.h"
#include "qvwinerror.h"

namespace qvhost {
namespace {

std::atomic<uint64_t> g_sideNameCounter{0};

int64_t ModMillisOf(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

LockFileHandle CreateLockFileExclusively(const char* path, bool holdOsLock, bool* pathTaken) {
    bool ignored = false;
    if (pathTaken == nullptr) {
        pathTaken = &ignored;
    }
    *pathTaken = false;
    if (path == nullptr || path[0] == '\0') {
        return kInvalidLockFile;
    }
    std::string host;
    if (!WindowsPathToHost(path, &host)) {
        return kInvalidLockFile;
    }
    if (!holdOsLock) {
        int fd = open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            *pathTaken = errno == EEXIST;
            return kInvalidLockFile;
        }
        close(fd);
        return 0;
    }
    // The file is made under a side name, locked there, and linked into
    // place (a link fails when anything is at the path): a lock file of a
    // live holder is never seen at its path without its OS lock, so one whose
    // OS lock can be taken has no holder at all.
    std::string side = host + ".new." + std::to_string(getpid()) + "." +
                       std::to_string(g_sideNameCounter.fetch_add(1) + 1);
    int fd = open(side.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return kInvalidLockFile;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        unlink(side.c_str());
        return kInvalidLockFile;
    }
    if (link(side.c_str(), host.c_str()) == 0) {
        unlink(side.c_str());
        return fd;
    }
    const int linkError = errno;
    unlink(side.c_str());
    close(fd);
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS) {
        *pathTaken = linkError == EEXIST;
        return kInvalidLockFile;
    }
    // A file system without links: created in place and locked at once.
    fd = open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        *pathTaken = errno == EEXIST;
        return kInvalidLockFile;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        unlink(host.c_str());
        return kInvalidLockFile;
    }
    return fd;
}

void CloseLockFile(LockFileHandle handle) {
    if (handle > 0) {
        close(handle);
    }
}

BreakLockResult BreakStaleLockFile(const char* path, int64_t expectedModMillis) {
    if (path == nullptr) {
        return BreakLockResult::kFailed;
    }
    std::string host;
    if (!WindowsPathToHost(path, &host)) {
        return BreakLockResult::kFailed;
    }
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return errno == ENOENT ? BreakLockResult::kChanged : BreakLockResult::kFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return BreakLockResult::kHeldByLiveOwner;
    }
    struct stat examined;
    if (fstat(fd, &examined) != 0) {
        close(fd);
        return BreakLockResult::kFailed;
    }
    if (ModMillisOf(examined) != expectedModMillis) {
        close(fd);
        return BreakLockResult::kChanged;
    }
    std::string side = host + ".broken." + std::to_string(getpid()) + "." +
                       std::to_string(g_sideNameCounter.fetch_add(1) + 1);
    if (rename(host.c_str(), side.c_str()) != 0) {
        close(fd);
        return errno == ENOENT ? BreakLockResult::kChanged : BreakLockResult::kFailed;
    }
    struct stat moved;
    BreakLockResult result = BreakLockResult::kBroken;
    if (lstat(side.c_str(), &moved) != 0 || !SameFile(moved, examined)) {
        // Another process replaced the file between the check and the move:
        // give its file back unless yet another file took the name meanwhile.
        if (renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) != 0) {
            unlink(side.c_str());
        }
        result = BreakLockResult::kChanged;
    } else {
        unlink(side.c_str());
    }
    close(fd);
    return result;
}

int64_t LockFileModMillis(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    std::string host;
    struct stat st;
    if (!WindowsPathToHost(path, &host) || stat(host.c_str(), &st) != 0) {
        return 0;
    }
    return ModMillisOf(st);
}

}  // namespace qvhost
