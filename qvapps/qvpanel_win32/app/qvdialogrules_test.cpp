// The transfer wizard's, key dialogs', Restore Options' and rescan dialog's
// rules, with the edge cases their users meet.
#include "qvdialogrules.h"

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cstring>

namespace dialogrules {
namespace {

// The shared buffer with guards on both sides: clearing it after a key was
// read zeroes every unit of the buffer and not one byte beyond.
TEST(PanelTextBufferTest, ClearingZeroesExactlyTheBufferAndNothingAround) {
    // With 64-byte guards and 2-byte units there is no padding, so a store just outside the buffer
    // lands in a guard.
    struct Guarded {
        unsigned char before[64];
        PanelTextBuffer buffer;
        unsigned char after[64];
    } guarded;
    // The pattern is not zero, so zeroes found later must come from the code under test, and a
    // changed guard byte shows.
    std::memset(&guarded, 0xA5, sizeof(guarded));
    // Ten units more than the buffer holds, so the copy has to stop at 2,001 and still write its
    // terminator in the last unit.
    const std::u16string key(PanelTextBuffer::kUnits + 10, u'k');
    EXPECT_EQ(CopyIntoPanelTextBuffer(guarded.buffer, key.data(), key.size()), PanelTextBuffer::kUnits - 1);
    EXPECT_EQ(guarded.buffer.units[PanelTextBuffer::kUnits - 1], 0);

    ClearPanelTextBuffer(guarded.buffer);
    // Checks all 2,002 units, the terminator's place included.
    EXPECT_TRUE(std::all_of(std::begin(guarded.buffer.units), std::end(guarded.buffer.units),
                            [](char16_t unit) { return unit == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(guarded.before), std::end(guarded.before),
                            [](unsigned char b) { return b == 0xA5; }));
    EXPECT_TRUE(std::all_of(std::begin(guarded.after), std::end(guarded.after),
                            [](unsigned char b) { return b == 0xA5; }));
    // Two bytes a unit and nothing else: zeroing the units leaves no byte of the struct untouched.
    static_assert(sizeof(PanelTextBuffer) == 2 * PanelTextBuffer::kUnits);
}

// Runs the three functions in the order a field goes through them: trim, encode, judge. "a" gives
// 2 hex digits and fails, "ab" gives "6162" and passes, and 51 letters give 102 digits, over the
// limit of 100.
TEST(SignInFieldTest, TwoToFiftyUtf8BytesAfterTrimmingAreAccepted) {
    const struct {
        std::string typed;
        bool accepted;
    } cases[] = {
        {"a", false},
        {"ab", true},
        {" \t ab\r\n", true},
        {std::string(50, 'x'), true},
        {std::string(51, 'x'), false},
        {" " + std::string(50, 'x') + "\n", true},
        // 25 and 26 two-byte letters: 50 and 52 bytes.
        {[] { std::string s; for (int i = 0; i < 25; ++i) s += "\xC3\xA9"; return s; }(), true},
        {[] { std::string s; for (int i = 0; i < 26; ++i) s += "\xC3\xA9"; return s; }(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SignInHexAcceptable(Hex(TrimBlanks(c.typed))), c.accepted) << c.typed;
    }
    // Two digits a byte, in lower case: 41 for "A", 6e twice, 40 for the at sign and 78 for "x".
    EXPECT_EQ(Hex("Ann@x"), "416e6e4078");
}

// The blanks around " 123456 " go before the length is judged; an empty field also becomes "none",
// so the code sent is never empty.
TEST(SignInFieldTest, ACodeUnderSixCharactersIsSentAsNone) {
    EXPECT_EQ(SecondFactorCode("12345"), "none");
    EXPECT_EQ(SecondFactorCode(" 123456 "), "123456");
    EXPECT_EQ(SecondFactorCode(""), "none");
}

// Tests both sides of the limit. The 35-unit name goes first, while the flag is still false,
// because the function sets the flag but does not clear it.
TEST(ComputerListTest, NamesOverThirtyFiveUnitsAreShortenedAndWidenTheList) {
    bool widened = false;
    const std::u16string name35(35, u'n');
    EXPECT_EQ(ListedComputerName(name35, &widened), name35);
    EXPECT_FALSE(widened);
    EXPECT_EQ(ListedComputerName(std::u16string(36, u'n'), &widened), std::u16string(34, u'n') + u"...");
    EXPECT_TRUE(widened);
}

// The last three lines cover the ways to a reason: attribute missing, attribute "none", and any
// other value passed through unchanged.
TEST(ComputerListTest, PlatformsAndFlags) {
    EXPECT_TRUE(PlatformIsWindows("win32"));
    EXPECT_TRUE(PlatformIsWindows("WIN64"));
    EXPECT_TRUE(PlatformIsWindows("darwin"));  // contains "win", as the list reads it
    EXPECT_FALSE(PlatformIsWindows("mac"));
    EXPECT_FALSE(PlatformIsWindows(""));
    EXPECT_TRUE(BeginsWithT("True"));
    EXPECT_TRUE(BeginsWithT("t"));
    EXPECT_FALSE(BeginsWithT("yes"));
    EXPECT_FALSE(BeginsWithT(""));
    EXPECT_EQ(NotSupportedReason(false, ""), "Unknown_Reason_2");
    EXPECT_EQ(NotSupportedReason(true, "none"), "Unknown_Reason_1");
    EXPECT_EQ(NotSupportedReason(true, "frozen"), "frozen");
}

// Guards the link between the lists: an id used by a step but missing from the master list would
// fail here, with step and id in the message.
TEST(WizardStepsTest, EveryStepShowsOnlyControlsOfTheMasterList) {
    const std::vector<int>& master = WizardMasterControls();
    for (int step = 1; step <= 5; ++step) {
        for (int id : WizardStepControls(step)) {
            EXPECT_NE(std::find(master.begin(), master.end(), id), master.end()) << step << " " << id;
        }
    }
    // Steps 3 and 6 are both empty for different reasons: 3 has an empty list of its own, 6 is out
    // of range.
    EXPECT_TRUE(WizardStepControls(3).empty());
    EXPECT_TRUE(WizardStepControls(6).empty());
    EXPECT_EQ(WizardStepControls(4), (std::vector<int>{1154, 1155, 1152}));
    const std::vector<int>& code = WizardSecondFactorControls();
    // The code view has its own field 1158 and must not bring along 1148, which belongs to the
    // password step.
    EXPECT_NE(std::find(code.begin(), code.end(), 1158), code.end());
    EXPECT_EQ(std::find(code.begin(), code.end(), 1148), code.end());
}

// Takes 0 and 11 from the ends of the known failures, and 12 and -1 from just outside them. These
// codes are not those of the transfer: 8 is a bad second factor here and a general error there.
TEST(WizardResultsTest, SignInResultsTurnIntoTheirActions) {
    const std::pair<int, SignInAction> cases[] = {
        {1, SignInAction::kListComputers},  {4, SignInAction::kConnectionError}, {5, SignInAction::kConnectionError},
        {9, SignInAction::kConnectionError}, {6, SignInAction::kCheckPassword},  {7, SignInAction::kAskSecondFactor},
        {8, SignInAction::kBadSecondFactor}, {0, SignInAction::kKnownFailure},   {11, SignInAction::kKnownFailure},
        {12, SignInAction::kUnexpected},     {-1, SignInAction::kUnexpected},
    };
    for (const auto& [result, action] : cases) EXPECT_EQ(SignInResultAction(result), action) << result;
}

// Covers each kind of outcome: success, the free-space check, a plain message, unexplained and
// unhandled. 42 stands for any code without a case and must still yield a message.
TEST(WizardResultsTest, TransferResultsTurnIntoTheirMessages) {
    EXPECT_TRUE(TransferResultOutcome(1).success);
    EXPECT_TRUE(TransferResultOutcome(13).success);  // committed, a volume identity tied later
    EXPECT_TRUE(TransferResultOutcome(3).checkFreeSpace);
    EXPECT_EQ(TransferResultOutcome(4).messageKey, "error_connection_dropped");
    EXPECT_EQ(TransferResultOutcome(6).messageKey, "error_bad_username_password");
    EXPECT_EQ(TransferResultOutcome(7).messageKey, "error_incorrect_private_encryption_key");
    EXPECT_EQ(TransferResultOutcome(8).messageKey, "error_general");
    EXPECT_TRUE(TransferResultOutcome(10).unexplained);
    EXPECT_TRUE(TransferResultOutcome(42).unhandled);
    EXPECT_EQ(TransferResultOutcome(42).messageKey, "error_general");
}

TEST(WizardResultsTest, FreeSpaceNeededForAPackage) {
    // 150,000,000,000 / 1,048,576 is 143,051.1; rounded down and with 50 added it makes 143,101.
    EXPECT_EQ(TransferMegabytesNeeded(10000000000LL), 143101);
    EXPECT_TRUE(TransferSpaceIsShort(120000, 10000000000LL));
    // Exactly the needed amount is enough, as the comparison is strict.
    EXPECT_FALSE(TransferSpaceIsShort(143101, 10000000000LL));
    EXPECT_FALSE(TransferSpaceIsShort(49, 10000000000LL));  // unknown or under 50 MB
    // An empty package still needs 50 MB, yet -1 is not reported as short, because the lower bound
    // of 50 is tested first.
    EXPECT_FALSE(TransferSpaceIsShort(-1, 0));
}

TEST(ProgressBarsTest, TransferBarFollowsThePermille) {
    // 19 permille count as one full ten and 20 as two, hence widths 2 and 4; 999 stays at 198. The
    // values 1500 and -30 would give 300 and -6 and are held to 200 and 2.
    const std::pair<int, int> cases[] = {{0, 2}, {19, 2}, {20, 4}, {505, 100}, {999, 198}, {1000, 200}, {1500, 200},
                                         {-30, 2}};
    for (const auto& [permille, width] : cases) EXPECT_EQ(TransferBarFill(permille), width) << permille;
}

TEST(ProgressBarsTest, RescanBarCreepsAndFillsOnlyAtTheEnd) {
    // Samples each piece and its joins: 29 and 30 seconds give 60 and 62, 119 and 120 give 151 and
    // 152. At 200 seconds 80 x 45 / 120 = 30 is added to 152. After 5,000 seconds the bar still
    // stands at 196.
    const std::pair<int64_t, int> cases[] = {{900, 2},       {10000, 22},   {29000, 60},  {30000, 62},
                                             {119000, 151},  {120000, 152}, {200000, 182}, {238000, 196},
                                             {5000000, 196}, {kRescanEndedMillis, 200}};
    for (const auto& [millis, width] : cases) EXPECT_EQ(RescanBarFill(millis), width) << millis;
}

// Unknown stages and null must give an empty string and not a null pointer; EXPECT_STREQ tells the
// two apart.
TEST(ProgressBarsTest, StagesNameTheirTexts) {
    EXPECT_STREQ(TransferStageTextKey("tbs_downloading"), "Inherit_Downloading");
    EXPECT_STREQ(TransferStageTextKey("tbs_swapping_files"), "Inherit_UpdatingFiles");
    EXPECT_STREQ(TransferStageTextKey("tbs_drive_scan"), "DialogMsg_RescanningHardDrivesTitle");
    EXPECT_STREQ(TransferStageTextKey("tbs_done_success"), "");
    EXPECT_STREQ(TransferStageTextKey("something new"), "");
    EXPECT_STREQ(TransferStageTextKey(nullptr), "");
}

// Shows how the two help addresses treat the locale: "fr_FR" keeps its letter case as a folder,
// while "pt-BR" is put into lower case. The base addresses and the install folder all bring their
// own final separator.
TEST(AddressesTest, HelpAndRestorePages) {
    EXPECT_EQ(TransferHelpUrl("https://www.x/", "en_US"), "https://www.x/help-transfer-backup-win.html");
    EXPECT_EQ(TransferHelpUrl("https://www.x/", "fr_FR"), "https://www.x/fr_FR/help-transfer-backup-win.html");
    EXPECT_EQ(CompromisedHelpUrl("https://help.x/", "pt-BR"), "https://help.x/hc/pt-br/articles/360016436774");
    EXPECT_EQ(RestoreSignInUrl("https://secure.x/", "ann%40x.com", "abc", "en_US"),
              "https://secure.x/user_signin.htm?email=ann%40x.com&hopto=user_restore.htm&hguid=abc&locale=en_US");
    EXPECT_EQ(RestoreClientCommand("C:\\Q\\", "de_DE"), "\"C:\\Q\\qvrecover.exe\" -l de_DE");
}

// The languages whose texts run longer widen the dialog; the others do not.
TEST(RestoreOptionsTest, ExtraWidthByLanguage) {
    // The interface languages by their index.
    const char* const languages[] = {"en_US", "ja_JP", "zh_TW", "zh_CN", "ko_KR", "fr_FR",
                                     "de_DE", "es_ES", "it_IT", "ru_RU", "pt_BR"};
    // Keyed by locale and not by index, so the test fails if a width in RestoreExtraWidth slips to
    // a neighbouring language.
    const std::map<std::string, int> wider = {{"ja_JP", 40},  {"es_ES", 40},  {"fr_FR", 120},
                                              {"ru_RU", 120}, {"de_DE", 100}, {"pt_BR", 60}};
    for (int language = 0; language < 11; ++language) {
        const auto found = wider.find(languages[language]);
        EXPECT_EQ(RestoreExtraWidth(language), found == wider.end() ? 0 : found->second) << languages[language];
    }
    // One past the last language and a negative index fall back to no extra width.
    EXPECT_EQ(RestoreExtraWidth(11), 0);
    EXPECT_EQ(RestoreExtraWidth(-1), 0);
}

// The first area spans 10 to 50 across, so x = 10 and x = 50 are edges and miss, while 11 and 49
// hit. The rectangle without size has no interior, so its own corner misses as well.
TEST(RestoreOptionsTest, AnOutlineHitsNothingAndOnePixelInsideHitsTheArea) {
    const std::vector<panelrules::Rect> areas = {{10, 10, 50, 30}, {10, 40, 50, 90}};
    EXPECT_EQ(HitTestInterior(areas, {10, 20}), -1);
    EXPECT_EQ(HitTestInterior(areas, {11, 20}), 0);
    EXPECT_EQ(HitTestInterior(areas, {49, 89}), 1);
    EXPECT_EQ(HitTestInterior(areas, {50, 60}), -1);
    EXPECT_EQ(HitTestInterior({{0, 0, 0, 0}}, {0, 0}), -1);
}

// Each row fails at one check and passes those before it, or passes them all. The lengths 50 and
// 51 enclose the limit; the tab is below 32 and so a control character; blank and tilde, 32 and
// 126, are the two ends of what is allowed.
TEST(PrivateKeyRulesTest, ChecksOfTheKeyDialogInOrder) {
    const struct {
        bool hasKey;
        std::string newKey, repetition;
        KeyCheck expected;
    } cases[] = {
        // The new key is trimmed, the repetition is not.
        {false, "secret", "secret ", KeyCheck::kMismatch},
        {false, "", "", KeyCheck::kEnterNewKey},
        {true, "", "", KeyCheck::kAccepted},  // removes the key
        {false, std::string(50, 'k'), std::string(50, 'k'), KeyCheck::kAccepted},
        {false, std::string(51, 'k'), std::string(51, 'k'), KeyCheck::kTooLong},
        {false, "ab\tc", "ab\tc", KeyCheck::kControlCharacter},
        {false, "caf\xC3\xA9", "caf\xC3\xA9", KeyCheck::kNotAscii},
        {true, "a b~", "a b~", KeyCheck::kAccepted},
    };
    for (const auto& c : cases) {
        // The length is wanted in UTF-16 units, not bytes: the accented letter takes two bytes but
        // one unit, so "café" has 5 bytes and 4 units. This holds for rows with at most one such
        // letter.
        const size_t units = c.repetition.size() - (c.repetition.find('\xC3') != std::string::npos ? 1 : 0);
        EXPECT_EQ(CheckNewPrivateKey(c.hasKey, c.newKey, c.repetition, units), c.expected) << c.newKey;
    }
    EXPECT_STREQ(KeyCheckMessage(KeyCheck::kNotAscii), "PrivateEncryptionKey_KeyContainsForbiddenCharacters");
}

// Looser than the rules for a new key: the accented "café" is accepted here, while
// CheckNewPrivateKey answers kNotAscii.
TEST(PrivateKeyRulesTest, TheOldComputersKey) {
    EXPECT_EQ(CheckNeededPrivateKey(std::string(50, 'k'), 50), NeededKeyCheck::kAccepted);
    EXPECT_EQ(CheckNeededPrivateKey(std::string(51, 'k'), 51), NeededKeyCheck::kTooLong);
    EXPECT_EQ(CheckNeededPrivateKey("a\tb", 3), NeededKeyCheck::kForbidden);
    // Two typed blanks, trimmed to nothing, count as an empty key and are accepted.
    EXPECT_EQ(CheckNeededPrivateKey("", 2), NeededKeyCheck::kAccepted);
    EXPECT_EQ(CheckNeededPrivateKey("caf\xC3\xA9", 4), NeededKeyCheck::kAccepted);
}

}  // namespace
}  // namespace dialogrules
