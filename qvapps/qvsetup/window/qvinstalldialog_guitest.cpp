// The installer window offscreen: its pages in two languages against their
// golden pictures, and real installations through it in a sandbox with the
// local data centre and the real engine, service and file list creator: an
// account made on the web site just before (password), a computer of an
// account reinstalled with one click, an account that signs in through
// single sign-on in the (stand-in) browser, and a computer that the
// installer's name ties to an account, which still has to sign in.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "controls/qvanswerscript.h"
#include "dialog/qvinstalldialog_rules.h"
#include "files/qvfile.h"
#include "helpers/qvinstallersystem.h"
#include "identity/qvinstalleridentity.h"
#include "install/qvinstallerinstall.h"
#include "qvfaultyfilesystem.h"
#include "qvhttp_r7_test_support.h"
#include "qvinstalldialog.h"
#include "qvinstallerprompts.h"
#include "qvprocess.h"
#include "qvsignin_browser_test_support.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "state/qvinterfacetexts.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "testing/qvguitest.h"
#include "testing/qvtextcheck.h"
#include "texts/qvinstallertexts.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFiles[] = "C:\\Windows\\Temp\\qvifilesdir\\";
constexpr char kFilesFolder[] = "C:\\Windows\\Temp\\qvifilesdir";
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kPassword[] = "S3cret-Window-pw";

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The installer texts of the two languages the tests show.
std::string InstallerTexts() {
    const char* english =
        "<installertext lang=\"en_US\" dialog_title_bar=\"Quorvane Installer\" not_admin_err=\"You "
        "must be an "
        "administrator to install Quorvane.\" intro_header=\"Welcome to Quorvane\" "
        "license_text=\"By clicking "
        "%INSTALLNOW% you agree to the licence agreement:\" "
        "license_url=\"https://www.quorvane.com/licence.html\" "
        "create_account_text=\"No account yet? Start a free trial here:\" "
        "create_account_url=\"https://www.quorvane.com/free-trial.html\" "
        "sign_in_to_existing_account=\"Sign in to "
        "your account\" account_surround_label=\"This computer belongs to\" "
        "please_wait_contacting_quorvane_datacenter=\"Contacting the data centre...\" "
        "email_address=\"E-mail:\" "
        "password=\"Password:\" signin_button_text=\"Sign In\" install_but_text=\"Install Now\" "
        "account_uses_sso_text=\"This account signs in through your organisation. Finish in the "
        "browser.\" "
        "install_in_progress_text=\"Installing Quorvane...\" analyzing_drive_text=\"Analysing your "
        "drives\" "
        "this_may_take_a_few_minutes=\"This may take a few minutes.\" user_education_0=\"Quorvane "
        "backs up "
        "your files all the time.\" user_education_s=\"(You can go on working.)\" "
        "user_education_1=\"Every "
        "change is sent, encrypted.\" user_education_2=\"Restore any version.\" "
        "user_education_3=\"Your "
        "computer stays fast.\" user_education_4=\"Pause when you need the network.\" "
        "user_education_5=\"Almost "
        "done.\" install_complete_header_text=\"Quorvane is installed\" "
        "these_will_be_backed_up=\"These will be "
        "backed up:\" documents_label=\"Documents\" photos_label=\"Photos\" music_label=\"Music\" "
        "movies_label=\"Movies\" other_label=\"Other\" "
        "click_ok_to_open_the_quorvane_control_panel=\"Click OK to "
        "open the control panel.\" access_control_panel_from_system_tray=\"It is also in the "
        "system tray.\" "
        "ok_button_text=\"OK\" Error=\"Error\" BadUsernamePasswordFormat=\"Please type an e-mail "
        "address and a "
        "password.\" SignInBadUsernamePassword=\"Wrong e-mail or password.\" "
        "bad_cluster_authority_url=\"Bad address %OPTIONAL_ARG% here\" "
        "click_ok_to_remove_previous_account_association=\"Forget this computer's account?\" "
        "install_failed_err=\"Quorvane could not be installed. The earlier installation was "
        "kept.\" "
        "install_failed_service_stopped=\"Its service stays stopped until the computer restarts.\" "
        "/>\n";
    const char* german =
        "<installertext lang=\"de_DE\" dialog_title_bar=\"Quorvane-Installation\" "
        "not_admin_err=\"Sie brauchen "
        "Administratorrechte.\" intro_header=\"Willkommen bei Quorvane\" license_text=\"Mit einem "
        "Klick auf "
        "%INSTALLNOW% stimmen Sie dem Lizenzvertrag zu:\" "
        "license_url=\"https://www.quorvane.com/licence.html\" "
        "create_account_text=\"Noch kein Konto? Hier geht es zur kostenlosen Testversion:\" "
        "sign_in_to_existing_account=\"Bei Ihrem Konto anmelden\" email_address=\"E-Mail:\" "
        "password=\"Kennwort:\" signin_button_text=\"Anmelden\" install_but_text=\"Jetzt "
        "installieren\" "
        "please_wait_contacting_quorvane_datacenter=\"Verbindung zum Rechenzentrum...\" "
        "analyzing_drive_text=\"Ihre Laufwerke werden untersucht\" "
        "this_may_take_a_few_minutes=\"Das kann einige "
        "Minuten dauern.\" user_education_1=\"Jede \xC3\x84nderung wird verschl\xC3\xBCsselt "
        "gesendet.\" "
        "install_complete_header_text=\"Quorvane ist installiert\" these_will_be_backed_up=\"Das "
        "wird gesichert:\" "
        "documents_label=\"Dokumente\" photos_label=\"Fotos\" music_label=\"Musik\" "
        "movies_label=\"Filme\" "
        "other_label=\"Sonstiges\" click_ok_to_open_the_quorvane_control_panel=\"Klicken Sie auf "
        "OK, um die "
        "Systemsteuerung zu \xC3\xB6"
        "ffnen.\" access_control_panel_from_system_tray=\"Sie finden sie auch im "
        "Infobereich.\" ok_button_text=\"OK\" />\n";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<installertexts>\n") + english +
           german + "</installertexts>\n";
}

