// Whole-file reading and writing, moving and deleting. Nothing here logs:
// the log writer itself stands on these functions.
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "files/qvfilereadofsize.h"
#include "files/qvreadwholefile.h"
#include "qvfs.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

// Windows error codes that choose the path taken below: 2 and 3 mean that nothing is there, 5
// makes ForceDeleteFile clear the read-only mark, and 80 means that a create-new open found the
// name taken.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorFileExists = 80;

constexpr int64_t kOneReadLimit32 = 1024000000;
constexpr int64_t kOneReadLimit64 = 2048000000;
// The limit of one whole-file read is fixed when the program is built.
constexpr int64_t kWholeFileReadLimit = sizeof(void*) == 8 ? kOneReadLimit64 : kOneReadLimit32;
constexpr int64_t kRangeReadLimit = 1024000000;
// 2^30 bytes, so that each piece fits the int32_t count of AppendBufToFile.
constexpr int64_t kLargeAppendPiece = 1073741824;

QvFileSystem* Fs() {
    return QvFileSystem::Current();
}

// Expects a path already in boundary form. On failure failedStep says where: 1 the open, 2 the
// write, 3 a write that succeeded with too few bytes. AppendBufToFileWithErrName uses the number
// as an index into its table of names.
bool AppendBytes(const char* path, const void* bytes, int64_t count, uint32_t* failedStep) {
    QvFileHandle handle = QvFile::OpenFileForWritingSafely(path, true);
    if (handle == kQvInvalidFileHandle) {
        *failedStep = 1;
        return false;
    }
    // The suite's appenders of this file take turns, so that a write cut
    // short (a disk that filled) can be taken off again: the file then ends
    // where it ended, never inside the bytes of a failed append. The length
    // is the opened file's own; without the lock, or without that length,
    // nothing is cut, since bytes another writer appended could be.
    const bool locked = Fs()->LockForAppend(handle, true);
    QvHostFileFacts before;
    // Measured after the lock is held; a length taken earlier could be out of date by the time of
    // the write.
    const bool lengthKnown = locked && Fs()->GetFactsOf(handle, &before);
    uint64_t written = 0;
    bool ok = Fs()->Write(handle, bytes, static_cast<uint64_t>(count), &written);
    // Kept aside because the cut, the unlock and the close may each replace the last error; it is
    // put back after the close, for callers that report it.
    uint32_t error = QvFileSystem::LastError();
    if ((!ok || written != static_cast<uint64_t>(count)) && written > 0 && lengthKnown) {
        // The cut is made only if the file ends exactly where this write left it. With 100 bytes
        // before and 30 written, the length must now be 130; another length means that something
        // else changed the file, and it is left alone.
        QvHostFileFacts after;
        if (Fs()->GetFactsOf(handle, &after) &&
            after.sizeInBytes == before.sizeInBytes + static_cast<int64_t>(written)) {
            QvBestEffort(Fs()->SetLength(handle, before.sizeInBytes),
                         "the failed write is answered already");
        }
    }
    if (locked) {
        Fs()->LockForAppend(handle, false);
    }
    Fs()->Close(handle);
    QvFileSystem::SetLastError(error);
    if (!ok) {
        *failedStep = 2;
        return false;
    }
    if (written != static_cast<uint64_t>(count)) {
        *failedStep = 3;
        return false;
    }
    return true;
}

}  // namespace

