/*
 * Runs the downloader's main window from the sign-in through the choice of a restore to the
 * finished download. Buttons and the Enter key pass through OnCommand to Buttons, which acts by
 * g_state.screen; the sign-in leaves the token and the restore list there for Download to use. A
 * running download reports through ProgressTrampoline to OnDownloadProgress, which also runs the
 * window's events, so handlers can be entered while Download is still on the stack. The closing
 * and retry flags let such nested calls unwind. The one g_state outlives the dialog, and
 * FetcherState hands it to other code.
 */
#include "qvfetchermaindialog.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <algorithm>
#include <memory>

#include "controls/qvmessagebox.h"
#include "controls/qvpaintedstop.h"
#include "controls/qvpickers.h"
#include "files/qvfile.h"
#include "host/qvguiapp.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvfetcherpainter.h"
#include "qvfetcherskins.h"
#include "qvfetcherstate.h"
#include "qvfetchersubdialogs.h"
#include "qvfetcherunzipdialog.h"
#include "qvhttp.h"
#include "qvknownfolders.h"
#include "qvpaths.h"
#include "qvprocess.h"
#include "qvprocessid.h"
#include "startup/qvdatacenterenvironments.h"
#include "startup/qvfetcherentry.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvutil.h"

namespace {

// The design size that the Place calls count in. The lowest buttons start at 250 and are 30 high,
// so they end at 280, inside the 300.
constexpr int kDesignWidth = 568;
constexpr int kDesignHeight = 300;
constexpr int kButtonOneTop = 250;  // the painted height's measure
// The longest text taken from an input box, counted in UTF-16 units.
constexpr int kMaxTypedUnits = 2002;
// Handed to the download as its progress data; ProgressTrampoline leaves that parameter unused.
const char kProgressData[] = "Tobbo";
const char kSecondFactorData[] = "TobboExampleTwoFactorClientData";

// One state for the process, not one per dialog: what a dialog leaves here is found by the next
// one until ResetFetcherStateForTesting replaces it.
FetcherWindowState g_state;
// When set, Download calls this in place of QvHttp, with the retry loop and the messages around it
// unchanged.
FetcherDownloadCall g_downloadForTesting;

// Two hex digits for each byte, so "a@b" becomes 614062. The account, password, code and folder go
// to QvHttp in this form.
std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

QComboBox* Combo(const QvDialog& dialog, int id) {
    return qobject_cast<QComboBox*>(dialog.Control(id));
}

// The callback is a plain function without a window of its own, so it finds the window through
// g_state. With no window it answers true and the download goes on; otherwise OnDownloadProgress
// decides, and false stops the download.
bool ProgressTrampoline(int64_t elapsedMillis, int64_t bytesDone, int64_t totalBytes,
                        int /*pieceValid*/, int /*blockIndex*/, int64_t /*blockSize*/,
                        int64_t kbitsPerSecond, const char* archiveName, void* /*progressData*/) {
    FetcherMainDialog* window = g_state.mainWindow;
    return window == nullptr || window->OnDownloadProgress(elapsedMillis, bytesDone, totalBytes,
                                                           kbitsPerSecond, archiveName);
}

}  // namespace

FetcherWindowState& FetcherState() {
    return g_state;
}

void SetFetcherDownloadForTesting(FetcherDownloadCall call) {
    g_downloadForTesting = std::move(call);
}

// Does not touch g_downloadForTesting, which stays set until SetFetcherDownloadForTesting is
// called again.
void ResetFetcherStateForTesting() {
    g_state = FetcherWindowState();
}

// Cuts first and trims afterwards, so blanks at the start count towards the 2002 units.
std::string FetcherTypedText(const QvDialog& dialog, int id) {
    return qvfetch::Trim(qvfetch::Utf16Prefix(dialog.ControlText(id), kMaxTypedUnits));
}

// Takes off all slashes of both kinds at the end and adds one backslash, so "C:\a", "C:\a\" and
// "C:\a/" all give "C:\a\". An empty folder gives a lone backslash.
std::string FetcherWithSlash(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder + "\\";
}

std::string FetcherDesktopFolder() {
    return FetcherWithSlash(qvhost::GetKnownFolderPath(qvhost::QvKnownFolder::Desktop));
}

// A picker may give a host path, known by its leading "/". That one is turned into its Windows
// form; a path that cannot be turned, or does not start so, comes back as it was.
std::string FetcherSuitePath(const std::string& picked) {
    std::string windows;
    if (!picked.empty() && picked[0] == '/' && qvhost::HostPathToWindows(picked, &windows))
        return windows;
    return picked;
}

// Tries a real write instead of reading access rights. The process id in the name keeps two
// running downloaders apart: process 42 writes foo42foo.txt. A probe file that cannot be deleted
// does not change the answer.
bool FetcherFolderIsWritable(const std::string& folder) {
    if (folder.empty() || !QvFile::IsDirectory(folder.c_str()))
        return false;
    QvString test(FetcherWithSlash(folder).c_str());
    test.Append("foo");
    test.AppendUInt(QvGetCurrentProcessId());
    test.Append("foo.txt");
    if (!QvFile::WriteFileToDisk(test.GetCStr(), "12345", 4))
        return false;
    QvBestEffort(QvFile::DeleteFile(&test), "clean-up of a probe file");
    return true;
}

std::string FetcherHelpSite() {
    QvString site;
    QvFetcherDataCenterUrlWithTrailingSlash(&site, 5);
    return site.GetCStr();
}

// ---- set-up -------------------------------------------------------------------

