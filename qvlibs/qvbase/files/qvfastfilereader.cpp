/*
 * Reads a file through a heap cache and hands it out as lines, byte counts or large blocks. Line
 * and byte reads take from the cache and call RefillCache when it is used up; block reads go
 * straight into the caller's buffer and drop the cache. fileOffset advances with the bytes handed
 * out, handleOffset with those read from the host. A read that fails or ends before the size seen
 * at the open is kept as a stop, which tells it from the normal end. The cache size must be set
 * before a file is opened, and reading and seeking need an open file.
 */
#include "files/qvfastfilereader.h"

#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvlargebuffer.h"
#include "qvplatformprocess.h"
#include "text/qvstringvector.h"

namespace {

// The fast path needs more than 2002 unread bytes in the cache, so a search over 2000 bytes stays
// within data that was really read.
constexpr int32_t kFastPathWindow = 2000;
constexpr int32_t kFastPathMargin = 2002;
constexpr int kLoggedReadError = 666;
// One host read fetches at most 1 MiB, so a large cache fills step by step and a caller who wants
// only the first lines does not wait for a whole fill.
constexpr int32_t kFillPieceBytes = 1 << 20;

void SetError(QvString* errorText, const char* text) {
    if (errorText != nullptr) {
        errorText->Set(text);
    }
}

void ClearError(QvString* errorText) {
    if (errorText != nullptr) {
        errorText->Clear();
    }
}

int Pid() {
    return static_cast<int>(QvPlatformCurrentProcessId());
}

// Appends bytes [start, start + count) to line, dropping one carriage return
// that ends the whole line when atLineEnd.
void AppendLinePiece(QvString* line, const char* start, int32_t count) {
    // The count is 0 when the newline is the first unread byte, as with an empty line.
    if (count > 0) {
        line->Append(start, count);
    }
}

// Removes one carriage return at most, so "a\r\r" becomes "a\r". It works on the gathered line and
// not on a piece, because the carriage return may have come from an earlier fill than the newline.
void DropTrailingCarriageReturn(QvString* line) {
    int32_t n = line->GetLength();
    if (n > 0 && line->GetCharAt(n - 1) == '\r') {
        line->Erase(n - 1, 1);
    }
}

}  // namespace

// No buffer is allocated here; the first open does that. The value -1 marks a missing handle and a
// missing fill.
QvFastFileReader::QvFastFileReader()
    : isOpen(false),
      handle(-1),
      fileOffset(0),
      fileSize(0),
      cache(nullptr),
      cacheSize(kDefaultCacheSize),
      allocatedCacheSize(0),
      cacheBufContainsNumBytesFromFile(0),
      cacheBufNextByteToConsume(0),
      lastReadError(0),
      fillStartOffset(-1),
      fillPhysicalEnd(0),
      handleOffset(0),
      stoppedEarly(false),
      stopError(0),
      stopOffset(0),
      hasUnfinishedLastLine(false) {}

// QvCloseFile keeps the buffer for the next open, so it is freed here.
QvFastFileReader::~QvFastFileReader() {
    QvCloseFile();
    free(cache);
}

// Only stores the size; the next open allocates the buffer. It is refused while a file is open
// because RefillCache works out its free room from cacheSize, and a larger value would let it
// write past the existing buffer. A negative size is accepted here and makes the open fail.
bool QvFastFileReader::QvSetRamCacheSize(int32_t sizeInBytes, QvString* errorText) {
    ClearError(errorText);
    if (isOpen) {
        if (errorText != nullptr) {
            errorText->Set(
                "ERROR: you cannot call QvSetRamCacheSize when you have a file open. The open file "
                "is: ");
            errorText->Append(&currentlyOpenFileName);
        }
        return false;
    }
    cacheSize = sizeInBytes;
    return true;
}

bool QvFastFileReader::QvOpenFileReadOnly(const char* path, QvString* errorText) {
    return OpenForReading(path, false, errorText);
}

