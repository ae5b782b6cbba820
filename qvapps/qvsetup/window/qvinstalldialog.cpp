/*
 * Runs the installer's sign-in, installation and completion window as one painted dialog. The
 * shared InstallState() holds the page (1 sign-in, 2 progress, 3 finished) and the sign-in step,
 * and the painter, mouse, keyboard and timer code all work from it. A paint may queue
 * ContactDataCentre. A press of the painted button goes through Click to MainButton, which signs
 * in and ends in StartInstallation. From then on OnTimer moves page 2 to page 3. Keyboard input is
 * turned into clicks at fixed points, so both ways in share the same path. The files folder must
 * be set before the dialog is built.
 */
#include "qvinstalldialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/qvanswerscript.h"
#include "controls/qvmessagebox.h"
#include "controls/qvpaintedstop.h"
#include "dialog/qvinstalldialog_rules.h"
#include "qvinstalltimeauth.h"
#include "state/qvuiutil.h"
#include "files/qvfile.h"
#include "host/qvguiapp.h"
#include "identity/qvinstalleridentity.h"
#include "install/qvinstallerinstall.h"
#include "log/qvlog.h"
#include "qvdeployment.h"
#include "qvgifdecode.h"
#include "qvhttp.h"
#include "qvinstallerprompts.h"
#include "removal/qvinstallerremoval.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "texts/qvinstallertexts.h"

using installdialog::PointInBox;

namespace {

// Repaints the window when the hidden default button gains or loses the
// focus: the painter marks the painted main button it stands for.
class FocusRepaint : public QObject {
public:
    // The window is also the QObject parent, so Qt deletes the filter together with the window and
    // nothing else has to own it.
    explicit FocusRepaint(QWidget* window) : QObject(window), window_(window) {}

protected:
    // Only the QWidget side of the window is touched: a focus change also
    // arrives while the window is being destroyed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) window_->update();
        // The base class result is returned, so the focus event still reaches the button.
        // Returning true here would swallow it.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
};

constexpr int kTimerId = 0;
// This is also the unit of the slower checks: OnTimer looks at the first scan every sixth tick,
// that is about every 1.8 seconds.
constexpr int kTimerMillis = 300;
constexpr int kUsableAddressLength = 10;
constexpr uint32_t kTopMost = 0x40000;

// Fatal and a failed installation leave through this hook. The default ends the process without
// running destructors of objects on the stack, such as the dialog. A replacement may return, which
// is why callers have a return after it.
std::function<void()> g_fatalExit = [] { std::exit(1); };

// Looks the key up in the files folder at each call, so nothing is cached here. SetTitleFromTexts
// depends on that to get a new title after the language was changed.
std::string Text(const char* key) {
    QvString text;
    Installer_GetUtf8InterfaceText(Installer_GetInstallFilesFolder(), key, &text);
    return text.GetCStr();
}

std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

// The word "none" counts as no e-mail, just as an empty value does. ContactDataCentre and
// MainButton write "none" to forget an address, so a plain IsEmpty test elsewhere would wrongly
// see an address.
bool HasKnownEmail() {
    const QvString& email = Installer_KnownEmail();
    return !email.IsEmpty() && strcmp(email.GetCStr(), "none") != 0;
}

// The second-touch address is taken only while none is known, and only a
// whole one.
void OfferSecondTouch(const std::string& address) {
    // With a limit of 10, a stored address of 9 characters or fewer may be replaced, and the
    // offered one needs at least 11. An address that is already long enough stays, whatever later
    // replies offer.
    if (Installer_SecondTouchCaUrl().GetLength() < kUsableAddressLength &&
        address.size() > static_cast<size_t>(kUsableAddressLength)) {
        Installer_SecondTouchCaUrl().Set(address.c_str());
    }
}

// Cuts the input to 1000 UTF-16 units before converting it to UTF-8, so a huge paste stays
// bounded. The limit is on units, not bytes: the UTF-8 result can be longer than 1000 bytes.
std::string Trimmed(const QString& text) {
    QvString utf8(text.left(1000).toStdString().c_str());
    utf8.Trim();
    return utf8.GetCStr();
}

bool ControlOrAlt(Qt::KeyboardModifiers modifiers) {
    return (modifiers & (Qt::ControlModifier | Qt::AltModifier)) != 0;
}

// The compromised-account warning: its texts and its two buttons.
class CompromisedAccountDialog : public QvDialog {
public:
    CompromisedAccountDialog() {
        // Row 1 is the button that OnCommand below recognises by its id. Row 2 has the default
        // style, so Enter closes the warning rather than opening the help page.
        QvTemplate t;
        t.width = 207;
        t.height = 134;
        t.caption = "Quorvane Sign-In Alert";
        t.rows = {{1, QvControlKind::kPushButton, 100, 105, 84, 16, 0, Text("LearnMore")},
                  {2, QvControlKind::kPushButton, 26, 105, 67, 16, kStyleDefault, Text("close_but_text")},
                  {-1, QvControlKind::kLabel, 31, 40, 147, 56, kStyleCentre,
                   Text("CompromisedAccountWarning") + "\n\n" + Text("CompromisedAccountReset") + "\n" +
                       Text("CompromisedAccountEmail")}};
        CreateFromTemplate(t);
    }

protected:
    void OnCommand(int id, int code) override {
        // Opening the help page comes in addition to the normal handling: both buttons are still
        // passed to the base class afterwards.
        if (id == 1) QvSystem::ShellOpen(kQvHelpCentreUrl);
        QvDialog::OnCommand(id, code);
    }
};

void ShowCompromisedAccountDialog(QWidget*) {
    // With an answer script active the warning is handed to the script and no window opens, so a
    // scripted run does not stop at a dialog that nobody can close.
    if (QvAnswerScript* script = QvCurrentAnswerScript()) {
        script->Ask({"messagebox", "Quorvane Sign-In Alert", Text("CompromisedAccountWarning"), false});
        return;
    }
    CompromisedAccountDialog().DoModal();
}

struct CheckError {
    const char* title;
    const char* message;
};

// Turns a failed result of the sign-in check into a box title and a text key. The caller has
// already dealt with 1, which means success. Codes outside 2 to 8, for instance 0 or 9, get the
// general unknown-error text.
CheckError ErrorForCheck(int code) {
    switch (code) {
        case 2: return {"Unsuccessful", "SignInCouldNotReachDatacenter"};
        case 3: return {"Error", "SignInBadUsernamePassword"};
        case 4: return {"Error", "CreateAccountInvalidEmailAddress"};
        case 5: return {"Error", "CreateAccountAccountAlreadyExists"};
        case 6: return {"Error", "primo_or_designated_ca_error"};
        case 7: return {"Error", "qvuplink_does_not_exist_or_run_error"};
        case 8: return {"Error", "no_CA_number_assigned"};
        default: return {"Error", "unknown_error_zebra"};
    }
}

// Both edit fields start hidden, because which of them is wanted depends on the page and the
// sign-in step. The push button is the default one, so Enter arrives in OnCommand as
// kIdInstallNow.
QvTemplate InstallTemplate() {
    QvTemplate t;
    t.width = 387;
    t.height = 351;
    t.caption = "Qv_Installer_Dialog";
    t.rows = {{kIdEmailField, QvControlKind::kEdit, 110, 186, 139, 14, kStyleHidden, ""},
              {kIdPasswordField, QvControlKind::kEdit, 110, 217, 140, 14, kStyleHidden | kStylePassword, ""},
              {kIdInstallNow, QvControlKind::kPushButton, 146, 330, 50, 14, kStyleDefault, "Install Now"}};
    return t;
}

}  // namespace

