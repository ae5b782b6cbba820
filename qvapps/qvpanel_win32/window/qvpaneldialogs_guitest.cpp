// The control panel's small dialogs and the language menu: their pictures,
// what their buttons and clicks do, and how the tray-menu commands reach
// them in the running panel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "controls/qvanswerscript.h"
#include "controls/qvownerdrawbutton.h"
#include "qvfaultyfilesystem.h"
#include "qvfileversion.h"
#include "qvgeolocation.h"
#include "qvlanguagemenu.h"
#include "qvnamedevent.h"
#include "qvpanel_window_test_support.h"
#include "qvpaneldialogs.h"
#include "qvpaneldialogs_rules.h"
#include "qvfaultyfilesystem.h"
#include "qvversion.h"
#include "state/qvsendlogsstatus.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

constexpr char kSettingsWithLanguage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvinfo qvlogin=\"ann@example.com\" "
    "/>\n"
    "<uilang qvui_locale=\"en_US\" />\n<do_backup "
    "max_filesize_mb=\"4000\">\n</do_backup>\n</contents>\n";

class QvPanelDialogsTest : public QvPanelWindowTest {
protected:
    QvPanelDialogsTest() { QvInstallAnswerScript(&script_); }
    ~QvPanelDialogsTest() override {
        QvInstallAnswerScript(nullptr);
        ForgetGeoLocationStateForTesting();
        QvSystem::SetUiLocale("en_US");
    }

    void Prepare() {
        WriteSettings("qvlogin=\"ann@example.com\"");
        MakeWindow();
    }

    // Runs the dialog modally; `during` acts once it is open. A dialog that
    // does not end within 20 s ends with -99.
    template <typename Dialog, typename Act>
    static int RunModal(Dialog& dialog, Act during) {
        QTimer::singleShot(0, &dialog, [&] { during(); });
        QTimer::singleShot(20000, &dialog, [&] { dialog.EndDialog(-99); });
        return dialog.DoModal();
    }
    // Shows a dialog without blocking and grabs its picture.
    static void ExpectDialogGolden(QvDialog& dialog, const std::string& name) {
        dialog.Show();
        Pump(10);
        QvExpectGolden(QvGrabWindow(&dialog), QV_GOLDENS_DIR, name);
        dialog.Hide();
    }
    // Acts on a dialog as soon as `find` sees it open (the modal loop runs
    // the polling timer).
    static void WhenOpen(std::function<QvDialog*()> find, std::function<void(QvDialog*)> act) {
        auto* timer = new QTimer();
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, find, act] {
            if (QvDialog* open = find()) {
                timer->stop();
                timer->deleteLater();
                act(open);
            }
        });
        timer->start();
    }
    std::string Opened() { return HostRootFile("opened.txt"); }
    void RecordOpens() {
        std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    }

    QvAnswerScript script_;
};

// ---- goldens (96, 144 and 192 DPI) ---------------------------------------------------

class QvPanelDialogsGoldenTest : public QvPanelDialogsTest {};

TEST_F(QvPanelDialogsGoldenTest, RenameOrReplaceDrive) {
    Prepare();
    RenameOrReplaceChoiceDialog choice(window_.get());
    ExpectDialogGolden(choice, "drive_rename_or_replace");
    const QvString current("E:\\");
    QvString replacement;
    RenameDriveDialog chooser(window_.get(), {&current, &replacement});
    ExpectDialogGolden(chooser, "drive_change_letter");
}

TEST_F(QvPanelDialogsGoldenTest, About) {
    Prepare();
    ASSERT_TRUE(WriteInstall(
        "license.txt", "libcurl: Copyright (c) Daniel Stenberg\nOpenSSL: Apache License 2.0\n"));
    AboutDialog about(window_.get());
    ExpectDialogGolden(about, "about");
}

TEST_F(QvPanelDialogsGoldenTest, CheckForUpdatesOffersANewerVersion) {
    Prepare();
    InstallFakeEngine("TRUE:9.1.0.10\n");
    CheckForUpdatesDialog newer(window_.get());
    ExpectDialogGolden(newer, "update_newer");
    SetFakeEngineAnswer("TRUE:9.0.0.749\n");
    CheckForUpdatesDialog current(window_.get());
    ExpectDialogGolden(current, "update_current");
}

TEST_F(QvPanelDialogsGoldenTest, SendLogsConsentAndProgress) {
    Prepare();
    SendLogsDialog consent(window_.get());
    ExpectDialogGolden(consent, "sendlogs_consent");
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(2), 50, 100, 0));
    SendLogsDialog sending(window_.get());
    ExpectDialogGolden(sending, "sendlogs_sending");
}

TEST_F(QvPanelDialogsGoldenTest, LocationNotice) {
    Prepare();
    SetLocationNotice();
    NotificationDialog dialog;
    ExpectDialogGolden(dialog, "notice_location");
}

