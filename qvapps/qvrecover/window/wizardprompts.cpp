/*
 * Builds the program's small dialogs: the about box, timed wait prompts, the question about active
 * restores, the same-folder warning and the key entry. A constructor lays the controls out from a
 * template, so lookups by id work after CreateFromTemplate; OnInitDialog then sets fonts, texts,
 * colours and focus. The shared base registers each dialog as an event window and repeats the text
 * or colour step when the language or the theme changes. The result leaves through EndDialog as a
 * button id, and the key dialog also hands back the typed key in a member.
 */
#include "wizardprompts.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

#include "app/restorepages_rules.h"
#include "app/wizard_rules.h"
#include "controls/qvmessagebox.h"
#include "qvclock.h"
#include "qvfileversion.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "restore_processor/restoreprocessormaps.h"
#include "texts/uilanguage.h"

namespace {

// Converts points to pixels at 96 dpi with integer division: 12 points give 16 pixels, 13 give 17
// (17.33 cut off). A weight of 600 selects DemiBold; other values give Normal.
QFont SegoeUi(int points, int weight) {
    QFont font("Segoe UI");
    font.setPixelSize(points * 96 / 72);
    font.setWeight(static_cast<QFont::Weight>(weight == 600 ? QFont::DemiBold : QFont::Normal));
    return font;
}

void SetFont(QvDialog* dialog, int id, const QFont& font) {
    if (QWidget* control = dialog->Control(id))
        control->setFont(font);
}

void SetWrapping(QvDialog* dialog, int id) {
    // The cast gives null both for a missing id and for a control that is no label, so either is
    // passed over.
    if (auto* label = dynamic_cast<QLabel*>(dialog->Control(id)))
        label->setWordWrap(true);
}

constexpr int kIdLinkCurl = 1156;
constexpr int kIdLinkHelp = 1157;
constexpr int kIdNotices = 1158;

}  // namespace

// Paired with the destructor, so the registration lasts as long as the object; without the
// unregistering a pointer to a destroyed dialog would stay behind.
RecoverDialog::RecoverDialog() {
    RegisterEventWindow(this);
}

RecoverDialog::~RecoverDialog() {
    UnregisterEventWindow(this);
}

// The title bar is touched only where dark mode is supported, while the dialog's own colours are
// applied in either case. The dialogs here call this at the end of their set-up too, so the first
// showing and a later switch take the same path.
void RecoverDialog::OnThemeChanged() {
    if (GetDarkModeManager().IsSupported()) {
        AllowDarkModeForWindow(this, GetDarkModeManager().IsEnabled());
        ApplyTitleBar(this);
    }
    ApplyDialogColours(this);
    update();
}

void RecoverDialog::OnUser(int n, int64_t /*w*/, int64_t /*l*/) {
    // User messages other than the language change end here and are not passed on to the base
    // class.
    if (n != kWmUserLanguageChanged)
        return;
    ApplyTexts();
    update();
}

void RecoverDialog::changeEvent(QEvent* event) {
    QvDialog::changeEvent(event);
    // Qt's theme event is handed on under the name Windows uses for a colour change, so both kinds
    // of notice run through OnSettingChange.
    if (event->type() == QEvent::ThemeChange)
        OnSettingChange("ImmersiveColorSet");
}

void RecoverDialog::OnSettingChange(const char* setting) {
    if (!DarkModeManager::IsColorSetChange(setting))
        return;
    // The manager must read the new state first, because OnThemeChanged below asks it whether dark
    // mode is enabled.
    GetDarkModeManager().UpdateEnabled();
    ApplyTitleBar(this);
    OnThemeChanged();
}

// ---------------------------------------------------------------- About

