// Dates and times in a locale's default short forms: the stand-in for
// GetDateFormatEx (the locale's default short date, no flags) and
// GetTimeFormatEx with TIME_NOSECONDS, for the interface locales of the suite
// (named in the dashed form Windows takes: "en-US", "de-DE", ...).
//
// The forms are those Windows uses by default for each locale. Like Windows,
// both functions refuse a date or time that is not a real one (year outside
// 1601 to 30827, month outside 1 to 12, a day the month does not have, hour
// above 23, minute or second above 59) and a locale they do not know: the
// result is false and the text empty. Thread-safe, no state.
#pragma once

#include <string>

namespace qvhost {

// "2/29/2024" for "en-US", "29.02.2024" for "de-DE", "2024/02/29" for "ja-JP".
bool FormatShortDate(const char* dashLocale, int year, int month, int day, std::string* text);

// "1:05 PM" for "en-US", "13:05" for "de-DE", "下午 01:05" for "zh-TW". The
// second is checked but not shown.
bool FormatTimeWithoutSeconds(const char* dashLocale, int hour, int minute, int second,
                              std::string* text);

// A time in a picture of the Windows letters (h, hh, H, HH, m, mm, s, ss, t,
// tt), with the locale's morning and afternoon markers: GetTimeFormatEx with
// a picture. "tt h:mm" gives "午後 12:34" for "ja-JP" at 12:34.
bool FormatTimeWithPicture(const char* dashLocale, const char* picture, int hour, int minute,
                           int second, std::string* text);

// The invariant locale (GetDateFormatEx and GetTimeFormatEx with the locale
// name ""): the long date "dddd, dd MMMM yyyy" ("Thursday, 27 May 2021")
// and the time "HH:mm:ss". False, text empty, for a date or time that is not
// a real one.
bool FormatInvariantLongDate(int year, int month, int day, std::string* text);
bool FormatInvariantTime(int hour, int minute, int second, std::string* text);

}  // namespace qvhost
