/*
 * Checks the readiness answer against a sandbox that stands in for the disk and the clock, so the
 * 61-second wait passes without real waiting. Each test writes the files that should exist, asks
 * through Ask() and compares the pair it gets. The request state under test belongs to the
 * process, so the fixture clears it before and after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "install/qvinstallerinstall.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kWarden[] = "C:\\Program Files\\Quorvane\\qvwarden.exe";

class QvInstallerReadinessTest : public ::testing::Test {
protected:
    // sandbox_ is a member and so already exists when this body runs; the folders forgotten here
    // are looked up again with it in place.
    QvInstallerReadinessTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        Installer_ForgetStatsRequestForTesting();
    }
    ~QvInstallerReadinessTest() override { Installer_ForgetStatsRequestForTesting(); }
    // The answer, and with a true answer the out flag (1 or 0; -1 otherwise).
    static std::pair<bool, int> Ask() {
        bool statsReady = false;
        const bool ready = Installer_FirstScanStatsAreReady(&statsReady);
        return {ready, ready ? (statsReady ? 1 : 0) : -1};
    }

    QvSandbox sandbox_;
};

TEST_F(QvInstallerReadinessTest, WaitsForTheFirstScanAndTheRemainingBackupStatistics) {
    ASSERT_TRUE(sandbox_.WriteFile(kWarden, "program"));
    EXPECT_EQ(Ask(), std::make_pair(false, -1));  // no statistics yet
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvscanners\\filestats.xml",
                                   "<filestats good_for_installer=\"false\" />\n"));
    EXPECT_EQ(Ask(), std::make_pair(false, -1));
    // The capitals show that the mark is compared without regard to case. The next call is the one
    // that writes the request and starts the wait.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvscanners\\filestats.xml",
                                   "<filestats good_for_installer=\"TRUE\" />\n"));
    EXPECT_EQ(Ask(), std::make_pair(false, -1));
    // The service was asked once for the remaining-backup statistics.
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "qvreports\\updatestats_now_flag.txt"), "1");
    // Other text in the flag file would be overwritten by a second request, so finding "gone"
    // later proves there was just one.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvreports\\updatestats_now_flag.txt", "gone"));
    sandbox_.Clock().Advance(60999);
    EXPECT_EQ(Ask(), std::make_pair(false, -1));
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "qvreports\\updatestats_now_flag.txt"), "gone");
    // They never came: after 61 seconds the page goes on without them.
    sandbox_.Clock().Advance(1);
    // 60999 + 1 = 61000 milliseconds, the first moment that counts as waited out.
    EXPECT_EQ(Ask(), std::make_pair(true, 1));
}

TEST_F(QvInstallerReadinessTest, ReadyAtOnceWhenTheRemainingBackupStatisticsExist) {
    ASSERT_TRUE(sandbox_.WriteFile(kWarden, "program"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvscanners\\filestats.xml",
                                   "<filestats good_for_installer=\"true\" />\n"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvreports\\qvstat_remainingbackup.xml", "<x/>\n"));
    EXPECT_EQ(Ask(), std::make_pair(true, 1));
    EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(std::string(kData) + "qvreports\\updatestats_now_flag.txt")));
}

TEST_F(QvInstallerReadinessTest, AMissingServiceProgramEndsTheWaitWithoutStatistics) {
    // The sandbox holds neither statistics nor qvwarden.exe, so the first call already answers
    // true, with the flag false.
    EXPECT_EQ(Ask(), std::make_pair(true, 0));
}

}  // namespace
