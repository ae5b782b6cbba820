/*
 * Turns GMT milliseconds into calendar texts and back, reads the current time, formats into
 * standard strings and shortens host names. Writing goes through GmtMillisToDateTimeChars, which
 * checks the range, splits the value into days and a rest, and lets CivilFromDays find the date;
 * the string variants and the United States form build on its 14 digits. TimestampToGmtMillis goes
 * the other way through DaysFromCivil. Current time, local offset and sleeping come from the clock
 * of qvhost, so replacing that clock changes them all.
 */
#include "text/qvtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/qvnet.h"
#include "qvclock.h"
#include "qvhost.h"
#include "text/qvstring.h"

namespace {

constexpr int64_t kMillisPerDay = 86400000;

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar; month 1 to 12, any day (it carries).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // January and February count as months of the year before, so a year runs from March and a
    // leap day is its last day.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 belongs to era -1, not 0.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    // Days before the month, counted from March: April is month 1 and gives (153 + 2) / 5 = 31,
    // May gives (306 + 2) / 5 = 61.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days; 719468 is the number of days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil, with the same years from March. Day 0 becomes 719468, which is era
// 4 and day 135080 of it, then year 369 of the era and day 306 of that year. That makes mp 10, so
// January 1, and the year is 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// The number in text[start, start + width) read as atoi reads it.
int64_t ReadField(const char* text, int start, int width) {
    // The zeroed array ends the copied digits for atoi, so width must stay below 8.
    char field[8] = {};
    std::memcpy(field, text + start, static_cast<size_t>(width));
    return std::atoi(field);
}

// Rounds toward minus infinity where "/" rounds toward zero. Millisecond -1 must fall on day -1
// with 86399999 left over, not on day 0 with a negative time of day.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int64_t GetCurrentGmtMillis() {
    return qvhost::GetClock()->NowGmtMilliseconds();
}

int64_t GetLocalTimeOffsetMillis() {
    qvhost::QvClock* clock = qvhost::GetClock();
    return clock->LocalOffsetMilliseconds(clock->NowGmtMilliseconds());
}

int64_t GmtMillisToLocalMillis(int64_t gmtMillis) {
    // The offset is the one in force now, not at the given moment, so a value from the other side
    // of a clock change is shifted by today's offset.
    return gmtMillis + GetLocalTimeOffsetMillis();
}

void QvSleep(int64_t milliseconds) {
    qvhost::GetClock()->SleepMilliseconds(milliseconds);
}

void GetGmtDateTimeChars(char* buffer) {
    GmtMillisToDateTimeChars(buffer, GetCurrentGmtMillis());
}

void GetLocalDateTimeChars(char* buffer) {
    qvhost::QvClock* clock = qvhost::GetClock();
    // One reading serves both the time and its offset, so the two cannot belong to different
    // moments.
    int64_t now = clock->NowGmtMilliseconds();
    GmtMillisToDateTimeChars(buffer, now + clock->LocalOffsetMilliseconds(now));
}

void GetGmtDateTimeStr(QvString* output) {
    if (output == nullptr) {
        return;
    }
    char text[kDateTimeCharsSize];
    GetGmtDateTimeChars(text);
    output->Set(text);
}

void GetLocalDateTimeStr(QvString* output) {
    if (output == nullptr) {
        return;
    }
    char text[kDateTimeCharsSize];
    GetLocalDateTimeChars(text);
    output->Set(text);
}

void GetGmtDateStr(QvString* output) {
    if (output == nullptr) {
        return;
    }
    char text[kDateTimeCharsSize];
    GetGmtDateTimeChars(text);
    output->Set(text, 8);
}

int64_t TimestampToGmtMillis(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = std::strlen(text);
    // Only these lengths pass, which keeps the fixed field positions below inside the text.
    if (length != 8 && length != 14) {
        return 0;
    }
    int64_t year = ReadField(text, 0, 4);
    int64_t month = ReadField(text, 4, 2);
    int64_t day = ReadField(text, 6, 2);
    // The month formula holds for 1 to 12 only. The other fields are plain sums and carry by
    // themselves.
    if (month < 1 || month > 12) {
        return 0;
    }
    int64_t millis = DaysFromCivil(year, month, day) * kMillisPerDay;
    if (length == 14) {
        millis += ReadField(text, 8, 2) * 3600000 + ReadField(text, 10, 2) * 60000 +
                  ReadField(text, 12, 2) * 1000;
    }
    return millis;
}

