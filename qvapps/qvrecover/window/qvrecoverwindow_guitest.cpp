// The restore client's windows offscreen: the wizard frame and every kind of
// control against their golden pictures in the light and the dark scheme,
// the frame's button row per page, the language switch, the forwarded
// command line, the prompts' behaviour, and the program itself started twice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/qvrecoverapp_rules.h"
#include "controls/qvanswerscript.h"
#include "newwizdialog.h"
#include "qvfileversion.h"
#include "qvprocess.h"
#include "qvrecoverwindows.h"
#include "recoverwizard_test_support.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvversion.h"
#include "qvwaituntil.h"
#include "qvwindowregistry.h"
#include "recovercontrols.h"
#include "recoverlists.h"
#include "testing/qvguitest.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"
#include "utils/stringutils.h"
#include "progresspage.h"
#include "selectfilespage.h"
#include "signinpages.h"
#include "wizardpages.h"
#include "wizardprompts.h"

namespace {

class RecoverWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    // Each test starts signed out: a test that left the password step
    // behind must not turn the next one's Next into Sign In.
    void SetUp() override { ASSERT_TRUE(ResetRecoverWindowState()); }
    // Undoes the process-wide state a test may have changed. The language test's text resource
    // holds four keys, so it must not stay in place for later tests, nor may the table keep texts
    // loaded from it.
    void TearDown() override {
        ResetSignInState();
        ClearSignInReplies();
        SetUiTextResourceForTesting(nullptr);
        UiStringTable::Instance().Clear();
        GetDarkModeManager().SetForTesting(true, false);
    }
    // Handling one event can post another, such as a layout that asks for a repaint, hence several
    // rounds. It does not wait: a timer that is not yet due stays pending.
    static void Pump() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // gtest makes a new fixture object for each test, so each one gets its own sandbox. As a
    // member it exists before SetUp runs and is still there during TearDown.
    QvSandbox sandbox_;
};

using Wizard = RecoverTestWizard;

// ---------------------------------------------------------------- goldens

class RecoverWizardGoldenTest : public RecoverWindowFixture {};

TEST_F(RecoverWizardGoldenTest, FrameOnTheSignInPage) {
    for (bool dark : {false, true}) {
        // The scheme is given at construction, so each pass builds a new wizard instead of
        // switching one that is already painted.
        Wizard wizard(dark);
        Pump();
        QvExpectGolden(QvGrabWindow(&wizard.frame), QV_GOLDENS_DIR, dark ? "wizard_frame_dark" : "wizard_frame_light");
    }
}

TEST_F(RecoverWizardGoldenTest, FrameOnTheProgressPage) {
    Wizard wizard(false);
    wizard.frame.SetActivePageById(kPageProgress);
    // The button row is brought in line with the page just chosen before the picture is taken; on
    // this page it holds one wide, centred button.
    wizard.frame.UpdateButtons();
    Pump();
    QvExpectGolden(QvGrabWindow(&wizard.frame), QV_GOLDENS_DIR, "wizard_frame_progress_light");
}

// A dialog holding one of each control kind.
class ControlsHost : public QvDialog {
public:
    // The scheme has to be set first: the controls below are handed colours and icons picked at
    // that moment, and would keep those of the previous scheme.
    explicit ControlsHost(bool dark) {
        GetDarkModeManager().SetForTesting(true, dark);
        SetDesignSize(460, 330);
        ApplyDialogColours(this);
        auto* picture = new CButtonST(this);
        picture->setGeometry(10, 10, 48, 48);
        picture->inert = true;
        picture->drawBorder = false;
        picture->SetIcon(RecoverIcon(182, 48, devicePixelRatioF()));
        picture->SetBackgroundColours(CurrentColour(Background));
        auto* help = new CButtonST(this);
        help->setGeometry(70, 22, 24, 24);
        help->SetIcon(RecoverIcon(dark ? 133 : 132, 24, devicePixelRatioF()));
        help->SetBackgroundColours(CurrentColour(Background));
        auto* link = new CHyperlink(this, 1027);
        link->setText("Get help");
        link->SetColours(CurrentColour(Link), CurrentColour(LinkHover), CurrentColour(LinkVisited));
        link->setGeometry(110, 24, 120, 20);
        // The badges are 62 wide, so they cover 240 to 302, 320 to 382 and 390 to 452 and stay
        // clear of each other and of the host's edge at 460.
        const struct {
            int fill;
            const char* text;
            int x;
        } badges[] = {{Success, "Complete", 240}, {Alert, "Error", 320}, {Accent, "Active", 390}};
        for (const auto& b : badges) {
            auto* badge = new RoundCornerStatic(this);
            badge->fillKey = b.fill;
            badge->textKey = BadgeText;
            badge->dark = dark;
            badge->setText(b.text);
            badge->setGeometry(b.x, 20, 62, 24);
        }
        auto* combo = new ColorComboBox(this);
        combo->addItem("DESKTOP-ANN (Windows)");
        combo->SetNormalColours(CurrentColour(Background), CurrentColour(Text));
        combo->setGeometry(10, 70, 220, 26);
        auto* crumbs = new CBlockCrumbBar(this, 0x10000 | 0x1);
        crumbs->leftMargin = crumbs->itemSpacing = 10;
        crumbs->SetBackgroundColor(CurrentColour(Background));
        crumbs->SetTextColours(CurrentColour(Text), CurrentColour(Link));
        // Both calls get the same text: the crumb test further down shows that ParsePath makes the
        // clickable items, while SetPath sets what a later edit is compared with.
        crumbs->SetPath(u"Computer\\C:\\Users\\ann\\Documents");
        crumbs->ParsePath(u"Computer\\C:\\Users\\ann\\Documents");
        crumbs->setGeometry(240, 70, 210, 26);
        auto* search = new SearchFilesEditBrowseCtrl(this);
        search->setText("report");
        search->setGeometry(10, 106, 220, 26);
        auto* folder = new BrowseFolderEditBrowseCtrl(this);
        folder->setText("C:\\Restored");
        folder->setGeometry(240, 106, 210, 26);
        auto* list = new SelectFilesListCtrl(this);
        list->setHeaderLabels({"Name", "Size", "Date Modified"});
        // In the light scheme the header is a grey of its own, to stand off from the dialog; in
        // the dark one it shares the dialog's Background.
        list->Header()->SetColours(CurrentColour(Text), dark ? CurrentColour(Background) : QColor(240, 240, 240), dark);
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{"budget.xlsx", "18 KB", "2024-02-29"}));
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{"notes.txt", "1 KB", "2024-02-28"}));
        list->setGeometry(10, 142, 440, 100);
        auto* column = new RestoreProgressListCtrl(this);
        // The column is 68 high and its three panels need at least 30 each, 90 together, so the
        // picture shows a column with more content than fits.
        column->setGeometry(10, 252, 440, 68);
        for (const char* text : {"Restore 1", "Restore 2", "Restore 3"}) {
            auto* panel = new QLabel(text);
            // The label is made without a parent because AddPanel hands it to the column, which
            // owns its panels from then on.
            panel->setMinimumHeight(30);
            column->AddPanel(panel);
        }
        // Applied once more now that the children exist; the call at the top came before the first
        // of them was made.
        ApplyDialogColours(this);
    }
};

