// Large, retrying and slow reads, and the writer into a folder locked down
// for administrators. These log.
#include <cstdlib>
#include <string>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

// Together with the pause below this bounds the waiting: ten failed attempts sleep 10 x 100 ms,
// about one second, besides the time of the reads.
constexpr int kReadAttempts = 10;
constexpr int64_t kReadRetryPauseMillis = 100;
// 1,024,000,000 bytes, somewhat under 2 to the power of 30. It is both the largest file a 32-bit
// process reads and the size of one read call in the fast reader.
constexpr int64_t kOneGByte = 1024000000;
constexpr int64_t kTwentyGByte = 20480000000;
// Chosen by pointer size at compile time, because the whole file has to fit into one block of
// memory.
constexpr int64_t kLargeReadLimit = sizeof(void*) == 8 ? kTwentyGByte : kOneGByte;
constexpr int64_t kSlowPiece = 102400000;
constexpr int64_t kSlowPauseMillis = 4000;

QvFileSystem* Fs() {
    return QvFileSystem::Current();
}

// The shared body of the two large readers; slowly selects the small pieces
// with pauses and the slow reader's texts.
char* ReadLarge(const char* path, int64_t* count, bool slowly, const char* callerName) {
    const char* who =
        slowly ? "QvFile::ReadLargeFileIntoBuf_Slowly" : "QvFile::ReadLargeFileIntoBuf";
    const char* caller = callerName != nullptr ? callerName : "unspecified";
    // The count is required, since a file may hold zero bytes of its own and the text length would
    // then be wrong. From here on it is 0 on each failure.
    if (count == nullptr) {
        QvLogPrintf("ERROR: %s bad NULL arg NumBytesReturned", who);
        return nullptr;
    }
    *count = 0;
    if (path == nullptr) {
        QvLogPrintf("ERROR: %s bad NULL arg fileName", who);
        return nullptr;
    }
    // One look at the file decides: a file whose size could not be had is
    // never read as an empty one.
    int64_t size = 0;
    const QvReadOutcome look = QvReadFileSize(path, &size);
    if (look == QvReadOutcome::kMissing) {
        QvLogPrintf("ERROR: %s file does not exist fileName=%s", who, path);
        return nullptr;
    }
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: %s could not read the size of fileName=%s", who, path);
        return nullptr;
    }
    if (size == 0) {
        // An empty file gives a zeroed buffer and a count of 0, not null, so callers can tell it
        // from a failure. It has to be freed like any other result.
        return static_cast<char*>(calloc(10, 1));
    }
    if (size > kLargeReadLimit) {
        if (sizeof(void*) == 8) {
            QvLogPrintf(
                "ERROR: %s file larger than twenty_GByte on 64 bit system, numBytes=%lld, "
                "fileName=%s",
                who, static_cast<long long>(size), path);
        } else {
            QvLogPrintf(
                "ERROR: %s file larger than one_GByte on 32 bit system, numBytes=%lld, "
                "fileName=%s",
                who, static_cast<long long>(size), path);
        }
        return nullptr;
    }
    // The ten spare bytes leave room for the terminator written behind the data.
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 10));
    if (buffer == nullptr) {
        QvLogPrintf("ERROR: %s failed to malloc numBytes=%lld, fileName=%s", who,
                    static_cast<long long>(size), path);
        return nullptr;
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    // The file is opened after the memory is had, so a failure here has just the buffer to give
    // back, and a failed allocation has no handle to close.
    if (!Fs()->Open(QvFile::ToBoundaryForm(path), QvOpenMode::kRead, QvHostRights::kDefault,
                    &handle)) {
        QvLogPrintf("ERROR: %s ::CreateFile_failed on Windows numBytes=%lld, fileName=%s", who,
                    static_cast<long long>(size), path);
        free(buffer);
        return nullptr;
    }
    const int64_t piece = slowly ? kSlowPiece : kOneGByte;
    int64_t done = 0;
    int64_t sincePause = 0;
    int64_t pauses = 0;
    while (done < size) {
        // The last piece is cut to what is left. A slow read of 250,000,000 bytes asks for
        // 102,400,000 twice and then for 45,200,000.
        int64_t ask = size - done < piece ? size - done : piece;
        uint64_t got = 0;
        if (!Fs()->Read(handle, buffer + done, static_cast<uint64_t>(ask), &got)) {
            free(buffer);
            Fs()->Close(handle);
            QvLogPrintf("ERROR: %s readResult == 0 on Windows numBytes=%lld, fileName=%s", who,
                        static_cast<long long>(size), path);
            return nullptr;
        }
        done += static_cast<int64_t>(got);
        sincePause += static_cast<int64_t>(got);
        // A short read ends the loop, as when the file shrank after its size was taken. The bytes
        // so far are returned and the count tells how many there are. As at least one byte is
        // asked for, a read of 0 bytes ends here too and cannot loop forever.
        if (static_cast<int64_t>(got) < ask) {
            if (slowly) {
                QvLogPrintf(
                    "ERROR: %s - called by %s, numBytesToReadThisCall=%lld != "
                    "numBytesRead=%lld",
                    who, caller, static_cast<long long>(ask), static_cast<long long>(got));
            }
            break;
        }
        // Pauses after a full piece, but not when 100,000 bytes or fewer remain. The 250,000,000
        // byte example pauses twice, with 147,600,000 and then 45,200,000 bytes left, which adds
        // eight seconds.
        if (slowly && size - done > 100000 && sincePause > kSlowPiece - 1) {
            ++pauses;
            QvLogPrintf(
                "%s - called by %s, pausing for 4 seconds to lighten disk I/O.  "
                "PauseIteration=%lld",
                who, caller, static_cast<long long>(pauses));
            QvSleep(kSlowPauseMillis);
            sincePause = 0;
        }
    }
    Fs()->Close(handle);
    // Ends the text behind the bytes really read, which may be fewer than the size, so text
    // functions do not run into unset memory.
    buffer[done] = '\0';
    *count = done;
    return buffer;
}

}  // namespace

