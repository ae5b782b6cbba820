/*
 * Turns mouse messages and timer ticks into a popup menu, and each choice in it into a command
 * line for the control panel. Both inputs go through the one click state clicks_: OnTrayMouse may
 * open the menu at once, OnTimer opens it later. The two ways to add the icon meet in
 * StartTrayTimer, which does nothing while the timer runs or after KillTrayTimer has stopped it.
 * When Quit is chosen or an auto-update was launched, the timer is stopped and the panel told to
 * quit before QuitTrayProgram ends the event loop.
 */
#include "qvnotifytray.h"

#include <QApplication>
#include <QPixmap>
#include <cstdlib>

#include "controls/qvpopupmenu.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvautoupdatelaunch.h"
#include "qvpaneldialogs_rules.h"
#include "settings/qvinfomanager.h"
#include "state/qvinterfacetexts.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

constexpr char kNotifyClass[] = "QVNOTIFY";
constexpr char kNotifyTitle[] = "qvnotify";
constexpr char kTip[] = "Quorvane";
constexpr int kSmallIcon = 16;
// The first read has no pause before it, so 20 reads make 19 pauses of 300 ms: at most 5.7 seconds
// of waiting.
constexpr int kHostInfoReads = 20;
constexpr int kHostInfoWaitMs = 300;

std::string InterfaceText(const std::string& key) {
    QvString text;
    GetUtf8InterfaceText(key.c_str(), &text);
    return text.GetCStr();
}

// The About box of the tray program (dialog 103).
class NotifyAboutDialog : public QvDialog {
public:
    NotifyAboutDialog() {
        CreateFromTemplate(QvTemplate{170,
                                      62,
                                      "About qvnotify",
                                      {
                                          {-1, QvControlKind::kLabel, 42, 14, 114, 8, 0, "qvnotify, Version 1.0"},
                                          {-1 - 1, QvControlKind::kLabel, 42, 26, 114, 8, 0,
                                           "The Quorvane notification-area icon"},
                                          {IDOK, QvControlKind::kPushButton, 113, 41, 50, 14, kStyleDefault, "OK"},
                                      }});
    }
};

}  // namespace

// ---- hidden main window -------------------------------------------------------

NotifyMainWindow::NotifyMainWindow() { SetDesignSize(1, 1); }

NotifyMainWindow::~NotifyMainWindow() { identity_.Unregister(); }

bool NotifyMainWindow::RegisterIdentity() { return identity_.Register(this, kNotifyClass, kNotifyTitle); }

void NotifyMainWindow::OnCommand(int id, int /*code*/) {
    if (id == kIdAboutNotify) {
        NotifyAboutDialog().DoModal();
    } else if (id == kIdExitNotify) {
        QuitTrayProgram();
    }
}

int64_t NotifyMainWindow::OnWindowMessage(const qvhost::QvWindowMessage& message) {
    // WM_CLOSE destroys the window, and the program ends.
    if (message.message == qvhost::kWmClose) {
        QuitTrayProgram();
        // The base class does not get this message; the window object stays with its owner and
        // just the event loop is told to end.
        return 0;
    }
    return QvDialog::OnWindowMessage(message);
}

// ---- tray window ------------------------------------------------------------------

NotifyTrayWindow::NotifyTrayWindow(QvTrayHost* host, bool ownTimer) : host_(host), ownTimer_(ownTimer) {
    SetDesignSize(1, 1);
    // Both handlers capture this, so the host must outlive the window, and the destructor has to
    // take them back.
    host_->SetMouseHandler([this](int message) { OnTrayMouse(message); });
    host_->SetTaskbarCreatedHandler([this] { ReAddTrayIcon(); });
}

NotifyTrayWindow::~NotifyTrayWindow() {
    // Without this the host could call into a destroyed window. The host itself is not deleted
    // here.
    host_->SetMouseHandler(nullptr);
    host_->SetTaskbarCreatedHandler(nullptr);
}

