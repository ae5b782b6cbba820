// Time and locale texts of the diagnostics.
#include "diag/qvtimeinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qvscanner_test_support.h"
#include "system/qvsystem.h"

namespace {

// Each test gets a new fixture, and with it a new scanner_. TearDown runs while scanner_ still
// exists, because members are destroyed only after it, and it resets what QvSystem holds for the
// whole process, so that one test does not lean on the facts of another.
class QvTimeInfoTest : public ::testing::Test {
protected:
    void TearDown() override { QvSystem::ForgetProcessWideFactsForTesting(); }
    QvScannerSandbox scanner_;
};

// The cases sit on the edges of the units: 1023 is the last count shown in bytes, 1048575 is one
// byte short of a megabyte and so still 1023 KB, and 2199023255551 stays at 2047 GB. Results above
// 999 also show the separator of the locale.
TEST_F(QvTimeInfoTest, ByteCountsInTheirLargestWholeUnit) {
    struct Case {
        const char* locale;
        int64_t bytes;
        const char* text;
    } cases[] = {
        {"en_US", 1536, "1 KB"},
        {"en_US", 1023, "1,023 Bytes"},
        {"en_US", 5368709120, "5 GB"},
        {"en_US", 0, "0 Bytes"},
        {"en_US", 2199023255551, "2,047 GB"},
        {"de_DE", 2199023255551, "2.047 GB"},
        {"fr_FR", 1048575, "1 023 KB"},
    };
    for (const Case& c : cases) {
        // ASSERT ends the test if the locale cannot be set, since the texts that follow would be
        // compared under the wrong locale.
        ASSERT_TRUE(QvSystem::SetUiLocale(c.locale));
        QvString text;
        FormatByteCountWithUnit(&text, c.bytes);
        EXPECT_STREQ(c.text, text.GetCStr()) << c.bytes;
    }
}

TEST_F(QvTimeInfoTest, LocaleSamplesOfTheInterfaceLocale) {
    struct Case {
        const char* locale;
        const char* dateTime;
        const char* time;
        const char* date;
    } cases[] = {
        {"en_US", " 5/27/2021 12:34 PM", "12:34 PM", "5/27/2021"},
        {"ja_JP", " 2021/05/27 12:34", "午後 12:34", "2021/05/27"},
        {"de_DE", " 27.05.2021 12:34", "12:34", "27.05.2021"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QvSystem::SetUiLocale(c.locale));
        QvString text;
        FormatSampleDateTimeForUserLocale(&text);
        EXPECT_STREQ(c.dateTime, text.GetCStr()) << c.locale;
        // The time sample appends, so the date and time from the step before must be removed
        // first.
        text.Clear();
        FormatTimeOfDayForUserLocale(&text);
        EXPECT_STREQ(c.time, text.GetCStr()) << c.locale;
        // There is no Clear here on purpose: the string still holds the time, and the expected
        // text matches only if the date replaces it.
        FormatSampleDateForUserLocale(&text);
        EXPECT_STREQ(c.date, text.GetCStr()) << c.locale;
    }
}

TEST_F(QvTimeInfoTest, TimeReportOfAZoneWithoutDaylightSaving) {
    const char* old = getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC0", 1);
    QvString report = TimeDiagnosticsReport();
    // TZ is put back before the first expectation, and a variable that was not set before is
    // removed rather than left empty.
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    std::string text = report.GetCStr();
    // Position 0 is expected, so the report must begin with exactly this text. The two clock texts
    // and 1709210096000 ms all name 12:34:56 on 29 February 2024 in UTC.
    EXPECT_EQ(0u,
              text.find("\n-------- QvTime ---------\nLocal time:       20240229123456\n"
                        "GMT time:         20240229123456 (1709210096000 ms)\n"
                        "\n-------- stdclib ---------\nTime zone offset: 0 ms (0.000000 hours)\n"
                        "Local time:       Thu Feb 29 12:34:56 2024\n"
                        "GMT time:         Thu Feb 29 12:34:56 2024\nDST:              Inactive\n"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("GetLocalTime:            Thursday, 29 February 2024, 12:34:56\n"));
    const std::string noDst =
        "  Current DST type:   Unknown (TIME_ZONE_ID_UNKNOWN)\n"
        "  Bias from UTC:      0\n  Standard time zone: UTC\n"
        "  The current time zone doesn't use DST\n";
    // The same four lines fit both sections, because a zone without daylight saving leaves
    // AppendZone before the weekday makes a difference.
    EXPECT_NE(std::string::npos, text.find("GetTimeZoneInformation:\n" + noDst));
    EXPECT_NE(std::string::npos, text.find("GetDynamicTimeZoneInformation:\n" + noDst));
    // Only the start of the line is matched, as the answer and its two numbers are left open.
    EXPECT_NE(std::string::npos, text.find("GetSystemTimeAdjustment: disabled="));
}

TEST_F(QvTimeInfoTest, TimeZoneAnswersHaveTheirNames) {
    bool valid = false;
    EXPECT_STREQ("Standard time (TIME_ZONE_ID_STANDARD)", TimeZoneIdName(1, &valid).GetCStr());
    EXPECT_TRUE(valid);
    EXPECT_STREQ("Invalid (TIME_ZONE_ID_INVALID)", TimeZoneIdName(0xFFFFFFFF, &valid).GetCStr());
    EXPECT_FALSE(valid);
    // A default QvSystemTime has no date that can be written, but its time still gives eight
    // characters, which covers the error text with one empty half.
    qvhost::QvSystemTime bad;
    EXPECT_STREQ("ERROR converting to text: dateLen 0, timeLen 8",
                 LocalizedDateTimeText(bad).GetCStr());
}

}  // namespace
