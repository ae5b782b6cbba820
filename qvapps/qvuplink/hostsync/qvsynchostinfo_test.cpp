// The parts of the host information exchange that decide alone: the
// skip-write recommendation and the "prefer.xml" override.
#include "hostsync/qvsynchostinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "hostsync/qvhostsync_test_support.h"

namespace {

// 1709210096000 ms is 12:34:56 GMT on 29 February 2024. The XML records typed out further down
// carry the same number as this_file_written_gmt, so a change here must be made there too.
constexpr int64_t kWritten = 1709210096000;

class QvSkipWriteTest : public QvHostSyncTest {
protected:
    // The baseline for both tests of this fixture. The stage, the drive name and the online-name
    // flag stay at their defaults, so a case that sets one of them differs from the record in that
    // field alone.
    static QvSyncHostInfoSentValues Recorded() {
        QvSyncHostInfoSentValues values;
        values.nowGmtMillis = kWritten;
        values.lastFileUploadedGmt = "20240229100714";
        values.lastBackupCompletedGmtMillis = 1709200000000;
        values.reportFiles = 750;
        values.reportBytes = 4000000;
        return values;
    }
};

// The limits are inclusive, so most come in pairs: exactly at the limit still recommends the skip,
// one unit beyond does not. 9000000 ms is 2.5 hours, and 5368709120 bytes is 5 GiB. The recorded
// upload of 10:07:14 plus 2.5 hours is 12:37:14, which skips, while 12:37:15 does not. Fewer files
// count like more files, and the last cases have no tolerance at all.
TEST_F(QvSkipWriteTest, OnlyChangesPastTheirLimitsAreWorthWriting) {
    WriteLastSentSyncHostInfoRecord(Recorded());
    const struct {
        const char* change;
        void (*apply)(QvSyncHostInfoSentValues*);
        bool skip;
    } cases[] = {
        {"nothing", [](QvSyncHostInfoSentValues*) {}, true},
        {"2.5 hours later", [](QvSyncHostInfoSentValues* v) { v->nowGmtMillis += 9000000; }, true},
        {"2.5 hours and 1 ms later",
         [](QvSyncHostInfoSentValues* v) { v->nowGmtMillis += 9000001; }, false},
        {"5,000 more files", [](QvSyncHostInfoSentValues* v) { v->reportFiles += 5000; }, true},
        {"5,001 more files", [](QvSyncHostInfoSentValues* v) { v->reportFiles += 5001; }, false},
        {"5,001 fewer files", [](QvSyncHostInfoSentValues* v) { v->reportFiles -= 5001; }, false},
        {"5 GiB more", [](QvSyncHostInfoSentValues* v) { v->reportBytes += 5368709120LL; }, true},
        {"5 GiB and a byte more",
         [](QvSyncHostInfoSentValues* v) { v->reportBytes += 5368709121LL; }, false},
        {"a new upload 2.5 hours on",
         [](QvSyncHostInfoSentValues* v) { v->lastFileUploadedGmt = "20240229123714"; }, true},
        {"a new upload later still",
         [](QvSyncHostInfoSentValues* v) { v->lastFileUploadedGmt = "20240229123715"; }, false},
        {"no upload any more",
         [](QvSyncHostInfoSentValues* v) { v->lastFileUploadedGmt = "never"; }, false},
        {"a backup completed",
         [](QvSyncHostInfoSentValues* v) { v->lastBackupCompletedGmtMillis += 9000001; }, false},
        {"a new stage", [](QvSyncHostInfoSentValues* v) { v->backupStage = "x"; }, false},
        {"a new drive name", [](QvSyncHostInfoSentValues* v) { v->topLevelDriveName = "C"; },
         false},
        {"the online name", [](QvSyncHostInfoSentValues* v) { v->onlineNameChanged = true; },
         false},
    };
    // One record serves the whole table, because a case changes only its own fresh copy of the
    // baseline.
    for (const auto& c : cases) {
        QvSyncHostInfoSentValues now = Recorded();
        c.apply(&now);
        EXPECT_EQ(c.skip, RecommendServerSkipWrite(now, false)) << c.change;
        // With the second argument true the skip is recommended even for changes far past their
        // limit.
        EXPECT_TRUE(RecommendServerSkipWrite(now, true)) << "speed test: " << c.change;
    }
}

TEST_F(QvSkipWriteTest, IncompleteOrMissingRecordIsWorthWriting) {
    // Runs before this test has written a record, so it covers the missing one.
    EXPECT_FALSE(RecommendServerSkipWrite(Recorded(), false));
    // The values equal Recorded() and only my_top_level_drive_name is left out. The empty
    // backup_stage is present, so the refusal comes from the absent attribute and not from a
    // difference in values.
    WriteData("qvreports\\qvstat_last_synchostinfo_serv.xml",
              "<contents><info this_file_written_gmt=\"1709210096000\" "
              "last_file_uploaded_gmt=\"20240229100714\" "
              "last_backup_completed_gmt_millis=\"1709200000000\" report_files=\"750\" "
              "report_bytes=\"4000000\" backup_stage=\"\" /></contents>");
    EXPECT_FALSE(RecommendServerSkipWrite(Recorded(), false)) << "no drive name";
    // Here the drive name is present, but this_file_written_gmt is absent, so there is no time to
    // measure the 2.5 hours from.
    WriteData("qvreports\\qvstat_last_synchostinfo_serv.xml",
              "<contents><info last_file_uploaded_gmt=\"20240229100714\" "
              "my_top_level_drive_name=\"none\" /></contents>");
    EXPECT_FALSE(RecommendServerSkipWrite(Recorded(), false)) << "no time written";
}

class QvPreferXmlTest : public QvHostSyncTest {
protected:
    // Works on a local copy, so a test can use the same reply as input and as expected result.
    std::string Override(const std::string& reply) {
        QvString text(reply.c_str());
        ApplyPreferXmlOverride(&text);
        return text.GetCStr();
    }
    // The target id stands here twice, in qv_cvt and qv_cvt00, so that a replacement of only the
    // first would show.
    const std::string reply_ =
        "<synchostinfo result=\"true\" qv_cvt=\"c100_v0000001_t0001\" "
        "qv_upload_url=\"https://ul100-v001.quorvane.dev/\" qv_cvt00=\"c100_v0000001_t0001\" />";
};

// The result attribute must survive unchanged, and the warning must reach the log.
TEST_F(QvPreferXmlTest, ValidPreferenceReplacesTheTargetEverywhereAndWarns) {
    WriteData("prefer.xml",
              "<prefer qv_cvt=\"c100_v0000009_t0009\" qv_upload_url=\"https://pod-100-0009-09.x/\" />");
    EXPECT_EQ(
        "<synchostinfo result=\"true\" qv_cvt=\"c100_v0000009_t0009\" "
        "qv_upload_url=\"https://pod-100-0009-09.x/\" qv_cvt00=\"c100_v0000009_t0009\" />",
        Override(reply_));
    EXPECT_NE(std::string::npos, log_.Text().find("WARNING: DoHttpPostSyncHostInfo processId="));
}

TEST_F(QvPreferXmlTest, UnusablePreferenceChangesNothing) {
    // After the two wrong schemes come an id whose last part has three digits instead of four, a
    // preference without an id, and one with neither attribute.
    const char* preferences[] = {
        // Uploads and the token would travel unencrypted.
        "<prefer qv_cvt=\"c100_v0000009_t0009\" qv_upload_url=\"http://pod-100-0009-09.x/\" />",
        "<prefer qv_cvt=\"c100_v0000009_t0009\" qv_upload_url=\"ftp://pod-100-0009-09.x/\" />",
        "<prefer qv_cvt=\"c100_v0000009_t009\" qv_upload_url=\"https://pod-100-0009-09.x/\" />",
        "<prefer qv_upload_url=\"https://pod-100-0009-09.x/\" />",
        "<p/>",
    };
    for (const char* preference : preferences) {
        WriteData("prefer.xml", preference);
        EXPECT_EQ(reply_, Override(reply_)) << preference;
    }
    // This preference is the valid one from the test above. Now the reply lacks the upload
    // address, and the id must then stay as well: the two are replaced together or not at all.
    WriteData("prefer.xml",
              "<prefer qv_cvt=\"c100_v0000009_t0009\" qv_upload_url=\"https://pod-100-0009-09.x/\" />");
    const std::string withoutUrl = "<synchostinfo result=\"true\" qv_cvt=\"c100_v0000001_t0001\" />";
    EXPECT_EQ(withoutUrl, Override(withoutUrl));
    // Looks through the log once, after the last override, so it covers the calls of the loop too.
    EXPECT_EQ(std::string::npos, log_.Text().find("WARNING: DoHttpPostSyncHostInfo processId="));
}

}  // namespace
