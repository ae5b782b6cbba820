// The log writer: one process-wide facility that appends dated lines to the
// program's log folder, one file per day of the month.
//
// Until SetLogDirectory succeeds every line is dropped. All functions may be
// called from any thread.
#pragma once

#include <cstdarg>

class QvString;

// Replaces the log folder; null switches logging off.
void SetLogDirectory(const char* folder);

// Appends one line to today's file; nothing when no folder is set or the
// message is null.
void QvLog(const QvString* message);
// The same with a C string; a null C string logs an empty message.
void QvLog(const char* message);

// Formats the message as QvString::Format does and logs it.
void QvLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Levelled message: -3 error, -2 warning, -1 note, 0 information.
void QvLogWithLevel(int level, const char* sourceFile, int sourceLine, const char* functionSignature,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));

// The log file name for the given day of the month; nothing when no folder is
// set or the output is null.
void GetLogFileNameForToday(int day, QvString* output);