// Tries the existing file first and creates one only when there is none. The path is used as
// given, so callers pass it through ToBoundaryForm, and they must close the handle they get.
QvFileHandle QvFile::OpenFileForWritingSafely(const char* path, bool append) {
    if (path == nullptr) {
        return kQvInvalidFileHandle;
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    QvOpenMode existing = append ? QvOpenMode::kWriteAppend : QvOpenMode::kWriteTruncate;
    if (Fs()->Open(path, existing, QvHostRights::kSuite, &handle)) {
        return handle;
    }
    // Other errors end the attempt, a missing parent folder among them: folders are not created
    // here.
    if (QvFileSystem::LastError() != kErrorFileNotFound) {
        return kQvInvalidFileHandle;
    }
    QvOpenMode createNew =
        append ? QvOpenMode::kCreateNewSafelyForAppend : QvOpenMode::kCreateNewSafely;
    if (Fs()->Open(path, createNew, QvHostRights::kSuite, &handle)) {
        return handle;
    }
    // Another process made the file between the two opens (two programs
    // logging the first line of a day): it is an existing file now.
    if (QvFileSystem::LastError() == kErrorFileExists &&
        Fs()->Open(path, existing, QvHostRights::kSuite, &handle)) {
        return handle;
    }
    return kQvInvalidFileHandle;
}

// The invalid handle is ignored, so the result of a failed OpenFileForWritingSafely can be passed
// in unchecked.
void QvFile::CloseFileHandle(QvFileHandle handle) {
    if (handle != kQvInvalidFileHandle) {
        Fs()->Close(handle);
    }
}

// Replaces the whole content. A count of 0 is accepted, but bytes must be non-null even then.
bool QvFile::WriteFileToDisk(const char* path, const void* bytes, int32_t count) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr || count < 0) {
        return false;
    }
    // Stops at a folder, a link or a file with several names before the open could touch it; a
    // file that does not exist passes and is created.
    if (!IsPlainRegularFile(path)) {
        return false;
    }
    QvFileHandle handle = OpenFileForWritingSafely(ToBoundaryForm(path).c_str(), false);
    if (handle == kQvInvalidFileHandle) {
        return false;
    }
    uint64_t written = 0;
    bool ok = Fs()->Write(handle, bytes, static_cast<uint64_t>(count), &written);
    Fs()->Close(handle);
    // A write can report success and still have stored fewer bytes, so both answers are needed.
    return ok && written == static_cast<uint64_t>(count);
}

// Unlike WriteFileToDisk this writes to a newly created file each time, so the owner-only rights
// are there before the first byte. A file already of that name is deleted and the creation tried
// once more; if the name is taken again in between, the call fails.
bool QvFile::WritePrivateFileToDisk(const char* path, const void* bytes, int32_t count) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr || count < 0) {
        return false;
    }
    if (!IsPlainRegularFile(path)) {
        return false;
    }
    const std::string boundary = ToBoundaryForm(path);
    QvFileHandle handle = kQvInvalidFileHandle;
    if (!Fs()->Open(boundary, QvOpenMode::kCreateNewSafely, QvHostRights::kOwnerOnly, &handle)) {
        // An older file of that name may carry wider rights: a new one
        // takes its place.
        if (QvFileSystem::LastError() != kErrorFileExists || !Fs()->DeleteFile(boundary) ||
            !Fs()->Open(boundary, QvOpenMode::kCreateNewSafely, QvHostRights::kOwnerOnly,
                        &handle)) {
            return false;
        }
    }
    uint64_t written = 0;
    bool ok = Fs()->Write(handle, bytes, static_cast<uint64_t>(count), &written);
    Fs()->Close(handle);
    return ok && written == static_cast<uint64_t>(count);
}

// Changes bytes inside a file without altering its length.
bool QvFile::OverwriteBytesInFile(const char* path, int64_t offset, const void* bytes,
                                  int32_t count) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr || count <= 0 || offset < 0) {
        return false;
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    if (!Fs()->Open(ToBoundaryForm(path), QvOpenMode::kWriteInPlace, QvHostRights::kSuite,
                    &handle)) {
        return false;
    }
    // The range lies within the opened file itself.
    QvHostFileFacts facts;
    uint64_t written = 0;
    // The chain stops at the first failure, so nothing is written unless the whole range fits. In
    // a file of 100 bytes, offset 90 with count 10 passes and with count 11 does not.
    const bool ok = Fs()->GetFactsOf(handle, &facts) && offset + count <= facts.sizeInBytes &&
                    Fs()->Seek(handle, offset) &&
                    Fs()->Write(handle, bytes, static_cast<uint64_t>(count), &written);
    Fs()->Close(handle);
    return ok && written == static_cast<uint64_t>(count);
}