class RecoverControlsGoldenTest : public RecoverWindowFixture {};

TEST_F(RecoverControlsGoldenTest, EveryControlKind) {
    for (bool dark : {false, true}) {
        // A new host for each scheme, because its constructor is what picks the colours.
        ControlsHost host(dark);
        host.Show();
        Pump();
        QvExpectGolden(QvGrabWindow(&host), QV_GOLDENS_DIR, dark ? "controls_dark" : "controls_light");
    }
}

TEST_F(RecoverControlsGoldenTest, Prompts) {
    // Each prompt sits in a block of its own, so it is destroyed before the next one opens. Show
    // is used instead of DoModal, which would not return until somebody answered the prompt.
    for (bool dark : {false, true}) {
        GetDarkModeManager().SetForTesting(true, dark);
        const std::string scheme = dark ? "_dark" : "_light";
        {
            AboutDlg about;
            about.Show();
            Pump();
            QvExpectGolden(QvGrabWindow(&about), QV_GOLDENS_DIR, "prompt_about" + scheme);
        }
        {
            // A null owner will do here, since the prompt is destroyed long before it could time
            // out and have something to report.
            RetrievingFilesPromptDlg wait(nullptr);
            wait.Show();
            Pump();
            QvExpectGolden(QvGrabWindow(&wait), QV_GOLDENS_DIR, "prompt_retrieving" + scheme);
        }
        {
            PromptAboutActiveRestoresDlg active;
            active.Show();
            Pump();
            QvExpectGolden(QvGrabWindow(&active), QV_GOLDENS_DIR, "prompt_active_restores" + scheme);
        }
        {
            PromptAboutDuplicateFolderDlg duplicate("C:\\Users\\ann\\Restored");
            duplicate.Show();
            Pump();
            QvExpectGolden(QvGrabWindow(&duplicate), QV_GOLDENS_DIR, "prompt_same_folder" + scheme);
        }
        {
            CEnterPrivateEncryptionKeyDlg key;
            key.Show();
            Pump();
            QvExpectGolden(QvGrabWindow(&key), QV_GOLDENS_DIR, "prompt_private_key" + scheme);
        }
    }
}

// ---------------------------------------------------------------- behaviour

class RecoverWizardTest : public RecoverWindowFixture {};

// Walks one frame through its pages and checks which buttons show, and under which label. The
// sign-in step is changed directly in the shared state, which the frame does not notice by itself,
// hence the UpdateButtons call after it.
TEST_F(RecoverWizardTest, ButtonRowFollowsThePage) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    EXPECT_EQ(frame.ActivePage()->pageId, kPageSignIn);
    EXPECT_TRUE(frame.Control(kIdNext)->isVisible());
    EXPECT_FALSE(frame.Control(kIdBack)->isVisible());
    EXPECT_EQ(frame.ControlText(kIdNext), "Next");
    GetSignInState().step = 102;
    frame.UpdateButtons();
    EXPECT_EQ(frame.ControlText(kIdNext), "Sign In");
    // No UpdateButtons follows: signing out has to return to the first step and refresh the button
    // row on its own.
    frame.SignOut();
    EXPECT_EQ(frame.ControlText(kIdNext), "Next");
    ASSERT_TRUE(frame.SetActivePageById(kPageSelectFiles));
    frame.UpdateButtons();
    EXPECT_TRUE(frame.Control(kIdRestore)->isVisible());
    EXPECT_FALSE(frame.Control(kIdNext)->isVisible());
    ASSERT_TRUE(frame.SetActivePageById(kPageProgress));
    frame.UpdateButtons();
    QWidget* back = frame.Control(kIdBack);
    EXPECT_EQ(frame.ControlText(kIdBack), "Prepare Another Restore");
    EXPECT_EQ(back->width(), 220);
    // At the frame's first width of 784 this is (784 - 220) / 2 = 282.
    EXPECT_EQ(back->x(), (frame.width() - 220) / 2);
    EXPECT_FALSE(frame.Control(kIdNext)->isVisible());
}

// Signing out leaves no password behind: the field comes back empty,
// hidden with its label and the forgotten-password link, and typing in it
// is hidden again though the eye showed it before.
// The frame shown and the sign-in page's password field shown as when the
// server asked for the password (null when the page made none).
CEditPassword* ShowPasswordField(Wizard& wizard) {
    wizard.frame.show();
    // The page's controls carry their id, written in decimal, as object name, which is what the
    // lookup uses.
    auto* password = wizard.signIn.findChild<CEditPassword*>(QString::number(kIdSignInPassword));
    if (password == nullptr) return nullptr;
    // The step is set along with the field so that the frame agrees with what is shown. The button
    // still reads Next until the caller runs UpdateButtons.
    GetSignInState().step = 102;
    password->show();
    password->setEnabled(true);
    return password;
}

// The restore client opens at the e-mail field: the first keys typed land
// there and the first Tab goes on to Next.
TEST_F(RecoverWizardTest, TheFirstSignInPageStartsInTheEmailField) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    ASSERT_EQ(frame.ActivePage()->pageId, kPageSignIn);
    QWidget* email = wizard.signIn.Control(kIdSignInEmail);
    ASSERT_NE(email, nullptr);
    // The frame's own focusWidget is asked, not the application's: it names the child that has or
    // will get the focus, even while the window is not active. The message names the widget found
    // instead.
    ASSERT_EQ(frame.focusWidget(), email) << (frame.focusWidget() ? frame.focusWidget()->metaObject()->className() : "none") << " " << (frame.focusWidget() ? frame.focusWidget()->objectName().toStdString() : "");
    QTest::keyClicks(frame.focusWidget(), "ann@example.com");
    EXPECT_EQ(wizard.signIn.ControlText(kIdSignInEmail), "ann@example.com");
    QTest::keyClick(frame.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(frame.focusWidget(), frame.Control(kIdNext));
}

