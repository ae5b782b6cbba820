// The daily compression of old log files: every day log ("<folder>NN.log")
// of the suite's programs that is not yesterday's, today's or tomorrow's (GMT
// day of the month) is replaced by a zip of the same name ending ".zip",
// holding one entry named as the log. Main thread of the upload engine.
#pragma once

#include <cstdint>

class QvString;

// A run compresses at most once per this many milliseconds, either way of
// the time in "qvreports\qvstat_lastcheck_compress_logs.dat".
inline constexpr int64_t kLogCompressionIntervalMillis = 86400000;

// The largest log that is compressed (it is compressed in memory).
int64_t LargestCompressibleLogBytes();

// Compresses the old logs of every program folder under "qvlogs" unless the
// marker says a run did so within the last 24 hours. Writes the marker first,
// so a run cut short is not repeated within the day. Failures are logged; the
// logs that stay are tried again the next day.
void CompressOldLogFilesToSaveCustomerDiskSpace();

// Compresses every "*.log" in folder (ending compared ignoring case) except
// the three protected days.
void CompressOldLogFilesInOneFolder(const QvString* folder);

// Replaces the log fileName (which must end in ".log") by its zip: written as
// "<name>.zip.tmp", moved over "<name>.zip" (up to 12 attempts, 100 ms
// apart), then the log deleted. True when the log was replaced. False, logged,
// with the log kept and no temporary zip left, otherwise.
bool ZipCompressOneLogFile(const QvString* fileName);