// Every notice the control panel may show has its header and message, and
// the buttons they offer their captions, in English and in the languages
// that fall back to it.
TEST_F(QvPanelDialogsGoldenTest, EveryNoticeHasItsTexts) {
    Prepare();
    std::vector<std::string> keys = {
        "NotificationDialog_ActionButton_Download", "NotificationDialog_ActionButton_LearnMore",
        "NotificationDialog_ActionButton_ShowControlPanel", "NotificationDialog_DuplicateID_Button",
        "NotificationDialog_MissingVolumes_More"};
    for (const PanelNoticeKeys& notice : kPanelNotices) {
        keys.push_back(std::string("NotificationDialog_") + notice.stem + "_Hdr");
        keys.push_back(std::string("NotificationDialog_") + notice.stem + "_Msg");
    }
    for (const char* locale : {"en_US", "de_DE", "ja_JP"}) {
        ASSERT_TRUE(QvSystem::SetUiLocale(locale));
        for (const std::string& key : keys) {
            const std::string text = InterfaceText(key.c_str());
            EXPECT_FALSE(text.empty()) << locale << " " << key;
            EXPECT_NE(0u, text.rfind("ERR", 0)) << locale << " " << key << ": " << text;
            EXPECT_EQ(std::string::npos, text.find('&')) << locale << " " << key << ": " << text;
        }
    }
    ASSERT_TRUE(QvSystem::SetUiLocale("en_US"));
    PendingNotice& notice = GetPendingNotice();
    notice.title.Set(InterfaceText("NotificationDialog_ProblemWithInstallation_Hdr").c_str());
    notice.body.Set(InterfaceText("NotificationDialog_ProblemWithInstallation_Msg").c_str());
    notice.okText.Set(InterfaceText("NotificationDialog_ActionButton_LearnMore").c_str());
    notice.cancelText.Set("");
    notice.pictureKind = 6;
    NotificationDialog dialog;
    ExpectDialogGolden(dialog, "notice_problem_with_installation");
}

TEST_F(QvPanelDialogsGoldenTest, LanguageMenuWithAHoveredRow) {
    Prepare();
    window_->ShowInFront();
    LanguageMenuIsOpen() = true;
    ShowLanguageMenu(true);
    LanguageMenuWindow* menu = GetLanguageMenu();
    ASSERT_NE(menu, nullptr);
    menu->OnMouseMove(QPoint(50, 125), Qt::NoModifier);
    EXPECT_EQ(menu->HoveredRow(), 6);
    Pump(10);
    QvExpectGolden(QvGrabWindow(menu), QV_GOLDENS_DIR, "language_menu");
    ShowLanguageMenu(false);
    LanguageMenuIsOpen() = false;
}

// ---- rename or replace drive -------------------------------------------------------

TEST_F(QvPanelDialogsTest, ReplaceAnswersWithoutTheLetterChooser) {
    Prepare();
    QvString replacement;
    const QvString current("E:\\");
    auto openChoice = []() -> QvDialog* {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* choice = dynamic_cast<RenameOrReplaceChoiceDialog*>(widget);
                choice && choice->isVisible()) {
                return choice;
            }
        }
        return nullptr;
    };
    WhenOpen(openChoice, [](QvDialog* choice) { choice->SendCommand(kIdReplace, kBnClicked); });
    const int answer = RenameOrReplaceDriveDialog(window_.get(), &current, &replacement);
    EXPECT_EQ(answer, kIdReplace);
    EXPECT_EQ(replacement.GetLength(), 0);
    EXPECT_NE(log_.Text().find("User selected to backup a different drive with same drive letter"),
              std::string::npos);
    EXPECT_EQ(log_.Text().find("User selected to rename drive"), std::string::npos);
}

TEST_F(QvPanelDialogsTest, TheLetterChooserOffersOnlyFreeLettersAndReportsAFailedRequest) {
    Prepare();
    qvhost::QvDrive a;
    a.letter = 'A';
    sandbox_.AddDrive(a);
    const QvString current("E:\\");
    QvString replacement;
    RenameDriveDialog chooser(window_.get(), {&current, &replacement});
    script_.Answer("messagebox", "1");
    std::vector<std::string> letters;
    const int answer = RunModal(chooser, [&] {
        auto* list = qobject_cast<QComboBox*>(chooser.Control(kIdNewLetter));
        for (int i = 0; i < list->count(); ++i)
            letters.push_back(list->itemText(i).toStdString());
        list->setCurrentIndex(list->findText("G"));
        chooser.SendCommand(IDOK, kBnClicked);
    });
    ASSERT_FALSE(letters.empty());
    EXPECT_EQ(letters.front(), "B");
    for (const char* used : {"A", "C", "D"}) {
        EXPECT_EQ(std::find(letters.begin(), letters.end(), used), letters.end()) << used;
    }
    EXPECT_NE(chooser.ControlText(kIdChangeDriveText).find("drive E:"), std::string::npos);
    // No background service answers here: the request fails and the user hears of it.
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_STREQ(replacement.GetCStr(), "G:\\");
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(script_.Asked()[0].text, InterfaceText("error_general"));
    EXPECT_NE(log_.Text().find("AskQvwardenToReassignDriveLetter failed"), std::string::npos);
}

