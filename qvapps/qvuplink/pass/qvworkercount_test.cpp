// The upload worker count and its automatic throttle.
#include "pass/qvworkercount.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvvolbackupstats.h"
#include "qvsandbox.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "system/qvsystem.h"

namespace {

// The suite's Windows data folder; files written under it go through the sandbox.
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

TEST(QvThrottleTableTest, ByBytesBuildAndMemory) {
    // The rows sit on both sides of each threshold: one byte under 1,024,000,000 gives A even on
    // 32 bits, exactly that many gives D; memory of exactly 3,997,000,000 gives B, one byte less
    // gives C. Zero and negative byte counts belong to A.
    struct Case {
        int64_t bytes;
        bool is64;
        uint64_t memory;
        QvThrottleCase expectedCase;
        int32_t count;
    } cases[] = {
        {1023999999, false, 1000000000, QvThrottleCase::kA, 4},
        {0, true, 16000000000, QvThrottleCase::kA, 4},
        {-5, true, 16000000000, QvThrottleCase::kA, 4},
        {1024000000, false, 16000000000, QvThrottleCase::kD, 2},
        {1000000000000, true, 3997000000, QvThrottleCase::kB, 8},
        {1000000000000, true, 3996999999, QvThrottleCase::kC, 4},
    };
    for (const Case& c : cases) {
        // No case yields 0, so a count the chooser failed to write would show up.
        int32_t count = 0;
        EXPECT_EQ(c.expectedCase, ChooseThrottledWorkerCount(c.bytes, c.is64, c.memory, &count))
            << c.bytes;
        EXPECT_EQ(c.count, count) << c.bytes;
    }
}

// Gives each test its own sandbox and a known start: nothing scheduled, count unset,
// 16,000,000,000 bytes of memory. The counts are process-wide globals, so without the reset one
// test's values would leak into the next.
class QvWorkerCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        // Facts remembered from an earlier test would otherwise hide the memory figure written
        // below.
        QvSystem::ForgetProcessWideFactsForTesting();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists((std::string(kData) + "qvreports").c_str()));
        numBytesSched = 0;
        global_numThreadsWeAreUsingToSend = -1;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the test body runs.
        std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "memory.total=16000000000\n";
    }
    void TearDown() override {
        QvSystem::ForgetProcessWideFactsForTesting();
        global_numThreadsWeAreUsingToSend = -1;
    }
    // Writes a settings file holding just these attributes and reads it in, so that the code under
    // test sees them. It returns void because ASSERT_TRUE needs that; a failed write leaves this
    // helper but not the calling test.
    void Settings(const std::string& attributes) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvinfo.xml",
                                       "<qvinfo " + attributes + " />\n"));
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }

    // Declared before log_, which is built from it; members are constructed in this order and
    // destroyed in reverse.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};

TEST_F(QvWorkerCountTest, ThrottleOffKeepsTheCallersCount) {
    Settings("net_auto_throttle=\"false\" num_backup_threads=\"3\"");
    global_numThreadsWeAreUsingToSend = 3;
    EXPECT_FALSE(TweakNumberOfThreadsBasedOnCriteria("DoFullSelfHeal"));
    EXPECT_EQ(3, global_numThreadsWeAreUsingToSend);
    EXPECT_EQ(3, global_numThreads_beforeAutoThrottleTweak);
    // The expected text runs to the newline, which also proves that the note about a zero count is
    // absent when the throttle is off.
    EXPECT_NE(std::string::npos,
              log_.Text().find("caller_is=DoFullSelfHeal TWEAK_NONE - autoThrottleIsOff so we "
                               "will obey the customer's original settings, "
                               "global_numThreads_beforeAutoThrottleTweak=3, "
                               "global_numThreadsWeAreUsingToSend=3\n"));
}

TEST_F(QvWorkerCountTest, ThrottleOnCountsTheBytesLeft) {
    Settings("net_auto_throttle=\"true\"");
    // A start value no throttle case produces, so the 4 below must come from the tweak.
    global_numThreadsWeAreUsingToSend = 1;
    EXPECT_TRUE(TweakNumberOfThreadsBasedOnCriteria("TransmitFilesInOneTodoFile"));
    EXPECT_EQ(4, global_numThreadsWeAreUsingToSend);  // nothing scheduled, no report: TWEAK_A
    EXPECT_EQ(0, global_numThreads_beforeAutoThrottleTweak);
    EXPECT_NE(std::string::npos,
              log_.Text().find("global_numBytesRemainingForBackup=0 which is "
                               "less_than_one_gigabyte_so_tweaking_auto_throttle, "
                               "global_numThreads_beforeAutoThrottleTweak=0 (this zero means "
                               "auto-throttle was set so we would have used 1 thread)"));

    // Nothing scheduled in this process: the remaining-backup report counts.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvreports\\qvstat_remainingbackup.xml",
                                   "<contents>\n<remaining remainingnumfilesforbackup=\"9\" "
                                   "remainingnumbytesforbackup=\"5000000000\" />\n</contents>\n"));
    EXPECT_TRUE(TweakNumberOfThreadsBasedOnCriteria("TransmitFilesInOneTodoFile"));
    // The report's 5,000,000,000 bytes pass the first threshold and the fixture's memory passes
    // the second, which on a 64-bit build is case B.
    EXPECT_EQ(8, global_numThreadsWeAreUsingToSend);
    // A scheduled count above 0 takes precedence over the report, which still says 5,000,000,000:
    // 100 bytes is case A, so the count drops from 8 to 4. SetUp zeroes this global again for the
    // next test.
    numBytesSched = 100;
    EXPECT_TRUE(TweakNumberOfThreadsBasedOnCriteria("TransmitFilesInOneTodoFile"));
    EXPECT_EQ(4, global_numThreadsWeAreUsingToSend);
}

TEST_F(QvWorkerCountTest, SettingIsClampedCappedThenTweaked) {
    // Replaces the fixture's larger memory figure. The throttled row still expects 4, because with
    // no bytes left case A is chosen before memory is looked at.
    std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "memory.total=2048000000\n";
    // The first row keeps the setting, the second expects whatever cap the computer reports, and
    // the third shows the throttle replacing a setting of 3.
    struct Case {
        const char* settings;
        int32_t count;
    } cases[] = {
        {"net_auto_throttle=\"false\" num_backup_threads=\"3\"", 3},
        {"net_auto_throttle=\"false\" num_backup_threads=\"150\"",
         QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(false)},
        {"net_auto_throttle=\"true\" num_backup_threads=\"3\"", 4},
    };
    for (const Case& c : cases) {
        Settings(c.settings);
        // Back to the unset value, so that a row cannot pass on the count left by the one before
        // it.
        global_numThreadsWeAreUsingToSend = -1;
        SetUploadWorkerCountFromSettings("TransmitFilesAccordingToTheTodoList");
        EXPECT_EQ(c.count, global_numThreadsWeAreUsingToSend) << c.settings;
    }
}

}  // namespace
