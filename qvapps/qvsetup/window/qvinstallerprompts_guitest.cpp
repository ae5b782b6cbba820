// The installer's message boxes and its hyperlink control: the texts each
// box shows, the answers of the confirmations, the uninstall warning from
// the control panel's texts or the built-in ones, and the one link object
// that every hyperlink control shows and opens.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "controls/qvanswerscript.h"
#include "controls/qvmessagebox.h"
#include "entry/qvsetupentry.h"
#include "files/qvfile.h"
#include "host/qvdialog.h"
#include "log/qvlogcapture_test_support.h"
#include "qvinstallerhyperlink.h"
#include "qvinstallerprompts.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "removal/qvinstalleruninstall.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "testing/qvguitest.h"
#include "texts/qvinstallertexts.h"

namespace {

// The trailing backslash matters: tests append bare file names, so this becomes
// "...\qvifilesdir\InstallerConfig.xml".
constexpr char kFiles[] = "C:\\Windows\\Temp\\qvifilesdir\\";
// Holds the suite's files that some tests create: qvsetup.exe for the cancelled uninstallation and
// qvpanel_interface.xml for the control panel's texts.
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
// Holds qvinfo.xml, whose qvui_locale attribute chooses the language of the uninstall box.
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

// Gives each test a sandbox with a small installer text file and an answer script that records the
// boxes asked and answers them without showing them. A test that needs a real box installs a null
// script and queues a zero timer before the call that opens the box. That call blocks in the box's
// own event loop, which fires the timer; the timer's code inspects the box and must also close it,
// or the call would not return. An ASSERT inside such a lambda leaves only the lambda.
class QvInstallerPromptsTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built, so this runs once, ahead
    // of the first test.
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    void SetUp() override {
        // The tests share one process, so cached folders, texts and interface state would
        // otherwise carry over from the test before.
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        Installer_ForgetTextsForTesting();
        QvSystem::SetUiLocale("en_US");
        // The one language here is en_US, matching the locale set above. The "Error" key reads
        // "Error!" so that a looked-up caption can be told from the plain "Error" used when a
        // caption is missing. The bad-address text holds its placeholder twice, to show that both
        // places are filled.
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(kFiles) + "InstallerConfig.xml",
            "<installertexts><installertext lang=\"en_US\" dialog_title_bar=\"Quorvane Installer\" "
            "Error=\"Error!\" Unsuccessful=\"Unsuccessful\" SignInCouldNotReachDatacenter=\"No "
            "answer.\" "
            "bad_cluster_authority_url=\"Bad address: %OPTIONAL_ARG% (%OPTIONAL_ARG%)\" "
            "click_ok_to_remove_previous_transferred_backup_state=\"Transferred?\" "
            "click_ok_to_remove_previous_safety_frozen_host=\"Frozen?\" "
            "click_ok_to_remove_previous_account_association=\"Forget?\" /></installertexts>\n"));
        Installer_SetInstallFilesFolder(kFiles);
        // The script installed before is kept so that TearDown can put it back.
        previous_ = QvInstallAnswerScript(&script_);
    }
    // Runs even when an ASSERT ended the test early, so a test that left the null script installed
    // is cleaned up too. The script must be replaced here because script_ is destroyed with the
    // fixture straight afterwards.
    void TearDown() override {
        QvInstallAnswerScript(previous_);
        Installer_ForgetTextsForTesting();
        QvSystem::SetUiLocale("en_US");
    }
    // Joins caption and text of the box at index i, counted from 0 in the order asked. An index
    // past the end gives "", so a box that never came fails the comparison instead of reading
    // outside the list.
    std::string Asked(size_t i) const {
        return i < script_.Asked().size()
                   ? script_.Asked()[i].caption + ": " + script_.Asked()[i].text
                   : "";
    }

    // WriteFile takes Windows paths; Root() is the host folder in which the link tests place
    // opener.txt and look for opened.txt.
    QvSandbox sandbox_;
    QvAnswerScript script_;
    QvAnswerScript* previous_ = nullptr;
};

