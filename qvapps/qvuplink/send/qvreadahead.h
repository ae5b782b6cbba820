// Files of a todo list read ahead of their turn, several side by side.
#pragma once

#include <cstdint>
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
