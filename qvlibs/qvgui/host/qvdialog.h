// QvDialog: the dialog host. One class per dialog or window the Parts
// describe derives from it and overrides one method per row of its message
// table, so a test can call OnCommand(1100) directly.
//
//   The Part says                         QvDialog does
//   DialogBoxParam / EndDialog            DoModal() returns the value given to EndDialog(n)
//   a modeless dialog                     Show() / Hide(); EndDialog hides it
//   WM_INITDIALOG                         OnInitDialog(), once, before the first showing
//   WM_COMMAND from a control             OnCommand(id, code); Enter gives the focused
//                                         push button's id or else the default button's
//                                         (IDOK without one), Escape and the window's
//                                         close box give IDCANCEL
//   WM_TIMER                              SetTimer(id, ms) / KillTimer(id) / OnTimer(id);
//                                         timers keep firing inside DoModal
//   WM_PAINT with a memory DC             OnPaint(QvDc&): the dialog's whole client area in
//                                         design units, copied to the window 1:1
//   WM_DRAWITEM of an owner-drawn button  DrawItem(const QvDrawItem&)
//   mouse messages                        OnLButtonDown(designPoint, modifiers) and the like
//   PostMessage(WM_USER + n) from a thread PostUser(n, w, l) (any thread) -> OnUser(n, w, l)
//   a message from another program        OnWindowMessage (qvwindowidentity.h)
//
// Design units: Qt's logical pixels of a window are the Parts' design units
// (pixels at 96 DPI), because the application passes each screen's scale
// through unrounded (qvguiapp.h). Dpi() is 96 x the window's device pixel
// ratio; design points of mouse messages are device pixels x 96 / Dpi().
//
// Every method runs on the window's thread, except PostUser.
#pragma once

#include <QDialog>
#include <QPoint>
#include <cstdint>
#include <map>
#include <string>

#include "controls/qvtemplate.h"
#include "paint/qvdc.h"
#include "qvwindowregistry.h"

// Dialog result and command ids (Windows' values).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Notification codes of OnCommand.
inline constexpr int kBnClicked = 0;      // a button or a link was clicked
inline constexpr int kEnChange = 0x0300;  // an edit's text changed
inline constexpr int kCbnSelChange = 1;   // a combo box's selection changed
inline constexpr int kLbnSelChange = 1;   // a list box's selection changed

// What an owner-drawn button asks its owner to paint.
struct QvDrawItem {
    QvDc* dc = nullptr;   // the button's own picture: rect is its whole area
    int id = 0;
    QvDesignRect rect;    // 0, 0, width, height in design units
    bool selected = false;  // pressed
    bool disabled = false;
    bool focus = false;
    bool hot = false;       // under the mouse
};

class QvDialog : public QDialog {
public:
    explicit QvDialog(QWidget* parent = nullptr);
    ~QvDialog() override;

    // ---- set-up ----
    // Sizes the client area and creates the template's controls (dialog
    // units, see qvtemplate.h); sets the caption.
    void CreateFromTemplate(const QvTemplate& dialogTemplate);
    // Sizes the client area in design units (for windows without a template).
    void SetDesignSize(int width, int height);
    // The window background and text colours (the theme; WM_CTLCOLOR*).
    void SetColours(QColor background, QColor text);
    QColor BackgroundColour() const { return background_; }

    // ---- running ----
    // Calls OnInitDialog (first time only) and runs the dialog modally;
    // returns the value given to EndDialog (IDCANCEL when closed otherwise).
    int DoModal();
    // Shows the dialog without blocking (OnInitDialog first time only).
    void Show();
    // CreateDialog without WS_VISIBLE: runs OnInitDialog (first time only)
    // and leaves the dialog hidden.
    void Create() { EnsureInitialised(); }
    void Hide();
    // Ends a modal dialog with the result, or hides a modeless one.
    void EndDialog(int result);

    // ---- controls (ids of the template) ----
    QWidget* Control(int id) const;
    void SetControlText(int id, const std::string& utf8);
    std::string ControlText(int id) const;
    void ShowControl(int id, bool shown);
    void EnableControl(int id, bool enabled);
    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);
    // The control's rectangle in the dialog's design units (all zero for no control).
    QvDesignRect ControlRect(int id) const;
    // The default button's id (IDOK unless the template marks another).
    int DefaultId() const { return defaultId_; }

    // ---- timers, posted messages, painting ----
    // Starts (or restarts) timer id with the period; OnTimer(id) each time.
    void SetTimer(int id, int milliseconds);
    void KillTimer(int id);
    bool HasTimer(int id) const { return timers_.count(id) != 0; }
    // Thread-safe: OnUser(n, w, l) runs later on the window's thread.
    void PostUser(int n, int64_t w, int64_t l);
    // Repaints later (InvalidateRect) or now (the "repaint only" of a
    // progress callback).
    void Invalidate();
    void RepaintNow();
    int Dpi() const;

    // ---- entry points the controls and the window identity use ----
    void SendCommand(int id, int code) { OnCommand(id, code); }
    void PaintOwnerDrawItem(const QvDrawItem& item) { DrawItem(item); }
    // A message from another of the suite's programs. The default handles
    // WM_CLOSE (closes the window), WM_USER + n (OnUser(n, wparam, lparam))
    // and WM_COPYDATA (OnCopyData); others answer 0.
    virtual int64_t OnWindowMessage(const qvhost::QvWindowMessage& message);

protected:
    // Return value as WM_INITDIALOG's (true: the first control gets the focus).
    virtual bool OnInitDialog() { return true; }
    // The default ends the dialog on IDOK and IDCANCEL.
    virtual void OnCommand(int id, int code);
    virtual void OnTimer(int /*id*/) {}
    virtual void OnPaint(QvDc& /*dc*/) {}
    virtual void DrawItem(const QvDrawItem& /*item*/) {}
    virtual void OnLButtonDown(QPoint /*design*/, Qt::KeyboardModifiers /*modifiers*/) {}
    virtual void OnLButtonUp(QPoint /*design*/, Qt::KeyboardModifiers /*modifiers*/) {}
    virtual void OnLButtonDblClk(QPoint /*design*/, Qt::KeyboardModifiers /*modifiers*/) {}
    virtual void OnRButtonDown(QPoint /*design*/, Qt::KeyboardModifiers /*modifiers*/) {}
    virtual void OnMouseMove(QPoint /*design*/, Qt::KeyboardModifiers /*modifiers*/) {}
    virtual void OnUser(int /*n*/, int64_t /*w*/, int64_t /*l*/) {}
    virtual int64_t OnCopyData(uint64_t /*wparam*/, const std::string& /*data*/) { return 0; }
    // The window moved to a screen of another DPI (WM_DPICHANGED).
    virtual void OnDpiChanged(int /*dpi*/) {}

    // Qt's side, turned into the messages above.
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPoint DesignPoint(const QPointF& logical) const;
    void EnsureInitialised();
    void AddControl(const QvTemplateRow& row);

    std::map<int, QWidget*> controls_;
    std::map<int, int> timers_;        // our id -> Qt's timer id
    std::map<int, int> timerIds_;      // Qt's timer id -> our id
    QColor background_{Qt::white};
    QColor text_{Qt::black};
    int defaultId_ = IDOK;
    int lastDpi_ = 0;
    bool initialised_ = false;
};