// Each call adds one record to the script, so the indexes 0 to 5 below follow the order of these
// six calls.
TEST_F(QvInstallerPromptsTest, BoxesShowTheirTextsAndAMissingCaptionReadsError) {
    Installer_ShowErrorBox("Unsuccessful", "SignInCouldNotReachDatacenter");
    Installer_ShowErrorBox("NoSuchCaption", "SignInCouldNotReachDatacenter");
    Installer_ShowErrorBox("Error", "NoSuchMessage");
    Installer_ShowBadClusterAuthorityUrlBox("https://ca1.x/");
    Installer_ShowBadClusterAuthorityUrlBox("");
    Installer_ShowBadClusterAuthorityUrlBox(nullptr);
    EXPECT_EQ(Asked(0), "Unsuccessful: No answer.");
    EXPECT_EQ(Asked(1), "Error: No answer.");
    // A message key the file lacks is shown as the lookup answers it.
    EXPECT_EQ(Asked(2), "Error!: ERR_NoSuchMessage");
    EXPECT_EQ(Asked(3), "Error!: Bad address: https://ca1.x/ (https://ca1.x/)");
    // An empty detail and a null one behave alike: the placeholder stays in the text as it is.
    EXPECT_EQ(Asked(4), "Error!: Bad address: %OPTIONAL_ARG% (%OPTIONAL_ARG%)");
    EXPECT_EQ(Asked(5), "Error!: Bad address: %OPTIONAL_ARG% (%OPTIONAL_ARG%)");
    // Each is an error box, and shows the error icon.
    ASSERT_EQ(script_.Asked().size(), 6u);
    for (const QvAnswerScript::Question& question : script_.Asked()) {
        // The mask keeps the icon bits of a Windows message box type and drops the button bits:
        // 0x10 (MB_ICONERROR) with MB_OK stays 0x10.
        EXPECT_EQ(question.type & 0xF0, MB_ICONERROR) << question.text;
    }
}

TEST_F(QvInstallerPromptsTest, ConfirmationsAnswerTrueUnlessCancelled) {
    // The answers are Windows button numbers: 1 is OK, 2 is Cancel, 3 is Abort. The "3" case shows
    // that a reply other than Cancel counts as consent, not just OK.
    const struct {
        const char* answer;  // null: the box is closed (Cancel, as Windows answers then)
        bool confirmed;
    } cases[] = {{"1", true}, {"2", false}, {"3", true}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer != nullptr ? c.answer : "closed");
        for (int kind = 0; kind < 3; ++kind) {
            // One answer is queued ahead of each box. For the null case none is queued, which the
            // script treats as a closed box.
            if (c.answer != nullptr)
                script_.Answer("messagebox", c.answer);
            const bool confirmed = kind == 0 ? Installer_ConfirmRemovePreviousHostState(6)
                                   : kind == 1
                                       ? Installer_ConfirmRemovePreviousHostState(7)
                                       : Installer_ConfirmRemovePreviousAccountAssociation();
            EXPECT_EQ(confirmed, c.confirmed) << kind;
        }
    }
    // Four cases with three boxes each make twelve records; these first three are from the "1"
    // round. Code 6 asks about the transferred state and code 7 about the frozen one.
    EXPECT_EQ(Asked(0), "Quorvane Installer: Transferred?");
    EXPECT_EQ(Asked(1), "Quorvane Installer: Frozen?");
    EXPECT_EQ(Asked(2), "Quorvane Installer: Forget?");
}

// The uninstall warning, shown for real (no answer script), carries the
// warning icon beside its text, which stays inside the box; Cancel keeps
// the suite.
TEST_F(QvInstallerPromptsTest, TheUninstallWarningShowsTheWarningIcon) {
    QvInstallAnswerScript(nullptr);
    // Proves that the timer's checks ran; without it a box that never opened could pass unnoticed.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        auto* icon = box->findChild<QLabel*>("warning_icon");
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull());
        EXPECT_TRUE(icon->isVisible());
        // Every text stays inside the box.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            // right() is the last pixel column inside the label: one at x 60 and 340 wide ends at
            // 399, which fits a box 400 wide.
            EXPECT_LE(label->geometry().right(), box->width()) << label->text().toStdString();
        }
        seen = true;
        // Pictures are saved only when the variable is set, and the result of saving is not part
        // of the test.
        if (const char* shots = std::getenv("QV_SCREENSHOT_DIR")) {
            box->grab().save(QString(shots) + "/uninstall_warning.png");
        }
        // Clicking Cancel ends the modal loop, which lets the call below return false.
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            if (button->text() == "Cancel")
                button->click();
        }
    });
    EXPECT_FALSE(Installer_ConfirmUninstall());
    EXPECT_TRUE(seen);
    QvInstallAnswerScript(&script_);
}

