// The upload success counters, their per-day history and its report strings.
#include "pass/qvuploadsuccess.h"

#include <gtest/gtest.h>

#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvrunguards.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

// Spelt out here instead of asked from the code under test, so a change of the folder or file name
// there makes these tests fail.
constexpr char kHistory[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\qvstat_upload_success.xml";
constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<upload_success_history>\n";
constexpr char kTail[] = "</upload_success_history>\n";

// One day line as the history must hold it, LF included. It has to match DayElement byte for byte,
// down to the attribute order and the space before "/>", because the tests compare whole files.
std::string Day(const char* date, int success, int busy, int room, int unknown) {
    return std::string("<one_upload_success_stat date_gmt=\"") + date + "\" num_upload_success=\"" +
           std::to_string(success) + "\" num_upload_fail_CvtTooBusy=\"" + std::to_string(busy) +
           "\" num_upload_fail_CvtNoRoom=\"" + std::to_string(room) +
           "\" num_upload_fail_UnknownReason=\"" + std::to_string(unknown) + "\" />\n";
}

class QvUploadSuccessTest : public ::testing::Test {
protected:
    // Clears what an earlier test may have left in static state, then makes the folder, since some
    // tests write the history before the code under test has run. The counters 3, 1, 0, 2 all
    // differ, so swapped attributes would show.
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        ForgetRunGuardStateForTesting();
        ASSERT_TRUE(
            QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata\\qvreports"));
        SetCounters(3, 1, 0, 2);
    }
    // The counters are globals and outlive the fixture, so they are put back to 0 for whatever
    // test runs next in the process.
    void TearDown() override {
        SetCounters(0, 0, 0, 0);
        ForgetRunGuardStateForTesting();
    }
    static void SetCounters(int64_t success, int64_t busy, int64_t room, int64_t unknown) {
        statSuccess = success;
        statFailcvtTooBusy = busy;
        statFailcvtNoRoom = room;
        statFailUnknown = unknown;
    }
    static bool CountersAreZero() {
        return statSuccess == 0 && statFailcvtTooBusy == 0 && statFailcvtNoRoom == 0 &&
               statFailUnknown == 0;
    }
    std::string History() { return sandbox_.ReadFile(kHistory); }

    // Must stay declared before log_, which is built from it; members are made in this order and
    // destroyed in the reverse one.
    QvSandbox sandbox_;  // today is 29 February 2024
    QvLogCapture log_{sandbox_};
};

TEST_F(QvUploadSuccessTest, AFirstFoldStartsTheHistory) {
    UpdateReportsUploadSuccessStats();
    EXPECT_EQ(std::string(kHead) + Day("20240229", 3, 1, 0, 2) + kTail, History());
    EXPECT_TRUE(CountersAreZero());
    EXPECT_EQ(0, global_firstBackupFirstFileUploadedMillis);  // the first time records nothing
}

TEST_F(QvUploadSuccessTest, TodayIsAddedToAndOldDaysAgeOut) {
    // Today's day is first and the oldest in the middle, so the expected text also proves the
    // sorting. Today becomes 10 + 3, 0 + 1, 1 + 0, 0 + 2 = 13, 1, 1, 2; December is 90 days back
    // and goes, 1 January is 59 days back and stays.
    ASSERT_TRUE(sandbox_.WriteFile(kHistory, std::string(kHead) + Day("20240229", 10, 0, 1, 0) +
                                                 Day("20231201", 5, 5, 5, 5) +
                                                 Day("20240101", 7, 0, 0, 0) + kTail));
    UpdateReportsUploadSuccessStats();
    EXPECT_EQ(
        std::string(kHead) + Day("20240101", 7, 0, 0, 0) + Day("20240229", 13, 1, 1, 2) + kTail,
        History());
    EXPECT_TRUE(CountersAreZero());
    EXPECT_EQ(sandbox_.Clock().NowGmtMilliseconds(), global_firstBackupFirstFileUploadedMillis);

    // A day not yet in the history is added.
    ASSERT_TRUE(
        sandbox_.WriteFile(kHistory, std::string(kHead) + Day("20240228", 1, 0, 0, 0) + kTail));
    // The fold above set the counters to 0, so this one needs new values.
    SetCounters(0, 4, 0, 0);
    UpdateReportsUploadSuccessStats();
    EXPECT_EQ(
        std::string(kHead) + Day("20240228", 1, 0, 0, 0) + Day("20240229", 0, 4, 0, 0) + kTail,
        History());
}

TEST_F(QvUploadSuccessTest, ADamagedHistoryIsDeletedAndTheCountersKept) {
    // Each text stops the fold at another point: no day element at all, a date of 4 characters, no
    // date, and today's date without counts, which gets as far as AddCountersToDay.
    const std::string cases[] = {
        std::string(kHead) + kTail,
        std::string(kHead) + "<one_upload_success_stat date_gmt=\"2024\" />\n" + kTail,
        std::string(kHead) + "<one_upload_success_stat />\n" + kTail,
        std::string(kHead) + "<one_upload_success_stat date_gmt=\"20240229\" />\n" + kTail,
    };
    for (const std::string& text : cases) {
        ASSERT_TRUE(sandbox_.WriteFile(kHistory, text));
        UpdateReportsUploadSuccessStats();
        EXPECT_FALSE(QvFile::FileExists(kHistory)) << text;
        // The counters are set only once, in SetUp, so a single case that cleared them would also
        // fail the cases after it.
        EXPECT_EQ(3, statSuccess) << text;
    }
    EXPECT_NE(std::string::npos,
              log_.Text().find("but failed to find xmlAttr_id=num_upload_success=\""));
}

TEST_F(QvUploadSuccessTest, AHistoryThatCannotBeReplacedKeepsTheCounters) {
    ASSERT_TRUE(
        sandbox_.WriteFile(kHistory, std::string(kHead) + Day("20240228", 1, 0, 0, 0) + kTail));
    {
        QvFaultyFileSystem faulty;
        // The 12 matches the attempts in WriteHistory. If the code tried more often than moves
        // fail here, a move would get through and the test would no longer reach the failure
        // branch.
        faulty.FailMoves(1, 12);
        UpdateReportsUploadSuccessStats();
    }
    EXPECT_EQ(3, statSuccess);
    // The old history is gone as well: a move that fails to the end deletes it, while the counters
    // above are kept.
    EXPECT_FALSE(QvFile::FileExists(kHistory));
    EXPECT_NE(std::string::npos,
              log_.Text().find("could not AtomicSwapIn_2 tmpFileName=" + std::string(kHistory) +
                               ".tmp, into fileName=" + kHistory));
}

// A history whose facts the disk refuses holds the counts of earlier days:
// it is read, not started afresh over them; one that cannot be read either
// stays as it is, and the counters wait for the next fold.
TEST_F(QvUploadSuccessTest, AHistoryThatCannotBeLookedAtIsNotStartedAfresh) {
    const std::string before = std::string(kHead) + Day("20240228", 1, 0, 0, 0) + kTail;
    ASSERT_TRUE(sandbox_.WriteFile(kHistory, before));
    {
        QvFaultyFileSystem faulty;
        // Far more failures than the 12 read attempts, so the fold cannot succeed merely by
        // waiting for the fault to end.
        faulty.FailFactsOf("qvstat_upload_success.xml", 1000);
        UpdateReportsUploadSuccessStats();
    }
    EXPECT_EQ(
        std::string(kHead) + Day("20240228", 1, 0, 0, 0) + Day("20240229", 3, 1, 0, 2) + kTail,
        History());
    EXPECT_TRUE(CountersAreZero());

    ASSERT_TRUE(sandbox_.WriteFile(kHistory, before));
    SetCounters(3, 1, 0, 2);
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qvstat_upload_success.xml", 1000);
        // Now the opens fail too, so the read ends as unreadable and not as missing. The fold must
        // then leave the file alone.
        faulty.FailOpens(1000, 5, "qvstat_upload_success.xml");
        UpdateReportsUploadSuccessStats();
    }
    EXPECT_EQ(before, History());
    EXPECT_EQ(3, statSuccess);
    EXPECT_NE(std::string::npos, log_.Text().find("bailing out because file exists but cannot "
                                                  "read it"));
}

