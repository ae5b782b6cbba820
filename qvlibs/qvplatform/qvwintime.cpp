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
    int64_t days = millis >= 0 ? millis / kDayMillis : (millis - kDayMillis + 1) / kDayMillis;
    int64_t rest = millis - days * kDayMillis;
    QvSystemTime t;
    t.hour = static_cast<int>(rest / 3600000);
    t.minute = static_cast<int>(rest / 60000 % 60);
    t.second = static_cast<int>(rest / 1000 % 60);
    t.milliseconds = static_cast<int>(rest % 1000);
    t.dayOfWeek = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
}

// The host zone as localtime_r sees it, for one instant.
struct ZoneAt {
    bool dst = false;
    long offsetSeconds = 0;  // local minus GMT
    std::string name;
};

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
    bool lastOfItsMonth = FromGmtMillis(localMillis + 7 * kDayMillis).month != rule.month;
    rule.day = lastOfItsMonth ? 5 : (rule.day - 1) / 7 + 1;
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
    info->bias = static_cast<int32_t>(-standard.offsetSeconds / 60);
    info->standardName = standard.name;
    info->daylightName = daylight.name;
    info->daylightBias = static_cast<int32_t>(-(daylight.offsetSeconds - standard.offsetSeconds) / 60);
    // The change to standard time happens at the end of daylight time.
    time_t toStandard = current.dst ? first : second;
    time_t toDaylight = current.dst ? second : first;
    info->standardDate = RuleOfChange(toStandard, daylight.offsetSeconds);
    if (toDaylight != 0) {
        info->daylightDate = RuleOfChange(toDaylight, standard.offsetSeconds);
    }
    return current.dst ? kTimeZoneIdDaylight : kTimeZoneIdStandard;
}

struct LocaleFormats {
    const char* name;
    const char* shortDate;
    const char* longDate;
    const char* time;
    const char* timeNoSeconds;
    const char* am;
    const char* pm;
};

constexpr LocaleFormats kLocaleFormats[] = {
    {"", "MM/dd/yyyy", "dddd, dd MMMM yyyy", "HH:mm:ss", "HH:mm", "AM", "PM"},
    {"en-US", "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm:ss tt", "h:mm tt", "AM", "PM"},
    {"ja-JP", "yyyy/MM/dd", "yyyy'年'M'月'd'日'", "H:mm:ss", "H:mm", "午前", "午後"},
    {"zh-TW", "yyyy/M/d", "yyyy'年'M'月'd'日'", "tt hh:mm:ss", "tt hh:mm", "上午", "下午"},
    {"zh-CN", "yyyy/M/d", "yyyy'年'M'月'd'日'", "H:mm:ss", "H:mm", "上午", "下午"},
    {"ko-KR", "yyyy-MM-dd", "yyyy'년' M'월' d'일'", "tt h:mm:ss", "tt h:mm", "오전", "오후"},
    {"fr-FR", "dd/MM/yyyy", "dddd d MMMM yyyy", "HH:mm:ss", "HH:mm", "", ""},
    {"de-DE", "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss", "HH:mm", "", ""},
    {"es-ES", "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", "H:mm:ss", "H:mm", "", ""},
    {"it-IT", "dd/MM/yyyy", "dddd d MMMM yyyy", "HH:mm:ss", "HH:mm", "", ""},
    {"ru-RU", "dd.MM.yyyy", "d MMMM yyyy 'г.'", "H:mm:ss", "H:mm", "", ""},
    {"pt-BR", "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", "HH:mm:ss", "HH:mm", "", ""},
};

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

const LocaleFormats& FormatsOf(const std::string& name) {
    for (const LocaleFormats& formats : kLocaleFormats) {
        if (name == formats.name) {
            return formats;
        }
    }
    return kLocaleFormats[1];
}

void AppendNumber(std::string* out, int value, int width) {
    std::string digits = std::to_string(value);
    while (static_cast<int>(digits.size()) < width) {
        digits.insert(digits.begin(), '0');
    }
    out->append(digits);
}

bool IsValid(const QvSystemTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour >= 0 &&
           t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60;
}