// The warning opens with the keyboard on its default button, Cancel: Enter
// pressed at once keeps the suite.
TEST_F(QvInstallerPromptsTest, EnterOnTheUninstallWarningCancels) {
    QvInstallAnswerScript(nullptr);
    bool pressed = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        // Keyboard focus follows the active window, so the box is made active before its focus is
        // examined and the key is sent.
        QApplication::setActiveWindow(box);
        QWidget* focus = box->focusWidget();
        ASSERT_NE(focus, nullptr);
        auto* button = qobject_cast<QPushButton*>(focus);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), "Cancel");
        QvPressKey(box, Qt::Key_Return);
        pressed = true;
        // If Enter did not close the box, it is ended with the opposite answer: the call still
        // returns, but with true, and the check below fails instead of the test hanging.
        if (box->isVisible())
            qobject_cast<QDialog*>(box)->done(IDOK);
    });
    EXPECT_FALSE(Installer_ConfirmUninstall());
    EXPECT_TRUE(pressed);
    QvInstallAnswerScript(&script_);
}

// The warning's link is a keyboard stop: Tab reaches it from Cancel, it
// shows the focus mark, and Enter opens it as a click does.
TEST_F(QvInstallerPromptsTest, TheUninstallWarningsLinkTakesTabAndOpensWithEnter) {
    // Names the program that links are opened with; it records the address in opened.txt, which is
    // read further down.
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    QvInstallAnswerScript(nullptr);
    bool pressed = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        QApplication::setActiveWindow(box);
        QWidget* link = box->findChild<QWidget*>("STATIC_HYPER");
        QPushButton* cancel = nullptr;
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            if (button->text() == "Cancel")
                cancel = button;
        }
        // A plain condition rather than an ASSERT, because leaving the lambda here would skip the
        // closing of the box at its end.
        if (link != nullptr && cancel != nullptr) {
            EXPECT_EQ(box->focusWidget(), cancel);
            // Taken while Cancel has the focus, to compare with a picture taken once the link has
            // it.
            const QImage plain = link->grab().toImage();
            // The focus moves with each Tab, so the key goes to whichever widget holds it now.
            // Five presses bound the loop if the link is never reached.
            for (int press = 0; press < 5 && !link->hasFocus(); ++press)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_TRUE(link->hasFocus()) << "Tab never reached the link";
            EXPECT_NE(link->grab().toImage(), plain)
                << "the link looks the same with the keyboard on it";
            if (link->hasFocus()) {
                QTest::keyClick(link, Qt::Key_Return);
                pressed = true;
            }
            // A QDialog hands an unhandled Enter to its default button, so the link has to consume
            // the key for the box to stay open.
            EXPECT_TRUE(box->isVisible()) << "Enter on the link answered the box";
        }
        EXPECT_NE(link, nullptr);
        if (box->isVisible())
            qobject_cast<QDialog*>(box)->done(IDCANCEL);
    });
    EXPECT_FALSE(Installer_ConfirmUninstall());
    // Stops here when Enter was never sent, since the wait below would then run its full minute
    // for nothing.
    ASSERT_TRUE(pressed);
    std::string opened;
    QElapsedTimer waited;
    waited.start();
    // The opener is a separate process, so the file is reopened every 20 ms for up to 60 seconds.
    // A file that does not exist yet reads as empty and the loop goes on.
    while (opened.empty() && waited.elapsed() < 60000) {
        std::ifstream in(sandbox_.Root() + "/opened.txt");
        opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (opened.empty())
            QTest::qWait(20);
    }
    // This is the built-in "http" address, because the sandbox holds no control panel texts in
    // this test.
    EXPECT_EQ(opened, "http://www.quorvane.com/help-transfer-backup-win.html\n");
    QvInstallAnswerScript(&script_);
}

