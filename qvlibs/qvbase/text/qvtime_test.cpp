/*
 * Checks the time conversions in both directions against fixed values, then the current-time
 * functions, the formatting helpers and the short host names. The conversion tests are tables of
 * moments picked at the edges: leap days, the years 1900, 2000 and 2100, moments before 1970, and
 * the first and last that can be written. Tests that need a known clock or host name create a
 * QvSandbox, set it up and read the values back through the ordinary functions.
 */
#include "text/qvtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/qvnet.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

// The values can be checked by counting days: 1968-03-01 lies 306 + 365 = 671 days before
// 1970-01-01, and -671 * 86400000 = -57974400000. Texts of a wrong length or with a bad month give
// 0, the same value as 1970-01-01 itself.
TEST(QvTimeTest, TextsConvertToGmtMillis) {
    struct Case {
        const char* text;
        int64_t millis;
    } cases[] = {
        {"19700101", 0},
        {"19700102000000", 86400000},
        {"20000301", 951868800000},
        {"20240229123456", 1709210096000},
        {"20240301", 1709251200000},
        {"20231231235959", 1704067199000},
        {"19691231235959", -1000},
        {"19680301", -57974400000},  // before 1970, after a leap day
        {"19000301", -2203891200000},
        {"21000228", 4107456000000},
        {"21000301", 4107542400000},  // 2100 has no 29 February: one day later
        {"21000229", 4107542400000},  // which the day carries into
        {"21010101", 4133980800000},
        {"2024022912345", 0},  // 13 characters
        {"202402291234", 0},   // 12
        {"2024022", 0},
        {"", 0},
        {"20241301", 0},                    // month 13
        {"20240001", 0},                    // month 0
        {"2024ab01", 0},                    // month unreadable: 0
        {"20240229xx0000", 1709164800000},  // unreadable hour counts as 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimestampToGmtMillis(c.text), c.millis) << c.text;
    }
    EXPECT_EQ(TimestampToGmtMillis(nullptr), 0);
}

// Milliseconds are dropped toward the past, not toward zero: 999 ms after a second keeps that
// second, and -1 is the last second of 1969.
TEST(QvTimeTest, MillisConvertToFourteenDigitTexts) {
    struct Case {
        int64_t millis;
        const char* text;
    } cases[] = {
        {0, "19700101000000"},
        {1709210096000, "20240229123456"},
        {1709210096999, "20240229123456"},
        {1709251199999, "20240229235959"},
        {1709251200000, "20240301000000"},
        {-1, "19691231235959"},
        {951868800000, "20000301000000"},
        {4107456000000 + 86399000, "21000228235959"},
        {4107542400000, "21000301000000"},
        {-11644473600000, "16010101000000"},
        {-11644473600001, "00000000000000"},  // before the file-time epoch
        {253402300799999, "99991231235959"},
        {253402300800000, "00000000000000"},  // five-digit year
        {INT64_MAX, "00000000000000"},
        {INT64_MIN, "00000000000000"},
    };
    for (const Case& c : cases) {
        // One byte more than the functions may use; it keeps its '#' unless something is written
        // past the terminator.
        char text[kDateTimeCharsSize + 1];
        std::memset(text, '#', sizeof text);
        GmtMillisToDateTimeChars(text, c.millis);
        EXPECT_STREQ(text, c.text) << c.millis;
        EXPECT_EQ(text[kDateTimeCharsSize], '#') << "wrote past the buffer";
        // The old text makes sure the result replaces it.
        QvString str("old");
        GmtMillisToDateTimeStr(&str, c.millis);
        EXPECT_STREQ(str.GetCStr(), c.text);
    }
    // Null outputs must simply return.
    GmtMillisToDateTimeChars(nullptr, 0);
    GmtMillisToDateTimeStr(nullptr, 0);
}

TEST(QvTimeTest, TextRoundTripsEveryDayAcrossLeapYears) {
    // 1896 to 2104: every leap-year rule, both centuries.
    for (int64_t day = -27029; day < 49310; ++day) {
        char text[kDateTimeCharsSize];
        GmtMillisToDateTimeChars(text, day * 86400000 + 45296000);  // 12:34:56
        // Checks both directions against each other, so a leap-year error in either one shows up.
        // An assertion, so that the first wrong day ends the loop instead of tens of thousands of
        // days being reported.
        ASSERT_EQ(TimestampToGmtMillis(text), day * 86400000 + 45296000) << text;
    }
}

// January 1 to March 1 is 31 + 28 = 59 days, or 60 in a leap year; 2000 is one and 2100 is not.
// One second across midnight is no whole day in either direction. "bad" has neither valid length
// and reads as moment 0, which lies 19723 days before 2024-01-01.
TEST(QvTimeTest, DaysBetweenTextsRoundTowardZero) {
    struct Case {
        const char* from;
        const char* to;
        int64_t days;
    } cases[] = {
        {"20240101", "20240301", 60},
        {"20240301", "20240101", -60},
        {"20230101", "20230301", 59},
        {"21000101", "21000301", 59},
        {"20000101", "20000301", 60},
        {"20240101235959", "20240102000000", 0},
        {"20240102000000", "20240101235959", 0},
        {"20240101", "20250101", 366},
        {"20240101", "bad", -19723},  // an unreadable text is 1970
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumDaysBetweenTimestamps(c.from, c.to), c.days) << c.from << " " << c.to;
    }
}

