// The rollback settings history: reading, translation of an older client's
// text, the setting in force, comparison and the two summary questions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

// Checks the rollback history questions against real text files in a sandbox, with the log lines
// as part of the expected result. Each test writes or removes the two history files, asks the
// questions and compares answers, output values and exact log counts. Because every question reads
// the files afresh, the counts also show how many reads took place. Two tests put a faulty file
// system in the way, to tell a file that cannot be opened from one whose facts alone are refused.
constexpr char kRecent[] = "qvreports\\rollback_settings_hist_recent.txt";
constexpr char kFinalized[] = "qvreports\\rollback_settings_hist_finalized.txt";
constexpr int64_t kDay = 86400000;

class QvRollbackHistoryTest : public QvStateTest {
protected:
    // Writes the two files; null removes one.
    void History(const char* recent, const char* finalized) {
        // Both files are removed before any writing, so nothing from an earlier case survives in a
        // table loop. The result of remove is ignored because the file may not exist. A failed
        // ASSERT leaves only this helper, not the calling test.
        for (auto [name, text] : {std::pair{kRecent, recent}, std::pair{kFinalized, finalized}}) {
            std::remove(sandbox_.HostPath(std::string(kStateDataDir) + name).c_str());
            if (text != nullptr) {
                ASSERT_TRUE(WriteData(name, text));
            }
        }
    }
    struct Current {
        bool ok;
        std::string setting;
        int days;
        bool forever;
    };
    // The starting values are ones that no successful query returns together: "stale", -1 and
    // true. A failed query must clear the setting but leave days at -1 and forever at true, which
    // is how the tables spell a refusal.
    Current Now() {
        QvString setting("stale");
        Current c{false, "", -1, true};
        c.ok = QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&setting, &c.days,
                                                                           &c.forever);
        c.setting = setting.GetCStr();
        return c;
    }
    // A uxe string for a GMT time given in days from the sandbox's start.
    static std::string UxeInDays(int64_t days, const char* setting) {
        char stamp[kDateTimeCharsSize];
        // Times relative to the sandbox's start keep the distance to the clock fixed, so the limit
        // for future entries can be tested on both sides.
        GmtMillisToDateTimeChars(stamp, kSandboxStartGmtMillis + days * kDay);
        return std::string("uxe") + stamp + setting;
    }
};

TEST_F(QvRollbackHistoryTest, NoHistoryAtAll) {
    Current c = Now();
    EXPECT_TRUE(c.ok);
    EXPECT_EQ("none", c.setting);
    EXPECT_EQ(30, c.days);
    EXPECT_FALSE(c.forever);
    EXPECT_TRUE(QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed());
    EXPECT_FALSE(QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce());
    // The three questions above each read both files once, so the missing recent file is logged
    // three times.
    EXPECT_EQ(3, log_.CountLines("QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory - "
                                 "no_rollback_settings_hist_recent.txt exists, fileName=" +
                                 std::string(kStateDataDir) + kRecent));
    EXPECT_EQ(1, log_.CountLines("QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed - "
                                 "no_rollback_settings_hist_recent.txt exists or it is empty "
                                 "contents so returning TRUE."));
}

// The table covers the default answers, the choice of the newest entry, each accepted suffix and
// the refusals. In the two-entry rows the 2021 entry wins from either position. The short entry
// has 3 + 10 + 7 = 20 characters, below the 24 required.
TEST_F(QvRollbackHistoryTest, SettingInForceIsTheNewestFinalizedEntry) {
    struct Case {
        const char* finalized;
        bool ok;
        const char* setting;
        int days;
        bool forever;
    } cases[] = {
        {" NONE \r\n", true, "none", 30, false},
        {"abc", true, "none", 30, false},
        {"uxe20200101000000_rb030d,uxe20210601000000_rb365z", true, "uxe20210601000000_rb365z",
         365, true},
        {"uxe20210601000000_rb365z, uxe20200101000000_rb030d", true, "uxe20210601000000_rb365z",
         365, true},
        {"uxe20230101000000_rb002d", true, "uxe20230101000000_rb002d", 2, false},
        {"uxe20230101000000_rb002z", true, "uxe20230101000000_rb002z", 2, true},
        {"uxe20230101000000_rb365d", true, "uxe20230101000000_rb365d", 365, false},
        // Equal times: the greater setting text.
        {"uxe20230101000000_rb030d,uxe20230101000000_rb365d", true, "uxe20230101000000_rb365d",
         365, false},
        {"uxe20230101000000_rb365Z", false, "", -1, true},  // case-sensitive here
        {"uxe20230101000000_rb999d", false, "", -1, true},
        {"uxe2023010100_rb030d", false, "", -1, true},  // too short
    };
    for (const Case& c : cases) {
        History(nullptr, c.finalized);
        Current now = Now();
        EXPECT_EQ(c.ok, now.ok) << c.finalized;
        // The setting is compared on refusals too: an empty string there shows that the old
        // "stale" value was cleared.
        EXPECT_EQ(c.setting, now.setting) << c.finalized;
        EXPECT_EQ(c.days, now.days) << c.finalized;
        EXPECT_EQ(c.forever, now.forever) << c.finalized;
    }
    // The _rb365Z row logs the same message with its own entry, so the full text with _rb999d
    // occurs once.
    EXPECT_EQ(1, log_.CountLines("ERROR - QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString "
                                 "- the lastRollbackSetting=uxe20230101000000_rb999d, has neither "
                                 "_rb365d or _rb030d or _rb365z, so returning FALSE as the safest "
                                 "value."));
}

