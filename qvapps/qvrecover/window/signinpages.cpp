/*
 * Signs the user in through two wizard pages that share one state and one set of server replies,
 * kept for the process. The first page sends the e-mail to open a session, shows the password
 * controls when the session asks for a password, and then presents the credentials on that
 * session. If the answer is a further challenge, the second page presents the code against the
 * same session. Each page's OnNextButton returns the page to go to, or -1 to stay. Both pages
 * build their controls first, then set the texts, then register the layout, and the first also
 * runs a timer that looks for restores waiting for a sign-in.
 */
#include "signinpages.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "api/base/api/apiresultcodes.h"
#include "app/qvrecoverapp_rules.h"
#include "app/restorepages_rules.h"
#include "config/configmanager.h"
#include "controls/qvmessagebox.h"
#include "files/qvfile.h"
#include "text/qvstring.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "pagehelpers.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "restore_processor/restoreprocessormaps.h"
#include "texts/uilanguage.h"
#include "utils/apppaths.h"
#include "utils/stringutils.h"

namespace {

constexpr int kLogoSize = 64;
// The column the pages' controls stand in at the design size: 360 pixels,
// centred.
constexpr int kColumnLeft = (kSignInPageWidth - 360) / 2;
// Together with kColumnLeft this makes the column: whatever the page width, the space left of it
// equals the space right of it at the design size.
constexpr int kColumnWidth = 360;
constexpr int kLogoLeft = (kSignInPageWidth - kLogoSize) / 2;
constexpr int kStretch = kAnchorLeft | kAnchorRight;     // 5
constexpr int kCentred = kAnchorHorizontallyCentered;  // 0x10 (top added)

// Signed in with a session time-out check running somewhere in the process.
bool g_sessionTimeoutHandling = false;

void ShowMessage(QWidget* parent, const std::string& text, uint32_t icon) {
    QvMessageBox::Show(parent, GetUiText("restoreAppWindowTitle"), text, MB_OK | icon);
}

// Null when the page's wizard is not the master frame, so callers test the result before using it.
CMasterDlg* Master(CNewWizPage* page) { return dynamic_cast<CMasterDlg*>(page->Wizard()); }

// The page after a successful sign-in: the one the frame remembered (then
// forgotten), else the file-selection page.
int PageAfterSignIn(CNewWizPage* page) {
    CMasterDlg* master = Master(page);
    // Zero means that no page was remembered. The value is cleared before it is returned, so it
    // serves one sign-in and the next one goes to the file selection again.
    if (master != nullptr && master->pageAfterSignIn != 0) {
        const int target = master->pageAfterSignIn;
        master->pageAfterSignIn = 0;
        return target;
    }
    return kPageSelectFiles;
}

// Call this after a credentials request has succeeded: the account id is taken from the reply that
// request filled. A session marker that is already set is kept; only 0 becomes 1.
void RecordSignedIn(const std::string& email) {
    SignInState& state = GetSignInState();
    state.email = email;
    state.accountId = GetSignInReplies().presentCredentials.accountProfile.accountId;
    if (state.sessionMarker == 0) state.sessionMarker = 1;
}

// Does nothing when the page has no control of that id.
void FocusControl(QvDialog* page, int id) {
    if (QWidget* control = page->Control(id)) control->setFocus();
}

// The focus to an edit with its whole text selected: what the user types
// next replaces what stood there (a prefilled e-mail, a refused password)
// instead of being added to it.
void FocusAndSelect(QLineEdit* edit) {
    if (edit == nullptr) return;
    edit->setFocus();
    edit->selectAll();
}

}  // namespace

// One object for the whole process, made at the first call. Both pages read and write it, which is
// how the second page continues the session that the first one opened.
SignInReplies& GetSignInReplies() {
    static SignInReplies replies;
    return replies;
}

// Empties the replies in place, so references taken from GetSignInReplies stay good across the
// call. The session context comes from the session reply and is therefore dropped with it.
void ClearSignInReplies() {
    SignInReplies& replies = GetSignInReplies();
    replies.createSession.Clear();
    replies.presentCredentials.Clear();
    replies.sessionContext = nullptr;
}

// ---------------------------------------------------------------- password edit

