/*
 * Tests the writer and reader of the inheritance progress file against real files in the test data
 * folder. A test clock replaces the process-wide one during each test, so the written times are
 * fixed and the retry sleeps can be counted instead of waited for. The cases cover the exact text
 * and its way back, a file too short to use, a missing attribute and a missing file.
 */
#include "state/qvinheritprogress.h"

#include <gtest/gtest.h>

#include <string>

#include "qvclock.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

namespace {

constexpr char kProgress[] = "qvinherit\\qv_ibs_progress.xml";

class InheritProgressTest : public QvStateTest {
protected:
    // The base class is set up first and torn down last, so the test clock is in place only inside
    // the base's own lifetime. The previous clock must be put back because clock_ dies with the
    // fixture.
    void SetUp() override {
        QvStateTest::SetUp();
        previous_ = qvhost::SetClock(&clock_);
    }
    void TearDown() override {
        qvhost::SetClock(previous_);
        QvStateTest::TearDown();
    }
    // Copies the strings out even when the read fails, so a test can check what a partial read
    // left behind.
    bool Read(QvIbsProgress* out, QvString* whole = nullptr) {
        QvString code, stage, dateTime;
        const bool ok = QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
            &out->progOutOfThousand, &out->ibsFinalResult, &code, &stage, &dateTime, whole);
        out->currentIbs = code.GetCStr();
        out->inheritStage = stage.GetCStr();
        out->ibsFileDateTime = dateTime.GetCStr();
        return ok;
    }

    qvhost::QvTestClock clock_{1709210096000};  // 2024-02-29 12:34:56 GMT
    qvhost::QvClock* previous_ = nullptr;
};

TEST_F(InheritProgressTest, WritesTheFiveLinesAndReadsThemBack) {
    QvIbsProgress written;
    written.currentIbs = "ibs_a1b2c3d4e5f6a7b8c9d0e1f2";
    written.ibsFileDateTime = "20240229123456";
    written.inheritStage = kIbsStageDownloading;
    written.progOutOfThousand = 250;
    written.numBytesDownloaded = 1234567;
    written.lastDownloadRequestSuccessful = true;
    ASSERT_TRUE(QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(written));
    // Compares the whole text, since other readers look attributes up by name. Fields the test did
    // not set appear as 0, and both write times come from the fixed clock.
    EXPECT_EQ(ReadData(kProgress),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
              "<info gmt_date_time_this_file_written=\"20240229123456\" "
              "gmt_millis_this_file_written=\"1709210096000\" />\n"
              "<status current_ibs=\"ibs_a1b2c3d4e5f6a7b8c9d0e1f2\" "
              "ibs_file_datetime=\"20240229123456\" inherit_stage=\"tbs_downloading\" "
              "prog_out_of_thousand=\"250\" ibs_final_result=\"0\" millis_since_start=\"0\" "
              "num_bytes_downloaded=\"1234567\" tot_num_bytes_in_ibs_file=\"0\" "
              "current_clump_number=\"0\" num_clumps_total=\"0\" "
              "last_download_request_successful=\"true\" download_reqest_count=\"0\" "
              "num_bytes_in_each_download_piece=\"0\" download_kbits_per_sec=\"0\" />\n"
              "</contents>\n");
    // The temporary file must have been moved, not copied, onto the real name.
    EXPECT_FALSE(DataExists(std::string(kProgress) + ".tmp"));
    QvIbsProgress read;
    ASSERT_TRUE(Read(&read));
    EXPECT_EQ(read.currentIbs, written.currentIbs);
    EXPECT_EQ(read.inheritStage, "tbs_downloading");
    EXPECT_EQ(read.progOutOfThousand, 250);
    EXPECT_EQ(read.ibsFileDateTime, "20240229123456");
}

// "<contents>" has exactly 10 characters, and the reader wants more than 10, so this is the
// longest text still refused.
TEST_F(InheritProgressTest, ATinyFileIsRetriedTwentyTimesThenRefused) {
    ASSERT_TRUE(WriteData(kProgress, "<contents>"));
    QvIbsProgress read;
    EXPECT_FALSE(Read(&read));
    // The reader sleeps after each failed try, the last included: 20 sleeps of 100 ms make the
    // 2000 ms below.
    EXPECT_EQ(clock_.SleepCount(), 20);
    EXPECT_EQ(clock_.SleptMilliseconds(), 2000);
}

// Only ibs_file_datetime is absent, and it is the last attribute looked up, so the other four
// values and the whole text are already set when the read fails. A final result of 6 does not stop
// the read either.
TEST_F(InheritProgressTest, AMissingAttributeStopsTheReadButKeepsWhatCameBefore) {
    ASSERT_TRUE(
        WriteData(kProgress,
                  "<contents>\n<status current_ibs=\"ibs_x\" inherit_stage=\"tbs_unpacking\" "
                  "prog_out_of_thousand=\"525\" ibs_final_result=\"6\" />\n</contents>\n"));
    QvIbsProgress read;
    QvString whole;
    EXPECT_FALSE(Read(&read, &whole));
    EXPECT_EQ(read.ibsFinalResult, 6);
    EXPECT_EQ(read.progOutOfThousand, 525);
    EXPECT_EQ(read.inheritStage, "tbs_unpacking");
    EXPECT_NE(std::string(whole.GetCStr()).find("ibs_x"), std::string::npos);
}

// Zero sleeps show that a missing file skips the retry loop, which callers that poll for the file
// rely on.
TEST_F(InheritProgressTest, NoFileIsFalseAtOnce) {
    QvIbsProgress read;
    EXPECT_FALSE(Read(&read));
    EXPECT_EQ(clock_.SleepCount(), 0);
}

}  // namespace