FetcherMainDialog::FetcherMainDialog() {
    const uint32_t hidden = kStyleHidden;
    // All controls start as 1 by 1 boxes at the origin, and the Place calls below give them their
    // positions. The four hidden labels get no place.
    CreateFromTemplate(QvTemplate{
        10,
        10,
        "Quorvane Downloader",
        {
            {kIdProgressHidden, QvControlKind::kLabel, 0, 0, 1, 1, hidden, ""},
            {kIdEmailLabel, QvControlKind::kLabel, 0, 0, 1, 1, 0, ""},
            {kIdEmail, QvControlKind::kEdit, 0, 0, 1, 1, 0, ""},
            {kIdPasswordLabel, QvControlKind::kLabel, 0, 0, 1, 1, 0, ""},
            {kIdPassword, QvControlKind::kEdit, 0, 0, 1, 1, kStylePassword, ""},
            {kIdSignIn, QvControlKind::kPushButton, 0, 0, 1, 1, 0, ""},
            {kIdSignInClose, QvControlKind::kPushButton, 0, 0, 1, 1, 0, ""},
            {kIdRestoreLabel, QvControlKind::kLabel, 0, 0, 1, 1, 0, ""},
            {kIdRestoreList, QvControlKind::kComboBox, 0, 0, 1, 1, 0, ""},
            {kIdDownloadToLabel, QvControlKind::kLabel, 0, 0, 1, 1, 0, ""},
            {kIdFolder, QvControlKind::kLabel, 0, 0, 1, 1, 0, ""},
            {kIdChangeLocation, QvControlKind::kPushButton, 0, 0, 1, 1, 0, ""},
            {kIdThreadsLabel, QvControlKind::kLabel, 0, 0, 1, 1, 0, ""},
            {kIdThreadsList, QvControlKind::kComboBox, 0, 0, 1, 1, 0, ""},
            {kIdBeginDownload, QvControlKind::kPushButton, 0, 0, 1, 1, kStyleDefault, ""},
            {kIdClose, QvControlKind::kPushButton, 0, 0, 1, 1, 0, ""},
            {kIdUnzipFile, QvControlKind::kPushButton, 0, 0, 1, 1, 0, ""},
            {kIdHidden1006, QvControlKind::kLabel, 0, 0, 1, 1, hidden, ""},
            {kIdHidden1010, QvControlKind::kLabel, 0, 0, 1, 1, hidden, ""},
            {kIdHidden1012, QvControlKind::kLabel, 0, 0, 1, 1, hidden, ""},
        }});
    SetDesignSize(kDesignWidth, kDesignHeight);
    // The sign-in screen.
    Place(kIdEmailLabel, 42, 112, 120, 22);
    Place(kIdEmail, 170, 110, 260, 24);
    Place(kIdPasswordLabel, 42, 147, 120, 22);
    Place(kIdPassword, 170, 145, 260, 24);
    Place(kIdSignIn, 170, 190, 160, 30);
    Place(kIdSignInClose, 340, 190, 90, 30);
    // The restore screen.
    Place(kIdRestoreLabel, 42, 112, 120, 22);
    // The same rectangle as the e-mail box: the two screens lie on top of each other, so the
    // controls of one must be hidden while the other shows.
    Place(kIdRestoreList, 170, 110, 260, 24);
    Place(kIdDownloadToLabel, 42, 150, 120, 22);
    // Ends at 170 + 218 = 388, four units before the Change Location button. ChangeLocation moves
    // that button before it makes this label wider.
    Place(kIdFolder, 170, 150, 218, 23);
    Place(kIdChangeLocation, 392, 146, 150, 28);
    Place(kIdThreadsLabel, 42, 190, 120, 22);
    Place(kIdThreadsList, 170, 187, 150, 24);
    Place(kIdBeginDownload, 170, kButtonOneTop, 150, 30);
    Place(kIdClose, 330, kButtonOneTop, 90, 30);
    // Its right edge, 430 + 120 = 550, is also the edge that ClickLanguageMenu stretches the
    // restore list to.
    Place(kIdUnzipFile, 430, kButtonOneTop, 120, 30);
    SetColours(Qt::white, Qt::black);
}

FetcherMainDialog::~FetcherMainDialog() {
    // Another dialog may have registered itself since; its pointer must stay.
    if (g_state.mainWindow == this)
        g_state.mainWindow = nullptr;
}

void FetcherMainDialog::Place(int id, int x, int y, int width, int height) {
    if (QWidget* control = Control(id))
        control->setGeometry(x, y, width, height);
}

void FetcherMainDialog::ShowControls(std::initializer_list<int> ids, bool shown) {
    for (int id : ids)
        ShowControl(id, shown);
}

bool FetcherMainDialog::OnInitDialog() {
    // the main window, the e-mail step
    g_state.mainWindow = this;
    // Comes after the window is registered, because SignInStateEvent leaves the controls alone
    // while mainWindow is null.
    SignInStateEvent("revert_to_email_input");
    // the texts the painter draws itself
    ShowControls({kIdHidden1010, kIdHidden1012, kIdProgressHidden, kIdHidden1006}, false);
    // the known account and language
    QvString dataFolder;
    QvFile::GetQvDataDir(&dataFolder);
    QvString settings(&dataFolder);
    settings.Append("qvinfo.xml");
    if (settings.GetLength() > 4 && QvFile::FileExists(&settings)) {
        QvString login;
        QvString locale;
        QvFile::GetUniqueStrAttrFromXmlFile(settings.GetCStr(), "qvlogin", &login);
        QvFile::GetUniqueStrAttrFromXmlFile(settings.GetCStr(), "qvui_locale", &locale);
        // A missing attribute leaves the string empty, and a single character counts as no address
        // either.
        if (login.GetLength() > 1) {
            g_state.knownEmail = login.GetCStr();
            SetControlText(kIdEmail, g_state.knownEmail);
        }
        // Set before LayoutMainDialog below, which fetches the texts; set later, the window would
        // open in the former language.
        if (locale.GetLength() > 1)
            QvSystem::SetUiLocale(locale.GetCStr());
    }
    // the layout
    LayoutMainDialog();
    // the restore screen stays hidden
    ShowControls({kIdRestoreLabel, kIdRestoreList, kIdDownloadToLabel, kIdFolder, kIdChangeLocation,
                  kIdThreadsLabel, kIdThreadsList, kIdBeginDownload, kIdClose, kIdUnzipFile},
                 false);
    // From here on OnTimer does the regular repaints, the watch over the unzip and the raising of
    // the window after a single sign-on.
    SetTimer(kMainTimerId, kMainTimerMillis);
    // The painted language button takes Tab (after the window's controls)
    // and its keys.
    if (findChild<QvPaintedStop*>(QStringLiteral("language_button")) == nullptr) {
        // Found again by its object name, so a second run of OnInitDialog does not make a second
        // one. Its key handler captures this window, and so must not be called after the window is
        // gone.
        auto* language = new QvPaintedStop(this, [this](int key) { return LanguageKey(key); });
        language->setObjectName(QStringLiteral("language_button"));
        language->Place(339, 1, 463, 30);
    }
    // The caret: in the password box when the address is known, so the user
    // types the password at once; the box shows from the start then, and
    // the sign-in goes on with what was typed in it (OnCommand).
    const bool known = g_state.knownEmail.size() > 1;
    if (known) {
        EnableControl(kIdPasswordLabel, true);
        EnableControl(kIdPassword, true);
        ShowControls({kIdPasswordLabel, kIdPassword}, true);
    }
    if (QWidget* first = Control(known ? kIdPassword : kIdEmail))
        first->setFocus();
    // The focus was set just above; as in a Windows dialog procedure, false says that the default
    // focus is not wanted.
    return false;
}

