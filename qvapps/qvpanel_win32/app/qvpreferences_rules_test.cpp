// The Preferences dialog's decisions as tables of cases: the page table,
// the caption and place, each page's lists and limits, the drive check-box
// rules, the protected folders and the chart's bars.
#include "qvpreferences_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "system/qvsystem.h"

namespace prefrules {
namespace {

// The set stands for the controls that a page window holds. Page order decides, not the order of
// the ids: {1160, 1112} holds the identifying controls of pages 1 and 7 and must give 1. An
// unknown id such as 4242 gives -1.
TEST(PreferencesRules, APageKnowsItsIndexByTheFirstIdentifyingControlItHolds) {
    const struct {
        std::set<int> controls;
        int index;
    } cases[] = {{{1027, 1029}, 0}, {{1160}, 1}, {{1066, 1063}, 2}, {{1102, 1103}, 3}, {{1110}, 4},
                 {{1111}, 5},       {{1071}, 6}, {{1112}, 7},        {{1160, 1112}, 1}, {{4242}, -1}};
    for (const auto& c : cases) {
        // The lambda takes the place of a window lookup, which is why the function accepts a
        // callback and needs no dialog here.
        EXPECT_EQ(c.index, PageIndexFromControls([&](int id) { return c.controls.count(id) != 0; }));
    }
}

// The order of the two steps shows in the cases. In " \t\r\nPreferences.\r\n" the line break must
// go first, or the dot would not be at the end. In "Prefs. ..." the blank that appears once the
// dots are gone stays, because blanks are not trimmed a second time.
TEST(PreferencesRules, TheCaptionLosesItsBlanksAndTrailingDots) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"Quorvane Preferences...", "Quorvane Preferences"},
                 {" \t\r\nPreferences.\r\n", "Preferences"},
                 {"Prefs. ...", "Prefs. "},
                 {"", ""},
                 {"...", ""}};
    for (const auto& c : cases) EXPECT_EQ(c.out, TrimCaption(c.in)) << c.in;
}

// Each coordinate is raised on its own: (-250, 100) gives -50 and -90, so both become 0, while
// (-100, 190) keeps x at 100 and lands on y = 0 exactly.
TEST(PreferencesRules, TheDialogOpensRightOfAndAboveTheMainWindowButNeverOffTheScreen) {
    const struct {
        int mainX, mainY, x, y;
    } cases[] = {{300, 400, 500, 210}, {0, 0, 200, 0}, {-250, 100, 0, 0}, {-100, 190, 100, 0}};
    for (const auto& c : cases) {
        // No case expects -1, so an output that the function leaves unwritten fails the test.
        int x = -1, y = -1;
        DialogOrigin(c.mainX, c.mainY, &x, &y);
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
    }
}

// Only the complete pair is replaced. A backslash followed by "t" and a single backslash at the
// end of the text come through unchanged.
TEST(PreferencesRules, EscapedLineBreaksBecomeRealOnes) {
    EXPECT_EQ("one\r\ntwo", ExpandLineBreakEscapes("one\\r\\ntwo"));
    EXPECT_EQ("a\\tb\\", ExpandLineBreakEscapes("a\\tb\\"));
}

TEST(PreferencesRules, PickedFoldersEndInOneBackslash) {
    EXPECT_EQ("C:\\Temp\\", PickedFolderPath("C:\\Temp"));
    EXPECT_EQ("C:\\Temp\\", PickedFolderPath("C:\\Temp\\"));
    EXPECT_EQ("C:\\Temp\\", PickedFolderPath("C:\\Temp/"));
    // A purpose without a title of its own, 7 as well as 0, shares one general title. The titles'
    // wording is left open; the next check only needs purposes 1 and 2 to differ.
    EXPECT_EQ(PickFolderTitle(7), PickFolderTitle(0));
    EXPECT_NE(PickFolderTitle(1), PickFolderTitle(2));
}

// Position 1 is the one that takes the singular word; from 2 on the position itself is the number
// of days.
TEST(PreferencesRules, WarningChoices) {
    EXPECT_EQ("Never", WarnChoiceText(0, "Never", "day", "days"));
    EXPECT_EQ("1 day", WarnChoiceText(1, "Never", "day", "days"));
    EXPECT_EQ("7 days", WarnChoiceText(7, "Never", "day", "days"));
}