CEditPassword::CEditPassword(QWidget* parent) : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
    // The action has to be added before the eye is looked up: Qt makes a tool button inside the
    // line edit for it, and that child is what findChild returns below.
    QAction* toggle = addAction(QIcon(RecoverIcon(184, 16, devicePixelRatioF())), QLineEdit::TrailingPosition);
    toggle->setObjectName("reveal");
    connect(toggle, &QAction::triggered, this, [this] { ToggleReveal(); });
    // The eye is a stop of the Tab key after the field (Space shows or hides
    // the password); while it has the focus a dotted ring surrounds it.
    eye_ = findChild<QToolButton*>();
    if (eye_ != nullptr) {
        eye_->setFocusPolicy(Qt::TabFocus);
        eye_->setAccessibleName("reveal");
        // The button belongs to Qt, so its focus changes are watched from outside, through
        // eventFilter.
        eye_->installEventFilter(this);
    }
}

// Redraws the eye when the focus reaches or leaves it. The event is still handed to the base class
// and not swallowed here, so the button goes on handling its own focus.
bool CEditPassword::eventFilter(QObject* watched, QEvent* event) {
    if (watched == eye_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        UpdateEye();
    }
    return QLineEdit::eventFilter(watched, event);
}

bool CEditPassword::EyeHasFocus() const { return eye_ != nullptr && eye_->hasFocus(); }

// Builds the eye's picture from the two things that decide it: whether the password is revealed
// and whether the eye has the focus.
void CEditPassword::UpdateEye() {
    QAction* toggle = findChild<QAction*>("reveal");
    if (toggle == nullptr) return;
    // The picture is fetched anew each time because the focus ring is painted into it; painting
    // over the old one would leave the ring there after the focus has gone.
    QPixmap picture = RecoverIcon(Revealed() ? 185 : 184, 16, devicePixelRatioF());
    if (EyeHasFocus()) {
        QPainter painter(&picture);
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        painter.drawRect(QRectF(0.5, 0.5, picture.width() - 1, picture.height() - 1));
    }
    toggle->setIcon(QIcon(picture));
}

// The echo mode itself is the state that is switched. The picture is updated after the mode is
// set, since UpdateEye asks Revealed() which icon to show.
void CEditPassword::ToggleReveal() {
    const bool reveal = echoMode() == QLineEdit::Password;
    setEchoMode(reveal ? QLineEdit::Normal : QLineEdit::Password);
    UpdateEye();
}

// ---------------------------------------------------------------- shared

void SignInPageBase::MakeLogo() {
    // Runs before the first OnThemeChanged and before RegisterLayout: the former colours the
    // logo's background only if the logo exists, and the latter skips controls it cannot find.
    logo_ = new CButtonST(this);
    logo_->setObjectName(QString::number(kIdSignInLogo));
    logo_->inert = true;
    logo_->drawBorder = false;
    logo_->setFocusPolicy(Qt::NoFocus);
    logo_->resize(kLogoSize, kLogoSize);
    logo_->SetIcon(RecoverIcon(155, kLogoSize, devicePixelRatioF()));
}

// Recolours the page, the logo and the links the page put in themedLinks_. A link left out of that
// list keeps its old colours when the theme changes.
void SignInPageBase::OnThemeChanged() {
    ApplyDialogColours(this);
    if (logo_ != nullptr) logo_->SetBackgroundColours(CurrentColour(Background));
    for (CHyperlink* link : themedLinks_) {
        link->SetColours(CurrentColour(Link), CurrentColour(LinkHover), CurrentColour(LinkVisited));
    }
    update();
}

// Looks in three places: the logo member, the dialog's own controls, and last the child whose
// object name is the id in decimal. The password edit and the links are made by hand, so they must
// carry that name to be found and laid out.
QWidget* SignInPageBase::PageControl(int id) const {
    if (id == kIdSignInLogo) return logo_;
    if (QWidget* control = Control(id)) return control;
    return findChild<QWidget*>(QString::number(id));
}

// Puts the controls at their design rectangles and gives the anchored ones to the resizer, which
// then works from the design size and not from the size the page has now.
void SignInPageBase::RegisterLayout(const std::vector<PagePlace>& places) {
    resizer_.Hook({0, 0, kSignInPageWidth, kSignInPageHeight}, 0, 0);
    for (const PagePlace& place : places) {
        QWidget* control = PageControl(place.id);
        if (control == nullptr) continue;
        const QRect& r = place.rect;
        control->setGeometry(r);
        // Without an anchor a control gets its design rectangle once and no resizer panel, so this
        // method is the only step here that positions it.
        if (place.anchor == 0) continue;
        // The resizer's right and bottom edges lie one past the last pixel, while QRect::right()
        // and bottom() name the last pixel itself. A title at top 106 with height 44 gives bottom
        // 150 here; QRect::bottom() would give 149.
        const ResizerRect rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        resizer_.GetUIPanel(place.id, &rect)->SetAnchor(place.anchor);
    }
    // Set once the panels are complete, and followed by a first layout because the page may
    // already have a size other than the design size.
    resizerHooked_ = true;
    LayOut();
}