int64_t NumDaysBetweenTimestamps(const char* from, const char* to) {
    return (TimestampToGmtMillis(to) - TimestampToGmtMillis(from)) / kMillisPerDay;
}

void GmtMillisToDateTimeChars(char* buffer, int64_t gmtMillis) {
    if (buffer == nullptr) {
        return;
    }
    // The range of a Windows file time (0 to 2^63 - 1 units), cut at the last
    // moment that still has a four-digit year.
    constexpr int64_t kFirst = -kFileTimeEpochOffsetMillis;
    constexpr int64_t kLast = 253402300799999;  // 9999-12-31 23:59:59.999
    if (gmtMillis < kFirst || gmtMillis > kLast) {
        std::memcpy(buffer, "00000000000000", kDateTimeCharsSize);
        return;
    }
    // Floors, so inDay is 0 to 86399999 also before 1970.
    int64_t days = FloorDiv(gmtMillis, kMillisPerDay);
    int64_t inDay = gmtMillis - days * kMillisPerDay;
    int64_t year;
    int month, day;
    CivilFromDays(days, &year, &month, &day);
    int seconds = static_cast<int>(inDay / 1000);
    char text[40];  // the range check above keeps the text at 14 digits
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", static_cast<int>(year), month, day,
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::memcpy(buffer, text, kDateTimeCharsSize - 1);
    buffer[kDateTimeCharsSize - 1] = '\0';
}

void GmtMillisToDateTimeStr(QvString* output, int64_t gmtMillis) {
    if (output == nullptr) {
        return;
    }
    char text[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(text, gmtMillis);
    output->Set(text);
}

void MillisToUsDateTimeStr(QvString* output, int64_t millis) {
    if (output == nullptr) {
        return;
    }
    // Cleared first, so the early return below leaves an empty text rather than the old one.
    output->Clear();
    char text[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(text, millis);
    auto field = [&text](int start, int count) {
        int value = 0;
        for (int i = start; i < start + count; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // The earliest year that can be written is 1601, so year 0 occurs only in the all-zero text.
    if (field(0, 4) == 0) {
        return;  // no calendar date
    }
    // The C library's "%m/%d/%Y %I:%M %p" in its own "C" locale, written out
    // so that a process locale (a window toolkit sets one) cannot change it.
    const int hour = field(8, 2);
    output->Format("%02d/%02d/%04d %02d:%02d %s", field(4, 2), field(6, 2), field(0, 4),
                   hour % 12 == 0 ? 12 : hour % 12, field(10, 2), hour < 12 ? "AM" : "PM");
}

std::string VFormatStdString(const char* format, va_list args) {
    if (format == nullptr) {
        return std::string();
    }
    va_list measure;
    // The first vsnprintf consumes its argument list, so the measuring pass works on a copy and
    // args stays fresh for the writing pass.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return std::string();
    }
    std::string text(static_cast<size_t>(length), '\0');
    // The extra byte is the terminator, which lands on the string's own.
    if (std::vsnprintf(text.data(), text.size() + 1, format, args) != length) {
        return std::string();
    }
    return text;
}

std::string FormatStdString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormatStdString(format, args);
    va_end(args);
    return text;
}

void QvNet::ShortHostNameOf(const char* fullName, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Set(fullName);
    int32_t dot = output->FindChar(0, '.');
    // Cuts from the first dot on. ".example.com" leaves nothing and becomes "unknown", as does an
    // empty name.
    if (dot >= 0) {
        output->Erase(dot, output->GetLength() - dot);
    }
    if (output->IsEmpty()) {
        output->Set("unknown");
    }
    output->ToLower();
}

void QvNet::GetShortHostName(QvString* output) {
    // The host layer asks the host once and keeps the name.
    if (output != nullptr) {
        ShortHostNameOf(qvhost::GetHostName().c_str(), output);
    }
}