TEST_F(RecoverWizardTest, SignOutEmptiesAndHidesThePassword) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    CEditPassword* password = ShowPasswordField(wizard);
    ASSERT_NE(password, nullptr);
    password->setText("S3cret typed");
    // Revealed on purpose, and checked, so that the hidden state expected after the sign-out can
    // only come from the sign-out itself.
    password->ToggleReveal();
    ASSERT_TRUE(password->Revealed());
    ASSERT_TRUE(frame.SetActivePageById(kPageSelectFiles));
    frame.activateWindow();
    QWidget* signOut = wizard.selectFiles.PageControl(kIdSfSignOut);
    ASSERT_NE(signOut, nullptr);
    // The focus is put on a control that disappears with its page. Qt would then move it to some
    // other widget, and the test shows that signing out decides where it goes.
    signOut->setFocus();
    Pump();
    frame.SignOut();
    Pump();
    EXPECT_EQ(frame.ActivePage()->pageId, kPageSignIn);
    // The application's focus widget exists only in an active window, which is why the frame was
    // activated above.
    EXPECT_EQ(QApplication::focusWidget(), wizard.signIn.Control(kIdSignInEmail))
        << "the next sign-in begins at the e-mail field";
    EXPECT_EQ(password->text(), "");
    EXPECT_FALSE(password->Revealed());
    // A child of a hidden page reports itself invisible too. These checks mean something because
    // the sign-in page is known to be the active one again.
    EXPECT_FALSE(password->isVisible());
    EXPECT_FALSE(wizard.signIn.Control(kIdSignInPasswordLabel)->isVisible());
    QWidget* forgot = wizard.signIn.findChild<QWidget*>(QString::number(kIdSignInForgotPassword));
    ASSERT_NE(forgot, nullptr);
    EXPECT_FALSE(forgot->isVisible());
}

// The keyboard reaches the password's eye (right after the field; Space
// shows the password) and the help icon, and both show when they have the
// focus.
TEST_F(RecoverWizardTest, TheEyeAndTheHelpIconAreStopsOfTheTabKey) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    CEditPassword* password = ShowPasswordField(wizard);
    ASSERT_NE(password, nullptr);
    ASSERT_NE(password->Eye(), nullptr);
    EXPECT_TRUE(password->Eye()->focusPolicy() & Qt::TabFocus);
    QWidget* after = password->nextInFocusChain();
    // The focus chain also lists widgets that take no focus, so those are stepped over. The walk
    // ends at the eye or at the first other widget that would stop the Tab key, and the latter
    // fails the check below.
    while (after != nullptr && after != password->Eye() && after->focusPolicy() == Qt::NoFocus) {
        after = after->nextInFocusChain();
    }
    EXPECT_EQ(after, password->Eye());
    frame.activateWindow();
    password->Eye()->setFocus(Qt::TabFocusReason);
    Pump();
    // Whether the eye really gets the focus depends on the platform having activated the window.
    // The order and the focus policy checked above do not depend on that.
    if (password->Eye()->hasFocus()) {
        EXPECT_TRUE(password->EyeHasFocus());
        QTest::keyClick(password->Eye(), Qt::Key_Space);
        EXPECT_TRUE(password->Revealed());
    }
    QWidget* help = frame.Control(kIdHelpIcon);
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->focusPolicy() & Qt::TabFocus);
}

// Tab from the e-mail field gives Next the keyboard's focus, and the button
// shows it: its picture changes (Space would press it), on the e-mail page
// and, as "Sign In", on the password page.
TEST_F(RecoverWizardTest, NextShowsTheKeyboardFocus) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    frame.show();
    frame.activateWindow();
    Pump();
    QWidget* next = frame.Control(kIdNext);
    for (bool passwordPage : {false, true}) {
        SCOPED_TRACE(passwordPage ? "password page" : "e-mail page");
        QWidget* field = wizard.signIn.Control(kIdSignInEmail);
        if (passwordPage) {
            // The helper changes the step but not the button, so UpdateButtons has to turn Next
            // into Sign In before the label is checked.
            CEditPassword* password = ShowPasswordField(wizard);
            ASSERT_NE(password, nullptr);
            frame.UpdateButtons();
            ASSERT_EQ(frame.ControlText(kIdNext), "Sign In");
            // On the password page the eye is the stop after the field, so Tab has to start from
            // the eye to arrive at the button.
            field = password->Eye();
        }
        ASSERT_NE(field, nullptr);
        // In the second pass this also takes the focus away from the button, so that the first
        // picture really shows it without.
        field->setFocus(Qt::TabFocusReason);
        Pump();
        ASSERT_TRUE(field->hasFocus()) << "the window did not take the focus";
        const QImage without = next->grab().toImage();
        QTest::keyClick(field, Qt::Key_Tab);
        Pump();
        ASSERT_TRUE(next->hasFocus()) << (QApplication::focusWidget() != nullptr
                                              ? QApplication::focusWidget()->metaObject()->className()
                                              : "nothing");
        // Compares the pixels of two pictures of the same button, so any visible focus mark will
        // do; its exact look is left to the golden pictures.
        EXPECT_TRUE(next->grab().toImage() != without) << "Next looks the same with the focus as without";
    }
}

TEST_F(RecoverWizardTest, NextFromTheSignInPageGoesOnAndEnterOnAPageMeansNext) {
    Wizard wizard(false);
    // The outcome of the sign-in is planted in the shared state, and the page goes by it when Next
    // is pressed.
    GetSignInState().credentialsResult = 112;  // a second factor is still missing
    wizard.frame.SendCommand(kIdNext, kBnClicked);
    EXPECT_EQ(wizard.frame.ActivePage()->pageId, kPageTwoFactor);
    GetSignInState().credentialsResult = 109;  // signed in
    // The key goes to the page, not to the button, so this shows that Enter on a page is passed on
    // to the frame as Next.
    QvPressKey(&wizard.twoFactor, Qt::Key_Return);
    Pump();
    EXPECT_EQ(wizard.frame.ActivePage()->pageId, kPageSelectFiles);
    // Done while the wizard still exists; the reset in TearDown comes after this test's locals are
    // gone.
    ResetSignInState();
}

// Reached with the keyboard, the progress page starts it at its own first
// stop (with no restore to show: Prepare Another Restore), not at the
// frame's help link, where it lands by itself when the button that had it
// goes away with the page that showed it.
TEST_F(RecoverWizardTest, TheProgressPageDoesNotStartOnTheHelpLink) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    frame.activateWindow();
    GetSignInState().credentialsResult = 112;  // a second factor is still missing
    frame.SendCommand(kIdNext, kBnClicked);
    ASSERT_EQ(frame.ActivePage()->pageId, kPageTwoFactor);
    GetSignInState().credentialsResult = 109;  // signed in
    // The same field that the program sets for "-p": the page that follows a completed sign-in.
    frame.pageAfterSignIn = kPageProgress;
    QWidget* next = frame.Control(kIdNext);
    next->setFocus(Qt::TabFocusReason);
    Pump();
    // Next is pressed with the keyboard while it holds the focus, and it is hidden on the progress
    // page. That is the case in which the focus would otherwise drift to another widget.
    QTest::keyClick(next, Qt::Key_Space);
    Pump();
    ASSERT_EQ(frame.ActivePage()->pageId, kPageProgress);
    // The new sandbox holds no restore, so no panel can take the focus and the wide Back button is
    // the first stop.
    ASSERT_EQ(wizard.progress.PanelCount(), 0u);
    QWidget* focus = frame.focusWidget();
    EXPECT_NE(focus, frame.Control(kIdHelpLink)) << "the help link has the keyboard";
    EXPECT_EQ(focus, frame.Control(kIdBack)) << (focus != nullptr ? focus->metaObject()->className() : "nothing");
    ResetSignInState();
}

