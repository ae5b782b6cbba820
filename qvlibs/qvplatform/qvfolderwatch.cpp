#include "qvfolderwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "qvclock.h"
#include "qvfspath.h"

QvFolderWatch::QvFolderWatch(const std::string& folder) {
    std::string host;
    if (!qvfspath::ToHostPath(folder, &host)) {
        return;
    }
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, host.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
        close(fd_);
        fd_ = -1;
    }
}

QvFolderWatch::~QvFolderWatch() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void QvFolderWatch::WaitForChange(int64_t milliseconds) {
    qvhost::QvClock* clock = qvhost::GetClock();
    if (fd_ < 0 || dynamic_cast<qvhost::QvSystemClock*>(clock) == nullptr) {
        clock->SleepMilliseconds(milliseconds);
        return;
    }
    if (milliseconds > 0) {
        pollfd ready{fd_, POLLIN, 0};
        poll(&ready, 1, milliseconds > 0x7fffffff ? 0x7fffffff : static_cast<int>(milliseconds));
    }
    // Take every event queued so far: the caller looks at the folder next.
    alignas(inotify_event) char events[4096];
    while (read(fd_, events, sizeof events) > 0) {
    }
}
