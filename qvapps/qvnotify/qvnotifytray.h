// The tray program's windows: the hidden main window that other programs
// find by its class "QVNOTIFY" and title "qvnotify" (a WM_CLOSE to it ends
// the program), and the tray window behind the notification-area icon,
// whose 150 ms timer turns a single click into the delayed menu and
// launches a pending auto-update. Every menu entry starts the control
// panel with "-menu" and the entry's number, Quit with "-quitqvpanel".
#pragma once

#include <memory>
#include <string>

#include "host/qvdialog.h"
#include "host/qvwindowidentity.h"
#include "qvnotify_rules.h"
#include "tray/qvtrayhost.h"

inline constexpr int kTrayTimerId = 1;
inline constexpr int kTrayTimerMs = 150;
inline constexpr int kIdAboutNotify = 104, kIdExitNotify = 105;

// The hidden main window.
class NotifyMainWindow : public QvDialog {
public:
    NotifyMainWindow();
    ~NotifyMainWindow() override;
    // Registers the class and title; false when the registry refused.
    bool RegisterIdentity();
    void OnCommand(int id, int code) override;
    int64_t OnWindowMessage(const qvhost::QvWindowMessage& message) override;

private:
    QvWindowIdentity identity_;
};

// The tray window: the icon, its menu and the timer. ownTimer false leaves
// the ticks to the caller (tests drive OnTimer).
class NotifyTrayWindow : public QvDialog {
public:
    NotifyTrayWindow(QvTrayHost* host, bool ownTimer);
    ~NotifyTrayWindow() override;

    // Adds the icon and starts the 150 ms timer; false (logged, no timer)
    // when the notification area refused the icon.
    bool CreateQvPanelSystemTray();
    // Adds the icon again when the taskbar was (re-)created, and starts the
    // timer if none ran yet; false (logged) when the icon was refused.
    bool ReAddTrayIcon();
    void ShowTrayMenu();
    // Stops the timer for good: no later icon starts it again (the program
    // is ending).
    void KillTrayTimer();
    bool TimerRunning() const { return timerRunning_; }
    bool SendLogsFlag() const { return sendLogsFlag_; }
    const notifyrules::ClickState& Clicks() const { return clicks_; }
    // Removes the icon at the end (logged when that fails).
    void RemoveIcon();

    void OnTimer(int id) override;
    void OnTrayMouse(int message);

private:
    QIcon LoadTrayIcon(bool scaled) const;
    void StartTrayTimer();
    QvTrayHost* host_;
    bool ownTimer_;
    bool timerRunning_ = false;
    bool timerStopped_ = false;  // KillTrayTimer ran
    bool iconAdded_ = false;
    bool sendLogsFlag_ = false;
    notifyrules::ClickState clicks_;
};

// Starts the control panel for a menu id (8: quit it).
void LaunchQvPanel(int id);
// False only when the stored host information says "enable_check_for_updates"
// is "false".
bool IsCheckForUpdatesEnabled();
// Ends the tray program's event loop with 0.
void QuitTrayProgram();
