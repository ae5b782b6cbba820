// The tray program's decisions: its menu, the control panel's command
// lines, the single click's delay and which pending update may run.
#include "qvnotify_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace notifyrules;

// Ends with a backslash, because the rules append "qvpanel.exe" and "qvupdates\" directly.
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";

// Reduces the entries to their ids, so that order and presence are compared at once.
std::vector<int> Ids(const std::vector<MenuEntry>& entries) {
    std::vector<int> ids;
    for (const MenuEntry& entry : entries) ids.push_back(entry.id);
    return ids;
}

TEST(QvNotifyRulesTest, MenuEntriesFollowTheUpdateAndSendLogsSwitches) {
    EXPECT_EQ(Ids(MenuEntries(true, false)), (std::vector<int>{1, 3, 4, 5, 6, 7, 2, 8}));
    EXPECT_EQ(Ids(MenuEntries(false, false)), (std::vector<int>{1, 3, 5, 6, 7, 2, 8}));
    EXPECT_EQ(Ids(MenuEntries(true, true)), (std::vector<int>{1, 3, 4, 5, 6, 9, 7, 2, 8}));
    // Index 4 holds id 6 only while entry 4 is present; without it the same index would be About.
    EXPECT_EQ(MenuEntries(true, false)[4].key, "MainDialog_Button_RestoreOptions");
}

TEST(QvNotifyRulesTest, PanelCommandLines) {
    EXPECT_EQ(PanelCommandLine(kInstall, 1), "\"C:\\Program Files\\Quorvane\\qvpanel.exe\" -menu 1");
    EXPECT_EQ(PanelCommandLine(kInstall, 9), "\"C:\\Program Files\\Quorvane\\qvpanel.exe\" -menu 9");
    EXPECT_EQ(PanelCommandLine(kInstall, 8), "\"C:\\Program Files\\Quorvane\\qvpanel.exe\" -quitqvpanel");
    EXPECT_EQ(SendLogsMenuTextFor(1).key, "SendLogsMenu_Status_Preparing");
    EXPECT_TRUE(SendLogsMenuTextFor(2).formatted);
    // A status other than 1 and 2 falls back to the plain text.
    EXPECT_EQ(SendLogsMenuTextFor(3).key, "SendLogsMenu_Text");
    EXPECT_FALSE(SendLogsMenuTextFor(0).formatted);
}

TEST(QvNotifyRulesTest, ASingleClickShowsTheMenuOnTheSecondTickUnlessADoubleClickCame) {
    ClickState clicks;
    bool launch = false;
    EXPECT_FALSE(clicks.OnMouse(513, &launch));
    EXPECT_FALSE(clicks.OnTick());
    // The states run 0, 1, 2, 0: the press, a first tick that only advances, and a second that
    // reports the menu once.
    EXPECT_TRUE(clicks.OnTick());
    EXPECT_FALSE(clicks.OnTick());

    EXPECT_FALSE(clicks.OnMouse(513, &launch));
    EXPECT_FALSE(clicks.OnTick());
    // Arrives in state 2, when the next tick would have opened the menu.
    EXPECT_FALSE(clicks.OnMouse(515, &launch));
    EXPECT_TRUE(launch);
    EXPECT_FALSE(clicks.OnTick());
    EXPECT_FALSE(clicks.OnTick());

    EXPECT_TRUE(clicks.OnMouse(516, &launch));
    // OnMouse clears the flag at each call, so the true of the double click doesn't linger.
    EXPECT_FALSE(launch);
    // A message the class doesn't handle changes nothing.
    EXPECT_FALSE(clicks.OnMouse(512, &launch));
    EXPECT_EQ(clicks.State(), 0);
}

TEST(QvNotifyRulesTest, OnlyAFalseAttributeForbidsCheckingForUpdates) {
    EXPECT_FALSE(CheckForUpdatesAllowed("FALSE", true));
    EXPECT_FALSE(CheckForUpdatesAllowed("false", true));
    EXPECT_TRUE(CheckForUpdatesAllowed("true", true));
    // Only the word "false" forbids; other values, even "no", allow.
    EXPECT_TRUE(CheckForUpdatesAllowed("no", true));
    EXPECT_TRUE(CheckForUpdatesAllowed("", false));
}

// The refused cases each meet a certain check. "sub\setup.exe" leaves a backslash in the name, the
// bare folder leaves no name, "& calc.exe" has quotes inside the outer pair, the line break is a
// control character, and "C:evil.exe" contains a colon. The pair of quotes alone passes the length
// check with an empty path and fails at the folder comparison.
TEST(QvNotifyRulesTest, APendingUpdateMustBeAQuotedInstallerInsideQvupdates) {
    struct Case {
        const char* content;
        bool accepted;
    } cases[] = {
        {"\"C:\\Program Files\\Quorvane\\qvupdates\\QuorvaneSetup.exe\"", true},
        {"\"c:\\program files\\quorvane\\QVUPDATES\\QuorvaneSetup.exe\"\r\n", true},
        {"C:\\Program Files\\Quorvane\\qvupdates\\QuorvaneSetup.exe", false},
        {"\"C:\\Users\\ann\\Downloads\\evil.exe\"", false},
        {"\"C:\\Program Files\\Quorvane\\qvupdates\\..\\..\\evil.exe\"", false},
        {"\"C:\\Program Files\\Quorvane\\qvupdates\\sub\\setup.exe\"", false},
        {"\"C:\\Program Files\\Quorvane\\qvupdates\\\"", false},
        {"\"C:\\Program Files\\Quorvane\\qvupdates\\setup.exe\" -uninstall", false},
        {"\"C:\\Program Files\\Quorvane\\qvupdates\\setup.exe\" & calc.exe \"x\"", false},
        {"\"C:\\Program Files\\Quorvane\\qvupdates\\set\nup.exe\"", false},
        {"\"C:\\Program Files\\Quorvane\\qvupdates\\C:evil.exe\"", false},
        {"\"\"", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so no path from an accepted one is carried over.
        std::string program;
        EXPECT_EQ(AcceptPendingUpdate(c.content, kInstall, &program), c.accepted) << c.content;
    }
    std::string program;
    ASSERT_TRUE(AcceptPendingUpdate("\"C:\\Program Files\\Quorvane\\qvupdates\\QuorvaneSetup.exe\"", kInstall, &program));
    EXPECT_EQ(PendingUpdateCommandLine(program), "\"C:\\Program Files\\Quorvane\\qvupdates\\QuorvaneSetup.exe\" -nogui");
}

}  // namespace
