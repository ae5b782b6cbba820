// The upgrade-offer history: the display decision, the records, the "VH"
// items kept in step with the account and the summary.
#include "state/qvupsellhistory.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"
#include "system/qvsystem.h"

namespace {

using nlohmann::json;
using Change = QvAccountUtils::AccountTypeChange;

constexpr char kHistory[] = "qvreports\\upgrade_history.json";

// The account as a test wants it; the history file is the real one.
class FakeAccount : public QvAccountUtils {
public:
    bool IsGroupAccount() override { return group; }
    std::vector<AccountTypeChange> GetAccountHistory() override { return history; }

    bool group = false;
    std::vector<AccountTypeChange> history;
};

// The tests steer upsell_ through account_: both hold the same FakeAccount, so a change to its
// fields takes effect at the next call, with no new QvUpsellHistory.
class QvUpsellHistoryTest : public QvStateTest {
protected:
    QvUpsellHistoryTest() : account_(std::make_shared<FakeAccount>()), upsell_(account_) {}

    json Items() { return json::parse(ReadData(kHistory)); }
    // ASSERT_TRUE returns only from this helper, so after a failed write the calling test still
    // goes on, with the failure recorded.
    void WriteItems(const char* items) { ASSERT_TRUE(WriteData(kHistory, items)); }

    // Declared before upsell_ because members are built in declaration order and upsell_ is
    // constructed from this pointer.
    std::shared_ptr<FakeAccount> account_;
    QvUpsellHistory upsell_;
};

TEST_F(QvUpsellHistoryTest, TheNoticeIsShownOnceToAThirtyDayAccount) {
    account_->history = {{1000, QvAccountUtils::kRb365d}, {2000, QvAccountUtils::kRb030d}};
    // The question has a side effect: a yes also writes the account's changes to the file as "VH"
    // items, which the next check looks at.
    EXPECT_TRUE(upsell_.ShouldDisplayUpsellDialog());
    EXPECT_EQ(json::parse(R"([{"action":"VH","timestamp":1000,"to":"rb365d"},
                              {"action":"VH","timestamp":2000,"to":"rb030d"}])"),
              Items());
    EXPECT_TRUE(upsell_.UpsellDialogWasDisplayed());
    // The recorded display alone turns the answer to false; no dismissal is needed for that.
    EXPECT_FALSE(upsell_.ShouldDisplayUpsellDialog());
    EXPECT_TRUE(upsell_.UpsellDialogWasDismissed(QvUpsellHistory::kAccepted));
    EXPECT_FALSE(upsell_.ShouldDisplayUpsellDialog());
    json items = Items();
    // Two "VH" items, one display and one dismissal: the two later checks added no second copy of
    // the account's changes.
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ("USD_D", items[2]["action"]);
    // Stamped from the sandbox clock, which lies far after the changes at 1000 and 2000, so the
    // item sorts behind them.
    EXPECT_EQ(kSandboxStartGmtMillis, items[2]["timestamp"]);
    EXPECT_EQ("USD_U", items[3]["action"]);
    // Written one item per line, with CR LF.
    EXPECT_EQ(0u, ReadData(kHistory).find("[\r\n    { \"action\": \"VH\", \"timestamp\": 1000, "
                                          "\"to\": \"rb365d\" },\r\n"));
}

// The cases are an empty history, a last change to rb365d, the same with the times reversed, and a
// group account whose rb030d change would otherwise qualify.
TEST_F(QvUpsellHistoryTest, NoNoticeForOtherAccounts) {
    struct Case {
        std::vector<Change> history;
        bool group;
    } cases[] = {
        {{}, false},
        {{{1000, QvAccountUtils::kRb030d}, {2000, QvAccountUtils::kRb365d}}, false},
        // The last change in the history's own order counts, not the latest time.
        {{{2000, QvAccountUtils::kRb030d}, {1000, QvAccountUtils::kRb365d}}, false},
        {{{1000, QvAccountUtils::kRb030d}}, true},
    };
    for (const Case& c : cases) {
        account_->history = c.history;
        account_->group = c.group;
        EXPECT_FALSE(upsell_.ShouldDisplayUpsellDialog()) << c.history.size() << c.group;
    }
    account_->history.clear();
    account_->group = false;
    // Three of the cases held account changes and still no file appears, so a check refused for
    // these reasons writes no "VH" items either.
    EXPECT_FALSE(DataExists(kHistory));  // the empty history is never written
}

