// The small dialogs' and the language menu's decisions, with the cases their
// windows meet.
#include "qvpaneldialogs_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace dialogrules;

// ReplaceFirst stops after one token, so the second %V% stays; ReplaceAll goes on to the end. A
// text without the token comes back unchanged.
TEST(QvPanelDialogsRulesTest, TextReplacementTakesTheFirstOrEveryToken) {
    EXPECT_EQ(ReplaceFirst("v%V% and %V%", "%V%", "9"), "v9 and %V%");
    EXPECT_EQ(ReplaceFirst("no token", "%V%", "9"), "no token");
    EXPECT_EQ(ReplaceAll("%DRIVE%: or %DRIVE%", "%DRIVE%", "E"), "E: or E");
    // The input holds a backslash followed by a letter, as a text file would store it; the result
    // must hold the real carriage return and line feed characters.
    EXPECT_EQ(WithRealLineBreaks("one\\r\\ntwo\\r\\n"), "one\r\ntwo\r\n");
}

TEST(QvPanelDialogsRulesTest, FreeDriveLettersLeaveOutTheLettersInUse) {
    // Bit 0 stands for A, so bits 0, 2 and 3 mark A, C and D as used. That leaves 26 - 3 = 23
    // letters, beginning with B and then jumping to E.
    const uint32_t acd = (1u << 0) | (1u << 2) | (1u << 3);
    const std::vector<char> free = FreeDriveLetters(acd);
    ASSERT_EQ(free.size(), 23u);
    EXPECT_EQ(free.front(), 'B');
    EXPECT_EQ(free[1], 'E');
    EXPECT_EQ(free.back(), 'Z');
    // 0x3FFFFFF sets the low 26 bits, one for each letter, so nothing is left to offer.
    EXPECT_TRUE(FreeDriveLetters(0x3FFFFFF).empty());
    EXPECT_TRUE(IsDriveLetter('G'));
    // Lower case letters are refused, and so is 0, the value of a char that holds no letter.
    EXPECT_FALSE(IsDriveLetter('g'));
    EXPECT_FALSE(IsDriveLetter(0));
    EXPECT_EQ(MountPointOfLetter('G'), "G:\\");
}

TEST(QvPanelDialogsRulesTest, AboutClicksFindTheirTargetsAtTheEdges) {
    // The rows come in pairs around an edge: x = 30 and x = 165 still hit the curl link while 29
    // and 166 miss it. The point (175, 67) is tried with Ctrl or Alt held and reaches the location
    // test, while (7, 40) reaches nothing even with the key.
    struct Case {
        panelrules::Point at;
        bool controlOrAlt;
        AboutClick target;
    } cases[] = {
        {{30, 177}, false, AboutClick::kCurlPage},   {{29, 177}, false, AboutClick::kNone},
        {{165, 186}, false, AboutClick::kCurlPage},  {{166, 186}, false, AboutClick::kNone},
        {{30, 226}, false, AboutClick::kOpenSslPage}, {{100, 235}, false, AboutClick::kNone},
        {{8, 15}, false, AboutClick::kWebSite},      {{175, 67}, true, AboutClick::kLocationTest},
        {{7, 40}, true, AboutClick::kNone},
    };
    for (const Case& c : cases) {
        // The point is printed on a failure, because the loop gives the same source position for
        // each row.
        EXPECT_EQ(AboutDialogClick(c.at, c.controlOrAlt), c.target) << c.at.x << "," << c.at.y;
    }
}

