/*
 * Turns plain values into the tray's decisions, without touching files, windows or processes. Menu
 * ids link the parts: a chosen entry's id becomes the control panel's command line. Clicks and
 * timer ticks meet in one small state, and a pending update's text must pass the path check before
 * its launch line is built.
 */
#include "qvnotify_rules.h"

#include <cctype>

namespace notifyrules {

namespace {

constexpr int kLButtonDown = 513, kLButtonDblClk = 515, kRButtonDown = 516;

// The cast matters: tolower is undefined for negative char values.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<MenuEntry> MenuEntries(bool checkForUpdates, bool sendLogs) {
    std::vector<MenuEntry> entries = {{kMenuControlPanel, "TrayMenuItem_QuorvaneControlPanel"},
                                      {kMenuHelp, "TrayMenuItem_Help"}};
    // Optional entries shift the ones after them, so callers must go by id and not by position.
    if (checkForUpdates) entries.push_back({kMenuCheckForUpdates, "TrayMenuItem_CheckForUpdates"});
    entries.push_back({kMenuInherit, "TrayMenuItem_Inherit"});
    entries.push_back({kMenuRestoreOptions, "MainDialog_Button_RestoreOptions"});
    if (sendLogs) entries.push_back({kMenuSendLogs, ""});
    entries.push_back({kMenuAbout, "TrayMenuItem_About"});
    entries.push_back({kMenuSeparator, ""});
    entries.push_back({kMenuQuit, "TrayMenuItem_Quit"});
    return entries;
}

std::string PanelCommandLine(const std::string& installFolder, int id) {
    std::string command = "\"" + installFolder + "qvpanel" + ".exe" + "\" ";
    command += id == kMenuQuit ? "-quitqvpanel" : "-menu " + std::to_string(id);
    return command;
}

SendLogsMenuText SendLogsMenuTextFor(int status) {
    if (status == 1) return {"SendLogsMenu_Status_Preparing", true};
    if (status == 2) return {"SendLogsMenu_Status_Sending", true};
    return {"SendLogsMenu_Text", false};
}

// A new left press restarts the delay. A right click or double click clears it, so the first press
// can't open another menu later.
bool ClickState::OnMouse(int message, bool* launch) {
    *launch = false;
    switch (message) {
        case kLButtonDown:
            state_ = 1;
            return false;
        case kRButtonDown:
            state_ = 0;
            return true;
        case kLButtonDblClk:
            state_ = 0;
            *launch = true;
            return false;
        default:
            return false;
    }
}

bool ClickState::OnTick() {
    // Tested before state 1 moves on; in the other order a single tick would make the menu due at
    // once.
    if (state_ == 2) {
        state_ = 0;
        return true;
    }
    if (state_ == 1) state_ = 2;
    return false;
}

bool CheckForUpdatesAllowed(const std::string& value, bool found) { return !(found && EqualsIgnoringCase(value, "false")); }

// Sets *program only on success. The signature is not looked at here.
bool AcceptPendingUpdate(const std::string& content, const std::string& installFolder, std::string* program) {
    size_t begin = 0, end = content.size();
    while (begin < end && IsBlank(content[begin])) ++begin;
    while (end > begin && IsBlank(content[end - 1])) --end;
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (end - begin < 2 || content[begin] != '"' || content[end - 1] != '"') return false;
    const std::string path = content.substr(begin + 1, end - begin - 2);
    for (char c : path) {
        // Without this, "a" & b "c" would pass as one quoted path.
        if (c == '"' || c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    const std::string folder = installFolder + "qvupdates\\";
    // A path equal to the folder names no file, hence <=.
    if (path.size() <= folder.size() || !EqualsIgnoringCase(path.substr(0, folder.size()), folder)) return false;
    const std::string name = path.substr(folder.size());
    // Any further backslash means a subfolder or a ".." step.
    if (name.find('\\') != std::string::npos || name == "." || name == ".." || name.find(':') != std::string::npos) {
        return false;
    }
    if (folder.find("\\..\\") != std::string::npos) return false;
    *program = path;
    return true;
}

std::string PendingUpdateCommandLine(const std::string& program) { return "\"" + program + "\" -nogui"; }

}  // namespace notifyrules
