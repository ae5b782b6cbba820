/*
 * Reads small files whole, replaces them through a temporary file and a rename, and holds an flock
 * on a lock file. The reader and the writer take no lock themselves: a caller changing a table
 * constructs the lock, checks Held, and keeps the object alive across both calls.
 */
#include "qvhostfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qvhost {

bool ReadHostFileText(const std::string& hostPath, std::string* text, bool* missing, size_t limit) {
    text->clear();
    if (missing != nullptr) {
        *missing = false;
    }
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the type check then refuses
    // it.
    int fd = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (missing != nullptr) {
            *missing = errno == ENOENT;
        }
        return false;
    }
    struct stat facts;
    bool ok = fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode);
    char chunk[8192];
    while (ok) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text->append(chunk, static_cast<size_t>(got));
        ok = text->size() <= limit;
    }
    close(fd);
    if (!ok) {
        text->clear();
    }
    return ok;
}

bool ReplaceHostFileText(const std::string& hostPath, const std::string& text, unsigned mode) {
    const std::string temp = hostPath + ".tmp";
    // A leftover from a crash would make O_EXCL fail; unlink removes a link itself, not its
    // target.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
    if (fd < 0) {
        return false;
    }
    // The umask may have cleared bits of mode at the open.
    fchmod(fd, static_cast<mode_t>(mode));
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote > 0) {
            done += static_cast<size_t>(wrote);
        } else if (!(wrote < 0 && errno == EINTR)) {
            ok = false;
        }
    }
    // Synced before the rename, or a crash could leave the final name on incomplete data.
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(temp.c_str(), hostPath.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

QvHostFileLock::QvHostFileLock(const std::string& lockPath, bool waitForIt) {
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        return;
    }
    int result;
    do {
        result = flock(fd_, LOCK_EX | (waitForIt ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // errno is read before close can change it.
        busy_ = errno == EWOULDBLOCK;
        close(fd_);
        fd_ = -1;
    }
}

QvHostFileLock::~QvHostFileLock() {
    if (fd_ >= 0) {
        // Closing drops the lock; the file stays for the next holder.
        close(fd_);
    }
}

}  // namespace qvhost
