// The send-logs status file: progress of a log upload and the user's cancel.
#include "state/qvsendlogsstatus.h"

#include <cstring>
#include <mutex>
#include <string>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

constexpr int kReadAttempts = 10;
constexpr int kWriteAttempts = 10;
constexpr int64_t kRetryMillis = 100;
// A change holds the lock for a few file operations; a holder that died is
// passed over after a minute (a live one never is).
constexpr int kLockStaleSeconds = 60;
constexpr int kLockWaitSeconds = 5;

std::mutex g_sendLogsMutex;

struct StatusBytes {
    unsigned char bytes[kSendLogsStatusSize] = {};

    uint64_t Get(int offset, int width) const {
        uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = (value << 8) | bytes[offset + i];
        }
        return value;
    }
    void Put(int offset, int width, uint64_t value) {
        for (int i = 0; i < width; ++i) {
            bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    int32_t Status() const { return static_cast<int32_t>(Get(kSendLogsStatusOffset, 4)); }
    uint64_t Done() const { return Get(kSendLogsDoneOffset, 8); }
    uint64_t Total() const { return Get(kSendLogsTotalOffset, 8); }
    int32_t Detail() const { return static_cast<int32_t>(Get(kSendLogsDetailOffset, 4)); }
    bool Cancelled() const { return bytes[kSendLogsCancelOffset] == 1; }
};

QvString StatusPath() {
    QvString path;
    QvFile::GetTempDir(&path);
    path.Append(kSendLogsStatusFileName);
    return path;
}

void LogError(const char* function, const char* format, const QvString& path) {
    QvLogWithLevel(-3, "qvuiutil", __LINE__, function, format, path.GetCStr());
}

// What the reads of the status file found.
enum class StatusLook {
    kWhole,       // 32 bytes
    kMissing,     // no file: no upload runs, or none started yet
    kDamaged,     // read, but never 32 bytes (a write elsewhere cut short)
    kUnreadable,  // there, but its bytes could not be had
};

// Reads the whole file until it gives exactly 32 bytes, at most 10 times
// 100 ms apart; the last read decides what a file that never gave them is.
// Logs the "pSendLogsStatus is NULL" line for a damaged or unreadable file.
StatusLook ReadStatus(const QvString& path, const char* function, StatusBytes* status) {
    StatusLook look = StatusLook::kUnreadable;
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        std::string contents;
        const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &contents);
        if (read == QvReadOutcome::kMissing) {
            return StatusLook::kMissing;
        }
        if (read == QvReadOutcome::kRead && contents.size() == kSendLogsStatusSize) {
            std::memcpy(status->bytes, contents.data(), kSendLogsStatusSize);
            return StatusLook::kWhole;
        }
        look = read == QvReadOutcome::kRead ? StatusLook::kDamaged : StatusLook::kUnreadable;
        if (attempt < kReadAttempts) {
            QvSleep(kRetryMillis);
        }
    }
    LogError(function, "pSendLogsStatus is NULL for %s", path);
    return look;
}

// Replaces the file with the 32 bytes, through a temporary file and a move.
bool WriteStatus(const QvString& path, const char* function, const StatusBytes& status) {
    QvString tmp(&path);
    tmp.Append(".tmp");
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (QvFile::WriteFileToDisk(tmp.GetCStr(), status.bytes, kSendLogsStatusSize) &&
            QvFile::AtomicMove(&tmp, &path)) {
            return true;
        }
        if (attempt < kWriteAttempts) {
            QvSleep(kRetryMillis);
        }
    }
    QvBestEffort(QvFile::DeleteFile(&tmp), "clean-up of our temporary");
    LogError(function, "Failed to write for %s", path);
    return false;
}

// Holds the process-wide mutex and, between processes, the status file's
// lock file for one change. Without the lock after the wait (a file system
// that refuses the lock file) the change is still made, as it would be
// without any lock, and a warning is logged.
class StatusChange {
public:
    explicit StatusChange(const QvString& path) : guard_(g_sendLogsMutex) {
        QvString lockPath(&path);
        lockPath.Append(kSendLogsStatusLockSuffix);
        lock_ = QvLock::GrabFileBasedLock(lockPath.GetCStr(), kLockStaleSeconds, kLockWaitSeconds);
        if (lock_ == nullptr) {
            QvLogWithLevel(-2, "qvuiutil", __LINE__, __PRETTY_FUNCTION__,
                           "could not lock %s, changing it all the same", lockPath.GetCStr());
        }
    }
    ~StatusChange() { QvLock::ReleaseFileBasedLock(lock_); }
    StatusChange(const StatusChange&) = delete;
    StatusChange& operator=(const StatusChange&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
    QvLockHandle* lock_ = nullptr;
};

}  // namespace

