/*
 * Collects an old key, a new key and its repetition, and has the upload engine put the change into
 * effect. OnInitDialog fills in the texts and hides the old-key row for a user without a key;
 * OnCommand does the rest on OK: it reads the fields, clears the shared text buffer, checks the
 * new key, runs the engine and reports the answer. A refused key leaves the dialog open, while an
 * answer from the engine, good or bad, closes it. The dialog is registered in g_open from
 * OnInitDialog until the modal run ends.
 */
#include "qvprivatekey.h"

#include <QLineEdit>
#include <algorithm>

#include "log/qvlog.h"
#include "qvdialogrules.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvtransferwizard.h"
#include "state/qvuiutil.h"

using namespace dialogrules;

namespace {

// Points at a dialog that lives on OpenPrivateKeyDialog's stack, so it must be null again by the
// time that function returns.
PrivateKeyDialog* g_open = nullptr;

QvTemplate KeyTemplate() {
    QvTemplate t;
    t.width = 388;
    t.height = 188;
    t.caption = "Private Encryption Key";
    t.rows = {
        {kIdKeyWarning, QvControlKind::kLabel, 7, 7, 374, 36, 0, ""},
        {kIdKeyAlreadySet, QvControlKind::kLabel, 7, 50, 374, 25, 0, ""},
        {kIdKeyOldLabel, QvControlKind::kLabel, 7, 81, 151, 8, kStyleRightAlign, ""},
        {kIdKeyOld, QvControlKind::kEdit, 162, 79, 210, 14, kStylePassword, ""},
        {kIdKeyNewHeader, QvControlKind::kLabel, 7, 110, 374, 9, 0, ""},
        {kIdKeyNewLabel, QvControlKind::kLabel, 7, 128, 152, 20, kStyleRightAlign, ""},
        {kIdKeyNew, QvControlKind::kEdit, 162, 125, 210, 14, kStylePassword, ""},
        {kIdKeyRepeatLabel, QvControlKind::kLabel, 7, 148, 152, 20, kStyleRightAlign, ""},
        {kIdKeyRepeat, QvControlKind::kEdit, 162, 145, 210, 14, kStylePassword, ""},
        {IDOK, QvControlKind::kPushButton, 162, 167, 109, 14, kStyleDefault, ""},
        {IDCANCEL, QvControlKind::kPushButton, 276, 167, 98, 14, 0, ""},
    };
    return t;
}

// Counts from the control's own text because a UTF-8 std::string counts bytes: "é" is one unit
// here but two bytes there, and a character outside the basic plane is two units but four bytes. A
// control that is missing or no line edit counts as 0.
size_t Utf16Units(const QvDialog* dialog, int id) {
    auto* edit = qobject_cast<QLineEdit*>(dialog->Control(id));
    return edit != nullptr ? static_cast<size_t>(edit->text().size()) : 0;
}

// Overwrites the characters before clear(), which by itself only resets the length and can leave
// them in the string's memory.
void Forget(std::string* secret) {
    std::fill(secret->begin(), secret->end(), '\0');
    secret->clear();
}

}  // namespace

PrivateKeyDialog::PrivateKeyDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(KeyTemplate());
}

PrivateKeyDialog::~PrivateKeyDialog() {
    // Only the registered dialog unregisters itself, so destroying one that was never initialised
    // leaves another's entry alone.
    if (g_open == this)
        g_open = nullptr;
}

bool PrivateKeyDialog::OnInitDialog() {
    g_open = this;
    const PanelTheme& theme = GetPanelTheme();
    SetColours(PanelColour(theme.Background()), PanelColour(theme.text));
    SetDialogSmallIcon(this, 272);
    const struct {
        int id;
        const char* key;
    } texts[] = {
        {kIdKeyWarning, "PrivateEncryptionKey_Explanation"},
        {kIdKeyAlreadySet, "PrivateEncryptionKey_YouAlreadyHavePrivateKey"},
        {kIdKeyOldLabel, "PrivateEncryptionKey_EnterOldPrivateKey"},
        {kIdKeyNewHeader, "PrivateEncryptionKey_EnterYourNewKey"},
        {kIdKeyNewLabel, "PrivateEncryptionKey_EnterNewPrivateKey"},
        {kIdKeyRepeatLabel, "PrivateEncryptionKey_ReEnterNewPrivateKey"},
        {IDOK, "PrivateEncryptionKey_SetPrivateKeyButton"},
        {IDCANCEL, "cancel_button_text"},
    };
    for (const auto& text : texts)
        SetControlText(text.id, InterfaceText(text.key));
    // Without a key there is no old one to ask for. OnCommand still reads the hidden field, which
    // then gives an empty old key.
    if (!QvUiUtil::GetIfUserHasPrivateEncryptionKey()) {
        for (int id : {kIdKeyAlreadySet, kIdKeyOldLabel, kIdKeyOld})
            ShowControl(id, false);
    }
    if (MainPanelDialog* main = Panel().mainWindow) {
        const QRect frame = main->frameGeometry();
        // Placed relative to the main window but never at a negative coordinate: a frame at left
        // 100, top 50 gives x = 340 and y = 0, since 50 - 130 is below zero.
        move(std::max(0, frame.left() + 240), std::max(0, frame.top() - 130));
    }
    return true;
}

