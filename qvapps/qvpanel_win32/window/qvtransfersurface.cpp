// The transfer wizard's painted face (background, footer band, the framed
// panel behind the sign-in fields, the progress text and bar, the success
// picture), its progress callback, and its two sub-dialogs.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "log/qvlog.h"
#include "paint/qvfontcache.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvtransferwizard.h"
#include "state/qvdatacenterurl.h"
#include "system/qvsystem.h"

using namespace dialogrules;

namespace {

// Rounds a length up past the next multiple of 4 design units.
int PastMultipleOfFour(int length) { return (length / 4 + 1) * 4; }

// Lays the panel out from the controls' own rectangles: the left edge is the header's, the top is
// 11 units above the e-mail box and the bottom follows the code box, so moving those controls in
// the template moves the panel too. The height runs from e-mail to code whichever of the three
// sign-in pages is showing.
void PaintSignInPanel(QvDc& dc, const TransferWizardDialog& wizard) {
    const PanelTheme& theme = GetPanelTheme();
    const QvDesignRect header = wizard.ControlRect(kIdWizardHeader);
    const QvDesignRect email = wizard.ControlRect(kIdWizardEmail);
    const QvDesignRect code = wizard.ControlRect(kIdWizardCode);
    const int x = header.left;
    const int y = email.top - 11;
    // The rounding goes up even on an exact multiple: a length of 40 gives 44, and so does 43.
    const int height = PastMultipleOfFour(code.bottom + 10 - y);
    const int width = PastMultipleOfFour(wizard.frameGeometry().width() - 2 * x - 8);
    // The fill comes first because the outline is drawn over its edges.
    dc.FillRect(x, y, width, height, theme.light ? QColor(243, 246, 251) : QColor(Qt::black));
    const QColor outline = theme.light ? QColor(225, 228, 235) : QColor(51, 51, 51);
    DrawHorizontalLine(dc, x, y, width, outline);
    DrawHorizontalLine(dc, x, y + height, width, outline);
    DrawVerticalLine(dc, x, y, height, outline);
    // One unit longer than the left edge, so that the right edge also covers the corner where it
    // meets the bottom line.
    DrawVerticalLine(dc, x + width, y, height + 1, outline);
}

}  // namespace

// Draws the label first and hangs the bar below it, so a label that wraps to more lines pushes the
// bar down. The fill argument is a width on the 200-unit track, not a permille value; callers
// convert first.
void PaintPanelProgressBar(QvDc& dc, const std::string& label, int x, int right, int y, int fill) {
    const PanelTheme& theme = GetPanelTheme();
    int bottom = y;
    // bottom goes in as the top of the text and comes back moved below it; the three pieces that
    // follow depend on it.
    DrawWrappedText(dc, label, "Segoe UI", 14, PanelColour(theme.text), x, right, &bottom, kPnlFontBold);
    SkinPicture& sheet = GetPanelSkins().bg;
    DrawSkinPiece(sheet, dc, 702, 184, 32, 32, x, bottom + 20);
    DrawSkinPiece(sheet, dc, 734, 16, 200, 20, x + 50, bottom + 24);
    // Same position as the empty track before it, so the fill must be drawn second. A fill of 100
    // covers the left half of the track.
    DrawSkinPiece(sheet, dc, 734, 40, fill, 20, x + 50, bottom + 24);
}

// Paints back to front: background, footer band, separator line, then what belongs to the step.
// With a height of 400 the band and its line start at 355. A step without a case gets the plain
// background and footer.
void PaintTransferWizardSurface(QvDc& dc, const TransferWizardDialog& wizard, int step, int permille) {
    const PanelTheme& theme = GetPanelTheme();
    const int width = dc.DesignWidth(), height = dc.DesignHeight();
    dc.FillRect(0, 0, width, height, PanelColour(theme.Background()));
    dc.FillRect(0, height - 45, width, 45, PanelColour(theme.buttonBar));
    DrawHorizontalLine(dc, 0, height - 45, width, QColor(204, 204, 204));
    switch (step) {
        case kStepSignInEmail:
        case kStepChooseComputer:
        case kStepSignInPassword:
            PaintSignInPanel(dc, wizard);
            break;
        case kStepSuccess: {
            DrawSkinPiece(GetPanelSkins().animation, dc, 2, 114, 64, 52, 211, 56);
            // y is both the starting position and an output of the text call, so it needs a
            // variable here even though the result is not used.
            int y = 115, right = 0;
            DrawTextLine(dc, InterfaceText("Success_Str"), "Segoe UI", 30, PanelColour(theme.text), 195, &y, &right,
                         kPnlFontBold);
            break;
        }
        case kStepTransferring: {
            // A reference into the shared wizard state, so the default text set here stays until
            // the progress callback replaces it. StartTransfer empties the label, which makes this
            // the text of the first paint, before any stage has been reported.
            std::string& label = TransferWizard().progressLabel;
            if (label.size() < 2) label = InterfaceText("Inherit_ProgressBarLabel");
            PaintPanelProgressBar(dc, label, 114, 490, 97, TransferBarFill(permille));
            break;
        }
        default:
            break;
    }
}