TEST(PreferencesRules, DriveCheckBoxes) {
    using V = DriveCheckVerdict;
    struct Case {
        const char* name;
        DriveCheckFacts facts;
        V verdict;
    };
    // Builds the facts in the order of the columns below. The checked flag and checkedItems
    // describe the list after the click, so unchecking the only checked drive is given as false
    // with 0 items.
    auto facts = [](bool checked, bool selected, const char* name, const char* type, bool ctrl, int sameName,
                    int checkedItems, bool pageChanged = false) {
        DriveCheckFacts f;
        f.checked = checked;
        f.selected = selected;
        f.driveName = name;
        f.typeCode = type;
        f.ctrlOrAlt = ctrl;
        f.otherCheckedSameName = sameName;
        f.checkedItems = checkedItems;
        f.pageChanged = pageChanged;
        return f;
    };
    // Ctrl or Alt lifts the rules for "C" and for empty drives, but not the one for the last
    // checked drive. Another checked item of the same name also allows "C" to be unchecked. A box
    // that is back at its drive's flag is no change on an untouched page, yet it counts once the
    // page is marked changed.
    const Case cases[] = {
        {"unchecking C springs back", facts(false, true, "C:\\", "gm", false, 0, 1), V::kSpringBackMainDrive},
        {"lower-case c too", facts(false, true, "c:\\", "gm", false, 0, 1), V::kSpringBackMainDrive},
        {"unchecking C with Ctrl", facts(false, true, "C:\\", "gm", true, 0, 1), V::kCounts},
        {"a second checked C", facts(false, true, "C:\\", "gm", false, 1, 1), V::kCounts},
        {"the last checked drive, even with Ctrl", facts(false, true, "E:\\", "gm", true, 0, 0),
         V::kSpringBackLastDrive},
        {"an empty drive", facts(true, false, "F:\\", "em", false, 0, 2), V::kSpringBackEmptyDrive},
        {"an empty drive with Alt", facts(true, false, "F:\\", "em", true, 0, 2), V::kCounts},
        {"back to its flag", facts(true, true, "E:\\", "gm", false, 0, 2), V::kNoChange},
        {"back to its flag on a changed page", facts(true, true, "E:\\", "gm", false, 0, 2, true), V::kCounts},
        {"unchecking another drive", facts(false, true, "E:\\", "gm", false, 0, 1), V::kCounts},
    };
    for (const Case& c : cases) EXPECT_EQ(c.verdict, DecideDriveCheck(c.facts)) << c.name;
}

// The locale is compared without regard to case, so "EN_us" also gets the address without a locale
// folder.
TEST(PreferencesRules, TheHelpLinkNamesTheLocaleUnlessAmericanEnglish) {
    EXPECT_EQ("https://www.example.com/remote-backup-everything.html",
              SelectFilesHelpUrl("https://www.example.com/", "en_US"));
    EXPECT_EQ("https://www.example.com/remote-backup-everything.html",
              SelectFilesHelpUrl("https://www.example.com/", "EN_us"));
    EXPECT_EQ("https://www.example.com/de_DE/remote-backup-everything.html",
              SelectFilesHelpUrl("https://www.example.com/", "de_DE"));
}

// Counts between two choices fall back to the lower one: 12 shares position 9 with 10. 0 and -3
// are clamped to 1 and give position 0; 500 is clamped to 200 and gives the last position, as 100
// and 150 do.
TEST(PreferencesRules, ThreadChoices) {
    const struct {
        int count, position;
    } cases[] = {{1, 0}, {8, 7}, {10, 9}, {12, 9}, {15, 10}, {150, 16}, {100, 16}, {500, 16}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.position, ThreadPositionFor(c.count)) << c.count;
    EXPECT_EQ(8, kThreadChoices[kRecommendedThreadPosition]);
}

// The division drops the remainder, so 55 gives 5 and 99 gives 9; just a throttle of 100 or more
// reaches position 10.
TEST(PreferencesRules, ThrottleSliderPositions) {
    const struct {
        int throttle, position;
    } cases[] = {{55, 5}, {0, 0}, {100, 10}, {-20, 0}, {250, 10}, {99, 9}};
    for (const auto& c : cases) EXPECT_EQ(c.position, ThrottleSliderPosition(c.throttle)) << c.throttle;
}