// Runs at the start and again after each change of language, so it takes what it shows from
// g_state and the download folder, not from the old texts. A caption that depends on progress,
// such as that of button 1, thus survives the change.
void FetcherMainDialog::LayoutMainDialog() {
    using qvfetch::Text;
    using qvfetch::TextOr;
    setWindowTitle(QString::fromStdString(Text("MenuBarItem_QuorvaneDownloader")));
    SetControlText(kIdEmailLabel, Text("email_address"));
    SetControlText(kIdPasswordLabel, Text("password"));
    SetControlText(kIdRestoreLabel, TextOr("which_restore", "Restore:"));
    SetControlText(kIdDownloadToLabel, Text("download_to"));
    const std::string folder = global_qvfetcherDownloadFolder.GetCStr();
    // A plain comparison is enough because both sides end with one backslash. The desktop shows as
    // a word, any other folder as its path.
    SetControlText(kIdFolder, folder == FetcherDesktopFolder() ? Text("desktop") : folder);
    SetControlText(kIdChangeLocation, Text("change_location"));
    SetControlText(kIdThreadsLabel, TextOr("num_threads", "Threads:"));
    SetControlText(kIdUnzipFile, Text("unzip_file"));
    // Once an archive is there, button 1 shows the file instead of starting a download, just as
    // Buttons treats it.
    SetControlText(
        kIdBeginDownload,
        Text(g_state.downloadedPath.empty() ? "begin_download_button_text" : "show_file_but_text"));
    SetControlText(kIdClose, Text("close_but_text"));
    SetControlText(kIdSignIn, TextOr("sign_in_to_start", "Sign In to Start"));
    SetControlText(kIdSignInClose, Text("close_but_text"));
    SetControlText(kIdProgressHidden, Text("progress"));
    if (QComboBox* counts = Combo(*this, kIdThreadsList)) {
        // Without the blocker, clearing and refilling could reach OnCommand and overwrite
        // g_state.downloadCount before the current index is taken from it below.
        const QSignalBlocker quiet(counts);
        counts->clear();
        for (int count : qvfetch::kDownloadCounts) {
            std::string item = std::to_string(count);
            // The suffix is for the reader alone: OnCommand takes the count by the row's index and
            // never reads the text back.
            if (count == 8)
                item += " " + TextOr("RecommendedInParens", "(Recommended)");
            counts->addItem(QString::fromStdString(item));
        }
        counts->setCurrentIndex(qvfetch::DownloadCountIndex(g_state.downloadCount));
    }
    // The finished sentence is rebuilt in the new language from the stored size. That of a running
    // download is replaced by its next progress report.
    if (g_state.finishedTotalBytes > 0)
        g_state.progressSentence = qvfetch::FinishedSentence(g_state.finishedTotalBytes);
}

// Passes the event to the sign-in's state and makes the boxes follow it. False means that the
// state did not take the event; no control changes then.
bool FetcherMainDialog::SignInStateEvent(const std::string& name) {
    if (!g_state.signIn.Event(name))
        return false;
    if (g_state.mainWindow != nullptr) {
        const bool entered = g_state.signIn.EmailEntered();
        EnableControl(kIdEmailLabel, !entered);
        EnableControl(kIdEmail, !entered);
        // A sign-in that starts again after a password was typed keeps the
        // password box, with the keyboard in it: a user who types the
        // password again must never type it into the address box, where it
        // would show in clear and go out as an address. The address stays
        // open to change (Shift+Tab), and the next sign-in takes both, as
        // for a known account.
        QWidget* passwordBox = Control(kIdPassword);
        // Asks isHidden, not isVisible: Qt calls a control invisible as long as its window is not
        // shown, even when the control itself was not hidden.
        const bool passwordTyped = passwordBox != nullptr && !passwordBox->isHidden() &&
                                   !FetcherTypedText(*this, kIdPassword).empty();
        // After a refused password entered is false but passwordTyped true, so both boxes are
        // open. A fresh start has neither, and the password box goes. With single sign-on it goes
        // in either case.
        const bool password = !g_state.singleSignOn && (entered || passwordTyped);
        EnableControl(kIdPasswordLabel, password);
        EnableControl(kIdPassword, password);
        ShowControls({kIdPasswordLabel, kIdPassword}, password);
        // The keys go on to the box the user fills next: the password once
        // it shows, the address when the sign-in starts again without one.
        // What the box holds (a refused password) is selected, so that what
        // the user types replaces it instead of running on from its end.
        if (QWidget* next = Control(password ? kIdPassword : kIdEmail);
            next != nullptr && next->isEnabled()) {
            // Under single sign-on with the address entered, the box meant would be the locked
            // address box, so this is not reached and the focus stays where it is.
            next->setFocus();
            if (auto* edit = qobject_cast<QLineEdit*>(next))
                edit->selectAll();
        }
    }
    return true;
}

void FetcherMainDialog::ShowLocalizedMessageBox(const char* captionKey, const char* textKey,
                                                const char* value) {
    // The icon says what the caption does: an error, or news of a success.
    const uint32_t icon = std::string(captionKey) == "Error" ? MB_ICONERROR : MB_ICONINFORMATION;
    QvMessageBox::Show(this, qvfetch::Text(captionKey), qvfetch::MessageText(textKey, value),
                       MB_OK | icon);
}

// The code dialog leaves its code in g_state.collectedCode, cleared first so that an earlier code
// cannot pass for a new one. False needs both a nonzero dialog result and no code, and *code then
// keeps its "err_not_filled_out"; a code that is there counts whatever the result was.
bool FetcherMainDialog::EnterTwoFactor(std::string* code) {
    *code = "err_not_filled_out";
    g_state.collectedCode.clear();
    const int result = FetcherCodeDialog(this).DoModal();
    if (result != 0 && g_state.collectedCode.empty())
        return false;
    *code = g_state.collectedCode;
    return true;
}

// ---- commands -----------------------------------------------------------------

void FetcherMainDialog::keyPressEvent(QKeyEvent* event) {
    // The Enter key of the number pad carries KeypadModifier, so it is let through as well. Enter
    // with Ctrl, Alt or Shift goes on to QvDialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)) {
        // Enter runs the sign-in step, whichever button has the focus.
        g_state.enterPressed = true;
        OnCommand(IDOK, kBnClicked);
        return;
    }
    QvDialog::keyPressEvent(event);
}

void FetcherMainDialog::resizeEvent(QResizeEvent* event) {
    QvLogPrintf("Got Resize to width=%d, height=%d", event->size().width(), event->size().height());
    QvDialog::resizeEvent(event);
}

// Takes list choices into g_state, opens the folder and unzip dialogs and leaves the rest to
// Buttons. While enterPressed is set, those two dialogs are passed over and any id goes on to
// Buttons, which is where the flag is taken back.
void FetcherMainDialog::OnCommand(int id, int code) {
    (void)code;
    if (id == kIdThreadsList || id == kIdRestoreList) {
        QComboBox* list = Combo(*this, id);
        const int index = list != nullptr ? list->currentIndex() : -1;
        if (index >= 0 && id == kIdThreadsList && index < 12)
            g_state.downloadCount = qvfetch::kDownloadCounts[index];
        // An index without a name behind it is ignored, so selectedIndex and selectedName stay a
        // pair.
        if (index >= 0 && id == kIdRestoreList &&
            index < static_cast<int>(g_state.restoreNames.size())) {
            g_state.selectedIndex = index;
            g_state.selectedName = g_state.restoreNames[index];
        }
    } else if (id == kIdChangeLocation && !g_state.enterPressed) {
        ChangeLocation();
        return;
    } else if (id == kIdUnzipFile && !g_state.enterPressed) {
        // One unzip dialog at a time: events still run while it is open, so this command can come
        // in again.
        if (g_state.unzipDialog != nullptr)
            return;
        // A finished download becomes the file to unzip; without one, the earlier choice stays.
        if (!g_state.downloadedPath.empty())
            g_state.zipFile = g_state.downloadedPath;
        FetcherUnzipDialog dialog(this);
        dialog.DoModal();
        // The dialog lives on this stack frame. OnTimer calls through the pointer, so it must be
        // null before the frame ends.
        g_state.unzipDialog = nullptr;
        return;
    }
    if (id == kIdBeginDownload || id == kIdClose || id == kIdSignIn || id == kIdSignInClose ||
        g_state.enterPressed)
        Buttons(id);
}