// ---- About and Check for Updates ---------------------------------------------------

TEST_F(QvPanelDialogsTest, AboutShowsTheVersionTheLicenceAndOpensTheLinks) {
    Prepare();
    RecordOpens();
    ASSERT_TRUE(WriteInstall("license.txt", "The licence text\n"));
    AboutDialog about(window_.get());
    about.Show();
    EXPECT_EQ(about.ControlText(kIdAboutVersion),
              "Version 9.0.0.749 (built " + std::string(kQvClientBuildTime) + ")");
    EXPECT_EQ(about.LicenceText(), "The licence text\n");
    EXPECT_EQ(about.ControlText(kIdAboutCopyright), kQvCopyright);  // the program file's notice
    EXPECT_EQ(OpenAboutDialog(), &about);
    about.OnLButtonDown(QPoint(29, 177), Qt::NoModifier);
    about.OnLButtonDown(QPoint(30, 177), Qt::NoModifier);
    about.OnLButtonDown(QPoint(100, 230), Qt::NoModifier);
    ASSERT_TRUE(PumpUntil([&] {
        return Opened().find("curl.se") != std::string::npos &&
               Opened().find("openssl.org") != std::string::npos;
    }));
    EXPECT_NE(log_.Text().find("AboutDialog MouseClick at x=29, y=177"), std::string::npos);
    // The hidden location test: on this system the library is not loaded.
    script_.Answer("messagebox", "1");
    about.OnLButtonDown(QPoint(20, 20), Qt::ControlModifier);
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(script_.Asked()[0].caption, "My Location");
    EXPECT_EQ(script_.Asked()[0].text.rfind("Error code:-2\r\n\r\n1  : Success", 0), 0u);
}

// The painted links are keyboard stops: Tab goes from OK to the logo (the
// web site), the libcurl and the OpenSSL addresses, each shows the focus
// mark, and Enter or Space opens it as a click does.
TEST_F(QvPanelDialogsTest, AboutsLinksTakeTabAndOpenWithTheKeys) {
    Prepare();
    RecordOpens();
    AboutDialog about(window_.get());
    about.Show();
    QApplication::setActiveWindow(&about);
    QApplication::processEvents();
    ASSERT_EQ(about.focusWidget(), about.Control(kIdAboutOk)) << "the box opens on OK";
    const struct {
        Qt::Key key;
        const char* opens;
    } links[] = {{Qt::Key_Return, "://"}, {Qt::Key_Space, "curl.se"}, {Qt::Key_Return, "openssl.org"}};
    std::string before;
    for (const auto& link : links) {
        SCOPED_TRACE(link.opens);
        QWidget* from = QApplication::focusWidget();
        ASSERT_NE(from, nullptr);
        QTest::keyClick(from, Qt::Key_Tab);
        QApplication::processEvents();
        QWidget* stop = QApplication::focusWidget();
        ASSERT_NE(stop, from) << "Tab stayed";
        ASSERT_NE(stop, nullptr);
        ASSERT_EQ(qobject_cast<QPlainTextEdit*>(stop), nullptr)
            << "Tab went past the links to the licence";
        const QImage marked = QvGrabWindow(&about).copy(stop->geometry());
        stop->clearFocus();
        QApplication::processEvents();
        EXPECT_NE(QvGrabWindow(&about).copy(stop->geometry()), marked)
            << "the link looks the same with the keyboard on it";
        stop->setFocus(Qt::TabFocusReason);
        QTest::keyClick(stop, link.key);
        ASSERT_TRUE(PumpUntil([&] { return Opened().size() > before.size(); }))
            << "the key opened nothing";
        EXPECT_NE(Opened().substr(before.size()).find(link.opens), std::string::npos) << Opened();
        before = Opened();
    }
    EXPECT_TRUE(about.isVisible());
    about.EndDialog(IDOK);
}

// Tab reaches the licence box and shows it there with the caret, which the
// arrow keys move through the text.
TEST_F(QvPanelDialogsTest, TheLicenceBoxShowsTheKeyboardCaret) {
    Prepare();
    ASSERT_TRUE(
        WriteInstall("license.txt", "First line of the licence\nSecond line\nThird line\n"));
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);  // a caret that does not blink
    AboutDialog about(window_.get());
    about.Show();
    QApplication::setActiveWindow(&about);
    QApplication::processEvents();
    auto* licence = about.findChild<QPlainTextEdit*>();
    ASSERT_NE(licence, nullptr);
    const QImage plain = licence->grab().toImage();
    for (int press = 0; press < 10 && !licence->hasFocus(); ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
    }
    ASSERT_TRUE(licence->hasFocus());
    EXPECT_NE(licence->grab().toImage(), plain)
        << "the licence box looks the same with the keyboard in it";
    QTest::keyClick(licence, Qt::Key_Down);
    EXPECT_EQ(licence->textCursor().blockNumber(), 1);
    QApplication::setCursorFlashTime(flashTime);
    about.EndDialog(IDOK);
}