void PrivateKeyDialog::OnCommand(int id, int /*code*/) {
    if (id == IDCANCEL) {
        EndDialog(IDCANCEL);
        return;
    }
    if (id != IDOK)
        return;
    std::string oldKey, newKey, repetition;
    GetDialogItemTextUtf8(this, kIdKeyOld, &oldKey);
    GetDialogItemTextUtf8(this, kIdKeyNew, &newKey);
    GetDialogItemTextUtf8(this, kIdKeyRepeat, &repetition);
    // Exactly the shared buffer, so no key stays in it.
    ClearPanelTextBuffer(SharedPanelTextBuffer());
    oldKey = TrimBlanks(oldKey);
    newKey = TrimBlanks(newKey);
    const bool hasKey = QvUiUtil::GetIfUserHasPrivateEncryptionKey();
    const KeyCheck check =
        CheckNewPrivateKey(hasKey, newKey, repetition, Utf16Units(this, kIdKeyRepeat));
    // The repetition served only the check, so it is wiped here for the accepted and the refused
    // path alike.
    Forget(&repetition);
    if (check != KeyCheck::kAccepted) {
        if (check == KeyCheck::kControlCharacter) {
            QvLog(
                "PrivateEncryptionKey - failed to set due to oldest userNamePassword compliant "
                "restrictions");
        } else if (check == KeyCheck::kNotAscii) {
            QvLog(
                "PrivateEncryptionKey - failed to set due to restriction on non-ascii characters");
        }
        // Both keys are wiped before the message box opens, so they are not held while it waits
        // for the user.
        Forget(&oldKey);
        Forget(&newKey);
        ShowLocalizedMessageBox(this, "Error", KeyCheckMessage(check), nullptr);
        // The user types the new key again: the refused one is selected, so
        // what is typed replaces it (Tab then selects the repetition).
        if (auto* edit = qobject_cast<QLineEdit*>(Control(kIdKeyNew))) {
            edit->setFocus();
            edit->selectAll();
        }
        return;
    }
    QvLog("Running qvuplink to set the key");
    const QvString current(oldKey.c_str()), next(newKey.c_str());
    const int answer = QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(&current, &next);
    // Must be taken before Forget empties newKey; read afterwards, it would be true for every
    // change and report each new key as a removal.
    const bool removed = newKey.empty();
    Forget(&oldKey);
    Forget(&newKey);
    // 1 is success and 2 a wrong old key; any other answer is shown as a general failure. Only
    // success changes the recorded state, so after a failure the next opening still offers the
    // same fields.
    if (answer == 1) {
        ShowLocalizedMessageBox(this, "Information",
                                removed ? "PrivateEncryptionKey_SuccessfullyRemovedKey"
                                        : "PrivateEncryptionKey_SuccessfullySetNewKey",
                                nullptr);
        QvUiUtil::SetUserHasPrivateEncryptionKey(!removed);
    } else if (answer == 2) {
        ShowLocalizedMessageBox(this, "Error", "PrivateEncryptionKey_OldPrivateKeyNotCorrect",
                                nullptr);
    } else {
        ShowLocalizedMessageBox(this, "Error", "PrivateEncryptionKey_FailedToSetNewKey", nullptr);
    }
    EndDialog(IDOK);
}

PrivateKeyDialog* OpenPrivateKey() {
    return g_open;
}

int OpenPrivateKeyDialog(QWidget* owner) {
    // A second request while the dialog is open returns as if cancelled and leaves the first one
    // running.
    if (g_open != nullptr)
        return IDCANCEL;
    PrivateKeyDialog dialog(owner);
    const int result = dialog.DoModal();
    g_open = nullptr;
    return result;
}
