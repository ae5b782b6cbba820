/*
 * Named mutexes and events shared between processes, built on files in the window registry folder.
 * A mutex is a regular file under an exclusive flock; an event is a FIFO, set while bytes wait in
 * it. SetNamedEventIfExists writes a byte, and a QvNamedEventWaiter polls the FIFO together with
 * an eventfd through which Stop ends the wait. Create must succeed before Wait or Stop has any
 * effect.
 */
#include "qvnamedevent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qvwindowregistry.h"

namespace qvhost {
namespace {

// Looks at the open descriptor rather than the path, so the answer holds for the very file that is
// used afterwards.
bool IsOwnFifo(int fd) {
    struct stat facts {};
    return fstat(fd, &facts) == 0 && S_ISFIFO(facts.st_mode) && facts.st_uid == getuid();
}

// Needs a non-blocking descriptor: the waiter holds the write end too, so a blocking read of the
// empty FIFO would never return. Taking all bytes merges several sets into one signal.
void Drain(int fd) {
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

std::string NamedObjectPath(const std::string& name, const char* suffix) {
    const std::string folder = GetWindowRegistryFolder();
    if (folder.empty() || name.empty() || name.size() > 200) return "";
    std::string file;
    // Each other byte becomes '_': "Local\App 1" gives "Local_App_1". Names that differ only in
    // such characters therefore share one file.
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '{' || c == '}' || c == '-' || c == '_' || c == '.';
        file.push_back(keep ? c : '_');
    }
    return folder + "/" + file + suffix;
}

std::string NamedEventPath(const std::string& name) { return NamedObjectPath(name, ".event"); }

QvNamedMutex::~QvNamedMutex() { Close(); }

// True also when another holder has the mutex; then *alreadyExists is true and this object holds
// nothing. False means the name or the file could not be used. A mutex held by this object is
// given up first.
bool QvNamedMutex::Create(const std::string& name, bool* alreadyExists) {
    if (alreadyExists != nullptr) *alreadyExists = false;
    Close();
    const std::string path = NamedObjectPath(name, ".mutex");
    if (path.empty()) return false;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat facts {};
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != getuid()) {
        close(fd);
        return false;
    }
    // The lock, not the file, marks the mutex as held, since the file stays in the folder after
    // Close. A second object in the same process is refused as well.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may change errno.
        const bool heldElsewhere = errno == EWOULDBLOCK;
        close(fd);
        if (alreadyExists != nullptr) *alreadyExists = heldElsewhere;
        return heldElsewhere;
    }
    fd_ = fd;
    return true;
}

void QvNamedMutex::Close() {
    if (fd_ < 0) return;
    close(fd_);  // drops the lock
    fd_ = -1;
}

bool SetNamedEventIfExists(const std::string& name) {
    const std::string path = NamedEventPath(name);
    if (path.empty()) return false;
    // Without a reader the open fails (ENXIO): nobody holds the event.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = IsOwnFifo(fd);
    if (ok) {
        const char one = 1;
        // A full FIFO (EAGAIN) is an event that is set already.
        ok = write(fd, &one, 1) == 1 || errno == EAGAIN;
    }
    close(fd);
    return ok;
}

QvNamedEventWaiter::~QvNamedEventWaiter() {
    if (fifo_ >= 0) close(fifo_);
    if (stop_ >= 0) close(stop_);
}

bool QvNamedEventWaiter::Create(const std::string& name) {
    if (fifo_ >= 0) return false;
    const std::string path = NamedEventPath(name);
    if (path.empty()) return false;
    // A FIFO left from an earlier run is used again; IsOwnFifo below turns away anything else at
    // the path.
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return false;
    // Read and write: the FIFO never reports a hang-up while we hold it.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    if (!IsOwnFifo(fd)) {
        close(fd);
        return false;
    }
    const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) {
        close(fd);
        return false;
    }
    // Set only once both descriptors exist, so a failed Create leaves the object empty and may be
    // tried again.
    fifo_ = fd;
    stop_ = stop;
    return true;
}

QvNamedEventWaiter::WaitResult QvNamedEventWaiter::Wait(int64_t timeoutMs) {
    if (fifo_ < 0) return WaitResult::kFailed;
    for (;;) {
        pollfd fds[2] = {{stop_, POLLIN, 0}, {fifo_, POLLIN, 0}};
        // A negative timeout waits without end; one too large for poll is cut, so 3000000000
        // becomes 2147483647 ms.
        const int timeout = timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs > INT32_MAX ? INT32_MAX : timeoutMs);
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::kFailed;
        }
        if (ready == 0) return WaitResult::kTimedOut;
        // Looked at first, so a stop wins over a signal that arrives with it. The eventfd is not
        // read, so later waits answer kStopped too.
        if (fds[0].revents != 0) return WaitResult::kStopped;
        if (fds[1].revents & POLLIN) {
            // Emptying the FIFO resets the event, so the next Wait needs a new set.
            Drain(fifo_);
            return WaitResult::kSignalled;
        }
        return WaitResult::kFailed;
    }
}

void QvNamedEventWaiter::Stop() {
    if (stop_ < 0) return;
    // An eventfd takes writes of eight bytes, hence the type.
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
}

}  // namespace qvhost