TEST_F(RecoverWizardTest, GrowingKeepsTheButtonsCentredAndHelpInTheCorner) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    frame.resize(1000, 760);
    Pump();
    QWidget* next = frame.Control(kIdNext);
    // Half of the new width of 1000. A button 100 wide therefore starts at 450, where it started
    // at 342 in a frame of 784.
    EXPECT_EQ(next->x() + next->width() / 2, 500);
    QWidget* help = frame.Control(kIdHelpIcon);
    // QRect::right is the last column inside the rectangle, not the one after it. With the icon's
    // last column at 771 in a frame of 784 the difference is 13, and in a frame of 1000 that
    // column has to be 987.
    EXPECT_EQ(frame.width() - help->geometry().right(), 784 - 771);
    EXPECT_EQ(wizard.signIn.width(), 1000);
}

// Signing out from the file-selection page brings the sign-in page back
// with its one button where it stood before the sign-in: 100 pixels wide,
// centred, at the same height; the help link, sized to its text, stays
// where it was too.
TEST_F(RecoverWizardTest, SignOutFromTheFileSelectionPageKeepsNextWhereTheSignInPageHadIt) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    frame.show();
    Pump();
    QWidget* next = frame.Control(kIdNext);
    QWidget* help = frame.Control(kIdHelpLink);
    ASSERT_NE(help, nullptr);
    const QRect before = next->geometry();
    const QRect helpBefore = help->geometry();
    EXPECT_EQ(helpBefore.size(), help->sizeHint()) << "the help link is not sized to its text";
    EXPECT_EQ(before.width(), 100);
    // (784 - 100) / 2 = 342 at the frame's first size.
    EXPECT_EQ(before.x(), (frame.width() - 100) / 2);
    ASSERT_TRUE(frame.SetActivePageById(kPageSelectFiles));
    frame.UpdateButtons();
    Pump();
    // Goes through the page's own command, as a click on its button does, instead of calling the
    // frame's SignOut directly.
    wizard.selectFiles.SendCommand(kIdSfSignOut, kBnClicked);
    Pump();
    EXPECT_EQ(frame.ActivePage()->pageId, kPageSignIn);
    EXPECT_TRUE(next->isVisible());
    // The whole rectangle is compared, so a changed height or a width left over from another page
    // fails as well as a shifted position.
    EXPECT_EQ(next->geometry(), before);
    EXPECT_EQ(frame.ControlText(kIdNext), "Next");
    EXPECT_EQ(help->geometry(), helpBefore);
}

// The sign-in pages lay their controls out through the resizer: the
// e-mail, password and code edits and the titles stretch with the page,
// the logo, the prompts and the two-factor heading stay centred, the
// labels keep their places.
TEST_F(RecoverWizardTest, SignInPagesFollowTheFrameByTheirAnchors) {
    Wizard wizard(false);
    CMasterDlg& frame = wizard.frame;
    // Each of the two pages is shown once before its resizer is read, and the sign-in page is the
    // active one when the frame grows.
    ASSERT_TRUE(frame.SetActivePageById(kPageTwoFactor));
    ASSERT_TRUE(frame.SetActivePageById(kPageSignIn));
    // One expected entry of a page's resizer: the control's id and the anchor the page asked for,
    // before SetAnchor adds to it. In the table the stretching controls have 5 or 7 and the
    // centred ones 0x12.
    struct Anchor {
        SignInPageBase* page;
        int id;
        int anchor;
    };
    const Anchor anchors[] = {
        {&wizard.signIn, kIdSignInPassword, 5},  {&wizard.signIn, kIdSignInEmail, 5},
        {&wizard.signIn, kIdSignInLogo, 0x12},   {&wizard.signIn, kIdSignInPrompt, 0x12},
        {&wizard.signIn, kIdSignInTitle, 7},     {&wizard.twoFactor, kIdSignInLogo, 0x12},
        {&wizard.twoFactor, kIdSignInTitle, 7},  {&wizard.twoFactor, kIdTwoFactorCode, 7},
        {&wizard.twoFactor, kIdSignInPrompt, 0x12}, {&wizard.twoFactor, kIdTwoFactorHeading, 0x12},
    };
    for (const Anchor& a : anchors) {
        CPanel* panel = ResizerLayout::FindPanel(a.page->Resizer().Root(), std::to_string(a.id));
        ASSERT_NE(panel, nullptr) << a.id;
        // SetAnchor adds top to an anchor without a vertical bit.
        EXPECT_EQ(panel->anchor, a.anchor | kAnchorTop) << a.id;
    }
    // The label is not known to the resizer at all, which is why it keeps its exact rectangle
    // further down when the page grows.
    EXPECT_EQ(ResizerLayout::FindPanel(wizard.signIn.Resizer().Root(), std::to_string(kIdSignInEmailLabel)), nullptr);

    // 216 pixels. A stretching edit goes from 360 to 576 and keeps its left edge at 212, so it
    // ends at 788 and the right margin is still 212.
    const int grown = 1000 - 784;
    frame.resize(1000, 760);
    Pump();
    ASSERT_EQ(wizard.signIn.width(), 1000);
    // Tries the page's own lookup first and then the object name. A control that is missing yields
    // an empty rectangle, so the test fails on a number instead of crashing on a null pointer.
    auto at = [](SignInPageBase& page, int id) {
        QWidget* control = page.Control(id);
        if (control == nullptr) control = page.findChild<QWidget*>(QString::number(id));
        return control != nullptr ? control->geometry() : QRect();
    };
    const QRect email = at(wizard.signIn, kIdSignInEmail);
    EXPECT_EQ(email.left(), 212);
    EXPECT_EQ(email.width(), 360 + grown);
    EXPECT_EQ(at(wizard.signIn, kIdSignInPassword).width(), 360 + grown);
    EXPECT_EQ(at(wizard.signIn, kIdSignInTitle).width(), 360 + grown);
    const QRect logo = at(wizard.signIn, kIdSignInLogo);
    // The logo is 64 wide and started at 360, around the old middle of 392. Centred on 500 it
    // starts at 468.
    EXPECT_EQ(logo.left() + logo.width() / 2, 500);
    EXPECT_EQ(logo.top(), 30);
    const QRect prompt = at(wizard.signIn, kIdSignInPrompt);
    EXPECT_EQ(prompt.width(), 360);
    // 320: the prompt keeps its width and moves by half of what the page gained, (1000 - 784) / 2
    // = 108, from 212.
    EXPECT_EQ(prompt.left(), (1000 - 360) / 2);
    EXPECT_EQ(at(wizard.signIn, kIdSignInEmailLabel), QRect(212, 228, 360, 24));
    // A hidden page lays itself out when it is shown.
    ASSERT_TRUE(frame.SetActivePageById(kPageTwoFactor));
    Pump();
    EXPECT_EQ(at(wizard.twoFactor, kIdTwoFactorCode).width(), 360 + grown);
    EXPECT_EQ(at(wizard.twoFactor, kIdTwoFactorHeading).left(), (1000 - 360) / 2);
    EXPECT_EQ(at(wizard.twoFactor, kIdTwoFactorCodeLabel).left(), 212);
    // Back at the first size, every control is where the page first put it.
    ASSERT_TRUE(frame.SetActivePageById(kPageSignIn));
    // Growing and shrinking again has to end on the first numbers exactly, so no rounding from the
    // wider layout may remain in the positions.
    frame.resize(784, 651);
    Pump();
    EXPECT_EQ(at(wizard.signIn, kIdSignInEmail), QRect(212, 254, 360, 28));
    EXPECT_EQ(at(wizard.signIn, kIdSignInLogo), QRect(360, 30, 64, 64));
}