TEST(QvPanelDialogsRulesTest, LocationTestTextShowsThePositionOrTheCodeList) {
    // The digits are those of single precision: 37.7749 stored as a float prints as 37.774899,
    // while a double would print 37.774900. Widening the type on the way would change this text.
    EXPECT_EQ(LocationTestText(1, 37.7749, -122.4194),
              "Lattitude=37.774899 Longitude=-122.419403\r\n\r\nPress 'Yes' to open Google Map");
    const std::string older = LocationTestText(-5, 0, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the code comes first and the list of meanings follows it.
    EXPECT_EQ(older.rfind("Error code:-5\r\n\r\n1  : Success\r\n", 0), 0u);
    EXPECT_NE(older.find("-5 : OS version is lower than Win10"), std::string::npos);
    // The comma between the two numbers must be percent-encoded as %2C, and zero coordinates are
    // still written with six decimals.
    EXPECT_EQ(MapSearchUrl("https://maps.example", 0.0, 0.0),
              "https://maps.example/maps/search/?api=1&query=0.000000%2C0.000000");
}

TEST(QvPanelDialogsRulesTest, UpdateCheckSaysNewerCurrentOrUnreachable) {
    // The third argument is the outcome of the version comparison: 1 goes with a newer version on
    // the server, 0 with an equal one.
    const UpdateCheckView newer = UpdateCheckOutcome(true, "9.1.0.10", 1, "9.0.0.749");
    EXPECT_EQ(newer.messageKey, "NotificationDialog_CheckForUpdate_Upgrade_Msg");
    EXPECT_EQ(newer.version, "9.1.0.10");
    EXPECT_TRUE(newer.showDownload);
    const UpdateCheckView same = UpdateCheckOutcome(true, "9.0.0.749", 0, "9.0.0.749");
    EXPECT_EQ(same.messageKey, "NotificationDialog_CheckForUpdate_UpToDate_Msg");
    EXPECT_EQ(same.version, "9.0.0.749");
    EXPECT_FALSE(same.showDownload);
    // With the download button hidden, the close button is alone and moves to the centre.
    EXPECT_TRUE(same.centreClose);
    // The comparison is 0 here as well, which would otherwise mean up to date. The failed request
    // given by the first argument has to win, and no version is shown.
    const UpdateCheckView none = UpdateCheckOutcome(false, "", 0, "9.0.0.749");
    EXPECT_EQ(none.messageKey, "SignInCouldNotReachDatacenter");
    EXPECT_TRUE(none.version.empty());
    EXPECT_TRUE(none.showDownload);
    EXPECT_FALSE(none.centreClose);
}

TEST(QvPanelDialogsRulesTest, SendLogsButtonsGrowLeftByTheLanguagesWidths) {
    // Both buttons are 75 wide with a gap of 228 - 207 = 21 between them.
    const panelrules::Rect send{228, 109, 303, 132}, cancel{132, 109, 207, 132};
    // German: both 45 wider, the Cancel button's left edge 90 further left.
    const SendLogsButtons german = SendLogsButtonPlaces(send, cancel, 6, 96, false);
    // Send keeps its right edge and grows from 228 to 183. Cancel is pushed left by the same 45,
    // so its right edge goes from 207 to 162 and the gap of 21 stays.
    EXPECT_EQ(german.send, (panelrules::Rect{183, 109, 303, 132}));
    EXPECT_EQ(german.cancel, (panelrules::Rect{42, 109, 162, 132}));
    EXPECT_EQ(german.cancel.right - german.cancel.left, 75 + 45);
    // The progress view: Send back at its place, Cancel only its own width.
    const SendLogsButtons progress = SendLogsButtonPlaces(send, cancel, 6, 96, true);
    EXPECT_EQ(progress.send, send);
    // Cancel keeps its right edge at 207 here, since Send no longer pushes it: 132 - 45 = 87.
    EXPECT_EQ(progress.cancel, (panelrules::Rect{87, 109, 207, 132}));
    // The widths scale with the DPI; a DPI below 96 counts as 96.
    EXPECT_EQ(SendLogsButtonPlaces(send, cancel, 5, 192, false).send.left, 228 - 110);
    EXPECT_EQ(SendLogsButtonPlaces(send, cancel, 5, 72, false).send.left, 228 - 55);
    // The values 0 and 11 bring no extra width, so Cancel stays exactly where it was.
    EXPECT_EQ(SendLogsButtonPlaces(send, cancel, 0, 96, false).cancel, cancel);
    EXPECT_EQ(SendLogsButtonPlaces(send, cancel, 11, 96, false).cancel, cancel);
}

TEST(QvPanelDialogsRulesTest, SendLogsViewsFollowTheStatus) {
    // The arguments are the status, the percentage, the error code and the dialog's own job.
    // Status 0 without a job asked for shows the consent.
    const SendLogsView consent = SendLogsViewFor(0, 0, 0, {});
    EXPECT_TRUE(consent.consent);
    // The same status 0 with a job asked for is the preparing view. The 40 percent passed in must
    // not reach the bar, which starts at 0.
    const SendLogsView pressed = SendLogsViewFor(0, 40, 0, {true, false, 0});
    EXPECT_FALSE(pressed.consent);
    EXPECT_EQ(pressed.formatKey, "SendLogsDialog_Status_Preparing");
    EXPECT_EQ(pressed.barPosition, 0);
    EXPECT_TRUE(pressed.timer && pressed.cancelShown);
    const SendLogsView sending = SendLogsViewFor(2, 55, 0, {});
    EXPECT_EQ(sending.formatKey, "SendLogsDialog_Status_Sending");
    EXPECT_EQ(sending.barPosition, 55);
    // A finished job fills the bar to 100 even though the last percentage read was 55.
    const SendLogsView done = SendLogsViewFor(3, 55, 0, {});
    EXPECT_TRUE(done.outcome && done.barShown && !done.cancelShown && !done.timer);
    EXPECT_EQ(done.barPosition, 100);
    // A failure hides the bar and lets the text grow into the room, and the error code is handed
    // on unchanged.
    const SendLogsView failed = SendLogsViewFor(4, 30, 2010, {});
    EXPECT_TRUE(failed.outcome && failed.textGrows && !failed.barShown);
    EXPECT_EQ(failed.outcomeCode, 2010);
    EXPECT_EQ(SendLogsViewFor(7, 0, 0, {}).fixedText, "Unknown status");
}

// A job the dialog asked for whose status file is not there yet: preparing
// at 0 percent and polled again, until the engine could not be started or
// its file stayed away for the whole start time; then the job never
// started, said without a bar, a cancel button or further polls. A file
// that came is followed whatever the count.
TEST(QvPanelDialogsRulesTest, SendLogsFollowsAnAskedJobUntilItsFileComesOrItNeverStarted) {
    // The limit is exact: with kSendLogsStartPolls - 1 polls the dialog still waits, with
    // kSendLogsStartPolls it gives up. A status other than 0 outranks the count, and a job not
    // asked for here never turns into a start error.
    const struct {
        const char* name;
        int status;
        SendLogsJob job;
        bool polled;
        bool neverStarted;
    } cases[] = {
        {"the first poll, no file yet", 0, {true, false, 1}, true, false},
        {"the last poll of the start time", 0, {true, false, kSendLogsStartPolls - 1}, true, false},
        {"no file for the whole start time", 0, {true, false, kSendLogsStartPolls}, false, true},
        {"the engine could not be started", 0, {true, true, 0}, false, true},
        {"the file came late", 1, {true, false, kSendLogsStartPolls + 5}, true, false},
        {"not asked here: the consent stays", 0, {false, false, kSendLogsStartPolls}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SendLogsView view = SendLogsViewFor(c.status, 0, 0, c.job);
        EXPECT_EQ(view.timer, c.polled);
        // Comparing the two booleans checks both directions: the start error appears in the rows
        // that expect it and is absent from the others.
        EXPECT_EQ(view.textKey == "SendLogsError_Start", c.neverStarted);
        if (c.neverStarted) EXPECT_TRUE(!view.consent && !view.barShown && !view.cancelShown);
        // This covers the late file too: status 1 uses the same preparing text as an asked job
        // without a file.
        if (c.polled) EXPECT_EQ(view.formatKey, "SendLogsDialog_Status_Preparing");
    }
}

TEST(QvPanelDialogsRulesTest, FormatWithOneIntegerFillsOnlyTheFirstNumber) {
    // The number is filled in and the doubled percent sign becomes a single one, as printf would
    // do it.
    EXPECT_EQ(FormatWithOneInteger("Sending logs: %d%%", 55), "Sending logs: 55%");
    // There is only one integer to give, so a second %d is left as text instead of reading an
    // argument that does not exist.
    EXPECT_EQ(FormatWithOneInteger("%d and %d", 1), "1 and %d");
    EXPECT_EQ(FormatWithOneInteger("%s stays", 1), "%s stays");
    // A percent sign at the very end has no letter after it and must be copied without looking
    // past the string.
    EXPECT_EQ(FormatWithOneInteger("ends with %", 1), "ends with %");
}

TEST(QvPanelDialogsRulesTest, NotificationGrowsFromTheSeventhLineBreak) {
    auto lines = [](int n) {
        std::string body;
        for (int i = 0; i < n; ++i) body += "line\r\n";
        return body;
    };
    // Six breaks fit without growth. Each further one adds 27, so seven give 27 and ten give 4 *
    // 27 = 108.
    EXPECT_EQ(NotificationGrowth(lines(6)), 0);
    EXPECT_EQ(NotificationGrowth(lines(7)), 27);
    EXPECT_EQ(NotificationGrowth(lines(10)), 108);
    // Eight bare line feeds add nothing, although eight breaks of the \r\n kind would be past the
    // limit.
    EXPECT_EQ(NotificationGrowth("\n\n\n\n\n\n\n\n"), 0);
    EXPECT_EQ(OkAction("https://x"), NoticeAction::kOpenWeb);
    // The comparison is case-sensitive, so an address in capitals falls through to the settings.
    EXPECT_EQ(OkAction("HTTPS://X"), NoticeAction::kShowSettings);
    EXPECT_EQ(OkAction("cmd.exe /C start ms-settings:privacy-location"), NoticeAction::kRunCommand);
    // The program name alone is not enough to run a command; OK then opens the settings. An empty
    // Cancel action, by contrast, does nothing.
    EXPECT_EQ(OkAction("cmd.exe"), NoticeAction::kShowSettings);
    EXPECT_EQ(CancelAction("http://x"), NoticeAction::kOpenWeb);
    EXPECT_EQ(CancelAction(""), NoticeAction::kNothing);
}

TEST(QvPanelDialogsRulesTest, GeolocationLineAndTheWeeklyPrompt) {
    EXPECT_TRUE(IsWindows10OrLater("WinTen_Pro"));
    EXPECT_TRUE(IsWindows10OrLater("WinEleven"));
    EXPECT_FALSE(IsWindows10OrLater("WinEightOne"));
    // The coordinates pass through single precision here too, hence 37.774899 for 37.7749.
    EXPECT_EQ(GeolocationLine("20261214120000", 37.7749, -122.4194),
              "20261214120000_geolocation_37.774899_-122.419403");
    EXPECT_EQ(GeolocationLine("20261214120000", 0.0, 0.0), "20261214120000_geolocation_0.000000_0.000000");
    EXPECT_EQ(PermissionCheckMillis(" \t1700000000000\r\n"), 1700000000000);
    EXPECT_EQ(PermissionCheckMillis("garbage"), 0);
    // 5000 nines are far beyond 64 bits. The result has to stay positive and must not wrap around.
    EXPECT_EQ(PermissionCheckMillis(std::string(5000, '9')) > 0, true);
    // A day is 24 * 60 * 60 * 1000 = 86400000 milliseconds.
    constexpr int64_t kDay = 86400000, now = 1800000000000;
    EXPECT_TRUE(PermissionPromptDue(now, now - 8 * kDay));
    // A stamp eight days in the future also counts as due, so a clock that was set back does not
    // silence the prompt.
    EXPECT_TRUE(PermissionPromptDue(now, now + 8 * kDay));
    // Exactly seven days is not yet due; the distance has to be larger.
    EXPECT_FALSE(PermissionPromptDue(now, now - 7 * kDay));
    EXPECT_FALSE(PermissionPromptDue(now, now));
    // 0 is also what PermissionCheckMillis returns for an unreadable stamp, so such a stamp leads
    // to a prompt.
    EXPECT_TRUE(PermissionPromptDue(now, 0));
}

TEST(QvPanelDialogsRulesTest, LanguageMenuRowsAndPlace) {
    EXPECT_EQ(LanguageClickRow({50, 65}), 3);
    EXPECT_EQ(LanguageClickRow({50, 215}), 10);
    // Clicks and hovers have different edges: y = 223 is outside for a click but still row 10 for
    // a hover, and x = 100 misses for a click but counts for a hover.
    EXPECT_EQ(LanguageClickRow({50, 223}), -1);
    EXPECT_EQ(LanguageClickRow({100, 50}), -1);
    EXPECT_EQ(LanguageClickRow({-5, 50}), -1);
    EXPECT_EQ(LanguageHoverRow({100, 0}), 0);
    EXPECT_EQ(LanguageHoverRow({50, 224}), -1);
    EXPECT_EQ(LanguageHoverRow({50, 223}), 10);
    // 144 DPI is one and a half times 96, so a width of 100 design units becomes 150 pixels.
    const panelrules::Rect at144 = LanguageMenuPlace(0, 0, 144);
    EXPECT_EQ(at144, (panelrules::Rect{867, 87, 867 + 150, 87 + 334}));
}

TEST(QvPanelDialogsRulesTest, UiLangElementIsReplacedWhole) {
    std::string out;
    // The text around the element, line breaks included, must come through unchanged.
    EXPECT_EQ(RewriteUiLang("<a/>\n<uilang qvui_locale=\"en_US\" />\n<b/>", "zh_CN", &out), UiLangRewrite::kReplaced);
    EXPECT_EQ(out, "<a/>\n<uilang qvui_locale=\"zh_CN\" />\n<b/>");
    EXPECT_EQ(RewriteUiLang("<qvinfo />", "zh_CN", &out), UiLangRewrite::kNoElement);
    EXPECT_EQ(RewriteUiLang("", "zh_CN", &out), UiLangRewrite::kNoElement);
    // An element that is opened but never closed is reported apart from a missing one.
    EXPECT_EQ(RewriteUiLang("<uilang qvui_locale=\"en_US\"", "zh_CN", &out), UiLangRewrite::kNoEnd);
}

}  // namespace
