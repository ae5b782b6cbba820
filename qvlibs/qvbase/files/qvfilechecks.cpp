// File checks of the file list creator's diagnostics and of its walk: remote
// paths, the bitness of a Windows DLL, a whole-file read that names why it
// failed, the first bytes of a file, replacing a file with retries, and the
// answers of platform features that Windows lacks.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvhostvolumes.h"
#include "qvplatformprocess.h"
#include "qvprocess.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr int64_t kFourGiB = 4294967296LL;
// This limit is the one that decides, since it lies below kFourGiB. It also keeps every byte count
// of a whole-file read within int32_t, whose largest value is 2147483647.
constexpr int64_t kWholeReadLimit = 1024000000;
constexpr int32_t kPeHeaderBytes = 1000;
constexpr int32_t kPeOffsetField = 60;
// The furthest field read lies 22 bytes after the signature and is 2 bytes long. With an offset of
// 900 it ends at byte 924, inside the kPeHeaderBytes that were read. Raise this limit only
// together with that size.
constexpr int32_t kLargestPeOffset = 900;
constexpr int kMoveAttempts = 10;
constexpr int kMoveSleepMillis = 100;

// Puts the number together from single bytes, so neither alignment nor the byte order of the
// machine matters: the bytes 0x64 0x86 give 0x8664.
uint16_t Little16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// reach the sign bit of an int.
uint32_t Little32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Sets the name from the code, answers null.
char* FailRead(int32_t code, int32_t* errorCode, QvString* errorName) {
    *errorCode = code;
    // Only the name is optional here. The caller has already pointed errorCode at a local when it
    // was given none.
    if (errorName != nullptr) {
        QvFile::QvFileErrorToString(code, errorName);
    }
    return nullptr;
}

}  // namespace

// Null, empty and backslash-led paths count as remote without asking about a drive, so a rooted
// path such as \dir does too. Anything else depends on the type of its drive.
bool QvFile::IsRemoteOrUncPath(const QvString* path) {
    if (path == nullptr || path->IsEmpty() || path->GetCharAt(0) == '\\') {
        return true;
    }
    return qvhost::GetDriveTypeOfPath(path->GetCStr()) == qvhost::QvDriveType::Remote;
}

// Reads from offset 0 and sets the length to 0 first, so a failed read does not leave an old
// length behind. The caller frees the returned buffer with free().
char* ReadFirstNbytesIntoBuf(const char* path, int32_t* length, int32_t limit) {
    if (length == nullptr) {
        return nullptr;
    }
    *length = 0;
    return QvFile::ReadNumBytesAtOffsetIntoBuf(path, limit, 0, length, nullptr);
}

bool QvFile::IsPe64BitDll(const char* path) {
    // A file under 1000 bytes is turned down before any read, so a smaller DLL is answered with
    // false as well.
    if (path == nullptr || !FileExists(path) || GetFileSizeInBytes(path) < kPeHeaderBytes) {
        return false;
    }
    int32_t length = 0;
    char* bytes = ReadFirstNbytesIntoBuf(path, &length, kPeHeaderBytes);
    if (bytes == nullptr) {
        return false;
    }
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);
    bool result = false;
    // The file may have shrunk since its size was asked, so the length really read is tested again
    // before any field is used.
    if (length >= kPeHeaderBytes) {
        uint32_t offset = Little32(data + kPeOffsetField);
        // The offset comes from the file, so its limit must be tested first: the && stops there
        // and nothing past the buffer is read. With an offset of 128 the machine is read at byte
        // 132 and the characteristics at byte 150. 0x2000 marks a DLL and 0x8664 an x64 machine.
        result = offset <= kLargestPeOffset && data[offset] == 'P' && data[offset + 1] == 'E' &&
                 (Little16(data + offset + 22) & 0x2000) != 0 &&
                 Little16(data + offset + 4) == 0x8664;
    }
    free(bytes);
    return result;
}