// A small text resource, laid out as key, then language, then text. Each of its four keys feeds
// one check of the language test: the button, the window title, the separate prompt and the
// sign-in page's prompt.
const char* kTwoLanguages =
    "{\"keys\": {"
    "\"nextButtonLabel\": {\"en_US\": \"Next\", \"de_DE\": \"Weiter\"},"
    "\"restoreAppWindowTitle\": {\"en_US\": \"Quorvane Restore\", \"de_DE\": \"Quorvane Wiederherstellung\"},"
    "\"duplicateRestoreLocation\": {\"en_US\": \"Same destination.\", \"de_DE\": \"Gleiches Ziel.\"},"
    "\"pleaseSignInToBeginRestore\": {\"en_US\": \"Please sign in.\", \"de_DE\": \"Bitte anmelden.\"}"
    "}}";

TEST_F(RecoverWizardTest, LanguageSwitchRelabelsTheFrameItsPagesAndEveryRegisteredWindow) {
    const std::string_view resource(kTwoLanguages);
    SetUiTextResourceForTesting(&resource);
    // Emptied so that texts read earlier from the usual resource do not hide the ones of the
    // test's resource.
    UiStringTable::Instance().Clear();
    ASSERT_TRUE(SetUiLanguage("en_US"));
    // Built after the switch to English, so the German texts found later can only come from the
    // language notice.
    Wizard wizard(false);
    // A window that is no page of the frame. It learns of the new language because it is
    // registered, not because the frame holds it.
    PromptAboutDuplicateFolderDlg other("C:\\x");
    other.Show();
    RegisterForLanguageNotice(&other);
    EXPECT_EQ(other.ControlText(1165), "Same destination.");
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    // The same message that the program's language monitor posts. It is handled from the event
    // queue, so nothing is relabelled before Pump.
    wizard.frame.PostUser(kWmUserLanguageChanged, 0, 0);
    Pump();
    // Taken off the list before the prompt leaves scope, so that no later notice goes to a window
    // that is gone.
    UnregisterForLanguageNotice(&other);
    EXPECT_EQ(wizard.frame.ControlText(kIdNext), "Weiter");
    EXPECT_EQ(wizard.frame.windowTitle().toStdString(), "Quorvane Wiederherstellung");
    EXPECT_EQ(wizard.signIn.ControlText(1011), "Bitte anmelden.");
    EXPECT_EQ(other.ControlText(1165), "Gleiches Ziel.");
    // The window registry has to know the new title as well, or another process looking for the
    // window by its title would miss it.
    EXPECT_EQ(qvhost::FindWindow(kWizardWindowClass, "Quorvane Wiederherstellung") != 0, true);
}

// Builds the message a second start sends. ForwardToRunningInstance marks its payload as text;
// passing false gives one that lacks the mark.
qvhost::QvWindowMessage CopyData(const std::string& text, bool isText) {
    qvhost::QvWindowMessage message;
    message.message = qvhost::kWmCopyData;
    message.data = text;
    message.isText = isText;
    return message;
}

TEST_F(RecoverWizardTest, ForwardedQuitEndsTheWizardWithOk) {
    Wizard wizard(false);
    // A zero timer set before DoModal fires once the modal loop runs, so the message arrives at an
    // open dialog. If the command were ignored, nothing would end the loop and the test would
    // hang.
    QTimer::singleShot(0, &wizard.frame, [&] {
        EXPECT_EQ(wizard.frame.OnWindowMessage(CopyData("qvrecover.exe -quit", true)), 1);
    });
    EXPECT_EQ(wizard.frame.DoModal(), IDOK);
}

// A second start from the control panel names the panel's language: the
// running client takes it and shows it at once, not a window of two
// languages.
TEST_F(RecoverWizardTest, ForwardedLanguageSwitchesTheTableAndRelabelsTheWindows) {
    // No text resource is installed here, so "Weiter" comes from the program's own texts.
    Wizard wizard(false);
    const int64_t answer = wizard.frame.OnWindowMessage(CopyData("qvrecover.exe -l de_DE", true));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(UiStringTable::Instance().CurrentLanguage(), 6);
    // There is no Pump before this check: the windows have to be relabelled by the time the
    // message has been answered.
    EXPECT_EQ(wizard.frame.ControlText(kIdNext), "Weiter");
    EXPECT_EQ(wizard.frame.windowTitle().toStdString(), GetUiText("restoreAppWindowTitle"));
}