// One instance for the whole process, made at the first call. It outlives the dialog, so a second
// dialog in the same process would start from the values the first one left.
InstallDialogState& InstallState() {
    static InstallDialogState state;
    return state;
}

// Puts every field back to its default except the decoded skin, which is carried over.
// LoadInstallerSkin returns at once when it finds a skin, so the picture is not read and decoded
// again.
void ResetInstallStateForTesting() {
    InstallDialogState& state = InstallState();
    // The bitmap has to be moved out before the state is overwritten below, otherwise the
    // assignment would discard it.
    std::vector<uint8_t> bitmap = std::move(state.skinBitmap);
    QImage skin = state.skin;
    const int width = state.skinWidth, height = state.skinHeight;
    state = InstallDialogState();
    state.skinBitmap = std::move(bitmap);
    state.skin = skin;
    state.skinWidth = width;
    state.skinHeight = height;
    Installer_SetSmallBigFont(false);
}

void Installer_SetFatalExitForTesting(std::function<void()> exit) {
    // Passing an empty function restores the default exit, so the hook can always be called
    // without a test for null.
    g_fatalExit = exit ? std::move(exit) : [] { std::exit(1); };
}

bool LoadInstallerSkin(const char* filesFolder) {
    InstallDialogState& state = InstallState();
    // A skin that is already loaded wins, even when another folder is given. After a failure the
    // skin is still null, so the next call tries the file again.
    if (!state.skin.isNull()) return true;
    std::string path = filesFolder != nullptr ? filesFolder : "";
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += "\\";
    path += "InstallerSkin.gif";
    QvString bytes;
    if (!QvFile::ReadFileIntoQvString(path.c_str(), &bytes) || bytes.GetLength() < 10) {
        QvLogPrintf("ERROR: could not read InstallerSkin from file: %s", path.c_str());
        return false;
    }
    uint8_t* bitmap = nullptr;
    int32_t size = 0;
    if (strncmp(bytes.GetCStr(), "GIF", 3) != 0 ||
        !GetBmpFromGif(reinterpret_cast<const uint8_t*>(bytes.GetCStr()), bytes.GetLength(), &bitmap, &size)) {
        QvLog("ERROR: GetBmpFromGif fld for InstallerSkin\n");
        return false;
    }
    // The decoder hands over a buffer it allocated. Its bytes are copied into the state and the
    // buffer is released straight away, so the state's vector is the one owner from here on.
    state.skinBitmap.assign(bitmap, bitmap + size);
    free(bitmap);
    // The picture from the bitmap: width and height in the header, rows bottom-up.
    const uint8_t* header = state.skinBitmap.data();
    // The four bytes are little-endian. For example 0x80, 0x02, 0, 0 gives 128 + 512 = 640.
    const int width = header[18] | header[19] << 8 | header[20] << 16 | header[21] << 24;
    const int height = header[22] | header[23] << 8 | header[24] << 16 | header[25] << 24;
    // Bitmap rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes of pixels,
    // and (15 + 3) / 4 * 4 gives a stride of 16. Without the padding each row would be read a
    // little further off than the one before.
    const int stride = (width * 3 + 3) / 4 * 4;
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // The pixels start 54 bytes in. With a height of 10, screen row 0 is read from stored row
        // 9 and screen row 9 from stored row 0.
        const uint8_t* row = header + 54 + static_cast<size_t>(height - 1 - y) * stride;
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // Each stored pixel is blue, green, red, so the bytes are taken in reverse order for qRgb.
        for (int x = 0; x < width; ++x) out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    state.skin = picture;
    state.skinWidth = width;
    state.skinHeight = height;
    return true;
}

InstallDialog::InstallDialog() { CreateFromTemplate(InstallTemplate()); }

// Undoes the registration made in OnInitDialog, so the prompts do not keep a pointer to a window
// that is gone.
InstallDialog::~InstallDialog() { Installer_SetPromptOwner(nullptr); }

void InstallDialog::SetTitleFromTexts() { setWindowTitle(QString::fromStdString(Text("dialog_title_bar"))); }

