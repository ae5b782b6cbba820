// The tray program's decisions without a window library: the menu's
// entries, the command line that starts the control panel for an entry,
// the send-logs entry's text, the click state that turns a single click into
// a delayed menu, whether checking for updates is allowed, and which pending
// auto-update file may be launched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace notifyrules {

// Menu ids (the control panel's tray-menu command numbers).
inline constexpr int kMenuControlPanel = 1, kMenuSeparator = 2, kMenuHelp = 3, kMenuCheckForUpdates = 4,
                     kMenuInherit = 5, kMenuRestoreOptions = 6, kMenuAbout = 7, kMenuQuit = 8, kMenuSendLogs = 9;

struct MenuEntry {
    int id = 0;
    std::string key;  // interface-text key; empty for the send-logs entry and the separator
};
// The entries in their order: 4 only when checking for updates is allowed,
// 9 only while the send-logs flag is set.
std::vector<MenuEntry> MenuEntries(bool checkForUpdates, bool sendLogs);

// The control panel's command line for a menu id: the quoted program in the
// install folder (ending with a backslash), then "-menu <id>" or, for 8,
// "-quitqvpanel".
std::string PanelCommandLine(const std::string& installFolder, int id);

// The send-logs entry: the status's key used as a printf format with the
// percentage (preparing, sending), else "SendLogsMenu_Text" unformatted.
struct SendLogsMenuText {
    std::string key;
    bool formatted = false;
};
SendLogsMenuText SendLogsMenuTextFor(int status);

// The click state: 0 idle, 1 left button pressed, 2 menu due.
class ClickState {
public:
    // A mouse message of the icon; true when the menu is to be shown now
    // (a right click), with *launch set for a double click.
    bool OnMouse(int message, bool* launch);
    // A timer tick; true when the delayed menu is due now.
    bool OnTick();
    int State() const { return state_; }

private:
    int state_ = 0;
};

// Whether the host-information file allows checking for updates: only an
// "enable_check_for_updates" of "false" (any case) forbids it.
bool CheckForUpdatesAllowed(const std::string& attributeValue, bool attributeFound);

// A pending auto-update file's content, accepted only as one double-quoted
// path of a file directly inside the install folder's "qvupdates" folder
// (compared without regard to case), with nothing around the quotes but
// blanks and line ends, and no "..", "/", quote or control character in the
// path. *program receives the path.
bool AcceptPendingUpdate(const std::string& content, const std::string& installFolder, std::string* program);
// The launch line of an accepted program.
std::string PendingUpdateCommandLine(const std::string& program);

}  // namespace notifyrules