TEST_F(QvRollbackHistoryTest, AnEntryUpToSixtyDaysAheadIsAccepted) {
    // The limit is 60 * 86400000 = 5184000000 ms ahead of the clock, so 59 days passes and 61 is
    // refused.
    History(nullptr, UxeInDays(59, "_rb030d").c_str());
    EXPECT_TRUE(Now().ok);
    History(nullptr, UxeInDays(61, "_rb030d").c_str());
    EXPECT_FALSE(Now().ok);
    EXPECT_EQ(1, log_.CountLines("ERROR - QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString "
                                 "- the time of the lastSetting is in the future, so returning "
                                 "FALSE as the safest value.  lastRollbackStr=" +
                                 UxeInDays(61, "_rb030d")));
}

TEST_F(QvRollbackHistoryTest, AnOlderClientsTextIsTranslatedWhenRead) {
    // The recent text has an entry at the start and one after a comma, which take different steps
    // to get their "uxe". It also holds both old settings, so each replacement is exercised.
    History("20230101000000_ur_on,20230301000000_ur_off", "20230101000000_ur_on");
    QvString recent;
    QvString finalized;
    ASSERT_TRUE(QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory(&recent, &finalized));
    EXPECT_STREQ("uxe20230101000000_rb365z,uxe20230301000000_rb030d", recent.GetCStr());
    EXPECT_STREQ("uxe20230101000000_rb365z", finalized.GetCStr());
    EXPECT_EQ("20230101000000_ur_on", ReadData(kFinalized));  // the files stay as they are
    EXPECT_EQ(1, log_.CountLines("WARNING - QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory - "
                                 " fully translated recentFileHistory=uxe20230101000000_rb365z,"
                                 "uxe20230301000000_rb030d"));
    // The translated finalized text no longer contains "_ur_", so this answer rests on its length
    // and on its not being "none".
    EXPECT_TRUE(QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce());
}

TEST_F(QvRollbackHistoryTest, ReadFailuresGiveTheSafeAnswers) {
    History("uxe20230101000000_rb030d", "uxe20230101000000_rb030d");
    QvFaultyFileSystem faults;
    // Only the finalized file is made to fail. The recent one is read first and succeeds, so the
    // empty recent text checked below shows that a partial result is discarded.
    faults.FailOpens(1000, 5, "rollback_settings_hist_finalized");
    int64_t before = sandbox_.Clock().SleptMilliseconds();
    QvString recent;
    QvString finalized;
    EXPECT_FALSE(QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory(&recent, &finalized));
    // Twelve attempts pause eleven times, as there is no pause after the last one.
    EXPECT_EQ(11 * 100, sandbox_.Clock().SleptMilliseconds() - before);
    EXPECT_STREQ("", recent.GetCStr());
    EXPECT_FALSE(Now().ok);
    // Both files hold the same entry, so these two would be true without the fault as well; the
    // log count below shows that the reads really failed.
    EXPECT_TRUE(QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce());
    EXPECT_TRUE(QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed());
    // One line for each failed read: the direct call, Now and the two questions.
    EXPECT_EQ(4, log_.CountLines("ERROR - QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory - "
                                 "failed to read finalized history file that exists after 10 "
                                 "tries, so returning FALSE, fileName=" +
                                 std::string(kStateDataDir) + kFinalized));
    // The null check comes before any file is touched, so this call adds no read failure and logs
    // its own line.
    EXPECT_FALSE(QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory(nullptr, &finalized));
    EXPECT_EQ(1, log_.CountLines("ERROR - QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory - "
                                 "NULL ARG_recent returning FALSE"));
}

