// Files of a todo list read ahead of their turn, several side by side.
#pragma once

#include <cstdint>
#include <vector>

#include "files/qvfileinfo.h"
#include "text/qvstring.h"

// One file as its turn in the transmission takes it: its facts, then its
// bytes and their SHA-1, then its facts again (the times a done line
// records are those after the read).
struct QvReadAheadFile {
    explicit QvReadAheadFile(const QvString& filePath) : path(&filePath) {}
    ~QvReadAheadFile();
    QvReadAheadFile(const QvReadAheadFile&) = delete;
    QvReadAheadFile& operator=(const QvReadAheadFile&) = delete;

    // Hands the bytes over to the caller, who frees them; null when they
    // were not read.
    char* TakeData();

    QvString path;
    bool exists = false;  // facts were found
    QvFileInfo before;
    char* data = nullptr;  // null: not read (missing, too large, unreadable)
    int32_t count = 0;
    QvString sha1;
    QvFileInfo after;
};

// Reads every file whose facts say it holds at most mostBytes, one file per
// usable processor at a time; a larger file gets its facts only. Failures
// are left for the caller to meet again on the file's turn.
void QvReadFilesAhead(const std::vector<QvReadAheadFile*>& files, int64_t mostBytes);