// Fills the whole button area before drawing the text, since an owner-drawn button has to supply
// its own background. Nothing is drawn when no wizard is registered.
void PaintTransferLearnMoreLink(QvDc& dc, const std::string& text) {
    if (TransferWizard().window == nullptr) return;
    dc.FillRect(0, 0, dc.DesignWidth(), dc.DesignHeight(), PanelColour(GetPanelTheme().Background()));
    int y = 5, right = 0;
    DrawLinkLabel(dc, text, 2, &y, &right, true);
}

// Called from within the blocking transfer call in StartTransfer. It lets the interface run for a
// moment, then stores what the painter needs and repaints. Every path returns true, including
// those where the wizard is gone.
bool TransferBackupStateProgressCallback(const char* stage, int32_t permille, int64_t /*millisSinceStart*/,
                                         int64_t /*bytesDownloaded*/, int64_t packageBytes, bool /*lastRequestOk*/,
                                         int32_t /*requestCount*/, int64_t /*pieceBytes*/,
                                         int64_t /*kbitsPerSecond*/, const char* /*note*/, void* /*context*/) {
    TransferWizardProcess& wizard = TransferWizard();
    // Tested before the wait, because without a wizard there is no keep-alive timer to end it.
    if (wizard.window == nullptr) return true;
    // One waiting message (the wizard's keep-alive timer sends one at least
    // every 100 ms): painting, timers and input stay alive.
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The events just handled can have destroyed the wizard, whose destructor clears this pointer,
    // so the earlier test no longer counts.
    if (wizard.window == nullptr) return true;
    // A null or empty stage never counts as the same, so it rebuilds the label to the general text
    // instead of keeping the previous stage's words.
    const bool sameStage = stage != nullptr && stage[0] != '\0' && wizard.lastStage == stage;
    if (!sameStage) {
        wizard.lastStage = stage != nullptr ? stage : "";
        wizard.progressLabel = InterfaceText("Inherit_ProgressBarLabel") + " ";
        const char* key = TransferStageTextKey(stage);
        if (key[0] != '\0') wizard.progressLabel += InterfaceText(key);
    }
    // Calls that carry no size leave the last known one in place; TransferEnded needs it for the
    // disk space check.
    if (packageBytes > 0) wizard.packageBytes = packageBytes;
    wizard.window->PaintProgressNow(permille);
    return true;
}

// ---- dialog 156: the old computer's private key ----------------------------------

namespace {

constexpr int kIdKeyNeededText = 1156;
constexpr int kIdKeyNeededLabel = 1157;
constexpr int kIdKeyNeededEdit = 1158;

// The empty texts are filled in by OnInitDialog in the interface language; the caption is fixed.
QvTemplate KeyNeededTemplate() {
    QvTemplate t;
    t.width = 288;
    t.height = 103;
    t.caption = "Private Encryption Key";
    t.rows = {
        {kIdKeyNeededText, QvControlKind::kLabel, 17, 14, 253, 36, 0, ""},
        {kIdKeyNeededLabel, QvControlKind::kLabel, 2, 57, 106, 9, kStyleRightAlign, ""},
        {kIdKeyNeededEdit, QvControlKind::kEdit, 113, 55, 158, 14, kStylePassword, ""},
        {IDOK, QvControlKind::kPushButton, 97, 82, 87, 14, kStyleDefault, ""},
        {IDCANCEL, QvControlKind::kPushButton, 189, 82, 81, 14, 0, ""},
    };
    return t;
}

// Shared by both sub-dialogs; the colours are read when the dialog opens.
void ApplyDialogTheme(QvDialog* dialog) {
    const PanelTheme& theme = GetPanelTheme();
    dialog->SetColours(PanelColour(theme.Background()), PanelColour(theme.text));
}

}  // namespace

PrivateKeyNeededDialog::PrivateKeyNeededDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(KeyNeededTemplate());
}

bool PrivateKeyNeededDialog::OnInitDialog() {
    ApplyDialogTheme(this);
    SetControlText(IDOK, InterfaceText("ok_button_text"));
    SetControlText(IDCANCEL, InterfaceText("cancel_button_text"));
    SetControlText(kIdKeyNeededText, InterfaceText("Inherit_PEK_Desc"));
    SetControlText(kIdKeyNeededLabel, InterfaceText("Inherit_EnterPrivateKey_Label"));
    if (QWidget* edit = Control(kIdKeyNeededEdit)) edit->setFocus();
    // By the Win32 convention false means the focus has already been set here. The other
    // sub-dialog sets none and returns true.
    return false;
}