TEST_F(QvUpsellHistoryTest, ClosingMethodsAndReportTimes) {
    // Each way of closing has its own action: kAccepted gives "USD_U" (first test),
    // kClosedOtherwise "USD_T" and kDeclined "USD_C".
    EXPECT_TRUE(upsell_.UpsellDialogWasDismissed(QvUpsellHistory::kClosedOtherwise));
    EXPECT_TRUE(upsell_.UpsellDialogWasDismissed(QvUpsellHistory::kDeclined));
    // A value outside the enumeration still succeeds: it is recorded as "USD_C", like a refusal,
    // and logged as an error.
    EXPECT_TRUE(upsell_.UpsellDialogWasDismissed(static_cast<QvUpsellHistory::DialogCloseMethod>(7)));
    // A negative time is replaced by the clock's, which puts this report last; the 1000 of the
    // next call is kept as given.
    EXPECT_TRUE(upsell_.AppendReport(-5));
    EXPECT_TRUE(upsell_.AppendReport(1000));
    std::vector<std::string> actions;
    for (const json& item : Items()) {
        actions.push_back(item["action"]);
    }
    // The file is ordered by time, not by call: the report at 1000 was added last but comes first.
    // Items stamped by the clock keep the order of the calls.
    EXPECT_EQ((std::vector<std::string>{"Report", "USD_T", "USD_C", "USD_C", "Report"}), actions);
    EXPECT_EQ(1000, Items()[0]["timestamp"]);
    EXPECT_EQ(kSandboxStartGmtMillis, Items()[4]["timestamp"]);
    EXPECT_NE(std::string::npos, log_.Text().find("ERROR:\tInvalid close method argument: 7\n"));
}

// Items up to the last report are left out of the output but still feed it: the change at 50 takes
// its "from", display count and last dialog action from the items at 10, 20 and 30, all before the
// report at 40.
TEST_F(QvUpsellHistoryTest, TheSummaryCoversTheItemsSinceTheLastReport) {
    WriteItems(R"([{"action":"VH","timestamp":10,"to":"rb030d"},{"action":"USD_D","timestamp":20},
                  {"action":"USD_C","timestamp":30},{"action":"Report","timestamp":40},
                  {"action":"VH","timestamp":50,"to":"rb365d"}])");
    int64_t reportTime = -1;
    EXPECT_EQ(R"([{"action":"VH","display_count":1,"from":"rb030d","last_dialog_action":"USD_C",)"
              R"("last_dialog_action_time":30,"timestamp":50,"to":"rb365d"}])",
              upsell_.GetStatsPortalReport(reportTime));
    EXPECT_EQ(kSandboxStartGmtMillis, reportTime);

    // The items are out of order on purpose. Taken by time, the change at 15 precedes both
    // displays, so its count is 0 and it has no earlier plan or dialog action; the displays at 20
    // and 30 then count 1 and 2.
    WriteItems(R"([{"action":"Report","timestamp":5},{"action":"USD_D","timestamp":20},
                  {"action":"VH","timestamp":15,"to":"rb030d"},{"action":"USD_D","timestamp":30}])");
    EXPECT_EQ(R"([{"action":"VH","display_count":0,"from":"none","last_dialog_action":"none",)"
              R"("last_dialog_action_time":0.0,"timestamp":15,"to":"rb030d"},)"
              R"({"action":"USD_D","display_count":1,"timestamp":20},)"
              R"({"action":"USD_D","display_count":2,"timestamp":30}])",
              upsell_.GetStatsPortalReport(reportTime));

    WriteItems(R"([{"action":"Report","timestamp":5},{"action":"Other","timestamp":6}])");
    // When every item after the report is skipped the text is "null", which differs from the empty
    // string given when there is nothing to summarize.
    EXPECT_EQ("null", upsell_.GetStatsPortalReport(reportTime));
    EXPECT_NE(std::string::npos,
              log_.Text().find("ERROR:\tThe upsell history file contains an unrecognized action "
                               "at timestamp 6: Other\n"));
}