// A program file without a legal notice leaves the template's line.
TEST_F(QvPanelDialogsTest, AboutKeepsItsCopyrightLineWhenTheProgramFileHasNone) {
    Prepare();
    const std::string notAProgram = sandbox_.Root() + "/notaprogram";
    std::ofstream(notAProgram) << "#!/bin/sh\n";
    qvhost::SetRunningProgramFileForTesting(notAProgram);
    AboutDialog about(window_.get());
    about.Show();
    qvhost::SetRunningProgramFileForTesting("");
    EXPECT_EQ(about.ControlText(kIdAboutCopyright), "Copyright (C) Quorvane Inc.");
}

TEST_F(QvPanelDialogsTest, TheUpdateCheckSaysCurrentOrUnreachable) {
    Prepare();
    InstallFakeEngine("TRUE:9.0.0.749\n");
    {
        CheckForUpdatesDialog current(window_.get());
        current.Show();
        EXPECT_NE(current.ControlText(kIdUpdateMessage).find("latest version, 9.0.0.749"),
                  std::string::npos);
        EXPECT_FALSE(current.Control(kIdUpdateDownload)->isVisibleTo(&current));
        EXPECT_EQ(current.windowTitle().toStdString(), "Check for Updates");
        EXPECT_NE(FakeEngineCalls().find("-getdatacenterclientversion"), std::string::npos);
    }
    SetFakeEngineAnswer("FALSE:err_no_network_to_datacenter\n");
    CheckForUpdatesDialog unreachable(window_.get());
    unreachable.Show();
    EXPECT_EQ(unreachable.ControlText(kIdUpdateMessage),
              InterfaceText("SignInCouldNotReachDatacenter"));
    EXPECT_TRUE(unreachable.Control(kIdUpdateDownload)->isVisibleTo(&unreachable));
    RecordOpens();
    unreachable.SendCommand(kIdUpdateDownload, kBnClicked);
    ASSERT_TRUE(
        PumpUntil([&] { return Opened().find("update.htm?locale=en_US") != std::string::npos; }));
}

// ---- the tray-menu commands in the running panel ----------------------------------------

TEST_F(QvPanelDialogsTest, TrayCommandsOpenTheirDialogsOnceAndBringAnOpenOneForward) {
    Prepare();
    InstallPanelDialogHooks();
    InstallFakeEngine("TRUE:9.0.0.749\n");
    struct Case {
        int command;
        std::function<QvDialog*()> open;
    } cases[] = {
        {7, [] { return static_cast<QvDialog*>(OpenAboutDialog()); }},
        {4, [] { return static_cast<QvDialog*>(OpenCheckForUpdatesDialog()); }},
        {9, [] { return static_cast<QvDialog*>(OpenSendLogsDialog()); }},
    };
    for (const Case& c : cases) {
        QvDialog* seen = nullptr;
        bool secondOpened = true;
        WhenOpen(c.open, [&](QvDialog* open) {
            seen = open;
            // The same command again: no second dialog, the open one comes forward.
            HandleTrayMenuCommand(c.command);
            secondOpened = c.open() != seen;
            open->EndDialog(IDCANCEL);
        });
        HandleTrayMenuCommand(c.command);
        EXPECT_NE(seen, nullptr) << c.command;
        EXPECT_FALSE(secondOpened) << c.command;
        EXPECT_EQ(c.open(), nullptr) << c.command;
    }
    EXPECT_NE(log_.Text().find("qvpanelPopupTrayMenu 7 - About - not open"), std::string::npos);
    EXPECT_NE(log_.Text().find("qvpanelPopupTrayMenu 7 - About - already open"), std::string::npos);
    EXPECT_NE(log_.Text().find("AboutDialogCallback - WM_INITDIALOG"), std::string::npos);
}

// ---- Send Logs ---------------------------------------------------------------

// In the dark theme the two buttons are owner-drawn (the dark face); a
// setting change that makes the apps light again gives standard buttons.
TEST_F(QvPanelDialogsTest, SendLogsButtonsAreOwnerDrawnInTheDarkTheme) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    MakeWindow(true);
    SendLogsDialog dialog(window_.get());
    dialog.Show();
    Pump(10);
    const QvDesignRect cancel = dialog.ControlRect(kIdSendLogsCancel);
    const QPoint face((cancel.left + 4) * QvGuiTestDpi() / 96,
                      (cancel.top + 4) * QvGuiTestDpi() / 96);
    for (int id : {kIdSendLogsCancel, kIdSendLogsSend}) {
        auto* button = dynamic_cast<QvOwnerDrawButton*>(dialog.Control(id));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_TRUE(button->OwnerDrawn()) << id;
    }
    EXPECT_EQ(QvGrabWindow(&dialog).pixelColor(face), QColor(0x33, 0x33, 0x33));

    SetAppsUseLightTheme(true);
    QEvent change(QEvent::ThemeChange);
    QApplication::sendEvent(&dialog, &change);
    Pump(10);
    for (int id : {kIdSendLogsCancel, kIdSendLogsSend}) {
        EXPECT_FALSE(dynamic_cast<QvOwnerDrawButton*>(dialog.Control(id))->OwnerDrawn()) << id;
    }
    EXPECT_GT(QvGrabWindow(&dialog).pixelColor(face).lightness(), 150);
}

