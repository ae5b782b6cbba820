// Summaries for the data centre's statistics report, the authorization token
// and the ibs code.
#include <gtest/gtest.h>

#include <string>

#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr int64_t kGiB = 1073741824;
constexpr char kStats[] = "qvreports\\rollback_settings_stats.xml";
constexpr char kReply[] = "qvreports\\qvdc_synchostinfo.xml";
constexpr char kIbs[] = "qvreports\\ibs_code.txt";

// Each helper hands in an output that already says "stale", so a function that returns without
// setting it fails the comparison with "none". The tests rewrite the data files between calls to
// show which values are read anew and which are kept.
class QvReportSummariesTest : public QvStateTest {
protected:
    std::string ZSummary() {
        QvString summary("stale");
        QvUiUtil::GetStatsPortal_z_bytes_summary(&summary);
        return summary.GetCStr();
    }
    std::string Token(bool* delivered) {
        QvString token("stale");
        *delivered = QvUiUtil::GetMostRecentQvAuthToken(&token);
        return token.GetCStr();
    }
    std::string Ibs() {
        QvString code("stale");
        QvUiUtil::GetCorrect_ibs_code(&code);
        return code.GetCStr();
    }
};

TEST_F(QvReportSummariesTest, SizeClassLettersAtTheirBoundaries) {
    // Neighbouring sizes pin the boundaries: 149 and 150 GiB lie on either side of the rounding to
    // hundreds, 949 and 950 on either side of the change from digits to letters. 51 GiB less one
    // byte shows that parts of a GiB are dropped.
    struct Case {
        int64_t bytes;
        char letter;
    } cases[] = {
        {-1, '0'},
        {0, '0'},
        {50 * kGiB, '0'},
        {51 * kGiB, '1'},
        {51 * kGiB - 1, '0'},
        {149 * kGiB, '1'},
        {150 * kGiB, '2'},
        {949 * kGiB, '9'},
        {950 * kGiB, 'B'},
        {1499 * kGiB, 'B'},
        {1500 * kGiB, 'C'},
        {7499 * kGiB, 'H'},
        {7500 * kGiB, 'J'},
        {9499 * kGiB, 'J'},
        {9500 * kGiB, 'Z'},
        {int64_t{1} << 62, 'Z'},
        {INT64_MAX, 'Z'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.letter, QvUiUtil::GetSizeClassLetter(c.bytes)) << c.bytes / kGiB << " GiB";
    }
}

TEST_F(QvReportSummariesTest, ExpirySummaryFromTheStatisticsFile) {
    EXPECT_EQ("none", ZSummary());  // no file
    // 161061273600 bytes are 150 GiB, hence z2. The second case has a time that is too short, no
    // line count and a negative size; the third has no time, an empty count and letters for a
    // number. Both still give a summary, with "err" and zeros in the bad places.
    struct Case {
        const char* attributes;
        const char* summary;
    } cases[] = {
        {"date_time_written_gmt=\"20240229123456\" last_rollback_instr=\"none\" "
         "num_z_lines=\"12\" tot_bytes_on_z_lines=\"161061273600\"",
         "z2_zbytes161061273600_zlines12_zcalc20240229123456"},
        {"date_time_written_gmt=\"2024\" last_rollback_instr=\"none\" "
         "tot_bytes_on_z_lines=\"-4\" padding=\"xxxxxxxxx\"",
         "z0_zbytes0_zlines0_zcalcerr"},
        {"num_z_lines=\"\" tot_bytes_on_z_lines=\"abc\" padding=\"xxxxxxxxxxxxxxxxxxxx\"",
         "z0_zbytes0_zlines0_zcalcerr"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteData(kStats, std::string("<contents>\n<stats ") + c.attributes +
                                          " />\n</contents>\n"));
        EXPECT_EQ(c.summary, ZSummary()) << c.attributes;
    }
    const std::string prefix =
        "ERROR: QvUiUtil::GetStatsPortal_z_bytes_summary - problems ";
    const std::string file = " from fileName=" + std::string(kStateDataDir) + kStats;
    EXPECT_EQ(1, log_.CountLines(prefix + "reading date_time_written_gmt wrongLength=4," + file));
    EXPECT_EQ(1, log_.CountLines(prefix + "parsing tot_bytes_on_z_lines, origAttrStr=-4," + file));
    EXPECT_EQ(1, log_.CountLines(prefix + "reading num_z_lines wrongLength=0, numZlinesAttr=," +
                                 file));
    // 29 characters, one under the smallest length accepted, so the text is not even searched for
    // attributes.
    ASSERT_TRUE(WriteData(kStats, std::string(29, 'x')));
    EXPECT_EQ("none", ZSummary());
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::GetStatsPortal_z_bytes_summary - bailing_out "
                                 "because not enough contents in fileName=" +
                                 std::string(kStateDataDir) + kStats));
}