// Prepares the window once its controls exist: prompt owner, design size, skin, title and timer,
// then the invisible stops that let the keyboard reach painted items. A skin that cannot be loaded
// does not stop the dialog, since the result is not tested.
bool InstallDialog::OnInitDialog() {
    Installer_SetPromptOwner(this);
    SetColours(Qt::white, Qt::black);
    SetDesignSize(installdialog::kWindowWidth, installdialog::kWindowHeight);
    LoadInstallerSkin(Installer_GetInstallFilesFolder());
    SetTitleFromTexts();
    SetTimer(kTimerId, kTimerMillis);
    ShowControl(kIdPasswordField, false);
    // The keyboard reaches the painted buttons too, and shows where it is.
    if (QWidget* install = Control(kIdInstallNow)) install->installEventFilter(new FocusRepaint(this));
    // The stops are children found by object name, so this test keeps a second initialisation from
    // adding another set. The other methods look them up by the same names.
    if (findChild<QWidget*>(QString::number(kIdLanguageStop)) == nullptr) {
        // The painter marks the language button itself.
        auto* language = new QvPaintedStop(this, [this](int key) { return LanguageKey(key); }, false);
        language->setObjectName(QString::number(kIdLanguageStop));
        language->Place(installdialog::kLanguageButtonLeft, installdialog::kLanguageButtonTop,
                        installdialog::kLanguageButtonLeft + installdialog::kLanguageButtonWidth,
                        installdialog::kLanguageButtonTop + installdialog::kLanguageButtonHeight);
        // The two links of the sign-in page open with Enter or Space, as a
        // click opens them; they have a place once the page painted them.
        auto* licence = new QvPaintedStop(
            this, QvPaintedStop::OnEnterOrSpace([] { QvSystem::ShellOpen(Text("license_url").c_str()); }));
        licence->setObjectName(QString::number(kIdLicenceLinkStop));
        licence->hide();
        auto* create = new QvPaintedStop(
            this, QvPaintedStop::OnEnterOrSpace([] { QvSystem::ShellOpen(InstallerCreateAccountUrl().c_str()); }));
        create->setObjectName(QString::number(kIdCreateAccountLinkStop));
        create->hide();
        // Sets the Tab order as main button, language button, licence link, create-account link.
        // Each call places the second widget after the first, so the calls must stay in this
        // sequence to form one chain.
        if (QWidget* install = Control(kIdInstallNow)) QWidget::setTabOrder(install, language);
        QWidget::setTabOrder(language, licence);
        QWidget::setTabOrder(licence, create);
    }
    return true;
}

bool InstallDialog::MainButtonHasFocus() const {
    const QWidget* install = Control(kIdInstallNow);
    return install != nullptr && install->hasFocus();
}

bool InstallDialog::LanguageButtonHasFocus() const {
    const QWidget* language = findChild<QWidget*>(QString::number(kIdLanguageStop));
    return language != nullptr && language->hasFocus();
}

// Drives the painted language menu from the keyboard by turning keys into clicks for
// LanguageClick. The return value tells the stop whether the key was used. With the menu closed,
// Space, Enter and Down open it and other keys are refused.
bool InstallDialog::LanguageKey(int key) {
    InstallDialogState& state = InstallState();
    const bool choose = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!state.languageMenuOpen) {
        if (!choose && key != Qt::Key_Down) return false;
        LanguageClick(installdialog::kLanguageButtonLeft + installdialog::kLanguageButtonWidth / 2,
                      installdialog::kLanguageButtonTop + installdialog::kLanguageButtonHeight / 2);
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int last = installdialog::kLanguageCount - 1;
        int row = state.highlightedLanguageRow + (key == Qt::Key_Down ? 1 : -1);
        // No row is highlighted yet (-1) right after opening, so Down starts at the first row and
        // Up at the last. After that the clamp stops the highlight at both ends instead of
        // wrapping: Up on row 0 stays on row 0.
        if (state.highlightedLanguageRow < 0) row = key == Qt::Key_Down ? 0 : last;
        state.highlightedLanguageRow = std::clamp(row, 0, last);
        Invalidate();
        return true;
    }
    if (key == Qt::Key_Escape) {
        LanguageClick(0, 0);  // a click outside the menu closes it
        return true;
    }
    if (!choose) return false;
    const int row = state.highlightedLanguageRow;
    // Choosing with nothing highlighted just closes the menu and keeps the language.
    if (row < 0) {
        LanguageClick(0, 0);
    } else {
        // Aims at the middle of the highlighted row: one pixel of border, 20 pixels a row, 10 to
        // the centre. Row 2 is clicked at the menu top + 1 + 40 + 10, which is 51 below it. The
        // sum must follow the row geometry that LanguageRowAt uses.
        LanguageClick(installdialog::kLanguageMenuLeft + 10, installdialog::kLanguageMenuTop + 1 + 20 * row + 10);
    }
    return true;
}

void InstallDialog::PlaceEditFields(int top) {
    InstallDialogState& state = InstallState();
    // Calls with an unchanged top must do nothing: the Invalidate below would otherwise ask for
    // another paint each time, even when no field had moved.
    if (state.editFieldsTop == top) return;
    if (QWidget* email = Control(kIdEmailField)) email->move(165, top);
    if (QWidget* password = Control(kIdPasswordField)) password->move(165, top + 46);
    state.editFieldsTop = top;
    Invalidate();
}

// Names the control that should hold the keyboard now, or 0 for none. The password is tried before
// the e-mail: once the address was accepted its field is disabled and the password is the one to
// type. With single sign-on both are unavailable and the answer is 0.
int InstallDialog::NextField() const {
    // The last page waits for its OK.
    if (InstallState().page == 3) return kIdInstallNow;
    if (InstallState().page != 1) return 0;
    for (int id : {kIdPasswordField, kIdEmailField}) {
        const QWidget* field = Control(id);
        if (field != nullptr && field->isVisibleTo(this) && field->isEnabled()) return id;
    }
    return 0;
}

void InstallDialog::FocusNextField() {
    const int next = NextField();
    // Moves the focus only when the wanted field differs from the last one chosen here, so a user
    // who tabbed elsewhere is not pulled back by the next paint. A 0 is remembered too, so a field
    // that comes back later gets the focus again.
    if (next == focusedField_) return;
    focusedField_ = next;
    if (next != 0) FocusField(next);
}