// Resize events can arrive before the layout is registered; until then there is nothing to place.
void SignInPageBase::LayOut() {
    if (!resizerHooked_) return;
    PlaceControlsByResizer(resizer_, width(), height(), [this](int id) { return PageControl(id); });
}

void SignInPageBase::resizeEvent(QResizeEvent* event) {
    CNewWizPage::resizeEvent(event);
    LayOut();
}

// ---------------------------------------------------------------- sign-in page

QvTemplate SignInMainDlg::PageTemplate() const {
    QvTemplate t;
    // The positions and sizes in these rows are placeholders that SetUpLayout replaces. The
    // password label starts hidden and disabled, as the hand-made password edit does, until the
    // session asks for a password.
    t.rows = {
        {kIdSignInTitle, QvControlKind::kLabel, 0, 0, 10, 10, kStyleCentre, ""},
        {kIdSignInPrompt, QvControlKind::kLabel, 0, 0, 10, 10, kStyleCentre, ""},
        {kIdSignInEmailLabel, QvControlKind::kLabel, 0, 0, 10, 10, 0, ""},
        {kIdSignInEmail, QvControlKind::kEdit, 0, 0, 10, 10, 0, ""},
        {kIdSignInPasswordLabel, QvControlKind::kLabel, 0, 0, 10, 10, kStyleHidden | kStyleDisabled, ""},
    };
    return t;
}

SignInMainDlg::~SignInMainDlg() = default;

// Adds the controls the template cannot describe, then sets colours, texts, the prefilled e-mail
// and the layout. The layout comes last because it needs the controls to exist and the link to
// have its final size.
bool SignInMainDlg::OnPageCreated() {
    auto* password = new CEditPassword(this);
    password->setObjectName(QString::number(kIdSignInPassword));
    password->hide();
    password->setEnabled(false);
    // Enter in the field is the page's: the field passes the key on and the
    // page presses its default button (Next) once.
    forgotLink_ = new CHyperlink(this, kIdSignInForgotPassword);
    forgotLink_->setObjectName(QString::number(kIdSignInForgotPassword));
    forgotLink_->SetFontFace("Segoe UI", 13);
    forgotLink_->SetClickCallback([this](int id, void*) { OnForgotPasswordClicked(id); }, this);
    forgotLink_->hide();
    themedLinks_.push_back(forgotLink_);
    MakeLogo();
    SetControlFont(this, kIdSignInTitle, PageFont(26));
    for (int id : {kIdSignInPrompt, kIdSignInEmailLabel, kIdSignInPasswordLabel}) SetControlFont(this, id, PageFont(14));
    if (auto* prompt = dynamic_cast<QLabel*>(Control(kIdSignInPrompt))) prompt->setWordWrap(true);
    OnThemeChanged();
    SetTimer(kSignInTimerId, 1000);
    // Must run before SetUpLayout: it sizes the link to its text, and SetUpLayout takes the link's
    // rectangle from that size.
    ApplyUiTexts();
    ReadQvLoginFromQvInfo();
    SetUpLayout();
    return true;
}

void SignInMainDlg::ApplyUiTexts() {
    SetControlText(kIdSignInPrompt, GetUiText("pleaseSignInToBeginRestore"));
    SetControlText(kIdSignInTitle, GetUiText("signIn"));
    if (forgotLink_ != nullptr) {
        forgotLink_->setText(QString::fromStdString(GetUiText("forgotPassword")));
        forgotLink_->adjustSize();
    }
    SetControlText(kIdSignInEmailLabel, GetUiText("lblEmailWithColon"));
    SetControlText(kIdSignInPasswordLabel, GetUiText("lblPasswordWithColon"));
}

void SignInMainDlg::SetUpLayout() {
    // The link's width depends on the language, so it is measured, whereas the other rows have
    // fixed sizes. The rows run downwards: the e-mail edit at 254 with height 28 ends at 282, 12
    // above the password label at 294.
    const QSize forgot = forgotLink_ != nullptr ? forgotLink_->size() : QSize(0, 0);
    RegisterLayout({
        {kIdSignInLogo, QRect(kLogoLeft, 30, kLogoSize, kLogoSize), kCentred},
        {kIdSignInTitle, QRect(kColumnLeft, 106, kColumnWidth, 44), kStretch},
        {kIdSignInPrompt, QRect(kColumnLeft, 158, kColumnWidth, 54), kCentred},
        {kIdSignInEmailLabel, QRect(kColumnLeft, 228, kColumnWidth, 24), 0},
        {kIdSignInEmail, QRect(kColumnLeft, 254, kColumnWidth, 28), kStretch},
        {kIdSignInPasswordLabel, QRect(kColumnLeft, 294, kColumnWidth, 24), 0},
        {kIdSignInPassword, QRect(kColumnLeft, 320, kColumnWidth, 28), kStretch},
        {kIdSignInForgotPassword, QRect(QPoint(kColumnLeft, 354), forgot), 0},
    });
}

