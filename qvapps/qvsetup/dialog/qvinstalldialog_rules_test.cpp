/*
 * Checks the installer window's rules against fixed inputs and expected results, with no window
 * open. The table tests walk their rows and put the row's input into a SCOPED_TRACE, so a failure
 * names the row that broke. Many values sit on an edge, one step inside and one step outside, so
 * that a rule shifted by one pixel, second or byte is noticed. The tests share no state and can
 * run in any order.
 */
#include "dialog/qvinstalldialog_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace installdialog;

// The expected width starts at 2 and grows by 2 a second to 62 at 30 seconds, then by 1 a second
// to 152 at 120, and has reached its cap of 196 by 238. The education index steps every 20 seconds
// (19 gives 0, 20 gives 1) and stays at 5 from 100 seconds on.
TEST(QvInstallDialogRulesTest, ProgressWidthAndEducationFollowTheSecondsSinceTheStart) {
    const struct {
        int64_t seconds;
        int width;
        int education;
    } cases[] = {
        {0, 2, 0},     {1, 4, 0},     {19, 40, 0},  {20, 42, 1},   {29, 60, 1},
        {30, 62, 1},   {40, 72, 2},   {99, 131, 4}, {100, 132, 5}, {119, 151, 5},
        {120, 152, 5}, {238, 196, 5}, {239, 196, 5}, {100000, 196, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ProgressWidthAt(c.seconds), c.width);
        EXPECT_EQ(EducationIndexAt(c.seconds), c.education);
    }
}

// A megabyte is 1048576 bytes and the division rounds down: 2097151, one byte short of two
// megabytes, shows 1 MB. 1048575 would round to 0 and is lifted to 1. The twenty nines do not fit
// 64 bits and count as unreadable.
TEST(QvInstallDialogRulesTest, CategorySizesAreWholeMegabytesGroupedAsTheLanguageWrites) {
    const struct {
        const char* bytes;
        const char* locale;
        const char* shown;
    } cases[] = {
        {"0", "en_US", "0 MB"},
        {"", "en_US", "0 MB"},
        {"junk", "de_DE", "0 MB"},
        {"-5", "en_US", "0 MB"},
        {"1", "en_US", "1 MB"},
        {"1048575", "en_US", "1 MB"},
        {"2097151", "en_US", "1 MB"},
        {"1047527424", "en_US", "999 MB"},
        {"1048576000", "en_US", "1,000 MB"},
        {"1234567890123", "en_US", "1,177,375 MB"},
        {"1234567890123", "de_DE", "1.177.375 MB"},
        {"1234567890123", "fr_FR", "1 177 375 MB"},
        {"1234567890123", "it_IT", "1.177.375 MB"},
        {"1234567890123", "ja_JP", "1,177,375 MB"},
        {"1234567899906053", "en_US", "1,177,375,698 MB"},
        {"99999999999999999999", "en_US", "0 MB"},  // beyond what a file system holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " " + c.locale);
        EXPECT_EQ(FormatCategorySize(c.bytes, c.locale), c.shown);
    }
}

TEST(QvInstallDialogRulesTest, CredentialsMustBeShortPrintableText) {
    // The limit counts UTF-16 units, not bytes: fifty umlauts and twenty-five emoji each take 100
    // bytes but 50 units, so both pass, and one more letter makes 51.
    const std::string fifty(50, 'a');
    std::string fiftyUmlauts;
    for (int i = 0; i < 50; ++i) fiftyUmlauts += "\xC3\xBC";
    std::string twentyFiveEmoji;
    for (int i = 0; i < 25; ++i) twentyFiveEmoji += "\xF0\x9F\x98\x80";  // two UTF-16 units each
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {fifty, true},
        {fifty + "a", false},
        {fiftyUmlauts, true},
        {fiftyUmlauts + "a", false},
        {twentyFiveEmoji, true},
        {twentyFiveEmoji + "a", false},
        {"", false},
        {"ann@example.com", true},
        {"ann\t@example.com", false},
        {"ann\x7F@example.com", false},
        {"ann@example.com\n", false},
        {"pass word", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsCredentialTextCompliant(c.text), c.accepted);
    }
}

