/*
 * Produces Windows-style times, time zone facts and clock adjustment values from the program's
 * clock and the host's C library. Current times come from GetClock and pass through FromGmtMillis,
 * which does the calendar arithmetic itself. Zone facts come from asking localtime_r about chosen
 * instants: NextChange finds when daylight time begins or ends, and RuleOfChange turns that
 * instant into a yearly rule. ReadZone and GetCLibraryTimes take the same mutex around tzset and
 * the calls that depend on it.
 */
#include "qvwintime.h"

#include <sys/timex.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "qvclock.h"

namespace qvhost {

namespace {

constexpr int64_t kDayMillis = 86400000;
constexpr int64_t kFileTimeEpochOffsetMillis = 11644473600000;

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
QvSystemTime FromGmtMillis(int64_t millis) {
    // Rounds down for times before 1970 too, so the rest of the day is never negative: -1 gives
    // day -1 and 86399999 ms, which is 23:59:59.999 on 1969-12-31.
    int64_t days = millis >= 0 ? millis / kDayMillis : (millis - kDayMillis + 1) / kDayMillis;
    int64_t rest = millis - days * kDayMillis;
    QvSystemTime t;
    t.hour = static_cast<int>(rest / 3600000);
    t.minute = static_cast<int>(rest / 60000 % 60);
    t.second = static_cast<int>(rest / 1000 % 60);
    t.milliseconds = static_cast<int>(rest % 1000);
    // Adding 11 keeps the sum positive, as days % 7 may be as low as -6. Day 0 gives 11 % 7 = 4,
    // counting from Sunday as 0.
    t.dayOfWeek = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Counts days from 1 March of year 0, so that a leap day is the last day of its year. Day 0
    // gives era 4, year 369 of the era and day 306 of that year, which become 1 January 1970
    // below.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
}

// The host zone as localtime_r sees it, for one instant.
struct ZoneAt {
    bool dst = false;
    long offsetSeconds = 0;  // local minus GMT
    std::string name;
};

// tzset changes zone data shared by the whole process. The mutex is not recursive, so code that
// already holds it must not call ReadZone or GetCLibraryTimes.
std::mutex& ZoneMutex() {
    static std::mutex mutex;
    return mutex;
}

ZoneAt ZoneAtSeconds(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    ZoneAt zone;
    zone.dst = local.tm_isdst > 0;
    zone.offsetSeconds = local.tm_gmtoff;
    zone.name = local.tm_zone != nullptr ? local.tm_zone : "";
    return zone;
}

// The rule of the change at instant after (the first second of the new
// offset), in the local time before it.
QvSystemTime RuleOfChange(time_t after, long offsetBefore) {
    int64_t localMillis = (static_cast<int64_t>(after) + offsetBefore) * 1000;
    QvSystemTime rule = FromGmtMillis(localMillis);
    // A date whose weekday does not come again in the same month is stored as week 5, meaning the
    // last one: 25 March plus 7 days is in April. The 10th gives (10 - 1) / 7 + 1 = 2, the second.
    bool lastOfItsMonth = FromGmtMillis(localMillis + 7 * kDayMillis).month != rule.month;
    rule.day = lastOfItsMonth ? 5 : (rule.day - 1) / 7 + 1;
    // In the Windows format, year 0 marks a rule that returns every year, not a single date.
    rule.year = 0;
    rule.milliseconds = 0;
    return rule;
}

// The first second at which the zone's daylight flag differs from the one at
// from, searched up to a year ahead; 0 when it does not change in that time.
time_t NextChange(time_t from) {
    const time_t day = 86400;
    bool dst = ZoneAtSeconds(from).dst;
    time_t low = from;
    for (int days = 0; days < 370; ++days, low += day) {
        time_t high = low + day;
        if (ZoneAtSeconds(high).dst == dst) {
            continue;
        }
        // low keeps the old flag and high the new one, so when they are one second apart high is
        // the first second after the change.
        while (high - low > 1) {
            time_t middle = low + (high - low) / 2;
            (ZoneAtSeconds(middle).dst != dst ? high : low) = middle;
        }
        return high;
    }
    return 0;
}

uint32_t ReadZone(QvTimeZoneInformation* info) {
    std::lock_guard<std::mutex> lock(ZoneMutex());
    tzset();
    *info = QvTimeZoneInformation();
    time_t now = static_cast<time_t>(GetClock()->NowGmtMilliseconds() / 1000);
    ZoneAt current = ZoneAtSeconds(now);
    time_t first = NextChange(now);
    // With no change ahead, one offset and one name serve for both halves of the year.
    if (first == 0) {
        info->bias = static_cast<int32_t>(-current.offsetSeconds / 60);
        info->standardName = current.name;
        info->daylightName = current.name;
        return kTimeZoneIdUnknown;
    }
    time_t second = NextChange(first);
    ZoneAt afterFirst = ZoneAtSeconds(first);
    const ZoneAt& standard = current.dst ? afterFirst : current;
    const ZoneAt& daylight = current.dst ? current : afterFirst;
    // Windows counts the other way round, as GMT minus local time in minutes: an offset of 3600
    // seconds gives -60.
    info->bias = static_cast<int32_t>(-standard.offsetSeconds / 60);
    info->standardName = standard.name;
    info->daylightName = daylight.name;
    info->daylightBias =
        static_cast<int32_t>(-(daylight.offsetSeconds - standard.offsetSeconds) / 60);
    // The change to standard time happens at the end of daylight time.
    time_t toStandard = current.dst ? first : second;
    time_t toDaylight = current.dst ? second : first;
    // The clock still shows daylight time just before this change, so the rule is written with the
    // daylight offset.
    info->standardDate = RuleOfChange(toStandard, daylight.offsetSeconds);
    if (toDaylight != 0) {
        info->daylightDate = RuleOfChange(toDaylight, standard.offsetSeconds);
    }
    return current.dst ? kTimeZoneIdDaylight : kTimeZoneIdStandard;
}

}  // namespace

QvSystemTime GetSystemTimeNow() {
    return FromGmtMillis(GetClock()->NowGmtMilliseconds());
}

QvSystemTime GetLocalTimeNow() {
    // One reading serves both the time and its offset, so they cannot fall on different sides of a
    // zone change.
    int64_t now = GetClock()->NowGmtMilliseconds();
    return FromGmtMillis(now + GetClock()->LocalOffsetMilliseconds(now));
}

int64_t GetSystemTimeAsFileTimeNow() {
    // Moves the start from 1970 to 1601 and turns milliseconds into units of 100 nanoseconds,
    // 10000 to each.
    return (GetClock()->NowGmtMilliseconds() + kFileTimeEpochOffsetMillis) * 10000;
}

uint32_t GetTimeZoneInformation(QvTimeZoneInformation* info) {
    return ReadZone(info);
}

uint32_t GetDynamicTimeZoneInformation(QvTimeZoneInformation* info) {
    return ReadZone(info);
}

bool GetSystemTimeAdjustment(uint32_t* adjustment, uint32_t* increment, bool* disabled) {
    struct timex state;
    // With all mode bits zero, adjtimex only reads the kernel's values and needs no privilege.
    memset(&state, 0, sizeof state);
    int result = adjtimex(&state);
    if (result < 0) {
        return false;
    }
    // A tick in microseconds gives the increment in 100-nanosecond units.
    *increment = static_cast<uint32_t>(state.tick * 10);
    *adjustment = *increment;
    *disabled = result == TIME_ERROR || (state.status & STA_UNSYNC) != 0;
    return true;
}

QvCLibraryTimes GetCLibraryTimes(int64_t gmtSeconds) {
    std::lock_guard<std::mutex> lock(ZoneMutex());
    tzset();
    QvCLibraryTimes times;
    time_t when = static_cast<time_t>(gmtSeconds);
    struct tm local;
    struct tm gmt;
    char text[64];
    // If either call fails, the local fields keep their defaults and the GMT text is still tried.
    // asctime_r ends its text with a newline, which is kept.
    if (localtime_r(&when, &local) != nullptr && asctime_r(&local, text) != nullptr) {
        times.localText = text;
        times.isDst = local.tm_isdst;
    }
    if (gmtime_r(&when, &gmt) != nullptr && asctime_r(&gmt, text) != nullptr) {
        times.gmtText = text;
    }
    return times;
}

}  // namespace qvhost
