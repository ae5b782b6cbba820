// The counters of a backup pass: per volume and pass-wide. The todo list
// production fills them; the transmission counts the scheduled ones down as
// files are sent; the status writers report them.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// The counters of one volume during a pass.
struct VolBackupStats {
    static constexpr int kTextRoom = 100;  // the two texts hold at most 99 characters

    int64_t selectedFiles = 0;          // files the rules select (each file id once per production)
    int64_t selectedBytes = 0;          // their sizes summed
    int64_t scheduledFiles = 0;         // files written to the todo file, counted down when sent
    int64_t scheduledBytes = 0;         // their sizes summed, counted down likewise
    int64_t listStartGmtMillis = 0;     // "GmtMillisThisListWasStarted" of the file list, 0 if none
    char volumeGuid[kTextRoom] = {};    // from the file list's name
    char listNameStem[kTextRoom] = {};  // the file list's name without "filelist.dat"
    // The volume's mount point ending in a separator; empty when the volume is
    // not in the volume list.
    QvString mountPoint;

    // Every counter and text back to empty.
    void Clear();
};

// The most records a pass keeps: one per file list.
inline constexpr int kMaxVolBackupStats = 1000;

// The pass-wide table of kMaxVolBackupStats records, filled by each todo
// list production (numVolBackupStats records in use) and read by the
// transmission. One thread. It lives on the heap, not in the program image,
// whose pages every process of the program (an upload worker too) would
// take one by one at its start.
extern VolBackupStats* const volBackupStatsTable;
extern int numVolBackupStats;

// Files and bytes written to the todo file by the last production; the
// transmission counts them down as it sends.
extern int64_t numFilesSched;
extern int64_t numBytesSched;
