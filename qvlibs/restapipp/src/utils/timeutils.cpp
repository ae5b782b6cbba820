/*
 * Turns instants into local date and time texts and reads one display form back, with all times
 * taken from the suite's clock and not from the C library. Formatting goes one way: the clock's
 * offset is added to the GMT seconds, Breakdown splits the sum into calendar fields, and Strftime
 * prints them. ParseDisplayDate goes the other way and has to find the offset for a moment it
 * knows only in local time. Durations never touch the calendar or the zone; they end in ClockText
 * or in plain integer printing.
 */
#include "utils/timeutils.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "qvclock.h"
#include "qvprocessid.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// A thousand years, the longest duration a clock text shows.
constexpr int64_t kLongestClockMillis = 32000000000LL * 1000;

// Division that rounds down where C++ rounds toward zero, so that times before 1970 land in the
// right day: -1 / 86400 is 0 with remainder -1, the signs differ, and the result becomes -1. The
// divisor must not be 0.
int64_t FloorDiv(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
        --quotient;
    }
    return quotient;
}

int64_t NowGmtSeconds() {
    return FloorDiv(qvhost::GetClock()->NowGmtMilliseconds(), 1000);
}

// Expects a GMT instant in seconds. The clock works in milliseconds, hence the factor going in and
// the division coming out.
int64_t LocalOffsetSeconds(int64_t gmtSeconds) {
    return qvhost::GetClock()->LocalOffsetMilliseconds(gmtSeconds * 1000) / 1000;
}

// The calendar fields of seconds since 1970 (no zone applied).
std::tm Breakdown(int64_t seconds) {
    using namespace std::chrono;
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    // With the floored day this is always 0 to 86399: -1 gives day -1 and second 86399, which is
    // 1969-12-31 23:59:59.
    const int64_t secondOfDay = seconds - days * kSecondsPerDay;
    const sys_days day{std::chrono::days{days}};
    const year_month_day date{day};
    std::tm fields{};
    // The C structure counts years from 1900 and months from 0, while the calendar types use the
    // full year and months from 1.
    fields.tm_year = static_cast<int>(date.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    fields.tm_hour = static_cast<int>(secondOfDay / 3600);
    fields.tm_min = static_cast<int>(secondOfDay % 3600 / 60);
    fields.tm_sec = static_cast<int>(secondOfDay % 60);
    fields.tm_wday = static_cast<int>(weekday{day}.c_encoding());
    // Counted from 0 on January 1: February 29, 2024 gives 59, which "%j" prints as 060.
    fields.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
    fields.tm_isdst = 0;
    return fields;
}

std::string Strftime(const char* pattern, const std::tm& fields) {
    if (pattern == nullptr || *pattern == '\0') {
        return std::string();
    }
    // strftime returns 0 when the buffer is too small, but also when the text is truly empty, so
    // the two cannot be told apart. The buffer therefore grows from 128 to 32768 bytes in five
    // tries, after which the result counts as empty.
    for (size_t size = 128; size <= 65536; size *= 4) {
        std::vector<char> buffer(size);
        const size_t length = std::strftime(buffer.data(), size, pattern, &fields);
        if (length > 0) {
            return std::string(buffer.data(), length);
        }
    }
    return std::string();
}

// A decimal number as std::stoi reads it (white space, sign, digits; reading
// stops at the first other character). False when there is no digit.
bool ReadDecimal(const std::string& text, int* value) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    int64_t number = 0;
    size_t digits = 0;
    // At most ten digits are taken, enough for the largest int, so the sum stays below ten
    // thousand million and cannot overflow its 64 bits.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
        number = number * 10 + (text[at] - '0');
        ++at;
        ++digits;
    }
    // The magnitude is tested before the sign is applied, so the negation below cannot overflow.
    // On false the caller's value is left untouched.
    if (digits == 0 || number > 2147483647) {
        return false;
    }
    *value = static_cast<int>(negative ? -number : number);
    return true;
}

// Whole seconds as hours, minutes and seconds ("123:00:01").
std::string ClockText(int64_t whole) {
    char text[48];
    // The widths are minimums: hours above 99 print in full. The value must not be negative, or
    // each remainder would carry its own minus sign; both callers replace such values with 0.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole % 3600 / 60), static_cast<long long>(whole % 60));
    return text;
}

}  // namespace

std::string TimeUtils::FormatTime(int64_t seconds, const char* pattern) {
    if (seconds == 0) {
        seconds = NowGmtSeconds();
    }
    // The offset is looked up for the GMT instant and then added, because it can differ between
    // summer and winter dates.
    const std::tm fields = Breakdown(seconds + LocalOffsetSeconds(seconds));
    return Strftime(pattern != nullptr ? pattern : "%Y-%m-%d %H:%M:%S", fields);
}

std::string TimeUtils::FormatTicksWithMillis(int64_t ticks) {
    char millis[8];
    // A millisecond is 10000 ticks: 16148637090420000 gives 1614863709042 milliseconds, whose
    // remainder 42 prints as ".042".
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>((ticks / 10000) % 1000));
    const int64_t seconds = ticks / kTicksPerSecond;
    const std::tm fields = Breakdown(seconds + LocalOffsetSeconds(seconds));
    return Strftime("%Y-%m-%d %H:%M:%S", fields) + millis;
}