// What every test shares: the install-files folder with the skin and the
// texts, a fresh window record, the scripted message boxes.
class InstallWindowFixture {
protected:
    void Prepare(QvSandbox& sandbox) {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        Installer_ForgetTextsForTesting();
        Installer_ForgetStatsRequestForTesting();
        ResetInstallStateForTesting();
        Installer_KnownEmail().Clear();
        Installer_SecondTouchCaUrl().Clear();
        QvSystem::SetUiLocale("en_US");
        ASSERT_TRUE(
            sandbox.WriteFile(std::string(kFiles) + "InstallerConfig.xml", InstallerTexts()));
        const std::string skin = ReadHost(std::string(QV_SKINS_FOLDER) + "/InstallerSkin.gif");
        ASSERT_GT(skin.size(), 10u);
        ASSERT_TRUE(sandbox.WriteFile(std::string(kFiles) + "InstallerSkin.gif", skin));
        Installer_SetInstallFilesFolder(kFiles);
        previousScript_ = QvInstallAnswerScript(&script_);
        Installer_SetFatalExitForTesting([this] { ++fatalExits_; });
    }
    void Finish() {
        QvInstallAnswerScript(previousScript_);
        Installer_SetFatalExitForTesting(nullptr);
        QvSystem::SetUiLocale("en_US");
        Installer_ForgetTextsForTesting();
    }
    // The texts of the message boxes asked so far, one per line.
    std::string Boxes() const {
        std::string text;
        for (const auto& question : script_.Asked())
            text += question.caption + ": " + question.text + "\n";
        return text;
    }

    QvAnswerScript script_;
    QvAnswerScript* previousScript_ = nullptr;
    int fatalExits_ = 0;
};

// ---- the pages' pictures ----------------------------------------------------

class QvInstallDialogGoldenTest : public ::testing::Test, protected InstallWindowFixture {
protected:
    // A caret that does not blink: a focused field looks the same whenever
    // the picture is taken.
    static void SetUpTestSuite() {
        QvGuiTestApplication();
        QApplication::setCursorFlashTime(0);
    }
    void SetUp() override { Prepare(sandbox_); }
    void TearDown() override { Finish(); }

    // The analysing page as it stands the given seconds into the
    // installation, the service installed and the first scan's statistics
    // not yet there: the page's timer, whenever it ticks before the picture
    // is taken, finds the same bar and text and stays on the page.
    void AnalysingFor(int seconds) {
        InstallDialogState& state = InstallState();
        state.installStartMillis = sandbox_.Clock().NowGmtMilliseconds() - seconds * 1000LL;
        state.progressWidth = installdialog::ProgressWidthAt(seconds);
        state.educationIndex = installdialog::EducationIndexAt(seconds);
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvwarden.exe", "the service"));
    }

    // The page shown, the data centre's question already answered.
    void ExpectPage(int page, const char* locale, const std::string& golden) {
        SCOPED_TRACE(golden);
        QvSystem::SetUiLocale(locale);
        InstallDialogState& state = InstallState();
        state.contactPending = false;
        state.page = page;
        InstallDialog dialog;
        dialog.Show();
        QApplication::processEvents();
        QApplication::processEvents();
        QvExpectGolden(QvGrabWindow(&dialog), QV_GOLDENS_DIR, golden);
        EXPECT_EQ(dialog.windowTitle().toStdString(),
                  std::string(locale) == "de_DE" ? "Quorvane-Installation" : "Quorvane Installer");
        dialog.EndDialog(0);
    }

    QvSandbox sandbox_;
};

TEST_F(QvInstallDialogGoldenTest, SignInPage) {
    for (const char* locale : {"en_US", "de_DE"}) {
        ResetInstallStateForTesting();
        ExpectPage(1, locale, std::string("installer_signin_") + locale);
    }
}

TEST_F(QvInstallDialogGoldenTest, SignInPageAsksForThePasswordOrShowsTheSingleSignOnNotice) {
    InstallState().signInFlow = 2;
    ExpectPage(1, "en_US", "installer_password_en_US");
    ResetInstallStateForTesting();
    InstallState().signInFlow = 2;
    InstallState().usesSso = true;
    ExpectPage(1, "en_US", "installer_sso_en_US");
}

TEST_F(QvInstallDialogGoldenTest, AnalysingPageAndTheLanguageMenu) {
    for (const char* locale : {"en_US", "de_DE"}) {
        ResetInstallStateForTesting();
        AnalysingFor(30);
        ExpectPage(2, locale, std::string("installer_analysing_") + locale);
    }
    // The open menu with the row under the mouse highlighted, over the page.
    ResetInstallStateForTesting();
    AnalysingFor(0);
    InstallState().languageMenuOpen = true;
    InstallState().highlightedLanguageRow = 6;
    ExpectPage(2, "de_DE", "installer_language_menu");
}

TEST_F(QvInstallDialogGoldenTest, CompletionPage) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvscanners\\filestats.xml",
                                   "<filestats docstotbytes=\"1234567890123\" picttotbytes=\"1\" "
                                   "musictotbytes=\"0\" videototbytes=\"5368709120\" />\n"));
    for (const char* locale : {"en_US", "de_DE"}) {
        ResetInstallStateForTesting();
        ExpectPage(3, locale, std::string("installer_complete_") + locale);
    }
}

// On Windows XP the big texts are 16 pixels instead of 18.
TEST_F(QvInstallDialogGoldenTest, CompletionPageWithTheSmallerBigTexts) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvscanners\\filestats.xml",
                                   "<filestats docstotbytes=\"1234567890123\" picttotbytes=\"1\" "
                                   "musictotbytes=\"0\" videototbytes=\"5368709120\" />\n"));
    ResetInstallStateForTesting();
    Installer_SetSmallBigFont(true);
    ExpectPage(3, "en_US", "installer_complete_smallbig_en_US");
    Installer_SetSmallBigFont(false);
}

