// Dates and times in the interface locale (QvSystem::GetUiLocale), from the
// suite's digit texts: "YYYYMMDD", "YYYYMMDDhhmmss" and a time of day "hhmm".
// A field that holds no number takes its default: year 1601, month and day 1,
// hour, minute and second 0. A value Windows cannot format (no real date or
// time) gives an empty part. Any thread; no log lines.
#pragma once

class QvString;

// Appends the time of day of the first four characters ("0930": hours, then
// minutes) without seconds: in "zh-CN", "zh-TW" and "ja-JP" with the picture
// "tt h:mm" (the morning or afternoon marker first), elsewhere in the
// locale's own form ("9:30 AM" in "en-US"). Nothing for a null output; a null
// text counts as empty.
void FormatTimeOfDayForUserLocale(const char* timeOfDay, QvString* output);

// Sets output to the locale's short date of the first eight characters
// ("20240117" gives "1/17/2024" in "en-US", "17.01.2024" in "de-DE").
void FormatDateForUiLocale(const char* date, QvString* output);