// "-douninstall" as the system's uninstall entry starts it: the user who
// keeps the suite (Escape, Enter on the default Cancel, Space on Cancel) has
// the installer end as a job that returned, with nothing removed and no
// error line.
TEST_F(QvInstallerPromptsTest, AnUninstallTheUserCancelsEndsWithoutAnError) {
    QvInstallAnswerScript(nullptr);
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvsetup.exe", "x"));
    // Connects the real box to the uninstall job, so that the keys pressed below decide what
    // Installer_Uninstall does.
    Installer_SetUninstallConfirmation(Installer_ConfirmUninstall);
    QvSetupJobs jobs;
    jobs.uninstall = Installer_Uninstall;
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        bool pressed = false;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QApplication::setActiveWindow(box);
            QvPressKey(box, key);
            pressed = true;
            // Reached only when the key left the box open; OK is the answer that the checks after
            // the run would expose.
            if (box->isVisible())
                qobject_cast<QDialog*>(box)->done(IDOK);
        });
        std::string out, err, shown;
        QvSetupConsole console;
        console.out = &out;
        console.err = &err;
        console.box = &shown;
        // The folder is passed without the trailing backslash that kInstall has. Exit code 0 is
        // what a job that returned normally gives.
        EXPECT_EQ(
            RunQvsetup({"qvsetup", "-douninstall", "C:\\Program Files\\Quorvane"}, jobs, console),
            0);
        EXPECT_TRUE(pressed);
        EXPECT_EQ(err, "");
        // The file must survive each round, also because it is written only once, before the loop.
        EXPECT_TRUE(QvFile::FileExists((std::string(kInstall) + "qvsetup.exe").c_str()));
    }
    QvInstallAnswerScript(&script_);
}

// "-h" and "-version" show their texts in a box captioned "qvsetup" that
// Enter closes; nothing goes to standard output.
TEST_F(QvInstallerPromptsTest, TheUsageAndTheVersionAreShownInABox) {
    QvInstallAnswerScript(nullptr);
    // Asking for the usage ends with exit code 1, asking for the version with 0.
    const struct {
        const char* job;
        int exitCode;
        const char* text;
    } cases[] = {{"-h", 1, "Usage: qvsetup [-h]"}, {"-version", 0, "VERSION: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        std::string caption, shown;
        bool closed = false;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle().toStdString();
            for (QLabel* label : box->findChildren<QLabel*>())
                shown += label->text().toStdString();
            QApplication::setActiveWindow(box);
            QvPressKey(box, Qt::Key_Return);
            // Recorded before the fallback below can close the box, so the fallback cannot hide an
            // Enter that did nothing.
            closed = !box->isVisible();
            if (box->isVisible())
                qobject_cast<QDialog*>(box)->done(IDOK);
        });
        std::string out, err;
        QvSetupConsole console;
        console.out = &out;
        console.err = &err;
        // The test before collects box texts in a string; here the real box function is plugged
        // in, so that a window appears.
        console.showBox = Installer_ShowProgramBox;
        // The jobs are left empty, since neither option should need one.
        EXPECT_EQ(RunQvsetup({"qvsetup", c.job}, QvSetupJobs(), console), c.exitCode);
        EXPECT_EQ(caption, "qvsetup");
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        EXPECT_TRUE(closed) << "Enter closes the box";
        EXPECT_EQ(out, "");
    }
    QvInstallAnswerScript(&script_);
}

// Neither qvpanel_interface.xml nor qvinfo.xml is written here, which is what leads to the
// built-in texts.
TEST_F(QvInstallerPromptsTest, UninstallWarningUsesTheBuiltInTextsWithoutTheSuitesFiles) {
    const UninstallBoxTexts texts = Installer_UninstallBoxTexts();
    EXPECT_EQ(texts.caption, "Uninstall Quorvane");
    EXPECT_EQ(texts.okCaption, "OK");
    EXPECT_EQ(texts.cancelCaption, "Cancel");
    // Searching backwards from position 0 can match only at the start, so this tests how the
    // message begins, with real line breaks.
    EXPECT_EQ(texts.message.rfind("STOP!\r\n\r\nUninstalling removes", 0), 0u) << texts.message;
    // Looks for the four typed characters backslash, r, backslash, n, which must not be left in
    // the text.
    EXPECT_EQ(texts.message.find("\\r\\n"), std::string::npos);
    EXPECT_EQ(texts.link, "http://www.quorvane.com/help-transfer-backup-win.html");
    script_.Answer("messagebox", "2");
    EXPECT_FALSE(Installer_ConfirmUninstall());
    script_.Answer("messagebox", "1");
    EXPECT_TRUE(Installer_ConfirmUninstall());
}

