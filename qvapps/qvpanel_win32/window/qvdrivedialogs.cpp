// The question what to do with a new drive that took a selected drive's
// letter, and the chooser of another letter, which the background service
// then gives the drive.
#include <QComboBox>

#include "log/qvlog.h"
#include "qvanimatedpicture.h"
#include "qvdrives.h"
#include "qvmainpanel.h"
#include "qvpaneldialogs.h"
#include "qvpaneldialogs_rules.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvwinerror.h"
#include "state/qvuiutil.h"

namespace {

// The starting values of 20 are the fallback position, used if the centring call leaves x and y
// unwritten. Raising and activating come after the move, so the dialog comes to the front at its
// final place.
void CentreAndRaise(QvDialog* dialog) {
    int x = 20, y = 20;
    win32GetXYtoCenterWindow(dialog, &x, &y);
    dialog->move(x, y);
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

// The captions stay empty here because OnInitDialog fills them with localized text. Cancel carries
// the default style, so the button that changes nothing is the preselected one.
RenameOrReplaceChoiceDialog::RenameOrReplaceChoiceDialog(QWidget* owner) : QvDialog(owner) {
    CreateFromTemplate(QvTemplate{313,
                                  67,
                                  "",
                                  {
                                      {kIdRenameText, QvControlKind::kLabel, 6, 6, 300, 30, 0, ""},
                                      {kIdRename, QvControlKind::kPushButton, 6, 46, 96, 14, 0, ""},
                                      {kIdReplace, QvControlKind::kPushButton, 108, 46, 96, 14, 0, ""},
                                      {IDCANCEL, QvControlKind::kPushButton, 210, 46, 96, 14, kStyleDefault, ""},
                                  }});
}

bool RenameOrReplaceChoiceDialog::OnInitDialog() {
    ApplyPanelDialogLook(this);
    SetWindowTextFromKey(this, "RenameOrReplaceDriveDialog_Title_Win");
    SetControlText(kIdRenameText, InterfaceText("RenameOrReplaceDriveDialog_MainText_Win"));
    SetControlText(kIdRename, InterfaceText("change_button_text"));
    SetControlText(kIdReplace, InterfaceText("replace_button_text"));
    SetControlText(IDCANCEL, InterfaceText("cancel_button_text"));
    CentreAndRaise(this);
    return true;
}

void RenameOrReplaceChoiceDialog::OnCommand(int id, int /*code*/) {
    // The id of the pressed button becomes the result of DoModal, which RenameOrReplaceDriveDialog
    // switches on. Any other command leaves the dialog open.
    if (id == IDCANCEL || id == kIdReplace || id == kIdRename) EndDialog(id);
}

// The pair holds pointers to the caller's strings, so both must outlive the dialog; OnCommand
// writes the chosen mount point through pair_.replacement.
RenameDriveDialog::RenameDriveDialog(QWidget* owner, DrivePair pair) : QvDialog(owner), pair_(pair) {
    CreateFromTemplate(QvTemplate{241,
                                  75,
                                  "",
                                  {
                                      {kIdChangeDriveText, QvControlKind::kLabel, 6, 6, 192, 12, 0, ""},
                                      {kIdNewLetter, QvControlKind::kComboBox, 204, 6, 30, 30, 0, ""},
                                      {kIdChangeDriveWait, QvControlKind::kLabel, 6, 30, 228, 12, 0, ""},
                                      {IDOK, QvControlKind::kPushButton, 36, 54, 96, 14, 0, ""},
                                      {IDCANCEL, QvControlKind::kPushButton, 138, 54, 96, 14, kStyleDefault, ""},
                                  }});
    // The template's height holds the dropped-down list; the closed box is one line.
    if (QWidget* list = Control(kIdNewLetter)) list->resize(list->width(), list->sizeHint().height());
}

bool RenameDriveDialog::OnInitDialog() {
    ApplyPanelDialogLook(this);
    const std::string current = pair_.current != nullptr ? pair_.current->GetCStr() : "";
    SetWindowTextFromKey(this, "ChangeDriveDialog_Title_Win");
    // Only the first character goes into the text, so a mount point starting with "D:" is shown as
    // "D". On an empty string substr(0, 1) yields an empty string and does not throw.
    SetControlText(kIdChangeDriveText, dialogrules::ReplaceAll(InterfaceText("ChangeDriveDialog_MainText_Win"),
                                                               "%DRIVE%", current.substr(0, 1)));
    SetControlText(kIdChangeDriveWait, InterfaceText("ChangeDriveDialog_ThisCouldTakeTime_Win"));
    SetControlText(IDOK, InterfaceText("ok_button_text"));
    SetControlText(IDCANCEL, InterfaceText("cancel_button_text"));
    // The result is a bit mask with bit 0 for A, so a mask of binary 1100 means that C and D are
    // taken. Zero signals failure, and the error code is read for the log before the message box
    // can overwrite it.
    const uint32_t drives = qvhost::GetLogicalDrives();
    if (drives == 0) {
        QvLogPrintf("ERROR: (Horse error) RenameDriveDialogCallback - GetLogicalDrives failed code: %u",
                    qvhost::GetLastError());
        ShowLocalizedMessageBox(this, "Error", "error_general", nullptr);
        EndDialog(IDCANCEL);
        return true;
    }
    if (auto* list = qobject_cast<QComboBox*>(Control(kIdNewLetter))) {
        // Adding the first item to an empty combo box changes its current index and would emit
        // signals; the blocker holds them back until the list is filled and the selection set.
        const QSignalBlocker quiet(list);
        for (char letter : dialogrules::FreeDriveLetters(drives)) {
            // The letter is also stored as an integer in the item's data, for example 69 for E,
            // and OnCommand reads that rather than the displayed text.
            list->addItem(QString(QChar(letter)), QVariant(static_cast<int>(letter)));
        }
        list->setCurrentIndex(list->count() > 0 ? 0 : -1);
    }
    CentreAndRaise(this);
    return true;
}

void RenameDriveDialog::OnCommand(int id, int /*code*/) {
    if (id == IDCANCEL) {
        EndDialog(IDCANCEL);
        return;
    }
    if (id != IDOK) return;
    auto* list = qobject_cast<QComboBox*>(Control(kIdNewLetter));
    // Zero stands for no letter: the combo box is missing, or nothing is selected because no
    // letter was free and the index is -1.
    const int letter = list != nullptr && list->currentIndex() >= 0 ? list->currentData().toInt() : 0;
    if (!dialogrules::IsDriveLetter(letter)) {
        QvLogPrintf("ERROR: (Horse error) RenameDriveDialogCallback - invalid driver letter selected: %d", letter);
        ShowLocalizedMessageBox(this, "Error", "error_general", nullptr);
        EndDialog(IDCANCEL);
        return;
    }
    // The new mount point must be set before the request, which reads it from the same string. It
    // stays changed if the request fails, so callers may rely on it only when the result is
    // kIdRename.
    pair_.replacement->Set(dialogrules::MountPointOfLetter(static_cast<char>(letter)).c_str());
    if (QvUiUtil::AskQvwardenToReassignDriveLetter(pair_.current->GetCStr(), pair_.replacement->GetCStr())) {
        EndDialog(kIdRename);
        return;
    }
    QvLog("ERROR: (Horse error) RenameDriveDialogCallback - AskQvwardenToReassignDriveLetter failed");
    ShowLocalizedMessageBox(this, "Error", "error_general", nullptr);
    EndDialog(IDCANCEL);
}

// Returns kIdReplace, kIdRename or IDCANCEL. kIdRename means that the reassignment request has
// already succeeded, not merely that the user chose to rename.
int RenameOrReplaceDriveDialog(QWidget* owner, const QvString* currentMountPoint, QvString* newMountPoint) {
    QvLog("User selected to backup a different drive with same drive letter");
    const int choice = RenameOrReplaceChoiceDialog(owner).DoModal();
    switch (choice) {
        case IDCANCEL:
        case kIdReplace:
            return choice;
        case kIdRename: {
            QvLog("User selected to rename drive");
            RenameDriveDialog chooser(owner, {currentMountPoint, newMountPoint});
            // A failed reassignment and a cancelled chooser both come back as IDCANCEL, so the
            // caller sees no difference; the chooser has already shown any error.
            return chooser.DoModal() == kIdRename ? kIdRename : IDCANCEL;
        }
        default:
            QvLog("ERROR: (Horse error) RenameOrReplaceDriveDialog - invalid choice from dialog");
            ShowLocalizedMessageBox(owner, "Error", "error_general", nullptr);
            return IDCANCEL;
    }
}

// ---- small helper of the main window ----------------------------------------------

void PlaceStatusAnimations(MainPanelDialog* window) {
    const QvDesignRect area = window != nullptr ? window->ControlRect(kIdPictureArea) : QvDesignRect{};
    PanelSkins& skins = GetPanelSkins();
    // Both pictures get the same rectangle, so they occupy the same spot whichever is drawn. The
    // skins keep ownership; the loop only borrows the pointers and skips a picture that isn't
    // loaded.
    for (ImageEx* picture : {skins.animatedCloud.get(), skins.stillCloud.get()}) {
        if (picture == nullptr) continue;
        picture->SetDrawPosition(area.left, area.top);
        picture->SetDrawRect(area.left, area.top, area.right, area.bottom);
    }
}
