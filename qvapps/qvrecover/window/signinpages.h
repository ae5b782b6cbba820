// The wizard's sign-in pages: the sign-in page (131), which asks for the
// account e-mail, then for the password when the server wants one, and
// signs in by password or single sign-on; and the two-factor page (136),
// which asks for the code of a text message or an authenticator app. Both
// call the REST library synchronously on the interface thread and keep the
// outcome in the process-wide sign-in record (SignInState) and the replies
// below. The sign-in page also watches the restores kept on disk for those
// that need the user to sign in again.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "api/r7/response/responseapir7.h"
#include "controls/wndresizer_rules.h"
#include "lib/requestparams.h"
#include "newwizdialog.h"

class CButtonST;
class CHyperlink;

// The replies of the last sign-in calls and the session context the next
// present-credentials call takes (the record's other fields are in
// SignInState, app/qvrecoverapp_rules.h).
struct SignInReplies {
    restapipp::ResponseApiR7CreateSession createSession;
    restapipp::ResponseApiR7PresentCredentials presentCredentials;
    const void* sessionContext = nullptr;
};
SignInReplies& GetSignInReplies();
// Empties both replies and the context (a new sign-in or a sign-out).
void ClearSignInReplies();

// Control ids of the sign-in pages.
inline constexpr int kIdSignInEmail = 1001;
inline constexpr int kIdSignInPassword = 1002;
inline constexpr int kIdSignInEmailLabel = 1003;
inline constexpr int kIdTwoFactorCode = 1005;
inline constexpr int kIdSignInPrompt = 1011;
inline constexpr int kIdSignInPasswordLabel = 1012;
inline constexpr int kIdSignInTitle = 1013;
inline constexpr int kIdTwoFactorCodeLabel = 1014;
inline constexpr int kIdTwoFactorHeading = 1018;
inline constexpr int kIdTwoFactorResend = 1035;
inline constexpr int kIdTwoFactorRates = 1038;
inline constexpr int kIdTwoFactorOtherUser = 1039;
inline constexpr int kIdTwoFactorSmsFallback = 1040;
inline constexpr int kIdSignInLogo = 1090;
inline constexpr int kIdSignInForgotPassword = 1097;
inline constexpr int kSignInTimerId = 10;

// The password edit: its trailing button (the eye, a stop of the Tab key
// after the field) shows or hides the password.
class CEditPassword : public QLineEdit {
public:
    explicit CEditPassword(QWidget* parent);
    void ToggleReveal();
    bool Revealed() const { return echoMode() == QLineEdit::Normal; }
    // The eye's button (null when the edit made none) and whether it has the
    // keyboard's focus (then a dotted ring surrounds it).
    QToolButton* Eye() const { return eye_; }
    bool EyeHasFocus() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateEye();
    QToolButton* eye_ = nullptr;
};

// What both pages share: the logo, the fonts and their layout through the
// page's resizer. The controls have their places at the page's design size
// (kSignInPageWidth x kSignInPageHeight, the frame's first page area); the
// registered ones follow the page's size by their anchors, the others keep
// their places.
inline constexpr int kSignInPageWidth = 784;
inline constexpr int kSignInPageHeight = 590;

class SignInPageBase : public CNewWizPage {
public:
    SignInPageBase() = default;
    // WM_THEMECHANGED: the logo's and the links' colours of the scheme.
    virtual void OnThemeChanged();
    // The page's panel tree (tests read the anchors from it).
    ResizerLayout& Resizer() { return resizer_; }

protected:
    // A control's place at the design size and its anchor bits (0: not
    // registered with the resizer).
    struct PagePlace {
        int id;
        QRect rect;
        int anchor;
    };
    void MakeLogo();
    // Hooks the resizer over the design size, registers the controls that
    // have an anchor, puts every control at its place and lays out once.
    // Call once, after the controls exist.
    void RegisterLayout(const std::vector<PagePlace>& places);
    // One layout pass at the page's current size: every registered control
    // goes to its panel's rectangle.
    void LayOut();
    void resizeEvent(QResizeEvent* event) override;
    // The control of an id on the page (the logo included); null when none.
    QWidget* PageControl(int id) const;
    CButtonST* logo_ = nullptr;
    // The page's links, recoloured with the theme.
    std::vector<CHyperlink*> themedLinks_;

private:
    ResizerLayout resizer_;
    bool resizerHooked_ = false;
};

class SignInMainDlg : public SignInPageBase {
public:
    SignInMainDlg() = default;
    ~SignInMainDlg() override;

    bool OnPageCreated() override;
    void RefreshTexts() override { ApplyUiTexts(); }
    void ApplyUiTexts();
    int OnWizardNext() override { return OnNextButton(); }
    // Shown again after a sign-out: the password controls hide until the
    // server asks for the password.
    void OnSetActive() override;
    void OnPageDestroy() override;
    // -1 stay, else the page to show.
    int OnNextButton();
    void OnTimer(int id) override;
    void OnForgotPasswordClicked(int controlId);
    void OnThemeChanged() override;

    // What a signed-in tick calls when an active restore of the account has
    // no session of this run (the file-selection page's session time-out
    // check with 129); true when it handled a time-out.
    std::function<bool(int32_t)> sessionTimeoutCheck;
    // The request options of every sign-in call.
    restapipp::RequestOptions options = restapipp::RequestOptions::Defaults();
    bool RestoreWarningShown() const { return restoreWarning_; }
    // The wizard's sign-out: the password field emptied, its typing hidden
    // again (the eye closed) and, with its label and the forgotten-password
    // link, hidden; the keyboard focus goes to the e-mail field, where the
    // next sign-in begins.
    void ForgetPassword();

protected:
    QvTemplate PageTemplate() const override;
    // The controls with the resizer: the e-mail and password edits and the
    // title stretch with the page (5), the logo and the prompt stay centred
    // (0x10).
    void SetUpLayout();

private:
    void ReadQvLoginFromQvInfo();
    void ShowPasswordControls(bool shown);
    std::string previousEmail_;
    CHyperlink* forgotLink_ = nullptr;
    bool restoreWarning_ = false;
    bool timerBusy_ = false;
};

class SignInTwoFactorDlg : public SignInPageBase {
public:
    SignInTwoFactorDlg() = default;

    bool OnPageCreated() override;
    void RefreshTexts() override { ApplyUiTexts(); }
    void ApplyUiTexts();
    void OnSetActive() override;
    void OnPageShown();
    int OnWizardNext() override { return OnNextButton(); }
    int OnNextButton();
    void OnResendCode();
    void OnSignInAsDifferentUser();
    void OnSendSmsFallbackCode();
    void OnThemeChanged() override;

    restapipp::RequestOptions options = restapipp::RequestOptions::Defaults();

protected:
    QvTemplate PageTemplate() const override;
    // The title and the code edit stretch with the page (5); the logo, the
    // heading, the prompt and the e-mail line under the heading stay
    // centred (0x10).
    void SetUpLayout();

private:
    void OnLink(int id);
    CHyperlink* links_[3] = {nullptr, nullptr, nullptr};  // 1035, 1040, 1039
};
