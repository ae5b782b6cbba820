// The control panel's dialogs on a real X server (testing/gui/qvxvfbrun.sh
// starts one for this program): one window of each kind the panel puts up
// over its main window (a notice, About, a page of the transfer wizard, a
// message box, its language menu and a pop-up menu) must reach the screen
// as it draws itself. The window tests elsewhere draw offscreen, where a
// window the X server never receives the pixels of (a black rectangle for
// the user) cannot be seen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QScreen>
#include <cstdlib>
#include <functional>
#include <string>

#include "controls/qvmessagebox.h"
#include "controls/qvpopupmenu.h"
#include "qvfaultyfilesystem.h"
#include "qvlanguagemenu.h"
#include "qvpanel_window_test_support.h"
#include "settings/qvinfomanager.h"
#include "state/qvsendlogsstatus.h"
#include "state/qvuiutil.h"

namespace {

class QvPanelOnScreenTest : public QvPanelWindowTest {
protected:
    static void SetUpTestSuite() {
        if (QvGuiTestOnRealScreen()) QvGuiTestApplication();
    }
    void SetUp() override {
        if (!QvGuiTestOnRealScreen()) {
            GTEST_SKIP() << "no real X server (run through testing/gui/qvxvfbrun.sh)";
        }
        WriteSettings("qvlogin=\"ann@example.com\"");
        MakeWindow();
        window_->ShowInFront();
        ASSERT_TRUE(QvShownOnScreen(window_.get(), "panel_main"));
    }
    // With QV_SCREENSHOT_DIR set, the whole screen as it is, for a person
    // to look at ("<name>.png").
    static void SaveScreen(QWidget* window, const std::string& name) {
        if (const char* dir = std::getenv("QV_SCREENSHOT_DIR")) {
            window->screen()->grabWindow(0).save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
        }
    }
    // Runs `open`, which blocks in a modal loop or a menu's loop, and checks
    // the window that loop shows (found by `shown`) from inside it; then
    // closes that window.
    static void CheckFromInsideLoop(const std::string& name, std::function<QWidget*()> shown,
                                    std::function<void()> open) {
        bool checked = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* window = shown();
            if (window == nullptr || !window->isVisible() || checked) return;
            checked = true;
            EXPECT_TRUE(QvShownOnScreen(window, name));
            SaveScreen(window, name);
            window->close();
        });
        poll.start();
        open();
        poll.stop();
        EXPECT_TRUE(checked) << name << " was never shown";
    }
};

TEST_F(QvPanelOnScreenTest, ANoticeIsOnTheScreen) {
    SetLocationNotice();
    NotificationDialog notice;
    notice.Show();
    EXPECT_TRUE(QvShownOnScreen(&notice, "panel_notice"));
    notice.Hide();
}

TEST_F(QvPanelOnScreenTest, AboutIsOnTheScreen) {
    ASSERT_TRUE(WriteInstall("license.txt", "libcurl: Copyright (c) Daniel Stenberg\n"));
    AboutDialog about(window_.get());
    about.Show();
    EXPECT_TRUE(QvShownOnScreen(&about, "panel_about"));
    about.Hide();
}

TEST_F(QvPanelOnScreenTest, AWizardPageIsOnTheScreen) {
    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    wizard.show();
    EXPECT_TRUE(QvShownOnScreen(&wizard, "panel_transfer_wizard"));
    wizard.hide();
    ForgetTransferAndRescanState();
}

TEST_F(QvPanelOnScreenTest, AMessageBoxIsOnTheScreen) {
    CheckFromInsideLoop(
        "panel_message_box", [] { return QApplication::activeModalWidget(); },
        [this] { QvMessageBox::Show(window_.get(), "Quorvane", "A message for the user.", MB_OK | MB_ICONWARNING); });
}

// Backup Now whose request cannot be written puts its message box on the
// screen over the main window.
TEST_F(QvPanelOnScreenTest, ABackupNowThatWasNotWrittenSaysSoOnTheScreen) {
    WriteOverview("cur_state=\"not_running\"");
    QvFaultyFileSystem faulty;
    faulty.FailOpens(1000, 5, "backup_now_flag.txt");
    CheckFromInsideLoop(
        "panel_backup_now_not_made", [] { return QApplication::activeModalWidget(); },
        [this] { window_->OnCommand(kIdBackupNow, kBnClicked); });
    EXPECT_FALSE(window_->Animating());
}

// Backup Now on settings never read puts its message box on the screen
// over the main window and starts nothing.
TEST_F(QvPanelOnScreenTest, ABackupNowOnSettingsNeverReadSaysSoOnTheScreen) {
    WriteOverview("cur_state=\"not_running\"");
    QvInfoManager::ForgetSettingsForTesting();
    QvFaultyFileSystem faulty;
    faulty.FailOpens(1000000, 5, "qvinfo.xml");
    CheckFromInsideLoop(
        "panel_backup_now_settings_not_read", [] { return QApplication::activeModalWidget(); },
        [this] { window_->OnCommand(kIdBackupNow, kBnClicked); });
    EXPECT_FALSE(window_->Animating());
    EXPECT_FALSE(DataExists("backup_now_flag.txt"));
}

// A log-upload cancel that could not be written puts its message box on
// the screen over the send-logs dialog, which stays.
TEST_F(QvPanelOnScreenTest, ALogUploadCancelNotMadeSaysSoOnTheScreen) {
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(2), 50, 100, 0));
    SendLogsDialog dialog(window_.get());
    dialog.Show();
    ASSERT_TRUE(QvShownOnScreen(&dialog, "panel_send_logs_sending"));
    {
        QvFaultyFileSystem refused;
        refused.FailReadsOfAfterBytes(kSendLogsStatusFileName, 0);
        CheckFromInsideLoop(
            "panel_send_logs_cancel_not_made", [] { return QApplication::activeModalWidget(); },
            [&] { dialog.SendCommand(kIdSendLogsCancel, kBnClicked); });
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(QvShownOnScreen(&dialog, "panel_send_logs_still_sending"));
    SaveScreen(&dialog, "panel_send_logs_still_sending");
    dialog.Hide();
    QvUiUtil::DeleteSendLogsStatusFile();
}

TEST_F(QvPanelOnScreenTest, TheLanguageMenuIsOnTheScreen) {
    LanguageMenuIsOpen() = true;
    ShowLanguageMenu(true);
    LanguageMenuWindow* menu = GetLanguageMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(QvShownOnScreen(menu, "panel_language_menu"));
    ShowLanguageMenu(false);
    LanguageMenuIsOpen() = false;
}

TEST_F(QvPanelOnScreenTest, APopUpMenuIsOnTheScreen) {
    QvPopupMenu menu;
    menu.AppendItem(1, "Open Quorvane");
    menu.AppendSeparator();
    menu.AppendItem(2, "About Quorvane", true);
    CheckFromInsideLoop(
        "panel_popup_menu", [] { return QApplication::activePopupWidget(); },
        [&] { menu.Track(window_.get(), QPoint(40, 40)); });
}

}  // namespace