TEST_F(QvReportSummariesTest, VolumesBackedUpAndNot) {
    qvhost::QvDrive e;
    e.letter = 'E';
    sandbox_.AddDrive(e);
    WriteInstall("qvinstall.xml", "<c hguid=\"0123456789abcdef01234567\" />");
    QvFile_Internal_Only_GetMyHostGuid(nullptr);
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(
        "E:\\", "v00ba1b2c3d4e5f6a7b8c9d0e1f3", "0123456789abcdef01234567", nullptr));
    // Just E: is listed in qvinfo.xml, so E: must come out as backed up and C: as not.
    ASSERT_TRUE(WriteData("qvinfo.xml",
                          "<contents>\n<qvvolume qvVolumeGuid=\"v00ba1b2c3d4e5f6a7b8c9d0e1f3\" "
                          "mountPointPath=\"E:\\\" />\n</contents>\n"));
    ASSERT_TRUE(sandbox_.WriteFile("E:\\photos\\a.jpg", "jpeg"));
    // 1 byte is 0 units of 4 GiB, which gives digit 1, and it fits the volume: "no_". The
    // comparison stops at the v, since the capacity behind it depends on the sandbox's drive.
    struct Case {
        const char* selectedBytes;
        const char* amounts;  // the start of the second text
    } cases[] = {
        {"1", "no_1_s1_v"},
        // 2,095,475,792 units of 4 GiB, more than the volume holds.
        {"9000000000000000000", "yes_9_s9000000000000000000_v"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteData("qvreports\\qvstat_totalbackup.xml",
                              std::string("<t totnumbytesforbackup=\"") + c.selectedBytes + "\" />"));
        QvString volumes;
        QvString amounts;
        QvUiUtil::GetPerVolumeBackedUpSummary(&volumes, &amounts);
        std::string text = volumes.GetCStr();
        EXPECT_EQ(0u, text.find("YesBackedUp_con,gm,t")) << text;
        EXPECT_NE(std::string::npos, text.find(",E:\\__NotBackedUp_con,")) << text;
        EXPECT_NE(std::string::npos, text.find(",C:\\")) << text;
        EXPECT_NE("__", text.substr(text.size() - 2));
        EXPECT_EQ(0u, std::string(amounts.GetCStr()).find(c.amounts)) << amounts.GetCStr();
    }
}

TEST_F(QvReportSummariesTest, TheTokenIsKeptForTenMinutes) {
    // Starts as true, so that the false checked below can only come from the call.
    bool delivered = true;
    EXPECT_EQ("none", Token(&delivered));
    EXPECT_FALSE(delivered);
    ASSERT_TRUE(WriteData(kReply, "<r qv_auth_token=\"t0ken\" />"));
    EXPECT_EQ("t0ken", Token(&delivered));
    EXPECT_TRUE(delivered);
    ASSERT_TRUE(WriteData(kReply, "<r qv_auth_token=\"newer\" />"));
    sandbox_.Clock().Advance(599999);
    // The file says "newer", but at 599999 ms the kept token still counts; the one millisecond
    // more below makes it 600000 and the file is read.
    EXPECT_EQ("t0ken", Token(&delivered));
    sandbox_.Clock().Advance(1);
    EXPECT_EQ("newer", Token(&delivered));
    // An old token is not given when the file no longer yields one.
    ASSERT_TRUE(WriteData(kReply, "<r qv_auth_token=\"x\" />"));
    sandbox_.Clock().Advance(600000);
    // A token of one character is refused, and the older one in the cache has reached ten minutes,
    // so it must not stand in.
    EXPECT_EQ("none", Token(&delivered));
    EXPECT_FALSE(delivered);
    // A clock set back does not keep a token for ever.
    ASSERT_TRUE(WriteData(kReply, "<r qv_auth_token=\"third\" />"));
    // No time has passed since the failure: it was not kept, so this call reads the file at once.
    EXPECT_EQ("third", Token(&delivered));
    ASSERT_TRUE(WriteData(kReply, "<r qv_auth_token=\"fourth\" />"));
    // A day back puts the last read in the future. The distance decides, not its sign, so the file
    // is read again.
    sandbox_.Clock().SetGmtMilliseconds(kSandboxStartGmtMillis - 86400000);
    EXPECT_EQ("fourth", Token(&delivered));
    EXPECT_EQ(std::string::npos, log_.Text().find("t0ken"));
}

TEST_F(QvReportSummariesTest, TheIbsCodeIsExactlyTwentyEightBytes) {
    EXPECT_EQ("none", Ibs());
    ASSERT_TRUE(WriteData(kIbs, "ibs_0123456789abcdef01234567"));
    EXPECT_EQ("ibs_0123456789abcdef01234567", Ibs());
    // 27 characters, one short. The read itself works, so "none" comes at once, without the waits
    // that follow a failed read.
    ASSERT_TRUE(WriteData(kIbs, "ibs_0123456789abcdef0123456"));
    int64_t before = sandbox_.Clock().SleptMilliseconds();
    EXPECT_EQ("none", Ibs());
    EXPECT_EQ(0, sandbox_.Clock().SleptMilliseconds() - before);  // no retries
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::GetCorrect_ibs_code read ibs_code.txt succeeded "
                                 "iteration=1, but ibsCode not 28 bytes, fileName=" +
                                 std::string(kStateDataDir) + kIbs +
                                 ", ibsCode=xXxXxXx(length=27)"));
    ASSERT_TRUE(WriteData(kIbs, "ibs_0123456789abcdef01234567"));
    QvFaultyFileSystem faults;
    // The third attempt fails and is logged, a later one succeeds, and the code still arrives:
    // failures short of the 12 attempts cost time but not the result.
    faults.FailOpens(3, 5, "ibs_code");
    EXPECT_EQ("ibs_0123456789abcdef01234567", Ibs());
    EXPECT_EQ(1, log_.CountLines("ERROR: read of ibs_code.txt failed iteration=3, fileName=" +
                                 std::string(kStateDataDir) + kIbs));
}

}  // namespace