// May be called from events that run inside Download. closing_ makes OnDownloadProgress answer
// false and Download leave without a message; cancelRetry_ ends the wait in WaitBeforeRetry.
void FetcherMainDialog::Close() {
    closing_ = true;
    cancelRetry_ = true;
    EndDialog(0);
}

// The order of the checks decides what a press means: first a waiting retry, then Enter or Close,
// then a finished archive to show, then the sign-in steps, and last the action of the current
// screen. id is a control's, IDOK for Enter, or 0 from OnTimer.
void FetcherMainDialog::Buttons(int id) {
    // A button pressed while a failed download waits to be tried again
    // cancels the retry.
    if (retryPending_) {
        if (id == kIdBeginDownload)
            cancelRetry_ = true;
        else if (id == kIdClose || id == kIdSignInClose)
            Close();
        // Returns for the other ids too. Going on would start a second download inside the one
        // that is waiting.
        return;
    }
    bool signInClick = id == kIdSignIn;
    // With the flag set, Close is not looked at, so Enter cannot close the window. IDOK counts as
    // a click on Sign In; the 0 from OnTimer does not.
    if (g_state.enterPressed) {
        g_state.enterPressed = false;
        signInClick = id == IDOK;
    } else if (id == kIdClose || id == kIdSignInClose) {
        Close();
        return;
    }
    // Comes before the sign-in steps, so a press after the download neither checks the account nor
    // downloads again.
    if (!g_state.downloadedPath.empty()) {
        ShowFileInFolder();
        return;
    }
    const std::string email = FetcherTypedText(*this, kIdEmail);
    const std::string hexEmail = Hex(email);
    if (signInClick) {
        if (!qvfetch::EmailIsAcceptable(email)) {
            SignInStateEvent("revert_to_email_input");
            ShowLocalizedMessageBox("Error", "SignInBadUsernamePassword", nullptr);
            return;
        }
        if (!ClassifyAccount(email, hexEmail))
            return;
    }
    // E-mail, then password. A password typed into the box shown from the
    // start (the known account) is used at once; a box that only now
    // appears waits for the user.
    QWidget* passwordBox = Control(kIdPassword);
    const bool passwordTyped = passwordBox != nullptr && !passwordBox->isHidden() &&
                               !FetcherTypedText(*this, kIdPassword).empty();
    // passwordTyped was read before this event, since the event may show the box. On a first
    // sign-in the click ends here with the password box now open; on the next one passwordTyped is
    // true, and the code goes on whatever the event answers.
    if (SignInStateEvent("email_entered") && !g_state.singleSignOn && !passwordTyped)
        return;
    // A mere filler under single sign-on: SignInWithPassword does not send it then.
    std::string password = "NULL";
    if (!g_state.singleSignOn) {
        password = FetcherTypedText(*this, kIdPassword);
        // Begin Download passes here as well, so the hidden password box must keep its text on the
        // restore screen. An unacceptable one leads back to the e-mail step.
        if (!qvfetch::PasswordIsAcceptable(password)) {
            SignInStateEvent("revert_to_email_input");
            ShowLocalizedMessageBox("Error", "SignInBadUsernamePassword", nullptr);
            return;
        }
    }
    const std::string hexPassword = Hex(password);
    const std::string hexFolder = Hex(global_qvfetcherDownloadFolder.GetCStr());
    if (g_state.screen == kScreenSignIn)
        SignInWithPassword(email, hexEmail, hexPassword);
    else if (g_state.screen == kScreenRestoreChoice)
        Download(hexEmail, hexFolder);
    else
        ShowLocalizedMessageBox("Error", "unknown_error_occurred_2", nullptr);
}

// What kind of account is this? False when the click ends here.
bool FetcherMainDialog::ClassifyAccount(const std::string& email, const std::string& hexEmail) {
    QvString token;
    QvString apiUrlNext;
    QvString ssoUrl;
    // The null password asks what kind of account this is: 2 stands for a password, 3 for single
    // sign-on and 9 for a service that was not reached. Of all results 9 alone ends the click; one
    // not listed leaves singleSignOn as it was.
    const int result = QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
        global_currentFirstTouchApiServerUrl.GetCStr(), hexEmail.c_str(), nullptr, &token,
        &apiUrlNext, &ssoUrl);
    if (result == 2) {
        QvLogPrintf("EmailAddr=%s requires a password", email.c_str());
        g_state.singleSignOn = false;
    } else if (result == 3) {
        QvLogPrintf("EmailAddr=%s is SSO (Single Sign On)", email.c_str());
        g_state.singleSignOn = true;
        // Single sign-on is handed the program's own path, as it needs a copy of it. One shorter
        // than 5 characters counts as not found.
        if (global_qvfetcherOwnExecutablePath.GetLength() < 5) {
            QvLogPrintf(
                "ERROR: global_fileNameOfThreadExecutable not setup correctly, cannot do SSO for "
                "emailAddr=%s which "
                "is SSO (Single Sign On)",
                email.c_str());
        } else {
            QvString credential;
            const int sso = QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO(
                global_qvfetcherOwnExecutablePath.GetCStr(), apiUrlNext.GetCStr(), token.GetCStr(),
                hexEmail.c_str(), ssoUrl.GetCStr(), &credential);
            // The sign-on may have left another window in front. The flag has OnTimer raise this
            // one once more, after the click has been dealt with.
            raise();
            activateWindow();
            g_state.raiseAfterSignOn = true;
            if (sso == 1) {
                g_state.authToken = credential.GetCStr();
                // The credential signs the account in: only its length reaches the log.
                QvLogPrintf(
                    "SUCCESS: presented SSO credentials for emailAddr=%s and successfully got back "
                    "a "
                    "v5AuthCredential of length %d",
                    email.c_str(), credential.GetLength());
                // The restore list and the download must go to the data centre that holds this
                // account; it is worked out from the API address the session call returned.
                QvString dataCentre;
                QvHttp::GetClusterAuthorityUrlFromApiUrl(apiUrlNext.GetCStr(), &dataCentre);
                global_currentDataCenterUrl.Set(&dataCentre);
            } else if (sso == 8) {
                QvLogPrintf(
                    "ERROR: presented SSO credentials for emailAddr=%s but got back a "
                    "TIMEOUT_ERR_SSO",
                    email.c_str());
                ShowLocalizedMessageBox("Error", "SignInBadUsernamePassword", nullptr);
            } else {
                QvLogPrintf(
                    "ERROR: presented SSO credentials for emailAddr=%s which is SSO (Single Sign "
                    "On) and received "
                    "errorNum=%d",
                    email.c_str(), sso);
            }
        }
    } else if (result == 9) {
        SignInStateEvent("revert_to_email_input");
        ShowLocalizedMessageBox("Error", "SignInCouldNotReachDatacenter", nullptr);
        return false;
    }
    return true;
}

