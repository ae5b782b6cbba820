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

// What both pages share: the logo, the fonts and a centred column layout.
class SignInPageBase : public CNewWizPage {
public:
    SignInPageBase() = default;
    // WM_THEMECHANGED: the logo's and the links' colours of the scheme.
    virtual void OnThemeChanged();

protected:
    void MakeLogo();
    void resizeEvent(QResizeEvent* event) override;
    // The controls in page order, laid out from the top in a centred column.
    virtual void LayOut() = 0;
    // Places the control at the column's left and y with the height; the
    // next y.
    int Place(int id, int y, int height, int width = 0);
    int ColumnLeft() const;
    CButtonST* logo_ = nullptr;
    // The page's links, recoloured with the theme.
    std::vector<CHyperlink*> themedLinks_;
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
    // link, hidden.
    void ForgetPassword();

protected:
    QvTemplate PageTemplate() const override;
    void LayOut() override;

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
    void LayOut() override;

private:
    void OnLink(int id);
    CHyperlink* links_[3] = {nullptr, nullptr, nullptr};  // 1035, 1040, 1039
};