// Send Logs opens centred on the main window (halves truncated toward
// zero), and on the screen when it has no owner.
TEST_F(QvPanelDialogsTest, SendLogsOpensCentredOnItsParentOrTheScreen) {
    Prepare();
    window_->move(101, 57);
    window_->show();
    Pump(10);
    const QRect owner = window_->frameGeometry();
    SendLogsDialog dialog(window_.get());
    dialog.Show();
    Pump(10);
    const QRect shown = dialog.frameGeometry();
    EXPECT_EQ(shown.left(), owner.left() + (owner.width() - shown.width()) / 2);
    EXPECT_EQ(shown.top(), owner.top() + (owner.height() - shown.height()) / 2);
    dialog.Hide();
    window_->hide();

    SendLogsDialog alone(nullptr);
    alone.Show();
    Pump(10);
    const QRect screen = alone.screen()->geometry();
    const QRect frame = alone.frameGeometry();
    EXPECT_EQ(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
    EXPECT_EQ(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);
    alone.Hide();
}

TEST_F(QvPanelDialogsTest, SendLogsNeedsConsentThenStartsTheEngineAndFollowsItsFile) {
    Prepare();
    InstallFakeEngine("");
    SendLogsDialog dialog(window_.get());
    dialog.Show();
    EXPECT_FALSE(dialog.Control(kIdSendLogsSend)->isEnabled());
    const QvDesignRect agree = dialog.ControlRect(kIdSendLogsAgreeText);
    const QPoint onAgree((agree.left + agree.right) / 2, (agree.top + agree.bottom) / 2);
    // The focus is the dialog's own focus child, which it keeps whether or
    // not its window is the active one.
    dialog.OnLButtonDown(onAgree, Qt::NoModifier);
    EXPECT_TRUE(dialog.IsChecked(kIdSendLogsAgree));
    EXPECT_TRUE(dialog.Control(kIdSendLogsSend)->isEnabled());
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdSendLogsSend));
    dialog.OnLButtonDown(onAgree, Qt::NoModifier);
    EXPECT_FALSE(dialog.IsChecked(kIdSendLogsAgree));
    EXPECT_FALSE(dialog.Control(kIdSendLogsSend)->isEnabled());
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(kIdSendLogsCancel));

    dialog.OnLButtonDown(onAgree, Qt::NoModifier);
    dialog.SendCommand(kIdSendLogsSend, kBnClicked);
    // Before the engine writes its file: the preparing view at 0 percent.
    EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Preparing logs: 0%");
    EXPECT_EQ(dialog.ControlText(kIdSendLogsSend), "OK");
    EXPECT_TRUE(dialog.HasTimer(kSendLogsTimer));
    ASSERT_TRUE(
        PumpUntil([&] { return FakeEngineCalls().find("-sendlogs") != std::string::npos; }));
    EXPECT_NE(
        log_.Text().find(
            "About to async run -sendlogs with cmd: \"C:\\Program Files\\Quorvane\\qvuplink.exe\" "
            "-sendlogs"),
        std::string::npos);
    // Sending 50 of 100 bytes shows 55 percent.
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(2), 50, 100, 0));
    dialog.OnTimer(kSendLogsTimer);
    EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Sending logs: 55%");
    // OK while it runs closes the dialog and leaves the upload alone.
    dialog.SendCommand(kIdSendLogsSend, kBnClicked);
    EXPECT_FALSE(QvUiUtil::IsCanceledSendLogsStatus());
    // Opened again, it shows the progress at once; its cancel button writes the mark.
    SendLogsDialog again(window_.get());
    again.Show();
    EXPECT_EQ(again.ControlText(kIdSendLogsStatus), "Sending logs: 55%");
    again.SendCommand(kIdSendLogsCancel, kBnClicked);
    EXPECT_TRUE(QvUiUtil::IsCanceledSendLogsStatus());
}