bool QvFile::CutFileTo(const char* path, int64_t size) {
    if (path == nullptr || path[0] == '\0' || size < 0) {
        return false;
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    if (!Fs()->Open(ToBoundaryForm(path), QvOpenMode::kWriteInPlace, QvHostRights::kSuite,
                    &handle)) {
        return false;
    }
    // The length is the opened file's own (its name may lead elsewhere by
    // now); a file shorter than asked is left as it is.
    QvHostFileFacts facts;
    bool ok = Fs()->GetFactsOf(handle, &facts) && facts.sizeInBytes >= size;
    // A file that already has the wanted size is a success without a further call.
    if (ok && facts.sizeInBytes > size) {
        ok = Fs()->SetLength(handle, size);
    }
    // Saved across the close, so that the caller can still read why the cut failed.
    const uint32_t error = QvFileSystem::LastError();
    Fs()->Close(handle);
    QvFileSystem::SetLastError(error);
    return ok;
}

bool QvFile::WriteQvStringToFile(const char* path, const QvString* contents) {
    if (contents == nullptr) {
        return false;
    }
    return WriteFileToDisk(path, contents->GetCStr(), contents->GetLength());
}

bool QvFile::AppendBufToFile(const char* path, const void* bytes, int32_t count) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr) {
        return false;
    }
    // Answers before the file is looked at, so appending nothing does not create a file.
    if (count == 0) {
        return true;
    }
    if (count < 0 || !IsPlainRegularFile(path)) {
        return false;
    }
    uint32_t failedStep = 0;
    return AppendBytes(ToBoundaryForm(path).c_str(), bytes, count, &failedStep);
}

// One open, one write and one close in kAppendUnshared mode. Unlike AppendBufToFile, it does not
// take off the bytes of a write cut short; they stay in the file and the result is false.
bool QvFile::AppendBufToSharedFile(const char* path, const void* bytes, int32_t count) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr || count < 0) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    if (!Fs()->Open(ToBoundaryForm(path), QvOpenMode::kAppendUnshared, QvHostRights::kSuite,
                    &handle)) {
        return false;
    }
    uint64_t written = 0;
    const bool ok = Fs()->Write(handle, bytes, static_cast<uint64_t>(count), &written);
    Fs()->Close(handle);
    return ok && written == static_cast<uint64_t>(count);
}

bool QvFile::AppendQvStringToFile(const char* path, const QvString* text) {
    if (text == nullptr) {
        return false;
    }
    return AppendBufToFile(path, text->GetCStr(), text->GetLength());
}

bool QvFile::AppendLargeBufToFile(const char* path, const void* bytes, int64_t count) {
    if (path == nullptr || path[0] == '\0' || bytes == nullptr || count < 0) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (!IsPlainRegularFile(path)) {
        return false;
    }
    // Below 2^31 the count fits an int32_t and a single append does.
    if (count < (int64_t{1} << 31)) {
        return AppendBufToFile(path, bytes, static_cast<int32_t>(count));
    }
    const char* data = static_cast<const char*>(bytes);
    int64_t done = 0;
    // 3 GiB goes out as three pieces of 1 GiB and a rest of 0, which AppendBufToFile accepts as
    // done. Each piece is an append of its own: when one fails, the pieces before it stay in the
    // file.
    while (count - done >= kLargeAppendPiece) {
        if (!AppendBufToFile(path, data + done, static_cast<int32_t>(kLargeAppendPiece))) {
            return false;
        }
        done += kLargeAppendPiece;
    }
    return AppendBufToFile(path, data + done, static_cast<int32_t>(count - done));
}