// Prefills the e-mail from the login stored in the data folder. With no folder, no attribute or an
// empty one, the field is left as it is.
void SignInMainDlg::ReadQvLoginFromQvInfo() {
    const std::string folder = restapipp::StringUtils::WideToUtf8(restapipp::AppPaths::Instance().GetDataFolder());
    if (folder.empty()) return;
    QvString email;
    // The file name is appended without a separator, so the folder text has to end with one.
    if (QvFile::GetUniqueStrAttrFromXmlFile((folder + "qvinfo.xml").c_str(), "qvlogin", &email) &&
        email.GetLength() > 0) {
        SetControlText(kIdSignInEmail, email.GetCStr());
    }
}

// Shows or hides the label, the edit and the link together, so the page is either in its e-mail
// state or in its password state.
void SignInMainDlg::ShowPasswordControls(bool shown) {
    ::ShowControl(this, kIdSignInPasswordLabel, shown);
    if (QWidget* password = findChild<QWidget*>(QString::number(kIdSignInPassword))) {
        password->setVisible(shown);
        password->setEnabled(shown);
        // The focus comes after enabling, because Qt ignores setFocus on a disabled widget.
        if (shown) password->setFocus();
    }
    if (forgotLink_ != nullptr) {
        forgotLink_->setVisible(shown);
        forgotLink_->setEnabled(shown);
    }
}

// Returns the page to its e-mail state with no trace of the password in the field. ToggleReveal
// only flips the mode, so it is called just when the text is revealed; otherwise it would uncover
// the field.
void SignInMainDlg::ForgetPassword() {
    if (auto* password = findChild<CEditPassword*>(QString::number(kIdSignInPassword))) {
        password->clear();
        if (password->Revealed()) password->ToggleReveal();
    }
    ShowPasswordControls(false);
    // The control that had the focus (Sign Out) has gone with its page.
    FocusAndSelect(qobject_cast<QLineEdit*>(Control(kIdSignInEmail)));
}