// Null means failure, told by code, name and detail. An empty file is no failure: it gives a
// buffer with a count of 0. The caller frees the buffer with free(). A zero byte follows the
// content, but the content may hold zero bytes itself, so the count is what tells its length.
char* QvFile::ReadFileIntoBufWithErrors(const char* path, int32_t* numBytesReturned,
                                        int32_t* errorCode, QvString* errorName, QvString* detail) {
    int32_t ignoredCode = 0;
    // The code and the detail are optional. Locals take their place, so the steps below can write
    // to both without testing for null.
    if (errorCode == nullptr) {
        errorCode = &ignoredCode;
    }
    QvString ignoredDetail;
    if (detail == nullptr) {
        detail = &ignoredDetail;
    }
    detail->Clear();
    *errorCode = QV_FILE_NO_ERROR;
    if (errorName != nullptr) {
        errorName->Set("QV_FILE_NO_ERROR");
    }
    if (numBytesReturned == nullptr) {
        detail->Set("bad_argument: numBytesReturned was NULL");
        return FailRead(QV_FILE_TEMPORARY_OTHER, errorCode, errorName);
    }
    if (path == nullptr) {
        detail->Set("bad_argument: fileName was NULL");
        return FailRead(QV_FILE_TEMPORARY_OTHER, errorCode, errorName);
    }
    *numBytesReturned = 0;
    // One look at the file decides: a file whose size could not be had is
    // neither missing nor empty.
    int64_t size = 0;
    const QvReadOutcome look = QvReadFileSize(path, &size);
    if (look == QvReadOutcome::kMissing) {
        detail->Set("file_does_not_exist");
        return FailRead(QV_FILE_PERMANENT_FILE_NOT_ON_DRIVE, errorCode, errorName);
    }
    if (look == QvReadOutcome::kUnreadable) {
        // The error is fetched before anything else is called, since a later system call could
        // replace it.
        const uint32_t error = QvFileSystem::LastError();
        detail->Format("error_could_not_read_file_size_GetLastError_%u", error);
        if (error == kErrorAccessDenied) {
            detail->Append("_ERROR_ACCESS_DENIED");
            return FailRead(QV_FILE_PERMANENT_BAD_PERMISSIONS, errorCode, errorName);
        }
        return FailRead(QV_FILE_TEMPORARY_OTHER, errorCode, errorName);
    }
    // A file of exactly 1024000000 bytes is still read; one byte more is refused, before any
    // memory is asked for.
    if (size >= kFourGiB || size > kWholeReadLimit) {
        detail->Set("error_file_is_larger_than_one_gigabyte");
        return FailRead(QV_FILE_LARGER_THAN_ONE_GBYTE, errorCode, errorName);
    }
    if (size == 0) {
        // Files under /proc/ report a size of 0 although they have content, so for them 0 does not
        // mean empty. Other files of size 0 get one zero byte from the heap, which the caller can
        // free like any other result.
        if (strncmp(path, "/proc/", 6) != 0) {
            return static_cast<char*>(calloc(1, 1));
        }
        // The true size is unknown, so 1 MiB is the most that is read of such a file.
        size = 1048576;
    }
    // The spare bytes leave room for the terminator even when the read fills the whole size.
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 10));
    if (buffer == nullptr) {
        detail->Format("error_could_not_malloc_rawbuf_of_%lld_bytes",
                       static_cast<long long>(size + 10));
        return FailRead(QV_FILE_TEMPORARY_OTHER, errorCode, errorName);
    }
    QvFileSystem* fs = QvFileSystem::Current();
    int handle = -1;
    // The size look does not prove that the file can be opened: another process may hold it, or it
    // may have changed since. A sharing violation gets a code of its own, so a caller can tell a
    // busy file from a forbidden one.
    if (!fs->Open(ToBoundaryForm(path), QvOpenMode::kRead, QvHostRights::kDefault, &handle)) {
        uint32_t error = QvFileSystem::LastError();
        free(buffer);
        detail->Set("error_win32_CreateF_failed_");
        if (error == kErrorSharingViolation) {
            detail->AppendFormat("Another_Process_Has_File_Open_%u", error);
            return FailRead(QV_FILE_TEMPORARY_FILE_BUSY, errorCode, errorName);
        }
        detail->AppendUInt(error);
        if (error == kErrorAccessDenied) {
            detail->Append("_ERROR_ACCESS_DENIED");
            return FailRead(QV_FILE_PERMANENT_BAD_PERMISSIONS, errorCode, errorName);
        }
        return FailRead(QV_FILE_TEMPORARY_OTHER, errorCode, errorName);
    }
    uint64_t got = 0;
    bool read = fs->Read(handle, buffer, static_cast<uint64_t>(size), &got);
    // Taken before Close, which could replace it. It has a meaning only when the read failed.
    uint32_t error = QvFileSystem::LastError();
    fs->Close(handle);
    if (!read) {
        free(buffer);
        detail->Format("error_win32_ReadFile_failed_GetLastError_%u", error);
        if (error == kErrorAccessDenied) {
            detail->Append("_ERROR_ACCESS_DENIED");
            return FailRead(QV_FILE_PERMANENT_BAD_PERMISSIONS, errorCode, errorName);
        }
        return FailRead(QV_FILE_TEMPORARY_OTHER, errorCode, errorName);
    }
    // The read may bring fewer bytes than the size promised, so the terminator and the count
    // follow what was read.
    buffer[got] = '\0';
    *numBytesReturned = static_cast<int32_t>(got);
    return buffer;
}

