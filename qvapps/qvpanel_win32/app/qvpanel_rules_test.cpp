// The control panel's window arithmetic and decisions.
#include "qvpanel_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace panelrules;

// Lengths scale by DPI / 96 with the fraction cut off, and a DPI below 96 counts as 96, which is
// why the 72 row equals the 96 row.
TEST(QvPanelRulesTest, DesignUnitsAndLinesFollowTheDpi) {
    struct Case {
        int dpi;
        int x10;        // design x 10 in device pixels
        int thickness;  // a line
        int icon16;     // a 16 x 16 icon's pixel width
    };
    // 191 stands just under a whole step: 10 x 191 / 96 is 19.9 and gives 19, 16 x 191 / 96 is
    // 31.8 and gives 31, and a line is still one pixel thick. At 192 all three values are double
    // those at 96.
    const Case cases[] = {{72, 10, 1, 16}, {96, 10, 1, 16}, {120, 12, 1, 20},
                          {144, 15, 1, 24}, {191, 19, 1, 31}, {192, 20, 2, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(ToDevice(10, c.dpi), c.x10) << c.dpi;
        EXPECT_EQ(LineThickness(c.dpi), c.thickness) << c.dpi;
        EXPECT_EQ(IconSizeForDpi({16, 16}, c.dpi).width, c.icon16) << c.dpi;
    }
    EXPECT_EQ(DpiAtLeast96(72), 96);
    EXPECT_EQ(ToDesign(15, 144), 10);
    // The comparison is exact: a trailing blank or a capital letter turns "none" into ordinary
    // text that is drawn.
    EXPECT_TRUE(IsUndrawnText(""));
    EXPECT_TRUE(IsUndrawnText("none"));
    EXPECT_FALSE(IsUndrawnText("none "));
    EXPECT_FALSE(IsUndrawnText("None"));
}

TEST(QvPanelRulesTest, MainWindowFitsItsDpi) {
    struct Case {
        int dpi;
        int width, height;
    };
    // At 120 DPI the width is 698 x 120 / 96 = 872.5, cut to 872. The 112 row cannot be worked out
    // the same way: plain scaling of 548 gives 639, but the expected height is 638.
    const Case cases[] = {{96, 698, 548}, {120, 872, 685}, {112, 814, 638}, {144, 1047, 822}, {192, 1396, 1096}};
    for (const Case& c : cases) {
        const Size size = MainWindowClientSize(c.dpi);
        EXPECT_EQ(size.width, c.width) << c.dpi;
        EXPECT_EQ(size.height, c.height) << c.dpi;
    }
}

// The window, frame included, is never smaller than 800 x 600 pixels, though
// its fitted size at 96 DPI is.
TEST(QvPanelRulesTest, MainWindowKeepsItsMinimumTrackingSize) {
    struct Case {
        int dpi;
        Size frame;
        int width, height;
    };
    // The frame is taken off the 800 x 600 minimum and the larger of that and the fitted size
    // wins, for width and height separately. At 96 DPI a 16 x 39 frame leaves 784 x 561, which
    // beats 698 x 548; a 200 x 100 frame leaves 600 x 500, so the fitted size stands.
    const Case cases[] = {
        {96, {0, 0}, 800, 600},     {96, {16, 39}, 784, 561},   {96, {200, 100}, 698, 548},
        {112, {0, 0}, 814, 638},    {120, {16, 39}, 872, 685},  {144, {0, 0}, 1047, 822},
    };
    for (const Case& c : cases) {
        const Size size = MainWindowClientSizeWithFrame(c.dpi, c.frame);
        EXPECT_EQ(size.width, c.width) << c.dpi << " frame " << c.frame.width;
        EXPECT_EQ(size.height, c.height) << c.dpi << " frame " << c.frame.height;
    }
    // The design size that covers a device length: 872 pixels at 120 DPI
    // need 698 units (697 give 871.25), 638 at 112 DPI need 547.
    EXPECT_EQ(DesignCovering(872, 120), 698);
    // 546 units would give 637 pixels at 112 DPI, one short.
    EXPECT_EQ(DesignCovering(638, 112), 547);
    EXPECT_EQ(DesignCovering(800, 96), 800);
    // 698 x 144 / 96 is exactly 1047, so an exact fit must not be rounded up to 699.
    EXPECT_EQ(DesignCovering(1047, 144), 698);
}

TEST(QvPanelRulesTest, WindowPlacement) {
    // Half of the space left over on each axis: (1280 - 698) / 2 = 291 and (1024 - 548) / 2 = 238.
    EXPECT_EQ(CentreOnScreen({1280, 1024}, {698, 548}).x, 291);
    EXPECT_EQ(CentreOnScreen({1280, 1024}, {698, 548}).y, 238);
    // Larger than the screen: the top-left corner.
    EXPECT_EQ(CentreOnScreen({800, 600}, {1396, 1096}).x, 0);
    EXPECT_EQ(CentreOnScreen({800, 600}, {1396, 1096}).y, 0);
    // Centred on a parent window: halves truncated toward zero, so a window
    // one pixel narrower than its parent stands at the parent's left, and
    // one that is wider by an odd number stands out half a pixel less on the
    // left (toward the parent's edge) without being pushed onto the screen.
    struct Centring {
        Rect reference;
        Size window;
        Point expected;
    };
    // The first parent is 700 x 600. A window 703 wide leaves -3, whose half is cut to -1, so it
    // stands at 100 - 1 = 99. The last row has a parent at negative x, as on a screen left of the
    // primary one: -1280 + (1280 - 400) / 2 = -840, which must not be moved to 0.
    const Centring centrings[] = {
        {{100, 50, 800, 650}, {300, 200}, {300, 250}},
        {{100, 50, 800, 650}, {699, 599}, {100, 50}},
        {{100, 50, 800, 650}, {703, 603}, {99, 49}},
        {{0, 0, 300, 200}, {701, 401}, {-200, -100}},
        {{-1280, 0, 0, 1024}, {400, 300}, {-840, 362}},
    };
    for (const Centring& c : centrings) {
        const Point at = CentreOnReference(c.reference, c.window);
        EXPECT_EQ(at.x, c.expected.x) << c.reference.left << "," << c.window.width;
        EXPECT_EQ(at.y, c.expected.y) << c.reference.top << "," << c.window.height;
    }
    // A control's place in its dialog's client area, and without a dialog.
    const Point inDialog = ControlOffsetInDialog({100, 50}, {130, 95}, true, {108, 80});
    EXPECT_EQ(inDialog.x, 22);
    EXPECT_EQ(inDialog.y, 15);
    // Without a dialog x comes out 40 less than the control's 130, while y stays at 95.
    const Point noDialog = ControlOffsetInDialog({0, 0}, {130, 95}, false, {});
    EXPECT_EQ(noDialog.x, 90);
    EXPECT_EQ(noDialog.y, 95);
}

TEST(QvPanelRulesTest, OwnerDrawnButtonStatesAndHoverFrames) {
    // The order of the flags matters. The first turns 2 into 3 when the others are equal, the
    // fourth turns 5 into 2, and 5 needs the second and third together, since either one alone
    // gives 1.
    EXPECT_EQ(ThemedButtonState(true, true, true, true), 3);
    EXPECT_EQ(ThemedButtonState(false, true, true, true), 2);
    EXPECT_EQ(ThemedButtonState(false, true, true, false), 5);
    EXPECT_EQ(ThemedButtonState(false, true, false, false), 1);
    EXPECT_EQ(ThemedButtonState(false, false, true, false), 1);

    const Rect item{0, 0, 100, 30};
    // The last flag decides whether there are frames at all; the middle one moves them inward.
    // Three nested frames start 1 pixel inside the item, or 5 pixels inside when it is set.
    EXPECT_TRUE(DarkHoverFrames(item, true, false).empty());
    const std::vector<Rect> plain = DarkHoverFrames(item, false, true);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], (Rect{1, 1, 99, 29}));
    EXPECT_EQ(plain[2], (Rect{3, 3, 97, 27}));
    const std::vector<Rect> focused = DarkHoverFrames(item, true, true);
    ASSERT_EQ(focused.size(), 3u);
    EXPECT_EQ(focused[0], (Rect{5, 5, 95, 25}));
    EXPECT_EQ(focused[2], (Rect{7, 7, 93, 23}));
}

