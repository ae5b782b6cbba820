// The Send Logs dialog: the user's consent, then the upload engine's
// "-sendlogs" run followed through the send-logs status file every 500 ms,
// to its end; a job whose file never comes is said to have never started.
// The status lives in the engine's file, so a dialog opened during or after
// an upload shows its progress or outcome at once.
#include <QCloseEvent>
#include <QProgressBar>

#include "controls/qvownerdrawbutton.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvpaneldialogs.h"
#include "qvpaneldialogs_rules.h"
#include "qvpanelpaint.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

SendLogsDialog* g_sendLogs = nullptr;

QvDesignRect ToDesignRect(const panelrules::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
panelrules::Rect ToRulesRect(const QvDesignRect& r) { return {r.left, r.top, r.right, r.bottom}; }

void Place(QWidget* control, const QvDesignRect& r) {
    if (control != nullptr) control->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

SendLogsDialog::SendLogsDialog(QWidget* owner) : QvDialog(owner) {
    CreateFromTemplate(QvTemplate{
        219,
        88,
        "",
        {
            {kIdSendLogsMessage, QvControlKind::kLabel, 7, 7, 205, 37, 0, ""},
            {kIdSendLogsStatus, QvControlKind::kLabel, 21, 24, 174, 8, kStyleCentre | kStyleHidden, ""},
            {kIdSendLogsBar, QvControlKind::kProgressBar, 16, 36, 186, 6, kStyleHidden, ""},
            {kIdSendLogsAgree, QvControlKind::kCheckBox, 23, 44, 8, 10, 0, ""},
            {kIdSendLogsAgreeText, QvControlKind::kLabel, 35, 44, 127, 8, 0, ""},
            {kIdSendLogsCancel, QvControlKind::kOwnerDrawButton, 88, 67, 50, 14, kStyleDefault, ""},
            {kIdSendLogsSend, QvControlKind::kOwnerDrawButton, 152, 67, 50, 14, 0, ""},
        }});
    if (QWidget* label = Control(kIdSendLogsMessage)) label->setProperty("wordWrap", true);
    if (QWidget* label = Control(kIdSendLogsStatus)) label->setProperty("wordWrap", true);
}

SendLogsDialog::~SendLogsDialog() {
    if (g_sendLogs == this) g_sendLogs = nullptr;
}

bool SendLogsDialog::OnInitDialog() {
    g_sendLogs = this;
    CenterWindowOnParent(this);
    ApplyPanelDialogLook(this);
    // Opened in the dark theme, the buttons are drawn dark at once rather
    // than after the next setting change.
    OnSettingChange();
    InitSendLogsDialog();
    return false;
}

void SendLogsDialog::OnSettingChange() {
    const bool dark = QvUiUtil::IsAppsLightThemeOff();
    for (int id : {kIdSendLogsCancel, kIdSendLogsSend}) {
        if (auto* button = dynamic_cast<QvOwnerDrawButton*>(Control(id))) {
            button->SetOwnerDrawn(dark);
            // A standard push button shows which one Enter presses.
            button->setDefault(!dark && id == kIdSendLogsCancel);
        }
    }
}

void SendLogsDialog::changeEvent(QEvent* event) {
    QvDialog::changeEvent(event);
    if (event->type() == QEvent::ThemeChange) OnSettingChange();
}

void SendLogsDialog::DrawItem(const QvDrawItem& item) { DrawPanelDialogButton(this, item); }

void SendLogsDialog::InitSendLogsDialog() {
    uint32_t percent = 0;
    uint64_t done = 0, total = 0;
    int detail = 0;
    status_ = QvUiUtil::GetSendLogsStatus(&percent, &done, &total, &detail, nullptr);
    SetWindowTextFromKey(this, "SendLogsDialog_Title");
    SetControlText(kIdSendLogsMessage, InterfaceText("SendLogsDialog_Msg"));
    SetControlText(kIdSendLogsAgreeText, InterfaceText("SendLogsDialog_I_AGREE"));
    SetChecked(kIdSendLogsAgree, false);
    SetControlText(kIdSendLogsStatus,
                   dialogrules::FormatWithOneInteger(InterfaceText("SendLogsDialog_Status_Preparing"), 0));
    ShowControl(kIdSendLogsStatus, false);
    if (auto* bar = qobject_cast<QProgressBar*>(Control(kIdSendLogsBar))) {
        bar->setRange(0, 100);
        bar->setValue(static_cast<int>(percent));
    }
    ShowControl(kIdSendLogsBar, false);
    sendRect_ = ControlRect(kIdSendLogsSend);
    cancelRect_ = ControlRect(kIdSendLogsCancel);
    const dialogrules::SendLogsButtons places = dialogrules::SendLogsButtonPlaces(
        ToRulesRect(sendRect_), ToRulesRect(cancelRect_), QvSystem::GetUiLocaleIndex(), 96, false);
    Place(Control(kIdSendLogsSend), ToDesignRect(places.send));
    SetControlText(kIdSendLogsSend, InterfaceText("SendLogButtonText"));
    EnableControl(kIdSendLogsSend, false);
    Place(Control(kIdSendLogsCancel), ToDesignRect(places.cancel));
    SetControlText(kIdSendLogsCancel, InterfaceText("cancel_button_text"));
    if (QWidget* cancel = Control(kIdSendLogsCancel)) cancel->setFocus();
    RefreshSendLogsDialog();
    Invalidate();
}

void SendLogsDialog::RefreshSendLogsDialog() {
    uint32_t percent = 0;
    uint64_t done = 0, total = 0;
    int detail = 0;
    const int status = QvUiUtil::GetSendLogsStatus(&percent, &done, &total, &detail, nullptr);
    if (status == dialogrules::kSendLogsNone && jobFileSeen_) {
        // The job's file was read before: a read that gives nothing (the
        // disk refused it) says nothing of the job. What is shown stays,
        // and the file is read again.
        SetTimer(kSendLogsTimer, 500);
        return;
    }
    status_ = status;
    const dialogrules::SendLogsView view =
        dialogrules::SendLogsViewFor(status_, static_cast<int>(percent), detail, job_);
    if (view.consent) return;
    if (status_ == dialogrules::kSendLogsNone) {
        // The job asked here has not written its file yet (or never will).
        status_ = dialogrules::kSendLogsPreparing;
        if (!view.timer) QvLogPrintf("ERROR: the log upload never started (its status file did not come)");
    } else {
        // The file is there: from now on it alone tells the job's state.
        job_ = {};
        jobFileSeen_ = true;
    }
    const dialogrules::SendLogsButtons places = dialogrules::SendLogsButtonPlaces(
        ToRulesRect(sendRect_), ToRulesRect(cancelRect_), QvSystem::GetUiLocaleIndex(), 96, true);
    Place(Control(kIdSendLogsSend), ToDesignRect(places.send));
    EnableControl(kIdSendLogsSend, true);
    SetControlText(kIdSendLogsSend, InterfaceText("ok_button_text"));
    Place(Control(kIdSendLogsCancel), ToDesignRect(places.cancel));
    SetControlText(kIdSendLogsCancel, InterfaceText("SendLogsDialog_CancelButton"));
    ShowControl(kIdSendLogsCancel, view.cancelShown);
    ShowControl(kIdSendLogsMessage, false);
    ShowControl(kIdSendLogsAgree, false);
    ShowControl(kIdSendLogsAgreeText, false);
    ShowControl(kIdSendLogsBar, view.barShown);
    if (auto* bar = qobject_cast<QProgressBar*>(Control(kIdSendLogsBar))) bar->setValue(view.barPosition);
    std::string text = view.fixedText;
    if (!view.textKey.empty()) {
        text = InterfaceText(view.textKey.c_str());
    } else if (!view.formatKey.empty()) {
        text = dialogrules::FormatWithOneInteger(InterfaceText(view.formatKey.c_str()), view.barPosition);
    } else if (view.outcome) {
        QvString outcome;
        QvUiUtil::GetSendLogsStatusText(view.outcomeCode, &outcome);
        text = outcome.GetCStr();
    }
    SetControlText(kIdSendLogsStatus, text);
    if (QWidget* label = Control(kIdSendLogsStatus); label != nullptr && view.textGrows) {
        const QvDesignRect r = ControlRect(kIdSendLogsStatus);
        label->resize(r.right - r.left, r.bottom - r.top + QvDialogUnitsToDesignY(40));
    }
    ShowControl(kIdSendLogsStatus, true);
    if (view.timer) SetTimer(kSendLogsTimer, 500);
    if (job_.asked) ++job_.pollsWithoutFile;
}

void SendLogsDialog::OnCommand(int id, int code) {
    if (code != kBnClicked) return;
    OnSendLogsCommand(id);
}

void SendLogsDialog::OnSendLogsCommand(int id) {
    switch (id) {
        case kIdSendLogsAgreeText:
            SetChecked(kIdSendLogsAgree, !IsChecked(kIdSendLogsAgree));
            [[fallthrough]];
        case kIdSendLogsAgree:
            if (IsChecked(kIdSendLogsAgree)) {
                EnableControl(kIdSendLogsSend, true);
                if (QWidget* send = Control(kIdSendLogsSend)) send->setFocus();
            } else {
                EnableControl(kIdSendLogsSend, false);
                if (QWidget* cancel = Control(kIdSendLogsCancel)) cancel->setFocus();
            }
            return;
        case kIdSendLogsSend:
            if (status_ == dialogrules::kSendLogsNone) {
                if (!IsChecked(kIdSendLogsAgree)) return;  // Enter on the consent view needs the consent
                job_ = {};
                job_.asked = true;
                job_.startFailed = !StartSendLogsUpload();
                RefreshSendLogsDialog();
            } else {
                End(IDOK);
            }
            return;
        case kIdSendLogsCancel: {
            KillTimer(kSendLogsTimer);
            const bool written = QvUiUtil::CancelSendLogsStatus();
            // The job asked here whose status file has not come yet has
            // nothing to take the mark: its engine would start and send.
            const bool awaitingFile =
                job_.asked && !job_.startFailed && job_.pollsWithoutFile < dialogrules::kSendLogsStartPolls;
            if (status_ != dialogrules::kSendLogsNone && (!written || awaitingFile)) {
                // The upload goes on: the dialog stays and follows it, and
                // the user hears that the cancel was not made.
                QvLog("ERROR: Send Logs, the cancel could not be written; the upload goes on");
                ShowLocalizedMessageBox(this, "Error", "SendLogsDialog_CancelNotMade", nullptr);
                if (QWidget* cancel = Control(kIdSendLogsCancel)) cancel->setFocus();
                SetTimer(kSendLogsTimer, 500);
                return;
            }
            End(kIdSendLogsCancel);
            return;
        }
        case IDCANCEL:
            KillTimer(kSendLogsTimer);
            End(IDCANCEL);
            return;
        default:
            return;
    }
}

void SendLogsDialog::End(int result) {
    if (g_sendLogs == this) g_sendLogs = nullptr;
    EndDialog(result);
}

void SendLogsDialog::OnTimer(int id) {
    if (id != kSendLogsTimer) return;
    KillTimer(kSendLogsTimer);
    RefreshSendLogsDialog();
}

void SendLogsDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    // The "I agree" text beside the check box toggles it.
    const QvDesignRect r = ControlRect(kIdSendLogsAgreeText);
    if (Control(kIdSendLogsAgreeText)->isVisible() && design.x() >= r.left && design.x() < r.right &&
        design.y() >= r.top && design.y() < r.bottom) {
        OnCommand(kIdSendLogsAgreeText, kBnClicked);
    }
}

void SendLogsDialog::closeEvent(QCloseEvent* event) {
    // The close box (WM_CLOSE) ends the dialog with IDOK.
    event->ignore();
    KillTimer(kSendLogsTimer);
    End(IDOK);
}

SendLogsDialog* OpenSendLogsDialog() { return g_sendLogs; }

bool StartSendLogsUpload() {
    QvString install;
    QvFile::GetInstallDir(&install);
    QvString command;
    command.Format("\"%s%s\" -sendlogs", install.GetCStr(),
                   QvSystem::RunningUnderWow64() ? "x64\\qvuplink64.exe" : "qvuplink.exe");
    QvLogPrintf("About to async run -sendlogs with cmd: %s", command.GetCStr());
    const bool started = QvSystem::RunCommandAsyncHidden(&command);
    if (!started) QvLog("ERROR: -sendlogs failed");
    QvLog("After async run -sendlogs");
    return started;
}
