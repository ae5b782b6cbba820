// Upload speed readers and the per-day estimate, over fixture report files.
#include "qvuploadestimates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvpanel_test_support.h"

namespace {

// Feeds the upload speed readers and the per-day estimate with small report and settings files
// written into the fixture's sandbox, and compares the answers. The arithmetic alone is tested
// without the fixture. The waiting and caching tests measure against the sandbox's clock, so retry
// pauses and cache ages can be checked to the millisecond. The paths here are relative to the
// state data directory, and the tests that loop over report files delete them before each case,
// because a reader may fall back from one file to the other.
constexpr char kMeasured[] = "qvreports\\qvperf_measured_upload.xml";
constexpr char kSpeedTest[] = "qvreports\\qvperf_lastspeedtest.txt";
constexpr char kLastFile[] =
    "qvlogs\\qvreports_lastfilestransmitted\\qvstat_lastfile_transmitted.xml";

class QvUploadEstimatesTest : public QvPanelTest {
protected:
    // The result is ignored on purpose: a report that was never written is already in the wanted
    // state.
    void Remove(const std::string& relative) {
        std::remove(sandbox_.HostPath(kStateDataDir + relative).c_str());
    }
    // A failed assertion leaves only this helper, so the calling test goes on after it.
    void Measured(const std::string& attributes) {
        ASSERT_TRUE(WriteData(kMeasured, "<perf " + attributes + " />"));
    }
};

TEST(QvUploadEstimateTest, RateTableAndTheSmallerOfRateAndSpeed) {
    struct Case {
        bool automatic;
        int32_t recommended;
        int32_t chosen;
        int32_t measured;
        int32_t workers;
        int64_t megabytes;
    };
    // First row: level 50 allows 256 kbit/s, less than the measured 10,000, so 256 × 2 × 86,400 /
    // 8,192 = 5,400. The rows for 800 and 32 kbit/s come to 8,437.5 and 337.5 and pin the
    // truncation. The last result does not fit a signed 32-bit integer, so narrowed arithmetic
    // would fail it.
    const Case cases[] = {
        {false, 0, 50, 10000, 2, 5400},   // exactly 50: 256 kbit/s
        {false, 0, 45, 10000, 2, 10800},  // 41 to 49: 512
        {false, 0, 51, 10000, 1, 5400},   // 51 to 60: 512
        {false, 0, 95, 800, 1, 8437},     // the measured speed limits
        {false, 0, 10, 10000, 1, 337},    // 32
        {false, 0, 11, 10000, 1, 675},    // 64
        {false, 0, 90, 10000, 1, 54000},  // 5,120
        {true, 50, 95, 10000, 4, 10800},  // automatic: the recommended level
        {false, 0, 100, 1048576, 200, 2211840000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.megabytes, EstimateMegabytesPerDay(c.automatic, c.recommended, c.chosen,
                                                       c.measured, c.workers))
            << c.chosen << " " << c.measured;
    }
    // Band edges: 91 is the first level of the top band and 40 the last one that gives 192.
    EXPECT_EQ(5120000, UploadRateForThrottleLevel(91));
    EXPECT_EQ(192, UploadRateForThrottleLevel(40));
}

TEST_F(QvUploadEstimatesTest, SettingsEstimateUsesFourWorkersWithAutomaticThrottle) {
    Measured("perf_in_kbits_per_sec_larger_1mb=\"10000\" recommended_auto_throttle=\"45\"");
    // Level 45 from the report gives 512 kbit/s, and 4 workers make 21,600 MB; the stored throttle
    // of 95 and the 10 threads must have no influence.
    WriteSettings("net_auto_throttle=\"true\" net_throttle=\"95\" num_backup_threads=\"10\"");
    EXPECT_EQ(512 * 4 * 86400 / 8192, EstimateUploadPerDayFromSettings());
    // 250 is brought down to 100, whose rate is far above the measured 10,000, so the measured
    // speed decides. The product 2,592,000,000 overflows a 32-bit int, hence the LL.
    WriteSettings("net_auto_throttle=\"false\" net_throttle=\"250\" num_backup_threads=\"3\"");
    EXPECT_EQ(10000LL * 3 * 86400 / 8192, EstimateUploadPerDayFromSettings());  // 100: 5,120,000
}

TEST_F(QvUploadEstimatesTest, MeasuredSpeedFallsBackAndIsClamped) {
    struct Case {
        const char* measured;   // nullptr: no file
        const char* speedTest;  // nullptr: no file
        int32_t kbits;
    };
    // The smaller-file figure steps in when the larger one is not a number, and the speed test's
    // marker when the figure is 0. Results are held within 128 to 1,048,576, so the code texts 201
    // and 203 come through as if they were speeds.
    const Case cases[] = {
        {"perf_in_kbits_per_sec_larger_1mb=\"5000000\"", nullptr, 1048576},
        {"perf_in_kbits_per_sec_larger_1mb=\"10\"", nullptr, 128},
        {"perf_in_kbits_per_sec_larger_1mb=\"x\" perf_in_kbits_per_sec_smaller_1mb=\"700\"",
         nullptr, 700},
        {"perf_in_kbits_per_sec_larger_1mb=\"0\"", "junk __1MB_3150_ more", 3150},
        {nullptr, nullptr, 201},  // the code text of a missing speed test
        {nullptr, "no marker", 203},
    };
    for (const Case& c : cases) {
        // Without this a fallback case would read the files of the case before it.
        Remove(kMeasured);
        Remove(kSpeedTest);
        if (c.measured != nullptr) {
            Measured(c.measured);
        }
        if (c.speedTest != nullptr) {
            ASSERT_TRUE(WriteData(kSpeedTest, c.speedTest));
        }
        EXPECT_EQ(c.kbits, QvUiUtil::GetReportData_ReadKbitsPerSecFromRecentUnthrottledTest())
            << (c.measured ? c.measured : "-") << " / " << (c.speedTest ? c.speedTest : "-");
    }
    // One warning for each of the two cases that have no measured report.
    EXPECT_EQ(2, log_.CountLines(
                     "WARNING: QvUiUtil::GetReportData_ReadKbitsPerSecFromRecentUnthrottledTest - "
                     "file does not exist, which is fine for immediately after fresh installation, "
                     "fileName=" +
                     std::string(kStateDataDir) + kMeasured));
}

TEST_F(QvUploadEstimatesTest, RecommendedLevelDefaultsToFifty) {
    EXPECT_EQ(50, QvUiUtil::GetRecommendedAutoThrottleLevel());
    Measured("recommended_auto_throttle=\"70\"");
    EXPECT_EQ(70, QvUiUtil::GetRecommendedAutoThrottleLevel());
    Measured("recommended_auto_throttle=\"high\"");
    EXPECT_EQ(50, QvUiUtil::GetRecommendedAutoThrottleLevel());
    // The file exists but lacks the attribute, which makes the reader try again before it settles
    // for 50.
    Measured("other=\"1\"");  // 20 reads, 50 ms apart
    // Only the difference counts, as earlier reads may have slept too; 20 reads have 19 pauses
    // between them, 950 ms.
    const int64_t slept = sandbox_.Clock().SleptMilliseconds();
    EXPECT_EQ(50, QvUiUtil::GetRecommendedAutoThrottleLevel());
    EXPECT_EQ(19 * 50, sandbox_.Clock().SleptMilliseconds() - slept);
}

TEST_F(QvUploadEstimatesTest, LastTransmissionIsReadAtMostOnceASecond) {
    struct Case {
        const char* lastFile;   // nullptr: no file
        const char* speedTest;  // nullptr: no file
        int32_t kbits;
    };
    const Case cases[] = {
        {"<t kBitsPerSec_of_lastActualTransmission=\"840\" />", nullptr, 840},
        {"<t kBitsPerSec_of_lastActualTransmission=\"fast\" />", nullptr, 50},
        {"<t kBitsPerSec_of_lastActualTransmission=\"0\" />", nullptr, 0},
        {"<t kBitsPerSec_of_lastActualTransmission=\"0\" />", "__1MB_", 204},
        {"<t kBitsPerSec_of_lastActualTransmission=\"0\" />", "__1MB_777_", 777},
        {nullptr, nullptr, 256},
    };
    for (const Case& c : cases) {
        Remove(kLastFile);
        Remove(kSpeedTest);
        if (c.lastFile != nullptr) {
            ASSERT_TRUE(WriteData(kLastFile, c.lastFile));
        }
        if (c.speedTest != nullptr) {
            ASSERT_TRUE(WriteData(kSpeedTest, c.speedTest));
        }
        // Moves past the one-second cache, or each case would get the answer of the one before.
        sandbox_.Clock().Advance(1000);
        EXPECT_EQ(c.kbits, QvUiUtil::Get_kBitsPerSec_of_LastActualFileTransmission())
            << (c.lastFile ? c.lastFile : "-");
    }
    // Within a second, either way on the clock, the last answer stands.
    ASSERT_TRUE(WriteData(kLastFile, "<t kBitsPerSec_of_lastActualTransmission=\"900\" />"));
    sandbox_.Clock().Advance(999);
    EXPECT_EQ(256, QvUiUtil::Get_kBitsPerSec_of_LastActualFileTransmission());
    // Exactly 1,000 ms after the last real read the file is read again; the cached answer at 999
    // ms did not restart the second.
    sandbox_.Clock().Advance(1);
    EXPECT_EQ(900, QvUiUtil::Get_kBitsPerSec_of_LastActualFileTransmission());
    // The clock now stands 999 ms before the last read, which still counts as within the second.
    sandbox_.Clock().SetGmtMilliseconds(sandbox_.Clock().NowGmtMilliseconds() - 999);
    ASSERT_TRUE(WriteData(kLastFile, "<t kBitsPerSec_of_lastActualTransmission=\"1\" />"));
    EXPECT_EQ(900, QvUiUtil::Get_kBitsPerSec_of_LastActualFileTransmission());
}

}  // namespace