// Sign-in on screen 0 and the restore list.
void FetcherMainDialog::SignInWithPassword(const std::string& email, const std::string& hexEmail,
                                           const std::string& hexPassword) {
    // Emptied first, as the names are appended below and a second sign-in would otherwise list
    // them twice.
    g_state.restoreNames.clear();
    g_state.stillPreparing.clear();
    // Stays 0 when no list could be asked for, becomes 11 when the user cancels the code, and is
    // otherwise the result of the list call.
    int outcome = 0;
    // Under single sign-on ClassifyAccount has already dealt with the token, so the password step
    // is skipped.
    bool listNext = g_state.singleSignOn;
    if (!listNext) {
        QvString token;
        QvString apiUrlNext;
        QvString ssoUrl;
        const int result = QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
            global_currentFirstTouchApiServerUrl.GetCStr(), hexEmail.c_str(), hexPassword.c_str(),
            &token, &apiUrlNext, &ssoUrl);
        g_state.signInApiUrl = apiUrlNext.GetCStr();
        if (result == 1) {
            g_state.authToken = token.GetCStr();
            listNext = true;
        } else if (result == 4 || result == 5) {
            // Results 4 and 5 both ask for a second factor, 5 for a time-based code. The token so
            // far, the account and the password stay in g_state, within reach of the code dialog
            // for a resend.
            g_state.authToken = token.GetCStr();
            g_state.timeBasedCode = result == 5;
            g_state.hexEmail = hexEmail;
            g_state.hexPassword = hexPassword;
            std::string code;
            if (!EnterTwoFactor(&code)) {
                QvLog(
                    "ERROR: result from myEnterTwoFactorCallback was false, indicating that the "
                    "SMS entry was "
                    "cancelled by the user");
                outcome = 11;
            } else {
                const std::string tokenNow = g_state.authToken;  // a resend replaces it
                QvString secondToken;
                const int second = QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor(
                    hexEmail.c_str(), Hex(code).c_str(), result == 4, &secondToken,
                    g_state.signInApiUrl.c_str(), tokenNow.c_str());
                // The token of the first step is replaced only now; the one from the second factor
                // is what the list and the download use.
                if (second == 1) {
                    g_state.authToken = secondToken.GetCStr();
                    listNext = true;
                } else {
                    QvLogPrintf(
                        "ERROR: result from "
                        "QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor was not 1, "
                        "responseInt=%d",
                        second);
                }
            }
        } else if (result == 7) {
            SignInStateEvent("revert_to_email_input");
            ShowLocalizedMessageBox("Error", "SignInBadUsernamePassword", nullptr);
            return;
        } else if (result == 9) {
            SignInStateEvent("revert_to_email_input");
            ShowLocalizedMessageBox("Error", "SignInCouldNotReachDatacenter", nullptr);
            return;
        } else if (result == 11) {
            // Like 7 and 9 this is told to the user here and skips SignInOutcome. It is the
            // session call's own 11, not the outcome 11 set above for a cancelled code.
            SignInStateEvent("revert_to_email_input");
            FetcherSignInAlertDialog(this).DoModal();
            return;
        } else {
            QvLogPrintf(
                "ERROR: result from QvHttp::QvDownloadZip_SignIn_Via_r7_create_session KAB67 was "
                "unexpected=%d",
                result);
        }
    }
    if (listNext) {
        QvString reply;
        QvString newest;
        QvStringVector ready;
        QvStringVector preparing;
        outcome = QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken(
            global_currentDataCenterUrl.GetCStr(), hexEmail.c_str(), g_state.authToken.c_str(),
            &reply, &newest, &ready, &preparing);
        // The whole reply is kept because Download hands it back to QvHttp. The names of finished
        // restores fill the list, those still in preparation go into a message, and the newest is
        // the one to preselect.
        g_state.restoreListReply = reply.GetCStr();
        for (int i = 0; i < ready.GetCount(); ++i)
            g_state.restoreNames.push_back(ready.GetAt(i)->GetCStr());
        for (int i = 0; i < preparing.GetCount(); ++i)
            g_state.stillPreparing.push_back(preparing.GetAt(i)->GetCStr());
        g_state.selectedName = newest.GetCStr();
    }
    (void)email;
    SignInOutcome(outcome);
}

// What the sign-in ended with.
void FetcherMainDialog::SignInOutcome(int outcome) {
    if (outcome == 1) {
        EnableControl(kIdEmail, false);
        EnableControl(kIdPassword, false);
    }
    // Shown for a successful sign-in too, before the restore screen opens: these restores are
    // missing from its list, and the message tells why.
    if (!g_state.stillPreparing.empty()) {
        const std::string lines =
            qvfetch::StillPreparedLines(g_state.stillPreparing, qvfetch::Text("created_on"));
        ShowLocalizedMessageBox("Error", "some_zip_file_restores_not_fully_prepared",
                                lines.c_str());
    }
    if (outcome == 1) {
        OpenRestoreScreen();
        return;
    }
    // An empty key means that there is nothing to show. revert opens the address box again, before
    // the message appears; the download folder is passed along for texts that name it.
    const qvfetch::ResultMessage message =
        qvfetch::SignInOutcomeMessage(outcome, !g_state.stillPreparing.empty());
    if (message.revert)
        SignInStateEvent("revert_to_email_input");
    if (!message.key.empty()) {
        ShowLocalizedMessageBox(message.captionKey.c_str(), message.key.c_str(),
                                message.value == qvfetch::MessageValue::kDownloadFolder
                                    ? global_qvfetcherDownloadFolder.GetCStr()
                                    : nullptr);
    }
}

