// Small files of the host root (tables, pid files) read and replaced whole:
// a reader sees the old file or the new one, never a part; a change is made
// under the table's lock file so two processes never lose each other's edit.
// For the .cpp files of the host layer. Any thread.
#pragma once

#include <string>

namespace qvhost {

// The whole file, following no link at its name. False for a missing file
// (*missing set when given), a link, anything but a plain file, or a failed
// read; limit caps what is read (a longer file fails).
bool ReadHostFileText(const std::string& hostPath, std::string* text, bool* missing = nullptr,
                      size_t limit = 1 << 20);

// Replaces the file with text: written to hostPath + ".tmp" (never through
// a link there), synced, and moved over the file in one step. mode is that
// of the new file. False, leaving the old file, when any step fails.
[[nodiscard]] bool ReplaceHostFileText(const std::string& hostPath, const std::string& text,
                                       unsigned mode);

// Holds the lock file lockPath (made when missing, never followed when it is
// a link) for one read-modify-write of a table, exclusively among the
// processes that take the same lock.
class QvHostFileLock {
public:
    // waitForIt: block until the lock is free; else give up at once when
    // another holds it.
    QvHostFileLock(const std::string& lockPath, bool waitForIt);
    ~QvHostFileLock();
    QvHostFileLock(const QvHostFileLock&) = delete;
    QvHostFileLock& operator=(const QvHostFileLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    // Whether the lock was not had because another process holds it.
    bool Busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
};

}  // namespace qvhost
