// The notification-area icon (Shell_NotifyIcon): one icon with a tip whose
// mouse messages reach the owner as the shell's callback messages do, and
// the shell's "TaskbarCreated" broadcast when the tray comes (back).
//
// QvSystemTrayHost stands on Qt's system tray: a status-notifier item where
// the desktop offers one, else the XEmbed tray. Its clicks become the
// messages below (a single click WM_LBUTTONDOWN, the menu click
// WM_RBUTTONDOWN, a double click WM_LBUTTONDBLCLK); through a status-notifier
// tray the keyboard state at a click cannot be read. QvFakeTrayHost is the
// tests' tray: they send it the messages and the "TaskbarCreated" broadcast,
// and read what the icon shows.
#pragma once

#include <QIcon>
#include <QPoint>
#include <functional>
#include <memory>
#include <string>

class QSystemTrayIcon;
class QTimer;

// Mouse messages carried by the icon's callback message.
inline constexpr int kTrayLButtonDown = 513;
inline constexpr int kTrayLButtonDblClk = 515;
inline constexpr int kTrayRButtonDown = 516;

class QvTrayHost {
public:
    virtual ~QvTrayHost() = default;
    // False when the desktop has no notification area now (NIM_ADD fails).
    virtual bool AddIcon(const QIcon& icon, const std::string& tip) = 0;
    // NIM_DELETE; false when no icon was added.
    virtual bool DeleteIcon() = 0;
    // The cursor's screen position and whether Ctrl or Alt is held now.
    virtual QPoint CursorPosition() const = 0;
    virtual bool ControlOrAltHeld() const = 0;

    // The owner's handlers: a mouse message of the icon, and the tray's
    // (re)creation ("TaskbarCreated").
    void SetMouseHandler(std::function<void(int message)> handler) { mouse_ = std::move(handler); }
    void SetTaskbarCreatedHandler(std::function<void()> handler) { taskbarCreated_ = std::move(handler); }

protected:
    void DeliverMouse(int message) {
        if (mouse_) mouse_(message);
    }
    void DeliverTaskbarCreated() {
        if (taskbarCreated_) taskbarCreated_();
    }

private:
    std::function<void(int)> mouse_;
    std::function<void()> taskbarCreated_;
};

// The desktop's notification area through QSystemTrayIcon.
class QvSystemTrayHost : public QvTrayHost {
public:
    QvSystemTrayHost();
    ~QvSystemTrayHost() override;
    bool AddIcon(const QIcon& icon, const std::string& tip) override;
    bool DeleteIcon() override;
    QPoint CursorPosition() const override;
    bool ControlOrAltHeld() const override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    // While the desktop has no notification area: looks for one now and
    // then, and says "TaskbarCreated" when it comes (a tray that comes back
    // later takes the shown icon again by itself).
    std::unique_ptr<QTimer> trayWatch_;
};

// The tests' notification area.
class QvFakeTrayHost : public QvTrayHost {
public:
    bool AddIcon(const QIcon& icon, const std::string& tip) override;
    bool DeleteIcon() override;
    QPoint CursorPosition() const override { return cursor_; }
    bool ControlOrAltHeld() const override { return controlOrAlt_; }

    // ---- the test's side ----
    void Click(int message) { DeliverMouse(message); }
    void RecreateTaskbar() { DeliverTaskbarCreated(); }
    void SetTrayAvailable(bool available) { available_ = available; }
    void HoldControlOrAlt(bool held) { controlOrAlt_ = held; }
    bool HasIcon() const { return shown_; }
    const std::string& Tip() const { return tip_; }
    QSize IconSize() const { return iconSize_; }
    int Adds() const { return adds_; }

private:
    bool available_ = true;
    bool shown_ = false;
    bool controlOrAlt_ = false;
    int adds_ = 0;
    std::string tip_;
    QSize iconSize_;
    QPoint cursor_{640, 1000};
};
