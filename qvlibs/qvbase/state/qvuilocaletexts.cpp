// Dates and times in the interface locale, over the host layer's locale
// table (qvlocaleformat.h).
#include "state/qvuilocaletexts.h"

#include <cstring>
#include <string>

#include "qvlocaleformat.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// A field of a digit text as a number, or its default.
int Field(const QvString& text, int start, int length, int fallback) {
    // For "20240117", start 4 and length 2 give "01" and so 1.
    return static_cast<int>(text.Substring(start, length).ToInt64(fallback));
}

// An empty text takes all three defaults and so yields the date of 1 January 1601, not an empty
// string.
std::string ShortDate(const char* locale, const QvString& text) {
    std::string date;
    qvhost::FormatShortDate(locale, Field(text, 0, 4, 1601), Field(text, 4, 2, 1),
                            Field(text, 6, 2, 1), &date);
    return date;
}

const char* InterfaceLocale() {
    // Must come before the locale is asked for, as it reads the settings; after the first call it
    // returns at once.
    QvUiUtil::InitGlobalStatePaths();
    return QvSystem::GetUiLocale(true);
}

}  // namespace

void FormatTimeOfDayForUserLocale(const char* timeOfDay, QvString* output) {
    if (output == nullptr) {
        return;
    }
    const char* locale = InterfaceLocale();
    const QvString text(timeOfDay != nullptr ? timeOfDay : "");
    const int hour = Field(text, 0, 2, 0);
    const int minute = Field(text, 2, 2, 0);
    std::string formatted;
    // The names are compared with a hyphen, so the locale must arrive in that form.
    if (strcmp(locale, "zh-CN") == 0 || strcmp(locale, "zh-TW") == 0 ||
        strcmp(locale, "ja-JP") == 0) {
        qvhost::FormatTimeWithPicture(locale, "tt h:mm", hour, minute, 0, &formatted);
    } else {
        qvhost::FormatTimeWithoutSeconds(locale, hour, minute, 0, &formatted);
    }
    // Appends, so text already in the output stays, whereas FormatDateForUiLocale replaces it.
    output->Append(formatted.c_str());
}

void FormatDateForUiLocale(const char* date, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Set(ShortDate(InterfaceLocale(), QvString(date != nullptr ? date : "")).c_str());
}

void QvUiUtil::FormatLocalizedDateTime(const char* dateTime, QvString* text) {
    if (text == nullptr) {
        return;
    }
    // Fetched once so that date and time use the same locale.
    const char* locale = InterfaceLocale();
    const QvString fields(dateTime != nullptr ? dateTime : "");
    std::string time;
    qvhost::FormatTimeWithoutSeconds(locale, Field(fields, 8, 2, 0), Field(fields, 10, 2, 0),
                                     Field(fields, 12, 2, 0), &time);
    // "20240117093000" gives " 1/17/2024 9:30 AM" in "en-US". Both spaces stay even when a part is
    // empty.
    text->Format(" %s %s", ShortDate(locale, fields).c_str(), time.c_str());
}