TEST_F(QvInstallerPromptsTest, UninstallWarningTakesTheControlPanelsTextsInTheChosenLanguage) {
    // The line break is written as typed escape characters, and the address holds a %PLATFORM%
    // placeholder. The Japanese entry has no Cancel caption and no warning, so that round also
    // shows what fills the gaps.
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kInstall) + "qvpanel_interface.xml",
        "<qvpanel_texts><qvpanel_text lang=\"en_US\" remove_quorvane=\"Remove\" "
        "ok_button_text=\"Yes\" "
        "cancel_button_text=\"No\" Uninstall_PopupWarning=\"Careful!\\r\\nSee "
        "https://h.example/%PLATFORM%/x "
        "now\" /><qvpanel_text lang=\"ja_JP\" remove_quorvane=\"\xE5\x89\x8A\xE9\x99\xA4\" "
        "ok_button_text=\"\xE3\x81\xAF\xE3\x81\x84\" /></qvpanel_texts>\n"));
    const struct {
        const char* locale;
        const char* caption;
        const char* ok;
    } cases[] = {{"en_US", "Remove Quorvane", "Yes"},
                 {"ja_JP", "\xE5\x89\x8A\xE9\x99\xA4", "\xE3\x81\xAF\xE3\x81\x84"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Nothing is reset between the rounds, so the texts follow the new locale only if this
        // file is read again on each call.
        ASSERT_TRUE(
            sandbox_.WriteFile(std::string(kData) + "qvinfo.xml",
                               std::string("<qvinfo qvui_locale=\"") + c.locale + "\" />\n"));
        const UninstallBoxTexts texts = Installer_UninstallBoxTexts();
        EXPECT_EQ(texts.caption, c.caption);
        EXPECT_EQ(texts.okCaption, c.ok);
        // Expected for both locales: the Japanese round falls back to the English "No", and
        // likewise to the English warning below.
        EXPECT_EQ(texts.cancelCaption, "No");
        EXPECT_EQ(texts.message, "Careful!\r\nSee https://h.example/win/x now");
        EXPECT_EQ(texts.link, "https://h.example/win/x");
    }
}

// The control panel's own text file, as installed: the uninstall box finds
// its caption and warning in every language the file offers.
TEST_F(QvInstallerPromptsTest, TheShippedPanelTextsHoldTheUninstallWarning) {
    // Read as binary so that the copy in the sandbox has exactly the bytes of the shipped file.
    std::ifstream shipped(
        std::string(QV_GOLDENS_DIR) + "/../../../qvpanel_win32/qvpanel_interface.xml",
        std::ios::binary);
    ASSERT_TRUE(shipped);
    const std::string xml((std::istreambuf_iterator<char>(shipped)),
                          std::istreambuf_iterator<char>());
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvpanel_interface.xml", xml));
    for (const char* locale : {"en_US", "de_DE", "ja_JP"}) {
        SCOPED_TRACE(locale);
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvinfo.xml",
                                       std::string("<qvinfo qvui_locale=\"") + locale + "\" />\n"));
        const UninstallBoxTexts texts = Installer_UninstallBoxTexts();
        for (const std::string* text :
             {&texts.caption, &texts.okCaption, &texts.cancelCaption, &texts.message}) {
            EXPECT_FALSE(text->empty());
            // The text lookup answers "ERR_" and the key for a missing text, so this prefix would
            // reveal a key the file lacks.
            EXPECT_EQ(text->find("ERR_"), std::string::npos) << *text;
        }
        EXPECT_EQ(texts.message.find("\\r\\n"), std::string::npos) << texts.message;
        EXPECT_NE(texts.message.find("\r\n\r\n"), std::string::npos) << texts.message;
        // The built-in link begins with "http:", so "https:" here shows that the address came from
        // the shipped file.
        EXPECT_EQ(texts.link, "https://www.quorvane.com/help-transfer-backup-win.html");
    }
}