// The panel the window shows while the installation runs (painted at once,
// before the window's thread blocks in the installation).
TEST_F(QvInstallDialogGoldenTest, InstallingPanel) {
    for (const char* locale : {"en_US", "de_DE"}) {
        ResetInstallStateForTesting();
        InstallState().installPanelShown = true;
        ExpectPage(1, locale, std::string("installer_installing_") + locale);
    }
}

// ---- behaviour without the data centre ---------------------------------------

class QvInstallDialogTest : public QvInstallDialogGoldenTest {};

TEST_F(QvInstallDialogTest, EnterActsAsTheMainButtonAndEscapeClosesWithZero) {
    InstallState().contactPending = false;
    InstallDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
        // An empty e-mail: Enter is the main button, which refuses it.
        dialog.Control(kIdEmailField)->setFocus();
        QvPressKey(&dialog, Qt::Key_Return);
        QvPressKey(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.DoModal(), 0);
    ASSERT_EQ(script_.Asked().size(), 1u) << Boxes();
    EXPECT_EQ(script_.Asked()[0].caption, "Error");
    EXPECT_EQ(script_.Asked()[0].text, "Please type an e-mail address and a password.");
}

TEST_F(QvInstallDialogTest, LanguageMenuChangesTheTitleAndRecordsTheChoice) {
    InstallState().contactPending = false;
    InstallDialog dialog;
    dialog.Show();
    dialog.Click(400, 30, Qt::NoModifier);
    EXPECT_TRUE(InstallState().languageMenuOpen);
    dialog.Click(400, 49 + 20 * 6 + 5, Qt::NoModifier);  // Deutsch
    EXPECT_FALSE(InstallState().languageMenuOpen);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Quorvane-Installation");
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "qvui_installer_locale.txt"), "de_DE");
    // A click below the table closes the menu and changes nothing.
    dialog.Click(400, 30, Qt::NoModifier);
    dialog.Click(400, 269, Qt::NoModifier);
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "de_DE");
    dialog.EndDialog(0);
}

// Tab reaches the painted main button (through the hidden default button)
// and the painted language button, and each shows a mark while it has the
// focus; the language button opens, walks and closes its menu by keys.
TEST_F(QvInstallDialogTest, TheKeyboardReachesThePaintedButtonsAndShowsWhereItIs) {
    InstallState().contactPending = false;
    InstallDialog dialog;
    dialog.Show();
    dialog.activateWindow();
    QApplication::setActiveWindow(&dialog);
    const auto picture = [&dialog](const QRect& area) {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        return QvGrabWindow(&dialog).copy(area);
    };
    const QRect mainButton(198, 394, 140, 26);
    const QRect languageButton(
        installdialog::kLanguageButtonLeft, installdialog::kLanguageButtonTop,
        installdialog::kLanguageButtonWidth, installdialog::kLanguageButtonHeight);
    QWidget* install = dialog.Control(kIdInstallNow);
    ASSERT_NE(install, nullptr);
    dialog.Control(kIdEmailField)->setFocus(Qt::TabFocusReason);
    const QImage mainPlain = picture(mainButton), languagePlain = picture(languageButton);

    install->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(install->hasFocus()) << "the window did not take the focus";
    EXPECT_NE(picture(mainButton), mainPlain)
        << "the main button looks the same with the focus as without";
    EXPECT_EQ(picture(languageButton), languagePlain);

    QTest::keyClick(install, Qt::Key_Tab);
    QWidget* language = dialog.focusWidget();
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->objectName().toStdString(), std::to_string(kIdLanguageStop));
    EXPECT_EQ(picture(mainButton), mainPlain);
    EXPECT_NE(picture(languageButton), languagePlain)
        << "the language button looks the same with the focus";

    QTest::keyClick(language, Qt::Key_Space);
    EXPECT_TRUE(InstallState().languageMenuOpen);
    QTest::keyClick(language, Qt::Key_Escape);
    EXPECT_FALSE(InstallState().languageMenuOpen);
    QTest::keyClick(language, Qt::Key_Down);
    ASSERT_TRUE(InstallState().languageMenuOpen);
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(language, Qt::Key_Down);  // 0 English ... 6 Deutsch
    EXPECT_EQ(InstallState().highlightedLanguageRow, 6);
    QTest::keyClick(language, Qt::Key_Return);
    EXPECT_FALSE(InstallState().languageMenuOpen);
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "de_DE");
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Quorvane-Installation");
    dialog.EndDialog(0);
}

// A keyboard user signs in where the keys go: the e-mail field has the
// keyboard when the page opens, the password field once Enter took the
// address, and a refused password is selected, so the next one typed
// replaces it instead of being appended to it.
TEST_F(QvInstallDialogTest, TheSignInPageGivesTheKeyboardToTheFieldTheUserFillsNext) {
    InstallState().contactPending = false;
    InstallDialog dialog;
    dialog.Show();
    dialog.activateWindow();
    QApplication::setActiveWindow(&dialog);
    const auto settle = [] {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    };
    settle();
    ASSERT_EQ(dialog.focusWidget(), dialog.Control(kIdEmailField));
    QTest::keyClicks(dialog.focusWidget(), "ann@example.com");
    EXPECT_EQ(dialog.ControlText(kIdEmailField), "ann@example.com");
    // Enter: the address is taken and the password asked for (no data
    // centre answers here, so the window asks for the password).
    QvPressKey(&dialog, Qt::Key_Return);
    settle();
    ASSERT_EQ(InstallState().signInFlow, 2) << Boxes();
    ASSERT_FALSE(dialog.Control(kIdPasswordField)->isHidden());
    ASSERT_EQ(dialog.focusWidget(), dialog.Control(kIdPasswordField)) << Boxes();
    QTest::keyClicks(dialog.focusWidget(), "wrong-pw");
    EXPECT_EQ(dialog.ControlText(kIdPasswordField), "wrong-pw");
    const size_t boxesBefore = script_.Asked().size();
    QvPressKey(&dialog, Qt::Key_Return);
    settle();
    ASSERT_GT(script_.Asked().size(), boxesBefore) << "the refused password was not told";
    EXPECT_EQ(InstallState().page, 1);
    ASSERT_EQ(dialog.focusWidget(), dialog.Control(kIdPasswordField));
    QTest::keyClicks(dialog.focusWidget(), "Right-pw");
    EXPECT_EQ(dialog.ControlText(kIdPasswordField), "Right-pw");
    dialog.EndDialog(0);
}