// Selecting the text of an edit field lets the next typing replace it. A missing, hidden or
// disabled control is left alone, so callers need not test first.
void InstallDialog::FocusField(int id) {
    QWidget* field = Control(id);
    if (field == nullptr || !field->isVisibleTo(this) || !field->isEnabled()) return;
    field->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
}

// Gives the two link stops the rectangles of the painted link texts. OnPaint calls it after the
// painter, so the stops follow the current layout. Mouse clicks are tested against other
// rectangles, licenceLink and createAccountLink, in Click.
void InstallDialog::PlaceLinkStops() {
    const InstallDialogState& state = InstallState();
    const struct {
        int id;
        InstallRect place;
    } stops[] = {{kIdLicenceLinkStop, state.licenceText}, {kIdCreateAccountLinkStop, state.createAccountText}};
    for (const auto& stop : stops) {
        if (auto* widget = findChild<QvPaintedStop*>(QString::number(stop.id))) {
            widget->Place(stop.place.left, stop.place.top, stop.place.right, stop.place.bottom);
        }
    }
}

void InstallDialog::OnPaint(QvDc& dc) {
    InstallDialogState& state = InstallState();
    PaintInstallerWindow(*this, dc, state.page);
    PlaceLinkStops();
    // The painting shows and hides the fields: the keyboard follows once
    // it is done.
    if (NextField() != focusedField_) QTimer::singleShot(0, this, [this] { FocusNextField(); });
    if (state.contactPending) {
        // Cleared before the call is queued, so further paints before it runs do not queue the
        // question a second time.
        state.contactPending = false;
        // The question runs right after this paint, on the window's thread.
        const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
        // The modifier keys are read above, at the time of the paint, and handed over by value, so
        // releasing Ctrl or Alt before the queued call runs does not change the outcome.
        QTimer::singleShot(0, this, [this, modifiers] { ContactDataCentre(modifiers); });
    }
}

// Asks the data centre what it knows about this installer and acts on the code: 1 goes on with the
// sign-in page, 6 and 7 offer to remove an earlier host state and ask again, 8 shows the upgrade
// state, and anything else reports an error and closes the dialog. Ctrl or Alt held at the start
// first offers to drop the previous account association.
void InstallDialog::ContactDataCentre(Qt::KeyboardModifiers modifiers) {
    InstallDialogState& state = InstallState();
    if (ControlOrAlt(modifiers) && Installer_ConfirmRemovePreviousAccountAssociation()) {
        RemovePreviousInstallState();
    }
    QvString firstTouch;
    Installer_GetFirstTouchCaUrl(Installer_GetInstallFilesFolder(), &firstTouch);
    QvString secondTouch;
    const int code = Installer_ContactDatacenterAskForEmailAddr(Installer_GetInstallFilesFolder(),
                                                                firstTouch.GetCStr(), &secondTouch);
    OfferSecondTouch(secondTouch.GetCStr());
    if (code == 1) {
        // An e-mail that only the installer's name led to is no sign-in: it
        // fills the e-mail field, and the account's password or single
        // sign-on is still asked before this computer joins the account.
        if (HasKnownEmail() && !Installer_MachineHasExistingHguid()) {
            prefilledEmail_ = Installer_KnownEmail().GetCStr();
            QvLogPrintf("This computer has no host identity yet: the sign-in of %s is asked before "
                        "it is added to the account",
                        prefilledEmail_.c_str());
            SetControlText(kIdEmailField, prefilledEmail_);
            // Forgetting the address makes HasKnownEmail false, so MainButton takes the sign-in
            // path instead of starting the installation directly. The text was copied to the field
            // before this.
            Installer_KnownEmail().Set("none");
        }
        state.repaintRequested = true;
        return;
    }
    if (code == 6 || code == 7) {
        if (Installer_ConfirmRemovePreviousHostState(code)) {
            RemovePreviousInstallState();
            // The next paint sees this flag and runs the whole method again, now without the
            // previous state. Refusing the removal ends the dialog instead.
            state.contactPending = true;
            state.repaintRequested = true;
            Invalidate();
        } else {
            EndDialog(1);
        }
        return;
    }
    if (code == 8) {
        // Click ignores the main button while this is set, so the sign-in page stays open but no
        // installation can be started from it. The links and the language menu still work.
        state.pleaseUpgrade = true;
        state.contactPending = false;
        state.repaintRequested = true;
        Invalidate();
        return;
    }
    // Only codes 2 and 3 have a text of their own. The others start empty, and a result shorter
    // than 3 characters is replaced below by a general message naming the address, so the box is
    // never blank.
    std::string message = code == 2 ? Text("could_not_contact_quorvane_datacenter_err")
                          : code == 3 ? Text("date_set_wrong_err")
                                      : std::string();
    message = installdialog::ReplaceAll(message, "www.quorvane.com", firstTouch.GetCStr());
    if (message.size() < 3) {
        message = std::string("An error occurred contacting url=") + firstTouch.GetCStr() +
                  ", please try again or contact support.";
    }
    QvLogPrintf("WARNING: in qvsetup_win32 called function QvUiUtil::Installer_ContactDatacenterAskForEmailAddr "
                "which returned intVal=%d, about to pop up Windows MessageBox with utf8MsgLen=%d, utf8msg=%s",
                code, static_cast<int>(message.size()), message.c_str());
    QvMessageBox::Show(this, Text("dialog_title_bar"), message, MB_OK | MB_ICONERROR | kTopMost);
    EndDialog(1);
}

void InstallDialog::OnCommand(int id, int code) {
    if (id == kIdInstallNow) {
        // Enter, or Space on the focused main button, presses the painted
        // button of the page: Sign In or Install on the first, OK on the last.
        if (InstallState().page == 1) {
            // The press is passed on without modifiers, so Ctrl or Alt held with the key cannot
            // lead into the branch of Click that removes the account association.
            Click(installdialog::kMainButtonCentreX, installdialog::kMainButtonCentreY, Qt::NoModifier);
        } else if (InstallState().page == 3) {
            Click(installdialog::kCompletionButtonCentreX, installdialog::kCompletionButtonCentreY, Qt::NoModifier);
        }
        return;
    }
    if (id == IDOK) {
        EndDialog(1);
        return;
    }
    if (id == IDCANCEL) {
        EndDialog(0);
        return;
    }
    (void)code;
}

void InstallDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) {
    Click(design.x(), design.y(), modifiers);
}

void InstallDialog::OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) {
    // Qt reports the second press of a quick pair as a double-click instead of a press. Handling
    // it alike keeps fast clicking from losing every second click.
    Click(design.x(), design.y(), modifiers);
}

// Common entry for mouse presses, keyboard presses and the end of single sign-on, in design
// coordinates. It acts on what page 1 or page 3 shows at the point; clicks that did not return
// earlier end in LanguageClick, which is how the language menu also works on page 2.
void InstallDialog::Click(int x, int y, Qt::KeyboardModifiers modifiers) {
    InstallDialogState& state = InstallState();
    QvLogPrintf("Mouse Click at: %d,%d", x, y);
    if (state.page == 1) {
        const InstallRect& box = state.accountBox;
        // PointInBox is not given the top edge, so the top is compared separately here and for the
        // two links below.
        const bool inBox = y >= box.top && PointInBox(x, y, box.left, box.bottom, box.right);
        const bool onButton = installdialog::HitsSignInButton(x, y);
        if (HasKnownEmail() && (inBox || onButton) && ControlOrAlt(modifiers)) {
            if (Installer_ConfirmRemovePreviousAccountAssociation()) {
                RemovePreviousInstallState();
                // With the association gone, the next paint asks the data centre afresh.
                // ContactDataCentre may then find another address, or none.
                state.contactPending = true;
                state.repaintRequested = true;
                Invalidate();
            }
        } else if (onButton && !state.pleaseUpgrade) {
            const int pageBefore = state.page;
            // This can block for the whole installation and can also close the window, so both the
            // page and the visibility are looked at again afterwards.
            MainButton();
            // Only a click that started the installation goes on to the links.
            if (state.page == pageBefore || !isVisible()) return;
        }
        const InstallRect& licence = state.licenceLink;
        const InstallRect& create = state.createAccountLink;
        if (y >= licence.top && PointInBox(x, y, licence.left, licence.bottom, licence.right)) {
            QvSystem::ShellOpen(Text("license_url").c_str());
        } else if (y >= create.top && PointInBox(x, y, create.left, create.bottom, create.right)) {
            QvSystem::ShellOpen(InstallerCreateAccountUrl().c_str());
        }
    } else if (state.page == 3 && installdialog::HitsCompletionButton(x, y)) {
        QvString install;
        QvFile::GetInstallDir(&install);
        std::string folder = install.GetCStr();
        // The folder may come without a final backslash. The complete path is put in quotes
        // because it can contain spaces, which would otherwise split the command.
        if (!folder.empty() && folder.back() != '\\') folder += "\\";
        QvString command(("\"" + folder + "qvpanel.exe\"").c_str());
        QvSystem::RunCommandAsync(&command);
        QvString data;
        QvFile::GetQvDataDir(&data);
        // Joined without a separator, so this relies on the data folder ending in one, as the
        // locale path in LanguageClick does.
        const std::string reports = std::string(data.GetCStr()) + "qvreports";
        const std::string endFile = reports + "\\qvstat_endinstallmillis.txt";
        // The time is written only when the file does not exist yet, so a later installation on
        // the same computer leaves the first stamp as it was.
        if (!QvFile::FileExists(endFile.c_str())) {
            QvBestEffort(QvFile::MakeSureDirectoryExists(reports.c_str()),
                         "a write into it says when it is missing");
            const QvString millis((std::to_string(GetCurrentGmtMillis()) + "\n").c_str());
            const QvString endPath(endFile.c_str());
            QvBestEffort(QvFile::ReplaceFileThroughTemporary(&endPath, &millis, 1, 3, 100),
                         "a stamp nobody reads back");
        }
        EndDialog(1);
        return;
    }
    LanguageClick(x, y);
}

// With the menu closed, a hit on the language button opens it. With the menu open, the click
// closes it wherever it lands, and a click on a row also switches the language and stores it for
// later.
void InstallDialog::LanguageClick(int x, int y) {
    InstallDialogState& state = InstallState();
    if (!state.languageMenuOpen) {
        if (installdialog::HitsLanguageButton(x, y)) {
            state.languageMenuOpen = true;
            state.highlightedLanguageRow = -1;
            // While the menu is open the window takes all mouse events, so a click outside the
            // window can close the menu as well. The releaseMouse below is its counterpart.
            grabMouse();
            Invalidate();
        }
        return;
    }
    state.languageMenuOpen = false;
    const int row = installdialog::LanguageRowAt(x, y, false);
    // A point outside the rows gives a negative row, which skips the change. The locale is written
    // to the file only after the switch succeeded, and a failed write is logged while the new
    // language stays in use.
    if (row >= 0 && QvSystem::SetUiLocaleByIndex(static_cast<unsigned>(row))) {
        QvString data;
        QvFile::GetQvDataDir(&data);
        QvBestEffort(QvFile::MakeSureDirectoryExists(data.GetCStr()),
                     "a write into it says when it is missing");
        const std::string path = std::string(data.GetCStr()) + "qvui_installer_locale.txt";
        const QvString locale(QvSystem::GetUiLocale(false));
        const QvString localePath(path.c_str());
        if (QvFile::ReplaceFileThroughTemporary(&localePath, &locale, 1, 3, 100) !=
            QvFile::ReplaceResult::kReplaced) {
            QvLogPrintf("ERROR: could not keep the chosen language in %s", path.c_str());
        }
    }
    releaseMouse();
    Invalidate();
    // The title is not part of the painting, so it has to be fetched again separately for the new
    // language.
    SetTitleFromTexts();
}

