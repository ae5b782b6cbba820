/*
 * Turns inotify events into two kinds of wait, both on one non-blocking descriptor, fd_, where -1
 * means nothing is watched. WaitForChange polls and then drains the queue through ForgetChanges,
 * keeping only whether the folder itself went away. WaitForChanges polls and drains through
 * TakeQueuedChanges, which uses the watch numbers stored by AddFolder to turn events back into
 * suite paths. Events queue up from the moment a folder is added, so a change made between two
 * waits ends the next one at once.
 */
#include "qvfolderwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "qvclock.h"
#include "qvfspath.h"
#include "qvwinerror.h"

namespace {

// What changes of an item the second kind of watch reports: the Windows
// filter's name, attribute, size, last-write, creation and security changes.
// A write counts once, when its writer closes the file; reads (the last-access
// change) are left out, since the watcher's own reads would wake it.
constexpr uint32_t kItemChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB;

// poll takes an int and reads a negative time as "wait for ever", so negative times become 0 and
// times beyond the int range become its maximum.
int ClampedMilliseconds(int64_t milliseconds) {
    if (milliseconds <= 0) {
        return 0;
    }
    return milliseconds > 0x7fffffff ? 0x7fffffff : static_cast<int>(milliseconds);
}

// A real poll would not move a test clock on, so the waits ask this before they block.
bool UsesSystemClock(qvhost::QvClock* clock) {
    return dynamic_cast<qvhost::QvSystemClock*>(clock) != nullptr;
}

}  // namespace

QvFolderWatch::QvFolderWatch(const std::string& folder) {
    std::string host;
    if (!qvfspath::ToHostPath(folder, &host)) {
        return;
    }
    // Non-blocking matters: the drain loops read until the queue is empty, and a blocking read
    // would hang there.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, host.c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MOVE_SELF) < 0) {
        // Without its watch the descriptor would never report anything; closing it makes
        // IsWatching false and turns waits into sleeps.
        close(fd_);
        fd_ = -1;
    }
}

QvFolderWatch::QvFolderWatch() = default;

QvFolderWatch::~QvFolderWatch() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void QvFolderWatch::WaitForChange(int64_t milliseconds) {
    qvhost::QvClock* clock = qvhost::GetClock();
    if (fd_ < 0 || !UsesSystemClock(clock)) {
        clock->SleepMilliseconds(milliseconds);
        return;
    }
    if (milliseconds > 0) {
        pollfd ready{fd_, POLLIN, 0};
        // The result is not needed: whether an event came or the time ran out, the queue is
        // drained next.
        poll(&ready, 1, ClampedMilliseconds(milliseconds));
    }
    // Take every event queued so far: the caller looks at the folder next.
    ForgetChanges();
}

void QvFolderWatch::ForgetChanges() {
    if (fd_ < 0) {
        return;
    }
    // The host drops the watch of a folder that was removed or moved away.
    alignas(inotify_event) char events[4096];
    bool folderGone = false;
    for (ssize_t got; (got = read(fd_, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Records vary in length: each is the fixed part plus len bytes of padded name. The
            // event pointer still refers to the current record after this step.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            folderGone = folderGone || (event->mask & (IN_IGNORED | IN_MOVE_SELF)) != 0;
        }
    }
    if (folderGone) {
        // A moved folder would still be watched under its new place, so the descriptor is given
        // up; the destructor then sees -1 and does not close it twice.
        close(fd_);
        fd_ = -1;
    }
}

bool QvFolderWatch::AddFolder(const std::string& folder, uint32_t* error) {
    uint32_t ignored = 0;
    uint32_t& result = error != nullptr ? *error : ignored;
    std::string host;
    if (!qvfspath::ToHostPath(folder, &host)) {
        result = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // The first folder opens the descriptor and later ones share it. If adding a watch fails, it
    // stays open and the folders added before remain watched.
    if (fd_ < 0) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            result = errno == EMFILE || errno == ENFILE || errno == ENOMEM
                         ? ERROR_NOT_ENOUGH_MEMORY
                         : qvfspath::Win32ErrorFromErrno(errno);
            return false;
        }
    }
    // IN_ONLYDIR makes a plain file fail with ENOTDIR, reported below as a missing path.
    int watch = inotify_add_watch(fd_, host.c_str(), kItemChanges | IN_ONLYDIR);
    if (watch < 0) {
        const int cause = errno;
        // ENOSPC from this call means the limit of watches is reached, not a full disk.
        result = cause == ENOSPC || cause == ENOMEM    ? ERROR_NOT_ENOUGH_MEMORY
                 : cause == ENOENT || cause == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : qvfspath::Win32ErrorFromErrno(cause);
        return false;
    }
    std::string suiteFolder = folder;
    // Stops at three characters so that a root such as "C:\" keeps its separator.
    while (suiteFolder.size() > 3 && (suiteFolder.back() == '\\' || suiteFolder.back() == '/')) {
        suiteFolder.pop_back();
    }
    folders_.emplace_back(watch, suiteFolder);
    result = 0;
    return true;
}

void QvFolderWatch::TakeQueuedChanges(std::vector<std::string>* changedPaths, bool* overflowed) {
    alignas(inotify_event) char events[16384];
    for (;;) {
        // An empty queue makes this read fail with EAGAIN, which is the normal way out of the
        // loop.
        ssize_t got = read(fd_, events, sizeof events);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // This event belongs to no folder, so it is handled before the lookup; events read
            // after it are still collected.
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                *overflowed = true;
                continue;
            }
            if (event->len == 0 || event->name[0] == '\0') {
                continue;  // the folder itself (removed, unmounted)
            }
            for (const auto& folder : folders_) {
                if (folder.first == event->wd) {
                    const std::string& base = folder.second;
                    // A root already ends in its separator: "C:\" gives "C:\a.txt", while
                    // "C:\data" needs one added to give "C:\data\a.txt".
                    const bool root = base.size() == 3 && base[1] == ':';
                    changedPaths->push_back(base + (root ? "" : "\\") +
                                            qvfspath::ToSuiteName(event->name));
                    break;
                }
            }
        }
    }
}

QvFolderWatch::Outcome QvFolderWatch::WaitForChanges(int64_t milliseconds,
                                                     std::vector<std::string>* changedPaths) {
    qvhost::QvClock* clock = qvhost::GetClock();
    if (fd_ < 0 || folders_.empty()) {
        clock->SleepMilliseconds(milliseconds);
        return Outcome::kNotWatching;
    }
    if (!UsesSystemClock(clock)) {
        clock->SleepMilliseconds(milliseconds);
    } else if (milliseconds > 0) {
        pollfd ready{fd_, POLLIN, 0};
        // A signal restarts the poll, so it is not mistaken for the time running out.
        while (poll(&ready, 1, ClampedMilliseconds(milliseconds)) < 0 && errno == EINTR) {
        }
    }
    // The caller's list may already hold paths, so only growth beyond this size counts as a
    // change.
    const size_t before = changedPaths->size();
    bool overflowed = false;
    TakeQueuedChanges(changedPaths, &overflowed);
    // Overflow takes precedence even when paths were collected, because the list is then
    // incomplete.
    if (overflowed) {
        return Outcome::kOverflowed;
    }
    return changedPaths->size() > before ? Outcome::kChanged : Outcome::kTimedOut;
}
