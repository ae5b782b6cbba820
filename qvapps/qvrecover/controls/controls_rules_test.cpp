/*
 * Checks the rules behind the controls with plain numbers and strings: colours, resizing, path
 * crumbs, dialog helpers and list controls. Most tests call a rule and compare its result with
 * values worked out by hand. Some touch process-wide state, namely the dark-mode flags, the
 * environment, the clock and the interface language. Once a colour test has fixed the dark-mode
 * flags they stay fixed, so a test that depends on the scheme must set them itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "colours/colormanager.h"
#include "controls/crumbbar_rules.h"
#include "controls/wndresizer_rules.h"
#include "helpers/dialoghelpers.h"
#include "qvclock.h"

namespace {

TEST(ColorRules, ControlColourAnswers) {
    ColorManager colours;
    DarkModeManager& dark = GetDarkModeManager();
    // The flags are set on the shared manager because CtlColor and Current look it up themselves;
    // a local DarkModeManager would have no effect on them.
    dark.SetForTesting(true, false);
    CtlColorAnswer dialog = colours.CtlColor(kCtlDialog, Background, Text);
    EXPECT_FALSE(dialog.setColours);  // a dialog background leaves the colours alone
    EXPECT_EQ(dialog.brush, Rgb(255, 255, 255));
    CtlColorAnswer label = colours.CtlColor(kCtlStatic, Panel, Text);
    EXPECT_TRUE(label.setColours);
    EXPECT_FALSE(label.transparent);
    EXPECT_EQ(label.background, Rgb(225, 225, 225));
    dark.SetForTesting(true, true);
    CtlColorAnswer darkDialog = colours.CtlColor(kCtlDialog, Background, Text);
    EXPECT_TRUE(darkDialog.setColours);
    EXPECT_TRUE(darkDialog.transparent);
    EXPECT_EQ(darkDialog.text, Rgb(255, 255, 255));
    EXPECT_EQ(darkDialog.brush, Rgb(0, 0, 0));
    // Active needs both flags, so enabled alone still yields the light link colour.
    dark.SetForTesting(false, true);  // unsupported: the light column
    EXPECT_EQ(colours.Current(Link), Rgb(76, 118, 160));
    EXPECT_EQ(colours.GetEntry(LinkHover).light, Rgb(0, 0, 255));
    EXPECT_EQ(colours.GetEntry(LinkVisited).dark, Rgb(170, 170, 170));
}

TEST(ColorRules, ColourSetChangeInAnyCase) {
    EXPECT_TRUE(DarkModeManager::IsColorSetChange("ImmersiveColorSet"));
    EXPECT_TRUE(DarkModeManager::IsColorSetChange("immersivecolorSET"));
    EXPECT_FALSE(DarkModeManager::IsColorSetChange(nullptr));
    EXPECT_FALSE(DarkModeManager::IsColorSetChange("Policy"));
}

// A window's title bar is dark only when dark mode is allowed for it, the
// desktop asks for dark and no high-contrast scheme is on.
TEST(ColorRules, TitleBarIsDarkOnlyWhenAllowedAskedAndNotHighContrast) {
    DarkModeManager& dark = GetDarkModeManager();
    struct Case {
        bool asked, allowed, highContrast, titleBarDark;
    };
    const Case cases[] = {
        {true, true, false, true},  {true, false, false, false}, {false, true, false, false},
        {true, true, true, false},  {false, false, true, false},
    };
    for (const Case& c : cases) {
        dark.SetForTesting(true, c.asked);
        // The variable is set for real because TitleBarIsDark reads it even with fixed flags. It
        // is removed again within the same pass, or the following cases would see high contrast
        // too.
        if (c.highContrast) setenv("QV_HIGH_CONTRAST", "1", 1);
        EXPECT_EQ(dark.TitleBarIsDark(c.allowed), c.titleBarDark)
            << c.asked << c.allowed << c.highContrast;
        unsetenv("QV_HIGH_CONTRAST");
    }
    dark.SetForTesting(true, false);
}

// The wizard frame's layout: 532 x 405 dialog units of which the test uses
// design pixels directly.
class ResizerRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The starting client area is 800 x 650. The expected rectangles below follow from how far
        // a new size differs from this one, so changing it changes them all.
        layout.Hook({0, 0, 800, 650}, 17, 17);
        ResizerRect help{650, 610, 720, 630}, icon{724, 608, 748, 632}, page{0, 0, 800, 590};
        layout.GetUIPanel(1027, &help)->SetAnchor(kAnchorRight | kAnchorBottom);
        layout.GetUIPanel(1162, &icon)->SetAnchor(kAnchorRight | kAnchorBottom);
        layout.GetUIPanel(1016, &page)->SetAnchor(15);
        // The button pair spans 300 to 500 and the third button 355 to 445. Both have their centre
        // at 400, the middle of the frame, so one centred panel can carry all three.
        ASSERT_TRUE(layout.CreatePanel({{12323, {300, 600, 390, 625}}, {12324, {410, 600, 500, 625}},
                                        {12326, {355, 600, 445, 625}}}));
        ResizerLayout::FindPanel(layout.Root(), "Panel")->SetAnchor(kAnchorHorizontallyCentered | kAnchorBottom);
        layout.Root()->SetMinSize(770, 610);
    }
    // No rectangle is passed, as SetUp has already registered the ids asked for here, the buttons
    // through CreatePanel.
    ResizerRect RectOf(int id) { return layout.GetUIPanel(id, nullptr)->rect; }
    ResizerLayout layout;
};

TEST_F(ResizerRulesTest, GrowingKeepsButtonsCentredHelpInTheCornerAndStretchesThePage) {
    // The frame grows by 200 and 100. The page takes both as extra size, while the help link moves
    // by them and keeps its size: left 650 becomes 850 and top 610 becomes 710.
    layout.Layout(1000, 750);
    EXPECT_EQ(RectOf(1016), (ResizerRect{0, 0, 1000, 690}));
    EXPECT_EQ(RectOf(1027), (ResizerRect{850, 710, 920, 730}));
    const ResizerRect back = RectOf(12323), next = RectOf(12324);
    EXPECT_EQ(back.top, 700);
    // The pair moves by half the extra width, to 400 and 600, which gives a centre of 500.
    EXPECT_EQ((back.left + next.right) / 2, 500);  // the group's centre is the frame's
    // The grip keeps the 17 x 17 given to Hook and sits in the corner: 1000 - 17 = 983 and 750 -
    // 17 = 733.
    EXPECT_EQ(ResizerLayout::FindPanel(layout.Root(), "_resizeGrip")->rect, (ResizerRect{983, 733, 1000, 750}));
}

TEST_F(ResizerRulesTest, SmallerThanTheMinimumLaysOutAtTheMinimum) {
    layout.Layout(500, 300);
    // Laid out as 770 x 610, which is 30 and 40 less than the start: the page shrinks from 800 x
    // 590 to 770 x 550.
    EXPECT_EQ(RectOf(1016), (ResizerRect{0, 0, 770, 550}));
}

TEST_F(ResizerRulesTest, SecondCreatePanelFailsAndKeepsTheFirst) {
    // SetUp has already created the panel, so this call is the second one. The three children
    // counted next are still the first call's buttons.
    EXPECT_FALSE(layout.CreatePanel({{1, {0, 0, 10, 10}}}));
    EXPECT_EQ(ResizerLayout::FindPanel(layout.Root(), "Panel")->children.size(), 3u);
    EXPECT_EQ(ResizerLayout::FindPanel(layout.Root(), ""), nullptr);
}

TEST(ResizerRules, AnchorsAndMinimums) {
    ResizerLayout layout;
    layout.Hook({0, 0, 200, 100}, 10, 10);
    ResizerRect r{50, 20, 90, 40};
    CUIPanel* centred = layout.GetUIPanel(1, &r);
    centred->SetAnchor(kAnchorHorizontallyCentered);
    // An anchor without a vertical part gains the top one.
    EXPECT_EQ(centred->anchor, kAnchorHorizontallyCentered | kAnchorTop);
    ResizerRect wide{10, 50, 190, 60};
    CUIPanel* stretched = layout.GetUIPanel(2, &wide);
    stretched->SetAnchor(kAnchorLeft | kAnchorRight);
    ASSERT_TRUE(stretched->SetMinSize(150, 10));
    // A maximum below the minimum already set, here 100 against 150, is refused.
    EXPECT_FALSE(stretched->SetMaxSize(100, 100));
    layout.Layout(120, 100);
    EXPECT_EQ(centred->rect, (ResizerRect{40, 20, 80, 40}));
    // Margins of 10 on both sides would leave a width of 100 in 120. The minimum of 150 wins, so
    // the left edge stays at 10 and the right one goes to 160.
    EXPECT_EQ(stretched->rect, (ResizerRect{10, 50, 160, 60}));  // overflows to the right
    stretched->anchor |= kAnchorPriorityRight;
    layout.Layout(120, 100);
    // With priority on the right, that edge keeps its margin at 110 and the left one gives way:
    // 110 - 150 = -40.
    EXPECT_EQ(stretched->rect, (ResizerRect{-40, 50, 110, 60}));
    EXPECT_EQ(centred->ToString().substr(0, 40), "Name(1), Type(CUIPanel), Anchor(18), Siz");
}

TEST(CrumbRules, SplittingPaths) {
    struct Case {
        std::u16string path;
        std::vector<std::u16string> segments;
    } cases[] = {
        {u"c:\\Users\\a", {u"c:", u"Users", u"a"}},
        {u"\\\\server\\share", {u"\\server", u"share"}},
        {u"c:\\\\\\x", {u"c:\\", u"x"}},
        {u"\\a\\\\", {u"a\\"}},
        {u"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCrumbPath(c.path, u"\\"), c.segments);
    // The first argument decides on which side of the text the separator goes.
    EXPECT_EQ(CrumbDisplayText(2, u"Users", u"\\"), u"Users\\");
    EXPECT_EQ(CrumbDisplayText(1, u"Users", u"\\"), u"\\Users");
    EXPECT_EQ(CrumbPathUpTo({u"\\server", u"share"}, 0, u"\\"), u"\\server\\");
}

TEST(CrumbRules, NarrowBarHidesFromTheLeftAndOverflowHitsTheLastHidden) {
    const std::vector<int> widths = {40, 60, 50, 30};
    // With gaps of 10 the items start at 10, 60, 130 and 190 and end at 220, well within 400.
    CrumbLayout wide = LayoutCrumbs(widths, 10, 10, 400, 30);
    EXPECT_FALSE(wide.overflow);
    EXPECT_EQ(wide.itemLeft[0], 10);
    EXPECT_EQ(HitTestCrumbs(wide, widths, 30, 65), 1);  // 10..50 is item 0, 60..120 item 1
    EXPECT_EQ(HitTestCrumbs(wide, widths, 30, 55), -1);  // spacing
    CrumbLayout narrow = LayoutCrumbs(widths, 10, 10, 150, 30);
    EXPECT_TRUE(narrow.overflow);
    // Items 1 to 3 would need 60 + 50 + 30 and two gaps, 160 in all, which is more than 150. Items
    // 0 and 1 are therefore hidden.
    EXPECT_EQ(narrow.firstVisible, 2u);
    // A hit on the overflow mark answers with the last hidden item, the one just before
    // firstVisible.
    EXPECT_EQ(HitTestCrumbs(narrow, widths, 30, 15), 1);
    EXPECT_EQ(HitTestCrumbs(narrow, widths, 30, 5), -1);
}

TEST(DialogHelperRules, FileExtensions) {
    EXPECT_EQ(GetFileExtension("a.tar.gz"), ".gz");
    EXPECT_EQ(GetFileExtension("README"), ".");
    EXPECT_EQ(GetFileExtension(""), ".");
}

TEST(DialogHelperRules, RevealChecksEveryPathFirst) {
    EXPECT_EQ(RevealInFileManager({}), kRevealInvalidArgument);
    // The path must not exist on the machine running the test.
    EXPECT_EQ(RevealInFileManager({u"C:\\surely\\missing\\file.txt"}), kRevealFileNotFound);
}

TEST(DialogHelperRules, WaitForPendingRequestsGivesUpAfterThirtySeconds) {
    qvhost::QvTestClock clock;
    qvhost::QvClock* previous = qvhost::SetClock(&clock);
    int64_t asked = 0;
    const int64_t start = clock.MonotonicMilliseconds();
    // The count never falls to zero, so only the time limit ends the wait. 300 questions in 30000
    // ms make one every 100 ms, and the upper bound below leaves room for one more step.
    WaitForPendingRequests([&] { ++asked; return int64_t{1}; });
    const int64_t waited = clock.MonotonicMilliseconds() - start;
    // Put back before the expectations, so the test clock is never left installed after it goes
    // out of scope.
    qvhost::SetClock(previous);
    EXPECT_GE(waited, 30000);
    EXPECT_LE(waited, 30100);
    EXPECT_EQ(asked, 300);
    int64_t left = 3;
    // Counts 3, 2, 1, 0; the test passes here by returning.
    WaitForPendingRequests([&] { return left > 0 ? left-- : int64_t{0}; });
}

}  // namespace

#include "controls/listcontrols_rules.h"
#include "texts/uilanguage.h"

namespace {

TEST(ListControlRules, ProgressColumnErasesOnlyTheStripBelowItsPanels) {
    struct Case {
        int total, clientHeight, top;
    };
    const Case cases[] = {
        {60, 200, 60},    // below the panels
        {198, 200, 195},  // at least the bottom 5 pixels
        {500, 200, 195},  // panels past the bottom
        {0, 200, 0},      // no panels: all of it
        {0, 3, 0},        // a client lower than 5 pixels: from 0
    };
    // The strip starts at the panels' end, but no lower than 5 pixels above the bottom: 198 in 200
    // gives 195.
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressColumnEraseTop(c.total, c.clientHeight), c.top) << c.total << " in " << c.clientHeight;
    }
}

TEST(ListControlRules, ProgressColumnHidesPanelsOutOfView) {
    int total = 0;
    // Scrolled by 150, the panels start at -150, -50, 50 and 150. The first ends at -50 and the
    // last starts below the height of 120, so both are hidden.
    const auto places = LayoutProgressColumn({100, 100, 100, 100}, 150, 120, &total);
    EXPECT_EQ(total, 400);
    EXPECT_FALSE(places[0].shown);
    EXPECT_TRUE(places[1].shown);
    EXPECT_EQ(places[1].y, -50);
    EXPECT_TRUE(places[2].shown);
    EXPECT_FALSE(places[3].shown);
    LayoutProgressColumn({}, 0, 120, &total);
    EXPECT_EQ(total, 0);
}

TEST(ListControlRules, WheelNotchMovesTwelveHundredWithinTheRange) {
    // A notch of 120 moves 1200 against its sign: 1500 - 1200 = 300. Results outside 0 to 5000
    // stop at the nearer end, as 4500 + 1200 does.
    EXPECT_EQ(WheelScroll(1500, 120, 5000), 300);
    EXPECT_EQ(WheelScroll(1500, -120, 5000), 2700);
    EXPECT_EQ(WheelScroll(100, 120, 5000), 0);
    EXPECT_EQ(WheelScroll(4500, -120, 5000), 5000);
}

TEST(ListControlRules, FileTooltipHasFiveLinesWhenTheTypeIsKnown) {
    // The expected labels are English, so the test stops here if that language can't be set.
    ASSERT_TRUE(SetUiLanguage("en_US"));
    const TooltipRecord known = FileTooltip(true, "a.txt", "Text Document", "3 KB", "2024-02-29", "C:\\a.txt");
    EXPECT_EQ(known.description,
              "Name: a.txt\nType: Text Document\nSize: 3 KB\nDate Modified: 2024-02-29\nPath: C:\\a.txt\n");
    const TooltipRecord unknown = FileTooltip(true, "a.zzz", "", "1 KB", "d", "p");
    // Every line ends in a line break, so four breaks mean that the type line was left out.
    EXPECT_EQ(std::count(unknown.description.begin(), unknown.description.end(), '\n'), 4);
    const TooltipRecord folder = FileTooltip(false, "Users", "File folder", "", "", "");
    EXPECT_EQ(folder.description, "Name: Users\nType: File folder\n");
    EXPECT_EQ(folder.title, "Users");
}

}  // namespace
