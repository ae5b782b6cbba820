// The wireless scan and TrackMyBox commands against the host layer's
// wireless fixture, and the connectivity report with fake engine children.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "diagnostics/qvdiagnosticcommands.h"
#include "qvhost.h"
#include "qvpacedclock.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "state/qvstate_test_support.h"

namespace {

// Both paths are relative to the data folder. ReadData and DataExists take them as they are, while
// HostPath needs kStateDataDir in front.
constexpr char kScanFile[] = "qvreports\\qvgeo.dat";
constexpr char kPushFlag[] = "qvreports\\qvflag_push_qvextras.txt";

class QvNetworkCommandsTest : public QvStateTest {
protected:
    void TrackMyBox(bool on) {
        ASSERT_TRUE(WriteData(
            "qvreports\\qvdc_synchostinfo.xml",
            std::string("<reply result=\"true\" qvgeoloc=\"") + (on ? "True" : "false") + "\" />"));
        // Lets a test switch the setting halfway through: a value remembered from the earlier file
        // is dropped.
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
    // One connected interface seeing `count` access points "Net0"... with
    // BSSIDs 02-00-00-00-00-NN; it is connected to "Net1".
    void Wireless(int count) {
        std::string points;
        for (int i = 0; i < count; ++i) {
            char bssid[32];
            // The last byte is hexadecimal, so point 11 ends in 0b.
            std::snprintf(bssid, sizeof bssid, "02-00-00-00-00-%02x", i);
            // The quality makes each point recognisable in the printed list: Net0 has 50, Net1 has
            // 51.
            points += std::string(i > 0 ? "," : "") + "{\"ssid\": \"Net" + std::to_string(i) +
                      "\", \"bssid\": \"" + bssid + "\", \"quality\": " + std::to_string(50 + i) +
                      "}";
        }
        std::ofstream(qvhost::HostRootPath("wireless.json"))
            << "{\"library\": true, \"service_active\": true, \"interfaces\": [{\"guid\": "
               "\"{11111111-2222-3333-4444-555555555555}\", \"connected\": true, \"profile\": "
               "\"Net1\", \"connected_bssid\": \"02-00-00-00-00-01\", \"scan\": \"complete\", "
               "\"access_points\": ["
            << points << "]}]}";
    }
};

}  // namespace

TEST_F(QvNetworkCommandsTest, ScanFileListsTheFirstTwelveAccessPointsAndAsksForAPush) {
    TrackMyBox(true);
    // Fifteen points are more than the twelve the scan file takes, so the limit shows.
    Wireless(15);
    QvPacedClockScope paced(sandbox_.Clock());  // the scan reports on a thread, in real time
    QvHandlerAnswer answer = QvRunHandler(QvListWirelessCommand, {"-listwireless"});
    EXPECT_EQ(answer.exitCode, 0);
    std::string scan = ReadData(kScanFile);
    // 170 characters: a 14-digit time and "_" make 15, twelve addresses of 12 digits make 144, and
    // 11 underscores stand between them.
    ASSERT_EQ(scan.size(), 15u + 12 * 12 + 11) << scan;
    EXPECT_EQ(scan.substr(14, 1), "_");
    EXPECT_EQ(scan.substr(15, 26), "020000000000_020000000001_");
    // 0b is 11, the twelfth point counted from 0; points 12 to 14 are left out.
    EXPECT_EQ(scan.substr(scan.size() - 12), "02000000000b");
    // The 12 is not the number of points, as the withheld scan of three points expects the same
    // text.
    EXPECT_EQ(ReadData(kPushFlag), "12");

    // The printed list is not limited to twelve. The 16 are the fifteen scanned points and the
    // closing "--- 100 Net1" entry for the connection, which has no address and so is matched by
    // name only.
    EXPECT_EQ(answer.out.rfind("Found 16 wireless access points, listed here:\n"
                               "02-00-00-00-00-00 50 Net0\n"
                               "02-00-00-00-00-01 51 Net1 *(by MAC) *(by Name)\n",
                               0),
              0u)
        << answer.out;
    EXPECT_NE(answer.out.find("\n--- 100 Net1 *(by Name)\nDone.\n"), std::string::npos)
        << answer.out;

    // Silent, and the scan file already pushed: nothing printed, no new push.
    ASSERT_TRUE(WriteData("qvreports\\qvgeo_in_backupstate_extras.dat", "x"));
    // The flag from the first run has to go, or the check below would find that one.
    std::remove(sandbox_.HostPath(std::string(kStateDataDir) + kPushFlag).c_str());
    QvHandlerAnswer silent = QvRunHandler(QvListWirelessCommand, {"-silentlistwireless"});
    EXPECT_EQ(silent.out, "");
    EXPECT_FALSE(DataExists(kPushFlag));
}

TEST_F(QvNetworkCommandsTest, WithTrackMyBoxOffTheScanIsWithheld) {
    TrackMyBox(false);
    // Access points are there to be found, so the withheld scan comes from the setting and not
    // from an empty result.
    Wireless(3);
    QvPacedClockScope paced(sandbox_.Clock());
    QvHandlerAnswer answer = QvRunHandler(QvListWirelessCommand, {"-listwireless"});
    EXPECT_EQ(answer.out,
              "Location Tracking is disabled.  Enable Location Tracking in your system's privacy "
              "settings.\n");
    // The time is still written, but "__withheld" stands where the addresses would be.
    EXPECT_EQ(ReadData(kScanFile), "20240229123456__withheld");
    // The withheld scan asks for a push just as a full one does.
    EXPECT_EQ(ReadData(kPushFlag), "12");
}

TEST_F(QvNetworkCommandsTest, WithoutAccessPointsTheScanFileStaysAsItWas) {
    TrackMyBox(true);
    // No wireless fixture is written in this test, so there is nothing to find. The old text shows
    // that the scan file is neither emptied nor replaced.
    ASSERT_TRUE(WriteData(kScanFile, "old"));
    ASSERT_TRUE(WriteData("qvreports\\qvgeo_in_backupstate_extras.dat", "x"));
    QvHandlerAnswer answer = QvRunHandler(QvListWirelessCommand, {"-listwireless"});
    EXPECT_EQ(answer.out, "Did not find any wireless access points\n");
    EXPECT_EQ(ReadData(kScanFile), "old");
    EXPECT_FALSE(DataExists(kPushFlag));
}

TEST_F(QvNetworkCommandsTest, TrackMyBoxSaysWhatTheAccountSays) {
    TrackMyBox(true);
    EXPECT_EQ(QvRunHandler(QvAcctTrackMyBoxCommand, {"-acct_trackmybox"}).out,
              "TrackMyBox is enabled at the account level.\n");
    TrackMyBox(false);
    EXPECT_EQ(QvRunHandler(QvAcctTrackMyBoxCommand, {"-acct_trackmybox"}).out,
              "TrackMyBox is not enabled at the account level.\n");
}
