/*
 * Signs the user in, lists the account's other computers and moves the backup state of the chosen
 * one to this computer, all in one modal dialog. OnCommand picks the action for Next from the
 * current step; a successful SignIn keeps the hex credentials and the computer list in the shared
 * TransferWizard() object, FillComputerList shows that list, and StartTransfer reads both again.
 * The transfer call blocks, so its progress callback handles window events and repaints meanwhile.
 * TransferEnded then shows the success page or an error, in most cases returning to the e-mail
 * step. The shared object outlives the dialog, so each opening starts by emptying it.
 */
#include "qvtransferwizard.h"

#include <QComboBox>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "paint/qvfontcache.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinherittransfer.h"
#include "state/qvuilocaletexts.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

using namespace dialogrules;

namespace {

// While a transfer runs the wizard's own timer guarantees the progress
// callback a message to take at least this often.
constexpr int kKeepAliveTimer = 1;
// The progress callback waits for an event, so this is roughly the longest pause an idle interface
// can add to one callback.
constexpr int kKeepAliveMs = 100;
// Width given to the computer list once ListedComputerName reports a name that needs the wider
// box.
constexpr int kComputerListWideWidth = 321;

// Controls of different steps overlap: the e-mail box covers rows 121 to 135 and the computer list
// starts at 133, while the password box and the code explanation share the rows from 143. A step
// must therefore show only its own set, through ShowOnlyWizardControls.
QvTemplate WizardTemplate() {
    QvTemplate t;
    t.width = 345;
    t.height = 222;
    t.rows = {
        {kIdWizardHeader, QvControlKind::kLabel, 14, 13, 304, 18, 0, ""},
        {kIdWizardMessage, QvControlKind::kLabel, 14, 35, 299, 26, 0, ""},
        {kIdWizardWarning, QvControlKind::kLabel, 14, 69, 296, 22, 0, ""},
        {kIdWizardLearnMore, QvControlKind::kOwnerDrawButton, 14, 92, 314, 14, kStyleNoTabStop, ""},
        {kIdWizardEmailLabel, QvControlKind::kLabel, 22, 124, 74, 8, 0, ""},
        {kIdWizardEmail, QvControlKind::kEdit, 102, 121, 184, 14, 0, ""},
        {kIdWizardPasswordLabel, QvControlKind::kLabel, 22, 145, 74, 8, 0, ""},
        {kIdWizardPassword, QvControlKind::kEdit, 102, 143, 184, 14, kStylePassword, ""},
        {kIdWizardCodeHeader, QvControlKind::kLabel, 102, 128, 221, 8, 0, ""},
        {kIdWizardCodeExplanation, QvControlKind::kLabel, 102, 142, 221, 17, 0, ""},
        {kIdWizardCodeLabel, QvControlKind::kLabel, 26, 166, 70, 11, 0, ""},
        {kIdWizardCode, QvControlKind::kEdit, 102, 164, 184, 14, 0, ""},
        {kIdWizardComputersLabel, QvControlKind::kLabel, 22, 135, 74, 8, 0, ""},
        {kIdWizardComputers, QvControlKind::kComboBox, 102, 133, 184, 14, 0, ""},
        {kIdWizardProgressLabel, QvControlKind::kLabel, 56, 60, 212, 8, kStyleHidden, ""},
        {kIdWizardSuccess, QvControlKind::kLabel, 39, 108, 256, 17, 0, ""},
        {kIdWizardRecommended, QvControlKind::kLabel, 39, 128, 256, 43, 0, ""},
        {kIdWizardNext, QvControlKind::kOwnerDrawButton, 138, 201, 93, 14, 0, ""},
        {IDCANCEL, QvControlKind::kOwnerDrawButton, 244, 201, 84, 14, 0, ""},
    };
    return t;
}

std::string SiteUrl(int kind) {
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kind);
    return url.GetCStr();
}

std::string ThisHguid() {
    QvString hguid;
    // FillComputerList and StartTransfer both compare against this value to keep the computer from
    // being offered to itself.
    QvUiUtil::GetHguidWithFallback(&hguid);
    return hguid.GetCStr();
}