TEST_F(QvRollbackHistoryTest, HistoryWhoseFactsAreRefusedIsReadNotTakenAsMissing) {
    // A year's window, fully processed: a finalized history taken as missing
    // would say "none", 30 days, and leave the recent entry to apply again.
    const std::string year = UxeInDays(-40, "_rb365d");
    // The first name matches the finalized file alone, the second matches both files.
    for (const char* refused : {"rollback_settings_hist_finalized", "rollback_settings_hist_"}) {
        History(year.c_str(), year.c_str());
        // The files are written before the faults exist, and the object is destroyed at the end of
        // each round, so the next round's files are written without it.
        QvFaultyFileSystem faults;
        faults.FailFactsOf(refused, 1000);
        Current now = Now();
        EXPECT_TRUE(now.ok) << refused;
        EXPECT_EQ(year, now.setting) << refused;
        EXPECT_EQ(365, now.days) << refused;
        EXPECT_TRUE(QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) << refused;
        EXPECT_TRUE(QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce()) << refused;
    }
    // This shared part of the text occurs both in the reader's message for a missing file and in
    // the message for an empty recent history, so one search rules out both for all rounds.
    EXPECT_EQ(std::string::npos, log_.Text().find("no_rollback_settings_hist_"));
}

TEST_F(QvRollbackHistoryTest, SettingsCompareByRank) {
    struct Case {
        const char* oldSetting;
        const char* newSetting;
        bool greater;
    } cases[] = {
        {"none", "uxe20230101000000_rb002d", false},
        {"none", "uxe20230101000000_rb002z", true},
        {"_rb030d", "_rb365d", true},
        {"_rb365d", "_rb030d", false},
        {"_rb030d", "_rb030d", false},
        {"uxe20230101000000_rb002z", "uxe20230101000000_rb365Z", true},  // any case here
        {"NONE", "_rb030d", true},
        {"_rb999d", "_rb030d", true},  // unknown: true
        {"_rb030d", "garbage", true},
    };
    for (const Case& c : cases) {
        QvString oldSetting(c.oldSetting);
        QvString newSetting(c.newSetting);
        // Ranks run from _rb002d at 0 to _rb365z at 5. "none" to _rb002z is 1 to 4 and so greater,
        // while "none" to _rb002d is 1 to 0 and is not.
        EXPECT_EQ(c.greater, QvUiUtil::QvRollback_NewRollbackIsGreaterThanBefore(&oldSetting,
                                                                                 &newSetting))
            << c.oldSetting << " -> " << c.newSetting;
    }
    // The _rb999d row is logged as oldSetting, so only the "garbage" row gives this line.
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::QvRollback_NewRollbackIsGreaterThanBefore - "
                                 "did not find newSetting=garbage, anywhere in list of well known "
                                 "events, returning TRUE"));
    QvString some("_rb030d");
    // A null setting counts as an increase, like an unknown one.
    EXPECT_TRUE(QvUiUtil::QvRollback_NewRollbackIsGreaterThanBefore(nullptr, &some));
}

// Each row asks both questions of the same pair of files, since they read the finalized text
// differently: "abc" with "xyz" is too short to count as enabled, yet equal in length and so
// processed.
TEST_F(QvRollbackHistoryTest, EnabledAtLeastOnceAndAllProcessed) {
    struct Case {
        const char* recent;
        const char* finalized;
        bool enabled;
        bool processed;
    } cases[] = {
        {nullptr, "none", false, true},
        {"uxe20230101000000_rb030d", nullptr, false, false},
        {"uxe20230101000000_rb030d", "  ", false, false},
        {"uxe20230101000000_rb030d", "uxe20230101000000_rb030d", true, true},
        {"abc", "xyz", false, true},  // three bytes each: only lengths count
        {"uxe20230101000000_rb030d", "abcd", true, false},
        {"uxe20230101000000_rb030d", "uxe20230101000000_rb030d,uxe20230101000001_rb030d", true,
         true},
        {"uxe20230101000000_rb030d", "x_ur_y", true, false},
    };
    for (const Case& c : cases) {
        History(c.recent, c.finalized);
        EXPECT_EQ(c.enabled, QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce())
            << (c.recent ? c.recent : "-") << " / " << (c.finalized ? c.finalized : "-");
        EXPECT_EQ(c.processed, QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed())
            << (c.recent ? c.recent : "-") << " / " << (c.finalized ? c.finalized : "-");
    }
    // The two rows are the absent finalized file and the one with only blanks, which trimming
    // makes empty.
    EXPECT_EQ(2, log_.CountLines("QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed - "
                                 "finalized history SHORTER than recent history, so returning "
                                 "FALSE, recentHist=uxe20230101000000_rb030d, "
                                 "finalizedHist=<ZeroLengthString>"));
    // Only "abcd" has exactly four characters without being "none".
    EXPECT_EQ(1, log_.CountLines("ERROR - QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce "
                                 "- the finalizedHistory file is in a messed up state, unhandled "
                                 "situation, returning TRUE for safety."));
    // "x_ur_y" gets past the translation unchanged, because it holds neither "_ur_on" nor
    // "_ur_off".
    EXPECT_EQ(1, log_.CountLines("OBSOLETE_CLIENT - QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce "
                                 "- the finalizedHistory file clearly says \"_ur_\", so there is "
                                 "history of rollback settings of a former beta client"));
}

}  // namespace