bool QvFastFileReader::QvOpenFileReadOnlyExclusive(const char* path, QvString* errorText) {
    return OpenForReading(path, true, errorText);
}

bool QvFastFileReader::OpenForReading(const char* path, bool exclusive, QvString* errorText) {
    ClearError(errorText);
    if (isOpen) {
        if (errorText != nullptr) {
            errorText->Set("ERROR: a file is already open with name: ");
            errorText->Append(&currentlyOpenFileName);
        }
        return false;
    }
    // One look at the file: a size that could not be read is an error of its
    // own, never taken for an empty file.
    const QvReadOutcome facts = QvReadFileSize(path, &fileSize);
    // A file of zero length is refused like one that cannot be read, so an open reader has a file
    // whose size was above 0 at the open.
    if (facts != QvReadOutcome::kRead || fileSize <= 0) {
        fileSize = 0;
        if (errorText != nullptr) {
            if (facts == QvReadOutcome::kMissing) {
                errorText->Set("ERROR: no file exists with name: ");
            } else if (facts == QvReadOutcome::kUnreadable) {
                errorText->Set("ERROR: file exists, but its size could not be read: ");
            } else {
                errorText->Set("ERROR: file exists, but is not readable or is zero length: ");
            }
            errorText->Append(path);
        }
        return false;
    }
    // The buffer of an earlier file is used again if its size still fits. After a free the
    // recorded size is 0 until the new allocation has succeeded.
    if (cache == nullptr || allocatedCacheSize != cacheSize) {
        free(cache);
        allocatedCacheSize = 0;
        // Size + 10 bytes, also for a size of 0; no cache has a negative size.
        cache = cacheSize >= 0 ? static_cast<char*>(qvhost::AllocateLargeBuffer(
                                     static_cast<size_t>(cacheSize) + 10))
                               : nullptr;
        if (cache == nullptr) {
            if (errorText != nullptr) {
                // Sizes above 1000000 are shown in whole millions: 20000000 appears as 20 MBytes,
                // while 1000000 itself is still shown in bytes.
                bool big = cacheSize > 1000000;
                errorText->Format("ERROR: malloc of %d%s buffer failed",
                                  big ? cacheSize / 1000000 : cacheSize,
                                  big ? " MBytes " : " bytes ");
            }
            fileSize = 0;
            return false;
        }
        allocatedCacheSize = cacheSize;
    }
    // The stop and the unfinished line outlive QvCloseFile, so they are cleared here; otherwise
    // the new file would start with the old one's state.
    fileOffset = 0;
    handleOffset = 0;
    ForgetCache();
    stoppedEarly = false;
    stopError = 0;
    stopOffset = 0;
    unfinishedLastLine.Clear();
    hasUnfinishedLastLine = false;
    // Opened for reading only: while it is open no program of the suite can
    // open the file for writing, and the open fails while one has it so.
    if (!QvFileSystem::Current()->Open(QvFile::ToBoundaryForm(path),
                                       exclusive ? QvOpenMode::kReadExclusive : QvOpenMode::kRead,
                                       QvHostRights::kDefault, &handle)) {
        handle = -1;
        if (errorText != nullptr) {
            errorText->Set("ERROR: open to read failed on file: ");
            errorText->Append(path);
        }
        fileSize = 0;
        return false;
    }
    currentlyOpenFileName.Set(path);
    isOpen = true;
    return true;
}

// Does nothing when no file is open, so the destructor can call it in any case. The file name is
// cleared, so a stop has to be described before closing if the text is to name the file.
void QvFastFileReader::QvCloseFile() {
    if (!isOpen) {
        return;
    }
    QvFileSystem::Current()->Close(handle);
    handle = -1;
    isOpen = false;
    fileOffset = 0;
    ForgetCache();
    currentlyOpenFileName.Clear();
}

