// The host's stand-ins for the Windows time interfaces the suite's time
// diagnostics call: GetSystemTime, GetLocalTime, GetSystemTimeAsFileTime,
// GetTimeZoneInformation, GetDynamicTimeZoneInformation and
// GetSystemTimeAdjustment (the locale formatting is in qvlocaleformat.h).
//
// Times come from the suite's clock (qvclock.h); the time zone is the host's
// (TZ and /etc/localtime, as localtime_r sees them). Texts are UTF-8.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

struct QvSystemTime {
    int year = 0;
    int month = 0;      // 1 to 12
    int dayOfWeek = 0;  // 0 Sunday to 6 Saturday
    int day = 0;        // 1 to 31; in a time-zone rule the week of the month, 5 the last
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// The current time in GMT and in local time (the clock's local offset).
QvSystemTime GetSystemTimeNow();
QvSystemTime GetLocalTimeNow();
// The current GMT time in 100-nanosecond units since 1601-01-01.
int64_t GetSystemTimeAsFileTimeNow();

// TIME_ZONE_INFORMATION: biases in minutes (GMT = local + bias), the zone's
// names, and the rules of the changes to standard and to daylight-saving time
// (month 0 when the zone has none): month, day of the week, week of the month
// (5 the last) and local time of the change.
struct QvTimeZoneInformation {
    int32_t bias = 0;
    std::string standardName;
    QvSystemTime standardDate;
    int32_t standardBias = 0;
    std::string daylightName;
    QvSystemTime daylightDate;
    int32_t daylightBias = 0;
};
inline constexpr uint32_t kTimeZoneIdUnknown = 0;
inline constexpr uint32_t kTimeZoneIdStandard = 1;
inline constexpr uint32_t kTimeZoneIdDaylight = 2;

// The host zone's information; kTimeZoneIdUnknown for a zone without
// daylight-saving time, else whether it is in force now. The dynamic form
// gives the same facts.
uint32_t GetTimeZoneInformation(QvTimeZoneInformation* info);
uint32_t GetDynamicTimeZoneInformation(QvTimeZoneInformation* info);

// GetSystemTimeAdjustment: the clock's adjustment and increment per tick in
// 100-nanosecond units, and whether adjustment is disabled (the host clock
// is not kept in step by a time service). False when unknown.
bool GetSystemTimeAdjustment(uint32_t* adjustment, uint32_t* increment, bool* disabled);

// How the C library sees an instant: asctime of its local and of its GMT
// breakdown (each ending with a line feed), and the local breakdown's
// daylight-saving flag (above 0 in force, 0 not, below 0 unknown).
struct QvCLibraryTimes {
    std::string localText;
    std::string gmtText;
    int isDst = -1;
};
QvCLibraryTimes GetCLibraryTimes(int64_t gmtSeconds);

}  // namespace qvhost