// The box of a failed installation that could not start everything again,
// shown for real with the shipped texts in English and German: the base
// sentence and what stays stopped, with its end, each whole inside the box.
TEST_F(QvInstallerPromptsTest, TheFailedInstallationBoxShowsWhatStaysStoppedWhole) {
    std::ifstream shipped(QV_INSTALLER_CONFIG, std::ios::binary);
    ASSERT_TRUE(shipped);
    const std::string xml((std::istreambuf_iterator<char>(shipped)),
                          std::istreambuf_iterator<char>());
    // Replaces the small text file that SetUp wrote.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + "InstallerConfig.xml", xml));
    QvInstallAnswerScript(nullptr);
    for (const char* locale : {"en_US", "de_DE"}) {
        SCOPED_TRACE(locale);
        // Texts already loaded are dropped in each round, so that the shipped file is read for the
        // new locale and not answered from what was kept.
        Installer_ForgetTextsForTesting();
        ASSERT_TRUE(QvSystem::SetUiLocale(locale));
        // Looks a key up in the current language, and fails the test if the file has no text for
        // it.
        auto text = [](const char* key) {
            QvString value;
            Installer_GetUtf8InterfaceText(kFiles, key, &value);
            EXPECT_EQ(std::string(value.GetCStr()).find("ERR_"), std::string::npos) << key;
            return std::string(value.GetCStr());
        };
        std::string paused = text("install_failed_paused_until");
        // 14 is the length of "%OPTIONAL_ARG%". The text must contain the placeholder, because
        // replace throws when find reports no position.
        paused.replace(paused.find("%OPTIONAL_ARG%"), 14, "2024-02-29 14:34");
        // The base sentence and the details are separated by an empty line; the stopped service
        // and the time follow each other with a space between.
        const std::string message = text("install_failed_err") + "\n\n" +
                                    text("install_failed_service_stopped") + " " + paused;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            std::string shown;
            for (QLabel* label : box->findChildren<QLabel*>()) {
                EXPECT_LE(label->geometry().right(), box->width()) << label->text().toStdString();
                EXPECT_LE(label->geometry().bottom(), box->height()) << label->text().toStdString();
                shown += label->text().toStdString();
            }
            // The time stands near the end of the message, so finding it in the joined label texts
            // shows that the end was not dropped.
            EXPECT_NE(shown.find("2024-02-29 14:34"), std::string::npos) << shown;
            seen = true;
            if (const char* shots = std::getenv("QV_SCREENSHOT_DIR")) {
                box->grab().save(QString(shots) + "/install_failed_" + locale + ".png");
            }
            // The answer of an error box is not used, so whichever button it has will do to close
            // it.
            for (QPushButton* button : box->findChildren<QPushButton*>())
                button->click();
        });
        Installer_ShowErrorMessage("Error", message);
        EXPECT_TRUE(seen);
    }
    QvInstallAnswerScript(&script_);
}

TEST_F(QvInstallerPromptsTest, EveryHyperlinkShowsAndOpensTheNewestText) {
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    QWidget parent;
    parent.resize(300, 100);
    // The four numbers are left, top, right and bottom, not a size: 10, 10, 290, 30 gives a
    // control 280 wide and 20 high.
    ASSERT_TRUE(CreateHyperlinkControl(10, 10, 290, 30, L"https://first.example/", &parent));
    // Must be taken before the second control is made, because the shared link object then refers
    // to the newer window.
    QWidget* first = Hyperlink().window;
    ASSERT_TRUE(CreateHyperlinkControl(10, 40, 290, 60, L"https://second.example/", &parent));
    EXPECT_EQ(first->objectName(), "STATIC_HYPER");
    EXPECT_EQ(first->geometry(), QRect(10, 10, 280, 20));
    EXPECT_EQ(first->cursor().shape(), Qt::PointingHandCursor);
    // The click lands inside the first control, yet the address it should open is the second one,
    // the newest text at that moment.
    QvClickAt(first, QPoint(100, 10));
    // Without a parent no window is made, but the text is taken.
    EXPECT_FALSE(CreateHyperlinkControl(0, 0, 1, 1, L"https://third.example/", nullptr));
    EXPECT_EQ(Hyperlink().text, L"https://third.example/");
    // The opener is a process of its own: on a busy machine it takes a while.
    std::string opened;
    QElapsedTimer waited;
    waited.start();
    while (opened.empty() && waited.elapsed() < 60000) {
        std::ifstream in(sandbox_.Root() + "/opened.txt");
        opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (opened.empty())
            QTest::qWait(20);
    }
    // Neither the first control's own address nor the third, which was set only after the click.
    EXPECT_EQ(opened, "https://second.example/\n");
}

}  // namespace
