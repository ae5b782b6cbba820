// The current GMT time and its 14-digit text, for the file and log code.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "qvclock.h"

inline int64_t QvNowGmtMillis() {
    return qvhost::GetClock()->NowGmtMilliseconds();
}

// "YYYYMMDDhhmmss" of a GMT time into a 15-byte buffer.
inline void QvGmtStamp(int64_t gmtMillis, char* buffer) {
    using namespace std::chrono;
    sys_time<milliseconds> time{milliseconds{gmtMillis}};
    sys_days day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss<milliseconds> clock{time - day};
    char text[64];
    snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()) % 10000,
             static_cast<unsigned>(date.month()) % 100, static_cast<unsigned>(date.day()) % 100,
             static_cast<int>(clock.hours().count()) % 100,
             static_cast<int>(clock.minutes().count()) % 100,
             static_cast<int>(clock.seconds().count()) % 100);
    for (int i = 0; i < 15; ++i) {
        buffer[i] = i < 14 ? text[i] : '\0';
    }
}
