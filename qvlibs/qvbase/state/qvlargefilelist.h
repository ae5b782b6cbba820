// The large-file disk-copy list: the files the backup pass must copy to disk
// chunk by chunk before uploading them, one tab-separated line each in
// "qvreports\qvlargefile_requirescopy.dat" (or a list the caller names):
// line version "2", the GMT date "YYYYMMDD", the size in bytes, the
// modification time as 16 lower-case hexadecimal digits (GMT milliseconds),
// and the file name (everything after the fourth tab). Only the backup pass
// writes these lists, one pass at a time.
#pragma once

#include <cstdint>

class QvHashTable;
class QvString;

// Appends the file (10 bytes or more) to the list (null: the standing list).
// A name holding "_-backslash-_" for a backslash is also listed unescaped,
// with the size and time of whichever of the two is the real file. Refusals
// and failed appends are logged, nothing is reported.
void AddLargeFileNameToRequiresDiskChunkCopyList(const char* largeFname,
                                                 const char* listFileName);

// Inserts every valid name of the list (null: the standing list; the control
// panel reads the todo production's "qvlargefile_requirescopy_live.dat") into
// table with the value 1 (so the table must not free its values), and gives
// the largest file and its size (the first of equal sizes). Bad lines are
// logged and skipped. True also without a list; false for a missing argument
// or a list that cannot be opened or read to its end.
bool ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable(
    QvHashTable* table, QvString* fileNameOfLargestFileThatRequiresDiskCopyRet,
    uint64_t* sizeOfLargestFileRet, const char* listFileName = nullptr);