// The last page's OK has the keyboard, and Enter or Space on it does what a
// click does: it opens the control panel, records the end of the
// installation and closes the window with 1.
TEST_F(QvInstallDialogTest, TheLastPagesOkAnswersEnterAndSpace) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Space");
        fs::remove(
            sandbox_.HostPath(std::string(kData) + "qvreports\\qvstat_endinstallmillis.txt"));
        InstallState().contactPending = false;
        InstallState().page = 3;
        InstallDialog dialog;
        QTimer::singleShot(0, &dialog, [&] {
            for (int i = 0; i < 4; ++i)
                QApplication::processEvents();
            EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdInstallNow));
            QvPressKey(&dialog, key);
            if (dialog.isVisible())
                dialog.EndDialog(99);
        });
        EXPECT_EQ(dialog.DoModal(), 1);
        EXPECT_FALSE(
            sandbox_.ReadFile(std::string(kData) + "qvreports\\qvstat_endinstallmillis.txt")
                .empty());
    }
}

// The sign-in page's two painted links take Tab after the language button,
// show the keyboard's mark over their text, and open their pages with
// Enter or Space, as a click does.
TEST_F(QvInstallDialogTest, ThePaintedLinksTakeTabAndOpenWithEnterOrSpace) {
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_TEST_BROWSER_PATH << "\n";
    InstallState().contactPending = false;
    InstallDialog dialog;
    dialog.Show();
    dialog.activateWindow();
    QApplication::setActiveWindow(&dialog);
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    const InstallRect licence = InstallState().licenceText;
    const InstallRect create = InstallState().createAccountText;
    ASSERT_LT(licence.left, licence.right);
    ASSERT_LT(create.left, create.right);
    const auto picture = [&dialog](const InstallRect& area) {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        return QvGrabWindow(&dialog).copy(area.left, area.top, area.right - area.left,
                                          area.bottom - area.top);
    };
    const QImage licencePlain = picture(licence), createPlain = picture(create);
    QWidget* language = dialog.findChild<QWidget*>(QString::number(kIdLanguageStop));
    ASSERT_NE(language, nullptr);
    language->setFocus(Qt::TabFocusReason);
    const struct {
        const InstallRect& area;
        const QImage& plain;
        Qt::Key key;
        std::string opened;
    } links[] = {
        {licence, licencePlain, Qt::Key_Return, "open https://www.quorvane.com/licence.html"},
        {create, createPlain, Qt::Key_Space, "open https://www.quorvane.com/free-trial.html"}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.opened);
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        EXPECT_NE(picture(link.area), link.plain)
            << "the link looks the same with the keyboard on it";
        QTest::keyClick(dialog.focusWidget(), link.key);
        std::string browser;
        QvWaitUntil(
            [&] {
                browser = ReadHost(sandbox_.Root() + "/browser.txt");
                return browser.find(link.opened) != std::string::npos;
            },
            30, 50);
        EXPECT_NE(browser.find(link.opened), std::string::npos) << browser;
    }
    EXPECT_EQ(InstallState().page, 1);
    dialog.EndDialog(0);
}

TEST_F(QvInstallDialogTest, BadCredentialTextOrAddressStopsBeforeTheEngineRuns) {
    InstallState().contactPending = false;
    InstallDialog dialog;
    dialog.Show();
    dialog.SetControlText(kIdEmailField, std::string(51, 'a'));
    dialog.Click(260, 406, Qt::NoModifier);
    dialog.SetControlText(kIdEmailField, "ann\t@example.com");
    dialog.Click(260, 406, Qt::NoModifier);
    // An install file that names an address that is no central authority.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvinstall.xml",
                                   "<contents qvcaurl=\"https://secure.quorvane.com/\" />\n"));
    QvUiUtil::FreeCachedInstallInfo();
    dialog.SetControlText(kIdEmailField, std::string(50, 'a'));
    dialog.Click(260, 406, Qt::NoModifier);
    EXPECT_EQ(Boxes(),
              "Error: Please type an e-mail address and a password.\n"
              "Error: Please type an e-mail address and a password.\n"
              "Error: Bad address https://secure.quorvane.com/ here\n");
    EXPECT_EQ(InstallState().signInFlow, 1);
    dialog.EndDialog(0);
}

// A reinstall whose copy fails half-way (the disk fills up in the middle of
// the restore client): the window says so, does not go on to the analysing
// page, and ends the installer with exit code 1; the earlier programs are
// back in place.
TEST_F(QvInstallDialogTest, AnInstallationThatFailsSaysSoAndEndsWithAnError) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvinstall.xml",
                                   "<contents hguid=\"0700618ae25bc3fc84bd051e\" />\n"));
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kInstall) + "userPub.pem",
        "-----BEGIN PUBLIC KEY-----\n" + std::string(80, 'A') + "\n-----END PUBLIC KEY-----\n"));
    for (const char* program : {"qvwarden.exe", "qvrecover.exe"}) {
        ASSERT_TRUE(
            sandbox_.WriteFile(std::string(kInstall) + program, std::string("old ") + program));
        ASSERT_TRUE(
            sandbox_.WriteFile(std::string(kFiles) + program, std::string("new ") + program));
    }
    QvUiUtil::FreeCachedInstallInfo();
    Installer_KnownEmail().Set("ann@example.com");
    Installer_SecondTouchCaUrl().Set("https://ca100.quorvane.com/");
    InstallState().contactPending = false;
    InstallDialog dialog;
    dialog.Show();
    {
        QvFaultyFileSystem fs;
        fs.CutWritesTo("qvrecover.exe", 5);
        dialog.Click(260, 406, Qt::NoModifier);
    }
    EXPECT_EQ(fatalExits_, 1);
    // The earlier service program here is no program: it cannot be started
    // again, and the box says so.
    EXPECT_EQ(Boxes(),
              "Error: Quorvane could not be installed. The earlier installation was kept.\n\n"
              "Its service stays stopped until the computer restarts.\n");
    EXPECT_EQ(InstallState().page, 1);
    EXPECT_EQ(sandbox_.ReadFile(std::string(kInstall) + "qvwarden.exe"), "old qvwarden.exe");
    EXPECT_EQ(sandbox_.ReadFile(std::string(kInstall) + "qvrecover.exe"), "old qvrecover.exe");
    dialog.EndDialog(0);
}