bool QvFile::AppendBufToFileWithErrName(const char* path, const void* bytes, int32_t count,
                                        QvString* errorName) {
    if (errorName == nullptr) {
        return false;
    }
    // This text remains when the append succeeds, so errorName is not empty on success.
    errorName->Set("no_append_err");
    if (path == nullptr) {
        errorName->Set("err_filename_null");
        return false;
    }
    if (path[0] == '\0') {
        errorName->Set("err_filename_zero_len");
        return false;
    }
    if (bytes == nullptr) {
        errorName->Set("err_rawBuf_null");
        return false;
    }
    // Nothing to append is a success that still carries an "err_" text, so callers must go by the
    // result. A negative count is true here too, whereas AppendBufToFile gives false for it.
    if (count <= 0) {
        errorName->Set("err_numBytesToAppend_less_than_or_equal_zero");
        return true;
    }
    if (!IsPlainRegularFile(path)) {
        errorName->Set("err_determined_file_not_appropriate_to_modify");
        return false;
    }
    uint32_t failedStep = 0;
    if (AppendBytes(ToBoundaryForm(path).c_str(), bytes, count, &failedStep)) {
        return true;
    }
    static const char* const kStepNames[] = {
        "", "err_CreateFileFailed_lastErr=", "err_WriteFileFailed_lastErr=",
        "err_numBytesWritten_not_eqal_numBytesToAppend_lastErr="};
    // The number appended is the one AppendBytes preserved: a failed write with error 112 reads
    // "err_WriteFileFailed_lastErr=112".
    errorName->Set(kStepNames[failedStep]);
    errorName->AppendUInt(QvFileSystem::LastError());
    return false;
}

// The buffer comes from malloc, ends in a zero byte, and must be released by the caller with free.
// Null means failure; an empty file that was read gives a buffer with a count of 0.
char* QvFile::ReadFileIntoBuf(const char* path, int32_t* count) {
    if (count == nullptr) {
        return nullptr;
    }
    *count = 0;
    if (path == nullptr) {
        return nullptr;
    }
    // One look at the file decides: a file whose facts could not be had is
    // not read as an empty one (the error of the look stays for the caller).
    QvHostFileFacts facts;
    if (!Fs()->GetFacts(ToBoundaryForm(path), &facts)) {
        return nullptr;
    }
    if (facts.isDirectory) {
        // Set by hand, since the look succeeded and left no error that would explain the null
        // result.
        QvFileSystem::SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    return QvReadFileIntoBufOfSize(path, facts.sizeInBytes, count);
}

// size is what the caller expects, and one read asks for no more than that. A file that has grown
// since is cut at size; one that has shrunk gives a smaller count.
char* QvReadFileIntoBufOfSize(const char* path, int64_t size, int32_t* count) {
    if (count == nullptr) {
        return nullptr;
    }
    *count = 0;
    // The larger limit, 2,048,000,000, is still below INT32_MAX, so the narrowing to the int32_t
    // count cannot overflow.
    if (path == nullptr || size < 0 || size > kWholeFileReadLimit) {
        return nullptr;
    }
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 10));
    if (buffer == nullptr) {
        return nullptr;
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    if (!Fs()->Open(QvFile::ToBoundaryForm(path), QvOpenMode::kRead, QvHostRights::kDefault, &handle)) {
        free(buffer);
        return nullptr;
    }
    uint64_t got = 0;
    bool ok = Fs()->Read(handle, buffer, static_cast<uint64_t>(size), &got);
    Fs()->Close(handle);
    if (!ok) {
        free(buffer);
        return nullptr;
    }
    // got is at most size, so the terminator falls into the ten spare bytes of the allocation.
    buffer[got] = '\0';
    *count = static_cast<int32_t>(got);
    return buffer;
}

bool QvFile::ReadFileIntoQvString(const char* path, QvString* output) {
    if (output == nullptr) {
        return false;
    }
    // Emptied before the read, so that a failure does not leave old text behind.
    output->Clear();
    if (path == nullptr) {
        return false;
    }
    int32_t count = 0;
    char* buffer = ReadFileIntoBuf(path, &count);
    if (buffer == nullptr) {
        return false;
    }
    output->Set(buffer, count);
    free(buffer);
    return true;
}

