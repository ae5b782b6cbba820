// The measurement decision, the recommended throttle and the choke rule;
// the compression-savings report.
#include "send/qvuploadthrottle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pass/qvcompresssavings.h"
#include "qvfaultyfilesystem.h"
#include "settings/qvinfomanager.h"
#include "state/qvstate_test_support.h"

namespace {

constexpr int64_t kMinute = 60000;

// Runs each test against sandboxed settings and a stored measurement file, so a case is set up by
// writing files rather than by setting globals.
class QvUploadThrottleTest : public QvStateTest {
protected:
    // The loaded measurement sits in process-wide variables that outlive a test, so it is dropped
    // both before and after each one. Otherwise the result would depend on the order in which the
    // tests run.
    QvUploadThrottleTest() { ForgetUploadMeasurementForTesting(); }
    ~QvUploadThrottleTest() override { ForgetUploadMeasurementForTesting(); }

    // Writing the file alone changes nothing in memory. The settings are read again right away so
    // that the next decision sees the new mode.
    void AutoThrottle(bool on) {
        WriteData("qvinfo.xml", std::string("<c net_auto_throttle=\"") + (on ? "true" : "false") +
                                    "\" />");
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }
    // A stored measurement taken minutesAgo with these values.
    void Stored(int64_t minutesAgo, int larger, int smaller, const char* recommended = "70") {
        // The age is expressed through the sandbox's clock: minutesAgo = 30 stores now - 1,800,000
        // ms. The decisions can therefore be tested on either side of a limit without waiting.
        WriteData("qvreports\\qvperf_measured_upload.xml",
                  "<contents>\n<time_info gmt_millis_last_unthrottled_upload_measured=\"" +
                      std::to_string(sandbox_.Clock().NowGmtMilliseconds() - minutesAgo * kMinute) +
                      "\" />\n<measured perf_in_kbits_per_sec_larger_1mb=\"" +
                      std::to_string(larger) + "\" perf_in_kbits_per_sec_smaller_1mb=\"" +
                      std::to_string(smaller) + "\" />\n<heuristic recommended_auto_throttle=\"" +
                      recommended + "\" />\n</contents>\n");
    }
    // The next two decisions of a new process.
    std::pair<bool, bool> TwoDecisions() {
        // The measurement is loaded at the first decision only, so a file written by Stored goes
        // unnoticed until the loaded one is forgotten.
        ForgetUploadMeasurementForTesting();
        // The two calls are separate statements because the first decision can change the answer
        // of the second; their order must stay fixed.
        const bool first = WeShouldMeasureUnthrottledUploadPerf();
        const bool second = WeShouldMeasureUnthrottledUploadPerf();
        return {first, second};
    }
};

TEST_F(QvUploadThrottleTest, MeasuresWhenTheMeasurementIsMissingOrOld) {
    AutoThrottle(true);
    // The second decision is still true: deciding to measure does not count as a measurement, only
    // a recorded upload does.
    EXPECT_EQ(std::make_pair(true, true), TwoDecisions()) << "never measured";
    Stored(30, 900, 100);
    // At 30 minutes nothing but the first-decision rule of the automatic mode applies, so the
    // second answer is false.
    EXPECT_EQ(std::make_pair(true, false), TwoDecisions()) << "automatic: first upload";
    Stored(61, 900, 100);
    EXPECT_EQ(std::make_pair(true, true), TwoDecisions()) << "automatic: over an hour";
    AutoThrottle(false);
    Stored(30, 900, 100);
    EXPECT_EQ(std::make_pair(false, false), TwoDecisions()) << "manual";
    // A large value of 0 means that no upload of 1 MiB or more was measured. 11 minutes is just
    // past the 10-minute limit of that rule and far below the two-hour one.
    Stored(11, 0, 100);
    EXPECT_EQ(std::make_pair(true, true), TwoDecisions()) << "manual, never a large upload";
    // 119 and 121 minutes enclose the limit of 120.
    Stored(119, 900, 100);
    EXPECT_EQ(std::make_pair(false, false), TwoDecisions()) << "manual, under two hours";
    Stored(121, 900, 100);
    EXPECT_EQ(std::make_pair(true, true), TwoDecisions()) << "manual, over two hours";
}

TEST_F(QvUploadThrottleTest, StoredRecommendationIsKeptWithinItsRange) {
    for (const auto& [stored, loaded] :
         std::vector<std::pair<const char*, int>>{{"30", 50}, {"150", 100}, {"abc", 50}, {"80", 80}}) {
        Stored(5, 900, 100, stored);
        // Called only because the first decision loads the file; its answers do not matter here.
        TwoDecisions();
        EXPECT_EQ(loaded, autoThrottleValue) << stored;
    }
}

TEST_F(QvUploadThrottleTest, MeasuringUploadSetsTheRecommendation) {
    // The speed is bytes x 8 / millis: 100,000 bytes in 1,000 ms are 800 kbit/s, and 2,000,000
    // bytes in 8,000 ms are 2,000. The last two timed cases lie on either side of a step, 1,976
    // giving 80 and 2,080 giving 90. The final row has a duration of 0, which must give speed 0
    // and the lowest recommendation instead of a division by zero.
    const struct {
        int larger;  // the stored large-upload value
        int32_t bytes;
        int64_t millis;
        int kbps;
        int recommended;
    } cases[] = {
        {0, 100000, 1000, 800, 70},      // e = 832
        {500, 100000, 1000, 800, 80},    // e = 1,248 (800 x 1.04 x 1.5)
        {1000, 100000, 1000, 800, 80},   // e = 1,040 (the large value x 1.04)
        {0, 2000000, 8000, 2000, 90},    // e = 2,080
        {0, 1900000, 8000, 1900, 80},    // e = 1,976
        {0, 1000, 0, 0, 50},
    };
    for (const auto& c : cases) {
        Stored(5, c.larger, 0);
        // Loads the stored large-upload value before the new upload is recorded, since the
        // recommendation for a small upload depends on it as well.
        TwoDecisions();
        SaveOutMeasurementsFromUnthrottledUpload(c.bytes, c.millis);
        // An upload fills one of the two speeds by its size. 100,000 bytes are below 1,048,576, so
        // the small value is checked; 1,900,000 bytes are above it.
        const int measured =
            c.bytes >= 1048576 ? global_perfKbitsPerSecLarger1MB : global_perfKbitsPerSecSmaller1MB;
        EXPECT_EQ(c.kbps, measured) << c.bytes << " in " << c.millis;
        EXPECT_EQ(c.recommended, autoThrottleValue) << c.bytes << " in " << c.millis;
        // The recommendation must also reach the file, or the next process would start from the
        // old one.
        const std::string file = ReadData("qvreports\\qvperf_measured_upload.xml");
        EXPECT_NE(std::string::npos,
                  file.find("<heuristic recommended_auto_throttle=\"" +
                            std::to_string(c.recommended) + "\" />"));
    }
}

TEST_F(QvUploadThrottleTest, ChokeLowersTheThrottleOfChokedHosts) {
    // A host GUID installed long ago.
    ASSERT_TRUE(WriteInstall("qvinstall.xml", "<c hguid=\"" + HguidMadeAt(1600000000000) + "\" />"));
    QvUiUtil::ForgetProcessWideStateForTesting();
    const QvString hguid(HguidMadeAt(1600000000000).c_str());
    // Holds every hexadecimal digit, so the host is among the choked ones whatever its GUID begins
    // with.
    const QvString all("0123456789abcdef");
    AutoThrottle(false);
    // The reduction is not a constant: 95 loses 15, 72 loses 12, 60 loses 10, and 50 is left
    // alone. With the last argument false the same inputs come back unchanged, so at this level a
    // high recommendation is required.
    for (const auto& [t, expected] :
         std::vector<std::pair<int, int>>{{95, 80}, {85, 70}, {72, 60}, {60, 50}, {50, 50}}) {
        EXPECT_EQ(expected, GetThrottleAdjustedForChoke(t, 4, &hguid, &all, 200, true)) << t;
        EXPECT_EQ(t, GetThrottleAdjustedForChoke(t, 4, &hguid, &all, 200, false)) << t;
    }
    // At level 7 a backlog of 25 GiB lowers 80 to 50 but one of 20 GiB does not. A throttle
    // already below 50 stays at 40: choking never raises it here.
    EXPECT_EQ(50, GetThrottleAdjustedForChoke(80, 7, &hguid, &all, 25, false));
    EXPECT_EQ(40, GetThrottleAdjustedForChoke(40, 7, &hguid, &all, 25, false));
    EXPECT_EQ(80, GetThrottleAdjustedForChoke(80, 7, &hguid, &all, 20, false));
    EXPECT_EQ(50, GetThrottleAdjustedForChoke(101, 7, &hguid, &all, 25, false));
    // No GUID begins with z, so the host is not selected although level and backlog would lower
    // it.
    const QvString otherHosts("zz");
    EXPECT_EQ(80, GetThrottleAdjustedForChoke(80, 7, &hguid, &otherHosts, 25, false));
    AutoThrottle(true);
    // With the automatic throttle on, level 2 needs more than 100 GiB left: 101 lowers 90 to 70,
    // exactly 100 does not.
    EXPECT_EQ(70, GetThrottleAdjustedForChoke(90, 2, &hguid, &all, 101, false));
    EXPECT_EQ(90, GetThrottleAdjustedForChoke(90, 2, &hguid, &all, 100, false));
}

TEST_F(QvUploadThrottleTest, CompressionSavingsSurviveTheProcess) {
    // Starts at -1, a value the reader is not expected to return, so the 0 checked below shows
    // that the call wrote it.
    int64_t saved = -1;
    EXPECT_EQ(QvReadOutcome::kMissing, ReadCompressionSavedBytesReport(&saved));
    EXPECT_EQ(0, saved);
    EXPECT_EQ(0, sandbox_.Clock().SleptMilliseconds()) << "no report: no waiting";
    // 2,147,483,648 is one more than a signed 32-bit integer holds, so a narrowing anywhere on the
    // way to the file or back would show.
    WriteCompressionSavedBytesReport(2147483648LL);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contents>\n<info "
        "date_time_written_gmt=\"20240229123456\" num_bytes_saved=\"2147483648\" />\n</contents>\n",
        ReadData("qvreports\\qvstat_compress_save.xml"));
    EXPECT_EQ(QvReadOutcome::kRead, ReadCompressionSavedBytesReport(&saved));
    EXPECT_EQ(2147483648LL, saved);
    // A negative total comes back as 0.
    WriteCompressionSavedBytesReport(-5);
    EXPECT_EQ(QvReadOutcome::kRead, ReadCompressionSavedBytesReport(&saved));
    EXPECT_EQ(0, saved);
    WriteData("qvreports\\qvstat_compress_save.xml", "<contents><info /></contents>");
    saved = -1;
    EXPECT_EQ(QvReadOutcome::kRead, ReadCompressionSavedBytesReport(&saved));
    EXPECT_EQ(0, saved);
    // The clock adds up the pauses of the whole test: 18 of 300 ms, 5,400 ms. The lookup of the
    // missing report had none, so they all belong to later calls.
    EXPECT_EQ(18 * 300, sandbox_.Clock().SleptMilliseconds());
}