// Every line the installer logged into the install folder's log so far.
std::string InstallLog(const QvSandbox& sandbox) {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(
             sandbox.HostPath(std::string(kInstall) + "install_log"), error)) {
        if (entry.is_regular_file())
            text += ReadHost(entry.path().string());
    }
    return text;
}

// A reinstall that fails after it closed the running restore client: the
// message about the failure comes first, and the restore client is started
// again only once it was answered, so that its window cannot open over the
// message and take the keyboard.
TEST_F(QvInstallDialogTest, AFailedInstallationTellsItBeforeTheRestoreClientComesBack) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvinstall.xml",
                                   "<contents hguid=\"0700618ae25bc3fc84bd051e\" />\n"));
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kInstall) + "userPub.pem",
        "-----BEGIN PUBLIC KEY-----\n" + std::string(80, 'A') + "\n-----END PUBLIC KEY-----\n"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvwarden.exe", "old qvwarden.exe"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + "qvwarden.exe", "new qvwarden.exe"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + "qvrecover.exe", "new qvrecover.exe"));
    // The restore client runs.
    const std::string restoreClient = std::string(kInstall) + "qvrecover.exe";
    ASSERT_TRUE(sandbox_.InstallProgram(restoreClient, TestPaths().fakeChild));
    int running = 0;
    ASSERT_EQ(qvhost::StartDetachedWatched(restoreClient, "forever", &running), 0);
    ASSERT_TRUE(
        QvWaitUntil([] { return QvInstallerSystem::IsProcessRunning("qvrecover.exe"); }, 30, 20));
    QvUiUtil::FreeCachedInstallInfo();
    Installer_KnownEmail().Set("ann@example.com");
    Installer_SecondTouchCaUrl().Set("https://ca100.quorvane.com/");
    InstallState().contactPending = false;
    // The boxes are real here: what the log held while each was open.
    QvInstallAnswerScript(nullptr);
    std::vector<std::string> logWhileBoxOpen;
    InstallDialog dialog;
    dialog.Show();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || box == &dialog)
            return;
        logWhileBoxOpen.push_back(InstallLog(sandbox_));
        QTest::keyClick(box, Qt::Key_Return);
    });
    watch.start(20);
    {
        QvFaultyFileSystem fs;
        fs.CutWritesTo("qvrecover.exe", 5);
        dialog.Click(260, 406, Qt::NoModifier);
    }
    watch.stop();
    QvInstallAnswerScript(&script_);
    const std::string reopened =
        "Started the earlier program again: \"C:\\Program Files\\Quorvane\\qvrecover.exe\"";
    EXPECT_EQ(fatalExits_, 1);
    ASSERT_EQ(logWhileBoxOpen.size(), 1u) << "one message, and the restore client came back";
    EXPECT_NE(logWhileBoxOpen[0].find("the installation of the files did not go through"),
              std::string::npos);
    EXPECT_EQ(logWhileBoxOpen[0].find(reopened), std::string::npos)
        << "the restore client came back before the message";
    EXPECT_NE(InstallLog(sandbox_).find(reopened), std::string::npos) << InstallLog(sandbox_);
    QvInstallerSystem::QvKillProcessRetry("qvrecover.exe");
    qvhost::EndWatchedChild(running);
    dialog.EndDialog(0);
}

// ---- the program as the system starts it ---------------------------------------

// The installer started as the self-extractor starts it (its window road),
// as the system's uninstall entry starts it (without "-nogui") and for its
// usage and version: each shows its window, never an abort before the
// first one nor a text on standard output in place of the box.
TEST_F(QvInstallDialogTest, TheProgramShowsItsWindowOnEveryWindowedCommandLine) {
    std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "admin=1\n";
    const struct {
        std::string arguments;
        int width;  // of the window, in design pixels
    } cases[] = {
        {std::string("-doinstall \"") + kFilesFolder + "\"", installdialog::kWindowWidth},
        {"-douninstall \"C:\\Program Files\\Quorvane\"", 420},
        // The usage and the version are boxes of their own.
        {"-h", 0},
        {"-version", 0},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.arguments);
        const QvProgramWindow window = QvFirstWindowOfProgram(QV_SETUP_PATH, run.arguments);
        ASSERT_TRUE(window.started);
        EXPECT_FALSE(window.ended) << "the program ended before it showed a window";
        ASSERT_FALSE(window.picture.isNull());
        if (run.width > 0) {
            EXPECT_EQ(window.picture.width(), run.width);
        }
    }
}

// ---- installations against the local data centre -----------------------------