TEST(PreferencesRules, UploadPerDayAndSpeedTextsFollowTheLanguagesTexts) {
    // The separators in the numbers come from the interface locale, so it is set before any text
    // is made; the expected texts have a comma for thousands and a point for decimals.
    QvSystem::SetUiLocaleByIndex(0);
    const UnitTexts english{"%NUMBER% MBytes/%DAY%", "%NUMBER% GBytes/%DAY%", "Day", "%NUMBER% Mbits/sec"};
    const UnitTexts japanese{"%NUMBER% MB/%DAY%", "%NUMBER% GB/%DAY%", "\xE6\x97\xA5", "%NUMBER% Mbps"};
    // The unit changes between 1547 and 1548: 1547 + 500 is 2047, still below 2048, while 1548 +
    // 500 is 2048 and gives 2048 / 1024 = 2 GB. For 1234567 the sum 1235067 / 1024 is cut to 1206.
    // The Japanese rows show that the limit does not depend on the language's texts.
    const struct {
        int64_t megabytes;
        const UnitTexts* units;
        const char* text;
    } cases[] = {{1547, &english, "1,547 MBytes/Day"},  {1548, &english, "2 GBytes/Day"},
                 {0, &english, "0 MBytes/Day"},        {1234567, &english, "1,206 GBytes/Day"},
                 {1547, &japanese, "1,547 MB/\xE6\x97\xA5"}, {1548, &japanese, "2 GB/\xE6\x97\xA5"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, UploadPerDayText(c.megabytes, *c.units)) << c.megabytes;
    EXPECT_EQ("1.23 Mbits/sec", LastTransferSpeedText(1234, english));
    EXPECT_EQ("1.23 Mbps", LastTransferSpeedText(1234, japanese));
    EXPECT_EQ("0.00 Mbits/sec", LastTransferSpeedText(0, english));
}

// Codes and list positions are not the same numbers: code 2 is at position 1 and code 3 at
// position 2. Code 1 has no position of its own, so a trip through the list turns it into 0.
TEST(PreferencesRules, ScheduleCodesAndPositions) {
    const struct {
        int code, position, normalised;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 2}, {3, 2, 3}, {7, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.position, SchedulePositionForCode(c.code)) << c.code;
        EXPECT_EQ(c.normalised, NormalisedScheduleCode(c.code)) << c.code;
    }
    EXPECT_EQ(0, ScheduleCodeForPosition(0));
    EXPECT_EQ(2, ScheduleCodeForPosition(1));
    EXPECT_EQ(3, ScheduleCodeForPosition(2));
}

