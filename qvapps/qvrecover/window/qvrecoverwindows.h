// Window-side helpers of the restore client: the colours of the current
// scheme as Qt colours, the posting of REST events to live windows, the
// language-notice set, and the two helpers that need a window.
#pragma once

#include <QColor>
#include <QSize>
#include <string>

#include "colours/colormanager.h"
#include "events/restapieventobserver.h"

class QvDialog;
class QWidget;

inline constexpr int kWmUserLanguageChanged = 1;  // WM_USER + 1: relabel

QColor QvColour(ColorRef colour);
// The colour of the key in the current scheme.
QColor CurrentColour(int key);
// Applies the dialog recipe's colours (Background and Text) to a window.
void ApplyDialogColours(QvDialog* dialog);

// The dark-mode steps of a window (AllowForWindow, ApplyTitleBar). Whether
// dark mode is allowed for a window is kept on the window; ApplyTitleBar
// tells the window whether its title bar is dark (its property
// kDarkTitleBarProperty). The title bar itself is drawn by the window
// manager here, which no call of the program can recolour: the property is
// the program's side of it.
inline constexpr char kDarkTitleBarProperty[] = "qvDarkTitleBar";
void AllowDarkModeForWindow(QWidget* window, bool allow);
bool IsDarkModeAllowedForWindow(const QWidget* window);
void ApplyTitleBar(QWidget* window);

// The observer's way to windows: a window is a QvDialog that is alive from
// RegisterEventWindow to UnregisterEventWindow (its destructor); a post to it
// arrives as OnUser(message - WM_USER, 0, event pointer).
class QtEventWindowPoster : public EventWindowPoster {
public:
    bool PostIfWindow(void* window, uint32_t message, EventBase* event) override;
};
void RegisterEventWindow(QvDialog* window);
void UnregisterEventWindow(QvDialog* window);

// Windows that get WM_USER + 1 when the language changed. A user takes its
// window out before the window is destroyed.
void RegisterForLanguageNotice(QvDialog* window);
void UnregisterForLanguageNotice(QvDialog* window);
// Posts WM_USER + 1 to every window of the set.
void PostLanguageNotices();

// Shows and enables, or hides and disables, the dialog's control; false
// when the dialog has no such control.
bool ShowControl(QvDialog* dialog, int id, bool show);
// The text's size in the window's own font; false (and 0 x 0) for an empty text.
bool GetTextExtent(const std::string& utf8Text, const QWidget* window, QSize* size);

// Opens a web address with the host's opener (ShellExecute "open").
void OpenUrl(const std::string& url);