class QvInstallDialogInstallTest : public QvHttpR7Test, protected InstallWindowFixture {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    void SetUp() override {
        Prepare(sandbox_);
        // The installation waits on real processes: its sleeps pass for real,
        // and the data centre compares its clock with this computer's.
        sandbox_.Clock().SetGmtMilliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
        clock_ = std::make_unique<SignInWaitClock>(sandbox_.Clock());
        StartDataCentre();
        std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "admin=1\n";
        for (const auto& [name, program] :
             std::vector<std::pair<std::string, std::string>>{{"qvsetup.exe", QV_SETUP_PATH},
                                                              {"qvwarden.exe", QV_WARDEN_PATH},
                                                              {"qvscanner.exe", QV_SCANNER_PATH},
                                                              {"qvuplink.exe", QV_UPLINK_PATH}}) {
            ASSERT_TRUE(sandbox_.InstallProgram(kFiles + name, program)) << name;
        }
        // The first question goes to the development cluster.
        Installer_ForgetBestDefaultDatacenterForTesting();
        std::ofstream(sandbox_.Root() + "/opener.txt") << QV_TEST_BROWSER_PATH << "\n";
    }
    void TearDown() override {
        if (fs::exists(sandbox_.HostPath(std::string(kInstall) + "qvwarden.exe"))) {
            qvhost::RunAndCapture("\"" + std::string(kInstall) + "qvwarden.exe\" -stop_service",
                                  true, 120000);
        }
        Finish();
        QvHttpR7Test::TearDown();
        clock_.reset();
    }
    std::unique_ptr<SignInWaitClock> clock_;
    // An earlier install of this computer at the development cluster.
    void WriteEarlierInstall(const std::string& hguid) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvinstall.xml",
                                       "<contents hguid=\"" + hguid +
                                           "\" cluster_num=\"100\" qvcaurl=\"https://ca100." +
                                           kQvDevelopmentDomain + "/\" />\n"));
        QvUiUtil::FreeCachedInstallInfo();
        QvFile::ForgetCachedFolders();
    }
    // Runs the window until it closes; step runs each 50 ms with the window
    // and answers false once it has nothing more to do.
    int RunWindow(const std::function<void(InstallDialog&)>& step, int seconds = 120) {
        InstallDialog dialog;
        QTimer pump;
        QElapsedTimer elapsed;
        elapsed.start();
        QObject::connect(&pump, &QTimer::timeout, &dialog, [&] {
            if (elapsed.elapsed() > seconds * 1000) {
                ADD_FAILURE() << "the window did not close in time; page " << InstallState().page;
                dialog.EndDialog(99);
                return;
            }
            step(dialog);
        });
        pump.start(50);
        return dialog.DoModal();
    }
    // Drives the analysing and completion pages once the installation ran:
    // the first scan's statistics arrive, the timer sees them, OK opens the
    // control panel.
    void FinishPages(InstallDialog& dialog) {
        InstallDialogState& state = InstallState();
        if (state.page == 2) {
            sandbox_.WriteFile(
                std::string(kData) + "qvscanners\\filestats.xml",
                "<filestats good_for_installer=\"true\" docstotbytes=\"2097152\" />\n");
            sandbox_.WriteFile(std::string(kData) + "qvreports\\qvstat_remainingbackup.xml",
                               "<x/>\n");
            for (int i = 0; i < 6 && state.page == 2; ++i)
                dialog.OnTimer(0);
        } else if (state.page == 3) {
            dialog.Click(250, 405, Qt::NoModifier);
        }
    }
    // The steps of a single-sign-on account: the e-mail and one click; the
    // browser answers, the timer finishes the sign-in and the installation
    // runs; then the last pages.
    std::function<void(InstallDialog&)> SignInThroughTheBrowser(const std::string& email) {
        auto stage = std::make_shared<int>(0);
        return [this, email, stage](InstallDialog& dialog) {
            InstallDialogState& state = InstallState();
            if (*stage == 0 && !state.contactPending && state.page == 1 && dialog.isVisible()) {
                dialog.SetControlText(kIdEmailField, email);
                dialog.Click(260, 406, Qt::NoModifier);
                EXPECT_TRUE(state.usesSso) << Boxes();
                EXPECT_TRUE(dialog.Control(kIdPasswordField)->isHidden());
                EXPECT_EQ(state.signInFlow, 4) << Log();
                *stage = 1;
            } else if (*stage == 1 && state.page != 1) {
                *stage = 2;
            } else if (*stage == 2) {
                FinishPages(dialog);
            }
        };
    }
    std::string InstalledEmail() const {
        QvString email;
        QvFile::GetUniqueStrAttrFromXmlSnippet(
            sandbox_.ReadFile(std::string(kData) + "qvinfo.xml").c_str(), "qvlogin", &email);
        return email.GetCStr();
    }
    // The data centre's record of the account the test made.
    std::string StoredAccount() const {
        for (const auto& entry : fs::recursive_directory_iterator(dataCentre_.Storage())) {
            if (entry.path().filename() == std::string(accountId_.GetCStr()) + ".json") {
                return ReadHost(entry.path().string());
            }
        }
        return "";
    }
    // Nowhere in the log or on the computer, apart from the data centre's
    // own files, the programs and the browser's record.
    void ExpectNowhere(const std::string& secret) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(Log().find(secret), std::string::npos) << "in the log: " << secret;
        for (const auto& entry : fs::recursive_directory_iterator(sandbox_.Root())) {
            // The stand-in browser's own record holds what the browser saw.
            if (entry.is_regular_file() &&
                entry.path().string().find("/dc/") == std::string::npos &&
                entry.path().extension() != ".exe" && entry.path().filename() != "browser.txt") {
                const std::string text = ReadHost(entry.path().string());
                const size_t at = text.find(secret);
                EXPECT_EQ(at, std::string::npos)
                    << entry.path() << ": " << text.substr(at < 200 ? 0 : at - 200, 400);
            }
        }
    }
};