// All four cases return an empty text and a report time of 0; only the log line tells them apart.
// The case without a file has to stay first, because the files written by later cases remain.
TEST_F(QvUpsellHistoryTest, NoSummaryForAnEmptyOrReportedHistory) {
    struct Case {
        const char* items;  // null: no file
        const char* line;
    } cases[] = {
        {nullptr, "Couldn't read upsell history file as a JSON array: File isn't a regular file"},
        {"[]", "The upsell history file was empty"},
        {"{}", "Couldn't read upsell history file as a JSON array: JSON isn't an array"},
        {R"([{"action":"USD_D","timestamp":50},{"action":"Report","timestamp":60}])",
         "The last upsell history item was a report"},
    };
    for (const Case& c : cases) {
        if (c.items != nullptr) {
            WriteItems(c.items);
        }
        // Starts at -1 so that the 0 checked below must have been written by the call.
        int64_t reportTime = -1;
        EXPECT_EQ("", upsell_.GetStatsPortalReport(reportTime)) << (c.items ? c.items : "-");
        EXPECT_EQ(0, reportTime);
        EXPECT_NE(std::string::npos, log_.Text().find(c.line)) << c.line;
    }
}

TEST_F(QvUpsellHistoryTest, RollbackChangesAreMergedIntoTheHistory) {
    WriteItems(R"([{"action":"USD_T","timestamp":25},{"action":"VH","timestamp":10,"to":"rb002d"}])");
    // The account knows only the change at 20. The file's own "VH" item at 10 is kept all the
    // same, the new one is added, and the result is sorted, which moves the dismissal at 25 to the
    // end.
    account_->history = {{20, QvAccountUtils::kRb030d}};
    upsell_.PeriodicUpdate();
    EXPECT_EQ(json::parse(R"([{"action":"VH","timestamp":10,"to":"rb002d"},
                              {"action":"VH","timestamp":20,"to":"rb030d"},
                              {"action":"USD_T","timestamp":25}])"),
              Items());
    // A change the file reads as "error" never matches, so every merge rewrites.
    WriteItems(R"([{"action":"VH","timestamp":20,"to":"error"}])");
    account_->history = {{20, QvAccountUtils::kError}};
    upsell_.PeriodicUpdate();
    // Still one item: the unusable one is dropped with a warning and the account's change is
    // written in its place, again as "error".
    EXPECT_EQ(json::parse(R"([{"action":"VH","timestamp":20,"to":"error"}])"), Items());
    EXPECT_NE(std::string::npos,
              log_.Text().find("WARNING:\tThe upsell history file contains a VH value without a "
                               "usable \"to\" value; ignoring it\n"));
}

TEST_F(QvUpsellHistoryTest, AFileThatIsNoArrayIsReplaced) {
    // An empty file exists but is not valid JSON. Its content is quoted in the log, hence the
    // blank line between the dashes.
    WriteItems("");
    account_->history = {{20, QvAccountUtils::kRb030d}};
    EXPECT_TRUE(upsell_.ShouldDisplayUpsellDialog());
    EXPECT_NE(std::string::npos,
              log_.Text().find("ERROR:\tThe upsell history file content isn't a JSON array:\n"
                               "--------\n\n--------\nTreating it as having no history\n"));
    EXPECT_EQ(json::parse(R"([{"action":"VH","timestamp":20,"to":"rb030d"}])"), Items());
    WriteItems("not json");
    account_->history.clear();
    // Text that was read but does not parse counts as no history, so the display succeeds and
    // becomes the only item.
    EXPECT_TRUE(upsell_.UpsellDialogWasDisplayed());
    EXPECT_EQ(json::parse(R"([{"action":"USD_D","timestamp":1709210096000}])"), Items());
}