namespace {

// One read of the host file; the bytes read, 0 at the end, -1 on failure with
// the Win32 error number in *error.
int64_t ReadBlock(int handle, char* buffer, int64_t count, int* error) {
    uint64_t done = 0;
    if (!QvFileSystem::Current()->Read(handle, buffer, static_cast<uint64_t>(count), &done)) {
        *error = static_cast<int>(QvFileSystem::LastError());
        // A read that fails after delivering some bytes returns those bytes, and the callers treat
        // it as a success. The failure shows up only if the following read fails as well.
        return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    return static_cast<int64_t>(done);
}

}  // namespace

// An error of 0 stands for a file that ended before its size at the open, any other value for a
// failed read. The offset is that of the bytes taken so far, including the part of a line that was
// not returned.
void QvFastFileReader::NoteStop(int error) {
    stoppedEarly = true;
    stopError = error;
    stopOffset = fileOffset;
}

void QvFastFileReader::DescribeStop(QvString* errorText) const {
    if (errorText == nullptr) {
        return;
    }
    if (stopError != 0) {
        errorText->Format("ERROR: could not read on after byte %lld of %lld, lastErr=%d, file: %s",
                          static_cast<long long>(stopOffset), static_cast<long long>(fileSize),
                          stopError, currentlyOpenFileName.GetCStr());
    } else {
        errorText->Format(
            "ERROR: the file ended after byte %lld, before its size at the open (%lld), file: %s",
            static_cast<long long>(stopOffset), static_cast<long long>(fileSize),
            currentlyOpenFileName.GetCStr());
    }
}

// Hands out the text behind the last newline, and does so once. For "a\nb" QvReadOneLine returns
// "a", then false, and this call gives "b"; a second call returns false. After an early stop it
// refuses, because such a tail may be a line cut off in the middle.
bool QvFastFileReader::QvTakeUnfinishedLastLine(QvString* tail) {
    if (tail == nullptr) {
        return false;
    }
    tail->Clear();
    if (!hasUnfinishedLastLine || stoppedEarly) {
        return false;
    }
    tail->Set(&unfinishedLastLine);
    unfinishedLastLine.Clear();
    hasUnfinishedLastLine = false;
    return true;
}

// Resets the counters but keeps the buffer and both file offsets. With a start of -1 the next
// RefillCache cannot extend the old fill and begins a new one.
void QvFastFileReader::ForgetCache() {
    cacheBufNextByteToConsume = 0;
    cacheBufContainsNumBytesFromFile = 0;
    fillStartOffset = -1;
}

// Called when the cache is used up: the next piece of the current fill goes
// behind the bytes already cached; a full (or ended) fill starts a new one at
// the cache's start.
bool QvFastFileReader::RefillCache() {
    int err = 0;
    int32_t room = cacheSize - cacheBufContainsNumBytesFromFile;
    // With a cache of 3 MiB and full reads, the first call reads 1 MiB to the start of the cache,
    // and the next two go behind it. Then room is 0 and the fourth call starts over at the front.
    // The bytes already consumed stay until then, which lets QvSeekToOffset go back without a host
    // read.
    bool extend = fillStartOffset >= 0 && cacheBufContainsNumBytesFromFile > 0 && room > 0 &&
                  fillPhysicalEnd == fillStartOffset + cacheBufContainsNumBytesFromFile;
    if (!extend) {
        cacheBufNextByteToConsume = 0;
        cacheBufContainsNumBytesFromFile = 0;
        fillStartOffset = fileOffset;
        fillPhysicalEnd = fileOffset;
        room = cacheSize;
    }
    int32_t piece = room < kFillPieceBytes ? room : kFillPieceBytes;
    int64_t n = ReadBlock(handle, cache + cacheBufContainsNumBytesFromFile, piece, &err);
    if (n <= 0) {
        // Dropping the cache at the end makes a later call read from the host again, so it can
        // pick up bytes added in the meantime.
        ForgetCache();
        lastReadError = n < 0 ? err : 0;
        if (n < 0) {
            NoteStop(err);
        } else if (handleOffset < fileSize) {
            NoteStop(0);  // the file shrank under the reader
        }
        return false;
    }
    handleOffset += n;
    // Bytes after an unfinished last line: the file grew meanwhile.
    unfinishedLastLine.Clear();
    hasUnfinishedLastLine = false;
    fillPhysicalEnd += n;
    cacheBufContainsNumBytesFromFile += static_cast<int32_t>(n);
    return true;
}

// Returns a line without its newline and without one carriage return before it; an empty line is
// true with empty text. False with an empty errorText means the end was reached, false with a text
// means a wrong call or an early stop. Text without a closing newline is not returned as a line
// but kept for QvTakeUnfinishedLastLine.
bool QvFastFileReader::QvReadOneLine(QvString* retLine, QvString* errorText) {
    ClearError(errorText);
    if (!isOpen) {
        SetError(errorText, "ERROR: no file is currently open, try QvOpenFileReadOnly first");
        return false;
    }
    if (retLine == nullptr) {
        SetError(errorText, "ERROR: NULL passed in for retLine which is not allowed");
        return false;
    }
    retLine->Clear();

    // Fast path: the whole line lies in the next 2,000 cached bytes.
    if (cacheBufNextByteToConsume < cacheBufContainsNumBytesFromFile - kFastPathMargin) {
        const char* start = cache + cacheBufNextByteToConsume;
        const char* lf = static_cast<const char*>(memchr(start, '\n', kFastPathWindow));
        if (lf != nullptr) {
            int32_t length = static_cast<int32_t>(lf - start);
            int32_t copy = (length > 0 && start[length - 1] == '\r') ? length - 1 : length;
            retLine->Set(start, copy);
            // The step counts the line ending although it is not copied: for "ab\r\n" length is 3,
            // 2 bytes are copied and both positions move by 4. If no newline lies in the window,
            // nothing has been consumed and the slow path searches again from the same byte.
            cacheBufNextByteToConsume += length + 1;
            fileOffset += length + 1;
            return true;
        }
    }

    // Slow path: gather the line across cache fills.
    for (;;) {
        if (cacheBufNextByteToConsume >= cacheBufContainsNumBytesFromFile) {
            if (!RefillCache()) {
                if (lastReadError == kLoggedReadError) {
                    QvLog("QvFastFileReader::QvReadOneLine err=666");
                }
                lastReadError = 0;
                // The stop is tested first, so a line cut off by a failed read is reported as an
                // error and not kept as the file's last line.
                if (stoppedEarly) {
                    DescribeStop(errorText);
                } else if (!retLine->IsEmpty()) {
                    DropTrailingCarriageReturn(retLine);
                    unfinishedLastLine.Set(retLine);
                    hasUnfinishedLastLine = true;
                }
                // The caller does not get the partial text, neither at the end nor after a stop.
                retLine->Clear();
                return false;
            }
        }
        const char* start = cache + cacheBufNextByteToConsume;
        int32_t available = cacheBufContainsNumBytesFromFile - cacheBufNextByteToConsume;
        const char* lf =
            static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(available)));
        if (lf == nullptr) {
            // Without a newline the whole rest of the cache belongs to this line. It is taken over
            // before the next round refills, because a new fill may overwrite it.
            AppendLinePiece(retLine, start, available);
            cacheBufNextByteToConsume += available;
            fileOffset += available;
            continue;
        }
        int32_t length = static_cast<int32_t>(lf - start);
        AppendLinePiece(retLine, start, length);
        // If one fill ended in "ab\r" and the next begins with the newline, length is 0 here and
        // the carriage return is still removed from the gathered line.
        DropTrailingCarriageReturn(retLine);
        cacheBufNextByteToConsume += length + 1;
        fileOffset += length + 1;
        return true;
    }
}