bool QvFile::ListTimeMachineVolumeIds(QvStringVector* ids) {
    // The list is emptied even though the answer is false, so a caller does not go on with ids
    // from an earlier call.
    if (ids != nullptr) {
        ids->Clear();
    }
    return false;
}

bool QvFile::FixInstallDirPermissions() {
    QvString installDir;
    GetInstallDir(&installDir);
    return false;
}

namespace {

// The last error of a write or move that failed, in words a reader of the
// log can act on.
std::string DescribeReplaceError(uint32_t error) {
    // The number comes first and is kept for every code, so an error without words below can still
    // be looked up.
    std::string why = "error " + std::to_string(error);
    switch (error) {
        case 2:
        case 3:
            why += " (the temporary file was gone)";
            break;
        case kErrorAccessDenied:
            why += " (access denied: the file is read-only, or another program holds it)";
            break;
        case kErrorSharingViolation:
            why += " (another program holds the file)";
            break;
        case 112:
            why += " (the disk is full)";
            break;
        default:
            break;
    }
    return why;
}

// The first write and the rewrite after a clean-up both come through here, so a private text is
// written as a private file each time.
bool WriteTemporary(const QvString& temporary, const QvString* text, bool ownerOnly) {
    return ownerOnly ? QvFile::WritePrivateFileToDisk(temporary.GetCStr(), text->GetCStr(),
                                                      text->GetLength())
                     : QvFile::WriteQvStringToFile(temporary.GetCStr(), text);
}

// The text goes whole into a temporary beside the target, which is then moved over it. The target
// is touched by the move alone, so a failed write leaves the old file as it was. Writing and
// moving have separate attempt limits, and the first attempt is made even when a limit is 0.
QvFile::ReplaceResult ReplaceThroughTemporary(const QvString* path, const QvString* text,
                                              bool ownerOnly, int writeAttempts, int moveAttempts,
                                              int sleepMillis, void (*onFailedMove)(int attempt),
                                              QvFile::ReplaceDetails* details) {
    using ReplaceResult = QvFile::ReplaceResult;
    QvString temporary;
    QvFile::WriterOwnTemporaryName(path, &temporary);
    // The name is stored before the first write, so the caller has it whatever the result. The
    // reason stays empty on success.
    if (details != nullptr) {
        details->why.clear();
        details->temporary = temporary.GetCStr();
    }
    // The error arrives as a value, read before this runs, so deleting the temporary cannot change
    // the one that is reported.
    const auto fail = [&](ReplaceResult result, uint32_t error) {
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        if (details != nullptr) {
            details->why = DescribeReplaceError(error);
        }
        return result;
    };
    for (int attempt = 1;; ++attempt) {
        if (WriteTemporary(temporary, text, ownerOnly)) {
            break;
        }
        const uint32_t error = QvFileSystem::LastError();
        if (attempt >= writeAttempts) {
            return fail(ReplaceResult::kWriteFailed, error);
        }
        // What a failed write left is removed, so the next attempt starts without it.
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        QvSleep(sleepMillis);
    }
    for (int attempt = 1;; ++attempt) {
        if (QvFile::AtomicMove(&temporary, path)) {
            return ReplaceResult::kReplaced;
        }
        // Saved before the callback, which may make system calls of its own.
        const uint32_t error = QvFileSystem::LastError();
        if (onFailedMove != nullptr) {
            // Called for each failed move, the last one included. With moveAttempts 3 and no
            // success it gets 1, 2 and 3, and there are two sleeps.
            onFailedMove(attempt);
        }
        if (attempt >= moveAttempts) {
            return fail(ReplaceResult::kMoveFailed, error);
        }
        QvSleep(sleepMillis);
        // A clean-up took it: written again, and never moved into place
        // unless written whole.
        if (!QvFile::FileExists(&temporary) && !WriteTemporary(temporary, text, ownerOnly)) {
            // The rewrite has a single try whatever writeAttempts says, and its failure ends the
            // whole replacement as a failed write, even with moves left.
            return fail(ReplaceResult::kWriteFailed, QvFileSystem::LastError());
        }
    }
}

// Shared by all threads of the process, so two of them replacing the same file at once do not
// write into the same temporary.
std::atomic<uint64_t> g_temporaryNumber{0};

}  // namespace

