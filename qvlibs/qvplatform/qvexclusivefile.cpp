/*
 * Creates, moves and deletes files through system calls that test for an existing name and act in
 * one step, leaving no gap between the two. A path beginning with "/" is used as it is and others
 * are translated; if that fails, ERROR_PATH_NOT_FOUND is returned before any file is touched.
 */
#include "qvexclusivefile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qvpaths.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

bool HostPathOf(const std::string& path, std::string* hostPath) {
    if (!path.empty() && path[0] == '/') {
        *hostPath = path;
        return true;
    }
    return WindowsPathToHost(path, hostPath);
}

}  // namespace

uint32_t WriteNewFile(const std::string& path, const std::string& bytes) {
    std::string hostPath;
    if (!HostPathOf(path, &hostPath)) {
        return ERROR_PATH_NOT_FOUND;
    }
    // O_EXCL with O_CREAT fails on a name that exists, even a dangling link. The mode is given at
    // creation, so the file never has wider permissions for a moment.
    int fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? ERROR_FILE_EXISTS
                               : (errno == ENOENT ? Win32ErrorForMissingPath(hostPath)
                                                  : Win32ErrorFromErrno(errno));
    }
    size_t written = 0;
    uint32_t error = 0;
    // write may take just part of the bytes, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = Win32ErrorFromErrno(errno);
            break;
        }
        written += static_cast<size_t>(n);
    }
    // close can report a write error that was held back; an earlier error takes precedence.
    if (close(fd) != 0 && error == 0) {
        error = Win32ErrorFromErrno(errno);
    }
    if (error != 0) {
        // Reached just when this call created the file, so a file that already stood under the
        // name is not deleted.
        unlink(hostPath.c_str());
    }
    return error;
}

uint32_t MoveFileWithoutReplacing(const std::string& from, const std::string& to) {
    std::string hostFrom;
    std::string hostTo;
    if (!HostPathOf(from, &hostFrom) || !HostPathOf(to, &hostTo)) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a hard link refuses an
        // existing target just the same.
        if (link(hostFrom.c_str(), hostTo.c_str()) != 0) {
            return errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno);
        }
        unlink(hostFrom.c_str());
        return 0;
    }
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno);
}

uint32_t DeleteFileIfPresent(const std::string& path) {
    std::string hostPath;
    if (!HostPathOf(path, &hostPath)) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (unlink(hostPath.c_str()) != 0 && errno != ENOENT) {
        return Win32ErrorFromErrno(errno);
    }
    return 0;
}

}  // namespace qvhost
