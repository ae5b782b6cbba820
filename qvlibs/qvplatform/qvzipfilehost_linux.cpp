/*
 * Opens, reads, writes, seeks and closes zip archives through POSIX descriptors, reporting
 * failures as Windows error numbers. Opening first tries the file as an existing one, and only a
 * missing file in kCreate mode goes on to exclusive creation. The two opening helpers report
 * through errno, which OpenZipArchiveFile translates, so they set it after their clean-up calls.
 * Descriptors carry no state here beyond the kernel's file position, which reads, writes and seeks
 * share.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "qvpaths.h"
#include "qvwinerror.h"
#include "qvzipfilehost.h"

namespace qvhost {

namespace {

constexpr mode_t kNewArchiveMode = 0600;

// The absolute, lexically normal form of a host path ("a/./b//c" is "a/b/c"
// under the current folder); ".." drops the previous name.
std::string AbsoluteLexicalPath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return "";
        }
        full = std::string(cwd) + "/" + full;
    }
    std::string normal;
    size_t at = 0;
    // Takes one name per turn: "/a/../b" grows to "/a", falls back to "" and ends as "/b". Empty
    // names from doubled or trailing slashes are skipped, and ".." at the root stays at the root.
    while (at <= full.size()) {
        size_t next = full.find('/', at);
        if (next == std::string::npos) {
            next = full.size();
        }
        const std::string name = full.substr(at, next - at);
        if (name == "..") {
            const size_t cut = normal.rfind('/');
            normal.resize(cut == std::string::npos ? 0 : cut);
        } else if (!name.empty() && name != ".") {
            normal += "/" + name;
        }
        at = next + 1;
    }
    return normal.empty() ? "/" : normal;
}

// The path the descriptor's file is known by now, or "".
std::string ResolvedPathOf(int fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1];
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t length = readlink(link, target, PATH_MAX);
    if (length <= 0) {
        return "";
    }
    return std::string(target, static_cast<size_t>(length));
}

int OpenExisting(const std::string& hostPath, QvZipFileMode mode) {
    int flags = O_CLOEXEC;
    if (mode == QvZipFileMode::kRead) {
        flags |= O_RDONLY;
    } else {
        // Writers refuse a link as the last name; readers may follow one.
        flags |= O_RDWR | O_NOFOLLOW;
    }
    int fd = open(hostPath.c_str(), flags);
    if (fd < 0) {
        return -1;
    }
    struct stat facts {};
    // A directory can be opened read-only without an error, so the type is checked on the open
    // descriptor.
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = S_ISDIR(facts.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // A writer never changes a file with several names: the change would
    // show under a name it was not asked to touch.
    if (mode != QvZipFileMode::kRead && facts.st_nlink > 1) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    // Emptied only after the checks above; O_TRUNC in open would already have wiped a file that is
    // then refused.
    if (mode == QvZipFileMode::kCreate && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int CreateNewSafely(const std::string& hostPath) {
    // O_EXCL makes this fail if the name has appeared since OpenExisting looked, instead of
    // opening a file made by someone else.
    const int fd =
        open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewArchiveMode);
    if (fd < 0) {
        return -1;
    }
    // A link in a folder above the file would have put it elsewhere.
    if (ResolvedPathOf(fd) != AbsoluteLexicalPath(hostPath)) {
        // If "/data/out" is a link to "/tmp", a file asked for as "/data/out/a.zip" resolves to
        // "/tmp/a.zip"; the paths differ, so the new file is removed.
        close(fd);
        unlink(hostPath.c_str());
        errno = EACCES;
        return -1;
    }
    // The process's umask may have narrowed the mode; make it exactly 0600.
    (void)fchmod(fd, kNewArchiveMode);
    return fd;
}

}  // namespace

int OpenZipArchiveFile(const std::string& windowsPath, QvZipFileMode mode) {
    std::string hostPath;
    if (!WindowsPathToHost(windowsPath, &hostPath)) {
        return -1;
    }
    int fd = OpenExisting(hostPath, mode);
    if (fd >= 0) {
        return fd;
    }
    // Other failures, such as a refused hard link or a directory, must not lead to creation.
    if (mode != QvZipFileMode::kCreate || errno != ENOENT) {
        if (errno == ENOENT) {
            SetLastError(Win32ErrorForMissingPath(hostPath));
        } else {
            SetLastErrorFromErrno(errno);
        }
        return -1;
    }
    fd = CreateNewSafely(hostPath);
    if (fd < 0) {
        // A missing folder also gives ENOENT, first from OpenExisting and again here, so the
        // missing path is looked at to choose the error.
        if (errno == ENOENT) {
            SetLastError(Win32ErrorForMissingPath(hostPath));
        } else {
            SetLastErrorFromErrno(errno);
        }
    }
    return fd;
}

// Repeats read until `count` bytes or the end of the file, since one call may return fewer. If 60
// of 100 bytes arrive before an error, the result is 60 with the last error set; -1 means that
// nothing was read.
int64_t ReadZipArchiveFile(int fd, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = read(fd, static_cast<char*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            SetLastErrorFromErrno(errno);
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t WriteZipArchiveFile(int fd, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t put = write(fd, static_cast<const char*>(buffer) + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write of 0 bytes sets no errno; it is reported as a full disk, and stopping here
            // keeps the loop from spinning.
            SetLastErrorFromErrno(put < 0 ? errno : ENOSPC);
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t TellZipArchiveFile(int fd) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    return at;
}

bool SeekZipArchiveFile(int fd, int64_t offset, int origin) {
    int whence = 0;
    switch (origin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
    }
    if (lseek(fd, static_cast<off_t>(offset), whence) < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool CloseZipArchiveFile(int fd) {
    if (fd < 0) {
        return false;
    }
    // Not repeated after an interruption: Linux has released the number by then, and a second
    // close could hit a file another thread has just opened.
    return close(fd) == 0;
}

}  // namespace qvhost