// For C:\a.txt, process 1234 and the first number the name is C:\a.txt.1234.1.tmp. It lies in the
// target's folder, so the move stays within one folder. IsTemporaryOfEndedWriter takes this form
// apart, so the two must change together.
void QvFile::WriterOwnTemporaryName(const QvString* path, QvString* temporary) {
    temporary->Set(path);
    temporary->AppendFormat(".%u.%llu.tmp", QvPlatformCurrentProcessId(),
                            static_cast<unsigned long long>(++g_temporaryNumber));
}

// Takes the name apart from its end: a.txt.1234.7.tmp gives the number 7, then the process id
// 1234. This process's own files are left out, as they may be in use. If the id now belongs to
// another running process, the answer is false and the file stays.
bool QvFile::IsTemporaryOfEndedWriter(const char* name, uint32_t ownProcessId) {
    if (name == nullptr) {
        return false;
    }
    const std::string text(name);
    const std::string end = ".tmp";
    if (text.size() <= end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
        return false;
    }
    // "<name>.<process id>.<n>": both decimal numbers, the process id of at
    // most 9 digits, a name before them.
    const std::string rest = text.substr(0, text.size() - end.size());
    const size_t numberDot = rest.rfind('.');
    if (numberDot == std::string::npos || numberDot + 1 == rest.size() ||
        rest.find_first_not_of("0123456789", numberDot + 1) != std::string::npos) {
        return false;
    }
    // With the dot at position 0, numberDot - 1 would wrap round to the largest value and the
    // search would cover the whole text.
    const size_t processDot = numberDot == 0 ? std::string::npos : rest.rfind('.', numberDot - 1);
    // The first character that is no digit after processDot must be the dot before the number,
    // which proves the id to be all digits. A processDot of 0 means that no name stands before it.
    if (processDot == std::string::npos || processDot == 0 || numberDot - processDot - 1 == 0 ||
        numberDot - processDot - 1 > 9 ||
        rest.find_first_not_of("0123456789", processDot + 1) != numberDot) {
        return false;
    }
    // One to nine digits are certain here, so the conversion cannot throw: 999999999 fits in an
    // int.
    const int processId = std::stoi(rest.substr(processDot + 1, numberDot - processDot - 1));
    return static_cast<uint32_t>(processId) != ownProcessId &&
           !qvhost::ProcessIsRunning(processId);
}