TEST_F(QvInstallDialogInstallTest, NewAccountSignsInWithItsPasswordAndInstalls) {
    // The account the create-account page made a moment ago.
    AddAccount({{"email", "ann@example.com"}, {"password", kPassword}});
    int stage = 0;
    const int result = RunWindow([&](InstallDialog& dialog) {
        InstallDialogState& state = InstallState();
        if (stage == 0 && !state.contactPending && state.page == 1 && dialog.isVisible()) {
            // The create-account link opens the web page.
            dialog.Click(100, state.createAccountLink.top + 2, Qt::NoModifier);
            dialog.SetControlText(kIdEmailField, "ann@example.com");
            dialog.Control(kIdEmailField)->setFocus();
            QvPressKey(&dialog, Qt::Key_Return);  // Enter: the main button
            stage = 1;
        } else if (stage == 1) {
            EXPECT_EQ(state.signInFlow, 2) << Boxes();
            EXPECT_FALSE(dialog.Control(kIdPasswordField)->isHidden());
            EXPECT_FALSE(dialog.Control(kIdEmailField)->isEnabled());
            // A wrong password first: the window stays and says so.
            dialog.SetControlText(kIdPasswordField, "wrong-password");
            dialog.Click(260, 400, Qt::NoModifier);
            EXPECT_EQ(Boxes().find("Error: Wrong e-mail or password."), 0u) << Boxes();
            EXPECT_EQ(state.page, 1);
            dialog.SetControlText(kIdPasswordField, kPassword);
            dialog.Control(kIdPasswordField)->setFocus();
            QvPressKey(&dialog, Qt::Key_Return);
            stage = 2;
        } else if (stage == 2) {
            FinishPages(dialog);
        }
    });
    EXPECT_EQ(result, 1) << Boxes();
    EXPECT_EQ(stage, 2) << Boxes() << Log();
    EXPECT_EQ(fatalExits_, 0);
    EXPECT_EQ(InstalledEmail(), "ann@example.com");
    EXPECT_TRUE(fs::exists(sandbox_.HostPath(std::string(kInstall) + "qvinstall.xml")));
    EXPECT_FALSE(
        sandbox_.ReadFile(std::string(kData) + "qvreports\\qvstat_endinstallmillis.txt").empty());
    EXPECT_NE(ReadHost(sandbox_.Root() + "/browser.txt")
                  .find("open https://www.quorvane.com/free-trial.html"),
              std::string::npos);
    // The data centre knows this computer as the account's.
    QvString hguid;
    QvUiUtil::FreeCachedInstallInfo();
    QvUiUtil::GetHguidWithFallback(&hguid);
    ASSERT_GT(hguid.GetLength(), 10);
    EXPECT_NE(StoredAccount().find(hguid.GetCStr()), std::string::npos);
    ExpectNowhere(kPassword);
}

TEST_F(QvInstallDialogInstallTest, ComputerOfAnAccountReinstallsWithOneClick) {
    const std::string hguid = "0a1b2c3d4e5f6a7b8c9d0e1f";
    AddAccount(
        {{"email", "ann@example.com"}, {"password", kPassword}, {"hosts", {{{"hguid", hguid}}}}});
    WriteEarlierInstall(hguid);
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "userPub.pem",
                                   kQvDevelopmentDataCenterPublicKeyPem));
    bool clicked = false;
    const int result = RunWindow([&](InstallDialog& dialog) {
        InstallDialogState& state = InstallState();
        if (!clicked && !state.contactPending && state.page == 1 && dialog.isVisible() &&
            Installer_KnownEmail().Equals("ann@example.com")) {
            EXPECT_TRUE(dialog.Control(kIdEmailField)->isHidden());
            dialog.Click(260, 406, Qt::NoModifier);
            clicked = true;
        } else if (clicked) {
            FinishPages(dialog);
        }
    });
    EXPECT_EQ(result, 1) << Boxes() << Log();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(InstalledEmail(), "ann@example.com");
    // No new identity and no registration for a computer that has one.
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(kFiles) + "new_hguid.txt")));
    EXPECT_EQ(Log().find("-at_install_time_addhost"), std::string::npos);
}

TEST_F(QvInstallDialogInstallTest, SingleSignOnAccountSignsInThroughTheBrowserAndInstalls) {
    AddAccount({{"email", "sso@example.com"}, {"ssoCode", "c0de-from-the-browser"}});
    const int result = RunWindow(SignInThroughTheBrowser("sso@example.com"));
    EXPECT_EQ(result, 1) << Boxes() << Log();
    EXPECT_EQ(InstalledEmail(), "sso@example.com");
    const std::string browser = ReadHost(sandbox_.Root() + "/browser.txt");
    EXPECT_NE(browser.find("answer 200"), std::string::npos) << browser;
    // The state the answer server checked is in the browser's address and
    // nowhere in the log; neither is the sign-in code or the session token.
    const size_t state = browser.find("&state=");
    ASSERT_NE(state, std::string::npos) << browser;
    ExpectNowhere(browser.substr(state + 7, 32));
    ExpectNowhere("c0de-from-the-browser");
    EXPECT_EQ(Log().find("session_"), std::string::npos);
}

TEST_F(QvInstallDialogInstallTest, AForgedBrowserAnswerWithoutTheStateIsRefused) {
    AddAccount({{"email", "sso@example.com"}, {"ssoCode", "c0de-from-the-browser"}});
    std::ofstream(sandbox_.Root() + "/forge_state.txt") << "1";
    const int result = RunWindow(SignInThroughTheBrowser("sso@example.com"));
    EXPECT_EQ(result, 1) << Log();
    const std::string browser = ReadHost(sandbox_.Root() + "/browser.txt");
    EXPECT_NE(browser.find("forged 404"), std::string::npos) << browser;
    EXPECT_NE(browser.find("answer 200"), std::string::npos) << browser;
    EXPECT_EQ(InstalledEmail(), "sso@example.com");
}

