// Files of a todo list read ahead of their turn, several side by side.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "files/qvfileinfo.h"
#include "text/qvheapblock.h"
#include "text/qvstring.h"

// One file as its turn in the transmission takes it: its facts, then its
// bytes and their SHA-1, then its facts again. A done line records the facts
// taken before the read, and only when those after it are the same (the file
// did not change while it was read).
struct QvReadAheadFile {
    explicit QvReadAheadFile(const QvString& filePath) : path(&filePath) {}
    QvReadAheadFile(const QvReadAheadFile&) = delete;
    QvReadAheadFile& operator=(const QvReadAheadFile&) = delete;

    // Hands the bytes over to the caller; null when they were not read.
    QvHeapBytes TakeData();

    QvString path;
    bool exists = false;  // facts were found
    QvFileInfo before;
    QvHeapBytes data;  // null: not read (missing, too large, unreadable)
    int32_t count = 0;
    QvString sha1;
    bool afterKnown = false;  // facts were found again after the read
    QvFileInfo after;
};

// Reads every file whose facts say it holds at most mostBytes, one file per
// usable processor at a time; a larger file gets its facts only. Failures
// are left for the caller to meet again on the file's turn.
void QvReadFilesAhead(const std::vector<QvReadAheadFile*>& files, int64_t mostBytes);

// Reads one set of files as QvReadFilesAhead does, on threads of its own,
// while the caller handles the set read before: the caller's turns then
// never wait for the disk. One set at a time per reader (several readers
// may read side by side); the caller touches the files of a set only after
// Wait. The process's end waits for every set being read, so that no read
// runs on while the process takes itself down.
class QvBackgroundReadAhead {
public:
    QvBackgroundReadAhead() = default;
    QvBackgroundReadAhead(const QvBackgroundReadAhead&) = delete;
    QvBackgroundReadAhead& operator=(const QvBackgroundReadAhead&) = delete;
    ~QvBackgroundReadAhead();

    // Starts reading files (after the set before is read).
    void Start(std::vector<QvReadAheadFile*> files, int64_t mostBytes);
    // Returns once the set started last is read.
    void Wait();

private:
    std::thread reader_;
};
