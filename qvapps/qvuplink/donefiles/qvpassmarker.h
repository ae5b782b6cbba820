// The markers of the periodic passes over the done files: a file holding the
// GMT milliseconds of the pass's last run as decimal digits. A pass is
// skipped while now lies within its period of the marker on either side; the
// marker is written before the work, so a run that ends early counts as run.
#pragma once

#include <cstdint>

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

// The engine's private bytes in whole MB.
int64_t PrivateMegabytes();

// The GMT date "YYYYMMDD" of now as a report file's whole content (no line
// end), as the passes that found something leave it.
bool WriteTodayIntoReportFile(const char* reportName);