AboutDlg::AboutDlg() {
    QvTemplate t{271, 238, "About Quorvane Restore", {}};
    // Places are in dialog units. The rows leave gaps for the controls made by hand below: the
    // help link at 82, the library link at 108 and the notices from 134 to 210, just above the
    // button at 216.
    t.rows = {
        {0, QvControlKind::kPicture, 10, 10, 21, 20, 0, ""},
        {1161, QvControlKind::kLabel, 40, 10, 220, 20, 0, "Quorvane"},
        {1159, QvControlKind::kLabel, 40, 32, 220, 10, 0, "Copyright (C) Quorvane"},
        {1042, QvControlKind::kLabel, 40, 44, 220, 10, 0, ""},
        {1043, QvControlKind::kLabel, 10, 60, 251, 20, 0,
         "Quorvane online backup protects your photos, music, and other documents.  For help or "
         "more "
         "information, visit"},
        {1199, QvControlKind::kLabel, 10, 96, 251, 10, 0, "This program uses the libcurl library:"},
        {1200, QvControlKind::kLabel, 10, 122, 251, 10, 0,
         "The copyrights and permission notices appear below:"},
        {IDOK, QvControlKind::kPushButton, 110, 216, 50, 14, kStyleDefault, "OK"},
    };
    CreateFromTemplate(t);
    for (int id : {1043})
        SetWrapping(this, id);
    helpLink_ = new CHyperlink(this, kIdLinkHelp);
    helpLink_->setGeometry(QvDialogUnitsToDesignX(10), QvDialogUnitsToDesignY(82),
                           QvDialogUnitsToDesignX(251), QvDialogUnitsToDesignY(10));
    curlLink_ = new CHyperlink(this, kIdLinkCurl);
    curlLink_->setGeometry(QvDialogUnitsToDesignX(10), QvDialogUnitsToDesignY(108),
                           QvDialogUnitsToDesignX(251), QvDialogUnitsToDesignY(10));
    auto* notices = new QPlainTextEdit(this);
    notices->setObjectName("1158");
    notices->setReadOnly(true);
    // The keyboard's caret shows where Tab left the focus.
    notices->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    notices->setGeometry(QvDialogUnitsToDesignX(10), QvDialogUnitsToDesignY(134),
                         QvDialogUnitsToDesignX(251), QvDialogUnitsToDesignY(76));
    // The length is passed along, so the notices need no terminating zero; the edit gets a decoded
    // copy of the text.
    notices->setPlainText(QString::fromUtf8(PermissionNoticesResource().data(),
                                            static_cast<int>(PermissionNoticesResource().size())));
    (void)kIdNotices;
}

bool AboutDlg::OnInitDialog() {
    if (auto* icon = dynamic_cast<QLabel*>(Control(0)))
        icon->setPixmap(RecoverIcon(128, 32, devicePixelRatioF()));
    ApplyTexts();
    // The program file's legal notice; the template's line stays without one.
    std::string copyright;
    if (qvhost::ReadFileCopyright(qvhost::RunningProgramFile(), &copyright) == 0)
        SetControlText(1159, copyright);
    // The name line has its own typeface; 16 points come to 21 pixels after the integer division.
    SetFont(this, 1161, [] {
        QFont f("Georgia");
        f.setPixelSize(16 * 96 / 72);
        f.setWeight(QFont::DemiBold);
        return f;
    }());
    const std::string help = WizardHelpUrl(CurrentLanguageTag());
    helpLink_->SetUrl(help);
    // The link shows its own address, so the text and the target are taken from the same string.
    helpLink_->setText(QString::fromStdString(help));
    curlLink_->SetUrl("https://curl.se/");
    curlLink_->setText("https://curl.se/");
    OnThemeChanged();
    if (QWidget* ok = Control(IDOK))
        ok->setFocus();
    return false;
}

// Refills only the version line and the button; the other lines keep what the template or
// OnInitDialog gave them.
void AboutDlg::ApplyTexts() {
    SetControlText(1042, AboutVersionLine());
    SetControlText(IDOK, GetUiText("btnOk"));
}

void AboutDlg::OnCommand(int id, int code) {
    if (id == IDOK || id == IDCANCEL)
        EndDialog(id);
    (void)code;
}

// ---------------------------------------------------------------- wait prompts

WaitPromptDlg::WaitPromptDlg(int designWidth, const char* titleKey, const char* messageKey,
                             int64_t timeoutMs, QvDialog* owner)
    : titleKey_(titleKey), messageKey_(messageKey), timeoutMs_(timeoutMs), owner_(owner) {
    // Both labels keep 10 units free on each side, so a design width of 310 gives labels 290 wide.
    QvTemplate t{designWidth, 50, "", {}};
    t.rows = {
        {kIdPromptTitle, QvControlKind::kLabel, 10, 8, designWidth - 20, 12, kStyleCentre, ""},
        {kIdPromptMessage, QvControlKind::kLabel, 10, 24, designWidth - 20, 20, kStyleCentre, ""},
    };
    CreateFromTemplate(t);
    // A frameless window has no system border, so the style sheet below draws a thin one.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(
        "WaitPromptDlg, RetrievingFilesPromptDlg, CancelingRestorePromptDlg { border: 1px solid "
        "gray; }");
}