// Usually takes two presses. On the first, the step is unused: a session is opened and, if it
// wants a password, the field appears and the page stays. On the second, the step is the password
// challenge, so the opening is skipped and the credentials are presented. Challenges that need no
// password here go through both requests in one press.
int SignInMainDlg::OnNextButton() {
    SignInState& state = GetSignInState();
    SignInReplies& replies = GetSignInReplies();
    // Results from an earlier press or from the second page are honoured first, so moving forward
    // again does not repeat a request that has already been answered.
    if (state.credentialsResult == restapipp::kResultSignedIn) return kPageSelectFiles;
    if (state.credentialsResult == restapipp::kResultStillChallengeSms ||
        state.credentialsResult == restapipp::kResultStillChallengeTotp) {
        return kPageTwoFactor;
    }
    auto* passwordEdit = findChild<QLineEdit*>(QString::number(kIdSignInPassword));
    const std::string email = ControlText(kIdSignInEmail);
    const std::string password = passwordEdit != nullptr ? passwordEdit->text().toStdString() : "";
    if (email.empty()) {
        ShowMessage(this, GetUiText("errorEnterEmailToContinue"), MB_ICONWARNING);
        FocusControl(this, kIdSignInEmail);
        return -1;
    }
    // The address was changed after an earlier press. A session opened for the old address, with
    // the lists read under it, must not serve the new one, so all of it is dropped. If no session
    // token was received, only the old address is forgotten.
    if (!previousEmail_.empty() && !SameEmail(previousEmail_, email)) {
        if (!replies.createSession.authToken.empty()) {
            if (restapipp::ApiContext* context = restapipp::ApiContext::FindInstance()) {
                context->session.CloseSession();
                context->folderContainers.Clear();
                context->fileTableContainers.Clear();
                context->fileContainers.Clear();
            }
            ResetSignInState();
            ClearSignInReplies();
        }
        previousEmail_.clear();
    }
    // Checked only once the session has asked for a password. On the first press the field is
    // still hidden, and demanding one there would block the sign-in.
    if (state.step == restapipp::kResultChallengeBasicPassword && password.empty()) {
        ShowMessage(this, GetUiText("errorEnterPasswordToContinue"), MB_ICONWARNING);
        if (passwordEdit != nullptr) passwordEdit->setFocus();
        return -1;
    }
    // Remembered before the request and kept if it fails, so the next press can tell whether the
    // address was changed in between.
    previousEmail_ = email;
    CPersistentWaitCursor wait;
    if (state.step == restapipp::kResultUnused) {
        // Empties what an earlier attempt left, so the new session's reply does not mix with old
        // fields.
        ClearSignInReplies();
        state.step = restapipp::BackendApi::RequestR7CreateSession(&options, email.c_str(), &replies.createSession);
        // The credentials requests of both pages pass this context, so it has to be taken after
        // the session reply has been filled.
        replies.sessionContext = replies.createSession.callerTag;
        if (state.sessionMarker == 0) state.sessionMarker = 1;
        switch (state.step) {
            case restapipp::kResultChallengeBasicPassword:
                // Text that reached the field before the session asked for a password is removed,
                // and the user starts with an empty field.
                if (passwordEdit != nullptr && !passwordEdit->text().isEmpty()) passwordEdit->clear();
                if (CMasterDlg* master = Master(this)) master->UpdateButtons();
                ShowPasswordControls(true);
                return -1;
            case restapipp::kResultChallengeSingleSignOn:
            case restapipp::kResultChallengeSms:
            case restapipp::kResultChallengeTotp:
                // These challenges want no password on this page, so control goes straight on to
                // the credentials request below.
                break;
            default: {
                // The message is built while the step still holds the failure code. The step is
                // then set back to unused, so the next press opens a new session instead of
                // presenting credentials on one that failed.
                const std::string text = CreateSessionFailureText(state.step, replies.createSession.url, UiTexts());
                state.step = restapipp::kResultUnused;
                ShowMessage(this, text, MB_ICONERROR);
                return -1;
            }
        }
    }
    // The kind follows from the challenge in the step, which was set either just above or by an
    // earlier press.
    const int32_t kind = CredentialsKindForSession(state.step);
    state.credentialsResult = restapipp::BackendApi::RequestR7PresentCredentials(
        &options, replies.sessionContext, password.c_str(), kind, false,
        replies.createSession.challenge.authorizeUrlsClient.c_str(), 11, false, &replies.presentCredentials);
    replies.sessionContext = replies.createSession.callerTag;
    switch (state.credentialsResult) {
        case restapipp::kResultSignedIn:
            RecordSignedIn(email);
            previousEmail_.clear();
            if (kind == 4 && Master(this) != nullptr) Master(this)->bringToFrontPending = true;
            return PageAfterSignIn(this);
        case restapipp::kResultStillChallengeSms:
        case restapipp::kResultStillChallengeTotp:
            // The second page shows this address and records it when the code is accepted, so it
            // must be stored before the page changes.
            state.email = email;
            state.password = password;
            return kPageTwoFactor;
        default: {
            // The step is left alone on a refusal: the session stays in use, and the next press
            // presents the new password without opening another one.
            const restapipp::RestoreProcessorError& error = replies.presentCredentials.error;
            ShowMessage(this,
                        PresentCredentialsFailureText(state.step, state.credentialsResult, error.kind,
                                                      error.description, error.param, UiTexts()),
                        MB_ICONERROR);
            // The refused password stays, selected: the next one typed
            // replaces it rather than being added to its end.
            if (passwordEdit != nullptr && !passwordEdit->isHidden()) FocusAndSelect(passwordEdit);
            return -1;
        }
    }
}

// Opens the password page in the browser and then signs out, which ends the attempt under way.
// Without a configuration, ForgotPasswordUrl receives an empty API address.
void SignInMainDlg::OnForgotPasswordClicked(int controlId) {
    if (controlId != kIdSignInForgotPassword) return;
    std::string apiUrl;
    if (restapipp::ConfigManager* config = restapipp::ConfigManager::FindInstance()) apiUrl = config->GetApiUrl();
    OpenUrl(ForgotPasswordUrl(apiUrl));
    if (CMasterDlg* master = Master(this)) {
        master->SignOut();
        master->UpdateButtons();
    }
}