TEST(QvTimeTest, CurrentTimesComeFromTheInstalledClock) {
    QvSandbox sandbox;  // 2024-02-29 12:34:56 GMT
    // Five hours west of Greenwich, so 12:34:56 GMT reads 07:34:56 in local time.
    sandbox.Clock().SetLocalOffsetMilliseconds(-5 * 3600000);
    EXPECT_EQ(GetCurrentGmtMillis(), kSandboxStartGmtMillis);
    EXPECT_EQ(GetLocalTimeOffsetMillis(), -5 * 3600000);
    EXPECT_EQ(GmtMillisToLocalMillis(1000), 1000 - 5 * 3600000);

    char gmt[kDateTimeCharsSize], local[kDateTimeCharsSize];
    GetGmtDateTimeChars(gmt);
    GetLocalDateTimeChars(local);
    EXPECT_STREQ(gmt, "20240229123456");
    EXPECT_STREQ(local, "20240229073456");

    // The sandbox clock moves ahead without waiting. Twelve hours on, the GMT date is already 1
    // March while local time, 19:34:56, is still on 29 February, so a mix-up of the two would
    // show.
    QvSleep(12 * 3600000);  // into 1 March, at once
    QvString text;
    GetGmtDateTimeStr(&text);
    EXPECT_STREQ(text.GetCStr(), "20240301003456");
    GetLocalDateTimeStr(&text);
    EXPECT_STREQ(text.GetCStr(), "20240229193456");
    GetGmtDateStr(&text);
    EXPECT_STREQ(text.GetCStr(), "20240301");
    EXPECT_EQ(sandbox.Clock().SleptMilliseconds(), 12 * 3600000);

    GetGmtDateTimeChars(nullptr);
    GetLocalDateTimeStr(nullptr);
    GetGmtDateStr(nullptr);
}

TEST(QvTimeTest, FileTimesConvertBothWays) {
    EXPECT_EQ(FileTimeToGmtMillis(116444736000000000), 0);
    EXPECT_EQ(GmtMillisToFileTime(0), 116444736000000000);
    // One millisecond is 10000 file-time units, so going there and back loses nothing.
    EXPECT_EQ(FileTimeToGmtMillis(GmtMillisToFileTime(1709210096123)), 1709210096123);
}

// Hours 0 and 12 both read as 12 and differ only in AM and PM. The first case is 22:13:20, so it
// also shows that 22 becomes 10 and that the seconds are dropped.
TEST(QvTimeTest, UsDateTimeTextUsesTheTwelveHourClock) {
    struct Case {
        int64_t millis;
        const char* text;
    };
    const Case cases[] = {
        {1700000000000, "11/14/2023 10:13 PM"},
        {0, "01/01/1970 12:00 AM"},
        {43200000, "01/01/1970 12:00 PM"},
        {1709210096000, "02/29/2024 12:34 PM"},
        {-11644473600001, ""},  // before 1601
    };
    for (const Case& c : cases) {
        QvString text("stale");
        MillisToUsDateTimeStr(&text, c.millis);
        EXPECT_STREQ(text.GetCStr(), c.text) << c.millis;
    }
    MillisToUsDateTimeStr(nullptr, 0);
}

TEST(QvTimeTest, FormatsIntoStandardStrings) {
    EXPECT_EQ(FormatStdString("%s=%d", "count", 42), "count=42");
    // Long enough to show that the result is sized by measuring and not cut at a small fixed
    // buffer.
    EXPECT_EQ(FormatStdString("%s", std::string(5000, 'x').c_str()).size(), 5000u);
    EXPECT_EQ(FormatStdString("%s", ""), "");
    // A wide character the C locale cannot write makes formatting fail.
    EXPECT_EQ(FormatStdString("a%lsb", L"\x4E2D"), "");
}

TEST(QvNetTest, ShortHostNameIsLowerCaseFirstLabel) {
    struct Case {
        const char* full;
        const char* shortName;
    } cases[] = {
        {"Office-PC.example.com", "office-pc"},
        {"LAPTOP", "laptop"},
        {".example.com", "unknown"},
        {"", "unknown"},
        {nullptr, "unknown"},
    };
    for (const Case& c : cases) {
        // The old text must not survive, not even for a null name.
        QvString name("old");
        QvNet::ShortHostNameOf(c.full, &name);
        EXPECT_STREQ(name.GetCStr(), c.shortName);
    }
    // A test sets the name the suite sees through the sandbox.
    {
        QvSandbox sandbox;
        sandbox.SetHostName("Ann-PC.example.org");
        QvString set;
        QvNet::GetShortHostName(&set);
        EXPECT_STREQ(set.GetCStr(), "ann-pc");
    }
    QvString first, second;
    QvNet::GetShortHostName(&first);
    QvNet::GetShortHostName(&second);
    // The name of the machine running the test is not known, so only its properties are checked:
    // not empty, no dot, and the same on each call.
    EXPECT_FALSE(first.IsEmpty());
    EXPECT_FALSE(first.ContainsChar('.'));
    EXPECT_TRUE(first.Equals(&second));
    QvNet::GetShortHostName(nullptr);
}

}  // namespace