void FetcherMainDialog::OpenRestoreScreen() {
    ShowControls({kIdSignIn, kIdSignInClose}, false);
    // Disabled as well as hidden, so the sign-in boxes take no input on this screen. Their texts
    // stay, and Buttons reads them again.
    for (int id : {kIdEmailLabel, kIdEmail, kIdPasswordLabel, kIdPassword})
        EnableControl(id, false);
    ShowControls({kIdEmailLabel, kIdEmail, kIdPasswordLabel, kIdPassword}, false);
    ShowControl(kIdRestoreLabel, true);
    // Kept for ClickLanguageMenu, which narrows the list while the languages are open. It is taken
    // before the list may be widened below, so the width is 430 - 170 = 260.
    const QvDesignRect list = ControlRect(kIdRestoreList);
    g_state.listLeft = list.left;
    g_state.listTop = list.top;
    g_state.listWidth = list.right - list.left;
    g_state.listHeight = list.bottom - list.top;
    ShowControls({kIdRestoreList, kIdDownloadToLabel, kIdFolder, kIdChangeLocation, kIdThreadsLabel,
                  kIdThreadsList, kIdBeginDownload, kIdClose, kIdUnzipFile},
                 true);
    QComboBox* restores = Combo(*this, kIdRestoreList);
    const std::string preselected = g_state.selectedName;
    int selected = 0;
    if (restores != nullptr) {
        // Refilling must not count as the user's choice: a change reaching OnCommand would
        // overwrite selectedName.
        const QSignalBlocker quiet(restores);
        restores->clear();
        bool widened = false;
        for (size_t i = 0; i < g_state.restoreNames.size(); ++i) {
            const std::string& name = g_state.restoreNames[i];
            restores->addItem(QString::fromStdString(name));
            // The loop does not stop at a match, so of two equal names the later one is selected.
            // A name that is not in the list leaves the first row.
            if (name == preselected)
                selected = static_cast<int>(i);
            // One name longer than 30 units widens the list, and once is enough. It then ends at
            // 170 + 358 = 528, inside the 568 of the window.
            if (!widened && qvfetch::Utf16Length(name) > 30) {
                widened = true;
                restores->resize(358, restores->height());
            }
        }
        restores->setCurrentIndex(selected);
    }
    // Set here because the blocker kept OnCommand from doing it. An empty list gives index 0 with
    // an empty name.
    g_state.selectedIndex = selected;
    g_state.selectedName = selected < static_cast<int>(g_state.restoreNames.size())
                               ? g_state.restoreNames[selected]
                               : "";
    raise();
    // From now on the last step of Buttons starts the download instead of the sign-in.
    g_state.screen = kScreenRestoreChoice;
    Invalidate();
}

// The download, tried again after a pause while its failure may pass by
// itself; any other result is shown at once.
void FetcherMainDialog::Download(const std::string& hexEmail, const std::string& hexFolder) {
    const QvString executable(global_qvfetcherOwnExecutablePath.GetCStr());
    // An empty path is passed on as null, and the download then runs without worker programs.
    const bool haveExecutable = !executable.IsEmpty();
    QvLogPrintf(
        "QuorvaneWhiteDownloaderDialogCallback (processid=%u) - about to START_loop calling "
        "QvHttp::DownloadLastZipFileRestore with numThreads=%d and nameOfExecutableForThreads=%s",
        QvGetCurrentProcessId(), g_state.downloadCount,
        haveExecutable ? executable.GetCStr() : "NULL");
    // Copies, since OnDownloadProgress runs window events that may change g_state. All tries thus
    // use the same account, token, archive and folder.
    const QvString dataCentre(&global_currentDataCenterUrl);
    const QvString email(hexEmail.c_str());
    const QvString token(g_state.authToken.c_str());
    const QvString name(g_state.selectedName.c_str());
    const QvString folder(hexFolder.c_str());
    const QvString reply(g_state.restoreListReply.c_str());
    QvString finalPath;
    int result = 0;
    // attempt counts from 1 and the delay is asked for the try to come: after the first failure
    // that is DownloadRetryDelayMillis(2). A negative delay means that no try is left, and the
    // last result is then shown.
    for (int attempt = 1;; ++attempt) {
        result = g_downloadForTesting
                     ? g_downloadForTesting(&finalPath)
                     : QvHttp::DownloadNamedZipFileRestore_Via_authToken(
                           &dataCentre, &email, &token, &name, &folder, g_state.downloadCount,
                           haveExecutable ? &executable : nullptr, ProgressTrampoline,
                           const_cast<char*>(kProgressData), &finalPath, &reply, nullptr,
                           const_cast<char*>(kSecondFactorData));
        // A closed window ends the loop whatever the result, as does success or a failure that
        // waiting cannot mend.
        if (closing_ || !qvfetch::DownloadResultIsTransient(result))
            break;
        const int64_t delay = qvfetch::DownloadRetryDelayMillis(attempt + 1);
        if (delay < 0)
            break;
        QvLogPrintf(
            "QuorvaneWhiteDownloaderDialogCallback (processid=%u) - about to CONTINUE_loop to call "
            "on formerly fatal "
            "error: %d, so now about to call_again QvHttp::DownloadLastZipFileRestore with "
            "numThreads=%d and "
            "nameOfExecutableForThreads=%s, after a pause of %lld ms (attempt %d of %d)",
            QvGetCurrentProcessId(), result, g_state.downloadCount,
            haveExecutable ? executable.GetCStr() : "NULL", static_cast<long long>(delay),
            attempt + 1, qvfetch::kDownloadAttempts);
        // A cancelled wait keeps the result of the failed try, so the user still gets its message
        // below.
        if (!WaitBeforeRetry(delay)) {
            QvLog(
                "QuorvaneWhiteDownloaderDialogCallback - the user cancelled the download's retry");
            break;
        }
    }
    // The user has closed the window, so there is no message box and no repaint.
    if (closing_)
        return;
    const qvfetch::ResultMessage message = qvfetch::DownloadResultMessage(result);
    // Replaces the path that OnDownloadProgress put together from folder and name with the one the
    // download reports.
    if (result == 1)
        g_state.downloadedPath = finalPath.GetCStr();
    if (message.revert)
        SignInStateEvent("revert_to_email_input");
    if (!message.key.empty()) {
        ShowLocalizedMessageBox(message.captionKey.c_str(), message.key.c_str(),
                                message.value == qvfetch::MessageValue::kDownloadFolder
                                    ? global_qvfetcherDownloadFolder.GetCStr()
                                    : nullptr);
    }
    RepaintNow();
}

// Waits before the next try with the window working: the rate line counts
// down and button 1 offers to cancel. False when cancelled or closed.
bool FetcherMainDialog::WaitBeforeRetry(int64_t millis) {
    // Set before any event can run, so that Buttons takes a press during the wait as a cancel and
    // not as a new download.
    retryPending_ = true;
    cancelRetry_ = false;
    // The caption and the visibility are put back after the wait; while a download runs,
    // OnDownloadProgress has the button hidden.
    const std::string buttonText = ControlText(kIdBeginDownload);
    const bool buttonShown =
        Control(kIdBeginDownload) != nullptr && !Control(kIdBeginDownload)->isHidden();
    SetControlText(kIdBeginDownload, qvfetch::TextOr("cancel_button_text", "Cancel"));
    ShowControl(kIdBeginDownload, true);
    qvhost::QvClock* clock = qvhost::GetClock();
    // The end is fixed once on the monotonic clock, so slow event handling does not lengthen the
    // wait and a changed system time does not disturb it.
    const int64_t end = clock->MonotonicMilliseconds() + millis;
    for (int64_t left = millis; left > 0 && !cancelRetry_;
         left = end - clock->MonotonicMilliseconds()) {
        // Rounded up to whole seconds: 4,001 ms shows 5, 1,000 ms shows 1, and the line does not
        // fall to 0 while time is left.
        g_state.rateSentence = qvfetch::FillPlaceholders(
            qvfetch::Text("download_retry_sentence"),
            {{"%NUM_SECONDS_REMAINING%", qvfetch::Number((left + 999) / 1000)}});
        RepaintNow();
        // Without this call the cancel button would be dead during the wait. The sleep after it is
        // at most 100 ms, or the time left if that is less, so a press is soon noticed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        clock->SleepMilliseconds(std::min<int64_t>(left, 100));
    }
    SetControlText(kIdBeginDownload, buttonText);
    ShowControl(kIdBeginDownload, buttonShown);
    retryPending_ = false;
    // Close sets cancelRetry_ too, so a closed window also gives false; Download tells the two
    // apart by closing_.
    return !cancelRetry_;
}

