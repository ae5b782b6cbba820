// How this computer keeps and shows time, for the diagnostic options "-time",
// "-localeinfo", "-printMemUsage" and "-printRam".
#pragma once

#include <cstdint>

#include "qvwintime.h"
#include "text/qvstring.h"

// The whole "-time" dump: the suite's own times, the C library's, and the
// Windows time functions' section.
QvString TimeDiagnosticsReport();
// The Windows section of the dump.
QvString WindowsTimeApisReport();
// The time as the invariant locale writes a long date and a time, "%s, %s";
// "ERROR converting to text: dateLen %d, timeLen %d" when either is empty.
QvString LocalizedDateTimeText(const qvhost::QvSystemTime& time);
// The name of a time-zone answer; valid is false for an invalid one.
QvString TimeZoneIdName(uint32_t result, bool* valid);

// Samples in the interface locale: the time 12:34 (appended; in zh-CN, zh-TW
// and ja-JP with the picture "tt h:mm"), the date 2021-05-27 (set), and that
// date with the time 12:34:56 (set, " " + date + " " + time).
void FormatTimeOfDayForUserLocale(QvString* output);
void FormatSampleDateForUserLocale(QvString* output);
void FormatSampleDateTimeForUserLocale(QvString* output);

// Appends the count in its largest whole unit ("GB", "MB", "KB" or "Bytes")
// with the interface locale's digit-group separators: 1536 gives "1 KB".
void FormatByteCountWithUnit(QvString* output, int64_t bytes);