TEST_F(QvInstallDialogInstallTest, TheInstallersNameAloneNeverAddsTheComputerToAnAccount) {
    AddAccount({{"email", "ann@example.com"}, {"password", kPassword}});
    // The installer downloaded from the account's page carries its user id.
    const std::string id = "ann@example.com";
    QvString check;
    QvUtil::Sha1HexOfBuffer(id.data(), static_cast<int32_t>(id.size()), &check);
    const QvString userIdName(
        ("install_quorvane_" + id + std::string(check.GetCStr()).substr(0, 5) + ".exe").c_str());
    ASSERT_TRUE(
        sandbox_.WriteFile(std::string(kFiles) + "qvinstallername.txt", userIdName.GetCStr()));
    int stage = 0;
    const int result = RunWindow([&](InstallDialog& dialog) {
        InstallDialogState& state = InstallState();
        if (stage == 0 && !state.contactPending && state.page == 1 && dialog.isVisible() &&
            dialog.ControlText(kIdEmailField) == "ann@example.com") {
            // The name only filled the e-mail field: one click asks for the password.
            dialog.Click(260, 406, Qt::NoModifier);
            EXPECT_EQ(state.signInFlow, 2);
            EXPECT_FALSE(dialog.Control(kIdPasswordField)->isHidden());
            EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(kFiles) + "new_hguid.txt")));
            EXPECT_EQ(Log().find("-at_install_time_addhost"), std::string::npos);
            dialog.SetControlText(kIdPasswordField, kPassword);
            dialog.Click(260, 406, Qt::NoModifier);
            stage = 1;
        } else if (stage == 1) {
            FinishPages(dialog);
        }
    });
    EXPECT_EQ(result, 1) << Boxes() << Log();
    EXPECT_EQ(stage, 1);
    EXPECT_EQ(InstalledEmail(), "ann@example.com");
}

// ---- the texts of every page in every language of the installer's text file --

class QvInstallDialogTextsTest : public QvInstallDialogGoldenTest {
protected:
    // The installer's own text file in place of the test texts.
    void SetUp() override {
        QvInstallDialogGoldenTest::SetUp();
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + "InstallerConfig.xml",
                                       ReadHost(QV_INSTALLER_CONFIG)));
        Installer_ForgetTextsForTesting();
        Installer_SetInstallFilesFolder(kFiles);
    }
    // The page shown in the language, its texts checked.
    void CheckPage(int page, const std::string& locale, const std::string& name) {
        ASSERT_TRUE(QvSystem::SetUiLocale(locale.c_str()));
        TakeMissingInterfaceTexts();
        InstallDialogState& state = InstallState();
        state.contactPending = false;
        state.page = page;
        InstallDialog dialog;
        QvShowForTextCheck(&dialog);
        QvExpectWholeTexts(&dialog, name, locale, TakeMissingInterfaceTexts());
        dialog.EndDialog(0);
    }
};

TEST_F(QvInstallDialogTextsTest, EveryPageInEveryLanguage) {
    const std::vector<std::string> languages =
        QvTextFileLanguages(QV_INSTALLER_CONFIG, "installertext");
    ASSERT_FALSE(languages.empty());
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvscanners\\filestats.xml",
                                   "<filestats docstotbytes=\"1234567890123\" picttotbytes=\"1\" "
                                   "musictotbytes=\"0\" videototbytes=\"5368709120\" />\n"));
    for (const std::string& locale : languages) {
        ResetInstallStateForTesting();
        CheckPage(1, locale, "sign-in page (e-mail)");
        ResetInstallStateForTesting();
        InstallState().signInFlow = 2;
        CheckPage(1, locale, "sign-in page (password)");
        ResetInstallStateForTesting();
        InstallState().signInFlow = 2;
        InstallState().usesSso = true;
        CheckPage(1, locale, "sign-in page (single sign-on)");
        for (const int seconds : {0, 30, 90, 200}) {
            ResetInstallStateForTesting();
            AnalysingFor(seconds);
            CheckPage(2, locale, "analysing page at " + std::to_string(seconds) + " s");
        }
        ResetInstallStateForTesting();
        AnalysingFor(0);
        InstallState().languageMenuOpen = true;
        CheckPage(2, locale, "analysing page with the language menu");
        ResetInstallStateForTesting();
        CheckPage(3, locale, "completion page");
    }
}

// The first lesson of the analysing page (two bold lines in German and in
// English) and the text below it: the text keeps at least the distance the
// bold lines keep between them, instead of sitting on their last line.
TEST_F(QvInstallDialogTextsTest, TheFirstLessonsSubTextKeepsItsDistanceFromTheBoldLines) {
    for (const char* locale : {"de_DE", "en_US"}) {
        SCOPED_TRACE(locale);
        ResetInstallStateForTesting();
        AnalysingFor(0);
        ASSERT_EQ(InstallState().educationIndex, 0);
        ASSERT_TRUE(QvSystem::SetUiLocale(locale));
        InstallState().contactPending = false;
        InstallState().page = 2;
        InstallDialog dialog;
        dialog.Show();
        QApplication::processEvents();
        const QImage picture = QvGrabWindow(&dialog).convertToFormat(QImage::Format_Grayscale8);
        dialog.EndDialog(0);
        // The rows of the lesson's column that hold ink, as runs of ink and
        // of blank rows, from the box's top line down.
        const int dpi = QvGuiTestDpi();
        const int left = 160 * dpi / 96, right = 470 * dpi / 96;
        std::vector<int> gaps;
        bool inInk = false;
        bool seenInk = false;
        int blank = 0;
        for (int y = 209 * dpi / 96; y < 355 * dpi / 96; ++y) {
            bool ink = false;
            for (int x = left; x < right && !ink; ++x)
                ink = qGray(picture.pixel(x, y)) < 128;
            if (ink && !inInk && seenInk)
                gaps.push_back(blank);
            if (ink) {
                blank = 0;
                seenInk = true;
            } else {
                ++blank;
            }
            inInk = ink;
        }
        // Two bold lines, then the text: the gap between the bold lines and
        // the one after them (a descender of the last bold line may come a
        // little closer).
        ASSERT_GE(gaps.size(), 2u);
        EXPECT_GE(gaps[1] * 10, gaps[0] * 8)
            << "between the bold lines " << gaps[0] << ", below them " << gaps[1];
    }
}

}  // namespace