bool WaitPromptDlg::OnInitDialog() {
    const QFont font = SegoeUi(12, 400);
    SetFont(this, kIdPromptTitle, font);
    SetFont(this, kIdPromptMessage, font);
    SetWrapping(this, kIdPromptMessage);
    ApplyTexts();
    // Centres the prompt over its owner: with the owner's centre at (500, 400), a prompt of 300 x
    // 80 goes to (350, 360). This needs the final size, and without an owner the position is left
    // as it is.
    if (owner_ != nullptr) {
        const QRect over = owner_->geometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    // A time-out of 0 starts no timer, so the prompt then stays until something else closes it.
    if (timeoutMs_ != 0)
        SetTimer(kIdPromptTimer, static_cast<int>(timeoutMs_));
    OnThemeChanged();
    return false;
}

void WaitPromptDlg::ApplyTexts() {
    SetControlText(kIdPromptTitle, GetUiText(titleKey_.c_str()));
    SetControlText(kIdPromptMessage, GetUiText(messageKey_.c_str()));
}

void WaitPromptDlg::OnTimer(int id) {
    if (id != kIdPromptTimer)
        return;
    // The timer repeats until it is stopped, so it is stopped first and one time-out is reported
    // once. The notice is sent only if both a window and a non-zero message were set. The prompt
    // then ends with IDCANCEL, so a time-out gives the same result as a cancel.
    KillTimer(kIdPromptTimer);
    if (notifyWindow_ != nullptr && notifyMessage_ != 0)
        notifyWindow_->PostUser(notifyMessage_, 0, 0);
    close();
    EndDialog(IDCANCEL);
}

// The limit of 120000 ms gives the file list two minutes before the prompt ends itself.
RetrievingFilesPromptDlg::RetrievingFilesPromptDlg(QvDialog* owner)
    : WaitPromptDlg(310, "captionPleaseWait", "captionRetrievingFileList", 120000, owner) {}

// Null keys are replaced here, before the base stores them as strings, since a string must not be
// built from a null pointer.
CancelingRestorePromptDlg::CancelingRestorePromptDlg(QvDialog* owner, const char* titleKey,
                                                     const char* messageKey, int64_t timeoutMs)
    : WaitPromptDlg(390, titleKey != nullptr ? titleKey : "captionPleaseWait",
                    messageKey != nullptr ? messageKey : "captionRetrievingFileList", timeoutMs,
                    owner) {}

void CancelingRestorePromptDlg::OnCommand(int id, int code) {
    // Both closing commands are swallowed, so the user cannot dismiss this prompt with them; it
    // goes away by its time-out or when the program closes it.
    if (id == IDOK || id == IDCANCEL)
        return;
    WaitPromptDlg::OnCommand(id, code);
}

// ---------------------------------------------------------------- active restores

PromptAboutActiveRestoresDlg::PromptAboutActiveRestoresDlg(QWidget* parent) {
    // The flags are passed again because Qt's setParent with the parent alone resets them, which
    // would turn the dialog into a child widget inside its parent.
    if (parent != nullptr)
        setParent(parent, windowFlags());
    QvTemplate t{225, 163, "", {}};
    t.rows = {
        {1013, QvControlKind::kLabel, 10, 62, 205, 14, kStyleCentre, ""},
        {1015, QvControlKind::kLabel, 10, 80, 205, 40, kStyleCentre, ""},
        {IDOK, QvControlKind::kPushButton, 55, 136, 50, 14, kStyleDefault, ""},
        {IDCANCEL, QvControlKind::kPushButton, 120, 136, 50, 14, 0, ""},
    };
    CreateFromTemplate(t);
    picture_ = new CButtonST(this);
    // The side comes from vertical units for both directions, which keeps the picture square; the
    // horizontal place is then worked out from the dialog's real width.
    const int side = QvDialogUnitsToDesignY(40);
    picture_->setGeometry((width() - side) / 2, QvDialogUnitsToDesignY(12), side, side);
    picture_->inert = true;
    picture_->drawBorder = false;
    picture_->setFocusPolicy(Qt::NoFocus);
    // Default actions for the OK button, kept as members so that a caller can replace them.
    // Without a maps instance there is nothing to pause, and allPaused reports true so that
    // quitting does not wait.
    pauseAll = [] {
        if (auto* maps = restapipp::RestoreProcessorMaps::FindInstance())
            maps->active.PauseAllActive();
    };
    allPaused = [] {
        auto* maps = restapipp::RestoreProcessorMaps::FindInstance();
        if (maps == nullptr)
            return true;
        // Everything is paused once the two counts match: 3 active and 2 paused keep the wait
        // going, while 0 and 0 end it at once.
        return maps->active.CountInState(restapipp::kRestoreStateActive, nullptr) ==
               maps->active.CountPaused(nullptr);
    };
}

bool PromptAboutActiveRestoresDlg::OnInitDialog() {
    SetFont(this, 1013, SegoeUi(13, 600));
    SetFont(this, 1015, SegoeUi(12, 400));
    SetWrapping(this, 1015);
    picture_->SetIcon(RecoverIcon(182, picture_->width(), devicePixelRatioF()));
    ApplyTexts();
    OnThemeChanged();
    if (QWidget* ok = Control(IDOK))
        ok->setFocus();
    return false;
}

void PromptAboutActiveRestoresDlg::ApplyTexts() {
    SetControlText(1013, GetUiText("quitActiveRestoreTitle"));
    SetControlText(1015, GetUiText("questionWindowsOnQuitActiveRestoreMessage"));
    SetControlText(IDOK, GetUiText("btnOk"));
    SetControlText(IDCANCEL, GetUiText("btnCancel"));
}

void PromptAboutActiveRestoresDlg::OnThemeChanged() {
    RecoverDialog::OnThemeChanged();
    // The picture has a background colour of its own that must follow the dialog's. The null check
    // covers a theme change that arrives before the constructor has made the picture.
    if (picture_ != nullptr)
        picture_->SetBackgroundColours(CurrentColour(Background));
}

void PromptAboutActiveRestoresDlg::OnCommand(int id, int code) {
    if (id == IDOK) {
        // The pause is requested first and then polled for, because the restores may take a while
        // to reach the paused state. An empty function skips its step.
        if (pauseAll)
            pauseAll();
        CPersistentWaitCursor wait;
        // A restore that never reports paused must not keep the program
        // from closing: the wait ends after kQuitPauseWaitLimitMs.
        qvhost::QvClock* clock = qvhost::GetClock();
        // A monotonic clock keeps a change of the system time from stretching or cutting the wait.
        const int64_t start = clock->MonotonicMilliseconds();
        while (allPaused && !allPaused() &&
               WaitMayContinue(start, clock->MonotonicMilliseconds(), kQuitPauseWaitLimitMs)) {
            // Checks about every 100 ms on the calling thread: a pause reached after 250 ms is
            // noticed at roughly 300. The dialog then ends with IDOK whether the restores paused
            // or the limit ran out.
            clock->SleepMilliseconds(100);
        }
        EndDialog(IDOK);
        return;
    }
    // Other commands, Cancel among them, go to the base without pausing any restore.
    RecoverDialog::OnCommand(id, code);
}

// ---------------------------------------------------------------- same folder

PromptAboutDuplicateFolderDlg::PromptAboutDuplicateFolderDlg(const std::string& folder,
                                                             QWidget* parent) {
    if (parent != nullptr)
        setParent(parent, windowFlags());
    QvTemplate t{361, 116, "Same Folder Warning", {}};
    t.rows = {
        {1165, QvControlKind::kLabel, 10, 10, 341, 20, 0, ""},
        {1167, QvControlKind::kLabel, 10, 34, 341, 20, 0, folder},
        {1166, QvControlKind::kLabel, 10, 58, 341, 24, 0, ""},
        {IDOK, QvControlKind::kPushButton, 230, 94, 60, 14, kStyleDefault, "&Choose folder"},
        {IDCANCEL, QvControlKind::kPushButton, 295, 94, 56, 14, 0, "Cancel"},
    };
    CreateFromTemplate(t);
}

bool PromptAboutDuplicateFolderDlg::OnInitDialog() {
    const QFont font = SegoeUi(12, 400);
    // The folder's path is among the wrapped labels, as it can be longer than one line.
    for (int id : {1165, 1166, 1167}) {
        SetFont(this, id, font);
        SetWrapping(this, id);
    }
    ApplyTexts();
    OnThemeChanged();
    if (QWidget* ok = Control(IDOK))
        ok->setFocus();
    return false;
}

// The path in 1167 is set once from the constructor's argument and is left alone here, so a
// language change does not lose it.
void PromptAboutDuplicateFolderDlg::ApplyTexts() {
    SetControlText(1165, GetUiText("duplicateRestoreLocation"));
    SetControlText(1166, GetUiText("duplicateRestoreInfo"));
}

// ---------------------------------------------------------------- key

CEnterPrivateEncryptionKeyDlg::CEnterPrivateEncryptionKeyDlg(QWidget* parent) {
    if (parent != nullptr)
        setParent(parent, windowFlags());
    QvTemplate t{311, 95, "", {}};
    t.rows = {
        {1203, QvControlKind::kLabel, 10, 8, 291, 30, 0, ""},
        {1140, QvControlKind::kLabel, 10, 44, 100, 10, 0, ""},
        {1017, QvControlKind::kEdit, 110, 42, 191, 14, kStylePassword, ""},
        {IDOK, QvControlKind::kPushButton, 190, 74, 50, 14, kStyleDefault, "OK"},
        {IDCANCEL, QvControlKind::kPushButton, 251, 74, 50, 14, 0, "Cancel"},
    };
    CreateFromTemplate(t);
    SetWrapping(this, 1203);
    auto* link = new CHyperlink(this, 1058);
    link->setGeometry(QvDialogUnitsToDesignX(10), QvDialogUnitsToDesignY(62),
                      QvDialogUnitsToDesignX(100), QvDialogUnitsToDesignY(12));
    // ApplyTexts and OnInitDialog find the link by this object name, so all three places must
    // change together.
    link->setObjectName("1058");
    if (auto* edit = dynamic_cast<QLineEdit*>(Control(1017))) {
        // The browse-style button shows or hides the key.
        QAction* toggle = edit->addAction(QIcon(RecoverIcon(184, 16, devicePixelRatioF())),
                                          QLineEdit::TrailingPosition);
        // The edit is the connection's context and also owns the action, so the captured pointers
        // stay valid for as long as the handler can run.
        connect(toggle, &QAction::triggered, edit, [this, edit, toggle] {
            // Holds the state before the click: a masked key becomes readable and the icon changes
            // to 185, and the next click masks it again and brings back 184.
            const bool hidden = edit->echoMode() == QLineEdit::Password;
            edit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
            toggle->setIcon(QIcon(RecoverIcon(hidden ? 185 : 184, 16, devicePixelRatioF())));
        });
    }
}

// Does not touch the key field, so a language change while the dialog is open keeps a half-typed
// key.
void CEnterPrivateEncryptionKeyDlg::ApplyTexts() {
    setWindowTitle(QString::fromStdString(GetUiText("lblPrivateEncryptionKey")));
    SetControlText(1203, GetUiText("thisBackupHasAPrivateEncryptionLabel") + " " +
                             GetUiText("pleaseEnterThePrivateEncryptionLabel"));
    SetControlText(1140, GetUiText("lblPrivateEncryptionKey") + ":");
    SetControlText(IDOK, GetUiText("btnOk"));
    SetControlText(IDCANCEL, GetUiText("btnCancel"));
    if (auto* link = findChild<CHyperlink*>("1058")) {
        link->setText(QString::fromStdString(GetUiText("lblLearnMore")));
        link->setToolTip(QString::fromStdString(GetUiText("lblVisitQuorvaneSite")));
    }
}

bool CEnterPrivateEncryptionKeyDlg::OnInitDialog() {
    // The texts come first because the link is sized to its content below.
    ApplyTexts();
    if (auto* link = findChild<CHyperlink*>("1058")) {
        link->SetUrl(PrivateKeyHelpUrl());
        // QRect's right() is left + width - 1, hence the + 1 in the move: a link at 15 with width
        // 150 ends at 164, and shrunk to 80 it moves to 85 and still ends at 164.
        const QRect before = link->geometry();
        link->SizeToContent(true, true);
        // Keep the right and bottom edges where the template put them.
        link->move(before.right() - link->width() + 1, before.bottom() - link->height() + 1);
    }
    if (auto* edit = dynamic_cast<QLineEdit*>(Control(1017))) {
        // The limit is set before the text, so a key handed in by the caller is also cut at 260
        // characters.
        edit->setMaxLength(260);
        edit->setText(QString::fromStdString(key));
    }
    OnThemeChanged();
    // Read once during set-up, so the caller must set it before the dialog opens. The message
    // comes after texts and colours are in place, and the focus is set after it so that typing
    // starts in the key field.
    if (invalidKey) {
        QvMessageBox::Show(this, GetUiText("restoreAppWindowTitle"),
                           GetUiText("errorInvalidPEKMessage"), MB_OK | MB_ICONWARNING);
    }
    if (QWidget* edit = Control(1017))
        edit->setFocus();
    return false;
}

void CEnterPrivateEncryptionKeyDlg::OnCommand(int id, int code) {
    if (id == IDOK) {
        // The member changes only on OK; after a cancel it still holds the caller's value. The
        // text is taken as typed, even when empty, so checking it is up to the caller.
        key = ControlText(1017);
        EndDialog(IDOK);
        return;
    }
    RecoverDialog::OnCommand(id, code);
}