// A history that is there but cannot be read is no empty history: taken for
// one, it was replaced by the one new item, the user's dismissal was lost and
// the offer came again. Nothing is written, and every operation says so.
TEST_F(QvUpsellHistoryTest, AHistoryThatCannotBeReadIsNeverReplaced) {
    WriteItems(R"([{"action":"USD_D","timestamp":10},{"action":"USD_C","timestamp":20}])");
    // The raw text is kept, not the parsed items, so even a rewrite of the same items in the
    // one-per-line layout would be noticed.
    const std::string before = ReadData(kHistory);
    // Run once without account changes and once with one missing from the file, since only the
    // second gives a merge something to write.
    for (const std::vector<Change>& history :
         {std::vector<Change>{}, std::vector<Change>{{5, QvAccountUtils::kRb030d}}}) {
        SCOPED_TRACE(history.size());
        account_->history = history;
        QvFaultyFileSystem faulty;
        faulty.FailReadsOfAfterBytes("upgrade_history.json", 0, 5);
        EXPECT_FALSE(upsell_.UpsellDialogWasDismissed(QvUpsellHistory::kDeclined));
        EXPECT_FALSE(upsell_.AppendReport(30));
        // In the second round the account qualifies, so an answer built on an empty history would
        // be true here.
        EXPECT_FALSE(upsell_.ShouldDisplayUpsellDialog());
        upsell_.PeriodicUpdate();
        int64_t reportTime = -1;
        EXPECT_EQ("", upsell_.GetStatsPortalReport(reportTime));
        EXPECT_EQ(before, ReadData(kHistory));
    }
    EXPECT_NE(std::string::npos, log_.Text().find("couldn't read the file: \""));
}

// Here the look at the file fails, a step before reading. That must not pass for a missing file,
// which does count as an empty history.
TEST_F(QvUpsellHistoryTest, AHistoryWhoseFactsAreRefusedIsNeverReplaced) {
    WriteItems(R"([{"action":"USD_D","timestamp":10},{"action":"USD_C","timestamp":20}])");
    const std::string before = ReadData(kHistory);
    account_->history = {{5, QvAccountUtils::kRb030d}};
    {
        // Lives only in this block, so the file is read back after the object is gone.
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("upgrade_history.json", 1000000);
        EXPECT_FALSE(upsell_.UpsellDialogWasDismissed(QvUpsellHistory::kDeclined));
        EXPECT_FALSE(upsell_.AppendReport(30));
        upsell_.PeriodicUpdate();
    }
    EXPECT_EQ(before, ReadData(kHistory));
    EXPECT_NE(std::string::npos, log_.Text().find("couldn't look at the file: \""));
}

TEST_F(QvUpsellHistoryTest, ADamagedItemIsLoggedNotThrown) {
    // Valid JSON with a wrong type: the text where a number belongs raises the JSON library's type
    // error 302, which must end in a false or empty result and a log line, not reach the caller.
    WriteItems(R"([{"action":"USD_T","timestamp":"late"}])");
    account_->history = {{20, QvAccountUtils::kRb030d}};
    EXPECT_FALSE(upsell_.ShouldDisplayUpsellDialog());
    EXPECT_FALSE(upsell_.UpsellDialogWasDisplayed());
    int64_t reportTime = -1;
    EXPECT_EQ("", upsell_.GetStatsPortalReport(reportTime));
    EXPECT_EQ(0, reportTime);
    EXPECT_NE(std::string::npos, log_.Text().find("ERROR:\tJSON error while parsing: 302, "));
}

TEST_F(QvUpsellHistoryTest, SignInAddressCarriesLoginHostAndLocale) {
    WriteInstall("qvinstall.xml",
                 "<c hguid=\"0123456789abcdef01234567\" qvcaurl=\"https://ca005.quorvane.com/\" />");
    WriteData("qvinfo.xml", "<contents>\n<myidentity qvlogin=\"ann+b@example.com\" />\n</contents>\n");
    // The override is process-wide and makes the expected locale independent of the host's
    // language. It stays until set again or cleared by ForgetProcessWideFactsForTesting.
    ASSERT_TRUE(QvSystem::SetUiLocale("de_DE"));
    // The plus sign and the at sign of the login are escaped as %2b and %40; a bare plus in a
    // query would commonly be read as a space.
    EXPECT_EQ("https://secure.quorvane.com/user_signin.htm?hopto=vh_upgrade.htm&utm_source=Windows"
              "&utm_medium=Client&utm_campaign=evh_popup0&email=ann%2bb%40example.com"
              "&hguid=0123456789abcdef01234567&locale=de_DE",
              upsell_.GetUpgradeSignInUrl());
}

}  // namespace