void InstallDialog::OnMouseMove(QPoint design, Qt::KeyboardModifiers) {
    InstallDialogState& state = InstallState();
    if (!state.languageMenuOpen) return;
    const int row = installdialog::LanguageRowAt(design.x(), design.y(), true);
    // Repaints only when the highlight moves to another row, not on each mouse movement.
    if (row != state.highlightedLanguageRow) {
        state.highlightedLanguageRow = row;
        Invalidate();
    }
}

// Carries out one step of the sign-in for each press. A known e-mail on a computer with an
// identity goes straight to the installation. Otherwise step 1 sends the address to learn whether
// a password or single sign-on applies, and a later press finishes with the password, reopens the
// browser (step 4) or completes single sign-on (step 3).
void InstallDialog::MainButton() {
    InstallDialogState& state = InstallState();
    const std::string folder = Installer_GetInstallFilesFolder();
    if (HasKnownEmail()) {
        const std::string email = Installer_KnownEmail().GetCStr();
        if (!Installer_MachineHasExistingHguid()) {
            // Never reached through the data centre's question (its e-mail
            // then only fills the field): no computer joins an account here
            // without the account's sign-in.
            QvLog("ERROR: a known e-mail without a host identity; asking for the sign-in");
            Installer_KnownEmail().Set("none");
            SetControlText(kIdEmailField, email);
            Invalidate();
            return;
        }
        StartInstallation(email);
        return;
    }
    const std::string email = Trimmed(QString::fromStdString(ControlText(kIdEmailField)));
    if (!installdialog::IsCredentialTextCompliant(email)) {
        QvLog("WARNING: 50 rejected non-compliant email address");
        Installer_ShowErrorBox("Error", "BadUsernamePasswordFormat");
        FocusField(kIdEmailField);
        return;
    }
    std::string password = Trimmed(QString::fromStdString(ControlText(kIdPasswordField)));
    if (state.usesSso) {
        // Under single sign-on the password field is hidden and empty, so its content must not be
        // checked as a typed password. In step 1 the check is skipped too, because only the
        // address has been asked for.
        password = "sso";
    } else if (state.signInFlow != 1 && !installdialog::IsCredentialTextCompliant(password)) {
        QvLog("WARNING: 51 rejected non-compliant password");
        Installer_ShowErrorBox("Error", "BadUsernamePasswordFormat");
        FocusField(kIdPasswordField);
        return;
    }
    QvString firstTouch;
    Installer_GetFirstTouchCaUrl(folder.c_str(), &firstTouch);
    const std::string first = firstTouch.GetCStr();
    // The first address must contain "://ca" and must not contain "secure". Both are tested before
    // any request is sent to it, and a refusal leaves the sign-in step unchanged.
    if (first.find("secure") != std::string::npos || first.find("://ca") == std::string::npos) {
        QvLogPrintf(first.find("secure") != std::string::npos
                        ? "ERROR: bad cluster authority URL includes word secure: %s"
                        : "ERROR: bad cluster authority URL does not contain \"://ca\" - %s",
                    first.c_str());
        Installer_ShowBadClusterAuthorityUrlBox(first.c_str());
        return;
    }
    if (state.signInFlow == 1) {
        state.apiUrl = installdialog::ApiUrlForCentralAuthority(first);
        const std::string hexEmail = Hex(email);
        QvString token, apiUrlToUse, ssoUrl;
        const int response = QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session(
            folder.c_str(), state.apiUrl.c_str(), hexEmail.c_str(), nullptr, &token, &apiUrlToUse, &ssoUrl);
        // Moves on whatever the response was. The e-mail field is locked because later steps read
        // the address from it again, and it has to stay the one this reply belongs to.
        state.signInFlow = 2;
        EnableControl(kIdEmailField, false);
        if (response == 2) {
            QvLog("Success back saying installerShowPassword from "
                  "QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session");
            state.usesSso = false;
            ShowControl(kIdPasswordField, true);
            raise();
        } else if (response == 3) {
            QvLog("Success back saying installerIsSSO from "
                  "QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session");
            state.usesSso = true;
            SetControlText(kIdPasswordField, "");
            ShowControl(kIdPasswordField, false);
        } else {
            // An unexpected response is logged and then treated as a password sign-in, so the user
            // can still go on.
            QvLogPrintf("ERROR: unhandled return value from "
                        "QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session, "
                        "responseInt=%d",
                        response);
            state.usesSso = false;
            ShowControl(kIdPasswordField, true);
        }
        if (apiUrlToUse.GetLength() < 6) {
            QvLog("ERROR: AAKKZZ QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session "
                  "did not return a valid API url?");
        } else {
            // The reply names an API address, from which the second-touch address is derived.
            // OfferSecondTouch ignores it when a usable one is already stored.
            QvString derived;
            QvHttp::GetClusterAuthorityUrlFromApiUrl(apiUrlToUse.GetCStr(), &derived);
            OfferSecondTouch(derived.GetCStr());
        }
        Invalidate();
        // For a password sign-in this press is finished: the field now shown has to be filled in
        // before the next one.
        if (!state.usesSso) return;
        // OnTimer needs these three values to exchange the result later, when the local variables
        // of this press are gone.
        state.ssoHexEmail = hexEmail;
        state.ssoApiUrl = apiUrlToUse.GetCStr();
        state.ssoToken = token.GetCStr();
        const int started = Installer_CallQvuplink_AtInstallTimeAuthQuery_Finish_SignIn_Via_SSO(
            apiUrlToUse.GetCStr(), token.GetCStr(), hexEmail.c_str(), ssoUrl.GetCStr(), &state.sso);
        if (started == 0) {
            QvLogPrintf("Finish_SignIn_Via_SSO - off an running asynchronously, fileNameToWatch=%s",
                        state.sso.resultFile.GetCStr());
            state.ssoBrowserUrl = state.sso.browserUrl.GetCStr();
            // From here OnTimer watches for the result file, while another press of the button
            // opens the browser page again. A start that failed returns to the e-mail question
            // through SsoFailed.
            state.signInFlow = 4;
        } else {
            QvLogPrintf("Finish_SignIn_Via_SSO - came back synchronously as failureInt=%d", started);
            SsoFailed();
        }
        return;
    }
    if (state.usesSso) {
        if (state.signInFlow == 3) {
            SignedIn(email);
        } else if (state.signInFlow == 4) {
            QvSystem::ShellOpen(state.ssoBrowserUrl.c_str());
        } else {
            QvLogPrintf("WARNING: 2 qvuplink -at_install_time_checkauth rejected username=%s, pw=XXXX, errCode=0",
                        email.c_str());
            Installer_ShowErrorBox("Error", "unknown_error_zebra");
        }
        return;
    }
    SignInStepsAfterCredentials(email, password, first);
}