// The reader says whether it had the report: none starts the count from 0
// at once; one the disk would not give (after its retries) is told apart
// from none, so that the pass keeps the stored total rather than writing
// its own count over it.
TEST_F(QvUploadThrottleTest, CompressionSavingsReportSaysWhetherItCouldBeRead) {
    const std::string report = "qvreports\\qvstat_compress_save.xml";
    int64_t saved = -1;
    EXPECT_EQ(QvReadOutcome::kMissing, ReadCompressionSavedBytesReport(&saved));
    EXPECT_EQ(0, saved);
    ASSERT_TRUE(WriteData(report, "<contents>\n<info num_bytes_saved=\"4096\" />\n</contents>\n"));
    // One refused open is bridged by a retry and still gives 4,096, while 1,000 refusals outlast
    // the retries and give kUnreadable with 0. Refused file facts do not matter, because the
    // content can still be read.
    const struct {
        const char* what;
        std::function<void(QvFaultyFileSystem&)> fault;
        QvReadOutcome outcome;
        int64_t saved;
    } cases[] = {
        {"read", [](QvFaultyFileSystem&) {}, QvReadOutcome::kRead, 4096},
        {"refused once", [](QvFaultyFileSystem& f) { f.FailOpens(1, 5, "qvstat_compress_save"); },
         QvReadOutcome::kRead, 4096},
        {"facts refused",
         [](QvFaultyFileSystem& f) { f.FailFactsOf("qvstat_compress_save", 1000); },
         QvReadOutcome::kRead, 4096},
        {"refused", [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "qvstat_compress_save"); },
         QvReadOutcome::kUnreadable, 0},
        {"read cut short",
         [](QvFaultyFileSystem& f) { f.FailReadsOfAfterBytes("qvstat_compress_save", 0); },
         QvReadOutcome::kUnreadable, 0},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that the faults of one do not carry over into the next.
        QvFaultyFileSystem faulty;
        c.fault(faulty);
        saved = -1;
        EXPECT_EQ(c.outcome, ReadCompressionSavedBytesReport(&saved)) << c.what;
        EXPECT_EQ(c.saved, saved) << c.what;
    }
}

}  // namespace
