// Pieces the periodic passes over the done files share.
//
// A periodic pass keeps its last run in a marker file: the GMT milliseconds
// as decimal digits. It is skipped while now lies within its period of the
// marker on either side; the marker is written before the work, so a run that
// ends early counts as run.
#pragma once

#include <cstdint>

class QvLockHandle;
class QvString;

inline constexpr int64_t kOneDayMillis = 86400000;

// The data folder + relative ("qvbackup\\..." or "qvreports\\...").
void GetDataFolderPath(const char* relative, QvString* path);

// The path of a file of the reports folder "qvreports", which is made when
// missing.
void GetReportsFilePath(const char* name, QvString* path);

// True when the marker can be read and its time (0 for a text that is no
// number) lies within periodMillis of now, either side.
bool PassRanWithinPeriod(const QvString* markerPath, int64_t periodMillis);

// Writes the current GMT milliseconds as the marker's whole content.
bool WritePassMarkerNow(const QvString* markerPath);

// "<n> milliseconds" under 3,000 ms, else "<n> seconds" (whole, rounded
// down), as the passes' log lines give durations.
void DurationText(int64_t millis, QvString* text);

// The engine's private bytes in whole MB.
int64_t PrivateMegabytes();

// Memory watch of the passes that read "qvfileids.dat" line by line: at line
// 1 and every 1,000,000 lines after, samples the private bytes into *sample
// and logs "<name> - lineLoopCount=<n>, ramSizeInGBytes=<RAM>,
// virtMemSizeInGBytes=<sample>" ("LessThan_1GByte" under 1 GB).
void SampleMemoryAtLine(const char* name, int64_t lineCount, uint64_t totalRam, uint64_t* sample);

// Ends the engine in order from a pass that cannot go on: writes the event
// text "<eventName>: Backed up ..." of the run into the log and the event
// log, lets the system sleep again, sets the overview state "not_running",
// deletes the stop flag, releases the lock and exits with 1.
[[noreturn]] void EndEngineWithEvent(const char* eventName, QvLockHandle* lock);

// The GMT date "YYYYMMDD" of now as a report file's whole content (no line
// end), as the passes that found something leave it.
bool WriteTodayIntoReportFile(const char* reportName);