TEST(QvInstallDialogRulesTest, HitTestsUseTheFixedButtonsAndMenuRows) {
    // PointInBox knows no top edge, so y = 0 is inside; the left, right and bottom edges
    // themselves belong to the box.
    EXPECT_TRUE(PointInBox(10, 0, 10, 5, 20));
    EXPECT_TRUE(PointInBox(20, 5, 10, 5, 20));
    EXPECT_FALSE(PointInBox(21, 5, 10, 5, 20));
    EXPECT_FALSE(PointInBox(15, 6, 10, 5, 20));

    EXPECT_TRUE(HitsSignInButton(kMainButtonCentreX, kMainButtonCentreY));
    EXPECT_TRUE(HitsSignInButton(198, 375));
    EXPECT_FALSE(HitsSignInButton(198, 374));
    EXPECT_FALSE(HitsSignInButton(337, 400));
    EXPECT_TRUE(HitsCompletionButton(321, 418));
    EXPECT_FALSE(HitsCompletionButton(321, 394));
    EXPECT_TRUE(HitsLanguageButton(395, 26));
    EXPECT_FALSE(HitsLanguageButton(395, 25));

    // The rows fit (y - 49) / 20 in whole numbers: 68 gives 0, 69 gives 1 and 249 gives 10. A
    // click at 269 gives 11, one past the last language, while a mouse move there is already
    // outside.
    const struct {
        int x, y;
        bool move;
        int row;
    } rows[] = {
        {400, 47, false, -1}, {400, 48, false, 0},   {400, 68, false, 0}, {400, 69, false, 1},
        {519, 249, false, 10}, {400, 269, false, 11}, {400, 269, true, -1}, {395, 100, false, -1},
        {520, 100, false, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        EXPECT_EQ(LanguageRowAt(r.x, r.y, r.move), r.row);
    }
    // LanguageName returns a C string, so the text has to be compared and not the pointer.
    EXPECT_STREQ(LanguageName(10), "pt_BR");
    EXPECT_STREQ(LanguageName(11), "");
}

TEST(QvInstallDialogRulesTest, LanguagesWithLongerTextsMoveTheBox) {
    for (const char* locale : {"ja_JP", "ko_KR", "fr_FR", "de_DE", "es_ES", "ru_RU", "pt_BR"}) {
        EXPECT_TRUE(IsLongTextLanguage(locale)) << locale;
    }
    for (const char* locale : {"en_US", "zh_TW", "zh_CN", "it_IT", ""}) {
        EXPECT_FALSE(IsLongTextLanguage(locale)) << locale;
    }
    EXPECT_FALSE(EducationTextStartsHigher("ja_JP"));
    EXPECT_TRUE(EducationTextStartsHigher("de_DE"));
}

TEST(QvInstallDialogRulesTest, TheLinkOfAWarningEndsAtALineBreakOrASpace) {
    EXPECT_EQ(LinkInMessage("More at http://x.com/a.html\r\nok"), "http://x.com/a.html");
    EXPECT_EQ(LinkInMessage("More at https://x.com/a b"), "https://x.com/a");
    EXPECT_EQ(LinkInMessage("ends with http://x.com/z"), "http://x.com/z");
    EXPECT_EQ(LinkInMessage("no link here"), "");
    // The replacement contains the searched text, so the search must go on behind what it
    // inserted; scanning the result again would never end.
    EXPECT_EQ(ReplaceAll("a%X%b%X%", "%X%", "%X%%X%"), "a%X%%X%b%X%%X%");
    // The domain is matched in any case. The last address only has ".dev" in the middle of another
    // host name, so it falls back to production.
    EXPECT_EQ(ApiUrlForCentralAuthority("https://ca100.quorvane.dev/"), "https://api100.quorvanecloud.dev/");
    EXPECT_EQ(ApiUrlForCentralAuthority("https://CA900.Quorvane.NET"), "https://api900.quorvanecloud.net/");
    EXPECT_EQ(ApiUrlForCentralAuthority("https://ca000.quorvane.com/"), "https://api.quorvanecloud.com/");
    EXPECT_EQ(ApiUrlForCentralAuthority("https://ca000.evil.dev.example/"), "https://api.quorvanecloud.com/");
}

}  // namespace