bool Attribute(const QvString* element, const char* name, std::string* value) {
    QvString text;
    // On failure the value is left as it was, so a caller that carries on after a missing
    // attribute works with its own initial string, here an empty one.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), name, &text)) return false;
    *value = text.GetCStr();
    return true;
}

// The "<computer>" elements of the kept list; false when there are none.
bool ComputerElements(const std::string& xml, QvStringVector* elements) {
    // The elements are copies taken from the text, and pointers into the vector are valid only
    // while the caller keeps it.
    const QvString text(xml.c_str());
    return QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "computer", elements) && elements->GetCount() > 0;
}

// The installation date a host GUID carries, in the interface locale.
std::string InstalledDate(const std::string& hguid) {
    QvString digits;
    // Two conversions: the milliseconds in the GUID become a date string, which is then formatted
    // for the locale.
    GmtMillisToDateTimeStr(&digits, GetGmtMillisEmbeddedInHguid(hguid.c_str()));
    QvString date;
    FormatDateForUiLocale(digits.GetCStr(), &date);
    return date.GetCStr();
}

// The sign-in record's single-sign-on credentials (hex), when it has any.
const QvString* SingleSignOnToken() {
    const QvString& token = TransferWizard().auth.newAuthTokenHex;
    // Null tells the service calls that there is no single sign-on. Otherwise the pointer leads
    // into the shared record, so it is fetched anew for each call and not stored.
    return token.IsEmpty() ? nullptr : &token;
}

// Sets two colour roles because labels draw with WindowText and edit boxes with Text. Starting
// from the control's own palette keeps its other colours, and an id without a control is ignored.
void SetLabelColour(QvDialog* dialog, int id, const QColor& colour) {
    if (QWidget* control = dialog->Control(id)) {
        QPalette palette = control->palette();
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::Text, colour);
        control->setPalette(palette);
    }
}

}  // namespace

TransferWizardProcess& TransferWizard() {
    // Created on first use and kept until the process ends, so the callback and the painting code
    // can reach it without a pointer to the dialog.
    static TransferWizardProcess process;
    return process;
}

// ---- helpers shared with the panel's other dialogs -------------------------------

void ShowOnlyWizardControls(QvDialog* window, const std::vector<int>& shown) {
    // Sets the visibility of each control in the master list, shown or hidden, so the result does
    // not depend on the previous page. A control outside that list keeps its state.
    for (int id : WizardMasterControls()) {
        window->ShowControl(id, std::find(shown.begin(), shown.end(), id) != shown.end());
    }
}

// Accepts edit boxes, combo boxes and labels; any other control, or a missing one, gives an empty
// text. The text passes through the one shared buffer and stays there afterwards, so a caller
// reading a secret has to clear it.
void GetDialogItemTextUtf8(const QvDialog* window, int id, std::string* text) {
    QString typed;
    QWidget* control = window->Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        typed = edit->text();
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        typed = combo->currentText();
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        typed = label->text();
    }
    PanelTextBuffer& buffer = SharedPanelTextBuffer();
    // The count returned by the copy, not the length of the control's text, decides how much is
    // converted to UTF-8.
    const size_t count =
        CopyIntoPanelTextBuffer(buffer, reinterpret_cast<const char16_t*>(typed.utf16()), typed.size());
    *text = QString::fromUtf16(buffer.units, static_cast<qsizetype>(count)).toStdString();
}

// Trims the text, converts it to hex and checks the hex form: " ab " becomes 6162. It shows the
// error itself when the check fails, so callers only have to stop.
bool ReadSignInFieldAsHex(QvDialog* window, int id, std::string* hex) {
    std::string text;
    GetDialogItemTextUtf8(window, id, &text);
    *hex = Hex(TrimBlanks(text));
    if (SignInHexAcceptable(*hex)) return true;
    ShowLocalizedMessageBox(window, "Error", "error_bad_username_password", nullptr);
    return false;
}

void CenterControlHorizontally(QWidget* control) {
    if (control == nullptr || control->parentWidget() == nullptr) return;
    int x = 0, y = 0;
    GetControlOffsetInDialog(control->parentWidget(), control, &x, &y);
    // Only x changes. In a parent 600 wide, a button 160 wide moves to x = 220.
    control->move((control->parentWidget()->width() - control->width()) / 2, y);
}

