/*
 * Formats dates and times from Windows-style pictures, using a fixed table of locales and an
 * invariant set of English names. The public functions share one pattern: clear the output, check
 * the locale and the values, fill a Fields with the parts in use, and let Expand walk the picture.
 * They return false with empty text for an unknown locale or an impossible value. The tables are
 * constant, so calls share no changing state.
 */
#include "qvlocaleformat.h"

#include <cstdio>
#include <cstring>

namespace qvhost {

namespace {

// One row per locale. Where am and pm are empty, the row's own time picture has no tt; a caller's
// picture with tt then adds nothing.
struct LocaleForms {
    const char* name;
    const char* shortDate;  // Windows picture: d, dd, M, MM, yyyy
    const char* shortTime;  // h, hh, H, HH, mm, tt
    const char* am;
    const char* pm;
};

// The place of tt in the picture decides where the marker goes: 15:04 is "3:04 PM" for en-US but
// "下午 03:04" for zh-TW.
const LocaleForms kForms[] = {
    {"en-US", "M/d/yyyy", "h:mm tt", "AM", "PM"},
    {"ja-JP", "yyyy/MM/dd", "H:mm", "午前", "午後"},
    {"zh-TW", "yyyy/M/d", "tt hh:mm", "上午", "下午"},
    {"zh-CN", "yyyy/M/d", "H:mm", "上午", "下午"},
    {"ko-KR", "yyyy-MM-dd", "tt h:mm", "오전", "오후"},
    {"fr-FR", "dd/MM/yyyy", "HH:mm", "", ""},
    {"de-DE", "dd.MM.yyyy", "HH:mm", "", ""},
    {"es-ES", "dd/MM/yyyy", "H:mm", "", ""},
    {"it-IT", "dd/MM/yyyy", "HH:mm", "", ""},
    {"ru-RU", "dd.MM.yyyy", "H:mm", "", ""},
    {"pt-BR", "dd/MM/yyyy", "HH:mm", "", ""},
};

// The invariant locale: English names, 24-hour time.
const LocaleForms kInvariant = {"", "MM/dd/yyyy", "HH:mm", "AM", "PM"};

// The order is fixed by the lookups: DayOfWeek gives 0 for Sunday, and months are read at month -
// 1.
const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",
                                   "June",    "July",     "August",    "September",
                                   "October", "November", "December"};

// The match is exact, so "en-us" or "en_US" finds nothing. The invariant forms are not in this
// table and an empty name does not reach them.
const LocaleForms* FindForms(const char* dashLocale) {
    if (dashLocale == nullptr) {
        return nullptr;
    }
    for (const LocaleForms& forms : kForms) {
        if (std::strcmp(forms.name, dashLocale) == 0) {
            return &forms;
        }
    }
    return nullptr;
}

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be known to lie in 1 to 12, as it indexes the array.
int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The width is a minimum: 7 gives "7" at width 1 and "07" at width 2, while 12 keeps both digits
// at width 1.
void AppendNumber(int value, int width, std::string* text) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", width, value);
    text->append(digits);
}

// Expands a picture: each run of one picture letter is a field, its length
// the field's form; every other character is copied.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const LocaleForms* forms = nullptr;
};

// 0 for Sunday (the civil-from-days arithmetic of the proleptic Gregorian
// calendar; 1970-01-01 was a Thursday).
int DayOfWeek(int year, int month, int day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    int y = month <= 2 ? year - 1 : year;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yearOfEra = y - era * 400;
    // Days since 1 March, which itself gives 0. The 153 stands for the days in each five-month
    // group from March on.
    int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01,
    // which thus becomes day 0.
    long long days = static_cast<long long>(era) * 146097 + dayOfEra - 719468;
    // The remainder is negative before 1970, down to -6; adding 11 keeps the sum positive. Day 0
    // gives 11 % 7 = 4, Thursday.
    return static_cast<int>(((days % 7) + 11) % 7);
}