void SignInMainDlg::OnTimer(int id) {
    // Skips other timers, ticks before the restore registry is loaded, and ticks that arrive while
    // an earlier one is still at work: a message box runs its own event loop, so the timer can
    // fire while it is open.
    if (id != kSignInTimerId || timerBusy_ || !restapipp::RestoreProcessorMaps::registryLoaded.load()) return;
    restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
    if (maps == nullptr) return;
    // Cleared on the last line of the method. A return added in between would have to clear it
    // too, or the check would never run again on this page.
    timerBusy_ = true;
    const SignInState& state = GetSignInState();
    if (state.credentialsResult == restapipp::kResultSignedIn) {
        // This flag is shared by the whole process, while timerBusy_ belongs to one page, so it
        // also holds back a second page's check.
        if (!g_sessionTimeoutHandling) {
            // Being signed in arms the warning again: after a later sign-out, waiting restores are
            // announced once more.
            restoreWarning_ = false;
            const std::string account = GetSignInReplies().presentCredentials.accountProfile.accountId;
            size_t waiting = 0;
            {
                // The lock covers the counting alone. It is released before the time-out check is
                // called, so the restore list is not held locked while that runs.
                std::lock_guard<std::recursive_mutex> lock(maps->active.mutex);
                for (const auto& [key, restore] : maps->active.restores) {
                    // Counts restores of the signed-in account alone; those of another account
                    // cannot be helped by this session.
                    if (restore && restore->sessionInfo.accountId == account && !restore->sessionInfo.token.IsAuthenticated()) {
                        ++waiting;
                    }
                }
            }
            if (waiting > 0 && sessionTimeoutCheck) {
                g_sessionTimeoutHandling = true;
                sessionTimeoutCheck(restapipp::kResultSessionTimeout);
                g_sessionTimeoutHandling = false;
            }
        }
    } else if (!restoreWarning_) {
        size_t waiting = 0;
        std::string email;
        {
            std::lock_guard<std::recursive_mutex> lock(maps->active.mutex);
            for (const auto& [key, restore] : maps->active.restores) {
                if (restore && !restore->sessionInfo.token.IsAuthenticated()) {
                    // The message can name one address, so the first waiting restore supplies it.
                    // With three waiting, the count ends at 3 and the address is still the first
                    // one's.
                    if (waiting++ == 0) email = restore->sessionInfo.email;
                }
            }
        }
        if (waiting > 0) {
            // Set before the message is shown, so it appears once and not at each tick, until a
            // tick finds the user signed in.
            restoreWarning_ = true;
            std::string second = GetUiText("errorLoginAsAnotherUserToContinue");
            // Replaces the first placeholder only; a translation without one is shown unchanged.
            if (const size_t at = second.find("%s"); at != std::string::npos) second.replace(at, 2, email);
            ShowMessage(this, GetUiText("errorRestoreNeedsAuthentication") + "\n" + second, MB_ICONWARNING);
        }
    }
    timerBusy_ = false;
}

void SignInMainDlg::OnSetActive() {
    CNewWizPage::OnSetActive();
    // Only a sign-in that has not begun is reset. When the user comes back with a session already
    // open, the password controls and their text stay as they were.
    if (GetSignInState().step == restapipp::kResultUnused) {
        ShowPasswordControls(false);
        if (auto* password = findChild<QLineEdit*>(QString::number(kIdSignInPassword))) password->clear();
        // A sign-in begins at the e-mail field: the first keys go there.
        FocusAndSelect(qobject_cast<QLineEdit*>(Control(kIdSignInEmail)));
    }
}

// Stops the timer that OnPageCreated started, so no tick reaches a page that is going away.
void SignInMainDlg::OnPageDestroy() {
    if (HasTimer(kSignInTimerId)) KillTimer(kSignInTimerId);
}

void SignInMainDlg::OnThemeChanged() { SignInPageBase::OnThemeChanged(); }

// ---------------------------------------------------------------- two-factor page

QvTemplate SignInTwoFactorDlg::PageTemplate() const {
    QvTemplate t;
    // On this page the e-mail label holds the address itself, filled in by OnPageShown, and is
    // centred for that reason. The three links are not rows here; OnPageCreated makes them.
    t.rows = {
        {kIdSignInTitle, QvControlKind::kLabel, 0, 0, 10, 10, kStyleCentre, ""},
        {kIdTwoFactorHeading, QvControlKind::kLabel, 0, 0, 10, 10, kStyleCentre, ""},
        {kIdSignInPrompt, QvControlKind::kLabel, 0, 0, 10, 10, kStyleCentre, ""},
        {kIdSignInEmailLabel, QvControlKind::kLabel, 0, 0, 10, 10, kStyleCentre, ""},
        {kIdTwoFactorCodeLabel, QvControlKind::kLabel, 0, 0, 10, 10, 0, ""},
        {kIdTwoFactorCode, QvControlKind::kEdit, 0, 0, 10, 10, 0, ""},
        {kIdTwoFactorRates, QvControlKind::kLabel, 0, 0, 10, 10, 0, ""},
    };
    return t;
}