// Gives the whole file or nothing: a failed read or a file over the limit empties output and
// answers kUnreadable, even when earlier pieces had arrived.
QvReadOutcome QvReadWholeFile(const char* path, std::string* output) {
    if (output == nullptr) {
        return QvReadOutcome::kUnreadable;
    }
    output->clear();
    if (path == nullptr) {
        return QvReadOutcome::kMissing;
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    if (!Fs()->Open(QvFile::ToBoundaryForm(path), QvOpenMode::kRead, QvHostRights::kDefault,
                    &handle)) {
        const uint32_t error = QvFileSystem::LastError();
        return error == kErrorFileNotFound || error == kErrorPathNotFound
                   ? QvReadOutcome::kMissing
                   : QvReadOutcome::kUnreadable;
    }
    // Just a hint for the reservation and the piece size. It is 0 when the look fails, and the
    // loop below works without it.
    const int64_t expected = QvFile::GetFileSizeInBytes(path);
    if (expected > 0 && expected <= kWholeFileReadLimit) {
        output->reserve(static_cast<size_t>(expected));
    }
    // Reads until a read gives nothing: a file that grew since its size was
    // taken comes whole as well.
    constexpr int64_t kSmallestPiece = 4096;
    constexpr int64_t kLargestPiece = 1 << 20;
    // Expected size plus one, kept between 4,096 bytes and 1 MiB. For 10,000 bytes the piece is
    // 10,001, so one read can bring everything and the next gives 0 and ends the loop.
    const int64_t pieceSize = expected + 1 < kSmallestPiece  ? kSmallestPiece
                              : expected + 1 > kLargestPiece ? kLargestPiece
                                                             : expected + 1;
    std::string piece(static_cast<size_t>(pieceSize), '\0');
    bool ok = true;
    for (;;) {
        uint64_t got = 0;
        if (!Fs()->Read(handle, piece.data(), piece.size(), &got)) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        // Tested before the append, so output does not pass the limit even for a moment.
        if (static_cast<int64_t>(output->size() + got) > kWholeFileReadLimit) {
            ok = false;
            break;
        }
        output->append(piece.data(), static_cast<size_t>(got));
    }
    Fs()->Close(handle);
    if (!ok || static_cast<int64_t>(output->size()) > kWholeFileReadLimit) {
        output->clear();
        return QvReadOutcome::kUnreadable;
    }
    return QvReadOutcome::kRead;
}

QvReadOutcome QvReadWholeFile(const char* path, QvString* output) {
    if (output == nullptr) {
        return QvReadOutcome::kUnreadable;
    }
    output->Clear();
    std::string bytes;
    const QvReadOutcome outcome = QvReadWholeFile(path, &bytes);
    if (outcome == QvReadOutcome::kRead) {
        // The cast is lossless because the std::string overload refuses more than 2,048,000,000
        // bytes.
        output->Set(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    return outcome;
}

// size stays 0 for each outcome but kRead, so only with kRead does a 0 mean an empty file. A
// folder counts as kUnreadable.
QvReadOutcome QvReadFileSize(const char* path, int64_t* size) {
    if (size == nullptr) {
        return QvReadOutcome::kUnreadable;
    }
    *size = 0;
    if (path == nullptr || path[0] == '\0') {
        return QvReadOutcome::kMissing;
    }
    QvHostFileFacts facts;
    if (!Fs()->GetFacts(QvFile::ToBoundaryForm(path), &facts)) {
        const uint32_t error = QvFileSystem::LastError();
        return error == kErrorFileNotFound || error == kErrorPathNotFound
                   ? QvReadOutcome::kMissing
                   : QvReadOutcome::kUnreadable;
    }
    if (facts.isDirectory) {
        return QvReadOutcome::kUnreadable;
    }
    *size = facts.sizeInBytes;
    return QvReadOutcome::kRead;
}

bool QvFile::ReadPlainFileBeneath(const char* folder, const char* relativePath, QvString* output,
                                  int32_t limit) {
    if (output == nullptr) {
        return false;
    }
    output->Clear();
    if (folder == nullptr || relativePath == nullptr || limit < 0) {
        return false;
    }
    std::string base = folder;
    // Strips all trailing separators but stops at three characters, which keeps "C:\" whole;
    // "C:\data\\" becomes "C:\data".
    while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) {
        base.pop_back();
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    // Folder and relative path are handed over separately and not joined here, so it is this call
    // that has to hold the file beneath the folder.
    if (!Fs()->OpenFileBeneathForReading(ToBoundaryForm(base.c_str()), relativePath, &handle)) {
        return false;
    }
    // One byte more than the limit tells a file that is too long.
    std::string bytes(static_cast<size_t>(limit) + 1, '\0');
    uint64_t got = 0;
    bool ok = Fs()->Read(handle, bytes.data(), bytes.size(), &got);
    Fs()->Close(handle);
    // With a limit of 100 the buffer takes 101 bytes: 100 read are accepted, 101 mean the file is
    // too long. output is still empty then, as no part of the file is handed out.
    if (!ok || got > static_cast<uint64_t>(limit)) {
        return false;
    }
    output->Set(bytes.data(), static_cast<int32_t>(got));
    return true;
}

// Reads part of a file into a malloc buffer that the caller releases with free. On failure the
// result is null, countRead (when given) is 0 and errorText says why; on success errorText is
// empty.
char* QvFile::ReadNumBytesAtOffsetIntoBuf(const char* path, int32_t count, int64_t offset,
                                          int32_t* countRead, QvString* errorText) {
    QvString ignored;
    // A local string stands in when the caller wants no text, so the code below can write to error
    // without testing it.
    QvString* error = errorText != nullptr ? errorText : &ignored;
    error->Clear();
    if (countRead == nullptr) {
        error->Set("BadParamNumBytesRet");
        return nullptr;
    }
    *countRead = 0;
    if (path == nullptr) {
        error->Set("BadParamFileName");
        return nullptr;
    }
    if (offset < 0) {
        error->Set("BadParamStartOffset");
        return nullptr;
    }
    if (count <= 0) {
        error->Set("BadParamNotEnoughBytesToRead_");
        error->AppendInt(count);
        return nullptr;
    }
    // A folder or a failed look also gives 0 and so ends in the same message as an empty file.
    int64_t size = GetFileSizeInBytes(path);
    if (size <= 0) {
        error->Set("FileDoesNotExistOrIsLessThanOneByteLong");
        return nullptr;
    }
    int64_t toRead = count;
    // Clips the range at the end of the file: size 100, offset 90 and count 50 leave 10 bytes.
    // Offset 100 leaves 0, which is refused below.
    if (offset + toRead > size) {
        toRead = size - offset;
    }
    if (toRead <= 0 || toRead > kRangeReadLimit) {
        error->Set(toRead <= 0 ? "AfterCalcNoBytesToActuallyRead_totInFile="
                               : "AfterCalcReadAttemptTooLarge_totInFile=");
        error->AppendInt64(size);
        error->Append(", startOff=");
        error->AppendInt64(offset);
        error->Append(", numToAttempt=");
        error->AppendInt(count);
        return nullptr;
    }
    QvFileHandle handle = kQvInvalidFileHandle;
    if (!Fs()->Open(ToBoundaryForm(path), QvOpenMode::kRead, QvHostRights::kDefault, &handle)) {
        error->Set("ERROR: open to read failed on file: ");
        error->Append(path);
        return nullptr;
    }
    if (!Fs()->Seek(handle, offset)) {
        Fs()->Close(handle);
        error->Set("ERROR: asked for startOffset of ");
        error->AppendInt64(offset);
        error->Append(", but the lseek64 returned ");
        error->Append("-1");
        return nullptr;
    }
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(toRead) + 10));
    if (buffer == nullptr) {
        Fs()->Close(handle);
        error->Set("ERROR_could_not_malloc_num_bytes_plus_a_few=");
        error->AppendInt64(toRead);
        return nullptr;
    }
    uint64_t got = 0;
    bool ok = Fs()->Read(handle, buffer, static_cast<uint64_t>(toRead), &got);
    // Taken before the close, which may replace it.
    uint32_t lastError = QvFileSystem::LastError();
    Fs()->Close(handle);
    // A read that succeeds but brings nothing is a failure too, as when the file was shortened
    // after its size was taken. No error number is given then, because no call failed.
    if (!ok || got == 0) {
        free(buffer);
        if (!ok) {
            error->Set("read_result_was_zero_GetLastError=");
            error->AppendUInt(lastError);
            error->Append(", prob_reading_returning_NULL");
        } else {
            error->Set(", prob_reading_returning_NULL");
        }
        return nullptr;
    }
    buffer[got] = '\0';
    *countRead = static_cast<int32_t>(got);
    return buffer;
}

// Answers that there is no resource fork: null, with both numbers set to 0. Either pointer may be
// null.
char* QvFile::ReadRsrcForkIntoBuf(int32_t* length, int64_t* companion) {
    if (length != nullptr) {
        *length = 0;
    }
    if (companion != nullptr) {
        *companion = 0;
    }
    return nullptr;
}

bool QvFile::AtomicMove(const QvString* source, const QvString* destination) {
    if (source == nullptr || destination == nullptr || source->IsEmpty() ||
        destination->IsEmpty()) {
        return false;
    }
    return Fs()->Move(ToBoundaryForm(source->GetCStr()), ToBoundaryForm(destination->GetCStr()));
}

// Sleeps between attempts but not after the last: 3 attempts mean at most two sleeps, and 0 or
// fewer give false without trying. Each failure is retried alike, whatever its cause.
bool QvFile::AtomicMoveWithRetries(const QvString* source, const QvString* destination,
                                   int attempts, int64_t sleepMillis) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (AtomicMove(source, destination)) {
            return true;
        }
        if (attempt < attempts) {
            QvSleep(sleepMillis);
        }
    }
    return false;
}