// Returns an empty icon when the picture can't be read or decoded. The side is 16 x dpi / 96: a
// pixel ratio of 1.5 gives 144 dpi and 24 pixels, and unscaled gives 16.
QIcon NotifyTrayWindow::LoadTrayIcon(bool scaled) const {
    QvString path;
    QvFile::GetInstallDir(&path);
    path.Append("qvnotify_icon110.png");
    int32_t length = 0;
    char* bytes = QvFile::ReadFileIntoBuf(path.GetCStr(), &length);
    QPixmap picture;
    if (bytes != nullptr) {
        picture.loadFromData(reinterpret_cast<const uchar*>(bytes), static_cast<uint>(length), "PNG");
        // The read buffer belongs to the caller; loadFromData has already decoded it into the
        // pixmap.
        std::free(bytes);
    }
    if (picture.isNull()) return QIcon();
    int dpi = static_cast<int>(96 * devicePixelRatioF());
    if (dpi < 96 || !scaled) dpi = 96;
    const int size = kSmallIcon * dpi / 96;
    return QIcon(picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

bool NotifyTrayWindow::CreateQvPanelSystemTray() {
    if (!host_->AddIcon(LoadTrayIcon(true), kTip)) {
        QvLogPrintf("ERROR: CreateQvPanelSystemTray 2 - Shell_NotifyIcon failed%d", 0);
        return false;
    }
    iconAdded_ = true;
    StartTrayTimer();
    return true;
}

// The taskbar may come after the program started (at logon the tray program
// often starts first): the timer that drives the delayed menu and the
// pending auto-update starts with the first icon that was added, whichever
// road added it.
bool NotifyTrayWindow::ReAddTrayIcon() {
    // Uses the unscaled 16-pixel picture, while CreateQvPanelSystemTray takes the one scaled to
    // the display.
    if (!host_->AddIcon(LoadTrayIcon(false), kTip)) {
        QvLogPrintf("ERROR: CreateQvPanelSystemTray_3 - Shell_NotifyIcon failed%d", 0);
        return false;
    }
    iconAdded_ = true;
    StartTrayTimer();
    return true;
}

void NotifyTrayWindow::StartTrayTimer() {
    if (timerRunning_ || timerStopped_) return;
    // Set even when the caller drives the ticks, so TimerRunning and KillTrayTimer behave the same
    // with or without a timer of its own.
    timerRunning_ = true;
    if (ownTimer_) SetTimer(kTrayTimerId, kTrayTimerMs);
}

void NotifyTrayWindow::RemoveIcon() {
    if (iconAdded_ && !host_->DeleteIcon()) QvLog("ERROR: RemoveQvPanelIconFromSystemTray failed");
    // Cleared even after a failed delete, so a second call does not try again.
    iconAdded_ = false;
}

void NotifyTrayWindow::KillTrayTimer() {
    if (!timerRunning_) return;
    KillTimer(kTrayTimerId);
    timerRunning_ = false;
    // From here StartTrayTimer refuses, so a taskbar created during the shutdown brings back an
    // icon but no ticks.
    timerStopped_ = true;
}

void NotifyTrayWindow::OnTrayMouse(int message) {
    bool launch = false;
    // The click state answers in two ways: launch is set for a double click, and the return value
    // asks for the menu right now.
    const bool menuNow = clicks_.OnMouse(message, &launch);
    if (launch) {
        QvLog("tray double click");
        LaunchQvPanel(notifyrules::kMenuControlPanel);
    }
    if (menuNow) ShowTrayMenu();
}

void NotifyTrayWindow::OnTimer(int id) {
    if (id != kTrayTimerId) return;
    if (clicks_.OnTick()) ShowTrayMenu();
    if (RunAutoUpdateIfAppropriate()) {
        // The timer goes first, so that no further tick can start the update a second time.
        KillTrayTimer();
        LaunchQvPanel(notifyrules::kMenuQuit);
        QuitTrayProgram();
    }
}

void NotifyTrayWindow::ShowTrayMenu() {
    const std::string locale = QvInfoManager::GetUiLocaleFromQvInfo().GetCStr();
    // Read again at each opening, so the menu follows a language changed meanwhile; an empty or
    // "default" locale leaves the current one.
    if (!locale.empty() && locale != "default") QvSystem::SetUiLocale(locale.c_str());
    // Cursor and keys are read before the entries are built, because IsCheckForUpdatesEnabled may
    // wait for seconds and the user may have moved on by then.
    const QPoint cursor = host_->CursorPosition();
    // The flag is not reset here: once the menu was opened with Ctrl or Alt held, later menus are
    // built with it too.
    if (host_->ControlOrAltHeld()) sendLogsFlag_ = true;

    QvPopupMenu menu;
    for (const notifyrules::MenuEntry& entry : notifyrules::MenuEntries(IsCheckForUpdatesEnabled(), sendLogsFlag_)) {
        if (entry.id == notifyrules::kMenuSeparator) {
            menu.AppendSeparator();
        } else if (entry.id == notifyrules::kMenuSendLogs) {
            uint32_t percent = 0;
            uint64_t done = 0, total = 0;
            int detail = 0;
            const int status = QvUiUtil::GetSendLogsStatus(&percent, &done, &total, &detail, nullptr);
            const notifyrules::SendLogsMenuText text = notifyrules::SendLogsMenuTextFor(status);
            std::string shown = InterfaceText(text.key);
            // The percentage goes in just for the texts marked as formatted; the others are shown
            // as they are.
            if (text.formatted) shown = dialogrules::FormatWithOneInteger(shown, static_cast<int>(percent));
            menu.AppendItem(entry.id, shown);
        } else {
            menu.AppendItem(entry.id, InterfaceText(entry.key));
        }
    }
    const int chosen = menu.Track(nullptr, cursor);
    // Zero or less means that no entry was chosen, and nothing is launched.
    if (chosen > 0) {
        LaunchQvPanel(chosen);
        if (chosen == notifyrules::kMenuQuit) {
            KillTrayTimer();
            QuitTrayProgram();
        }
    }
}

// ---- free functions -------------------------------------------------------------

void LaunchQvPanel(int id) {
    QvString install;
    QvFile::GetInstallDir(&install);
    QvString command(notifyrules::PanelCommandLine(install.GetCStr(), id).c_str());
    QvLogPrintf("About to async run -menu with cmd: %s", command.GetCStr());
    // A failed start is logged and not reported, so callers go on either way; a Quit still ends
    // the tray program.
    if (QvSystem::RunCommandAsyncHidden(&command)) {
        QvLogPrintf("Invoke qvpanel.exe, QvSystem::RunCommand: %s", command.GetCStr());
    } else {
        QvLogPrintf("WARNING: QvSystem::RunCommand qvpanel.exe failed for: %s", command.GetCStr());
    }
}

// The answer is true whenever the file gives none: when it is missing, or still unreadable after
// the last attempt.
bool IsCheckForUpdatesEnabled() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports\\qvdc_synchostinfo.xml");
    if (!QvFile::FileExists(&path)) return true;
    for (int attempt = 0; attempt < kHostInfoReads; ++attempt) {
        if (attempt > 0) qvhost::GetClock()->SleepMilliseconds(kHostInfoWaitMs);
        int32_t count = 0;
        char* bytes = QvFile::ReadFileIntoBuf(path.GetCStr(), &count);
        // A file of 10 bytes or fewer counts as not ready and is read again. The pointer may be
        // null here, which free accepts.
        if (bytes == nullptr || count <= 10) {
            std::free(bytes);
            continue;
        }
        // The copy adds the terminator that the attribute search needs.
        const std::string snippet(bytes, static_cast<size_t>(count));
        std::free(bytes);
        QvString value;
        const bool found = QvFile::GetUniqueStrAttrFromXmlSnippet(snippet.c_str(), "enable_check_for_updates", &value);
        // The first read of more than 10 bytes decides, even if the attribute is not in it.
        return notifyrules::CheckForUpdatesAllowed(value.GetCStr(), found);
    }
    return true;
}

// exit returns to its caller, so the code after a call still runs before the loop ends.
void QuitTrayProgram() { QApplication::exit(0); }
