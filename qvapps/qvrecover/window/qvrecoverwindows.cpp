/*
 * Helpers that the program's Qt dialogs share for colours, dark title bars, posted messages,
 * control visibility, text size and opening links. Colours come from the colour manager and dark
 * mode manager at the moment of the call, so a scheme change shows only once they are applied
 * again. Two file-level sets hold raw pointers to registered dialogs, and posting reaches only
 * dialogs in the matching set, so each must be unregistered before it is destroyed.
 */
#include "qvrecoverwindows.h"

#include <QFontMetrics>
#include <mutex>
#include <set>

#include "host/qvdialog.h"
#include "qvprocess.h"

namespace {

std::mutex g_windowsMutex;
// Held as void* so that an arbitrary pointer can be looked up without being dereferenced.
std::set<void*> g_eventWindows;
std::set<QvDialog*> g_languageWindows;

}  // namespace

QColor QvColour(ColorRef colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

QColor CurrentColour(int key) { return QvColour(GetColorManager().Current(key)); }

void ApplyDialogColours(QvDialog* dialog) {
    dialog->SetColours(CurrentColour(Background), CurrentColour(Text));
    QPalette palette = dialog->palette();
    const QColor text = CurrentColour(Text);
    const QColor button = GetDarkModeManager().IsActive() ? QColor(45, 45, 45) : QColor(225, 225, 225);
    palette.setColor(QPalette::Base, CurrentColour(Background));
    // The button face is also the base for the muted text below: in dark mode, a text channel of
    // 255 over 45 gives (255 + 45) / 2 = 150.
    palette.setColor(QPalette::Button, button);
    // The scheme's text for controls that take input; a disabled control's
    // text lies halfway to its face, so that it reads as disabled.
    const QColor muted((text.red() + button.red()) / 2, (text.green() + button.green()) / 2,
                       (text.blue() + button.blue()) / 2);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    dialog->setPalette(palette);
}

void AllowDarkModeForWindow(QWidget* window, bool allow) {
    if (window != nullptr) window->setProperty("qvDarkModeAllowed", allow);
}

// A window on which the property was never set counts as not allowed, since an invalid QVariant
// converts to false.
bool IsDarkModeAllowedForWindow(const QWidget* window) {
    return window != nullptr && window->property("qvDarkModeAllowed").toBool();
}

// Reads the permission stored by AllowDarkModeForWindow, so a later change to it needs another
// call here.
void ApplyTitleBar(QWidget* window) {
    if (window == nullptr) return;
    window->setProperty(kDarkTitleBarProperty,
                        GetDarkModeManager().TitleBarIsDark(IsDarkModeAllowedForWindow(window)));
}

bool QtEventWindowPoster::PostIfWindow(void* window, uint32_t message, EventBase* event) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    // Message numbers start at 0x400, so 0x401 is posted as 1; a smaller number would wrap in the
    // unsigned subtraction. False means the event was not posted.
    if (g_eventWindows.count(window) == 0 || message < 0x400) return false;
    static_cast<QvDialog*>(window)->PostUser(static_cast<int>(message - 0x400), 0,
                                             static_cast<int64_t>(reinterpret_cast<uintptr_t>(event)));
    return true;
}

void RegisterEventWindow(QvDialog* window) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_eventWindows.insert(window);
}

// Posting happens under the same lock, so once this returns no further event can be posted to the
// window.
void UnregisterEventWindow(QvDialog* window) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_eventWindows.erase(window);
}

void RegisterForLanguageNotice(QvDialog* window) {
    if (window != nullptr) g_languageWindows.insert(window);
}

void UnregisterForLanguageNotice(QvDialog* window) { g_languageWindows.erase(window); }

void PostLanguageNotices() {
    for (QvDialog* window : g_languageWindows) window->PostUser(kWmUserLanguageChanged, 0, 0);
}

// Enabled state follows visibility, so showing a control also enables one that was disabled
// before.
bool ShowControl(QvDialog* dialog, int id, bool show) {
    QWidget* control = dialog->Control(id);
    if (control == nullptr) return false;
    control->setEnabled(show);
    control->setVisible(show);
    return true;
}

// On failure a non-null size is left at 0 by 0. The height is the font's line height, whatever the
// text.
bool GetTextExtent(const std::string& utf8Text, const QWidget* window, QSize* size) {
    if (size == nullptr) return false;
    *size = QSize(0, 0);
    if (utf8Text.empty() || window == nullptr) return false;
    const QFontMetrics metrics(window->font());
    const QString text = QString::fromStdString(utf8Text);
    *size = QSize(metrics.horizontalAdvance(text), metrics.height());
    return true;
}

void OpenUrl(const std::string& url) {
    if (!url.empty()) qvhost::OpenWithHostOpener(url);
}
