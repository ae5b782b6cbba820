// Pieces the periodic passes over the done files share.
//
// A periodic pass keeps its last run in a marker file: the GMT milliseconds
// as decimal digits. It is skipped while now lies within its period of the
// marker on either side; the marker is written before the work, so a run that
// ends early counts as run.
#pragma once

#include <cstdint>

#include "state/qvdatafolderfiles.h"

class QvHashTable;
class QvLockHandle;
class QvString;

inline constexpr int64_t kOneDayMillis = 86400000;

// The data folder + relative ("qvbackup\\..." or "qvreports\\...").
void GetDataFolderPath(const char* relative, QvString* path);

// True when the marker can be read and its time (0 for a text that is no
// number) lies within periodMillis of now, either side.
bool PassRanWithinPeriod(const QvString* markerPath, int64_t periodMillis);

// Writes the current GMT milliseconds as the marker's whole content.
bool WritePassMarkerNow(const QvString* markerPath);

// "<n> milliseconds" under 3,000 ms, else "<n> seconds" (whole, rounded
// down), as the passes' log lines give durations.
void DurationText(int64_t millis, QvString* text);

// Buckets of a table keyed by the file ids of "qvfileids.dat" of the given
// size: two per 100 bytes, from 100 to 50,000,000.
int32_t BucketsForFileIds(int64_t fileIdsBytes);

// Memory watch of the passes that read "qvfileids.dat" line by line: at line
// 1 and every 1,000,000 lines after, samples the private bytes and logs
// "<name> - lineLoopCount=<n>, ramSizeInGBytes=<RAM>,
// virtMemSizeInGBytes=<sample>" ("LessThan_1GByte" under 1 GB). A pass stops
// growing its tables once the sample reaches the computer's memory.
class QvPassMemoryWatch {
public:
    explicit QvPassMemoryWatch(const char* name);

    // Counts one line read, sampling at the lines above.
    void CountLine();
    // Whether the last sample lies below the computer's memory.
    bool HasRoom() const { return sample_ < totalRam_; }

private:
    const char* name_;
    uint64_t totalRam_;
    uint64_t sample_;
    int64_t lineCount_ = 0;
};

// The log lines of the duplicate checks over "qvfileids.dat" and the done
// files, check being the check's name and took its time so far ("<n>
// seconds"): the end of a check that found no duplicate, the finding, the
// names about to be purged (none listed past 100,000; label heads each line)
// and the end after the repairs.
void LogDuplicateCheckClean(const char* check, const QvString* took, int64_t fileIdsMegabytes,
                            int64_t startMegabytes);
void LogDuplicateCheckFound(const char* check, const QvString* took, int64_t fileIdsMegabytes);
void LogNamesBeforePurge(QvHashTable* names, const char* label);
void LogDuplicateCheckRepaired(const char* check, const QvString* took, int64_t fileIdsMegabytes,
                               int64_t startMegabytes);

// Ends the engine in order from a pass that cannot go on: writes the event
// text "<eventName>: Backed up ..." of the run into the log and the event
// log, lets the system sleep again, sets the overview state "not_running",
// deletes the stop flag, releases the lock and exits with 1.
[[noreturn]] void EndEngineWithEvent(const char* eventName, QvLockHandle* lock);

// The GMT date "YYYYMMDD" of now as a report file's whole content (no line
// end), as the passes that found something leave it.
bool WriteTodayIntoReportFile(const char* reportName);