TEST_F(RecoverWizardTest, OversizedOrUnterminatedForwardedCommandLineIsIgnored) {
    Wizard wizard(false);
    bool ended = false;
    QTimer::singleShot(0, &wizard.frame, [&] {
        // 20 characters and 300 more make 320, above the 259 that a sender keeps to. The receiver
        // checks the length itself, so even a command that begins with a valid "-quit" is refused
        // with 0.
        EXPECT_EQ(wizard.frame.OnWindowMessage(CopyData("qvrecover.exe -quit " + std::string(300, 'x'), true)), 0);
        // The same command line is accepted in the test above; the missing text mark is the one
        // difference.
        EXPECT_EQ(wizard.frame.OnWindowMessage(CopyData("qvrecover.exe -quit", false)), 0);
        ended = !wizard.frame.isVisible();
        // Ends the loop with a result of the test's own choosing. An accepted "-quit" would have
        // given IDOK, so IDCANCEL also shows that neither message closed the wizard.
        wizard.frame.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(wizard.frame.DoModal(), IDCANCEL);
    EXPECT_FALSE(ended);
}

TEST_F(RecoverWizardTest, ProbeMessageIsAnsweredWithItsNumber) {
    Wizard wizard(false);
    qvhost::QvWindowMessage probe;
    probe.message = qvhost::RegisterWindowMessage(kInstanceProbeMessageName);
    // The number itself is the answer that ForwardToRunningInstance compares with; any other value
    // makes the second start open a wizard of its own.
    EXPECT_EQ(wizard.frame.OnWindowMessage(probe), static_cast<int64_t>(probe.message));
}

TEST_F(RecoverWizardTest, CloseWithoutASignInClosesAtOnce) {
    Wizard wizard(false);
    GetSignInState().sessionMarker = 0;
    int asked = 0;
    // Counts the question and answers it with Cancel, so a prompt that came up here would be
    // noticed.
    wizard.frame.activeRestoresPrompt = [&] { return ++asked, IDCANCEL; };
    EXPECT_TRUE(wizard.frame.QuitPromptAllowsClose());
    EXPECT_EQ(asked, 0);
}

TEST_F(RecoverWizardTest, ColourSetChangeRepaintsTheFrameDark) {
    Wizard wizard(false);
    EXPECT_EQ(wizard.frame.BackgroundColour(), QColor(255, 255, 255));
    GetDarkModeManager().SetForTesting(true, true);
    // The manager is dark already, yet the frame stays white: a dialog keeps the colours it was
    // given until the notice for the right setting arrives.
    wizard.frame.OnSettingChange("Policy");  // another setting: nothing
    EXPECT_EQ(wizard.frame.BackgroundColour(), QColor(255, 255, 255));
    wizard.frame.OnSettingChange("immersiveColorSet");
    EXPECT_EQ(wizard.frame.BackgroundColour(), QColor(0, 0, 0));
    // The page is checked too, since it has a background of its own that the frame must pass the
    // change on to.
    EXPECT_EQ(wizard.signIn.BackgroundColour(), QColor(0, 0, 0));
}

class RecoverPromptTest : public RecoverWindowFixture {};

TEST_F(RecoverPromptTest, CancellingPromptStaysOpenOnEnterAndEscape) {
    CancelingRestorePromptDlg prompt(nullptr, "lblCancelRestore", "lblCancelRestoreMessage", 0);
    prompt.Show();
    // Enter and Escape end an ordinary dialog. This one has to stay, because the restore is still
    // being deleted behind it and closing it is left to its owner.
    QvPressKey(&prompt, Qt::Key_Return);
    QvPressKey(&prompt, Qt::Key_Escape);
    Pump();
    EXPECT_TRUE(prompt.isVisible());
    // With the 0 given as last argument the prompt has no time-out of its own.
    EXPECT_FALSE(prompt.HasTimer(kIdPromptTimer));
    EXPECT_EQ(prompt.ControlText(kIdPromptTitle), "Please wait while we cancel your restore.");
}

// Stands in for the page that owns a prompt. It counts notice 13, the number the test registers
// with SetNotify, and lets others pass, so an unrelated message cannot make the test succeed.
class NoticeCatcher : public QvDialog {
public:
    int notices = 0;
    void OnUser(int n, int64_t, int64_t) override {
        if (n == 13) ++notices;
    }
};

TEST_F(RecoverPromptTest, RetrievingPromptClosesAtItsTimeOutAndTellsItsOwner) {
    NoticeCatcher page;
    RetrievingFilesPromptDlg prompt(&page);
    prompt.SetNotify(&page, 13);
    prompt.Show();
    EXPECT_TRUE(prompt.HasTimer(kIdPromptTimer));
    // The handler is called directly in place of the wait. The check before it shows that the
    // timer was really set, without which this call would prove little.
    prompt.OnTimer(kIdPromptTimer);  // two minutes later
    Pump();
    EXPECT_FALSE(prompt.isVisible());
    EXPECT_EQ(page.notices, 1);
}

TEST_F(RecoverPromptTest, KeyDialogWithAnEmptyKeyAndTheInvalidKeyNotice) {
    QvAnswerScript script;
    QvAnswerScript* previous = QvInstallAnswerScript(&script);
    // The answer has to be waiting before the dialog opens, since the notice about the invalid key
    // is a message box that would otherwise want a person.
    script.Answer("messagebox", "1");
    CEnterPrivateEncryptionKeyDlg dialog;
    dialog.invalidKey = true;
    QTimer::singleShot(0, &dialog, [&] { dialog.SendCommand(IDOK, kBnClicked); });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.key, "");
    // Exactly one box, the invalid-key notice: confirming an empty key raised no question of its
    // own, and the dialog ended with OK.
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_NE(script.Asked()[0].text.find("Invalid Private Encryption Key"), std::string::npos);
    // The script is a local object, so the one installed before is put back while this one is
    // still alive.
    QvInstallAnswerScript(previous);
}

TEST_F(RecoverPromptTest, ActiveRestoresPromptPausesAndWaitsForAll) {
    PromptAboutActiveRestoresDlg prompt;
    int paused = 0, checks = 0;
    prompt.pauseAll = [&] { ++paused; };
    // False for the first two checks and true at the third. The prompt therefore has to keep
    // asking, and it may not close before the third answer.
    prompt.allPaused = [&] { return ++checks >= 3; };
    QTimer::singleShot(0, &prompt, [&] { prompt.SendCommand(IDOK, kBnClicked); });
    EXPECT_EQ(prompt.DoModal(), IDOK);
    // One request to pause, however many checks follow it.
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(checks, 3);
}

TEST_F(RecoverPromptTest, AboutBoxInFrenchLinksToTheFrenchHelp) {
    ASSERT_TRUE(SetUiLanguage("fr_FR"));
    AboutDlg about;
    about.Show();
    // The help address writes the language with a hyphen, where the program's own code for it has
    // an underscore.
    EXPECT_NE(about.HelpLink()->Url().find("/hc/fr-FR/"), std::string::npos);
    // The French version line: its own words (a no-break space before the
    // colon), the version and build filled in.
    EXPECT_EQ(about.ControlText(1042), "Version\xC2\xA0: 9.0.0.749 (20261201120000)");
    EXPECT_EQ(about.ControlText(1159), kQvCopyright);  // the program file's legal notice
}

// The dialogs tell their window whether its title bar is dark: at opening,
// and again at a colour-set change; a high-contrast scheme keeps it light.
TEST_F(RecoverPromptTest, TitleBarFollowsTheSchemeUnlessHighContrast) {
    GetDarkModeManager().SetForTesting(true, true);
    AboutDlg about;
    about.Show();
    EXPECT_TRUE(about.property(kDarkTitleBarProperty).toBool());
    struct Case {
        bool dark, highContrast, titleBarDark;
    };
    // The high-contrast row comes second and expects a light bar despite the dark scheme. The last
    // row shows that the dark bar comes back once the contrast setting is gone.
    const Case cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    for (const Case& c : cases) {
        GetDarkModeManager().SetForTesting(true, c.dark);
        // The setting is taken from the environment and removed right after the event, so that it
        // does not reach the next case or a later test.
        if (c.highContrast) setenv("QV_HIGH_CONTRAST", "1", 1);
        QEvent change(QEvent::ThemeChange);
        // sendEvent returns after the dialog has handled the change, so the property can be read
        // without a Pump.
        QApplication::sendEvent(&about, &change);
        unsetenv("QV_HIGH_CONTRAST");
        EXPECT_EQ(about.property(kDarkTitleBarProperty).toBool(), c.titleBarDark) << c.dark << c.highContrast;
    }
    // The wizard frame too.
    GetDarkModeManager().SetForTesting(true, true);
    CMasterDlg frame(false);
    frame.Show();
    EXPECT_TRUE(frame.property(kDarkTitleBarProperty).toBool());
}

// A program file without a legal notice leaves the template's line.
TEST_F(RecoverPromptTest, AboutBoxKeepsItsCopyrightLineWhenTheProgramFileHasNone) {
    const std::string notAProgram = ::testing::TempDir() + "qvrecover_notaprogram";
    std::ofstream(notAProgram) << "#!/bin/sh\n";
    // A shell script takes the place of the program file, so a lookup of the legal notice finds
    // none.
    qvhost::SetRunningProgramFileForTesting(notAProgram);
    AboutDlg about;
    about.Show();
    // Put back as soon as the box is open, since its line was filled in at opening and later tests
    // need the real program file.
    qvhost::SetRunningProgramFileForTesting("");
    EXPECT_EQ(about.ControlText(1159), "Copyright (C) Quorvane");
    std::filesystem::remove(notAProgram);
}

class RecoverControlTest : public RecoverWindowFixture {};

// The progress column erases only the strip below its panels, in the
// scheme's Background, and takes the new colour when the scheme changes.
TEST_F(RecoverControlTest, ProgressColumnErasesTheStripBelowItsPanels) {
    QvDialog host;
    host.SetDesignSize(200, 160);
    auto* column = new RestoreProgressListCtrl(&host);
    // Without a frame the column's surface reaches its edges, so the test point near the bottom
    // falls on the strip and not on a border.
    column->setFrameShape(QFrame::NoFrame);
    column->setGeometry(0, 0, 200, 160);
    auto* panel = new QLabel("Restore 1");
    panel->setMinimumHeight(40);
    panel->setAutoFillBackground(true);
    column->AddPanel(panel);
    const QColor around(255, 0, 0);  // the dialog behind the column
    for (bool dark : {false, true}) {
        GetDarkModeManager().SetForTesting(true, dark);
        ApplyDialogColours(&host);
        // Set after ApplyDialogColours, which would replace it. If the column left its strip
        // unpainted, this red would show through at the test points.
        host.SetColours(around, Qt::black);
        host.Show();
        Pump();
        const QImage shot = QvGrabWindow(&host);
        // The picture is in device pixels and the points are in logical ones. At 96 dpi the factor
        // is 1, at 192 it is 2; the whole-number division does not cover steps in between.
        const int ratio = QvGuiTestDpi() / 96;
        const QColor strip = CurrentColour(Background);
        EXPECT_EQ(column->BackgroundColour(), strip) << dark;
        // The panel needs 40 of the column's 160 pixels, so y = 100 lies well below it and y = 157
        // close to the bottom edge. Both have to be erased.
        EXPECT_EQ(shot.pixelColor(100 * ratio, 100 * ratio), strip) << dark;
        EXPECT_EQ(shot.pixelColor(100 * ratio, 157 * ratio), strip) << dark;
    }
}

TEST_F(RecoverControlTest, InertPictureButtonNeverClicks) {
    QvDialog host;
    host.SetDesignSize(100, 100);
    auto* picture = new CButtonST(&host);
    picture->setGeometry(10, 10, 40, 40);
    picture->inert = true;
    int clicks = 0;
    QObject::connect(picture, &QPushButton::clicked, [&] { ++clicks; });
    host.Show();
    QvClickAt(&host, QPoint(30, 30));
    EXPECT_EQ(clicks, 0);
    picture->inert = false;
    // The same point as before, now with a count. This shows that the first click did hit the
    // button and was ignored because of inert.
    QvClickAt(&host, QPoint(30, 30));
    EXPECT_EQ(clicks, 1);
}

TEST_F(RecoverControlTest, HyperlinkCallbackReplacesOpeningAndSpaceActivates) {
    QvDialog host;
    host.SetDesignSize(200, 50);
    auto* link = new CHyperlink(&host, 1058);
    link->setText("Learn more");
    link->setGeometry(10, 10, 100, 20);
    int calls = 0;
    // Adds one when the id is the link's own and nothing otherwise, so a wrong id would leave the
    // count at 0.
    link->SetClickCallback([&](int id, void*) { calls += id == 1058; }, nullptr);
    host.Show();
    link->setFocus();
    QvPressKey(&host, Qt::Key_Space);
    EXPECT_EQ(calls, 1);
    // The link counts as visited although the callback took the place of opening an address.
    EXPECT_TRUE(link->Visited());
}

TEST_F(RecoverControlTest, EmptySearchNeverSearches) {
    QvAnswerScript script;
    QvAnswerScript* previous = QvInstallAnswerScript(&script);
    // Two answers for the two boxes expected: one for the search without a name, one for the
    // search without a computer.
    script.Answer("messagebox", "1");
    script.Answer("messagebox", "1");
    QvDialog host;
    auto* search = new SearchFilesEditBrowseCtrl(&host);
    int searches = 0;
    search->search = [&](const std::string&) { ++searches; };
    search->hasComputer = [] { return false; };
    search->Browse();
    search->setText("report");
    search->Browse();
    EXPECT_EQ(searches, 0);
    ASSERT_EQ(script.Asked().size(), 2u);
    // In the first search both the name and the computer were missing, so this also fixes the
    // order: the name is asked for first.
    EXPECT_EQ(script.Asked()[0].text, "Enter File Name");
    // The name is still in the field, so the missing computer was the last obstacle and this
    // search goes through.
    search->hasComputer = [] { return true; };
    search->Browse();
    EXPECT_EQ(searches, 1);
    QvInstallAnswerScript(previous);
}

TEST_F(RecoverControlTest, CrumbClickReportsThePathUpToTheItem) {
    QvDialog host;
    host.SetDesignSize(400, 40);
    auto* bar = new CBlockCrumbBar(&host, 0x10000 | 0x1);
    bar->setGeometry(0, 0, 400, 30);
    bar->ParsePath(u"c:\\Users\\a");
    std::vector<CrumbNotification> sent;
    // The result is spelled int64_t so that the lambda returns the type the notification expects.
    bar->notify = [&](const CrumbNotification& n) { sent.push_back(n); return int64_t{0}; };
    host.Show();
    bar->Click(0, false, QPoint(2, 10));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 1000);
    EXPECT_EQ(sent[0].item, 0);
    // The path of the first crumb keeps its closing backslash, as the root of a drive needs it.
    EXPECT_EQ(sent[0].path, u"c:\\");
    // No SetPath has been called yet, so an empty edit changes nothing. Below, the edit repeats
    // the path just set, and the count stays at the one click.
    bar->PathEdited(u"");  // unchanged path: nothing
    bar->SetPath(u"c:\\Users\\a");
    bar->PathEdited(u"c:\\Users\\a");
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(RecoverControlTest, FileTooltipTitleIsBoldOnlyWithADescription) {
    // The angle brackets of the name are escaped in the title and in the description, or they
    // would be read as tags. Each line end, the last one included, becomes a break.
    EXPECT_EQ(SelectFilesListCtrl::TooltipHtml({"a<b>.txt", "Name: a<b>.txt\n"}).toStdString(),
              "<b>a&lt;b&gt;.txt</b><br>Name: a&lt;b&gt;.txt<br>");
    // With an empty description the name stands alone, without bold and without a break after it.
    EXPECT_EQ(SelectFilesListCtrl::TooltipHtml({"Users", ""}).toStdString(), "Users");
}

// With an icon, the tooltip draws it beside its text at the icon size.
TEST_F(RecoverControlTest, FileTooltipDrawsItsIconBesideTheText) {
    QPixmap red(SelectFilesListCtrl::kTooltipIconSize, SelectFilesListCtrl::kTooltipIconSize);
    red.fill(QColor(255, 0, 0));
    const QString html = SelectFilesListCtrl::TooltipHtml({"a.txt", "Name: a.txt\n"}, QIcon(red));
    // The tooltip's markup is drawn by Qt's rich-text document into a plain picture, so its pixels
    // can be counted without a tooltip window on the screen.
    QTextDocument document;
    document.setHtml(html);
    QImage picture(200, 60, QImage::Format_ARGB32);
    // On white ground the icon is the one source of pure red, so each red pixel counted belongs to
    // it.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    document.drawContents(&painter);
    // The painter is finished before the pixels are read, so that the drawing is complete in the
    // picture.
    painter.end();
    int redPixels = 0, redRight = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y) == QColor(255, 0, 0)) {
                ++redPixels;
                redRight = std::max(redRight, x);
            }
        }
    }
    // An exact count: an icon that was scaled, clipped or smoothed at its edges would give another
    // number.
    EXPECT_EQ(redPixels, SelectFilesListCtrl::kTooltipIconSize * SelectFilesListCtrl::kTooltipIconSize);
    EXPECT_LT(redRight, 24) << "the icon stands left of the text";
    EXPECT_NE(document.toPlainText().toStdString().find("Name: a.txt"), std::string::npos);
}

