// QvFastFileReader: reads large text files front to back through a RAM cache
// (40,000,000 bytes by default), one line or a number of bytes at a time,
// keeping the file offset of the next byte so callers can remember positions
// and come back to them. One reader is used by one thread.
//
// A cache fill covers up to the cache size from one file position, as one
// read would, but is read in pieces of at most 1 MiB just before they are
// consumed; the bytes a reader hands out and every position are the same.
//
// Every operation that takes an error text (may be null) empties it first
// and puts a message into it on failure. No operation throws.
//
// A read that answers false (or short) has either reached the end of the
// file or stopped because the file could not be read on: QvStoppedEarly
// tells the two apart, so a caller that rewrites, deduplicates or reports
// from what it read never takes half a file for the whole. The text after
// the file's last line feed, which QvReadOneLine never returns, is kept for
// QvTakeUnfinishedLastLine:
//
//   while (reader.QvReadOneLine(&line, &error) || reader.QvTakeUnfinishedLastLine(&line))
//       ... every line, the unfinished last one included ...
//   if (reader.QvStoppedEarly()) ... error says where and why ...
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvStringVector;

class QvFastFileReader {
public:
    static constexpr int32_t kDefaultCacheSize = 40000000;
    static constexpr int32_t kHelperCacheSize = 5000000;
    static constexpr int32_t kTenMb = 10485760;

    QvFastFileReader();
    virtual ~QvFastFileReader();  // closes an open file and frees the cache
    QvFastFileReader(const QvFastFileReader&) = delete;
    QvFastFileReader& operator=(const QvFastFileReader&) = delete;

    // True and the new size while no file is open (it takes effect at the next
    // open); false and the size unchanged while a file is open.
    bool QvSetRamCacheSize(int32_t sizeInBytes, QvString* errorText);
    // Opens an existing, non-empty file. False when a file is already open, the
    // file is missing or empty or its size could not be read (errorText tells
    // these apart), the cache cannot be allocated or the open fails.
    bool QvOpenFileReadOnly(const char* path, QvString* errorText);
    // The same, sharing the file with no other reader or writer while it is
    // open (their opens fail with a sharing violation).
    bool QvOpenFileReadOnlyExclusive(const char* path, QvString* errorText);
    // Closes the file; positions 0; nothing when no file is open. The cache
    // stays for the next open.
    void QvCloseFile();
    // True with the next line, without its line feed and one carriage return
    // before it; false at the end of the file or on error. Text after the last
    // line feed of a file is never returned (an unfinished line). When the
    // file could not be read on, errorText says where and why.
    bool QvReadOneLine(QvString* retLine, QvString* errorText);
    // Copies up to count bytes into bufForDataRet; the number copied (fewer at
    // the end of the file, or when the file could not be read on), or -1 on a
    // usage error or inconsistent state.
    int32_t QvReadNumBytes(char* bufForDataRet, int32_t count, QvString* errorText);
    // One read of 10,485,760 bytes straight from the file's position after the
    // last cache fill into ptrToTenMbBuf; bytes left in the cache are dropped.
    // Bytes read, 0 at the end or on a read error, -1 on a usage error.
    int32_t QvReadNextTenMbIntoBuf(char* ptrToTenMbBuf, QvString* errorText);
    // Moves to dstOffset: inside the cache without touching the file when the
    // target lies at least 3 bytes inside it, otherwise through the file.
    bool QvSeekToOffset(int64_t dstOffset, QvString* errorText);

    // After a read answered false, 0 or short: true when it stopped because
    // the file could not be read on (a read failed, or the file ended before
    // the size it had at the open), not at the end of the file. Cleared by
    // the next open and by a seek.
    bool QvStoppedEarly() const { return stoppedEarly; }
    // After QvReadOneLine answered false at the end of the file: the bytes
    // after the file's last line feed (one carriage return at their end
    // removed) into tail, once. False, tail empty, when the file ended with a
    // line feed, reading stopped early, or the line was already taken.
    bool QvTakeUnfinishedLastLine(QvString* tail);

    // Offset in the file of the next byte a read will return.
    int64_t GetFileOffset() const { return fileOffset; }
    int64_t GetFileSize() const { return fileSize; }
    bool IsOpen() const { return isOpen; }

    // Number of complete lines in the file; -1 when it is missing or cannot be
    // opened.
    static int64_t CountLinesInFile(const char* path);
    // The file's first non-empty lines among its first three (at least the
    // first non-empty line) into dest, which is emptied first.
    static bool QvReadFileIntoStringVector(const char* path, QvStringVector* dest,
                                           QvString* errorText);

    // Reads the file line by line through a 5,000,000-byte cache and collects
    // the lines (and their numbers from 1, in decimal) in which the pattern
    // occurs, byte for byte or ignoring ASCII case, until maxMatches were
    // found. An empty line or pattern never matches. Both outputs (and
    // errorText, may be null) are emptied first. False only when the file
    // cannot be opened (logged; errorText "ERROR:could_not_open_file").
    static bool QvGrepFile(const char* fileName, const char* pattern, bool ignoreCase,
                           int maxMatches, QvStringVector* lineNumbers, QvStringVector* lines,
                           QvString* errorText);

private:
    bool OpenForReading(const char* path, bool exclusive, QvString* errorText);
    bool RefillCache();
    void ForgetCache();
    // Notes that reading stopped before the end: a failed read (its Win32
    // error) or, with error 0, a file shorter than at the open.
    void NoteStop(int error);
    void DescribeStop(QvString* errorText) const;

    bool isOpen;
    QvString currentlyOpenFileName;
    int handle;  // of the host file system, -1 when closed
    int64_t fileOffset;
    int64_t fileSize;
    char* cache;
    int32_t cacheSize;
    int32_t allocatedCacheSize;
    int32_t cacheBufContainsNumBytesFromFile;
    int32_t cacheBufNextByteToConsume;
    int lastReadError;
    // The file offset at which the current cache fill began, -1 when the
    // cache holds no fill. A fill is read in pieces as it is consumed, so the
    // bytes are still in the processor's cache when lines are cut from them.
    int64_t fillStartOffset;
    int64_t fillPhysicalEnd;  // file offset after the last piece read
    int64_t handleOffset;     // the host file's position for the next read
    bool stoppedEarly;
    int stopError;       // Win32 error of the read that failed, 0 for a short file
    int64_t stopOffset;  // file offset at which reading stopped
    QvString unfinishedLastLine;
    bool hasUnfinishedLastLine;
};