bool SignInTwoFactorDlg::OnPageCreated() {
    SetControlFont(this, kIdSignInTitle, PageFont(26));
    for (int id : {kIdSignInPrompt, kIdTwoFactorHeading, kIdSignInEmailLabel, kIdTwoFactorCodeLabel, kIdTwoFactorRates}) {
        SetControlFont(this, id, PageFont(14));
    }
    if (auto* prompt = dynamic_cast<QLabel*>(Control(kIdSignInPrompt))) prompt->setWordWrap(true);
    // This order fixes the indexes of links_: 0 resend, 1 text-message fallback, 2 other user. The
    // text keys in ApplyUiTexts, the sizes in SetUpLayout and the visibility in OnPageShown rely
    // on it.
    const int ids[3] = {kIdTwoFactorResend, kIdTwoFactorSmsFallback, kIdTwoFactorOtherUser};
    for (int i = 0; i < 3; ++i) {
        links_[i] = new CHyperlink(this, ids[i]);
        links_[i]->setObjectName(QString::number(ids[i]));
        links_[i]->SetFontFace("Segoe UI", 14);
        links_[i]->SetClickCallback([this](int id, void*) { OnLink(id); }, this);
        themedLinks_.push_back(links_[i]);
    }
    MakeLogo();
    FocusControl(this, kIdTwoFactorCode);
    OnThemeChanged();
    ApplyUiTexts();
    SetUpLayout();
    return true;
}

void SignInTwoFactorDlg::OnLink(int id) {
    if (id == kIdTwoFactorResend) OnResendCode();
    if (id == kIdTwoFactorOtherUser) OnSignInAsDifferentUser();
    if (id == kIdTwoFactorSmsFallback) OnSendSmsFallbackCode();
}

// The prompt depends on the challenge in the last credentials reply, so this runs again whenever
// the page is shown or the challenge changes. Resizing a link keeps its top left corner, so its
// place in the layout holds.
void SignInTwoFactorDlg::ApplyUiTexts() {
    const bool sms = GetSignInReplies().presentCredentials.challengeType == restapipp::kChallengeSms;
    SetControlText(kIdSignInTitle, GetUiText("captionSignInTwoFactor"));
    SetControlText(kIdSignInPrompt, GetUiText(sms ? "enterTheSMSVerificationCode" : "enterThe6DigitVerificationCode"));
    SetControlText(kIdTwoFactorHeading, GetUiText("twoFactorVerificationLabel"));
    SetControlText(kIdTwoFactorCodeLabel, GetUiText("lblCodeWithColon"));
    SetControlText(kIdTwoFactorRates, GetUiText("lblMessagingRatesMayApply"));
    const char* keys[3] = {"lblResendCode", "lblSendSMSFallbackCode", "lblSigninDiffUser"};
    for (int i = 0; i < 3; ++i) {
        if (links_[i] != nullptr) {
            links_[i]->setText(QString::fromStdString(GetUiText(keys[i])));
            links_[i]->adjustSize();
        }
    }
}

void SignInTwoFactorDlg::SetUpLayout() {
    // The resend and fallback links share one place; only one is shown.
    auto linkSize = [this](int index) { return links_[index] != nullptr ? links_[index]->size() : QSize(0, 0); };
    RegisterLayout({
        {kIdSignInLogo, QRect(kLogoLeft, 30, kLogoSize, kLogoSize), kCentred},
        {kIdSignInTitle, QRect(kColumnLeft, 106, kColumnWidth, 44), kStretch},
        {kIdTwoFactorHeading, QRect(kColumnLeft, 154, kColumnWidth, 26), kCentred},
        {kIdSignInEmailLabel, QRect(kColumnLeft, 184, kColumnWidth, 26), kCentred},
        {kIdSignInPrompt, QRect(kColumnLeft, 216, kColumnWidth, 54), kCentred},
        {kIdTwoFactorCodeLabel, QRect(kColumnLeft, 282, kColumnWidth, 24), 0},
        {kIdTwoFactorCode, QRect(kColumnLeft, 308, kColumnWidth, 28), kStretch},
        {kIdTwoFactorRates, QRect(kColumnLeft, 342, kColumnWidth, 24), 0},
        {kIdTwoFactorResend, QRect(QPoint(kColumnLeft, 374), linkSize(0)), 0},
        {kIdTwoFactorSmsFallback, QRect(QPoint(kColumnLeft, 374), linkSize(1)), 0},
        {kIdTwoFactorOtherUser, QRect(QPoint(kColumnLeft, 404), linkSize(2)), 0},
    });
}