TEST(QvPanelRulesTest, SkinCopiesAndPieces) {
    // The skin picture is four times the 96 DPI size, so 400 x 200 shrinks to a quarter at 96 DPI
    // and to a half at 192.
    EXPECT_EQ(SkinCopySize({400, 200}, 96).width, 100);
    EXPECT_EQ(SkinCopySize({400, 200}, 96).height, 50);
    EXPECT_EQ(SkinCopySize({400, 200}, 192).width, 200);
    EXPECT_EQ(SkinCopySize({400, 200}, 192).height, 100);
    // A piece inside, one reaching past the right and bottom edges (clipped),
    // and one starting outside (nothing).
    EXPECT_EQ(ScaleAndClipPiece({10, 5, 20, 10}, 192, {200, 100}), (Rect{20, 10, 40, 20}));
    EXPECT_EQ(ScaleAndClipPiece({90, 45, 20, 10}, 96, {100, 50}), (Rect{90, 45, 10, 5}));
    // A start at 120 lies beyond the 100 pixel width. The test accepts zero or a negative width,
    // so code that draws pieces must treat both as nothing to draw.
    const Rect outside = ScaleAndClipPiece({120, 0, 20, 10}, 96, {100, 50});
    EXPECT_LE(outside.right, 0);
}

TEST(QvPanelRulesTest, MessagePlaceholders) {
    // A null value means there is nothing to fill in, so the placeholder stays visible in the
    // text.
    EXPECT_EQ(FillMessagePlaceholders("need %MB_FREE% MB", nullptr), "need %MB_FREE% MB");
    EXPECT_EQ(FillMessagePlaceholders("%MB_FREE% of %MB_FREE%", "50"), "50 of 50");
    // There is one value for the whole text, and placeholders of different names all receive it.
    EXPECT_EQ(FillMessagePlaceholders("%DIRECTORY%: %TRANSFER_BACKUP_STATE_REASON%", "x"), "x: x");
    // A value holding a placeholder is not expanded again.
    EXPECT_EQ(FillMessagePlaceholders("%MB_FREE%", "%MB_FREE%"), "%MB_FREE%");
}

