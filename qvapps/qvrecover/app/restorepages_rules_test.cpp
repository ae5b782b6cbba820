/*
 * Checks the display rules of the sign-in, progress, log and settings pages against tables of
 * inputs and expected texts. A small English lookup stands in for the text table in most tests, so
 * the expected sentences do not depend on loaded language files. The exception is the test of
 * shown names, which switches the real interface language and clears the shared table at the end.
 * The time tests set the process's time zone to UTC first, because the names are written in local
 * time.
 */
#include "app/restorepages_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "texts/uilanguage.h"
#include "texts/uistringtable.h"

namespace {

// The English texts the rules ask for.
std::string English(const char* key) {
    // Built once and shared by the tests. A key that is not listed gives an empty string, so a
    // rule that asks for an unexpected key shows up as missing text in the comparison.
    static const std::map<std::string, std::string> texts = {
        {"errorInvalidPassword", "The username or password was incorrect, please try again."},
        {"lblConnectingTo", "Connecting to: "},
        {"warnFilesWereSkipped", "There %s that could not be written."},
        {"fmtWasFile", "was %lu file"},
        {"fmtWhereFiles", "were %lu files"},
        {"lblLoading", "Loading"},
        {"sameLocationAndOverwriteLabel", "Same location and overwrite identical files"},
        {"sameLocationAndSkipLabel", "Same location and skip identical files"},
        {"lblUnavailableFiles", "Unavailable Files:"},
        {"lblRemainingFiles", "Remaining Files:"},
        {"lblCurrentAction", "Current action"},
        {"lblActionDownloadHunks", "Download Hunks"},
    };
    const auto it = texts.find(key);
    return it != texts.end() ? it->second : "";
}

// Code 6 is the transfer library's own number for an unresolved host and gets its text, while 118
// is beyond its codes and reads "Unknown error". Code 500 drops the URL line altogether.
TEST(SignInRulesTest, FailureTextsFollowTheCodes) {
    EXPECT_EQ(CreateSessionFailureText(6, "https://ca100.quorvane.com/", English),
              "Couldn't resolve host name,\nConnecting to: https://ca100.quorvane.com/");
    EXPECT_EQ(CreateSessionFailureText(118, "u", English), "Unknown error,\nConnecting to: u");
    EXPECT_EQ(CreateSessionFailureText(500, "u", English), English("errorInvalidPassword"));
    const struct {
        int32_t session, code, kind;
        const char *status, *message, *expected;
    } cases[] = {
        {102, 110, 0, "", "", "The username or password was incorrect, please try again."},
        {104, 110, 0, "", "", "Unknown error"},                 // not after a password challenge
        {102, 118, 2, "Forbidden", "locked", "Forbidden"},      // the reply's status text first
        {102, 118, 2, "", "account locked", "account locked"},  // else its server message
        {102, 118, 0, "Forbidden", "locked",
         "Unknown error"},  // no error recorded: the code's text
        {102, 7, 1, "x", "y", "Couldn't connect to server"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            PresentCredentialsFailureText(c.session, c.code, c.kind, c.status, c.message, English),
            c.expected)
            << c.session << " " << c.code;
    }
}

// The API host's own name does not matter, only its ending: the site name stays and the top-level
// domain changes. "net" without its dot matches nothing and, like an unlisted domain or an empty
// URL, gives ".com".
TEST(SignInRulesTest, ForgotPasswordPageFollowsTheTopLevelDomain) {
    const struct {
        const char *apiUrl, *expected;
    } cases[] = {
        {"https://api900.quorvanecloud.net", "https://www.quorvane.net/forgot_password.htm"},
        {"https://api.quorvanecloud.pet", "https://www.quorvane.pet/forgot_password.htm"},
        {"https://api.quorvanecloud.xyz", "https://www.quorvane.xyz/forgot_password.htm"},
        {"https://api910.quorvanecloud.org", "https://www.quorvane.com/forgot_password.htm"},
        {"https://api.quorvanecloud.net/",
         "https://www.quorvane.com/forgot_password.htm"},  // must end so
        {"net", "https://www.quorvane.com/forgot_password.htm"},
        {"", "https://www.quorvane.com/forgot_password.htm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ForgotPasswordUrl(c.apiUrl), c.expected) << c.apiUrl;
}

// The second pair differs in length and is refused before any letter is compared. Session result
// 103 is the only one that selects credentials kind 4; others give 1.
TEST(SignInRulesTest, EmailsDifferingOnlyInCapitalsAreTheSameAccount) {
    EXPECT_TRUE(SameEmail("Ann@Example.com", "ann@example.COM"));
    EXPECT_FALSE(SameEmail("ann@example.com", "ann@example.co"));
    EXPECT_FALSE(SameEmail("ann@example.com", "bob@example.com"));
    EXPECT_EQ(CredentialsKindForSession(103), 4);
    EXPECT_EQ(CredentialsKindForSession(104), 1);
}

// The second check adds the bytes in flight: (400 + 100) * 100 / 1000 = 50. A negative total is
// treated like an empty one, and a result beyond 32 bits stops at INT32_MAX.
TEST(ProgressPanelRulesTest, PercentTruncatesAndNothingSelectedShowsZero) {
    EXPECT_EQ(ProgressPercent(999, 0, 1000), 99);  // 99.9 % shows 99
    EXPECT_EQ(ProgressPercent(400, 100, 1000), 50);
    EXPECT_EQ(ProgressPercent(0, 0, 0), 0);  // nothing selected
    EXPECT_EQ(ProgressPercent(5, 5, 0), 0);
    EXPECT_EQ(ProgressPercent(1, 0, -3), 0);
    EXPECT_EQ(ProgressPercent(1e12, 0, 1), INT32_MAX);
}

// The table carries no completed flag; states 2 and 3 both count as completed for the pause
// button. The first row shows that the two kinds are independent: a restore that is not loaded has
// no badge, yet its button kind is still 1.
TEST(ProgressPanelRulesTest, BadgeAndButtonKindsFollowTheRestore) {
    const struct {
        bool loaded;
        int32_t state, pause, badge, pauseButton;
    } cases[] = {
        {false, 1, 0, 0, 1}, {true, 0, 0, 1, 1}, {true, 1, 0, 2, 1},
        {true, 1, 1, 1, 2},  {true, 1, 2, 2, 3},  // pausing: still ACTIVE, the button reads
                                                  // "Pausing..."
        {true, 2, 0, 3, 0},  {true, 3, 0, 4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BadgeKind(c.loaded, c.state, c.pause), c.badge) << c.state << " " << c.pause;
        EXPECT_EQ(PauseButtonKind(c.state >= 2, c.pause), c.pauseButton)
            << c.state << " " << c.pause;
    }
    EXPECT_EQ(CancelButtonKind(true), 2);
    EXPECT_EQ(CancelButtonKind(false), 1);
}

// Singular and plural come from different phrase keys, so 1 and 2 are both tried.
TEST(ProgressPanelRulesTest, TextsOfThePanel) {
    EXPECT_EQ(SkippedFilesWarning(1, English), "There was 1 file that could not be written.");
    EXPECT_EQ(SkippedFilesWarning(2, English), "There were 2 files that could not be written.");
    int dots = 0;
    std::string shown;
    // Six steps from 0 are enough to see the count reach 5 and return to 1.
    for (int i = 0; i < 6; ++i) {
        dots = NextLoadingDots(dots);
        shown += std::to_string(dots);
    }
    EXPECT_EQ(shown, "123451");
    EXPECT_EQ(LoadingText(3, English), "Loading ...");
    EXPECT_EQ(DestinationText(0, "C:\\restored", English), "C:\\restored");
    EXPECT_EQ(DestinationText(2, "x", English), "Same location and overwrite identical files");
    // Kind 1 has no branch of its own: whatever is neither 0 nor 2 gets the skip text.
    EXPECT_EQ(DestinationText(1, "x", English), "Same location and skip identical files");
}

TEST(ProgressPanelRulesTest, RemainingRowByAction) {
    auto text = [](int32_t index) { return "counter " + std::to_string(index); };
    RemainingRow row = DecideRemainingRow(0, 2, text, "", English);
    EXPECT_EQ(row.mode, 1);
    EXPECT_EQ(row.label, "Unavailable Files:");
    EXPECT_EQ(row.value, "counter 5");
    row = DecideRemainingRow(0, 0, text, "", English);
    EXPECT_EQ(row.mode, 0);
    EXPECT_EQ(row.label, "Remaining Files:");
    EXPECT_EQ(row.value, "counter 3");
    // Action 5 shows the remaining files even though 7 are unavailable, since the unavailable row
    // needs action 0.
    row = DecideRemainingRow(5, 7, text, "", English);
    EXPECT_EQ(row.mode, 0);
    EXPECT_EQ(row.value, "counter 3");
    // Action 3 picks its label from the key table and joins it to the elapsed time, with no
    // counter involved.
    row = DecideRemainingRow(3, 0, text, "00:01:05", English);
    EXPECT_EQ(row.mode, 2);
    EXPECT_EQ(row.label, "Current action:");
    EXPECT_EQ(row.value, "Download Hunks : 00:01:05");
}

TEST(ProgressPanelRulesTest, CreatedTimeTextOfAStart) {
    // 2026-12-01 12:00:00 UTC in ticks of 100 ns; tests run with TZ=UTC.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ, which localtime_r is not required to do by
    // itself.
    tzset();
    EXPECT_EQ(CreatedTimeText(int64_t{1796126400} * 10000000), "Dec, 01 2026 - 12:00 PM");
    EXPECT_EQ(CreatedTimeText(0), "");
}

// The windows write the name in the interface language's date format, and
// again in the new one after a switch; without a start the stored name.
TEST(ProgressPanelRulesTest, ShownNameFollowsTheLanguage) {
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t start = int64_t{1796126400} * 10000000;
    // This is the form CreatedTimeText gives for the start, so the name counts as generated and
    // may be rewritten per language. Any difference in the text would make it a name of its own.
    const std::string stored = "Dec, 01 2026 - 12:00 PM";
    ASSERT_TRUE(SetUiLanguage("en_US"));
    EXPECT_EQ(ShownCreatedTimeText(start, stored), "Dec 01, 2026 - 12:00 PM");
    // An afternoon shows its hour on the twelve-hour clock the "PM" belongs to.
    const int64_t afternoon = start + int64_t{3 * 3600 + 24 * 60} * 10000000;
    // The stored form uses the 24-hour clock and reads "15:24 PM" here: noon plus 3 hours and 24
    // minutes. The English display format turns it into "03:24 PM".
    EXPECT_EQ(ShownCreatedTimeText(afternoon, CreatedTimeText(afternoon)),
              "Dec 01, 2026 - 03:24 PM");
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    EXPECT_EQ(ShownCreatedTimeText(start, stored), "01.12.2026 - 12:00");
    // An empty stored name with a valid start is treated as not stored yet, so it gets the same
    // generated text.
    EXPECT_EQ(ShownCreatedTimeText(start, ""), "01.12.2026 - 12:00");
    ASSERT_TRUE(SetUiLanguage("ja_JP"));
    EXPECT_EQ(ShownCreatedTimeText(start, stored), "2026/12/01 12:00");
    // A name of its own, or one without a start, shows as it was stored.
    EXPECT_EQ(ShownCreatedTimeText(start, "Feb, 29 2024 - 12:34 PM"), "Feb, 29 2024 - 12:34 PM");
    EXPECT_EQ(ShownCreatedTimeText(0, "Feb, 29 2024 - 12:34 PM"), "Feb, 29 2024 - 12:34 PM");
    // The text table is a single shared instance, so the Japanese texts would otherwise still be
    // there for tests that run later.
    UiStringTable::Instance().Clear();
}

// The limit itself is excluded: with a limit of 30000 ms, a wait begun at 1000 may go on at 30999
// but not at 31000.
TEST(BoundedWaitTest, WaitsEndAtTheirLimit) {
    EXPECT_TRUE(WaitMayContinue(1000, 1000 + kQuitPauseWaitLimitMs - 1, kQuitPauseWaitLimitMs));
    EXPECT_FALSE(WaitMayContinue(1000, 1000 + kQuitPauseWaitLimitMs, kQuitPauseWaitLimitMs));
    EXPECT_GT(kCancelWaitLimitMs, 0);
}

// A final line feed makes no difference to the number of rows, and the empty line between "a" and
// "b" stays a row.
TEST(LogViewerRulesTest, LinesInOrderAndReversed) {
    EXPECT_EQ(LogViewerLines("a\nb\nc\n", false), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(LogViewerLines("a\nb\nc", true), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(LogViewerLines("a\r\n\nb", false), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(LogViewerLines("", false).empty());
    // Bytes that are not UTF-8 become U+FFFD; valid sequences stay.
    EXPECT_EQ(LogViewerLines("x\xff y \xc3\xa9\xe2\x82", false),
              (std::vector<std::string>{"x\xEF\xBF\xBD y \xc3\xa9\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

// Digits are read up to the first other character, so "12abc" gives 12, whereas text that starts
// with a letter fails. Both ends of the 32-bit range are included; the lower one passes only
// because the range check allows for the minus sign.
TEST(SettingsRulesTest, NumberFieldsReadTheLeadingInteger) {
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"50", true, 50},
        {"", true, 0},
        {"0", true, 0},
        {"12abc", true, 12},
        {"-3", true, -3},
        {"+7", true, 7},
        {"abc", false, 0},
        {"-", false, 0},
        {"99999999999", false, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
    };
    for (const auto& c : cases) {
        int32_t value = 12345;
        EXPECT_EQ(ParseSettingsNumber(c.text, &value), c.ok) << c.text;
        // The value is compared only on success, because a refused text leaves the variable at its
        // starting 12345 and the table's 0 would not match.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