TEST_F(QvUploadSuccessTest, ReportStringsOfTheWorstTheNearestAndAllDays) {
    QvString worst;
    QvString recent;
    QvString all;
    GetStatsPortal_UploadSuccessStrings(&worst, &recent, &all);
    EXPECT_STREQ("px_s0_b0_f0", worst.GetCStr());
    EXPECT_STREQ("px_s0_b0_f0", all.GetCStr());

    // The days cover the choices: 15 February has the highest share, 20 of 100; 28 February is
    // nearest, one day away; 27 February lacks the no-room count but still adds its 5 successes;
    // 26 February has no uploads and is skipped.
    ASSERT_TRUE(sandbox_.WriteFile(
        kHistory, std::string(kHead) + Day("20240210", 90, 10, 0, 0) +
                      Day("20240215", 80, 10, 5, 5) + Day("20240228", 999, 1, 0, 0) +
                      "<one_upload_success_stat date_gmt=\"20240227\" num_upload_success=\"5\" "
                      "num_upload_fail_CvtTooBusy=\"0\" num_upload_fail_UnknownReason=\"0\" />\n" +
                      Day("20240226", 0, 0, 0, 0) + kTail));
    GetStatsPortal_UploadSuccessStrings(&worst, &recent, &all);
    EXPECT_STREQ("ph_s80_b10_r5_f5_d20240215", worst.GetCStr());
    EXPECT_STREQ("p1_s999_b1_r0_f0_d20240228", recent.GetCStr());
    // The sums are 90 + 80 + 999 + 5 = 1174 successes and 21 + 5 + 5 = 31 failures; 31 of 1205 is
    // about 2.57 percent, which lies between 2 and 3 and gives 'c'.
    EXPECT_STREQ("pc_s1174_b21_r5_f5_d20240228", all.GetCStr());

    ASSERT_TRUE(sandbox_.WriteFile(
        kHistory, std::string(kHead) + "<one_upload_success_stat date_gmt=\"x\" />\n" + kTail));
    GetStatsPortal_UploadSuccessStrings(&worst, &recent, &all);
    EXPECT_STREQ("pz_s0_b0_f0", recent.GetCStr());
    EXPECT_TRUE(QvFile::FileExists(kHistory));  // reading deletes nothing
}