// Returns the number of bytes copied, which is below count at the end of the file or after a stop,
// and -1 for a missing file or buffer. A short result alone does not tell the end from a failure;
// errorText does.
int32_t QvFastFileReader::QvReadNumBytes(char* bufForDataRet, int32_t count, QvString* errorText) {
    ClearError(errorText);
    if (!isOpen) {
        SetError(errorText, "ERROR: no file is currently open, try QvOpenFileReadOnly first");
        QvLogPrintf(
            "ERROR: QvFastFileReader::QvReadNumBytes (processId=%d) - there is no file open yet "
            "QvReadNumBytes was "
            "called, returning error.",
            Pid());
        return -1;
    }
    if (bufForDataRet == nullptr) {
        SetError(errorText, "ERROR: NULL passed in for bufForDataRet which is not allowed");
        QvLogPrintf(
            "ERROR: QvFastFileReader::QvReadNumBytes (processId=%d) - caller passed in a NULL for "
            "bufForDataRet, "
            "returning error.",
            Pid());
        return -1;
    }
    // This byte is written even when count is 0, so the buffer needs room for at least one.
    bufForDataRet[0] = 0;
    if (count < 1) {
        return 0;
    }
    if (cacheBufNextByteToConsume > cacheBufContainsNumBytesFromFile) {
        QvLogPrintf(
            "ERROR: QvFastFileReader::QvReadNumBytes (processId=%d) - somehow "
            "cacheBufNextByteToConsume went off the "
            "reservation_1 and is out of bounds, cacheBufNextByteToConsume=%d, "
            "cacheBufContainsNumBytesFromFile=%d, "
            "currentlyOpenFileName=%s",
            Pid(), cacheBufNextByteToConsume, cacheBufContainsNumBytesFromFile,
            currentlyOpenFileName.GetCStr());
    }
    // The sum is formed in 64 bits so that a count near the int32_t limit cannot overflow. The
    // direct copy needs more than 10 spare bytes: 100 bytes from position 0 take this path only if
    // over 110 are cached.
    if (static_cast<int64_t>(cacheBufNextByteToConsume) + count <
        cacheBufContainsNumBytesFromFile - 10) {
        memcpy(bufForDataRet, cache + cacheBufNextByteToConsume, static_cast<size_t>(count));
        cacheBufNextByteToConsume += count;
        fileOffset += count;
        return count;
    }
    int32_t copied = 0;
    // Copies whatever the cache holds and refills for the rest: with 50 bytes cached and a count
    // of 120 it takes 50, refills, and takes the other 70 if the new piece has that many.
    while (copied < count) {
        if (cacheBufNextByteToConsume >= cacheBufContainsNumBytesFromFile) {
            if (!RefillCache()) {
                if (lastReadError != 0) {
                    QvLogPrintf(
                        "ERROR: QvFastFileReader::QvReadNumBytes (processId=%d) - Windows "
                        "::ReadFile had an error, "
                        "lastErr=%d, currentlyOpenFileName=%s",
                        Pid(), lastReadError, currentlyOpenFileName.GetCStr());
                    lastReadError = 0;
                }
                if (stoppedEarly) {
                    DescribeStop(errorText);
                }
                // Bytes copied before the end or the failure still count and are returned; the
                // result may be 0.
                return copied;
            }
        }
        if (cacheBufNextByteToConsume < 0 ||
            cacheBufNextByteToConsume >= cacheBufContainsNumBytesFromFile) {
            QvString line;
            line.Format(
                "ERROR: QvFastFileReader::QvReadNumBytes (processId=%d) - somehow "
                "cacheBufNextByteToConsume went off "
                "the reservation_2 and is out of bounds and would cause an array out of bounds "
                "violation, "
                "cacheBufNextByteToConsume=%d, cacheBufContainsNumBytesFromFile=%d, "
                "currentlyOpenFileName=%s",
                Pid(), cacheBufNextByteToConsume, cacheBufContainsNumBytesFromFile,
                currentlyOpenFileName.GetCStr());
            QvLog(&line);
            if (errorText != nullptr) {
                errorText->Set(&line);
            }
            ForgetCache();
            return -1;
        }
        int32_t available = cacheBufContainsNumBytesFromFile - cacheBufNextByteToConsume;
        int32_t take = available < count - copied ? available : count - copied;
        memcpy(bufForDataRet + copied, cache + cacheBufNextByteToConsume,
               static_cast<size_t>(take));
        copied += take;
        cacheBufNextByteToConsume += take;
        fileOffset += take;
    }
    return copied;
}