// Copies the content by way of memory; times and rights of the source are not carried over.
bool QvFile::CopyFileViaRam(const QvString* source, const QvString* destination) {
    if (source == nullptr || destination == nullptr) {
        return false;
    }
    // This bound is the same in 32-bit and 64-bit builds, so on 64-bit it is tighter than the
    // limit of ReadFileIntoBuf. A missing source counts as 0 here and is caught by the read.
    if (GetFileSizeInBytes(source) > kOneReadLimit32) {
        return false;
    }
    int32_t count = 0;
    char* buffer = ReadFileIntoBuf(source->GetCStr(), &count);
    if (buffer == nullptr) {
        return false;
    }
    // The destination passes the plain-file test in WriteFileToDisk, so a folder, a link or a file
    // with several names is not overwritten.
    bool ok = WriteFileToDisk(destination->GetCStr(), buffer, count);
    free(buffer);
    return ok;
}

// Makes a single attempt and reports its result as it is; ForceDeleteFile also counts a file that
// was not there as success.
bool QvFile::DeleteFile(const QvString* path) {
    if (path == nullptr) {
        return false;
    }
    return Fs()->DeleteFile(ToBoundaryForm(path->GetCStr()));
}

// True means that the file was deleted or was not there to begin with.
bool QvFile::ForceDeleteFile(const char* path) {
    if (path == nullptr) {
        return false;
    }
    std::string boundary = ToBoundaryForm(path);
    if (Fs()->DeleteFile(boundary)) {
        return true;
    }
    uint32_t error = QvFileSystem::LastError();
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) {
        return true;  // never there: nothing stays behind
    }
    if (error != kErrorAccessDenied) {
        return false;  // still there (in use, ...): not deleted
    }
    // Windows denies the deletion of a read-only file, so the mark is cleared and the deletion
    // tried once more. If that fails as well, the mark stays cleared.
    if (!Fs()->SetReadOnly(boundary, false)) {
        return false;
    }
    return Fs()->DeleteFile(boundary);
}