// ---- the wizard ---------------------------------------------------------------------

TransferWizardDialog::TransferWizardDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(WizardTemplate());
}

TransferWizardDialog::~TransferWizardDialog() {
    // The comparison keeps a dialog from clearing a pointer that belongs to another one. The
    // progress callback relies on null to learn that the wizard is gone.
    if (TransferWizard().window == this) TransferWizard().window = nullptr;
}

// The general text colour is applied to all wizard controls first; the header and the warning then
// get their own, so this order has to stay.
void TransferWizardDialog::ApplyThemeColours() {
    const PanelTheme& theme = GetPanelTheme();
    SetColours(PanelColour(theme.Background()), PanelColour(theme.text));
    for (int id : WizardMasterControls()) SetLabelColour(this, id, PanelColour(theme.text));
    SetLabelColour(this, kIdWizardHeader, theme.light ? QColor(32, 83, 172) : QColor(Qt::white));
    SetLabelColour(this, kIdWizardWarning, theme.light ? QColor(179, 20, 24) : QColor(229, 0, 0));
    for (int id : {kIdWizardEmail, kIdWizardPassword, kIdWizardCode}) {
        if (QWidget* edit = Control(id)) {
            QPalette palette = edit->palette();
            // Base is the colour behind the text of an edit box, which the dialog's own background
            // setting does not cover.
            palette.setColor(QPalette::Base, PanelColour(theme.Background()));
            edit->setPalette(palette);
        }
    }
}

bool TransferWizardDialog::OnInitDialog() {
    TransferWizardProcess& wizard = TransferWizard();
    // Registered before anything else, since the callback, the link painter and OpenTransferWizard
    // all find the dialog through this pointer.
    wizard.window = this;
    SetTransferWizardStep(kStepSignInEmail);
    // The shared object may still hold the credentials and list of an earlier opening.
    wizard.EmptyKeptStrings();
    SetDialogSmallIcon(this, 272);
    ApplyThemeColours();
    const struct {
        int id;
        const char* key;
    } texts[] = {
        {kIdWizardHeader, "Inherit_Step1"},
        {kIdWizardMessage, "Inherit_Message"},
        {kIdWizardWarning, "Inherit_Warning"},
        {kIdWizardEmailLabel, "email_address"},
        {kIdWizardPasswordLabel, "password"},
        {kIdWizardCodeHeader, "Inherit_TwoFactorVerificationHeader"},
        {kIdWizardCodeExplanation, "Inherit_TwoFactorVerificationExplanation"},
        {kIdWizardCodeLabel, "Inherit_6digitCode"},
        {kIdWizardComputersLabel, "Inherit_SelectOldComputer"},
        {kIdWizardProgressLabel, "Inherit_ProgressBarLabel"},
        {kIdWizardSuccess, "Inherit_Confirmation_Success"},
        {kIdWizardRecommended, "Inherit_Confirmation_Recommended"},
        {kIdWizardNext, "signin_button_text"},
        {IDCANCEL, "cancel_button_text"},
    };
    for (const auto& text : texts) SetControlText(text.id, InterfaceText(text.key));
    const std::string caption = InterfaceText("TrayMenuItem_Inherit");
    // Cuts three bytes off the menu caption: "Move..." becomes "Move". A single ellipsis character
    // also takes three bytes in UTF-8. A caption of three bytes or fewer gives an empty title.
    setWindowTitle(QString::fromStdString(caption.size() > 3 ? caption.substr(0, caption.size() - 3) : ""));
    if (!Panel().accountEmail.empty()) SetControlText(kIdWizardEmail, Panel().accountEmail);
    if (QWidget* email = Control(kIdWizardEmail)) email->setFocus();
    int x = 20, y = 20;
    win32GetXYtoCenterWindow(this, &x, &y);
    move(x, y);
    raise();
    activateWindow();
    // False because the e-mail box already has the focus.
    return false;
}

// The step is stored before the repaint is requested, because OnPaint reads it from the shared
// object. Only visibility changes here; a step that needs other texts has to set them itself.
void TransferWizardDialog::SetTransferWizardStep(int step) {
    TransferWizard().step = step;
    ShowOnlyWizardControls(this, WizardStepControls(step));
    Invalidate();
}