TEST_F(RecoverControlTest, IconsByKindAndByExactName) {
    IconInfoMap& icons = IconInfoMap::Instance();
    // Kinds 0 and 4 have no icon without a name, even though the last argument is true. Kind 1, at
    // the end, has one without a name.
    EXPECT_EQ(icons.GetIcon(0, u"", true), nullptr);
    EXPECT_EQ(icons.GetIcon(4, u"", true), nullptr);
    IconInfo* lower = icons.GetIcon(4, u"report.txt", true);
    IconInfo* upper = icons.GetIcon(4, u"REPORT.TXT", true);
    // Names are compared with their case, so two spellings get two entries.
    EXPECT_NE(lower, upper);
    // With false the lookup still returns the entry made above, and the same pointer, so entries
    // are shared and not copied for each caller.
    EXPECT_EQ(icons.GetIcon(4, u"report.txt", false), lower);
    EXPECT_NE(icons.GetIcon(1, u"", true), nullptr);
}

// ---------------------------------------------------------------- the program

class RecoverProcessTest : public RecoverWindowFixture {};

bool WaitFor(const std::function<bool()>& condition) { return QvWaitUntil(condition, 30, 50); }

TEST_F(RecoverProcessTest, SecondStartHandsOverItsCommandLineAndQuitEndsTheFirst) {
    int first = 0;
    ASSERT_EQ(qvhost::StartDetachedWatched(QV_RECOVER_PATH, "-l de_DE", &first), 0);
    // The second start must not come before this window exists. It would find nobody to answer its
    // probe, open a wizard of its own and not return until its time ran out.
    ASSERT_TRUE(WaitFor([] { return qvhost::FindWindow(kWizardWindowClass, nullptr) != 0; }));
    const qvhost::CapturedRun second =
        qvhost::RunAndCapture(std::string("\"") + QV_RECOVER_PATH + "\" -l fr_FR", true, 30000);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    // Handing over a language leaves the first copy running; the "-quit" that follows is what ends
    // it.
    EXPECT_FALSE(qvhost::WatchedChildHasEnded(first));
    const qvhost::CapturedRun quit = qvhost::RunAndCapture(std::string("\"") + QV_RECOVER_PATH + "\" -quit", true, 30000);
    EXPECT_EQ(quit.exitCode, 0) << quit.output;
    // The process that brought the "-quit" may end before the first copy has finished closing, so
    // its end is waited for.
    EXPECT_TRUE(WaitFor([&] { return qvhost::WatchedChildHasEnded(first); }));
    // Ends the first copy by force if it ignored the command, so that no process stays behind
    // after a failed test.
    if (!qvhost::WatchedChildHasEnded(first)) qvhost::EndWatchedChild(first);
}

