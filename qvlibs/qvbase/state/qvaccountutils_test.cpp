// The account's rollback-setting history as account type changes.
#include "state/qvaccountutils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/qvlockedfile.h"
#include "state/qvstate_test_support.h"
#include "text/qvtime.h"

namespace {

using Change = QvAccountUtils::AccountTypeChange;

// The history tests write the two report files and read them back through a plain QvAccountUtils
// with none of its virtuals replaced; the parsing tests call the same object directly, without
// files.
class QvAccountUtilsTest : public QvStateTest {
protected:
    // A null argument leaves that file as it is, while "" writes an empty one. An ASSERT that
    // fails here ends only this helper, not the test that called it.
    void History(const char* recent, const char* finalized) {
        if (recent != nullptr) {
            ASSERT_TRUE(WriteData("qvreports\\rollback_settings_hist_recent.txt", recent));
        }
        if (finalized != nullptr) {
            ASSERT_TRUE(WriteData("qvreports\\rollback_settings_hist_finalized.txt", finalized));
        }
    }
    static int64_t At(const char* stamp) { return TimestampToGmtMillis(stamp); }

    QvAccountUtils utils_;
};

// An entry of the right shape keeps its time even when its six characters are no known code:
// "rb999d" and "none__" give kError with the parsed time. A broken shape (no prefix, upper-case
// prefix, 13 digits, a seventh character, a leading blank) loses the time as well and gives 0.
TEST_F(QvAccountUtilsTest, EntriesParseAsTimeAndType) {
    struct Case {
        const char* entry;
        int64_t timestamp;
        QvAccountUtils::AccountType type;
    } cases[] = {
        {"none", 0, QvAccountUtils::kNone},
        {"uxe20230101000000_rb030d", At("20230101000000"), QvAccountUtils::kRb030d},
        {"uxe20240301120000_rb365z", At("20240301120000"), QvAccountUtils::kRb365z},
        {"uxe20230101000000_rb999d", At("20230101000000"), QvAccountUtils::kError},
        {"uxe20230101000000_none__", At("20230101000000"), QvAccountUtils::kError},
        {"20230101000000_ur_on", 0, QvAccountUtils::kError},
        {"UXE20230101000000_rb030d", 0, QvAccountUtils::kError},
        {"uxe2023010100000_rb030d", 0, QvAccountUtils::kError},
        {"uxe20230101000000_rb030dx", 0, QvAccountUtils::kError},
        {" uxe20230101000000_rb030d", 0, QvAccountUtils::kError},
    };
    for (const Case& c : cases) {
        Change change = utils_.ParseAccountTypeChange(c.entry);
        EXPECT_EQ(c.timestamp, change.timestamp) << c.entry;
        EXPECT_EQ(c.type, change.to) << c.entry;
    }
}

TEST_F(QvAccountUtilsTest, HistoryFromTheLongerOfTheTwoFiles) {
    EXPECT_TRUE(utils_.GetAccountHistory().empty());  // no files
    // Two entries of 24 characters and a comma make 49, against 4 for "none", so the recent text
    // is taken.
    History("uxe20230101000000_rb030d,uxe20240301120000_rb365d", "none");
    EXPECT_EQ((std::vector<Change>{{At("20230101000000"), QvAccountUtils::kRb030d},
                                   {At("20240301120000"), QvAccountUtils::kRb365d}}),
              utils_.GetAccountHistory());
    // Newest first in the finalized file, an empty recent one: the file's order.
    History("", "uxe20240301120000_rb365d,uxe20230101000000_rb030d");
    // Sorting by time would swap these two. The files were rewritten since the last call, so this
    // also shows that each call reads them afresh.
    EXPECT_EQ((std::vector<Change>{{At("20240301120000"), QvAccountUtils::kRb365d},
                                   {At("20230101000000"), QvAccountUtils::kRb030d}}),
              utils_.GetAccountHistory());
    // At equal length the recent text wins.
    History("uxe20230101000000_rb002z", "uxe20230101000000_rb002d");
    // Both texts have 24 characters and the same time; only the type tells which file was read.
    EXPECT_EQ((std::vector<Change>{{At("20230101000000"), QvAccountUtils::kRb002z}}),
              utils_.GetAccountHistory());
}

TEST_F(QvAccountUtilsTest, NoneAndUnrecognisedEntries) {
    // As the whole text, "none" means kRb030d, although ParseAccountTypeChange gives kNone for the
    // same word.
    EXPECT_EQ((std::vector<Change>{{0, QvAccountUtils::kRb030d}}),
              utils_.ParseAccountHistory(QvString("none")));
    EXPECT_TRUE(utils_.ParseAccountHistory(QvString("")).empty());
    // The line end makes the text differ from exactly "none", so it is handled as an ordinary
    // entry, trimmed to "none" and turned into kError.
    EXPECT_EQ((std::vector<Change>{{0, QvAccountUtils::kError}}),
              utils_.ParseAccountHistory(QvString("none\n")));
    EXPECT_EQ(1, log_.CountLines("Unexpected \"none\" string in account history: \"none\""));
    // The blank after the comma is trimmed before parsing, as the log line for "junk" shows. The
    // first entry keeps its time although its type is kError.
    EXPECT_EQ((std::vector<Change>{{At("20230101000000"), QvAccountUtils::kError},
                                   {0, QvAccountUtils::kError}}),
              utils_.ParseAccountHistory(QvString("uxe20230101000000_rb999d, junk")));
    EXPECT_EQ(1, log_.CountLines(
                     "Unrecognized string in account history: \"uxe20230101000000_rb999d\""));
    EXPECT_EQ(1, log_.CountLines("Unrecognized string in account history: \"junk\""));
}

TEST_F(QvAccountUtilsTest, CodesBothWays) {
    // Indexed by the enum's value, so the order must follow AccountType; a new type needs a new
    // string here and a higher loop bound.
    const char* codes[] = {"none", "rb030d", "rb365d", "rb365z", "rb002d", "rb002z", "error"};
    for (int type = 0; type <= 6; ++type) {
        EXPECT_STREQ(codes[type], QvAccountUtils::CodeFromAccountType(type));
        EXPECT_EQ(type, QvAccountUtils::AccountTypeFromCode(codes[type]));
    }
    EXPECT_STREQ("error", QvAccountUtils::CodeFromAccountType(7));
    EXPECT_EQ(QvAccountUtils::kError, QvAccountUtils::AccountTypeFromCode("RB030D"));
}

TEST_F(QvAccountUtilsTest, TheUpgradeHistoryFileLiesInTheReportsFolderAndIsLocked) {
    // This pointer must outlive the second call below, since the lock is held through it.
    std::shared_ptr<QvLockedFile> file = utils_.GetUpgradeHistoryFile();
    EXPECT_TRUE(file->IsLocked());
    EXPECT_STREQ("C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\upgrade_history.json", file->Path());
    // A lock that cannot be had still yields an object, not null; the caller learns of it from
    // IsLocked.
    EXPECT_FALSE(utils_.GetUpgradeHistoryFile()->IsLocked());  // held by the first
    EXPECT_FALSE(utils_.IsGroupAccount());
}

}  // namespace