// Leaves the step alone. Coming from the password page, Next therefore runs NextFromPassword
// again, which reads the e-mail and password still in their boxes together with the new code.
void TransferWizardDialog::ShowSecondFactor() {
    ShowOnlyWizardControls(this, WizardSecondFactorControls());
    Invalidate();
}

void TransferWizardDialog::Message(const char* key, const char* value) {
    ShowLocalizedMessageBox(this, "Error", key, value);
}

// The timer has no work to do; its message alone ends the wait in the progress callback.
void TransferWizardDialog::OnTimer(int /*id*/) {}

// Turns Enter into Next where that applies, then handles Cancel and the link at whatever step is
// showing, and last sends Next to the current step.
void TransferWizardDialog::OnCommand(int id, int /*code*/) {
    TransferWizardProcess& wizard = TransferWizard();
    if (id == IDOK) {
        // Enter: Next from the e-mail box; nothing from the other boxes.
        if (focusWidget() == Control(kIdWizardEmail)) id = kIdWizardNext;
        else return;
    }
    if (id == IDCANCEL) {
        // No way out while the transfer runs (the window's close box included).
        if (wizard.transferRunning) return;
        if (auto* combo = qobject_cast<QComboBox*>(Control(kIdWizardComputers))) combo->clear();
        EndDialog(IDCANCEL);
        return;
    }
    if (id == kIdWizardLearnMore) {
        QvSystem::ShellOpen(TransferHelpUrl(SiteUrl(0), QvSystem::GetUiLocale(false)).c_str());
        return;
    }
    if (id != kIdWizardNext) return;
    // The transferring step falls to the default, so a click on Next handled during a transfer
    // cannot start a second one.
    switch (wizard.step) {
        case kStepSignInEmail: NextFromEmail(); return;
        case kStepSignInPassword: NextFromPassword(); return;
        case kStepChooseComputer: StartTransfer(); return;
        case kStepSuccess:
            EndDialog(kIdWizardNext);
            if (MainPanelDialog* main = Panel().mainWindow) main->ShowInFront(true);
            return;
        default: return;
    }
}

// Asks about the e-mail address alone first. Only an answer that demands single sign-on takes the
// other path; any other answer, failures included, leads to the password page.
void TransferWizardDialog::NextFromEmail() {
    TransferWizardProcess& wizard = TransferWizard();
    std::string emailHex;
    if (!ReadSignInFieldAsHex(this, kIdWizardEmail, &emailHex)) return;
    wizard.auth.hexEmail = emailHex.c_str();
    const int answer = wizard.auth.Run(nullptr);
    if (answer == AtInstallTimeAuthQuery::kNeedsSingleSignOn) {
        const int sso = wizard.auth.FinishSso();
        if (sso == AtInstallTimeAuthQuery::kAccepted) {
            // Hex of "none" fills the places of password and code; the real credentials travel in
            // the token that SignIn takes from the shared record.
            SignIn(emailHex, Hex("none"), Hex("none"));
        } else {
            QvLogPrintf("TransferBackupStateDialogCallback:: We were told to do SSO, but failed with code: %d", sso);
        }
        return;
    }
    SetTransferWizardStep(kStepSignInPassword);
    if (QWidget* password = Control(kIdWizardPassword)) password->setFocus();
}

void TransferWizardDialog::NextFromPassword() {
    std::string emailHex, passwordHex;
    // The second field is read only if the first was accepted, so at most one error box appears
    // before the wizard goes back to the e-mail step.
    if (!ReadSignInFieldAsHex(this, kIdWizardEmail, &emailHex) ||
        !ReadSignInFieldAsHex(this, kIdWizardPassword, &passwordHex)) {
        SetTransferWizardStep(kStepSignInEmail);
        return;
    }
    std::string code;
    // Read at the first attempt too, before the code box has been shown.
    GetDialogItemTextUtf8(this, kIdWizardCode, &code);
    SignIn(emailHex, passwordHex, Hex(SecondFactorCode(code)));
}