TEST(QvPanelRulesTest, CommandLines) {
    struct Case {
        const char* text;
        CommandKind kind;
        int64_t menu;
    };
    // "-quitqvpanel" and "-quiet" must match to the last character, while "-menu " is a prefix
    // that needs its blank. The number is read up to the first character that is not a digit, so
    // "7abc" gives 7 and no digits give 0. "-showstatesendlogs" may be followed by more text and
    // carries menu number 9.
    const Case cases[] = {
        {"", CommandKind::kEmpty, 0},
        {"-quitqvpanel", CommandKind::kQuit, 0},
        {"-quitqvpanel ", CommandKind::kOther, 0},
        {"-listblockednetworks", CommandKind::kListBlockedNetworks, 0},
        {"-menu 5", CommandKind::kMenu, 5},
        {"-menu 7abc", CommandKind::kMenu, 7},
        {"-menu ", CommandKind::kMenu, 0},
        {"-menu -3", CommandKind::kMenu, -3},
        {"-menu", CommandKind::kOther, 0},
        {"-showstatesendlogs", CommandKind::kShowSendLogs, 9},
        {"-showstatesendlogs now", CommandKind::kShowSendLogs, 9},
        {"-quiet", CommandKind::kQuiet, 0},
        {"-quiet2", CommandKind::kOther, 0},
        {"hello", CommandKind::kOther, 0},
    };
    for (const Case& c : cases) {
        const CommandLine line = ParseCommandLine(c.text);
        EXPECT_EQ(line.kind, c.kind) << c.text;
        EXPECT_EQ(line.menu, c.menu) << c.text;
    }
    // The number does not fit 64 bits. Only the kind is fixed here, not the value that comes with
    // it.
    EXPECT_EQ(ParseCommandLine("-menu 99999999999999999999999").kind, CommandKind::kMenu);
}