bool QvUiUtil::SetSendLogsStatus(QvSendLogsRunStatus status, uint64_t done, uint64_t total,
                                 int detail) {
    QvString path = StatusPath();
    StatusChange change(path);
    StatusBytes bytes;
    const StatusLook look = ReadStatus(path, __PRETTY_FUNCTION__, &bytes);
    if (look == StatusLook::kUnreadable) {
        // The file may hold the user's cancel: fresh bytes over it would
        // lose it and the upload would go on. The caller's next write tries
        // again.
        LogError(__PRETTY_FUNCTION__, "could not read %s, so it is left as it is", path);
        return false;
    }
    if (look != StatusLook::kWhole) {
        bytes = StatusBytes();
    }
    bytes.Put(kSendLogsStatusOffset, 4, static_cast<uint32_t>(status));
    if (status == kSendLogsStarted || status == kSendLogsPreparing ||
        status == kSendLogsUploading) {
        bytes.Put(kSendLogsDoneOffset, 8, done);
        bytes.Put(kSendLogsTotalOffset, 8, total);
    }
    bytes.Put(kSendLogsDetailOffset, 4, static_cast<uint32_t>(detail));
    return WriteStatus(path, __PRETTY_FUNCTION__, bytes);
}

QvSendLogsRunStatus QvUiUtil::GetSendLogsStatus(uint32_t* percent, uint64_t* done,
                                                uint64_t* total, int* detail, bool* cancelled) {
    if (percent == nullptr || done == nullptr || total == nullptr || detail == nullptr) {
        if (detail != nullptr) {
            *detail = kSendLogsMissingOutputDetail;
        }
        return kSendLogsFailed;
    }
    std::lock_guard<std::mutex> guard(g_sendLogsMutex);
    QvString path = StatusPath();
    StatusBytes bytes;
    const StatusLook look = ReadStatus(path, __PRETTY_FUNCTION__, &bytes);
    if (look == StatusLook::kMissing) {
        return kSendLogsStarted;
    }
    *percent = 0;
    if (look != StatusLook::kWhole) {
        return kSendLogsStarted;
    }
    *done = bytes.Done();
    *total = bytes.Total();
    *detail = bytes.Detail();
    if (cancelled != nullptr) {
        *cancelled = bytes.Cancelled();
    }
    // Zipping is the first tenth of the way, uploading the other nine.
    unsigned __int128 wideDone = *done;
    if (bytes.Status() == kSendLogsPreparing && *total != 0) {
        *percent = static_cast<uint32_t>(wideDone * 10 / *total);
    } else if (bytes.Status() == kSendLogsUploading) {
        *percent = *total == 0 ? 10 : static_cast<uint32_t>(10 + wideDone * 90 / *total);
    }
    return static_cast<QvSendLogsRunStatus>(bytes.Status());
}

bool QvUiUtil::IsCanceledSendLogsStatus() {
    std::lock_guard<std::mutex> guard(g_sendLogsMutex);
    QvString path = StatusPath();
    StatusBytes bytes;
    const StatusLook look = ReadStatus(path, __PRETTY_FUNCTION__, &bytes);
    return look == StatusLook::kMissing || (look == StatusLook::kWhole && bytes.Cancelled());
}

bool QvUiUtil::CancelSendLogsStatus() {
    QvString path = StatusPath();
    StatusChange change(path);
    StatusBytes bytes;
    const StatusLook look = ReadStatus(path, __PRETTY_FUNCTION__, &bytes);
    if (look == StatusLook::kMissing) {
        // No upload runs with its file gone: one that finds none stops.
        return true;
    }
    if (look != StatusLook::kWhole) {
        LogError(__PRETTY_FUNCTION__, "could not read %s whole, so the cancel is not written", path);
        return false;
    }
    bytes.bytes[kSendLogsCancelOffset] = 1;
    return WriteStatus(path, __PRETTY_FUNCTION__, bytes);
}

void QvUiUtil::DeleteSendLogsStatusFile() {
    QvString path = StatusPath();
    StatusChange change(path);
    // A file left behind would hand its cancel to the next log upload.
    if (!QvFile::ForceDeleteFile(path.GetCStr())) {
        LogError(__PRETTY_FUNCTION__, "could not delete %s", path);
    }
}
