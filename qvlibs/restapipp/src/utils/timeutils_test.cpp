/*
 * Checks the date and duration texts against a sandbox clock whose time and local offset the tests
 * control, so no result depends on the host's zone or the moment of the run. Each test that needs
 * the clock makes its own sandbox; the duration tests need none, as they only do arithmetic on
 * their arguments.
 */
#include "utils/timeutils.h"

#include <gtest/gtest.h>

#include "qvsandbox.h"

namespace restapipp {
namespace {

// In milliseconds, the unit in which the sandbox clock takes its offset.
constexpr int64_t kHour = 3600 * 1000;

TEST(TimeUtilsTest, FormatsLocalTimeOfTheSuitesClock) {
    QvSandbox sandbox;  // 2024-02-29 12:34:56 GMT
    EXPECT_EQ(TimeUtils::FormatTime(0), "2024-02-29 12:34:56");
    sandbox.Clock().SetLocalOffsetMilliseconds(kHour);
    EXPECT_EQ(TimeUtils::FormatTime(0, "%Y%m%d_%H%M%S"), "20240229_133456");
    EXPECT_EQ(TimeUtils::FormatTime(0, ""), "");
    // One day after the start of 1970 is midnight GMT, and the offset of one hour set above is
    // added to it.
    EXPECT_EQ(TimeUtils::FormatTime(86400), "1970-01-02 01:00:00");
    // January's 31 days and 29 in February make this the 60th day of the year.
    EXPECT_EQ(TimeUtils::FormatTime(0, "%a %b %j"), "Thu Feb 060");
    EXPECT_EQ(TimeUtils::FormatTicksWithMillis(16148637090420000), "2021-03-04 14:15:09.042");
}

TEST(TimeUtilsTest, ReadsDisplayDatesAsLocalTime) {
    QvSandbox sandbox;
    sandbox.Clock().SetLocalOffsetMilliseconds(-5 * kHour);
    // 2021-01-05 00:00 local is 05:00 GMT.
    const int64_t midnight = 1609822800;
    struct Case {
        const char* text;
        int64_t seconds;
    };
    // The last five rows each break one part of the shape: the commas, the AM/PM marker, the day,
    // the colon, and the day's digits. February 30 is no such error; it counts on to March 2,
    // which is 56 days after January 5.
    const Case cases[] = {
        {"Jan 5, 2021, 1:30 PM", midnight + 13 * 3600 + 30 * 60},
        {"Jan 5, 2021, 12:10 AM", midnight + 10 * 60},
        {"Jan 5, 2021, 12:10 PM", midnight + 12 * 3600 + 10 * 60},
        {"jan 5, 2021, 11:59 pm", midnight + 23 * 3600 + 59 * 60},
        {"Feb 30, 2021, 1:00 AM", midnight + 56 * 86400 + 3600},
        {"Jan 5 2021 1:30 PM", 0},
        {"Jan 5, 2021, 1:30", 0},
        {"Jan, 2021, 1:30 PM", 0},
        {"Jan 5, 2021, 1-30 PM", 0},
        {"Jan x, 2021, 1:30 PM", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeUtils::ParseDisplayDate(c.text), c.seconds) << c.text;
    }
    EXPECT_EQ(TimeUtils::MonthIndexFromName("DEC"), 11);
    EXPECT_EQ(TimeUtils::MonthIndexFromName("month"), 0);
    EXPECT_TRUE(TimeUtils::IsPm("pM"));
    EXPECT_FALSE(TimeUtils::IsPm("AM"));
}

TEST(TimeUtilsTest, FormatsDurationsLikeAClock) {
    EXPECT_EQ(TimeUtils::FormatDuration(59.9f), "00:00:59");
    EXPECT_EQ(TimeUtils::FormatDuration(3600), "01:00:00");
    EXPECT_EQ(TimeUtils::FormatDuration(40000), "11:06:40");
    EXPECT_EQ(TimeUtils::FormatDuration(442801), "123:00:01");
    // 123456789 ticks are 12345.6789 milliseconds; the fraction is cut off and not rounded, which
    // leaves 12.345.
    EXPECT_EQ(TimeUtils::FormatElapsed(0, 123456789, false), "12.345");
    EXPECT_EQ(TimeUtils::FormatElapsed(0, 754567890, true), "00:01:15");
}

// Durations of any length keep every millisecond and every second: no
// single-precision float on the way (1,234,567.891 s once came out as
// 1234567.875, and a clock text a second off).
TEST(TimeUtilsTest, LongDurationsKeepEveryMillisecond) {
    constexpr int64_t kTicksPerMillisecond = 10000;
    struct Case {
        int64_t millis;
        const char* seconds;
        const char* clock;
    };
    // 16777216 is 2 to the power of 24, from where single precision no longer holds every whole
    // number. The negative row keeps its sign as a number but reads as zero on the clock.
    const Case cases[] = {
        {1234567891, "1234567.891", "342:56:07"},
        {16777216999, "16777216.999", "4660:20:16"},
        {86399999, "86399.999", "23:59:59"},
        {1, "0.001", "00:00:00"},
        {0, "0.000", "00:00:00"},
        {-1500, "-1.500", "00:00:00"},
    };
    // A present-day start makes the tick counts exceed 2 to the power of 53, so passing them
    // through a double could lose digits as well.
    const int64_t start = 1709210096000 * kTicksPerMillisecond;
    for (const Case& c : cases) {
        const int64_t end = start + c.millis * kTicksPerMillisecond;
        EXPECT_EQ(TimeUtils::FormatElapsed(start, end, false), c.seconds) << c.millis;
        EXPECT_EQ(TimeUtils::FormatElapsed(start, end, true), c.clock) << c.millis;
    }
}

}  // namespace
}  // namespace restapipp
