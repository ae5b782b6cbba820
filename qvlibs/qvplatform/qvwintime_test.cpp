#include "qvwintime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qvclock.h"

namespace {

// Installs a test clock and a time zone for the test's lifetime.
class QvWinTimeTest : public ::testing::Test {
protected:
    void SetZone(const char* zone) { setenv("TZ", zone, 1); }
    void SetUp() override {
        const char* tz = getenv("TZ");
        // An unset TZ means the system's zone and an empty one means GMT, so the flag is kept
        // beside the text.
        hadTz_ = tz != nullptr;
        oldTz_ = tz != nullptr ? tz : "";
        previous_ = qvhost::SetClock(&clock_);
    }
    void TearDown() override {
        // clock_ is a member of the fixture, so it must not stay installed once the fixture is
        // destroyed.
        qvhost::SetClock(previous_);
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }

    qvhost::QvTestClock clock_{1709210096000};  // 2024-02-29 12:34:56 GMT, a Thursday
    qvhost::QvClock* previous_ = nullptr;
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(QvWinTimeTest, SystemTimeComesFromTheClock) {
    qvhost::QvSystemTime t = qvhost::GetSystemTimeNow();
    EXPECT_EQ(2024, t.year);
    EXPECT_EQ(2, t.month);
    EXPECT_EQ(29, t.day);
    EXPECT_EQ(4, t.dayOfWeek);
    EXPECT_EQ(12, t.hour);
    EXPECT_EQ(34, t.minute);
    EXPECT_EQ(56, t.second);
    clock_.SetLocalOffsetMilliseconds(-3600000);
    EXPECT_EQ(11, qvhost::GetLocalTimeNow().hour);
    EXPECT_EQ((1709210096000 + 11644473600000) * 10000, qvhost::GetSystemTimeAsFileTimeNow());
}

TEST_F(QvWinTimeTest, ZoneWithoutDaylightSavingHasNoRules) {
    SetZone("UTC0");
    qvhost::QvTimeZoneInformation zone;
    EXPECT_EQ(qvhost::kTimeZoneIdUnknown, qvhost::GetTimeZoneInformation(&zone));
    EXPECT_EQ(0, zone.bias);
    EXPECT_EQ(0, zone.standardDate.month);
    EXPECT_EQ("UTC", zone.standardName);
}

TEST_F(QvWinTimeTest, DaylightSavingRulesAreTheLastSundaysOfMarchAndOctober) {
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    qvhost::QvTimeZoneInformation zone;
    EXPECT_EQ(qvhost::kTimeZoneIdStandard, qvhost::GetTimeZoneInformation(&zone));
    // POSIX counts hours west of GMT, so CET-1 lies one hour east: GMT = local - 60 minutes.
    EXPECT_EQ(-60, zone.bias);
    EXPECT_EQ(-60, zone.daylightBias);
    EXPECT_EQ("CET", zone.standardName);
    EXPECT_EQ("CEST", zone.daylightName);
    EXPECT_EQ(3, zone.daylightDate.month);
    EXPECT_EQ(5, zone.daylightDate.day);
    EXPECT_EQ(0, zone.daylightDate.dayOfWeek);
    // The TZ text names no hour for March; POSIX then takes 02:00.
    EXPECT_EQ(2, zone.daylightDate.hour);
    EXPECT_EQ(10, zone.standardDate.month);
    EXPECT_EQ(5, zone.standardDate.day);
    EXPECT_EQ(3, zone.standardDate.hour);
    clock_.SetGmtMilliseconds(1719000000000);  // June 2024
    EXPECT_EQ(qvhost::kTimeZoneIdDaylight, qvhost::GetDynamicTimeZoneInformation(&zone));
    // The summer hour stays in daylightBias: -60 + -60 = -120 minutes for CEST.
    EXPECT_EQ(-60, zone.bias);
}

TEST_F(QvWinTimeTest, CLibraryTimesOfAnInstant) {
    SetZone("UTC0");
    qvhost::QvCLibraryTimes times = qvhost::GetCLibraryTimes(1709210096);
    EXPECT_EQ("Thu Feb 29 12:34:56 2024\n", times.gmtText);
    EXPECT_EQ(times.gmtText, times.localText);
    EXPECT_EQ(0, times.isDst);
}

}  // namespace
