// Applying the rollback settings of the recent history.
#include "donefiles/qvrollbacksettings.h"

#include <gtest/gtest.h>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"

namespace {

using qvdonetest::DoneFilesTest;

// Tests the rollback step and its loop on history files written into the sandbox. Each test sets
// the recent and, where needed, the finalized history, runs one or more steps, and then looks at
// the finalized file, the governance lines in the done file and the log. The two settings differ
// in date and in window length, so together they cover both a longer and a shorter window.
constexpr char kJanuary[] = "uxe20240101000000_rb365d";
// Dated 20240201, which sorts it after kJanuary with its 20240101 and makes it the second to be
// applied.
constexpr char kMarch[] = "uxe20240201000000_rb030d";
constexpr char kToday[] = "qv_done_20240229_0.dat";

class RollbackSettingsTest : public DoneFilesTest {
protected:
    void SetRecent(const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                           "rollback_settings_hist_recent.txt",
                                       text));
    }
    void SetFinalized(const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                           "rollback_settings_hist_finalized.txt",
                                       text));
    }
    std::string Finalized() {
        return sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) +
                                 "rollback_settings_hist_finalized.txt");
    }
    // Picks the version-5 lines of instruction g with "uxe" in the third column, a prefix of 8
    // characters counting the tabs, and returns the text after the last tab.
    std::vector<std::string> GovernanceLines() {
        std::vector<std::string> found;
        for (const std::string& line : RecordLines(kToday)) {
            if (line.compare(0, 8, "5\tg\tuxe\t") == 0) {
                found.push_back(line.substr(line.rfind('\t') + 1));
            }
        }
        return found;
    }
};

TEST_F(RollbackSettingsTest, FirstContactFinalizesNone) {
    SetRecent("none");
    Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();
    EXPECT_EQ(Finalized(), "none");
    // "none" changes no window, so it must not leave a governance line, and no done file comes
    // into being.
    EXPECT_FALSE(Exists(DonePath(kToday)));
    Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();
    EXPECT_TRUE(Logged("Do not need to do any work, returning quickly."));
}

TEST_F(RollbackSettingsTest, LongerWindowExpiresUnderTheOldOneFirst) {
    SetRecent(kJanuary);
    // With "none" finalized the window in force is 30 days. The 365-day setting is longer, so the
    // expiry pass must log 30 and not 365.
    SetFinalized("none");
    Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();
    EXPECT_TRUE(Logged("RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter - "
                       "Entering with numDaysToPreserve=30"));
    EXPECT_EQ(GovernanceLines(),
              (std::vector<std::string>{std::string("C:\\g.g_rollback_change_") + kJanuary +
                                        "_g"}));
    EXPECT_EQ(Finalized(), kJanuary);

    // A shorter window runs no expiry here.
    SetRecent(std::string(kJanuary) + ", " + kMarch);
    // The length of the log so far is used as the search start, so the expiry entry of the first
    // step is not found again.
    std::string before = LogText();
    Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();
    EXPECT_EQ(LogText().find("Entering with numDaysToPreserve", before.size()), std::string::npos);
    EXPECT_EQ(GovernanceLines().size(), 2u);
    // The later date comes first, as the finalized list is written in descending order.
    EXPECT_EQ(Finalized(), std::string(kMarch) + "," + kJanuary);
    EXPECT_TRUE(Logged(std::string("SUCCESS - fully_processed_instruction=") + kMarch));
}

TEST_F(RollbackSettingsTest, MalformedAndMismatchedHistoriesStop) {
    struct Case {
        const char* recent;
        const char* finalized;
        const char* logged;
    } cases[] = {
        {"uxe20240101000000_rb030z", "none", "BAILING_OUT_G where"},
        {"uxe20240101000000_rb365d0", "none",
         "parseErrHint=instructionToProcess_wrongLength_25"},
        {"uxe20240101000000_rb365d,uxe20240301000000_rb365d", "uxe20240102000000_rb365d",
         "BAILING_OUT_D where"},
        {"uxe20240101000000_rb365d", "NONE", "BAILING_OUT_D where"},
    };
    // The first case has the right length but an ending that is not in the list, and the second
    // has 25 characters. In the third, the oldest recent piece, of 1 January, meets a finalized
    // piece of 2 January. The fourth shows that only lower-case "none" counts as an empty history.
    // None of them may alter the finalized file.
    for (const Case& c : cases) {
        SetRecent(c.recent);
        SetFinalized(c.finalized);
        Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
        EXPECT_EQ(Finalized(), c.finalized) << c.logged;
    }
}

TEST_F(RollbackSettingsTest, FinalizedHistoryWhoseFactsAreRefusedIsNotAppliedAgain) {
    // Every entry applied: taken as missing, the finalized history would
    // make the oldest entry (two days) look new and put it in force again.
    const std::string history = std::string("uxe20240101000000_rb002d,") + kMarch;
    SetRecent(history);
    SetFinalized(history);
    QvFaultyFileSystem faults;
    faults.FailFactsOf("rollback_settings_hist_finalized", 1000);
    ProcessRollbackSettingsUntilDone();
    // The loop returns without a log line when all is processed, so a direct step is needed to
    // produce the message checked below.
    Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();
    EXPECT_EQ(Finalized(), history);
    EXPECT_TRUE(GovernanceLines().empty());
    EXPECT_TRUE(Logged("Do not need to do any work, returning quickly."));
}

TEST_F(RollbackSettingsTest, TheLoopAppliesSettingsOldestFirst) {
    // Written newest first on purpose. Applied in that order, the later setting would be finalized
    // first, the next step would stop on the mismatch at position 0, and there would be a single
    // governance line instead of two.
    SetRecent(std::string(kMarch) + "," + kJanuary);
    SetFinalized("none");
    ProcessRollbackSettingsUntilDone();
    EXPECT_EQ(Finalized(), std::string(kMarch) + "," + kJanuary);
    EXPECT_EQ(GovernanceLines().size(), 2u);
}

}  // namespace
