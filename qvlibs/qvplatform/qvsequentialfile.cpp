/*
 * Reads files named by Windows paths through a plain POSIX descriptor. Opening translates the
 * path; reads then advance the descriptor's own position, which a seek resets. The caller owns the
 * handle and gives it back through CloseSequentialFile.
 */
#include "qvsequentialfile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "qvpaths.h"
#include "qvwinerror.h"

namespace qvhost {

SequentialFileHandle OpenFileForSequentialRead(const char* path) {
    if (path == nullptr) {
        return kInvalidSequentialFile;
    }
    std::string host;
    if (!WindowsPathToHost(path, &host)) {
        return kInvalidSequentialFile;
    }
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return kInvalidSequentialFile;
    }
    // This is only a read-ahead hint; reading works without it, so its result is ignored.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

int64_t ReadSequentialFile(SequentialFileHandle handle, void* buffer, int64_t count,
                           int* win32Error) {
    char* out = static_cast<char*>(buffer);
    int64_t total = 0;
    // One call of the suite is one logical read: fill the request unless the
    // file ends, as ReadFile on a local file does.
    while (total < count) {
        ssize_t n = read(handle, out + total, static_cast<size_t>(count - total));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes already read are returned as a short count, since -1 would hide them; the
            // error surfaces only if a later call fails before reading anything.
            if (total > 0) {
                break;
            }
            if (win32Error != nullptr) {
                *win32Error = static_cast<int>(Win32ErrorFromErrno(errno));
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += n;
    }
    return total;
}

bool SeekSequentialFile(SequentialFileHandle handle, int64_t offset) {
    return lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

void CloseSequentialFile(SequentialFileHandle handle) {
    // Lets a caller pass kInvalidSequentialFile after a failed open.
    if (handle >= 0) {
        close(handle);
    }
}

}  // namespace qvhost