void TransferWizardDialog::SignIn(const std::string& emailHex, const std::string& passwordHex,
                                  const std::string& codeHex) {
    TransferWizardProcess& wizard = TransferWizard();
    // Clears the previous attempt, so a failure leaves no old list or password to work with.
    // Callers must pass strings of their own, since the arguments are references and the shared
    // fields are emptied before they are read.
    wizard.EmptyKeptStrings();
    const QvString email(emailHex.c_str()), password(passwordHex.c_str()), code(codeHex.c_str());
    QvString answer;
    const int32_t result = InheritBackupStateGetInfoAsXml(&email, &password, &code, SingleSignOnToken(), &answer);
    QvLogPrintf("TransferBackupStateDlog - QvUiUtil::InheritBackupStateGetInfoAsXml ret resultCode=%d", result);
    // A connection error or a wrong code leaves the current page up for another try. The two
    // unknown failures differ only in the log line, then leave the switch for the general error
    // and the e-mail step.
    switch (SignInResultAction(result)) {
        case SignInAction::kListComputers:
            QvLog("TransferBackupStateDialog - auth passed, got XML back");
            // Kept only after the service accepted them, because StartTransfer has to send them
            // again.
            wizard.email = emailHex;
            wizard.password = passwordHex;
            wizard.computersXml = answer.GetCStr();
            FillComputerList();
            return;
        case SignInAction::kConnectionError:
            Message("connection_error");
            return;
        case SignInAction::kCheckPassword:
            CheckPassword(emailHex, passwordHex);
            return;
        case SignInAction::kAskSecondFactor:
            ShowSecondFactor();
            return;
        case SignInAction::kBadSecondFactor:
            Message("error_bad_second_factor");
            return;
        case SignInAction::kKnownFailure:
            QvLogPrintf("ERROR TransferBackupStateDlog - unknown err resultCode=%d", result);
            break;
        case SignInAction::kUnexpected:
            QvLogPrintf("ERROR TransferBackupStateDlog - TOTALLY_UNEXPECTED unknown err resultCode=%d", result);
            break;
    }
    Message("error_general");
    SetTransferWizardStep(kStepSignInEmail);
}

// Signing in failed: asks again with the password whether the credentials
// were reported as compromised.
void TransferWizardDialog::CheckPassword(const std::string& emailHex, const std::string& passwordHex) {
    // A query object of its own, so the check does not disturb the shared sign-in record and its
    // token.
    AtInstallTimeAuthQuery check;
    check.hexEmail = emailHex.c_str();
    QvString password;
    // This query takes the password as plain text, whereas the wizard passes it around in hex.
    QvUtil::HexDecodeToQvString(passwordHex.c_str(), &password);
    const int answer = check.Run(password.GetCStr());
    if (answer == AtInstallTimeAuthQuery::kCompromised) {
        CompromisedAccountDialog alert(this);
        alert.DoModal();
        // The wizard ends only after the warning has been closed, since the warning is a child of
        // this window.
        EndDialog(kIdWizardNext);
        return;
    }
    // The answer decides only whether a line is logged; the user gets the same message and starts
    // again at the e-mail step.
    if (answer != AtInstallTimeAuthQuery::kSignedIn) {
        QvLogPrintf("TransferBackupStateDialogCallback:: Password Ping failed with code: %d", answer);
    }
    Message("error_bad_username_password");
    SetTransferWizardStep(kStepSignInEmail);
}