void SignInTwoFactorDlg::OnSetActive() {
    CNewWizPage::OnSetActive();
    OnPageShown();
}

// Prepares the page for the current challenge on each activation: the old code is removed, and the
// address and the links are set from the shared state, because another user or another challenge
// may have come since the last time.
void SignInTwoFactorDlg::OnPageShown() {
    const int32_t challenge = GetSignInReplies().presentCredentials.challengeType;
    SetControlText(kIdTwoFactorCode, "");
    SetControlText(kIdSignInEmailLabel, GetSignInState().email);
    const bool sms = challenge == restapipp::kChallengeSms;
    ::ShowControl(this, kIdTwoFactorRates, sms);
    // Resending and the note on message rates make sense for text messages only, so an
    // authenticator challenge shows neither.
    if (links_[0] != nullptr) links_[0]->setVisible(sms);
    if (links_[1] != nullptr) links_[1]->setVisible(false);
    if (links_[2] != nullptr) links_[2]->setVisible(sms || challenge == restapipp::kChallengeTotp);
    ApplyUiTexts();
    if (CMasterDlg* master = Master(this)) master->UpdateButtons();
    FocusControl(this, kIdTwoFactorCode);
}

// Presents the code on the session the first page opened. An empty code is refused here without a
// request, and a failed one leaves the page open for another try.
int SignInTwoFactorDlg::OnNextButton() {
    SignInState& state = GetSignInState();
    SignInReplies& replies = GetSignInReplies();
    if (state.credentialsResult == restapipp::kResultSignedIn) return PageAfterSignIn(this);
    const std::string code = ControlText(kIdTwoFactorCode);
    if (code.empty()) {
        ShowMessage(this, GetUiText("errorEnterSmsCodeToContinue"), MB_ICONWARNING);
        FocusControl(this, kIdTwoFactorCode);
        return -1;
    }
    CPersistentWaitCursor wait;
    // The kind comes from the previous credentials reply, and the same object receives the new
    // one, so whatever is needed from the old reply has to be read before this call.
    state.credentialsResult = restapipp::BackendApi::RequestR7PresentCredentials(
        &options, replies.sessionContext, code.c_str(), replies.presentCredentials.challengeType, false, code.c_str(),
        11, false, &replies.presentCredentials);
    replies.sessionContext = replies.createSession.callerTag;
    if (state.credentialsResult == restapipp::kResultSignedIn) {
        RecordSignedIn(state.email);
        return PageAfterSignIn(this);
    }
    QvMessageBox::Show(this, GetUiText("restoreAppWindowTitle"), GetUiText("errorFailedToLogin"), MB_OK);
    FocusControl(this, kIdTwoFactorCode);
    return -1;
}

void SignInTwoFactorDlg::OnResendCode() {
    SignInState& state = GetSignInState();
    // Once signed in, another request would overwrite the good result in the shared state, so the
    // click is ignored.
    if (state.credentialsResult == restapipp::kResultSignedIn) return;
    SignInReplies& replies = GetSignInReplies();
    const std::string code = ControlText(kIdTwoFactorCode);
    // Uses the same request as OnNextButton, but with the kind fixed to text message and two flags
    // set to true that are false there. The outcome goes into the shared state and no message is
    // shown.
    state.credentialsResult = restapipp::BackendApi::RequestR7PresentCredentials(
        &options, replies.sessionContext, code.c_str(), restapipp::kChallengeSms, true, code.c_str(), 11, true,
        &replies.presentCredentials);
    replies.sessionContext = replies.createSession.callerTag;
}

// The replies are cleared after the frame has signed out, and also when there is no frame, so the
// next user does not start from this session's context.
void SignInTwoFactorDlg::OnSignInAsDifferentUser() {
    if (CMasterDlg* master = Master(this)) master->SignOut();
    ClearSignInReplies();
}

void SignInTwoFactorDlg::OnSendSmsFallbackCode() {
    // Set before the texts because ApplyUiTexts chooses the prompt by it. OnNextButton also reads
    // it, so the next code is presented as a text-message code.
    GetSignInReplies().presentCredentials.challengeType = restapipp::kChallengeSms;
    ::ShowControl(this, kIdTwoFactorRates, true);
    if (links_[0] != nullptr) links_[0]->setVisible(true);
    if (links_[2] != nullptr) links_[2]->setVisible(true);
    if (links_[1] != nullptr) links_[1]->setVisible(false);
    ApplyUiTexts();
}

void SignInTwoFactorDlg::OnThemeChanged() { SignInPageBase::OnThemeChanged(); }