// True means that no such temporary is known to remain, which holds for a missing folder too.
// False means that the listing or at least one removal failed.
bool QvFile::RemoveTemporariesOfEndedWriters(const char* folder) {
    QvFileInfoList entries;
    const QvReadOutcome listed = QvListFolder(folder, &entries);
    if (listed == QvReadOutcome::kMissing) {
        return true;
    }
    if (listed == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: could not list %s to remove the temporary files of writers that "
                    "ended before their move",
                    folder);
        return false;
    }
    const uint32_t self = QvPlatformCurrentProcessId();
    bool removed = true;
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvFileInfo* entry = entries.GetAt(i);
        // Folders and links are left alone even when their name has the form of a temporary.
        if (entry->isDirectory || entry->isSymLinkOrReparsePoint) {
            continue;
        }
        const char* path = entry->name->GetCStr();
        const char* name = path;
        // Finds the last part of the path. The check wants a name before the process id, and in a
        // full path the folder would pass for one: C:\x\.12.3.tmp must not match.
        for (const char* at = path; *at != '\0'; ++at) {
            if (*at == '\\' || *at == '/') {
                name = at + 1;
            }
        }
        if (!IsTemporaryOfEndedWriter(name, self)) {
            continue;
        }
        if (DeleteFile(entry->name)) {
            QvLogPrintf("WARNING: the temporary file %s was left by a writer that ended before "
                        "its move; removed",
                        path);
        } else {
            QvLogPrintf("ERROR: could not remove the temporary file %s, which a writer that "
                        "ended before its move left",
                        path);
            // One failed removal does not stop the loop; the other files are still tried.
            removed = false;
        }
    }
    return removed;
}

QvFile::ReplaceResult QvFile::ReplaceFileThroughTemporary(const QvString* path,
                                                          const QvString* text, int writeAttempts,
                                                          int moveAttempts, int sleepMillis,
                                                          void (*onFailedMove)(int attempt),
                                                          ReplaceDetails* details) {
    return ReplaceThroughTemporary(path, text, false, writeAttempts, moveAttempts, sleepMillis,
                                   onFailedMove, details);
}

QvFile::ReplaceResult QvFile::ReplacePrivateFileThroughTemporary(
    const QvString* path, const QvString* text, int writeAttempts, int moveAttempts,
    int sleepMillis, void (*onFailedMove)(int attempt), ReplaceDetails* details) {
    return ReplaceThroughTemporary(path, text, true, writeAttempts, moveAttempts, sleepMillis,
                                   onFailedMove, details);
}

// Tries with fixed limits and moves a file that already exists, without writing it again. The
// sleep follows the last attempt too, so a full failure takes about a second. The final message
// has the 10 written out and must change with kMoveAttempts.
bool AtomicMoveFileWithRetry(const QvString* source, const QvString* target) {
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
        if (QvFile::AtomicMove(source, target)) {
            return true;
        }
        QvLogPrintf("INFO: AtomicMoveFileWithRetry attempt failed: %s %s", source->GetCStr(),
                    target->GetCStr());
        QvSleep(kMoveSleepMillis);
    }
    QvLogPrintf("ERROR: AtomicMoveFileWithRetry failed after 10 retries: %s %s", source->GetCStr(),
                target->GetCStr());
    return false;
}

// A file with more than one hard link is refused, because a change would show under its other
// names as well.
bool QvFileInfo::IsAppropriateToModifyFile(const QvFileInfo* info) {
    return info != nullptr && !info->isDirectory && !info->isSymLinkOrReparsePoint &&
           !info->isAliasFile && info->numberOfLinks == 1;
}

void QvFileInfoList::RemoveNetworkFolders() {
    // Every entry of one listing lies on one drive: ask once per drive letter.
    char askedLetter = 0;
    bool letterIsRemote = false;
    // The index moves on only past an entry that stays. RemoveAt brings the next entry to the same
    // index, so stepping on would skip it.
    for (int32_t i = 0; i < count;) {
        QvString* name = items[i]->name;
        bool remote;
        char letter = name->GetCharAt(0);
        if (name->GetLength() >= 2 && name->GetCharAt(1) == ':' && letter != '\\') {
            // Only the last letter is remembered, so a mixed list is still judged rightly: C:, N:,
            // C: asks three times.
            if (letter != askedLetter) {
                askedLetter = letter;
                letterIsRemote = QvFile::IsRemoteOrUncPath(name);
            }
            remote = letterIsRemote;
        } else {
            remote = QvFile::IsRemoteOrUncPath(name);
        }
        if (!remote) {
            ++i;
            continue;
        }
        // The warning is built in the entry's own name, which is possible only because the entry
        // is removed right after.
        name->Insert(0, "WARNING: skipping mounted folder: ");
        QvLog(name);
        RemoveAt(i);
    }
}