// Fills the list from the kept XML and moves to the next step only if at least one entry was
// added. Given this computer, one non-Windows computer and one Windows computer, it ends with one
// usable entry. On an error the current page stays.
void TransferWizardDialog::FillComputerList() {
    TransferWizardProcess& wizard = TransferWizard();
    auto* combo = qobject_cast<QComboBox*>(Control(kIdWizardComputers));
    if (combo == nullptr) return;
    combo->clear();
    QvStringVector elements;
    if (!ComputerElements(wizard.computersXml, &elements)) {
        QvLogPrintf("ERROR: no <computer> tab listed in XML A: %s", wizard.computersXml.c_str());
        Message("error_no_ibs_candidates");
        return;
    }
    const std::string mine = ThisHguid();
    int usable = 0;
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const QvString* element = elements.GetAt(i);
        std::string hguid, platform, name;
        // An entry without a GUID is skipped silently, as it could not be matched again in
        // StartTransfer.
        if (!Attribute(element, "hguid", &hguid) || hguid == mine) continue;
        // A missing platform is only logged; the empty string then goes to the Windows test. A
        // missing name, by contrast, gives up the whole list.
        if (!Attribute(element, "plat", &platform)) {
            QvLogPrintf("ERROR: could not get plat XML attr from: %s", element->GetCStr());
        }
        if (!Attribute(element, "onlinename", &name)) {
            QvLogPrintf("ERROR: could not parse onlinename from: %s", element->GetCStr());
            Message("error_general");
            return;
        }
        bool widened = false;
        const std::u16string listed = ListedComputerName(QString::fromStdString(name).toStdU16String(), &widened);
        // Done before the platform test, so a long name can widen the box even if its computer is
        // then left out.
        if (widened) combo->resize(kComputerListWideWidth, combo->height());
        if (!PlatformIsWindows(platform)) {
            QvLogPrintf("Skip non-Windows platform : %s", element->GetCStr());
            continue;
        }
        const QString text = QString::fromStdU16String(listed) +
                             QString::fromStdString(" (Win, Installed " + InstalledDate(hguid) + ")");
        const int before = combo->count();
        // The GUID travels as item data, so StartTransfer can identify the choice without parsing
        // the displayed text.
        combo->addItem(text, QString::fromStdString(hguid));
        // addItem returns nothing and ignores the item when the box is at its maximum, so an
        // unchanged count is the sign of failure.
        if (combo->count() == before) {
            QvLogPrintf("ERROR: could insert IDC_TRANSFER_BACKUP_STATE_OLD_COMPUTERS_COMBO from: %s",
                        element->GetCStr());
            Message("error_general");
            return;
        }
        ++usable;
    }
    if (usable == 0) {
        QvLogPrintf("No valid computers to inherit from listed in XML: %s", wizard.computersXml.c_str());
        Message("error_no_ibs_candidates");
        return;
    }
    combo->setCurrentIndex(0);
    SetTransferWizardStep(kStepChooseComputer);
    SetControlText(kIdWizardHeader, InterfaceText("Inherit_Step2"));
    SetControlText(kIdWizardNext, InterfaceText("Inherit_TransferBackupButton"));
}

