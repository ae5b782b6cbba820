/*
 * Builds the texts of the time, locale and byte-count diagnostics as strings and prints nothing
 * itself. TimeDiagnosticsReport reads the clocks, the zone offset and the C library's view of the
 * same moment, and closes with the section from WindowsTimeApisReport, which puts the host layer's
 * time and zone answers into text and has AppendZone lay out both zone sections. The report
 * functions return a new string, while the sample and byte-count functions write into a string of
 * the caller, some appending and some replacing. No state is kept here between calls.
 */
#include "diag/qvtimeinfo.h"

#include <cinttypes>
#include <cstring>

#include "qvlocaleformat.h"
#include "state/qvuilocaletexts.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"

namespace {

// The sample moment of the locale samples, as the texts they are read from.
constexpr char kSampleTime[] = "1234";
// The date and the time sample are the leading digits and the hours and minutes of
// kSampleDateTime, so the three describe one moment and have to be changed together.
constexpr char kSampleDate[] = "20210527";
constexpr char kSampleDateTime[] = "20210527123456";

// Gives fourteen digits without separators, each field padded with zeros: 29 February 2024,
// 12:34:56 becomes "20240229123456".
QvString SystemTimeText(const qvhost::QvSystemTime& t) {
    QvString text;
    text.Format("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

// The zone lines shared by both time-zone sections; withWeekday selects the
// dynamic form of the change lines.
void AppendZone(QvString* text, uint32_t result, const qvhost::QvTimeZoneInformation& zone,
                bool withWeekday) {
    bool valid = false;
    QvString name = TimeZoneIdName(result, &valid);
    text->AppendFormat("  Current DST type:   %s\n", name.GetCStr());
    // For an answer that is not one of the known zone states the fields of zone are not read, and
    // the section ends after its first line.
    if (!valid) {
        return;
    }
    text->AppendFormat("  Bias from UTC:      %ld\n", static_cast<long>(zone.bias));
    text->AppendFormat("  Standard time zone: %s\n", zone.standardName.c_str());
    // Month 0 in the standard date is how Windows marks a zone without daylight saving, so the
    // change dates and extra biases below would have no meaning.
    if (zone.standardDate.month == 0) {
        text->Append("  The current time zone doesn't use DST\n");
        return;
    }
    // Both change lines go through this one lambda, so the plain and the dynamic section can
    // differ only in the weekday and in the padding of the hour: 2 o'clock is "2:00:00" with the
    // weekday and "02:00:00" without it.
    auto appendChange = [&](const char* label, const qvhost::QvSystemTime& d) {
        text->Append(label);
        if (withWeekday) {
            text->AppendFormat("Month %d, Day %d, Weekday %d, Time %d:%02d:%02d\n", d.month, d.day,
                               d.dayOfWeek, d.hour, d.minute, d.second);
        } else {
            text->AppendFormat("Month %d, Day %d, Time %02d:%02d:%02d\n", d.month, d.day, d.hour,
                               d.minute, d.second);
        }
    };
    text->AppendFormat("    Extra bias:       %ld\n", static_cast<long>(zone.standardBias));
    appendChange("    Change from DST:  ", zone.standardDate);
    text->AppendFormat("  DST time zone:      %s\n", zone.daylightName.c_str());
    text->AppendFormat("    Extra bias:       %ld\n", static_cast<long>(zone.daylightBias));
    appendChange("    Change to DST:    ", zone.daylightDate);
}

}  // namespace

QvString TimeZoneIdName(uint32_t result, bool* valid) {
    *valid = result <= qvhost::kTimeZoneIdDaylight;
    // The known states end at kTimeZoneIdDaylight, and valid was set by that bound alone. An
    // answer of 5 therefore gives valid = false and the text "ERROR: value 5, error code 0".
    switch (result) {
        case qvhost::kTimeZoneIdUnknown:
            return QvString("Unknown (TIME_ZONE_ID_UNKNOWN)");
        case qvhost::kTimeZoneIdStandard:
            return QvString("Standard time (TIME_ZONE_ID_STANDARD)");
        case qvhost::kTimeZoneIdDaylight:
            return QvString("Daylight Savings time (TIME_ZONE_ID_DAYLIGHT)");
        case 0xFFFFFFFFu:
            return QvString("Invalid (TIME_ZONE_ID_INVALID)");
        default:
            return QvString("ERROR: value %ld, error code %ld", static_cast<long>(result), 0L);
    }
}

QvString LocalizedDateTimeText(const qvhost::QvSystemTime& time) {
    std::string date;
    std::string clock;
    qvhost::FormatInvariantLongDate(time.year, time.month, time.day, &date);
    qvhost::FormatInvariantTime(time.hour, time.minute, time.second, &clock);
    // An empty text is the sign that a conversion failed. The lengths in the message tell which
    // one: "dateLen 0, timeLen 8" means that the date could not be written but the time could.
    if (date.empty() || clock.empty()) {
        return QvString("ERROR converting to text: dateLen %d, timeLen %d",
                        static_cast<int>(date.size()), static_cast<int>(clock.size()));
    }
    return QvString("%s, %s", date.c_str(), clock.c_str());
}

QvString WindowsTimeApisReport() {
    qvhost::QvSystemTime system = qvhost::GetSystemTimeNow();
    qvhost::QvSystemTime local = qvhost::GetLocalTimeNow();
    int64_t fileTime = qvhost::GetSystemTimeAsFileTimeNow();
    QvString text("\n-------- Windows-native APIs ---------\n");
    text.AppendFormat("GetLocalTime:            %s\n", LocalizedDateTimeText(local).GetCStr());
    text.AppendFormat("GetSystemTime:           %s\n", LocalizedDateTimeText(system).GetCStr());
    text.AppendFormat("GetSystemTimeAsFileTime: %" PRId64 "\n", fileTime);

    // One structure serves both zone calls, so the plain section must be appended before the
    // dynamic call is made with the same variable.
    qvhost::QvTimeZoneInformation zone;
    uint32_t result = qvhost::GetTimeZoneInformation(&zone);
    text.Append("GetTimeZoneInformation:\n");
    AppendZone(&text, result, zone, false);
    result = qvhost::GetDynamicTimeZoneInformation(&zone);
    text.Append("GetDynamicTimeZoneInformation:\n");
    AppendZone(&text, result, zone, true);

    uint32_t adjustment = 0;
    uint32_t increment = 0;
    bool disabled = true;
    qvhost::GetSystemTimeAdjustment(&adjustment, &increment, &disabled);
    text.AppendFormat("GetSystemTimeAdjustment: disabled=%s, adjustment %lu, increment %lu\n",
                      disabled ? "Yes" : "No", static_cast<unsigned long>(adjustment),
                      static_cast<unsigned long>(increment));
    return text;
}

QvString TimeDiagnosticsReport() {
    QvString gmtText = SystemTimeText(qvhost::GetSystemTimeNow());
    QvString localText = SystemTimeText(qvhost::GetLocalTimeNow());
    int64_t gmtMillis = GetCurrentGmtMillis();
    int64_t offset = GetLocalTimeOffsetMillis();
    // The C library counts in seconds, so the milliseconds are divided first and the rest is cut
    // off: 1709210096000 ms becomes 1709210096.
    qvhost::QvCLibraryTimes cTimes = qvhost::GetCLibraryTimes(gmtMillis / 1000);
    // The Windows section is built here, next to the other clock readings, but is appended last.
    QvString windows = WindowsTimeApisReport();

    QvString text("\n-------- QvTime ---------\n");
    text.AppendFormat("Local time:       %s\n", localText.GetCStr());
    text.AppendFormat("GMT time:         %s (%" PRId64 " ms)\n", gmtText.GetCStr(), gmtMillis);
    text.Append("\n-------- stdclib ---------\n");
    // The offset is shown in both units; 19800000 ms, for example, is 5.500000 hours.
    text.AppendFormat("Time zone offset: %" PRId64 " ms (%f hours)\n", offset,
                      static_cast<double>(offset) / 3600000.0);
    // These two formats have no newline because the C library texts bring their own. Adding one
    // would put an empty line after each.
    text.AppendFormat("Local time:       %s", cTimes.localText.c_str());
    text.AppendFormat("GMT time:         %s", cTimes.gmtText.c_str());
    // The three cases follow tm_isdst of the C library: positive for active, zero for inactive,
    // negative for not known.
    text.AppendFormat("DST:              %s\n", cTimes.isDst > 0    ? "Active"
                                                : cTimes.isDst == 0 ? "Inactive"
                                                                    : "Unknown");
    text.Append("\n-------- stdclib extensions ---------\n");
    text.Append("stdclib extension reporting is not implemented for this platform\n");
    text.AppendFormat("%s\n", windows.GetCStr());
    return text;
}

void FormatTimeOfDayForUserLocale(QvString* output) {
    // The call with two arguments picks the overload that takes the time as text, so this is not a
    // recursion.
    FormatTimeOfDayForUserLocale(kSampleTime, output);
}

void FormatSampleDateForUserLocale(QvString* output) {
    FormatDateForUiLocale(kSampleDate, output);
}

void FormatSampleDateTimeForUserLocale(QvString* output) {
    QvUiUtil::FormatLocalizedDateTime(kSampleDateTime, output);
}

void FormatByteCountWithUnit(QvString* output, int64_t bytes) {
    QvString made;
    // A caller may pass null; the text then goes to the local string and is dropped with it.
    QvString* text = output != nullptr ? output : &made;
    // The divisions cut off the remainder, so the count is rounded down, never up: 2199023255551,
    // one byte short of 2048 GB, is shown as 2,047 GB.
    const int64_t gigabytes = bytes / (1LL << 30);
    const int64_t megabytes = bytes / (1LL << 20);
    const int64_t kilobytes = bytes / 1024;
    int64_t value = bytes;
    const char* unit = "Bytes";
    // The largest unit with a quotient above zero wins, so the order of the tests matters. A count
    // of zero or below passes none of them and stays in "Bytes".
    if (gigabytes > 0) {
        value = gigabytes;
        unit = "GB";
    } else if (megabytes > 0) {
        value = megabytes;
        unit = "MB";
    } else if (kilobytes > 0) {
        value = kilobytes;
        unit = "KB";
    }
    QvUiUtil::AppendInt64WithLocaleSeparators(text, value);
    text->AppendChar(' ');
    text->Append(unit);
}