TEST(QvPanelRulesTest, HandOverTextsAreComparedExactly) {
    EXPECT_EQ(ParseHandOver("qvpanel:refresh_dialog"), HandOver::kRefresh);
    EXPECT_EQ(ParseHandOver("qvpanel:show_dialog"), HandOver::kShow);
    EXPECT_EQ(ParseHandOver("qvpanel:please_quit"), HandOver::kQuit);
    // The text has 19 characters, so a length of 20 keeps the zero character in the string. A
    // sender that counts its terminator is therefore not understood.
    EXPECT_EQ(ParseHandOver(std::string("qvpanel:please_quit\0", 20)), HandOver::kUnknown);
    EXPECT_EQ(ParseHandOver("qvpanel:please_quit "), HandOver::kUnknown);
    EXPECT_EQ(ParseHandOver(""), HandOver::kUnknown);
    // 2 is a gap among the known commands, so a plain check for 1 to 9 would fail here.
    for (int64_t command : {int64_t{0}, int64_t{2}, int64_t{10}, int64_t{-1}, int64_t{1} << 40}) EXPECT_FALSE(IsKnownTrayCommand(command)) << command;
    for (int64_t command : {1, 3, 4, 5, 6, 7, 8, 9}) EXPECT_TRUE(IsKnownTrayCommand(command)) << command;
}

TEST(QvPanelRulesTest, MainWindowClicks) {
    const Rect none{};
    const Rect manage{300, 530, 420, 548};
    const Rect help{300, 553, 400, 571};
    struct Case {
        Point point;
        bool controlOrAlt;
        std::vector<ClickTarget> targets;
        bool reload;
    };
    // The modifier acts differently by place: on the right of the band it adds a reload to the
    // help page, on the left it replaces the account page, and on a link it changes nothing. At x
    // 450 the language menu opens at y 15 but not at y 0.
    const Case cases[] = {
        {{680, 10}, false, {ClickTarget::kHelpPage}, false},
        {{680, 10}, true, {ClickTarget::kHelpPage}, true},
        {{100, 10}, false, {ClickTarget::kAccountPage}, false},
        {{100, 10}, true, {}, true},  // Ctrl or Alt on the left of the band: a reload only
        {{230, 400}, false, {ClickTarget::kAccountPage}, false},
        {{310, 540}, false, {ClickTarget::kManageAccountLink}, false},
        {{310, 560}, true, {ClickTarget::kHelpCentreLink}, false},  // a link stops before the reload
        {{450, 15}, false, {ClickTarget::kLanguageMenu}, false},
        {{450, 0}, false, {}, false},
        {{600, 300}, false, {}, false},
    };
    for (const Case& c : cases) {
        const ClickResult result = MainWindowClick(c.point, c.controlOrAlt, manage, help);
        EXPECT_EQ(result.targets, c.targets) << c.point.x << "," << c.point.y;
        EXPECT_EQ(result.reload, c.reload) << c.point.x << "," << c.point.y;
    }
    // Links not drawn are never hit.
    EXPECT_TRUE(MainWindowClick({310, 540}, false, none, none).targets.empty());
    // English pages lie at the site's root; the German locale shows the locale name used as a
    // folder.
    EXPECT_EQ(HelpPageUrl("https://www.quorvane.test/", "en_US"), "https://www.quorvane.test/help.html");
    EXPECT_EQ(HelpPageUrl("https://www.quorvane.test/", "de_DE"), "https://www.quorvane.test/de_DE/help.html");
}

TEST(QvPanelRulesTest, TimerSteps) {
    EXPECT_TRUE(TimerStepsForPollCount(0).flagFiles);
    // Poll 0 runs the flag file step but not geolocation, which is first seen 30 polls in.
    EXPECT_FALSE(TimerStepsForPollCount(0).geolocation);
    EXPECT_TRUE(TimerStepsForPollCount(30).geolocation);
    EXPECT_TRUE(TimerStepsForPollCount(30).locationCheck);
    // 4030 is 30 + 4000, where geolocation runs again without the location check; the check is
    // back at 24030, which is 30 + 24000.
    EXPECT_TRUE(TimerStepsForPollCount(4030).geolocation);
    EXPECT_FALSE(TimerStepsForPollCount(4030).locationCheck);
    EXPECT_TRUE(TimerStepsForPollCount(24030).locationCheck);
    EXPECT_FALSE(TimerStepsForPollCount(31).flagFiles);
    EXPECT_TRUE(TimerStepsForPollCount(60).flagFiles);
}