// Password sign-in in two requests: first a query whether the credentials are known as
// compromised, then the actual check. Success goes on to SignedIn; a refusal shows its message and
// leaves the page ready for another try.
void InstallDialog::SignInStepsAfterCredentials(const std::string& email, const std::string& password,
                                                const std::string& firstTouch) {
    // The stored second-touch address is used from 11 characters on, the same length
    // OfferSecondTouch asks for before it stores one. Otherwise the first address serves.
    const std::string address = Installer_SecondTouchCaUrl().GetLength() >= 11
                                    ? std::string(Installer_SecondTouchCaUrl().GetCStr())
                                    : firstTouch;
    AtInstallTimeAuthQuery query;
    query.hexEmail.Set(Hex(email).c_str());
    const int safety = query.Run(password.c_str(), Installer_GetInstallFilesFolder());
    if (safety == AtInstallTimeAuthQuery::kCompromised) {
        QvLog("ERROR: Fail on validation of compromised credentials");
        fprintf(stderr, "ERROR: Fail on validation of compromised credentials\n");
        ShowCompromisedAccountDialog(this);
        return;
    }
    // Only the compromised result stops the sign-in. Any other failure of the query is just
    // logged, and the check below decides.
    if (safety != AtInstallTimeAuthQuery::kAccepted) {
        QvLogPrintf("Warning : create account password Ping failed with code: %d", safety);
    }
    QvString secondTouch;
    const int result = Installer_CallQvuplink_AtInstallTimeCheckAuth(address.c_str(), true, email.c_str(),
                                                                     password.c_str(), &secondTouch, nullptr);
    OfferSecondTouch(secondTouch.GetCStr());
    if (result != 1) {
        QvLogPrintf("WARNING: 2 qvuplink -at_install_time_checkauth rejected username=%s, pw=XXXX, errCode=%d",
                    email.c_str(), result);
        const CheckError error = ErrorForCheck(result);
        Installer_ShowErrorBox(error.title, error.message);
        // The refused password is selected: the next one typed replaces it.
        FocusField(kIdPasswordField);
        return;
    }
    SignedIn(email);
}

// Makes the host's identity, registers it with the account, then starts the installation. The
// order matters: the registration sends the new id and key, and no files are installed for a host
// the account did not take.
void InstallDialog::SignedIn(const std::string& email) {
    QvString hguid;
    QvString privateKey;
    if (!Installer_CreateNewHguidAndPubPrivKey(&hguid, &privateKey)) {
        // No clean-up is asked for here, in contrast to the failed registration below.
        Fatal("ERROR: something went badly wrong in Installer_CreateNewHguidAndPubPrivKey Bso exiting installer.",
              false);
        return;
    }
    if (Installer_SecondTouchCaUrl().GetLength() < kUsableAddressLength) {
        QvLogPrintf("ERROR: bad global_QvInstallerSecondTouchCa_UrlStr=%s, so the following call to_D "
                    "QvUiUtil::Installer_CallQvuplink_AtInstallTimeAddHost will not work.",
                    Installer_SecondTouchCaUrl().GetCStr());
    }
    if (!Installer_CallQvuplink_AtInstallTimeAddHost(email.c_str(), hguid.GetCStr(), privateKey.GetCStr())) {
        Fatal(std::string("ERROR: something went badly wrong in_E Installer_CallQvuplink_AtInstallTimeAddHost B"
                          " so exiting installer.  datacenterUrl=") +
                  Installer_SecondTouchCaUrl().GetCStr() + ", TmpFolder=" + Installer_GetInstallFilesFolder(),
              true);
        return;
    }
    StartInstallation(email);
}

// Installs the files on the window's own thread, which blocks it until they are in place. On
// success the window turns to page 2; on failure the installer reports and exits. Callers must
// already have an e-mail and a host identity.
void InstallDialog::StartInstallation(const std::string& email) {
    InstallDialogState& state = InstallState();
    ShowControl(kIdEmailField, false);
    ShowControl(kIdPasswordField, false);
    // The in-progress panel, painted before the window's thread blocks.
    state.installPanelShown = true;
    // An ordinary Invalidate would be painted only after the installation returned, so the panel
    // has to be drawn at once.
    RepaintNow();
    if (Installer_SecondTouchCaUrl().GetLength() < kUsableAddressLength) {
        QvLog("INTERESTING: in_M Installer_CallQvuplink_AtInstallTimeAddHost_E the "
              "global_QvInstallerSecondTouchCa_UrlStr was not filled out so reading from qvinstall.xml");
        // On the path with a known e-mail no sign-in took place, so the address may still be
        // missing and is read from this computer's existing installation. The length is tested
        // again below, because that may not supply one either.
        Installer_GetThisMachinesExistingSecondTouchCaUrl();
    }
    if (Installer_SecondTouchCaUrl().GetLength() <= 9) {
        Fatal(std::string("ERROR: something went badly wrong in_K Installer_CallQvuplink_AtInstallTimeAddHost_C"
                          "global_QvInstallerSecondTouchCa_UrlStr is not long enough=") +
                  Installer_SecondTouchCaUrl().GetCStr() + ", so exiting installer.",
              true);
        return;
    }
    // Set only around this one call, and reset before the result is looked at, so success and
    // failure both leave it switched off.
    Installer_LeaveRestoreClientReopenToCaller(true);
    const bool installed = Installer_SilentlyInstallAllFiles(Installer_GetInstallFilesFolder(), email.c_str(), false);
    Installer_LeaveRestoreClientReopenToCaller(false);
    if (!installed) {
        // Nothing to analyse: the earlier suite (when there was one) is back
        // in place and running, and the account's identity stays for the next
        // attempt. The message says what could not be started again; it
        // comes first, in front, and the restore client (whose window would
        // take the keyboard) is started again only after it.
        QvLog("ERROR: the installation of the files did not go through, so exiting installer.");
        raise();
        activateWindow();
        Installer_ShowErrorMessage("Error", Installer_FailedInstallMessage());
        std::string stillClosed;
        if (!Installer_ReopenRestoreClientAfterFailedInstall(&stillClosed)) {
            Installer_ShowErrorMessage("Error", stillClosed);
        }
        g_fatalExit();
        return;
    }
    state.installPanelShown = false;
    state.page = 2;
    state.progressWidth = 2;
    // OnTimer derives the progress bar and the education picture from this moment. It is set
    // before the method returns to the event loop, so the first tick on page 2 already finds it.
    state.installStartMillis = GetCurrentGmtMillis();
    Invalidate();
}