// Hours 0 and 12 are the edges of the 12-hour clock: both show 12, and "pm" begins at 12.
TEST(PreferencesRules, HourTexts) {
    const struct {
        int hour;
        const char* text;
    } cases[] = {{0, "12 am"}, {1, "1 am"}, {11, "11 am"}, {12, "12 pm"}, {13, "1 pm"}, {21, "9 pm"}, {23, "11 pm"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, HourText(c.hour));
}

// A limit between two choices moves up to the next one: 5 stays at position 0, 6 goes to 1, and
// 4001 passes 4000 at position 9 to reach 10.
TEST(PreferencesRules, SizeLimitPositions) {
    const struct {
        int64_t limit;
        int position;
    } cases[] = {{1, 0},    {5, 0},     {6, 1},      {10, 1},           {4000, 9},  {4001, 10},
                 {25000, 11}, {25001, 12}, {1000000000, 12}, {1000000001, 0}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.position, SizeLimitPosition(c.limit)) << c.limit;
    // "No Limits" is stored as an ordinary large number, so it is found by the same search; a
    // limit even one above it matches nothing and falls back to position 0.
    EXPECT_EQ(1000000000, kSizeLimitChoices[12].megabytes);
    EXPECT_STREQ("No Limits", kSizeLimitChoices[12].text);
}

TEST(PreferencesRules, FoldersShowEveryDrive) {
    EXPECT_EQ("*:\\temp\\", FolderAsShown("c:\\temp\\"));
    // A network path has no drive letter to replace and is shown as it is.
    EXPECT_EQ("\\\\server\\share\\", FolderAsShown("\\\\server\\share\\"));
    std::vector<std::string> folders = {"e:\\b\\", "", "C:\\a\\", "d:\\"};
    SortFoldersNoCase(&folders);
    EXPECT_EQ((std::vector<std::string>{"", "C:\\a\\", "d:\\", "e:\\b\\"}), folders);
}

TEST(PreferencesRules, MandatoryRulesProtectFolders) {
    // The backslash before each closing quote belongs to the attribute's value. A parser that took
    // it for an escape would run past the end of the attribute.
    const std::string text =
        "<contents>\n"
        "<excludefname_rule plat=\"win\" osVers=\"*\" skipFirstCharThenStartsWith=\":\\program files\\\" "
        "contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" hasFileExtension=\"*\" />\n"
        "<excludefname_rule plat=\"win\" osVers=\"*\" skipFirstCharThenStartsWith=\":\\windows\\\" "
        "contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" hasFileExtension=\"*\" />\n"
        "<excludefname_rule plat=\"mac\" osVers=\"*\" skipFirstCharThenStartsWith=\":\\mac\\\" "
        "contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" hasFileExtension=\"*\" />\n"
        "<excludefname_rule plat=\"win\" osVers=\"*\" skipFirstCharThenStartsWith=\":\\temp\\\" "
        "contains_2=\"*\" doesNotContain=\"*\" endsWith=\".tmp\" hasFileExtension=\"*\" />\n"
        "<excludefname_rule plat=\"win\" osVers=\"*\" skipFirstCharThenStartsWith=\":\\data\\\" contains_1=\"cache\" "
        "contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" hasFileExtension=\"*\" />\n"
        "</contents>\n";
    const std::vector<MandatoryRule> rules = ParseMandatoryRules(text);
    // Parsing keeps the "mac" rule too; the platform is judged later, by FolderIsProtected. The
    // cases below depend on these rules, so a wrong count ends the test here.
    ASSERT_EQ(5u, rules.size());
    // The start is compared after the drive letter and without regard to case, so "D:\Program
    // Files\" matches. "*" sets no condition, nor does a missing contains_1, as the windows rule
    // shows. The other conditions must all hold: "c:\temp\" lacks the ending ".tmp", and
    // "c:\data\" is protected only with "cache" in it.
    const struct {
        const char* folder;
        bool protectedFolder;
    } cases[] = {{"c:\\program files\\", true},  {"D:\\Program Files\\", true}, {"c:\\windows\\", true},
                 {"c:\\mac\\", false},           {"c:\\temp\\", false},         {"c:\\data\\", false},
                 {"c:\\data\\cache\\", true},    {"c:\\users\\", false},        {"", false}};
    for (const auto& c : cases) EXPECT_EQ(c.protectedFolder, FolderIsProtected(c.folder, rules)) << c.folder;
    EXPECT_TRUE(ProtectedFolderMayBeForced("c:\\program files\\"));
    EXPECT_TRUE(ProtectedFolderMayBeForced("c:\\Program Files (x86)\\"));
    EXPECT_FALSE(ProtectedFolderMayBeForced("c:\\windows\\"));
    // A rule cut off inside an attribute must not hang or crash the parser; whether it yields no
    // rule or one is left open.
    EXPECT_TRUE(ParseMandatoryRules("<excludefname_rule plat=\"win").size() <= 1);
}

// Half of the largest gets half the room, 206 * 450 / 900 = 103. One of 900 would come to less
// than a pixel but is still given 2, so it differs from an empty category. With a largest value of
// 0 the result must be 0, where a plain ratio would divide by zero.
TEST(PreferencesRules, ChartBars) {
    const int w = 500;  // room for bars: 206
    EXPECT_EQ(206, ChartBarWidth(900, 900, w));
    EXPECT_EQ(2, ChartBarWidth(1, 900, w));
    EXPECT_EQ(0, ChartBarWidth(0, 900, w));
    EXPECT_EQ(103, ChartBarWidth(450, 900, w));
    EXPECT_EQ(0, ChartBarWidth(0, 0, w));
}

}  // namespace
}  // namespace prefrules