// A cancel that did not reach the upload (its status file could not be
// read, or the engine asked here has yet to write it) is said so: the
// dialog stays, following the upload that goes on, and a later press once
// the file can take the mark cancels and closes it.
TEST_F(QvPanelDialogsTest, SendLogsSaysWhenTheCancelDidNotReachTheUpload) {
    const struct {
        const char* name;
        bool askedHere;  // else: an upload running when the dialog opened
    } cases[] = {{"the status file cannot be read", false}, {"the engine has yet to write it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        InstallFakeEngine("");
        QvUiUtil::DeleteSendLogsStatusFile();
        if (!c.askedHere)
            ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(2), 50, 100, 0));
        script_ = QvAnswerScript();
        script_.Answer("messagebox", "1");
        SendLogsDialog dialog(window_.get());
        dialog.Show();
        if (c.askedHere) {
            dialog.SendCommand(kIdSendLogsAgreeText, kBnClicked);
            dialog.SendCommand(kIdSendLogsSend, kBnClicked);
        }
        const std::string shown = dialog.ControlText(kIdSendLogsStatus);
        EXPECT_EQ(shown, c.askedHere ? "Preparing logs: 0%" : "Sending logs: 55%");
        {
            QvFaultyFileSystem refused;
            if (!c.askedHere)
                refused.FailReadsOfAfterBytes(kSendLogsStatusFileName, 0);
            dialog.SendCommand(kIdSendLogsCancel, kBnClicked);
        }
        ASSERT_EQ(script_.Asked().size(), 1u);
        EXPECT_EQ(script_.Asked()[0].caption, "Error");
        EXPECT_EQ(script_.Asked()[0].text, InterfaceText("SendLogsDialog_CancelNotMade"));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(OpenSendLogsDialog(), &dialog);
        EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), shown);
        EXPECT_TRUE(dialog.HasTimer(kSendLogsTimer)) << "the dialog follows the upload";
        EXPECT_TRUE(dialog.Control(kIdSendLogsCancel)->isVisible());
        if (!c.askedHere)
            EXPECT_FALSE(QvUiUtil::IsCanceledSendLogsStatus());

        // The engine's file is there and can be read: the cancel is made.
        if (c.askedHere) {
            ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(1), 0, 4, 0));
            dialog.OnTimer(kSendLogsTimer);
        }
        // Return on the cancel button, which keeps the focus, presses it again.
        QApplication::setActiveWindow(&dialog);
        ASSERT_EQ(dialog.focusWidget(), dialog.Control(kIdSendLogsCancel));
        QvPressKey(&dialog, Qt::Key_Return);
        EXPECT_TRUE(QvUiUtil::IsCanceledSendLogsStatus());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(script_.Asked().size(), 1u);
        QvUiUtil::DeleteSendLogsStatusFile();
    }
}

// With the keyboard alone: Space ticks the consent, Enter on Send starts
// the engine. Its status file is not there at the first polls: the dialog
// keeps polling and follows the job to its end when the file comes late;
// a job whose file never comes is said to have never started, and the
// polling ends.
TEST_F(QvPanelDialogsTest, SendLogsFollowsAJobWhoseFileComesLateAndSaysWhenItNeverStarts) {
    Prepare();
    InstallFakeEngine("");
    const auto sendWithTheKeyboard = [](SendLogsDialog& dialog) {
        dialog.Show();
        QApplication::setActiveWindow(&dialog);
        dialog.Control(kIdSendLogsAgree)->setFocus();
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Space);
        ASSERT_EQ(dialog.focusWidget(), dialog.Control(kIdSendLogsSend));
        QvPressKey(&dialog, Qt::Key_Return);
        EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Preparing logs: 0%");
    };
    {
        SCOPED_TRACE("the file comes late");
        SendLogsDialog dialog(window_.get());
        sendWithTheKeyboard(dialog);
        for (int poll = 0; poll < 5; ++poll) {
            ASSERT_TRUE(dialog.HasTimer(kSendLogsTimer))
                << "the polling stopped before the file came";
            dialog.OnTimer(kSendLogsTimer);
            EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Preparing logs: 0%");
        }
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(2), 50, 100, 0));
        ASSERT_TRUE(dialog.HasTimer(kSendLogsTimer));
        dialog.OnTimer(kSendLogsTimer);
        EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Sending logs: 55%");
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(3), 100, 100, 0));
        ASSERT_TRUE(dialog.HasTimer(kSendLogsTimer));
        dialog.OnTimer(kSendLogsTimer);
        EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Success!");
        EXPECT_FALSE(dialog.HasTimer(kSendLogsTimer));
        dialog.Hide();
    }
    {
        SCOPED_TRACE("the file never comes");
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(0), 0, 0, 0));
        SendLogsDialog dialog(window_.get());
        sendWithTheKeyboard(dialog);
        int polls = 0;
        while (dialog.HasTimer(kSendLogsTimer) && polls < 1000) {
            dialog.OnTimer(kSendLogsTimer);
            ++polls;
        }
        EXPECT_EQ(polls, dialogrules::kSendLogsStartPolls);
        EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus),
                  "The log upload did not start. Please try again later.");
        EXPECT_TRUE(dialog.Control(kIdSendLogsCancel)->isHidden());
        EXPECT_TRUE(dialog.Control(kIdSendLogsBar)->isHidden());
        EXPECT_EQ(dialog.ControlText(kIdSendLogsSend), "OK");
        dialog.Hide();
    }
}