std::string ApplyPicture(const char* picture, const QvSystemTime& t, const LocaleFormats& formats) {
    std::string out;
    for (const char* p = picture; *p != '\0';) {
        char c = *p;
        if (c == '\'') {
            const char* end = strchr(p + 1, '\'');
            if (end == nullptr) {
                out.append(p + 1);
                break;
            }
            out.append(p + 1, static_cast<size_t>(end - p - 1));
            p = end + 1;
            continue;
        }
        int run = 1;
        while (p[run] == c) {
            ++run;
        }
        p += run;
        switch (c) {
            case 'd':
                if (run >= 4) {
                    out.append(kDayNames[t.dayOfWeek % 7]);
                } else if (run == 3) {
                    out.append(std::string(kDayNames[t.dayOfWeek % 7]).substr(0, 3));
                } else {
                    AppendNumber(&out, t.day, run);
                }
                break;
            case 'M':
                if (run >= 4) {
                    out.append(kMonthNames[(t.month + 11) % 12]);
                } else if (run == 3) {
                    out.append(std::string(kMonthNames[(t.month + 11) % 12]).substr(0, 3));
                } else {
                    AppendNumber(&out, t.month, run);
                }
                break;
            case 'y':
                if (run <= 2) {
                    AppendNumber(&out, t.year % 100, run);
                } else {
                    AppendNumber(&out, t.year, 4);
                }
                break;
            case 'h':
                AppendNumber(&out, t.hour % 12 == 0 ? 12 : t.hour % 12, run > 1 ? 2 : 1);
                break;
            case 'H':
                AppendNumber(&out, t.hour, run > 1 ? 2 : 1);
                break;
            case 'm':
                AppendNumber(&out, t.minute, run > 1 ? 2 : 1);
                break;
            case 's':
                AppendNumber(&out, t.second, run > 1 ? 2 : 1);
                break;
            case 't': {
                std::string marker = t.hour < 12 ? formats.am : formats.pm;
                out.append(run == 1 ? marker.substr(0, 1) : marker);
                break;
            }
            default:
                out.append(static_cast<size_t>(run), c);
        }
    }
    return out;
}

// The time picture without its seconds and the separator before them.
std::string WithoutSeconds(const std::string& picture) {
    size_t at = picture.find('s');
    if (at == std::string::npos) {
        return picture;
    }
    size_t end = at;
    while (end < picture.size() && picture[end] == 's') {
        ++end;
    }
    size_t start = at;
    while (start > 0 && strchr("hHmst", picture[start - 1]) == nullptr) {
        --start;
    }
    return picture.substr(0, start) + picture.substr(end);
}

}  // namespace

QvSystemTime GetSystemTimeNow() {
    return FromGmtMillis(GetClock()->NowGmtMilliseconds());
}

QvSystemTime GetLocalTimeNow() {
    int64_t now = GetClock()->NowGmtMilliseconds();
    return FromGmtMillis(now + GetClock()->LocalOffsetMilliseconds(now));
}

int64_t GetSystemTimeAsFileTimeNow() {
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
    if (localtime_r(&when, &local) != nullptr && asctime_r(&local, text) != nullptr) {
        times.localText = text;
        times.isDst = local.tm_isdst;
    }
    if (gmtime_r(&when, &gmt) != nullptr && asctime_r(&gmt, text) != nullptr) {
        times.gmtText = text;
    }
    return times;
}

std::string FormatDateForLocale(const std::string& localeName, bool longDate, const char* picture,
                                const QvSystemTime& time) {
    if (!IsValid(time)) {
        return std::string();
    }
    const LocaleFormats& formats = FormatsOf(localeName);
    return ApplyPicture(picture != nullptr ? picture
                        : longDate         ? formats.longDate
                                           : formats.shortDate,
                        time, formats);
}

std::string FormatTimeForLocale(const std::string& localeName, bool noSeconds,
                                const char* picture, const QvSystemTime& time) {
    if (!IsValid(time)) {
        return std::string();
    }
    const LocaleFormats& formats = FormatsOf(localeName);
    std::string chosen = picture != nullptr ? picture : formats.time;
    if (noSeconds) {
        chosen = picture != nullptr ? WithoutSeconds(chosen) : formats.timeNoSeconds;
    }
    return ApplyPicture(chosen.c_str(), time, formats);
}

}  // namespace qvhost