void FetcherMainDialog::ShowFileInFolder() {
    const std::string& path = g_state.downloadedPath;
    QvLogPrintf("Showing the downloaded file: explorer.exe /select,%s", path.c_str());
    // The file manager opens the archive's folder.
    const size_t slash = path.find_last_of("\\/");
    // C:\a\b.zip gives C:\a, and a path without a slash is used whole. If the folder has no host
    // path, nothing is opened.
    const std::string folder = slash == std::string::npos ? path : path.substr(0, slash);
    std::string host;
    if (qvhost::WindowsPathToHost(folder, &host))
        qvhost::OpenWithHostOpener(host);
}

// Change Location.
void FetcherMainDialog::ChangeLocation() {
    std::string folder = FetcherSuitePath(
        QvPickers::BrowseForFolder(this, qvfetch::Text("pick_a_directory_to_download_into"),
                                   global_qvfetcherDownloadFolder.GetCStr()));
    // The slashes go first, so the check for an empty folder covers both a cancelled picker and a
    // pick of slashes alone.
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    if (folder.empty())
        return;
    // Tested before the folder is taken over, so after a refusal the previous one is still in use.
    if (!FetcherFolderIsWritable(folder)) {
        ShowLocalizedMessageBox("Error", "could_not_read_write_local_dest_dir", folder.c_str());
        return;
    }
    // Stored with one backslash at the end, which LayoutMainDialog relies on when it compares it
    // with the desktop.
    global_qvfetcherDownloadFolder.Set((folder + "\\").c_str());
    QvLogPrintf("User just chose new dest dir to be: %s", global_qvfetcherDownloadFolder.GetCStr());
    SetControlText(kIdFolder, global_qvfetcherDownloadFolder.GetCStr());
    // Counts the backslash too: C:\Users\Al\Desk makes 17 units with it and so is already a long
    // folder.
    const int units = qvfetch::Utf16Length(folder + "\\");
    if (units > 16) {
        g_state.longFolder = true;
        // Moves the button from beside the label to below it. The label may grow to 170 + 335 =
        // 505, past the 392 where the button stood.
        if (QWidget* change = Control(kIdChangeLocation))
            change->move(212, 253 - 70);
    }
    // longFolder is never taken back here, so the button stays below for a short folder chosen
    // later; the label's width still follows each new path, wide from 24 units on.
    if (g_state.longFolder) {
        if (QWidget* label = Control(kIdFolder))
            label->resize(units > 23 ? 335 : 218, 23);
    }
}

// ---- progress -----------------------------------------------------------------

bool FetcherMainDialog::OnDownloadProgress(int64_t elapsedMillis, int64_t bytesDone,
                                           int64_t totalBytes, int64_t kbitsPerSecond,
                                           const char* archiveName) {
    // The elapsed time also tells the kind of report: 0 is the start, which sets up the screen; 1
    // changes no text and just repaints; any other value is progress, or the end once all bytes
    // are there. A retried download can send the start again.
    if (elapsedMillis == 0) {
        g_state.screen = kScreenDownloading;
        ShowControls(
            {kIdProgressHidden, kIdHidden1006, kIdHidden1010, kIdHidden1012, kIdEmail, kIdPassword,
             kIdDownloadToLabel, kIdFolder, kIdChangeLocation, kIdThreadsLabel, kIdThreadsList,
             kIdRestoreLabel, kIdRestoreList, kIdSignIn, kIdSignInClose},
            false);
        ShowControls({kIdBeginDownload, kIdClose, kIdUnzipFile}, true);
        SetControlText(kIdBeginDownload, "Pause");
        ShowControls({kIdBeginDownload, kIdEmailLabel, kIdPasswordLabel}, false);
        const qvfetch::ArchiveDisplay display = qvfetch::DisplayArchiveName(
            archiveName != nullptr ? archiveName : "", QvSystem::GetUiLocale(false));
        g_state.archiveName = display.text;
        // Once an archive name was long, the flag stays set through later starts.
        g_state.longName = g_state.longName || display.longName;
        const qvfetch::ProgressView view = qvfetch::StartView(totalBytes);
        g_state.progressSentence = view.progressSentence;
        g_state.rateSentence = view.rateSentence;
        g_state.progressValue = view.progressValue;
    } else if (elapsedMillis != 1 && bytesDone >= totalBytes) {
        // Kept so that LayoutMainDialog can write the finished sentence again in another language.
        g_state.finishedTotalBytes = totalBytes;
        g_state.progressSentence = qvfetch::FinishedSentence(totalBytes);
        g_state.rateSentence = "Successful!";
        SetControlText(kIdBeginDownload, qvfetch::Text("show_file_but_text"));
        ShowControl(kIdBeginDownload, true);
        QvString folder(&global_qvfetcherDownloadFolder);
        folder.RemoveTrailingSlash();
        g_state.downloadedPath =
            std::string(folder.GetCStr()) + "\\" + (archiveName != nullptr ? archiveName : "");
        g_state.progressValue = 301;
        g_state.screen = kScreenFinished;
        RepaintNow();
        // The archive is complete, so no events are run here and a closed window no longer
        // matters.
        return true;
    } else if (elapsedMillis != 1) {
        const qvfetch::ProgressView view =
            qvfetch::RunningView(bytesDone, totalBytes, kbitsPerSecond);
        g_state.progressSentence = view.progressSentence;
        g_state.rateSentence = view.rateSentence;
        g_state.progressValue = view.progressValue;
    }
    RepaintNow();
    // Keeps the window alive during the download: clicks, the timer and Close are handled inside
    // this call. Handlers must therefore expect Download to be still running beneath them.
    QCoreApplication::processEvents();
    // Closing the window pauses the download, which then ends.
    return !closing_;
}

// ---- painting, timer and mouse ----------------------------------------------

void FetcherMainDialog::OnPaint(QvDc& dc) {
    PaintFetcherMainWindow(dc);
}

void FetcherMainDialog::OnTimer(int id) {
    if (id != kMainTimerId)
        return;
    int64_t& ticks = g_state.ticks;
    ++ticks;
    // Starts again at 1, not 0, as 0 would count as a multiple of all the intervals below.
    if (ticks > (int64_t{1} << 30))
        ticks = 1;
    // The main window is repainted on each 30th tick, the unzip dialog on each 15th.
    if (ticks % 30 == 0) {
        Invalidate();
        if (g_state.unzipDialog != nullptr)
            g_state.unzipDialog->Invalidate();
    }
    if (ticks % 15 == 0 && g_state.unzipDialog != nullptr)
        g_state.unzipDialog->Invalidate();
    // The unzip is looked at on each 10th tick, with true passed on each 1000th. When the watch
    // answers true, the rest of this tick is dropped; the flags checked below keep until the next
    // one.
    if (ticks % 10 == 0 && FetcherWatchUnzip(ticks % 1000 == 0))
        return;
    if (g_state.raiseAfterSignOn) {
        QvLog("Raising top level window after SSO authentication");
        raise();
        g_state.raiseAfterSignOn = false;
    }
    // The id 0 matches no button, so the flag alone drives this press, and it does not count as a
    // click on Sign In.
    if (g_state.enterPressed)
        Buttons(0);
}

void FetcherMainDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) {
    QvLogPrintf("WhiteControlPanelDialog MouseClick at x=%d, y=%d", design.x(), design.y());
    switch (qvfetch::HitTestMain(design.x(), design.y())) {
        case qvfetch::MainHit::kHelpCorner:
            QvSystem::ShellOpen(
                qvfetch::HelpPageUrl(FetcherHelpSite(), QvSystem::GetUiLocale(false), false)
                    .c_str());
            break;
        case qvfetch::MainHit::kDataCentreHotspot:
            // A plain click here does nothing; the data centre dialog opens with Ctrl or Alt held.
            if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
                FetcherDataCentreDialog(this).DoModal();
            break;
        default:
            break;
    }
    // Passed on whatever was hit, because an open language list must close wherever the click
    // lands.
    ClickLanguageMenu(design);
}

// Qt sends a double-click in place of the second press, so without this the second of two quick
// clicks would be lost.
void FetcherMainDialog::OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) {
    OnLButtonDown(design, modifiers);
}

// The first click on the button opens the list; the next one, wherever it falls, closes it and
// takes the row under it, if there is one. LanguageKey comes through here as well, so mouse and
// keyboard share one path.
void FetcherMainDialog::ClickLanguageMenu(QPoint design) {
    QWidget* list = Control(kIdRestoreList);
    const bool listVisible = list != nullptr && !list->isHidden();
    if (!g_state.languageMenuOpen) {
        if (qvfetch::HitTestMain(design.x(), design.y()) != qvfetch::MainHit::kLanguageButton)
            return;
        g_state.languageMenuOpen = true;
        g_state.hoverRow = -1;
        // With the mouse grabbed, clicks over other controls come here too and can close the list.
        // releaseMouse below is its counterpart.
        grabMouse();
        // The restore list is narrowed, not hidden: min(260, 339 - 170 - 4) = 165 wide, so it ends
        // at 335, just short of the painted languages.
        if (listVisible)
            list->setGeometry(g_state.listLeft, g_state.listTop,
                              std::min(g_state.listWidth, 339 - g_state.listLeft - 4),
                              g_state.listHeight);
        // The list is painted on the window: a control standing where it is
        // painted would cover its rows, so it steps aside while it is open.
        const QRect painted(339, 30, 126, 223);
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Controls that are hidden already are not noted down, so closing the list does not
            // show any that belong to another screen.
            if (child != list && child->isVisible() && child->geometry().intersects(painted)) {
                underLanguageList_.emplace_back(child);
                child->hide();
            }
        }
        Invalidate();
        return;
    }
    g_state.languageMenuOpen = false;
    // A noted control may have been deleted while the list was open; its QPointer is null then.
    for (const QPointer<QWidget>& child : underLanguageList_) {
        if (child != nullptr)
            child->show();
    }
    underLanguageList_.clear();
    const int row = qvfetch::LanguageRowAt(design.x(), design.y());
    if (row >= 0) {
        // The new language must be set before the layout runs, as the layout fetches all texts
        // again.
        QvSystem::SetUiLocaleByIndex(static_cast<unsigned>(row));
        LayoutMainDialog();
    }
    releaseMouse();
    if (listVisible) {
        const QvDesignRect unzip = ControlRect(kIdUnzipFile);
        // The list does not go back to its stored width but reaches to the right edge of the unzip
        // button: 550 - 170 = 380.
        list->setGeometry(g_state.listLeft, g_state.listTop, unzip.right - g_state.listLeft,
                          g_state.listHeight);
    }
    Invalidate();
}

// Answers whether the key was used. Opening, choosing and closing are done as clicks at fixed
// points, so the rules of ClickLanguageMenu hold for the keyboard too.
bool FetcherMainDialog::LanguageKey(int key) {
    const bool choose = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    const QPoint outside(0, 0);  // a click beside the list closes it
    if (!g_state.languageMenuOpen) {
        // Closed, the button opens on Space, Enter or Down and leaves other keys to the caller.
        if (!choose && key != Qt::Key_Down)
            return false;
        ClickLanguageMenu(QPoint(400, 15));
        // Opened from the keyboard, the list starts on the current language,
        // and the arrows move from there.
        const int current = QvSystem::GetUiLocaleIndex();
        // A language index outside the table marks no row; the arrows then start from an end of
        // the list.
        if (g_state.languageMenuOpen && current >= 0 &&
            current < static_cast<int>(std::size(qvfetch::kLanguages))) {
            g_state.hoverRow = current;
            Invalidate();
        }
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int last = static_cast<int>(std::size(qvfetch::kLanguages)) - 1;
        int row = g_state.hoverRow + (key == Qt::Key_Down ? 1 : -1);
        // With no row marked, Down goes to the first and Up to the last. At the ends the mark
        // stops and does not wrap round.
        if (g_state.hoverRow < 0)
            row = key == Qt::Key_Down ? 0 : last;
        g_state.hoverRow = std::clamp(row, 0, last);
        Invalidate();
        return true;
    }
    if (key == Qt::Key_Escape) {
        ClickLanguageMenu(outside);
        return true;
    }
    if (!choose)
        return false;
    const int row = g_state.hoverRow;
    // Aims at the middle of the marked row: row 2 gives 31 + 40 + 10 = 81. With no row marked the
    // click falls outside and just closes the list.
    ClickLanguageMenu(row < 0 ? outside : QPoint(400, 31 + 20 * row + 10));
    return true;
}

void FetcherMainDialog::OnMouseMove(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    if (!g_state.languageMenuOpen)
        return;
    const int row = qvfetch::LanguageRowAt(design.x(), design.y());
    // Repaints when the mark moves to another row, not for each movement of the mouse.
    if (row != g_state.hoverRow) {
        g_state.hoverRow = row;
        Invalidate();
    }
}

bool RunFetcherMainDialog(int* exitCode) {
    int argc = 1;
    // Static because Qt keeps using argc and argv as long as the application lives. argc can be
    // local, as it is declared before owned and so outlives it.
    static char name[] = "qvfetcher";
    static char* argv[] = {name, nullptr};
    // Stays empty when the process already has an application, which is then used and not deleted
    // here.
    std::unique_ptr<QApplication> owned;
    if (QCoreApplication::instance() == nullptr)
        owned.reset(QvCreateApplication(argc, argv));
    LoadFetcherSkins();
    // Declared after owned and so destroyed before it: widgets must be gone before their
    // QApplication is.
    FetcherMainDialog dialog;
    *exitCode = dialog.DoModal();
    // A negative dialog result does not leave the program; it becomes exit code 0.
    if (*exitCode < 0)
        *exitCode = 0;
    return true;
}
