// The installer's window: one modal, skinned window in which the user signs
// in to an account (password, or single sign-on in the browser), starts the
// installation, watches the analysing page while the new programs take
// their first look at the disks, and sees what will be backed up. The whole
// client area is painted from the skin picture "InstallerSkin.gif" of the
// install-files folder (qvinstallerpainter.cpp); the only real controls are
// the two edit fields and an invisible default button that catches Enter.
//
// A computer is added to an account only after the account's password or
// single sign-on: an e-mail that the data centre names for the user id in
// the installer's file name only fills the e-mail field. A computer that has
// its host identity already reinstalls with one click.
//
// Sign-in, account and install work runs synchronously on the window's
// thread; the single sign-on's wait for the browser is polled by the 300 ms
// timer.
#pragma once

#include <QPoint>
#include <QImage>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accounts/qvinstalleraccounts.h"
#include "host/qvdialog.h"
#include "text/qvstring.h"

inline constexpr int kIdEmailField = 1001;
inline constexpr int kIdPasswordField = 1002;
inline constexpr int kIdInstallNow = 1003;
// The keyboard's stop on the painted language button (no Win32 control: the
// window paints the button and takes its clicks).
inline constexpr int kIdLanguageStop = 1004;
// The keyboard's stops on the two painted links of the sign-in page.
inline constexpr int kIdLicenceLinkStop = 1005;
inline constexpr int kIdCreateAccountLinkStop = 1006;

// A rectangle of the hit tests, in window pixels.
struct InstallRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The window's process-wide record. The files folder, the second-touch
// address, the known e-mail and the small size of big texts are the
// installer's own process-wide values (Installer_GetInstallFilesFolder,
// Installer_SecondTouchCaUrl, Installer_KnownEmail, Installer_SmallBigFont).
struct InstallDialogState {
    int page = 1;                 // 1 sign-in, 2 analysing, 3 complete
    bool contactPending = true;   // ask the data centre at the next paint
    bool pleaseUpgrade = false;
    bool repaintRequested = false;
    int signInFlow = 1;           // 1 e-mail, 2 password or SSO notice, 3 SSO done, 4 SSO waiting
    bool usesSso = false;
    std::string apiUrl;
    std::string ssoBrowserUrl;
    // The pending single sign-on.
    std::string ssoHexEmail, ssoApiUrl, ssoToken;
    InstallerPendingSso sso;
    int progressWidth = 50;
    int tickCount = 0;
    int64_t installStartMillis = 0;
    int educationIndex = 0;
    bool serviceWarningShown = false;
    bool languageMenuOpen = false;
    int highlightedLanguageRow = -1;
    InstallRect accountBox, licenceLink, createAccountLink;
    // Where the two links' texts are painted (the keyboard's marks), empty
    // while they are not.
    InstallRect licenceText, createAccountText;
    int editFieldsTop = 358;
    bool installPanelShown = false;  // the in-progress panel while the installation runs
    // The skin: the bitmap (54-byte header, bottom-up 24-bit rows) and its picture.
    std::vector<uint8_t> skinBitmap;
    QImage skin;
    int skinWidth = 0, skinHeight = 0;
};

InstallDialogState& InstallState();
// Tests only: a fresh record (the skin is kept).
void ResetInstallStateForTesting();

// What ends the process after a fatal error (exit code 1 by default); tests
// record it instead.
void Installer_SetFatalExitForTesting(std::function<void()> exit);

class InstallDialog : public QvDialog {
public:
    InstallDialog();
    ~InstallDialog() override;

    // The message handlers, public so tests can send them.
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnTimer(int id) override;
    void OnPaint(QvDc& dc) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnMouseMove(QPoint design, Qt::KeyboardModifiers modifiers) override;

    // The data centre's question at the first paint (ran by the paint).
    void ContactDataCentre(Qt::KeyboardModifiers modifiers);
    void Click(int x, int y, Qt::KeyboardModifiers modifiers);

    // Painting helpers (qvinstallerpainter.cpp) use these.
    void PlaceEditFields(int top);
    void SetTitleFromTexts();
    // Whether the keyboard's focus is on the main button (the hidden default
    // button that stands for it) or on the language button: the painter
    // marks the painted button then.
    bool MainButtonHasFocus() const;
    bool LanguageButtonHasFocus() const;
    // The language button's keys: Space, Enter or Down open the menu; in the
    // open menu Up and Down move the highlight, Space or Enter choose the
    // highlighted language and Escape closes it. False for other keys.
    bool LanguageKey(int key);

private:
    void MainButton();
    void SignInStepsAfterCredentials(const std::string& email, const std::string& password,
                                     const std::string& firstTouch);
    void SignedIn(const std::string& email);
    void StartInstallation(const std::string& email);
    void SsoFailed();
    void LanguageClick(int x, int y);
    // Logs text, shows the error box (the installer text of messageKey, else
    // text itself), removes the failed installation when cleanUp, and ends
    // the process with exit code 1.
    void Fatal(const std::string& text, bool cleanUp, const char* messageKey = nullptr);
    // Where the keyboard goes next: on the sign-in page the password field
    // while it shows, else the e-mail field while it shows and takes input;
    // on the last page its OK (the main button); 0 for none.
    int NextField() const;
    // Gives the keyboard to that field, its text selected so that typing
    // replaces it, once each time a field becomes the next one (a Tab the
    // user pressed afterwards is not undone).
    void FocusNextField();
    void FocusField(int id);
    // Places the links' keyboard stops over their painted texts.
    void PlaceLinkStops();

    std::string prefilledEmail_;
    int focusedField_ = 0;
};

// Paints the whole window for its page into dc (design units), and records
// the hit rectangles and places the edit fields.
void PaintInstallerWindow(InstallDialog& window, QvDc& dc, int page);

// The create-account address: the "create_account_url" text (a built-in
// free-trial page when missing), with "#" and the affiliate code of the
// installer's name when it carries a valid one.
std::string InstallerCreateAccountUrl();

// Loads "InstallerSkin.gif" of the install-files folder into the state
// (once per process); false (logged) when it cannot be read or decoded.
bool LoadInstallerSkin(const char* filesFolder);

// The installer window's road: runs the window modally; true.
bool win32qvsetupPopupModalInstallDialog(const char* filesFolder);
