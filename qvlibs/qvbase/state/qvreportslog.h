// QvReportsLog: the upload engine's human-readable report logs beside its
// ordinary log. One object per log folder under the data folder's "qvlogs":
//   - the event log ("qvreports_eventlog"): one time-stamped line per event of
//     a backup pass;
//   - the log of transmitted files ("qvreports_lastfilestransmitted"): one
//     line per file, chunk or batch sent to the vault, padded into columns,
//     and the small state files the control panel reads: the last file
//     transmitted with the last measured speed ("qvstat_lastfile_transmitted.xml")
//     and per volume the latest file sent from it
//     ("qvstat_pervol_<volume GUID>_latest_file.xml").
//
// Day files: the folder's "DD.log" (local day of the month, 01 to 31), lines
// ended by CR LF. Each write removes the files of the coming days (d+2 to
// d+6, and after the 25th days 0 to 5 of the next month), so a month's days
// rotate. State files are rewritten at most once per 20 s each, through a
// temporary file named with the process id and a move.
//
// No operation reports failure or throws; failed writes keep the old state.
// An object is used by one thread at a time; several processes may write one
// folder (the last move of a state file wins).
#pragma once

#include <cstdint>
#include <functional>

#include "text/qvstring.h"

class QvHashTable;
class QvStringVector;

class QvReportsLog {
public:
    // Builds the paths under the data folder's "qvlogs\<folderName>\" and
    // makes that folder. A null name gives a log without a folder, which
    // writes nothing. The log of transmitted files starts its speed from the
    // last state file's "kBitsPerSec_of_lastActualTransmission" (0 without).
    explicit QvReportsLog(const char* folderName);
    virtual ~QvReportsLog();
    QvReportsLog(const QvReportsLog&) = delete;
    QvReportsLog& operator=(const QvReportsLog&) = delete;

    // Appends "YYYY-MM-DD hh:mm:ss - <text>" (local time) and CR LF (once: a
    // text ending in CR LF keeps it, a lone LF becomes CR LF) to today's day
    // file, then removes the day files of the coming days. Null does nothing.
    void LogEvent(const QvString* text);

    // The GMT milliseconds at which a volume's file list was started (the
    // backup pass keeps them per volume GUID); 0 when unknown.
    using FileListTimeOfVolume = std::function<int64_t(const char* volumeGuid)>;

    // Records one upload: the line (and for a batch one line per file) in
    // today's day file; then, when due, the last-file state file and the
    // state file of each volume the upload touched. path is the file (for a
    // chunk the large file, for a batch the first file); chunkText is "N of M"
    // style text for a chunk, else null; throttle 0 to 100; byteCount and
    // elapsedMillis measure the upload (elapsed 0: no speed); fileListTime
    // (may be empty) gives the volumes' file-list times for their state
    // files; a batch passes its numBatchFiles paths in batchFiles (0 and null
    // otherwise). A null path does nothing.
    void LogFileTransmit(const QvString* path, bool deduplicated, const char* chunkText,
                         int throttle, bool autoThrottle, bool autoTest, int64_t byteCount,
                         int64_t elapsedMillis, const FileListTimeOfVolume& fileListTime,
                         int numBatchFiles, QvString* const* batchFiles);

    // The day file of a day of the month: the folder, two digits, ".log".
    void ComposeDayLogPath(int day, QvString* output) const;

    // Frees one value of the per-volume table.
    static void FreeHashValue(void* value);

private:
    struct PerVolumeLatestFile;

    void RemoveComingDayFiles(int today);
    void WriteStateFile(const QvString& contents, const QvString& tmpPath, const QvString& path,
                        int64_t nowMillis, int64_t* writtenMillis);

    QvString* reportFolder;  // null without a folder
    int64_t lastDayLogCleanupMillis = 0;
    QvString* lastFileXmlPath;
    QvString* lastFileXmlTmpPath;
    int64_t lastFileXmlWrittenMillis = 0;
    int32_t lastKBitsPerSec = 0;
    QvStringVector* volumesOfLastCall;
    QvHashTable* perVolumeFiles;  // volume GUID -> PerVolumeLatestFile*
};

// The two logs of the upload engine, made by its start-up and kept for the
// life of the process (null in other programs): the event log
// ("qvreports_eventlog") and the log of transmitted files
// ("qvreports_lastfilestransmitted").
extern QvReportsLog* global_reportsEventLog;
extern QvReportsLog* global_reportsLastFilesTransmittedLog;