// Reads past the cache into the caller's buffer, which must have room for kTenMb bytes. Returns -1
// for a missing file or buffer, and 0 both at the end and after a failed read; an early stop also
// fills errorText.
int32_t QvFastFileReader::QvReadNextTenMbIntoBuf(char* ptrToTenMbBuf, QvString* errorText) {
    ClearError(errorText);
    if (!isOpen) {
        SetError(errorText, "ERROR: no file is open, try QvOpenFileReadOnly first");
        return -1;
    }
    if (ptrToTenMbBuf == nullptr) {
        SetError(errorText, "ERROR: NULL passed in for ptrToTenMbBuf which is not allowed");
        return -1;
    }
    // The read starts where one read of the whole last fill would have left
    // the file, so bytes of that fill not yet handed out are skipped, as ever.
    if (fillStartOffset >= 0 && fillPhysicalEnd < fillStartOffset + cacheSize) {
        int64_t afterFill = fillStartOffset + cacheSize;
        int64_t end = fileSize > fillPhysicalEnd ? fileSize : fillPhysicalEnd;
        int64_t target = afterFill < end ? afterFill : end;
        if (QvFileSystem::Current()->Seek(handle, target)) {
            handleOffset = target;
        }
    }
    ForgetCache();
    int err = 0;
    int64_t n = ReadBlock(handle, ptrToTenMbBuf, kTenMb, &err);
    if (n <= 0) {
        if (n < 0 && err == kLoggedReadError) {
            QvLog("QvFastFileReader::QvReadOneLine err=666");
        }
        if (n < 0) {
            NoteStop(err);
        } else if (handleOffset < fileSize) {
            NoteStop(0);
        }
        if (stoppedEarly) {
            DescribeStop(errorText);
        }
        return 0;
    }
    handleOffset += n;
    fileOffset += n;
    return static_cast<int32_t>(n);
}

