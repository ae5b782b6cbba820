// Points in time as the suite keeps them: signed 64-bit milliseconds since
// 1970-01-01 00:00:00 GMT ("GMT milliseconds"), written as 14-digit texts
// "YYYYMMDDhhmmss" or 8-digit dates "YYYYMMDD"; the local-time variants, the
// sleep wrapper and printf-style formatting into a std::string.
//
// Every reading of the time and every sleep goes through the host layer's
// clock (qvclock.h), so a test that installs a QvTestClock controls them.
// The calendar arithmetic is the suite's own: proleptic Gregorian, no time
// zones, no leap seconds. All functions are thread-safe, never throw and
// write no log lines.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class QvString;

// Size of a buffer for a 14-digit date-time text with its terminator.
inline constexpr int kDateTimeCharsSize = 15;

// File times count 100-nanosecond units since 1601-01-01.
inline constexpr int64_t kFileTimeEpochOffsetMillis = 11644473600000;
inline int64_t FileTimeToGmtMillis(int64_t fileTime) {
    return fileTime / 10000 - kFileTimeEpochOffsetMillis;
}
inline int64_t GmtMillisToFileTime(int64_t gmtMillis) {
    return (gmtMillis + kFileTimeEpochOffsetMillis) * 10000;
}

// The current GMT milliseconds.
int64_t GetCurrentGmtMillis();

// Local time minus GMT now, in milliseconds (positive east of Greenwich).
int64_t GetLocalTimeOffsetMillis();

// The value plus the current local offset.
int64_t GmtMillisToLocalMillis(int64_t gmtMillis);

// Suspends the calling thread for the given milliseconds (none for zero or
// less).
void QvSleep(int64_t milliseconds);

// The current GMT (or local) time as a 14-digit text into a buffer of at
// least kDateTimeCharsSize bytes; nothing for a null buffer.
void GetGmtDateTimeChars(char* buffer);
void GetLocalDateTimeChars(char* buffer);

// The same into a QvString (replacing its text); nothing for null.
void GetGmtDateTimeStr(QvString* output);
void GetLocalDateTimeStr(QvString* output);

// The current GMT date as an 8-digit text; nothing for null.
void GetGmtDateStr(QvString* output);

// GMT milliseconds of an 8-digit date or a 14-digit date-time text; a field
// that is not a number counts as 0. 0 for a null or empty text, any other
// length, or a month outside 1 to 12. Days, hours, minutes and seconds out of
// their ranges carry into the next field (day 0 is the last of the month
// before).
int64_t TimestampToGmtMillis(const char* text);

// Whole days from the first text to the second (second minus first, both
// read by TimestampToGmtMillis), rounded toward zero; negative when the
// second lies before the first.
int64_t NumDaysBetweenTimestamps(const char* from, const char* to);

// The 14-digit text of a GMT moment into a buffer of at least
// kDateTimeCharsSize bytes; nothing for a null buffer. A moment a Windows
// file time cannot hold (before 1601) or whose year needs more than four
// digits gives "00000000000000".
void GmtMillisToDateTimeChars(char* buffer, int64_t gmtMillis);

// The same into a QvString; nothing for null.
void GmtMillisToDateTimeStr(QvString* output, int64_t gmtMillis);

// The moment's calendar fields, taken as they are (no zone applied: callers
// holding GMT milliseconds shift them with GmtMillisToLocalMillis first), in
// the United States form "%m/%d/%Y %I:%M %p": "11/14/2023 10:13 PM". Empty
// for a moment before 1601 or beyond year 9999; nothing for null.
void MillisToUsDateTimeStr(QvString* output, int64_t millis);

// printf-style formatting into a std::string; the empty string when the
// format cannot be formatted.
std::string FormatStdString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormatStdString(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));