// Returns to the e-mail question: step 1, no single sign-on, and the field open for typing again.
// The known e-mail is cleared so that the next press asks for the account afresh rather than
// taking the short way in MainButton.
void InstallDialog::SsoFailed() {
    InstallDialogState& state = InstallState();
    state.signInFlow = 1;
    state.usesSso = false;
    state.ssoHexEmail.clear();
    Installer_KnownEmail().Clear();
    EnableControl(kIdEmailField, true);
    Invalidate();
}

// Logs, shows the error, cleans up if asked, then exits. The clean-up must come before the exit
// hook, which does not return by default. Without a message key the log text itself is shown.
void InstallDialog::Fatal(const std::string& text, bool cleanUp, const char* messageKey) {
    QvLog(text.c_str());
    Installer_ShowErrorBox("Error", messageKey != nullptr ? messageKey : text.c_str());
    if (cleanUp) Installer_RemoveFailedInstallation();
    g_fatalExit();
}

// Does three jobs on one timer: it carries out requested repaints, waits for the single sign-on
// result on page 1, and advances the progress on page 2.
void InstallDialog::OnTimer(int id) {
    if (id != kTimerId) return;
    InstallDialogState& state = InstallState();
    if (state.repaintRequested) {
        state.repaintRequested = false;
        Invalidate();
    }
    if (state.page == 1 && state.usesSso && state.signInFlow == 4 && !state.sso.resultFile.IsEmpty()) {
        const char* file = state.sso.resultFile.GetCStr();
        // The sign-in in the browser reports back through this file, so its appearance is the
        // signal. Until then each tick only logs and returns.
        if (!QvFile::FileExists(file)) {
            QvLogPrintf("SSO auth popped up, waiting for this file to appear, fileName=%s", file);
            return;
        }
        QvLogPrintf("SSO results NOW_AVAILABLE_IN fileName=%s", file);
        raise();
        activateWindow();
        const int result = Installer_CallQvuplink_Final_SSO_present_code_from_file(
            state.ssoHexEmail.c_str(), state.ssoApiUrl.c_str(), state.ssoToken.c_str(), file,
            state.sso.port.GetCStr());
        // The reply has been used by now, whether it was accepted or not. Deleting it keeps it
        // from being found again.
        QvBestEffort(QvFile::ForceDeleteFile(file), "clean-up of a read reply");
        if (result == 1) {
            QvLogPrintf("SSO_auth_fully_successful, go finish the install! %s", file);
            state.sso.resultFile.Clear();
            // The step must be 3 before the click: MainButton would open the browser once more in
            // step 4. The click stands for a press of the sign-in button, so its point has to stay
            // inside that button.
            state.signInFlow = 3;
            Click(200, 377, Qt::NoModifier);
        } else {
            QvLogPrintf("SSO_auth_failed, returning to prompting for email address %s", file);
            state.sso.resultFile.Clear();
            SsoFailed();
        }
        return;
    }
    if (state.page != 2) return;
    ++state.tickCount;
    // Whole seconds since the installation finished: 4500 ms gives 4. Working from the clock
    // instead of counting ticks keeps the display right when ticks are late or lost.
    const int64_t seconds = (GetCurrentGmtMillis() - state.installStartMillis) / 1000;
    const int width = installdialog::ProgressWidthAt(seconds);
    state.educationIndex = installdialog::EducationIndexAt(seconds);
    if (state.tickCount % 6 == 0) {
        bool statsReady = false;
        if (Installer_FirstScanStatsAreReady(&statsReady)) {
            if (!statsReady && !state.serviceWarningShown) {
                // Set before the box opens, so that a tick arriving while it is up does not open a
                // second one. The warning does not hold the installer back: page 3 follows either
                // way.
                state.serviceWarningShown = true;
                Installer_ShowErrorBox("Error", "QvwardenFailedToArriveOnDisk");
            }
            state.page = 3;
            Invalidate();
        }
    }
    if (width != state.progressWidth) {
        state.progressWidth = width;
        RepaintNow();
    }
}

// Runs the dialog until it closes. The return value is true however it was closed, so a caller
// cannot tell a cancelled installer from a finished one by it.
bool win32qvsetupPopupModalInstallDialog(const char* filesFolder) {
    QvLog("Entering win32qvsetupPopupModalInstallDialog");
    // Must come before the dialog: the texts, the skin and the first address are all looked up in
    // this folder. The application object is needed first as well, since Qt widgets cannot be
    // created without it.
    Installer_SetInstallFilesFolder(filesFolder);
    QvEnsureApplication("qvsetup");
    {
        // The inner block ends the dialog's life, and with it the prompt owner registration,
        // before the function logs that it is leaving.
        InstallDialog dialog;
        dialog.DoModal();
    }
    QvLog("Leaving win32qvsetupPopupModalInstallDialog");
    return true;
}
