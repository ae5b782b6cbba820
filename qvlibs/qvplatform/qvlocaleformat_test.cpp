/*
 * Checks the formatting functions against literal expected strings: the short forms of eleven
 * locales, the dates and times that must be refused, time pictures and the invariant locale. One
 * further test covers the thread execution state, which the setter changes and whose former value
 * it returns. That test expects to start from kEsContinuous and ends by setting it again, so a
 * test added before it on the same thread must not leave another lasting request behind.
 */
#include "qvlocaleformat.h"

#include <gtest/gtest.h>

#include <string>

#include "qvexecutionstate.h"

// 9 February has a one-digit day and month, so it shows both the order of the fields and whether
// they are zero-padded; 09:05 does the same for the hour, and 21:45 tells a 12-hour clock from a
// 24-hour one.
TEST(QvLocaleFormatTest, ShortDatesAndTimesOfEachLocale) {
    struct Case {
        const char* locale;
        const char* morningDate;  // 2024-02-09
        const char* morning;      // 09:05
        const char* evening;      // 21:45
    } cases[] = {
        {"en-US", "2/9/2024", "9:05 AM", "9:45 PM"},
        {"ja-JP", "2024/02/09", "9:05", "21:45"},
        {"zh-TW", "2024/2/9", "上午 09:05", "下午 09:45"},
        {"zh-CN", "2024/2/9", "9:05", "21:45"},
        {"ko-KR", "2024-02-09", "오전 9:05", "오후 9:45"},
        {"fr-FR", "09/02/2024", "09:05", "21:45"},
        {"de-DE", "09.02.2024", "09:05", "21:45"},
        {"es-ES", "09/02/2024", "9:05", "21:45"},
        {"it-IT", "09/02/2024", "09:05", "21:45"},
        {"ru-RU", "09.02.2024", "9:05", "21:45"},
        {"pt-BR", "09/02/2024", "09:05", "21:45"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_TRUE(qvhost::FormatShortDate(c.locale, 2024, 2, 9, &text));
        EXPECT_EQ(c.morningDate, text) << c.locale;
        // Second 59 must neither appear nor round the minute up: 09:05:59 stays 09:05.
        EXPECT_TRUE(qvhost::FormatTimeWithoutSeconds(c.locale, 9, 5, 59, &text));
        EXPECT_EQ(c.morning, text) << c.locale;
        EXPECT_TRUE(qvhost::FormatTimeWithoutSeconds(c.locale, 21, 45, 0, &text));
        EXPECT_EQ(c.evening, text) << c.locale;
    }
    std::string text;
    // Hours 0 and 12 both show as 12 on a 12-hour clock, so only the marker tells them apart.
    EXPECT_TRUE(qvhost::FormatTimeWithoutSeconds("en-US", 0, 0, 0, &text));
    EXPECT_EQ("12:00 AM", text);
    EXPECT_TRUE(qvhost::FormatTimeWithoutSeconds("en-US", 12, 30, 0, &text));
    EXPECT_EQ("12:30 PM", text);
}

// The dates sit on the edges of the rules: 1900 divides by 100 but not by 400 and has no 29
// February, while 2000 divides by 400 and has one; 1601 is the first year accepted.
TEST(QvLocaleFormatTest, RefusesWhatIsNoRealDateOrTime) {
    struct Case {
        int year, month, day;
        bool ok;
    } dates[] = {
        {2024, 2, 29, true}, {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
        {1601, 1, 1, true},  {1600, 12, 31, false}, {2024, 0, 1, false}, {2024, 13, 1, false},
        {2024, 4, 31, false}, {2024, 1, 0, false},
    };
    for (const auto& d : dates) {
        // Filled beforehand, so that a refusal which left the text untouched would fail the check
        // for an empty one.
        std::string text = "stale";
        EXPECT_EQ(d.ok, qvhost::FormatShortDate("en-US", d.year, d.month, d.day, &text))
            << d.year << "-" << d.month << "-" << d.day;
        if (!d.ok) {
            EXPECT_EQ("", text);
        }
    }
    std::string text;
    EXPECT_FALSE(qvhost::FormatTimeWithoutSeconds("en-US", 24, 0, 0, &text));
    EXPECT_FALSE(qvhost::FormatTimeWithoutSeconds("en-US", 1, 60, 0, &text));
    EXPECT_FALSE(qvhost::FormatTimeWithoutSeconds("en-US", 1, 0, 60, &text));
    EXPECT_FALSE(qvhost::FormatShortDate("xx-XX", 2024, 1, 1, &text));
    EXPECT_FALSE(qvhost::FormatShortDate(nullptr, 2024, 1, 1, &text));
}

TEST(QvExecutionStateTest, OnlyContinuousRequestsLast) {
    EXPECT_EQ(qvhost::kEsContinuous, qvhost::GetThreadExecutionState());
    // The setter answers the state from before the call, so this request shows up only in the
    // result of the next call.
    EXPECT_EQ(qvhost::kEsContinuous,
              qvhost::SetThreadExecutionState(qvhost::kEsContinuous | qvhost::kEsSystemRequired));
    // A one-time request leaves the lasting state alone.
    EXPECT_EQ(qvhost::kEsContinuous | qvhost::kEsSystemRequired,
              qvhost::SetThreadExecutionState(qvhost::kEsDisplayRequired));
    EXPECT_EQ(qvhost::kEsContinuous | qvhost::kEsSystemRequired, qvhost::GetThreadExecutionState());
    // kEsContinuous alone replaces the lasting state and so ends the system request made above.
    qvhost::SetThreadExecutionState(qvhost::kEsContinuous);
    EXPECT_EQ(qvhost::kEsContinuous, qvhost::GetThreadExecutionState());
}

TEST(QvLocaleFormatTest, TimePicturesAndTheInvariantLocale) {
    std::string text;
    EXPECT_TRUE(qvhost::FormatTimeWithPicture("ja-JP", "tt h:mm", 12, 34, 0, &text));
    EXPECT_EQ("午後 12:34", text);
    // The short form of zh-CN has no marker (09:05 gives "9:05"), so the marker here comes from
    // the picture.
    EXPECT_TRUE(qvhost::FormatTimeWithPicture("zh-CN", "tt h:mm", 9, 5, 0, &text));
    EXPECT_EQ("上午 9:05", text);
    EXPECT_TRUE(qvhost::FormatInvariantLongDate(2021, 5, 27, &text));
    EXPECT_EQ("Thursday, 27 May 2021", text);
    EXPECT_TRUE(qvhost::FormatInvariantLongDate(2024, 2, 29, &text));
    EXPECT_EQ("Thursday, 29 February 2024", text);
    EXPECT_TRUE(qvhost::FormatInvariantTime(7, 8, 9, &text));
    EXPECT_EQ("07:08:09", text);
    // The text still holds "07:08:09" here, so finding it empty proves that the refusal cleared
    // it.
    EXPECT_FALSE(qvhost::FormatInvariantLongDate(2023, 2, 29, &text));
    EXPECT_EQ("", text);
    EXPECT_FALSE(qvhost::FormatInvariantTime(24, 0, 0, &text));
    EXPECT_FALSE(qvhost::FormatTimeWithPicture("xx-XX", "H:mm", 1, 2, 3, &text));
}