// Moves within the cache if the target lies there, otherwise asks the host. An earlier stop or
// unfinished line is forgotten even if the seek then fails; the position and the cache stay as
// they were in that case.
bool QvFastFileReader::QvSeekToOffset(int64_t dstOffset, QvString* errorText) {
    ClearError(errorText);
    if (!isOpen) {
        SetError(errorText, "ERROR: no file is currently open");
        return false;
    }
    // What a read said about the end no longer holds at another position.
    stoppedEarly = false;
    unfinishedLastLine.Clear();
    hasUnfinishedLastLine = false;
    bool consistent = cacheBufNextByteToConsume >= 0 &&
                      cacheBufNextByteToConsume <= cacheBufContainsNumBytesFromFile;
    if (!consistent) {
        QvLogPrintf(
            "ERROR: QvFastFileReader::QvSeekToOffset (processId=%d) - somehow "
            "cacheBufNextByteToConsume went off the "
            "reservation_3 and is out of bounds, cacheBufNextByteToConsume=%d, "
            "cacheBufContainsNumBytesFromFile=%d, "
            "currentlyOpenFileName=%s",
            Pid(), cacheBufNextByteToConsume, cacheBufContainsNumBytesFromFile,
            currentlyOpenFileName.GetCStr());
    } else if (cacheBufContainsNumBytesFromFile > 0) {
        int64_t cacheStart = fileOffset - cacheBufNextByteToConsume;
        int64_t cacheEnd = cacheStart + cacheBufContainsNumBytesFromFile;
        // With fileOffset 500, 500 bytes consumed and 1000 cached, the cache covers 0 to 1000 and
        // targets from 3 to 997 are served from it. The step may be negative for a move back.
        // handleOffset stays unchanged because the host handle is not moved.
        if (dstOffset >= cacheStart + 3 && dstOffset <= cacheEnd - 3) {
            cacheBufNextByteToConsume += static_cast<int32_t>(dstOffset - fileOffset);
            fileOffset = dstOffset;
            return true;
        }
    }
    if (dstOffset < 0 || !QvFileSystem::Current()->Seek(handle, dstOffset)) {
        if (errorText != nullptr) {
            errorText->Format("ERROR: asked for dstOffset of %lld, but the lseek64 returned -1",
                              static_cast<long long>(dstOffset));
        }
        return false;
    }
    // The host handle now stands at the target, so both offsets are set to it and the cached
    // bytes, which belong to another position, are dropped.
    fileOffset = dstOffset;
    handleOffset = dstOffset;
    ForgetCache();
    return true;
}