// Looks the chosen computer up again in the kept XML, checks that it can be transferred, asks for
// its private key if it has one, and then runs the transfer to its end. Every refusal before the
// step changes leaves the user on the list, free to choose another computer.
void TransferWizardDialog::StartTransfer() {
    TransferWizardProcess& wizard = TransferWizard();
    auto* combo = qobject_cast<QComboBox*>(Control(kIdWizardComputers));
    if (combo == nullptr || combo->currentIndex() < 0) return;
    const std::string selected = combo->currentData().toString().toStdString();
    QvStringVector elements;
    if (!ComputerElements(wizard.computersXml, &elements)) {
        QvLogPrintf("ERROR: no <computer> tab listed in XML B: %s", wizard.computersXml.c_str());
        Message("error_no_ibs_candidates");
        return;
    }
    const std::string mine = ThisHguid();
    // Points into elements, which must stay alive and unchanged as long as this is used. The loop
    // stops at the first match.
    const QvString* chosen = nullptr;
    for (int32_t i = 0; i < elements.GetCount() && chosen == nullptr; ++i) {
        std::string hguid;
        if (Attribute(elements.GetAt(i), "hguid", &hguid) && hguid != mine && hguid == selected) {
            chosen = elements.GetAt(i);
        }
    }
    if (chosen == nullptr) {
        Message("error_general");
        return;
    }
    QvLogPrintf("TransferBackupState - user selected computer described by: %s", chosen->GetCStr());
    std::string platform, hguid, supported, hasKey;
    if (!Attribute(chosen, "plat", &platform)) {
        QvLogPrintf("ERROR: could not get plat XML attr B from: %s", chosen->GetCStr());
    }
    // An exact comparison, so a platform that could not be read, and is therefore empty, is
    // refused here as well.
    if (platform != "win32") {
        QvLogPrintf("ERROR: platform is not win32, it is: %s", platform.c_str());
        Message("Inherit_IncompatibleComputer");
        return;
    }
    if (!Attribute(chosen, "hguid", &hguid)) {
        QvLogPrintf("ERROR: could not get hguid attr C from: %s", chosen->GetCStr());
        Message("error_general");
        return;
    }
    if (!Attribute(chosen, "support_inherit", &supported)) {
        QvLogPrintf("ERROR: no support_inherit attr in: %s", chosen->GetCStr());
        Message("error_general");
        return;
    }
    // A value such as "true" passes; an empty one or "false" leads to the message with the reason.
    if (!BeginsWithT(supported)) {
        std::string reason;
        const bool present = Attribute(chosen, "reason_not_supported", &reason);
        if (!present) QvLogPrintf("ERROR: no reason_not_supported attr in: %s", chosen->GetCStr());
        Message("Inherit_BackupStateDoesNotSupportTransfer", NotSupportedReason(present, reason).c_str());
        return;
    }
    if (!Attribute(chosen, "has_private_encryption_key", &hasKey)) {
        QvLogPrintf("ERROR: no has_private_encryption_key attr in: %s", chosen->GetCStr());
        Message("error_general");
        return;
    }
    // Stands for no private key. A real key is sent in hex, which cannot contain the letters n or
    // o, so the two cannot be confused.
    wizard.privateKey = "none";
    if (BeginsWithT(hasKey)) {
        PrivateKeyNeededDialog keyDialog(this);
        const int ended = keyDialog.DoModal();
        // Needs both the OK result and a key. Nothing has been changed for the transfer yet, so
        // returning here leaves the list usable.
        if (ended != IDOK || wizard.neededKey.empty()) return;
        wizard.privateKey = Hex(wizard.neededKey);
        // Comes after the hex form has been made, because it overwrites the characters that form
        // is built from.
        std::fill(wizard.neededKey.begin(), wizard.neededKey.end(), '0');
        wizard.neededKey = "0000000";
    }

    SetTransferWizardStep(kStepTransferring);
    // Blocks Cancel and the close box, as the new step blocks Next. Both have to be in place
    // before the call, since the callback handles input while it runs.
    wizard.transferRunning = true;
    wizard.packageBytes = 0;
    // With no last stage the first one reported counts as new and builds its label; until then the
    // painter puts in the general text.
    wizard.lastStage.clear();
    wizard.progressLabel.clear();
    permille_ = 0;
    SetTimer(kKeepAliveTimer, kKeepAliveMs);
    const QvString email(wizard.email.c_str()), password(wizard.password.c_str()), key(wizard.privateKey.c_str()),
        from(hguid.c_str());
    // Returns only when the transfer is over. The strings passed by address are locals of this
    // method and so outlive the call, whatever happens to the shared fields meanwhile.
    const int32_t result = InheritBackupStateFromHguidWithProgressCallbacks(
        &email, &password, &key, SingleSignOnToken(), &from, TransferBackupStateProgressCallback, this);
    // Not earlier, because each callback depends on this timer to end its wait.
    KillTimer(kKeepAliveTimer);
    wizard.transferRunning = false;
    QvLogPrintf("TRANSFER_BACKUP - inheritResult=%d", result);
    QvUiUtil::FreeCachedInstallInfo();
    // Display only: the numbers shown after the transfer.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    // The wizard may be running without a main panel, in which case there are no numbers to
    // refresh.
    if (Panel().mainWindow != nullptr) ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
    TransferEnded(result);
}