// Each failure is tried again, whatever its reason, and the pause also follows the last attempt.
// The output is cleared before each try, so nothing of a failed one is carried into the next. The
// attempts are logged as 0 to 9.
bool QvFile::ReadFileIntoQvStringWithRetries(const char* path, QvString* output) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (output != nullptr) {
            output->Clear();
        }
        if (ReadFileIntoQvString(path, output)) {
            return true;
        }
        QvLogPrintf("INFO: attempt number %d failed to read: %s", attempt,
                    path != nullptr ? path : "");
        QvSleep(kReadRetryPauseMillis);
    }
    QvLogPrintf("INFO: failed to read after 10 attempts: %s", path != nullptr ? path : "");
    return false;
}

// An empty string can mean a null path, a missing file, a failed read or an empty file; a caller
// who must tell them apart needs another reader.
std::string QvFile::ReadFileIntoStdString(const char* path) {
    if (path == nullptr || !FileExists(path)) {
        return std::string();
    }
    int32_t count = 0;
    char* buffer = ReadFileIntoBuf(path, &count);
    if (buffer == nullptr) {
        QvLogPrintf("Couldn't read file's contents as string: \"%s\"", path);
        return std::string();
    }
    // Built from the count and not from the terminator, so zero bytes inside the file are kept.
    std::string contents(buffer, static_cast<size_t>(count));
    free(buffer);
    return contents;
}

// The caller owns the returned buffer and gives it back with free().
char* QvFile::ReadLargeFileIntoBuf(const char* path, int64_t* count) {
    return ReadLarge(path, count, false, nullptr);
}

char* QvFile::ReadLargeFileIntoBuf_Slowly(const char* path, int64_t* count,
                                          const char* callerName) {
    return ReadLarge(path, count, true, callerName);
}

// True means that nothing stands in the way, not that the folder is locked: for a user who is no
// administrator the call changes nothing and succeeds, even with a null folder.
bool LockDownPermissionsForFolder(const char* folder) {
    if (!QvSystem::IsUserAnAdmin()) {
        return true;
    }
    if (folder == nullptr || folder[0] == '\0') {
        return false;
    }
    // The prefix makes Windows take the path as it stands, without resolving "." or "..", or
    // turning "/" into "\", so the folder has to be a full path with backslashes.
    std::string boundary = std::string("\\\\?\\") + folder;
    if (!QvFileSystem::Current()->LockDownFolder(boundary)) {
        // Fetched before the log call, whose own file work could replace it.
        uint32_t error = QvFileSystem::LastError();
        QvLogPrintf(
            "LockDownPermissionsForFolder: '%s' - SetNamedSecurityInfo1 returned %u. "
            "LastError=%u",
            folder, error, error);
        return false;
    }
    return true;
}

bool WriteFileToDisk_DefaultSecurity_LockFolderForAdmin(const char* path, const void* bytes,
                                                        int32_t count) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr || count < 0) {
        return false;
    }
    if (!QvFile::IsPlainRegularFile(path)) {
        return false;
    }
    std::string boundary = QvFile::ToBoundaryForm(path);
    // The folder is locked before the file is created, and a failed lock stops the write, so an
    // administrator's file is not put into a folder that is still open.
    if (QvSystem::IsUserAnAdmin()) {
        // A copy, because the path is shortened in place. After that the string's own size no
        // longer fits its text, which is why it is passed on as c_str().
        std::string parent = path;
        if (!QvFile::TruncateToParentDir(parent.data()) ||
            !LockDownPermissionsForFolder(parent.c_str())) {
            QvLogPrintf(
                "- WriteFileToDisk_DefaultSecurity_LockFolderForAdmin() could not lock parent "
                "folder for %s",
                path);
            return false;
        }
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    // Empties a file that is already there, so its old content is gone even if the write below
    // fails.
    if (!QvFileSystem::Current()->Open(boundary, QvOpenMode::kCreateAlways, QvHostRights::kDefault,
                                       &handle)) {
        return false;
    }
    uint64_t written = 0;
    bool ok = QvFileSystem::Current()->Write(handle, bytes, static_cast<uint64_t>(count), &written);
    QvFileSystem::Current()->Close(handle);
    // A partial write counts as a failure. A count of 0 with a non-null pointer is allowed and
    // leaves an empty file.
    return ok && written == static_cast<uint64_t>(count);
}