// The percentages sit on a bound or just beside it: 0.1 is still grade 1, and 0.10001 is already
// grade 2. The counts 1 to 4 all differ, so a count printed behind the wrong letter would show.
TEST(QvUploadGradeTest, GradeLettersByFailurePercentage) {
    struct Case {
        double percentage;
        const char* text;
    } cases[] = {
        {0.0, "p0_s1_b2_r3_f4_d20240229"},     {0.00009, "p0_s1_b2_r3_f4_d20240229"},
        {0.0001, "p1_s1_b2_r3_f4_d20240229"},  {0.1, "p1_s1_b2_r3_f4_d20240229"},
        {0.10001, "p2_s1_b2_r3_f4_d20240229"}, {1.0, "p9_s1_b2_r3_f4_d20240229"},
        {1.2, "pa_s1_b2_r3_f4_d20240229"},     {30.0, "pi_s1_b2_r3_f4_d20240229"},
        {30.5, "pj_s1_b2_r3_f4_d20240229"},
    };
    const QvString date("20240229");
    for (const Case& c : cases) {
        QvString text;
        FormatUploadSuccessReportString(&text, &date, c.percentage, 1, 2, 3, 4);
        EXPECT_STREQ(c.text, text.GetCStr()) << c.percentage;
    }
}

}  // namespace