// Success shows the last page. A failure that may come from a full disk is checked against the
// real free space first; other failures show the message named in the outcome.
void TransferWizardDialog::TransferEnded(int result) {
    TransferWizardProcess& wizard = TransferWizard();
    const TransferOutcome outcome = TransferResultOutcome(result);
    if (outcome.success) {
        SetTransferWizardStep(kStepSuccess);
        SetControlText(kIdWizardSuccess, InterfaceText("Inherit_Confirmation_Success"));
        SetControlText(kIdWizardNext, InterfaceText("close_but_text"));
        CenterControlHorizontally(Control(kIdWizardNext));
        return;
    }
    if (outcome.checkFreeSpace) {
        QvLogPrintf("TRANSFER_BACKUP - inheritResult=%d%s%lld", result, outcome.detail.c_str(),
                    static_cast<long long>(wizard.packageBytes));
        QvString folder;
        QvFile::GetQvDataDir(&folder);
        // The free space is asked for at this path under the data directory.
        folder.Append("qvinherit");
        const int64_t freeMb = QvFile::GetFreeDiskSpaceInMegaBytes(folder.GetCStr());
        const int64_t needed = TransferMegabytesNeeded(wizard.packageBytes);
        // Uses the size last reported to the callback, which is 0 if none ever arrived.
        if (TransferSpaceIsShort(freeMb, wizard.packageBytes)) {
            QvLogPrintf("TRANSFER_BACKUP - mbNeeded=%lld, but all we have is mbFreeSpace=%lld, "
                        "totNumBytesInIbsFile=%lld bytes.",
                        static_cast<long long>(needed), static_cast<long long>(freeMb),
                        static_cast<long long>(wizard.packageBytes));
            Message("error_free_hd_space_required", std::to_string(needed).c_str());
            return;  // the empty transfer page stays; only closing is left
        }
        // Reached only when the space was found sufficient. With 80 MB free the first line is
        // logged, with 30 MB the second; the user sees the same message in both cases.
        if (freeMb >= 50) {
            QvLogPrintf("TRANSFER_BACKUP - CONFUSED_SHOULD_NOT_OCCUR_mbNeeded=%lld, mbFreeSpace=%lld, "
                        "totNumBytesInIbsFile=%lld bytes.",
                        static_cast<long long>(needed), static_cast<long long>(freeMb),
                        static_cast<long long>(wizard.packageBytes));
        } else {
            QvLogPrintf("TRANSFER_BACKUP - mbFreeSpace_Not_50=%lld", static_cast<long long>(freeMb));
        }
        Message("error_required_disk_space");
    } else {
        // These flags choose the log line only; the message key is already settled in the outcome.
        if (outcome.unexplained) {
            QvLogPrintf("TRANSFER_BACKUP - unexplained_inheritResult=%d", result);
        } else if (outcome.unhandled) {
            QvLogPrintf("ERROR: TRANSFER_BACKUP - inheritResult=%d%s", result, outcome.detail.c_str());
        } else {
            QvLogPrintf("TRANSFER_BACKUP - inheritResult=%d%s", result, outcome.detail.c_str());
        }
        Message(outcome.messageKey.c_str());
    }
    // Dropping the credentials and the list makes the next attempt start with a new sign-in.
    wizard.EmptyKeptStrings();
    SetTransferWizardStep(kStepSignInEmail);
}

void TransferWizardDialog::PaintProgressNow(int permille) {
    // Stored before the repaint, because OnPaint takes the value from this field.
    permille_ = permille;
    // Paints at once: the thread goes back into the transfer after this, and a merely requested
    // repaint would wait until the next callback handles events.
    RepaintNow();
}

void TransferWizardDialog::OnPaint(QvDc& dc) {
    PaintTransferWizardSurface(dc, *this, TransferWizard().step, permille_);
}

void TransferWizardDialog::DrawItem(const QvDrawItem& item) {
    // The link is a button only to receive clicks; it is drawn as text, without the button face.
    if (item.id == kIdWizardLearnMore) {
        PaintTransferLearnMoreLink(*item.dc, InterfaceText("Inherit_LearnMore"));
        return;
    }
    DrawDialogButton(*this, item);
}

// Allows one wizard at a time: a request while one is open brings that one to the front. This can
// happen because DoModal handles events until the wizard ends.
void OpenTransferWizard(MainPanelDialog* owner) {
    TransferWizardProcess& wizard = TransferWizard();
    if (wizard.window != nullptr) {
        wizard.window->raise();
        wizard.window->activateWindow();
        return;
    }
    wizard.window = nullptr;
    // Lives on the stack, so it is destroyed when this function returns, after DoModal has
    // finished. OnInitDialog registers it in the shared object.
    TransferWizardDialog dialog(owner);
    dialog.DoModal();
    wizard.window = nullptr;
}