int64_t TimeUtils::NowTicks() {
    return qvhost::GetClock()->NowGmtMilliseconds() * 10000;
}

int64_t TimeUtils::MonotonicTicks() {
    return qvhost::GetClock()->MonotonicMilliseconds() * 10000;
}

int64_t TimeUtils::ParseDisplayDate(const std::string& text) {
    std::vector<std::string> pieces;
    // "Jan 5, 2021, 1:30 PM" gives "Jan 5", " 2021" and " 1:30 PM"; any other number of commas
    // fails the count below.
    StringUtils::SplitByRegex("[,]", text, pieces);
    if (pieces.size() != 3) {
        return 0;
    }
    StringUtils::TrimLeft(pieces[1]);
    // Without this trim the split at white space would put an empty piece first, and the clock
    // would be read from that.
    StringUtils::TrimLeft(pieces[2]);
    std::vector<std::string> monthAndDay;
    std::vector<std::string> timeAndMarker;
    StringUtils::SplitByRegex("[\\s]+", pieces[0], monthAndDay);
    StringUtils::SplitByRegex("[\\s]+", pieces[2], timeAndMarker);
    if (monthAndDay.size() < 2 || timeAndMarker.size() < 2) {
        return 0;
    }
    std::vector<std::string> clock;
    StringUtils::SplitByRegex("[:]", timeAndMarker[0], clock);
    if (clock.size() != 2) {
        return 0;
    }
    int year = 0;
    int day = 0;
    int hours = 0;
    int minutes = 0;
    if (!ReadDecimal(pieces[1], &year) || !ReadDecimal(monthAndDay[1], &day) ||
        !ReadDecimal(clock[0], &hours) || !ReadDecimal(clock[1], &minutes)) {
        return 0;
    }
    // 12 PM stays 12, so only 1 to 11 move up; without the PM marker 12 is the hour after
    // midnight.
    if (IsPm(timeAndMarker[1])) {
        if (hours >= 1 && hours <= 11) {
            hours += 12;
        }
    } else if (hours == 12) {
        hours = 0;
    }
    using namespace std::chrono;
    // The date is built for the first of the month and the day added as a count, so a day beyond
    // the month's end rolls on: February 30, 2021 becomes March 2. An unknown month name counts as
    // January.
    const year_month_day firstOfMonth{
        std::chrono::year{year},
        month{static_cast<unsigned>(MonthIndexFromName(monthAndDay[0]) + 1)}, std::chrono::day{1}};
    const int64_t days = sys_days{firstOfMonth}.time_since_epoch().count() + (day - 1);
    // The local fields counted as if they were GMT. With an offset of -5 hours, January 5, 2021 at
    // midnight is 1609804800 here and 1609822800 once the offset is subtracted.
    const int64_t local = days * kSecondsPerDay + int64_t{hours} * 3600 + int64_t{minutes} * 60;
    // The offset at the moment itself, found from a first guess.
    const int64_t guess = local - LocalOffsetSeconds(local);
    // The guess may have used the offset from the other side of a clock change, since the local
    // value is no GMT instant; the second lookup uses an instant much closer to the real one.
    return local - LocalOffsetSeconds(guess);
}

bool TimeUtils::IsPm(const std::string& word) {
    return StringUtils::ToLower(word) == "pm";
}

int TimeUtils::MonthIndexFromName(const std::string& word) {
    static const std::map<std::string, int> kMonths = {
        {"jan", 0}, {"feb", 1}, {"mar", 2}, {"apr", 3}, {"may", 4},  {"jun", 5},
        {"jul", 6}, {"aug", 7}, {"sep", 8}, {"oct", 9}, {"nov", 10}, {"dec", 11},
    };
    const auto found = kMonths.find(StringUtils::ToLower(word));
    // An unknown word gives the same 0 as "jan", so a caller cannot tell the two apart.
    return found != kMonths.end() ? found->second : 0;
}

std::string TimeUtils::FormatDuration(double seconds) {
    // Whole seconds; a value no clock shows (negative, not a number, beyond
    // a thousand years) reads as 0.
    const auto whole = seconds >= 0.0 && seconds < 3.2e10 ? static_cast<int64_t>(seconds) : 0;
    return ClockText(whole);
}

std::string TimeUtils::FormatElapsed(int64_t startTicks, int64_t endTicks, bool clock) {
    // Whole milliseconds, in integers all the way: no duration loses a
    // digit, however long.
    const int64_t millis = (endTicks - startTicks) / 10000;
    if (clock) {
        return ClockText(millis >= 0 && millis < kLongestClockMillis ? millis / 1000 : 0);
    }
    // The sign is printed separately because the whole seconds can lose it: -500 milliseconds
    // divides to 0 seconds, yet must read "-0.500".
    const uint64_t magnitude =
        millis < 0 ? 0 - static_cast<uint64_t>(millis) : static_cast<uint64_t>(millis);
    char text[64];
    std::snprintf(text, sizeof text, "%s%llu.%03llu", millis < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000),
                  static_cast<unsigned long long>(magnitude % 1000));
    return text;
}

void SetDebuggerThreadName(uint32_t threadId, const char* name) {
    if (threadId == QvGetCurrentThreadId()) {
        QvSetCurrentThreadName(name);
    }
}

}  // namespace restapipp