// A status read that is refused while the upload runs says nothing about
// the job: the dialog keeps what it shows, polls again and follows the job
// to its end.
TEST_F(QvPanelDialogsTest, SendLogsFollowsTheJobAcrossARefusedRead) {
    Prepare();
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(2), 50, 100, 0));
    SendLogsDialog dialog(window_.get());
    dialog.Show();
    EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Sending logs: 55%");
    ASSERT_TRUE(dialog.HasTimer(kSendLogsTimer));
    {
        QvFaultyFileSystem refused;
        refused.FailOpens(1000000, 23, kSendLogsStatusFileName);
        dialog.OnTimer(kSendLogsTimer);
    }
    EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Sending logs: 55%");
    EXPECT_EQ(dialog.ControlText(kIdSendLogsSend), "OK");
    ASSERT_TRUE(dialog.HasTimer(kSendLogsTimer)) << "the polling stopped at the refused read";
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(3), 100, 100, 0));
    dialog.OnTimer(kSendLogsTimer);
    EXPECT_EQ(dialog.ControlText(kIdSendLogsStatus), "Success!");
    EXPECT_FALSE(dialog.HasTimer(kSendLogsTimer));
    dialog.Hide();
}

TEST_F(QvPanelDialogsTest, GermanSendLogsButtonsGrowToTheLeft) {
    Prepare();
    QvSystem::SetUiLocale("de_DE");
    SendLogsDialog dialog(window_.get());
    const QvDesignRect send = dialog.ControlRect(kIdSendLogsSend);
    const QvDesignRect cancel = dialog.ControlRect(kIdSendLogsCancel);
    dialog.Show();
    const QvDesignRect grownSend = dialog.ControlRect(kIdSendLogsSend);
    const QvDesignRect grownCancel = dialog.ControlRect(kIdSendLogsCancel);
    EXPECT_EQ(grownSend.right, send.right);
    EXPECT_EQ(grownSend.left, send.left - 45);
    EXPECT_EQ(grownCancel.left, cancel.left - 90);
    EXPECT_EQ(grownCancel.right - grownCancel.left, cancel.right - cancel.left + 45);
    EXPECT_EQ(dialog.ControlText(kIdSendLogsSend), "Protokolle senden");
}

// ---- notification dialog and geolocation ---------------------------------------------------

TEST_F(QvPanelDialogsTest, TheLocationNoticeComesWeeklyAfterADenial) {
    Prepare();
    ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml",
                          "<contents>\n<hostinfo qvgeoloc=\"TRUE\" />\n</contents>\n"));
    // Without a denial, no question.
    EXPECT_FALSE(ShowLocationNoticeIfDue());
    ASSERT_TRUE(WriteData("qvreports\\qvstat_lastcheck_geo_permmission_win32.dat",
                          std::to_string(kSandboxStartGmtMillis - 8LL * 86400000) + "\n"));
    // Access denied is the library's own answer; stand in for it.
    SetLastGeoLocationResultForTesting(kGeoAccessDenied);
    int shown = 0;
    std::string title, body, button;
    WhenOpen([] { return static_cast<QvDialog*>(OpenNotificationDialog()); },
             [&](QvDialog* open) {
                 ++shown;
                 title = GetPendingNotice().title.GetCStr();
                 body = GetPendingNotice().body.GetCStr();
                 button = open->ControlText(IDCANCEL);
                 open->EndDialog(IDCANCEL);
             });
    EXPECT_TRUE(ShowLocationNoticeIfDue());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(OpenNotificationDialog(), nullptr);
    EXPECT_EQ(title, InterfaceText("LocationServicesPurpose"));
    EXPECT_NE(body.find("\r\n"), std::string::npos);
    EXPECT_EQ(body.find("\\r\\n"), std::string::npos);
    EXPECT_EQ(button, "Close");
    EXPECT_EQ(ReadData("qvreports\\qvstat_lastcheck_geo_permmission_win32.dat"),
              std::to_string(kSandboxStartGmtMillis) + "\n");
    // Asked now: not again within the week.
    EXPECT_FALSE(ShowLocationNoticeIfDue());
}

TEST_F(QvPanelDialogsTest, WhileANoticeIsOpenNoOtherComes) {
    Prepare();
    int shown = 0;
    WhenOpen([] { return static_cast<QvDialog*>(OpenNotificationDialog()); },
             [&](QvDialog* open) {
                 ++shown;
                 CheckAndShowNotice();  // while open: nothing more
                 open->EndDialog(IDCANCEL);
             });
    // The back end finds a notice due on a computer whose installation lacks its programs.
    CheckAndShowNotice();
    EXPECT_EQ(shown, 1);
}