TEST(QvPanelRulesTest, PainterLayoutChoices) {
    const MainRows rows = MainRowsFromBase(300);
    // Rows are offsets from the base: 300 - 21 = 279 and 300 - 42 = 258.
    EXPECT_EQ(rows.r1, 279);
    EXPECT_EQ(rows.oldNumbers, 258);
    EXPECT_EQ(rows.restores, 300 + 42 + 117);

    // A single count above zero, in the first or second place, is enough for kind 2; kind 0 needs
    // three zeros.
    EXPECT_EQ(RestoreLineKind(0, 0, 0), 0);
    EXPECT_EQ(RestoreLineKind(1, 4, 2), 1);
    EXPECT_EQ(RestoreLineKind(0, 1, 0), 2);
    EXPECT_EQ(RestoreLineKind(2, 0, 0), 2);

    // The shortened form is 38 characters and three dots, 41 in all, yet a text of 40 is left
    // alone.
    EXPECT_EQ(ShortenTransferValue(std::string(45, 'a')), std::string(38, 'a') + "...");
    EXPECT_EQ(ShortenTransferValue(std::string(40, 'a')), std::string(40, 'a'));
    // 30 two-byte letters: 60 bytes but 30 UTF-16 units, kept whole.
    std::string umlauts;
    for (int i = 0; i < 30; ++i) umlauts += "\xC3\xBC";
    EXPECT_EQ(ShortenTransferValue(umlauts), umlauts);
    std::string longer = umlauts + umlauts;
    // 60 letters of two bytes each: the cut after 38 letters falls at byte 76, so no letter is
    // split.
    EXPECT_EQ(ShortenTransferValue(longer), longer.substr(0, 76) + "...");

    // The shift does not grow steadily with the argument: 210 at 5 drops to 150 at 6 and 115 at
    // 10, so values cannot be filled in between.
    EXPECT_EQ(OldNumbersShift(1), 70);
    EXPECT_EQ(OldNumbersShift(5), 210);
    EXPECT_EQ(OldNumbersShift(6), 150);
    EXPECT_EQ(OldNumbersShift(7), 150);
    EXPECT_EQ(OldNumbersShift(10), 115);
    EXPECT_EQ(OldNumbersShift(0), 0);

    // With now at 100 hours, a time of 0 is long past. An empty name waits until the time is a
    // full hour away, before or after now; one millisecond less hides the numbers. A real file
    // name or a count of 0 hides them however old the time is.
    const int64_t hour = 3600000, now = 100 * hour;
    EXPECT_TRUE(ShowOldNumbers(3, "none", 0, now));
    EXPECT_TRUE(ShowOldNumbers(3, "", now - hour, now));
    EXPECT_FALSE(ShowOldNumbers(3, "", now - hour + 1, now));
    EXPECT_TRUE(ShowOldNumbers(3, "", now + hour, now));
    EXPECT_FALSE(ShowOldNumbers(3, "a.txt", 0, now));
    EXPECT_FALSE(ShowOldNumbers(0, "", 0, now));

    // Either the flag or a count of 3 is enough.
    EXPECT_TRUE(ShowVersionHistory(true, 2));
    EXPECT_TRUE(ShowVersionHistory(false, 3));
    EXPECT_FALSE(ShowVersionHistory(false, 2));

    EXPECT_EQ(StatusColumnFontFor(0, "x", true).size, 11);
    // The split is the index of "<", after the 15 characters of "tous les jours ".
    const StatusColumnFont french = StatusColumnFontFor(5, "tous les jours <a 9h>", false);
    EXPECT_EQ(french.size, 12);
    EXPECT_EQ(french.splitAt, 15);
    EXPECT_EQ(StatusColumnFontFor(5, "pas occupé", false).size, 12);
    // This text has a "<" as well, but here the schedule gets its own size, 12 beside 13, and
    // splitAt stays -1.
    const StatusColumnFont russian = StatusColumnFontFor(9, "a <b>", false);
    EXPECT_EQ(russian.size, 13);
    EXPECT_EQ(russian.scheduleSize, 12);
    EXPECT_EQ(russian.splitAt, -1);
}

}  // namespace
