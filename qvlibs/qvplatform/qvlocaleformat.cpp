#include "qvlocaleformat.h"

#include <cstdio>
#include <cstring>

namespace qvhost {

namespace {

struct LocaleForms {
    const char* name;
    const char* shortDate;  // Windows picture: d, dd, M, MM, yyyy
    const char* shortTime;  // h, hh, H, HH, mm, tt
    const char* am;
    const char* pm;
};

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

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

void AppendNumber(int value, int width, std::string* text) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", width, value);
    text->append(digits);
}

// Expands a picture: each run of one picture letter is a field, its length
// the field's form; every other character is copied.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    const LocaleForms* forms = nullptr;
};

std::string Expand(const char* picture, const Fields& fields) {
    std::string text;
    for (const char* at = picture; *at != '\0';) {
        char letter = *at;
        int run = 1;
        while (at[run] == letter) {
            ++run;
        }
        at += run;
        switch (letter) {
            case 'y': AppendNumber(fields.year, 4, &text); break;
            case 'M': AppendNumber(fields.month, run, &text); break;
            case 'd': AppendNumber(fields.day, run, &text); break;
            case 'H': AppendNumber(fields.hour, run, &text); break;
            case 'h': AppendNumber(fields.hour % 12 == 0 ? 12 : fields.hour % 12, run, &text); break;
            case 'm': AppendNumber(fields.minute, run, &text); break;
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
    text->clear();
    const LocaleForms* forms = FindForms(dashLocale);
    if (forms == nullptr || year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month)) {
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
    if (forms == nullptr || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59) {
        return false;
    }
    Fields fields;
    fields.hour = hour;
    fields.minute = minute;
    fields.forms = forms;
    *text = Expand(forms->shortTime, fields);
    return true;
}

}  // namespace qvhost