TEST_F(QvPanelDialogsTest, TheGeolocationFileGoesWithoutTheFlagOrAPosition) {
    Prepare();
    ASSERT_TRUE(
        WriteData("qvreports\\qvgeo_win32.dat", "20260101000000_geolocation_1.000000_2.000000"));
    CheckGeoLocation();  // no host information: the flag is off
    EXPECT_FALSE(DataExists("qvreports\\qvgeo_win32.dat"));
    ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml",
                          "<contents>\n<hostinfo qvgeoloc=\"true\" />\n</contents>\n"));
    ASSERT_TRUE(WriteData("qvreports\\qvgeo_win32.dat", "old"));
    CheckGeoLocation();  // the library is not loaded: no position
    EXPECT_FALSE(DataExists("qvreports\\qvgeo_win32.dat"));
    EXPECT_EQ(LastGeoLocationResult(), kGeoLibraryNotLoaded);
}

// ---- language menu ---------------------------------------------------------------

TEST_F(QvPanelDialogsTest, ChoosingALanguageRepaintsInItRewritesTheSettingsAndSetsTheEvent) {
    ASSERT_TRUE(WriteData("qvinfo.xml", kSettingsWithLanguage));
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    MakeWindow();
    ASSERT_TRUE(window_->RegisterIdentity());
    window_->ShowInFront();
    qvhost::QvNamedEventWaiter restoreClient;
    ASSERT_TRUE(restoreClient.Create(kLanguageChangedEvent));
    // A second name of the settings file's first form: a rewrite in place
    // would change it too, a new file moved over the name does not.
    const std::string settingsHost = sandbox_.HostPath(std::string(kStateDataDir) + "qvinfo.xml");
    ASSERT_EQ(::link(settingsHost.c_str(), (settingsHost + ".before").c_str()), 0);

    window_->OnLButtonDown(QPoint(500, 10),
                           Qt::NoModifier);  // the language button of the title strip
    ASSERT_TRUE(LanguageMenuIsOpen());
    LanguageMenuWindow* menu = GetLanguageMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    const QRect frame = window_->frameGeometry();
    EXPECT_EQ(menu->geometry().topLeft() - frame.topLeft(), QPoint(578, 58));
    menu->OnLButtonDown(QPoint(50, 125), Qt::NoModifier);  // row 6: de_DE

    EXPECT_FALSE(LanguageMenuIsOpen());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "de_DE");
    EXPECT_EQ(window_->windowTitle().toStdString(), "Quorvane-Systemsteuerung");
    EXPECT_EQ(window_->ControlText(kIdSettings), "Einstellungen...");
    const std::string settings = ReadData("qvinfo.xml");
    EXPECT_NE(settings.find("<uilang qvui_locale=\"de_DE\" />"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("en_US"), std::string::npos);
    EXPECT_NE(settings.find("<qvinfo qvlogin=\"ann@example.com\" />"), std::string::npos);
    EXPECT_EQ(sandbox_.TemporaryFilesBeside(std::string(kStateDataDir) + "qvinfo.xml"),
              std::vector<std::string>());
    EXPECT_EQ(ReadData("qvinfo.xml.before"), kSettingsWithLanguage);
    EXPECT_EQ(ReadData("qvreports\\qvtrack_uilang.txt"), "de_DE\n");
    EXPECT_EQ(restoreClient.Wait(0), qvhost::QvNamedEventWaiter::WaitResult::kSignalled);
    // The window's title in the registry follows the language.
    EXPECT_NE(qvhost::FindWindow(nullptr, "Quorvane-Systemsteuerung"), 0u);
}

TEST_F(QvPanelDialogsTest, AClickOutsideTheRowsOnlyClosesTheMenu) {
    WriteSettings("qvlogin=\"ann@example.com\"");  // no uilang element
    MakeWindow();
    window_->ShowInFront();
    const std::string before = ReadData("qvinfo.xml");
    for (QPoint outside : {QPoint(50, 223), QPoint(100, 50), QPoint(-5, 40)}) {
        window_->OnLButtonDown(QPoint(500, 10), Qt::NoModifier);
        GetLanguageMenu()->OnLButtonDown(outside, Qt::NoModifier);
        EXPECT_FALSE(LanguageMenuIsOpen());
        EXPECT_STREQ(QvSystem::GetUiLocale(false), "en_US");
    }
    // A row chosen with no uilang element: the file is kept, the panel still switches.
    window_->OnLButtonDown(QPoint(500, 10), Qt::NoModifier);
    GetLanguageMenu()->OnMouseMove(QPoint(50, 300), Qt::NoModifier);
    EXPECT_EQ(GetLanguageMenu()->HoveredRow(), -1);
    GetLanguageMenu()->OnLButtonDown(QPoint(50, 65), Qt::NoModifier);
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "zh_CN");
    EXPECT_EQ(ReadData("qvinfo.xml"), before);
    EXPECT_NE(log_.Text().find("ERROR: qvinfo.xml, no <startUiLang "), std::string::npos);
}

}  // namespace
