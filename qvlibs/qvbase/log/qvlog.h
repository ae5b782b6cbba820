// The log writer: one process-wide facility that appends dated lines to the
// program's log folder, one file per day of the month.
//
// A line is "YYYYMMDDhhmmss" (GMT), the process id as " %010d", " - ", the
// message and a line feed (unless the message ends with one), appended in
// one write to the folder's file of the day: for the folder ...\qvuplink the
// file ...\qvuplink\qvuplink07.log on the 7th. Nothing is kept open or
// buffered: a line is in the file when the call returns. Several processes
// may append to one file; their lines interleave only as whole lines. The
// files of the coming days (after tomorrow) are deleted at the first line of
// a process and then at most every 10 minutes.
//
// Until SetLogDirectory succeeds every line is dropped. All functions may be
// called from any thread.
#pragma once

#include <cstdarg>

#include "text/qvstring.h"

// Replaces the log folder (every missing level is made); null switches
// logging off. A folder inside a data folder that does not exist leaves
// logging off and makes nothing.
void SetLogDirectory(const char* folder);

// Appends one line to today's file; nothing when no folder is set or the
// message is null.
void QvLog(const QvString* message);
// The same with a C string; a null C string logs an empty message.
void QvLog(const char* message);

// Formats the message as QvString::Format does and logs it.
void QvLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Levelled message: -3 error, -2 warning, -1 note, 0 information. Logs
// "file:line [Name()] ERROR:\ttext" (no level word for other levels).
void QvLogWithLevel(int level, const char* sourceFile, int sourceLine,
                    const char* functionSignature, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The log file name for the given day of the month; nothing when no folder is
// set or the output is null.
void GetLogFileNameForToday(int day, QvString* output);

// "void __cdecl Foo(int)" gives "Foo()".
QvString ReduceFunctionSignatureToName(const char* functionSignature);
