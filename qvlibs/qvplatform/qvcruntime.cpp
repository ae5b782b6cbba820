#include "qvcruntime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qvfspath.h"

namespace qvhost {

int CrtStatMode(const std::string& path, unsigned* mode) {
    std::string host;
    if (!qvfspath::ToHostPath(path, &host)) {
        return ENOENT;
    }
    struct stat facts;
    if (fstatat(AT_FDCWD, host.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    *mode = facts.st_mode & 07777;
    return 0;
}

int CrtChmodOwnerBits(const std::string& path, unsigned mode) {
    std::string host;
    if (!qvfspath::ToHostPath(path, &host)) {
        return ENOENT;
    }
    // Opened as a path alone, so a folder without the owner's read bit can
    // still be given it; the change goes through the descriptor.
    int fd = open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat facts;
    int error = 0;
    if (fstat(fd, &facts) != 0) {
        error = errno;
    } else if (S_ISLNK(facts.st_mode)) {
        error = ELOOP;
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (chmod(self.c_str(), (facts.st_mode & 07077) | (static_cast<mode_t>(mode) & 0700)) !=
            0) {
            error = errno;
        }
    }
    close(fd);
    return error;
}

}  // namespace qvhost