TEST_F(RecoverProcessTest, QuitWithoutARunningCopyLeavesNoConfigurationBehind) {
    const qvhost::CapturedRun quit = qvhost::RunAndCapture(std::string("\"") + QV_RECOVER_PATH + "\" -quit", true, 30000);
    EXPECT_EQ(quit.exitCode, 0) << quit.output;
    EXPECT_EQ(qvhost::FindWindow(kWizardWindowClass, nullptr), 0u);
    int configs = 0, folders = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root())) {
        // Adds one for each matching name anywhere in the sandbox, so a configuration written to
        // an unexpected folder is found too.
        configs += entry.path().filename() == "qvrecover.cfg";
        folders += entry.path().filename() == "qvrecover";
    }
    EXPECT_EQ(configs, 0) << quit.output;
    EXPECT_GT(folders, 0);  // the run did use the sandbox
    // A configuration that was there before stays.
    const std::string config = "C:\\ProgramData\\Quorvane\\qvdata\\qvrecover\\qvrecover.cfg";
    // The file is there before the start, so the program does not mark it for removal when it sees
    // "-quit".
    ASSERT_TRUE(sandbox_.WriteFile(config, "{}"));
    qvhost::RunAndCapture(std::string("\"") + QV_RECOVER_PATH + "\" -quit", true, 30000);
    // Checks that the file still has content, not that it is unchanged: the shut-down may have
    // written it again.
    EXPECT_FALSE(sandbox_.ReadFile(config).empty());
}

}  // namespace