// Counts the lines that end in a newline, so "a\nb" gives 1. It returns -1 when the file is
// missing, cannot be opened or cannot be read to its end; an empty file gives -1 too, because the
// open refuses it.
int64_t QvFastFileReader::CountLinesInFile(const char* path) {
    if (!QvFile::FileExists(path)) {
        return -1;
    }
    QvFastFileReader reader;
    // The result can be ignored, since a new reader has no file open and that is the sole reason
    // for a refusal.
    reader.QvSetRamCacheSize(kHelperCacheSize, nullptr);
    QvString err;
    if (!reader.QvOpenFileReadOnly(path, &err)) {
        QvLogPrintf(
            "ERROR: QvFastFileReader::CountLinesInFile,  could not QvOpenFileReadOnly, err=%s, "
            "filename=%s",
            err.GetCStr(), path);
        return -1;
    }
    int64_t lines = 0;
    QvString line;
    while (reader.QvReadOneLine(&line, &err)) {
        ++lines;
    }
    // The loop ends the same way at the end of the file and after a failure, so a count cut short
    // has to be told apart here.
    if (reader.QvStoppedEarly()) {
        QvLogPrintf("ERROR: QvFastFileReader::CountLinesInFile, could not count to the end, err=%s",
                    err.GetCStr());
        return -1;
    }
    return lines;
}

// Collects non-empty lines from the start of the file and stops at the first non-empty one whose
// number is 3 or higher. A null dest is allowed: the file is still opened and read, and the result
// tells whether that worked.
bool QvFastFileReader::QvReadFileIntoStringVector(const char* path, QvStringVector* dest,
                                                  QvString* errorText) {
    ClearError(errorText);
    if (dest != nullptr) {
        dest->Clear();
    }
    QvFastFileReader reader;
    reader.QvSetRamCacheSize(kHelperCacheSize, nullptr);
    QvString err;
    if (!reader.QvOpenFileReadOnly(path, &err)) {
        QvLogPrintf(
            "ERROR: QvFastFileReader::QvReadFileIntoStringVector,  could not QvOpenFileReadOnly, "
            "err=%s, "
            "filename=%s",
            err.GetCStr(), path == nullptr ? "" : path);
        SetError(errorText, "ERROR:could_not_open_file");
        return false;
    }
    QvString line;
    int lineNumber = 0;
    while (reader.QvReadOneLine(&line, &err)) {
        ++lineNumber;
        // Empty lines raise the line number but skip the test for the stop: for the lines "a", "",
        // "", "b", "c" the vector gets "a" and "b".
        if (line.IsEmpty()) {
            continue;
        }
        if (dest != nullptr) {
            dest->AddCopy(line.GetCStr());
        }
        if (lineNumber >= 3) {
            break;
        }
    }
    if (reader.QvStoppedEarly()) {
        QvLogPrintf("ERROR: QvFastFileReader::QvReadFileIntoStringVector, err=%s", err.GetCStr());
        // The caller gets a short fixed text while the details go to the log. The lines collected
        // so far are removed, so a failure leaves the vector empty.
        SetError(errorText, "ERROR:could_not_read_file");
        if (dest != nullptr) {
            dest->Clear();
        }
        return false;
    }
    reader.QvCloseFile();
    return true;
}