// The years are those a Windows SYSTEMTIME allows. The month is tested before the day, so
// DaysInMonth is not called with a month outside its array.
bool IsRealDate(int year, int month, int day) {
    return year >= 1601 && year <= 30827 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

// Hour 24 and a leap second of 60 are refused.
bool IsRealTime(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Works from left to right, one run at a time. For 5 March 2024, "M/d/yyyy" yields "3", "/", "5",
// "/" and "2024".
std::string Expand(const char* picture, const Fields& fields) {
    std::string text;
    for (const char* at = picture; *at != '\0';) {
        char letter = *at;
        int run = 1;
        // The letter is not the terminator, so the run ends there at the latest.
        while (at[run] == letter) {
            ++run;
        }
        at += run;
        switch (letter) {
            case 'y': AppendNumber(fields.year, 4, &text); break;
            case 'M':
                if (run >= 4) {
                    text.append(kMonthNames[fields.month - 1]);
                } else {
                    AppendNumber(fields.month, run, &text);
                }
                break;
            case 'd':
                if (run >= 4) {
                    text.append(kDayNames[DayOfWeek(fields.year, fields.month, fields.day)]);
                } else {
                    AppendNumber(fields.day, run, &text);
                }
                break;
            case 'H': AppendNumber(fields.hour, run, &text); break;
            // Twelve-hour clock: 0 and 12 both show as 12, and 15 shows as 3.
            case 'h': AppendNumber(fields.hour % 12 == 0 ? 12 : fields.hour % 12, run, &text); break;
            case 'm': AppendNumber(fields.minute, run, &text); break;
            case 's': AppendNumber(fields.second, run, &text); break;
            // A run of t adds one marker whatever its length; noon counts as pm and midnight as
            // am.
            case 't': text.append(fields.hour < 12 ? fields.forms->am : fields.forms->pm); break;
            default: text.append(static_cast<size_t>(run), letter); break;
        }
    }
    return text;
}

}  // namespace

bool FormatShortDate(const char* dashLocale, int year, int month, int day, std::string* text) {
    if (text == nullptr) {
        return false;
    }
    // Cleared before the checks, so a failed call does not leave an earlier result behind.
    text->clear();
    const LocaleForms* forms = FindForms(dashLocale);
    if (forms == nullptr || !IsRealDate(year, month, day)) {
        return false;
    }
    Fields fields;
    fields.year = year;
    fields.month = month;
    fields.day = day;
    fields.forms = forms;
    *text = Expand(forms->shortDate, fields);
    return true;
}

bool FormatTimeWithoutSeconds(const char* dashLocale, int hour, int minute, int second,
                              std::string* text) {
    if (text == nullptr) {
        return false;
    }
    text->clear();
    const LocaleForms* forms = FindForms(dashLocale);
    // The seconds are checked although they are not shown: 10:30:75 fails and is not printed as
    // 10:30.
    if (forms == nullptr || !IsRealTime(hour, minute, second)) {
        return false;
    }
    Fields fields;
    fields.hour = hour;
    fields.minute = minute;
    fields.forms = forms;
    *text = Expand(forms->shortTime, fields);
    return true;
}

// The picture comes from the caller and the locale supplies just the markers. With "h:mm:ss tt",
// en-US shows 15:04:09 as "3:04:09 PM".
bool FormatTimeWithPicture(const char* dashLocale, const char* picture, int hour, int minute,
                           int second, std::string* text) {
    if (text == nullptr) {
        return false;
    }
    text->clear();
    const LocaleForms* forms = FindForms(dashLocale);
    if (forms == nullptr || picture == nullptr || !IsRealTime(hour, minute, second)) {
        return false;
    }
    Fields fields;
    fields.hour = hour;
    fields.minute = minute;
    fields.second = second;
    fields.forms = forms;
    *text = Expand(picture, fields);
    return true;
}

// Needs no locale lookup, so a null text or an impossible date are the ways to fail. 1970-01-01
// becomes "Thursday, 01 January 1970".
bool FormatInvariantLongDate(int year, int month, int day, std::string* text) {
    if (text == nullptr) {
        return false;
    }
    text->clear();
    if (!IsRealDate(year, month, day)) {
        return false;
    }
    Fields fields;
    fields.year = year;
    fields.month = month;
    fields.day = day;
    fields.forms = &kInvariant;
    *text = Expand("dddd, dd MMMM yyyy", fields);
    return true;
}

bool FormatInvariantTime(int hour, int minute, int second, std::string* text) {
    if (text == nullptr) {
        return false;
    }
    text->clear();
    if (!IsRealTime(hour, minute, second)) {
        return false;
    }
    Fields fields;
    fields.hour = hour;
    fields.minute = minute;
    fields.second = second;
    fields.forms = &kInvariant;
    *text = Expand("HH:mm:ss", fields);
    return true;
}

}  // namespace qvhost
