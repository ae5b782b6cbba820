// The notification dialog: a notice the back end finds due (or the weekly
// location-services notice) with a picture, a title, a body and two buttons
// whose actions come with the notice.
#include <QApplication>
#include <QResizeEvent>

#include "log/qvlog.h"
#include "qvgeolocation.h"
#include "qvmainpanel.h"
#include "qvpaneldialogs.h"
#include "qvpaneldialogs_rules.h"
#include "qvpanelpaint.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

// Borrowed pointer to the notice on screen: OnInitDialog sets it, and the destructor and
// ShowNotificationDialog clear it. While it is set, CheckAndShowNotice puts up nothing further.
NotificationDialog* g_notice = nullptr;
constexpr int kCommandWaitSeconds = 60;

}  // namespace

// One record shared by the whole process. It must be filled before the dialog initialises, and it
// must stay unchanged while the dialog is open, because painting and the button actions read it
// again each time.
PendingNotice& GetPendingNotice() {
    static PendingNotice notice;
    return notice;
}

NotificationDialog::NotificationDialog() : QvDialog(nullptr) {
    CreateFromTemplate(QvTemplate{393,
                                  149,
                                  "Quorvane",
                                  {
                                      {IDOK, QvControlKind::kOwnerDrawButton, 126, 131, 91, 14, kStyleDefault, ""},
                                      {IDCANCEL, QvControlKind::kOwnerDrawButton, 223, 131, 90, 14, 0, ""},
                                  }});
}

NotificationDialog::~NotificationDialog() {
    // Clears the pointer only if it still refers to this dialog, so destroying one dialog can't
    // unregister another.
    if (g_notice == this) g_notice = nullptr;
}

bool NotificationDialog::OnInitDialog() {
    g_notice = this;
    ApplyPanelDialogLook(this);
    const PendingNotice& notice = GetPendingNotice();
    SetControlText(IDOK, notice.okText.GetCStr());
    SetControlText(IDCANCEL,
                   notice.cancelText.GetLength() > 0 ? notice.cancelText.GetCStr() : InterfaceText("close_but_text"));
    growth_ = dialogrules::NotificationGrowth(notice.body.GetCStr());
    // The window and its buttons take the same growth, which keeps the buttons below a longer
    // body: with a growth of 40, the window becomes 41 taller and both buttons move down 40.
    resize(width() + 1, height() + 1 + growth_);
    if (growth_ > 0) {
        for (int id : {IDOK, IDCANCEL}) {
            if (QWidget* button = Control(id)) button->move(button->x(), button->y() + growth_);
        }
    }
    int x = 20, y = 20;
    win32GetXYtoCenterWindow(this, &x, &y);
    move(x, y);
    RememberNotificationDialogSize(this);
    return true;
}

void NotificationDialog::resizeEvent(QResizeEvent* event) {
    QvDialog::resizeEvent(event);
    RememberNotificationDialogSize(this);
    SetDialogSmallIcon(this, 5);
}

void NotificationDialog::OnPaint(QvDc& dc) {
    const PendingNotice& notice = GetPendingNotice();
    PaintNotificationDialog(dc, {notice.pictureKind, notice.title.GetCStr(), notice.body.GetCStr()});
}

void NotificationDialog::DrawItem(const QvDrawItem& item) { DrawPanelDialogButton(this, item); }

void NotificationDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    const int dpi = Dpi();
    // Scales 96-dpi design units to device pixels, rounding toward zero: at 144 dpi, a design x of
    // 101 is logged as 151.
    QvLogPrintf("NotificationsDialog MouseClick at x=%d, y=%d", design.x() * dpi / 96, design.y() * dpi / 96);
}

