/*
 * Checks the figures a restore shows and stores about its progress: counts and sizes as text,
 * download speed, the share of running transfers, and the JSON form of the counters. The text,
 * speed and JSON tests walk a table in which one case does not depend on another. The transfer
 * test instead sends its steps in order through one progress object, so a step's expected result
 * rests on the steps before it. Several expected numbers are derived values, such as scaled bytes
 * in flight or a remaining count worked out from two others.
 */
#include "restore_processor/restoreprocessorprogressinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/jsonutils.h"

namespace restapipp {
namespace {

// The cases sit on the edges where the wording changes: singular against plural, thousands
// separators for files but none for "1023 bytes", and the steps from one size unit to the next.
TEST(RestoreProgressTextTest, FormatsCountsAndSizesAsTheProgressPageShowsThem) {
    constexpr double kMegabyte = 1048576.0;
    struct Case {
        int32_t kind;
        double value;
        const char* text;
    };
    // The unit is picked from the exact value before rounding. 1048575 bytes are still below a
    // megabyte, so they are divided by 1024 to 1023.999 and print as "1024.00 KB", not "1.00 MB".
    const Case cases[] = {
        {kValueFiles, 0, "0 files"},
        {kValueFiles, 1, "1 file"},
        {kValueFiles, 1234, "1,234 files"},
        {kValueFiles, 1234567, "1,234,567 files"},
        {kValueFileChunks, 1, "1 file chunk"},
        {kValueFileChunks, 2, "2 file chunks"},
        {kValueBytes, 0, "0 bytes"},
        {kValueBytes, 1, "1 byte"},
        {kValueBytes, 1023, "1023 bytes"},
        {kValueBytes, 1024, "1 KB"},  // no decimals at exactly 1024
        {kValueBytes, 1025, "1.00 KB"},
        {kValueBytes, 1536, "1.50 KB"},
        {kValueBytes, 3 * kMegabyte, "3.00 MB"},
        {kValueBytes, kMegabyte - 1, "1024.00 KB"},
        {kValueBytes, 5.5 * 1024 * kMegabyte, "5.50 GB"},
    };
    for (const Case& c : cases) {
        // The text starts filled so that a formatter which appends to its output, or leaves it
        // alone, fails the comparison.
        std::string text = "left over";
        EXPECT_TRUE(RestoreProcessorProgressInfo::FormatCounter(c.kind, c.value, &text))
            << c.kind << " " << c.value;
        EXPECT_EQ(text, c.text) << c.kind << " " << c.value;
    }
    // Bytes in flight are no printable kind of their own: the call answers false and also empties
    // the text, so a caller that ignores the result shows nothing stale.
    std::string text = "left over";
    EXPECT_FALSE(
        RestoreProcessorProgressInfo::FormatCounter(kValueCurrentlyDownloaded, 5, &text));
    EXPECT_EQ(text, "");
}

TEST(RestoreProgressTextTest, GivesTheSpeedOfTheDownloadedBytes) {
    struct Case {
        double downloaded;
        float elapsed;
        int decimals;
        const char* number;
        const char* unit;
    };
    // Speed is downloaded bytes over seconds, with the unit chosen from the quotient. 100 bytes at
    // 0 or -3 seconds are divided by 0.1 and give 1000, and 3 MB in 2 seconds give 1.5 MBps.
    const Case cases[] = {
        {2048, 1.0f, 1, "2.0", "KBps"},
        {100, 0.0f, 0, "1000", "Bps"},   // no time yet counts as a tenth of a second
        {100, -3.0f, 0, "1000", "Bps"},
        {1023, 1.0f, 2, "1023.00", "Bps"},
        {3 * 1048576.0, 2.0f, 1, "1.5", "MBps"},
        {4.0 * 1073741824.0, 2.0f, 0, "2", "GBps"},
        {0, 5.0f, 1, "0.0", "Bps"},
    };
    for (const Case& c : cases) {
        RestoreProcessorProgressInfo progress(nullptr);
        // A huge selected count is set so that a speed taken from the wrong counter would stand
        // out in every case.
        progress.bytes.SetValue(kCounterSelected, 1e12);
        progress.bytes.SetValue(kCounterDownloaded, c.downloaded);
        std::string number;
        std::string unit;
        // The number comes back twice, as the return value and through the pointer, and the two
        // must agree; the unit comes back only through its pointer.
        EXPECT_EQ(progress.GetSpeedText(c.elapsed, c.decimals, &number, &unit), c.number)
            << c.downloaded << " in " << c.elapsed;
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(unit, c.unit) << c.downloaded << " in " << c.elapsed;
    }
}

// The bytes of a running vault download count as downloaded (scaled to the
// bytes the download stands for) until it is complete or finished.
TEST(RestoreProgressTransferTest, CountsTheBytesOfRunningDownloadsOnce) {
    // A transfer is known by the address of its call information, so these two objects stand for
    // two separate downloads and need no content.
    ApiBaseProgressInfo first;
    ApiBaseProgressInfo second;
    // Builds a record without a callback context; the loop below fills that in, and the orphan
    // record at the end relies on its absence.
    auto record = [](int64_t kind, ApiBaseProgressInfo* call, int64_t total, int64_t done,
                     int64_t expected) {
        ApiBaseProgressRecord r;
        r.kind = kind;
        r.progressInfo = call;
        r.downloadTotal = total;
        r.downloaded = done;
        r.expectedTotal = expected;
        return r;
    };
    struct Step {
        const char* what;
        ApiBaseProgressRecord record;
        double inFlight;
        size_t transfers;
    };
    // A running transfer counts as downloaded / downloadTotal * expectedTotal. The first gives 25
    // / 100 * 1000 = 250, the second 40 / 80 * 800 = 400, together 650. An expected size of 0
    // makes a transfer count nothing, and so does completion, though a complete transfer stays in
    // the list until its finish record removes it. Progress for a call that is not in the list is
    // ignored.
    const Step steps[] = {
        {"progress of a download never started", record(kProgressRunning, &first, 100, 50, 1000),
         0, 0},
        {"first starts", record(kProgressStart, &first, 0, 0, 0), 0, 1},
        {"first has a quarter", record(kProgressRunning, &first, 100, 25, 1000), 250, 1},
        {"a second start of the first keeps its bytes", record(kProgressStart, &first, 0, 0, 0),
         250, 1},
        {"second starts", record(kProgressStart, &second, 0, 0, 0), 250, 2},
        {"second has nothing yet", record(kProgressRunning, &second, 80, 0, 800), 250, 2},
        {"second has half", record(kProgressRunning, &second, 80, 40, 800), 650, 2},
        {"second without its expected size", record(kProgressRunning, &second, 80, 40, 0), 250,
         2},
        {"first is complete", record(kProgressRunning, &first, 100, 100, 1000), 0, 2},
        {"second has half again", record(kProgressRunning, &second, 80, 40, 800), 400, 2},
        {"second finishes", record(kProgressFinished, &second, 0, 0, 0), 0, 1},
        {"late progress of the finished second", record(kProgressRunning, &second, 80, 60, 800),
         0, 1},
    };
    RestoreProcessorProgressInfo progress(nullptr);
    progress.bytes.SetValue(kCounterSelected, 10000);
    progress.bytes.SetValue(kCounterDownloaded, 3000);
    for (const Step& step : steps) {
        // The step is copied because its record is const and the context has to be added.
        ApiBaseProgressRecord r = step.record;
        r.callbackContext = &progress;
        RestoreProcessorProgressInfo::OnTransferProgress(r);
        EXPECT_DOUBLE_EQ(progress.GetCurrentlyDownloadedBytes(), step.inFlight) << step.what;
        EXPECT_EQ(progress.TransferCount(), step.transfers) << step.what;
        // Bytes in flight move from remaining to downloaded without changing the sum: 3000 + 650
        // and 7000 - 650 still make the 10000 selected.
        EXPECT_DOUBLE_EQ(progress.GetValue(kValueBytes, kCounterDownloaded), 3000 + step.inFlight)
            << step.what;
        EXPECT_DOUBLE_EQ(progress.GetValue(kValueBytes, kCounterRemaining), 7000 - step.inFlight)
            << step.what;
        // Only bytes have bytes in flight.
        EXPECT_DOUBLE_EQ(progress.GetValue(kValueFiles, kCounterDownloaded), 0) << step.what;
    }
    // A record without its progress information as context reaches nobody.
    ApiBaseProgressRecord orphan = record(kProgressStart, &second, 0, 0, 0);
    // Had this start reached the progress object, the second transfer would be listed again and
    // the count would be 2. The one left is the first, which completed but got no finish record.
    RestoreProcessorProgressInfo::OnTransferProgress(orphan);
    EXPECT_EQ(progress.TransferCount(), 1u);
}

// 5 of 10 with 400 expected puts 200 bytes in flight. Downloaded becomes 900 + 200 = 1100, but
// remaining is only 100, so it is left as it is instead of falling to -100.
TEST(RestoreProgressTransferTest, KeepsTheRemainingBytesWhenTheyAreFewerThanThoseInFlight) {
    ApiBaseProgressInfo call;
    RestoreProcessorProgressInfo progress(nullptr);
    progress.bytes.SetValue(kCounterSelected, 1000);
    progress.bytes.SetValue(kCounterDownloaded, 900);
    ApiBaseProgressRecord r;
    r.progressInfo = &call;
    // The record still has its default kind here, which has to register the call, since progress
    // for an unregistered one would be dropped.
    progress.UpdateTransfer(r);
    r.kind = kProgressRunning;
    r.downloadTotal = 10;
    r.downloaded = 5;
    r.expectedTotal = 400;
    progress.UpdateTransfer(r);
    EXPECT_DOUBLE_EQ(progress.GetValue(kValueBytes, kCounterDownloaded), 1100);
    EXPECT_DOUBLE_EQ(progress.GetValue(kValueBytes, kCounterRemaining), 100);
    EXPECT_EQ(progress.GetProgressText(kCounterRemaining, ", "), "0 files, 100 bytes");
    // Text for the downloaded counter includes the bytes in flight: 1100 / 1024 is 1.07 KB.
    EXPECT_EQ(progress.GetProgressText(kCounterDownloaded, " / "), "0 files / 1.07 KB");
}

TEST(CounterValuesTest, WritesTheSevenValuesUnderTheirRecordNames) {
    CounterValues counters;
    // Each value is 10 plus its index, so a name tied to the wrong index shows up as a wrong
    // number. Index 0 is "inOrigFile" and index 6 is "retryCount", while the output is sorted by
    // name.
    for (int32_t i = 0; i < kCounterValueCount; ++i)
        counters.values[i] = 10 + i;
    json::value object;
    counters.SaveToJson(object);
    std::string text;
    ASSERT_TRUE(JsonUtils::JsonToString(object, text, 0, false));
    EXPECT_EQ(text,
              "{\n    \"downloaded\": 11,\n    \"inOrigFile\": 10,\n    \"remaining\": 13,\n"
              "    \"retryCount\": 16,\n    \"skipped\": 12,\n    \"toBeRetried\": 14,\n"
              "    \"unavailable\": 15\n}");
}

// Names match exactly, including case, and a value whose name is absent keeps what it had. A known
// name with null, text or a boolean is different: it sets the value to 0.
TEST(CounterValuesTest, ReadsTheNamedValuesAndNothingElse) {
    struct Case {
        const char* json;
        double expected[kCounterValueCount];
    };
    // Every case starts from 1, 2, ..., 7.
    const Case cases[] = {
        {R"({"inOrigFile":10,"downloaded":11,"skipped":12,"remaining":13,"toBeRetried":14,
             "unavailable":15,"retryCount":16})",
         {10, 11, 12, 13, 14, 15, 16}},
        {R"({"skipped":"many"})", {1, 2, 0, 4, 5, 6, 7}},  // a value that is no number is 0
        {R"({"downloaded":null,"retryCount":true})", {1, 0, 3, 4, 5, 6, 0}},
        {R"({"selected":99,"Skipped":99,"inorigfile":99,"other":1})", {1, 2, 3, 4, 5, 6, 7}},
        {R"({})", {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        json::value object;
        JsonUtils::ParseWhole(c.json, object);
        CounterValues counters;
        for (int32_t i = 0; i < kCounterValueCount; ++i)
            counters.values[i] = i + 1;
        counters.LoadFromJson(object.as_object());
        for (int32_t i = 0; i < kCounterValueCount; ++i)
            EXPECT_DOUBLE_EQ(counters.values[i], c.expected[i]) << c.json << " index " << i;
    }
}

// A counter group read back keeps what remains: "remaining" is the stored
// "selected" less "downloaded", whatever order the members come in (the
// reader sees them sorted, "downloaded" first).
TEST(CounterGroupTest, RemainingFollowsTheStoredSelectedAndDownloaded) {
    struct Case {
        const char* json;
        double selected;
        double downloaded;
        double remaining;
    };
    // The second case stores a remaining of 0 that must give way to 10 - 4 = 6. The last has more
    // downloaded than selected and ends at 0, not -2.
    const Case cases[] = {
        {R"({"selected":10,"downloaded":4})", 10, 4, 6},
        {R"({"downloaded":4,"remaining":0,"selected":10})", 10, 4, 6},
        {R"({"selected":10,"downloaded":10})", 10, 10, 0},
        {R"({"selected":3,"downloaded":5})", 3, 5, 0},
    };
    for (const Case& c : cases) {
        json::value object;
        JsonUtils::ParseWhole(c.json, object);
        RestoreProcessorProgressInfoFileElementCounter group;
        group.DeserializeFromJson(object);
        EXPECT_EQ(group.GetValue(kCounterSelected), c.selected) << c.json;
        EXPECT_EQ(group.GetValue(kCounterDownloaded), c.downloaded) << c.json;
        EXPECT_EQ(group.GetValue(kCounterRemaining), c.remaining) << c.json;
    }
}

}  // namespace
}  // namespace restapipp
