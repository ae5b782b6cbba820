/*
 * Checks two sets of rules as plain functions, with no window or second process needed. The first
 * group feeds command lines through the argument splitter into the language, quit and forwarding
 * decisions, then tries the length and text limits on both the sending and the receiving side. One
 * test writes to the sign-in record, which is shared by the whole process, so its values outlast
 * the test. The wizard tests check page targets, button rows and help addresses from tables of
 * expected results.
 */
#include <gtest/gtest.h>

#include "app/qvrecoverapp_rules.h"
#include "app/wizard_rules.h"

namespace {

// The quoted path holds a space, so the row passes only if the splitter treats the quotes as one
// program name. Its "-L" is not "-l", because options compare case-sensitively, and the language
// stays "en_US". A "-l" in last place gives "" instead of that default.
TEST(RecoverCommandLine, OptionsAndTheLanguage) {
    struct Case {
        const char* commandLine;
        bool quit, p;
        const char* language;
    } cases[] = {
        {"qvrecover.exe", false, false, "en_US"},
        {"qvrecover.exe -l ko_KR", false, false, "ko_KR"},
        {"qvrecover.exe -p -l fr_FR", false, true, "fr_FR"},
        {"qvrecover.exe -l", false, false, ""},
        {"qvrecover.exe -quit", true, false, "en_US"},
        {"\"C:\\Program Files\\Quorvane\\qvrecover.exe\" -L de_DE", false, false, "en_US"},
    };
    for (const Case& c : cases) {
        const CommandLineArgs args = CommandLineArgs::FromCommandLine(c.commandLine);
        EXPECT_EQ(args.Contains("-quit"), c.quit) << c.commandLine;
        EXPECT_EQ(args.Contains("-p"), c.p) << c.commandLine;
        EXPECT_EQ(LanguageOfCommandLine(args), c.language) << c.commandLine;
    }
}

// The first line carries both options, and quit must be set although a language is named as well.
// Without "-l" the action's language is "en_US", so even a bare second start names a language.
TEST(RecoverCommandLine, ForwardedActionQuitsOrSwitchesLanguage) {
    EXPECT_TRUE(DecideForwardedAction(CommandLineArgs::FromCommandLine("x -quit -l de_DE")).quit);
    const ForwardedAction action = DecideForwardedAction(CommandLineArgs::FromCommandLine("x -l de_DE"));
    EXPECT_FALSE(action.quit);
    EXPECT_EQ(action.language, "de_DE");
    EXPECT_EQ(DecideForwardedAction(CommandLineArgs::FromCommandLine("x")).language, "en_US");
}

// The limit counts UTF-16 units, while the strings hold UTF-8 bytes. The first line has 17 + 400
// units and keeps its first 259.
TEST(RecoverCommandLine, ForwardedLineIsCutTo259UnitsAtACharacter) {
    const std::string longLine = "qvrecover.exe -l " + std::string(400, 'a');
    EXPECT_EQ(BoundForwardedCommandLine(longLine), longLine.substr(0, 259));
    // "é" is one unit in two bytes; "😀" two units in four bytes and is never cut in half.
    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";
    // 300 characters of one unit each are cut to 259, which is 518 bytes at two bytes apiece.
    EXPECT_EQ(BoundForwardedCommandLine(accented).size(), 259u * 2);
    std::string emoji = std::string(258, 'x') + "\xF0\x9F\x98\x80";
    // 258 units plus the emoji's two make 260, one over the limit, so the whole emoji goes and
    // only 258 units remain.
    EXPECT_EQ(BoundForwardedCommandLine(emoji), std::string(258, 'x'));
    EXPECT_EQ(BoundForwardedCommandLine("short -quit"), "short -quit");
}

// The rows sit on both sides of the limit: 259 units pass and 260 do not. The last row is 258 + 2
// = 260 units and is refused too, although the sender would have cut it. The payload with a zero
// byte inside is built with an explicit length of 3, since a plain literal would end at the zero.
TEST(RecoverCommandLine, RunningInstanceAcceptsOnlyBoundedTextFromTheSecondStart) {
    struct Case {
        std::string payload;
        bool isText;
        bool accepted;
    } cases[] = {
        {"qvrecover.exe -quit", true, true},
        {std::string(259, 'a'), true, true},
        {std::string(260, 'a'), true, false},
        {std::string(70000, 'a'), true, false},
        {"qvrecover.exe -quit", false, false},
        {std::string("a\0b", 3), true, false},
        {"bad \xFF utf-8", true, false},
        {std::string(258, 'x') + "\xF0\x9F\x98\x80", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AcceptForwardedCommandLine(c.payload, c.isText), c.accepted) << c.payload.size();
    }
}

// The reference points at the one record of the process, so the values after the reset are read
// through it without fetching it again. The computer must survive a reset, while step, result and
// e-mail go back to their start values.
TEST(RecoverSignInState, ResetKeepsComputerAndCluster) {
    SignInState& state = GetSignInState();
    state.step = 102;
    state.credentialsResult = 109;
    state.email = "ann@example.com";
    state.computer = "hguid";
    ResetSignInState();
    EXPECT_EQ(state.step, 101);
    EXPECT_EQ(state.credentialsResult, 108);
    EXPECT_EQ(state.email, "");
    EXPECT_EQ(state.computer, "hguid");
}

// The pages are in wizard order and targets are indexes into them, not page ids. Answer 0 moves to
// the neighbour, -1 stays, and a page id jumps to that page: 135 from index 0 gives index 2. No
// target results at either end of the list or for an id that is not in it, such as 999.
TEST(WizardRules, NextAndBackTargets) {
    const std::vector<int> pages = {131, 136, 135, 143};
    struct Case {
        size_t active;
        int answer;
        bool forward;
        std::optional<size_t> target;
    } cases[] = {
        {0, 0, true, 1},  {0, -1, true, std::nullopt}, {0, 135, true, 2}, {3, 0, true, std::nullopt},
        {0, 0, false, std::nullopt}, {3, 0, false, 2}, {2, 999, true, std::nullopt}, {3, 131, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WizardTarget(pages, c.active, c.answer, c.forward), c.target) << c.active << " " << c.answer;
    }
}

// On page 131 the step alone changes the label of the next button, from "nextButtonLabel" at 101
// to "signIn" at 102. On page 135 with button 12326 the restore button replaces both others, which
// keep their label keys but have width 0.
TEST(WizardRules, ButtonRowPerPage) {
    struct Case {
        int page, buttonId, step;
        bool back, next, restore;
        const char* backKey;
        const char* nextKey;
        int backWidth, nextWidth;
    } cases[] = {
        {131, 0, 101, false, true, false, "", "nextButtonLabel", 0, 100},
        {131, 0, 102, false, true, false, "", "signIn", 0, 100},
        {136, 0, 101, false, true, false, "", "captionSubmitCode", 0, 100},
        {135, 12326, 101, false, false, true, "backButtonLabel", "nextButtonLabel", 0, 0},
        {143, 0, 101, true, false, false, "prepareAnotherRestoreButtonLabel", "", 220, 0},
    };
    for (const Case& c : cases) {
        const WizardButtons b = DecideWizardButtons(c.page, c.buttonId, c.step);
        EXPECT_EQ(b.backShown, c.back) << c.page;
        EXPECT_EQ(b.nextShown, c.next) << c.page;
        EXPECT_EQ(b.restoreShown, c.restore) << c.page;
        EXPECT_EQ(b.backKey, c.backKey) << c.page;
        EXPECT_EQ(b.nextKey, c.nextKey) << c.page;
        EXPECT_EQ(b.backWidth, c.backWidth) << c.page;
        EXPECT_EQ(b.nextWidth, c.nextWidth) << c.page;
    }
}

// The language tag is inserted as given, so an empty tag leaves two slashes in a row. The
// private-key address takes no tag and keeps a fixed one.
TEST(WizardRules, HelpAddressesCarryTheLanguageTag) {
    EXPECT_EQ(WizardHelpUrl("fr-FR"), "https://help.quorvane.com/hc/fr-FR/articles/15383074527771/");
    EXPECT_EQ(WizardHelpUrl(""), "https://help.quorvane.com/hc//articles/15383074527771/");
    EXPECT_EQ(PrivateKeyHelpUrl(), "https://help.quorvane.com/hc/en-us/articles/360038171794");
}

}  // namespace