void NotificationDialog::OnCommand(int id, int /*code*/) {
    if (id != IDOK && id != IDCANCEL) return;
    QWidget* ok = Control(IDOK);
    // Must be read before EndDialog, since closing can move the focus. The dialog's own
    // focusWidget() still names the button when the application's focus is elsewhere.
    const bool okHasFocus = ok != nullptr && (QApplication::focusWidget() == ok || focusWidget() == ok);
    EndDialog(id);
    const PendingNotice& notice = GetPendingNotice();
    if (id == IDCANCEL) {
        if (dialogrules::CancelAction(notice.cancelAction.GetCStr()) == dialogrules::NoticeAction::kOpenWeb) {
            QvSystem::ShellOpen(notice.cancelAction.GetCStr());
        }
        return;
    }
    // An OK that arrives while the button lacks focus closes the notice without running its
    // action.
    if (!okHasFocus) return;
    switch (dialogrules::OkAction(notice.okAction.GetCStr())) {
        case dialogrules::NoticeAction::kOpenWeb:
            QvSystem::ShellOpen(notice.okAction.GetCStr());
            break;
        case dialogrules::NoticeAction::kRunCommand: {
            QvString* output = QvSystem::RunCommand(&notice.okAction, false, kCommandWaitSeconds);
            // The caller owns the returned output. It isn't used, only freed.
            delete output;
            break;
        }
        default:
            // Display only: the numbers shown.
            static_cast<void>(QvInfoManager::ReadControlPanelSettings());
            ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
            // Comes after the settings are reread and the numbers refreshed, so the window comes
            // forward with current figures.
            if (Panel().mainWindow != nullptr) Panel().mainWindow->ShowInFront(true);
            break;
    }
}

// Null when no notice is open. The caller must not delete the result or keep it past the dialog's
// closing.
NotificationDialog* OpenNotificationDialog() { return g_notice; }

// Blocks until the user closes the notice. Null texts and actions are stored as empty strings, and
// an empty cancel text later makes OnInitDialog use the standard close label.
void ShowNotificationDialog(const char* title, const char* body, const char* okText, const char* okAction,
                            const char* cancelText, const char* cancelAction, int pictureKind) {
    PendingNotice& notice = GetPendingNotice();
    notice.title.Set(title != nullptr ? title : "");
    notice.body.Set(body != nullptr ? body : "");
    notice.okText.Set(okText != nullptr ? okText : "");
    notice.okAction.Set(okAction != nullptr ? okAction : "");
    notice.cancelText.Set(cancelText != nullptr ? cancelText : "");
    notice.cancelAction.Set(cancelAction != nullptr ? cancelAction : "");
    notice.pictureKind = pictureKind;
    g_notice = nullptr;
    NotificationDialog dialog;
    dialog.DoModal();
    g_notice = nullptr;
}

void CheckAndShowNotice() {
    if (g_notice != nullptr) return;
    QvString title, body, okText, cancelText, okAction, cancelAction;
    int32_t picture = 0;
    if (QvUiUtil::CheckIfWeShouldShowNotificationDialog(&title, &body, &okText, &cancelText, &okAction,
                                                        &cancelAction, &picture)) {
        // The argument order differs from the check above: that call fills both texts and then
        // both actions, while this one takes each button's text followed by its action. All are
        // strings, so the compiler won't catch a swap.
        ShowNotificationDialog(title.GetCStr(), body.GetCStr(), okText.GetCStr(), okAction.GetCStr(),
                               cancelText.GetCStr(), cancelAction.GetCStr(), picture);
        return;
    }
    ShowLocationNoticeIfDue();
}

// Returns true only after the notice has been shown and closed again. The temporary strings behind
// the c_str() pointers live until that call returns.
bool ShowLocationNoticeIfDue() {
    if (!ShouldAskForLocationPermission()) return false;
    ShowNotificationDialog(InterfaceText("LocationServicesPurpose").c_str(),
                           dialogrules::WithRealLineBreaks(InterfaceText("LocationServicesInstructions")).c_str(),
                           InterfaceText("LocationServicesOpen").c_str(),
                           "cmd.exe /C start ms-settings:privacy-location", nullptr, "", 0);
    return true;
}

bool IsWindowShownNotMinimized(const QWidget* window) {
    // Qt counts a minimized window as visible, so isVisible() alone would not be enough.
    return window != nullptr && window->isVisible() && !window->isMinimized();
}