// Hands the key to StartTransfer through the shared neededKey, which is emptied before either
// button is handled, so a cancelled or refused entry leaves nothing behind. A refused key keeps
// the dialog open for another try.
void PrivateKeyNeededDialog::OnCommand(int id, int /*code*/) {
    std::string& key = TransferWizard().neededKey;
    if (id == IDCANCEL) {
        key.clear();
        EndDialog(IDCANCEL);
        return;
    }
    if (id != IDOK) return;
    key.clear();
    auto* edit = qobject_cast<QLineEdit*>(Control(kIdKeyNeededEdit));
    // Counted in the box itself, in UTF-16 units, because the text read next passes through a
    // shared buffer and comes back as UTF-8. A character outside the basic plane counts as two.
    const size_t typedUnits = edit != nullptr ? static_cast<size_t>(edit->text().size()) : 0;
    std::string typed;
    GetDialogItemTextUtf8(this, kIdKeyNeededEdit, &typed);
    // Reading the box leaves a copy of the key in the shared buffer, where it would stay until the
    // next dialog text is read.
    ClearPanelTextBuffer(SharedPanelTextBuffer());
    key = TrimBlanks(typed);
    std::fill(typed.begin(), typed.end(), '\0');
    switch (CheckNeededPrivateKey(key, typedUnits)) {
        case NeededKeyCheck::kAccepted:
            EndDialog(IDOK);
            return;
        case NeededKeyCheck::kTooLong:
            key.clear();
            ShowLocalizedMessageBox(this, "Error", "PrivateEncryptionKey_KeyIsTooLong", nullptr);
            return;
        case NeededKeyCheck::kForbidden:
            key.clear();
            ShowLocalizedMessageBox(this, "Error", "PrivateEncryptionKey_KeyContainsForbiddenCharacters", nullptr);
            return;
    }
}

// ---- dialog 160: compromised credentials ------------------------------------------

namespace {

constexpr int kIdCompromisedText = 1601;  // the template's unnamed static

QvTemplate CompromisedTemplate() {
    QvTemplate t;
    t.width = 207;
    t.height = 134;
    t.caption = "Quorvane";
    t.rows = {
        {kIdCompromisedText, QvControlKind::kLabel, 31, 40, 147, 56, kStyleCentre, ""},
        {IDOK, QvControlKind::kOwnerDrawButton, 100, 105, 84, 16, kStyleDefault, ""},
        {IDCANCEL, QvControlKind::kOwnerDrawButton, 26, 105, 67, 16, 0, ""},
    };
    return t;
}

}  // namespace

CompromisedAccountDialog::CompromisedAccountDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(CompromisedTemplate());
}

bool CompromisedAccountDialog::OnInitDialog() {
    ApplyDialogTheme(this);
    SetDialogSmallIcon(this, 272);
    if (parentWidget() != nullptr) {
        // The offset is given in dialog units, like the template, and has to be converted before
        // it is added to the parent's position.
        move(parentWidget()->pos() + QPoint(QvDialogUnitsToDesignX(22), QvDialogUnitsToDesignY(17)));
    }
    SetControlText(IDOK, InterfaceText("NotificationDialog_ActionButton_LearnMore"));
    SetControlText(IDCANCEL, InterfaceText("close_but_text"));
    SetControlText(kIdCompromisedText, InterfaceText("CompromisedAccountWarning") + "\r\n\r\n" +
                                           InterfaceText("CompromisedAccountReset") + " " +
                                           InterfaceText("CompromisedAccountEmail"));
    return true;
}

// Both buttons close the dialog; OK, labelled as the learn-more button, then also opens the help
// page. The dialog is ended before the browser is started.
void CompromisedAccountDialog::OnCommand(int id, int /*code*/) {
    if (id != IDOK && id != IDCANCEL) return;
    EndDialog(id);
    if (id == IDOK) {
        QvString helpCentre;
        GetDataCenterUrlWithTrailingSlash(&helpCentre, 5);
        QvSystem::ShellOpen(CompromisedHelpUrl(helpCentre.GetCStr(), QvSystem::GetUiLocale(true)).c_str());
    }
}

void CompromisedAccountDialog::OnPaint(QvDc& dc) {
    dc.FillRect(0, 0, dc.DesignWidth(), dc.DesignHeight(), PanelColour(GetPanelTheme().Background()));
    DrawSkinPiece(GetPanelSkins().logo, dc, 0, 0, 160, 52, 80, 8);
}

void CompromisedAccountDialog::DrawItem(const QvDrawItem& item) { DrawDialogButton(*this, item); }

// Used by the wizard as well. A control that is not a push button is drawn with an empty text.
void DrawDialogButton(const QvDialog& dialog, const QvDrawItem& item) {
    auto* button = qobject_cast<QPushButton*>(dialog.Control(item.id));
    // Turns 9 points into pixels: 12 at 96 dpi, 18 at 144 dpi.
    const QFont* font = GetPnlFonts().GetFont("Segoe UI", 9 * item.dc->Dpi() / 72, 0);
    SetButtonFaceFont(button, font, item.dc->Dpi());
    DrawOwnerDrawnButton(item, button != nullptr ? button->text() : QString(), font, item.hot,
                         Panel().userInputSeen.load());
}
