// The control panel's main window: its pictures in the states it shows, the
// owner-drawn button's faces, and what its buttons, messages and timer do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "controls/qvanswerscript.h"
#include "paint/qvfontcache.h"
#include "qvfaultyfilesystem.h"
#include "qvlanguagemenu.h"
#include "qvclock.h"
#include "qvpanel_rules.h"
#include "qvpanelentry.h"
#include "qvpanel_window_test_support.h"
#include "qvstatuspoll.h"
#include "system/qvsystem.h"
#include "state/qvpauserequests.h"

namespace {

constexpr int64_t kDay = 86400000;

// ---- goldens ------------------------------------------------------------------

class QvMainWindowGoldenTest : public QvPanelWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    bool Dark() const { return GetParam(); }
    std::string Name(const char* state) const { return std::string("main_") + state + (Dark() ? "_dark" : "_light"); }

    // A computer whose first backup ended: the steady state.
    void BackedUpBefore(int64_t gmtMillis) {
        ASSERT_TRUE(WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", std::to_string(gmtMillis)));
        ASSERT_TRUE(WriteData("qvreports\\qvstat_lastbackupcompleted.xml",
                              "<contents>\n<lastbackupcompleted gmt_millis=\"" + std::to_string(gmtMillis) +
                                  "\" localdatetime=\"20240228120000\" />\n</contents>\n"));
    }
    void Totals(int64_t files, int64_t bytes, int64_t remainingFiles, int64_t remainingBytes) {
        ASSERT_TRUE(WriteData("qvreports\\qvstat_totalbackup.xml",
                              "<contents>\n<totalbackup totnumfilesforbackup=\"" + std::to_string(files) +
                                  "\" totnumbytesforbackup=\"" + std::to_string(bytes) + "\" />\n</contents>\n"));
        ASSERT_TRUE(WriteData("qvreports\\qvstat_remainingbackup.xml",
                              "<contents>\n<remainingbackup remainingnumfilesforbackup=\"" +
                                  std::to_string(remainingFiles) + "\" remainingnumbytesforbackup=\"" +
                                  std::to_string(remainingBytes) + "\" />\n</contents>\n"));
    }
    void ExpectWindowGolden(const char* state) {
        MakeWindow(Dark());
        window_->ShowInFront();
        Pump();
        window_->PainterState().animationFrame = 0;
        QvExpectGolden(QvGrabWindow(window_.get()), QV_GOLDENS_DIR, Name(state));
    }
};

TEST_P(QvMainWindowGoldenTest, NotRunning) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteOverview("cur_state=\"not_running\" current_file=\"none\"");
    BackedUpBefore(kSandboxStartGmtMillis - kDay);
    Totals(1234, 5678901234, 0, 0);
    ExpectWindowGolden("not_running");
}

TEST_P(QvMainWindowGoldenTest, BackingUpWithProgress) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteOverview(
        "cur_state=\"transmitting\" current_file=\"C:\\Users\\ann\\Documents\\Reports\\quarterly report 2026.xlsx\"");
    BackedUpBefore(kSandboxStartGmtMillis - kDay);
    Totals(48211, 91234567890, 1375, 2345678901);
    ExpectWindowGolden("backing_up");

    // The path of the file being sent wraps inside the window: below the
    // header, nothing is drawn in the window's last columns (a glyph's edge
    // differs from the background by far more than the shades of the
    // background itself).
    const QImage shot = QvGrabWindow(window_.get());
    const QColor background = shot.pixelColor(shot.width() - 1, shot.height() - 1);
    const int margin = 4 * QvGuiTestDpi() / 96;
    for (int y = 48 * QvGuiTestDpi() / 96; y < shot.height(); ++y) {
        for (int x = shot.width() - margin; x < shot.width(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            const int difference = std::max({std::abs(pixel.red() - background.red()),
                                              std::abs(pixel.green() - background.green()),
                                              std::abs(pixel.blue() - background.blue())});
            ASSERT_LT(difference, 24) << "drawn at the right edge: " << x << "," << y;
        }
    }
}

TEST_P(QvMainWindowGoldenTest, Paused) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteOverview("cur_state=\"not_running\" current_file=\"none\"");
    BackedUpBefore(kSandboxStartGmtMillis - kDay);
    Totals(1234, 5678901234, 12, 3456789);
    QvUiUtil::InitGlobalStatePaths();
    WritePauseInfoXml(kSandboxStartGmtMillis + 2 * 3600000, "action_pause_backup");
    ExpectWindowGolden("paused");
}

// A computer not backed up for longer than the warning days: the notice icon.
TEST_P(QvMainWindowGoldenTest, NotBackedUpNotice) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteOverview("cur_state=\"not_running\" current_file=\"none\"");
    BackedUpBefore(kSandboxStartGmtMillis - 30 * kDay);
    Totals(1234, 5678901234, 310, 45678901);
    ExpectWindowGolden("notice");
}

INSTANTIATE_TEST_SUITE_P(Themes, QvMainWindowGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

// The owner-drawn button in each of its states, side by side.
class QvOwnerDrawnButtonGoldenTest : public QvPanelWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QvOwnerDrawnButtonGoldenTest, EveryState) {
    GetPanelTheme() = PanelThemeFor(!GetParam());
    struct State {
        bool selected, disabled, focus, hot;
        const char* text;
    };
    const State states[] = {{false, false, false, false, "Backup Now"}, {false, false, false, true, "Backup Now"},
                            {true, false, false, true, "Backup Now"},   {false, false, true, false, "Settings..."},
                            {false, false, true, true, "Settings..."},  {false, true, false, false, "Restore Options"},
                            {false, false, false, false, ""}};
    const int dpi = QvGuiTestDpi();
    constexpr int kWidth = 236, kHeight = 30, kGap = 4;
    QvDc sheet(kWidth, (kHeight + kGap) * static_cast<int>(std::size(states)), dpi,
               PanelColour(GetPanelTheme().Background()));
    int row = 0;
    for (const State& state : states) {
        QvDc face(kWidth, kHeight, dpi);
        QvDrawItem item;
        item.dc = &face;
        item.rect = {0, 0, kWidth, kHeight};
        item.selected = state.selected;
        item.disabled = state.disabled;
        item.focus = state.focus;
        item.hot = state.hot;
        DrawOwnerDrawnButton(item, state.text, GetPnlFonts().GetFont("Segoe UI", 13 * dpi / 72, 0), state.hot, true);
        sheet.DrawDeviceImage(0, (kHeight + kGap) * row++, face.Finish());
    }
    QvExpectGolden(sheet.Finish(), QV_GOLDENS_DIR, GetParam() ? "button_states_dark" : "button_states_light");
}

INSTANTIATE_TEST_SUITE_P(Themes, QvOwnerDrawnButtonGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

// ---- behaviour (96 DPI) -----------------------------------------------------

class QvMainWindowTest : public QvPanelWindowTest {
protected:
    QPoint Centre(int id) {
        const QvDesignRect rect = window_->ControlRect(id);
        return QPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    }
    std::string Opened() { return HostRootFile("opened.txt"); }
};

// The window's size at its DPI, also at the scales whose design units fall
// between device pixels (120 and 112 DPI): the fitted client area (872 x 685
// at 120 DPI, 814 x 638 at 112), never below 800 x 600 pixels (at 96 DPI).
// Design sizes are whole units, so the window may be one device pixel
// larger than the fitted area, never smaller; the painted body covers it.
class QvMainWindowOddDpiTest : public QvPanelWindowTest {};

TEST_F(QvMainWindowOddDpiTest, TheWindowFitsItsDpiAndKeepsItsMinimumSize) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteOverview("cur_state=\"not_running\" current_file=\"none\"");
    MakeWindow();
    window_->Show();
    Pump();
    const int dpi = QvGuiTestDpi();
    const panelrules::Size fitted = panelrules::MainWindowClientSize(dpi);
    const panelrules::Size expected = {std::max(fitted.width, 800), std::max(fitted.height, 600)};
    EXPECT_EQ(window_->width(), panelrules::DesignCovering(expected.width, dpi));
    EXPECT_EQ(window_->height(), panelrules::DesignCovering(expected.height, dpi));
    const QImage picture = QvGrabWindow(window_.get());
    EXPECT_GE(picture.width(), expected.width);
    EXPECT_LE(picture.width(), expected.width + 1);
    EXPECT_GE(picture.height(), expected.height);
    EXPECT_LE(picture.height(), expected.height + 1);
    // A resize by the user is fitted back.
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window_->resize(640, 480);
    Pump();
    EXPECT_EQ(window_->width(), panelrules::DesignCovering(expected.width, dpi));
    EXPECT_EQ(window_->height(), panelrules::DesignCovering(expected.height, dpi));
    EXPECT_EQ(window_->windowTitle().toStdString(), "Quorvane Control Panel");
}

TEST_F(QvMainWindowTest, BackupNowWritesTheFlagAndPauseStopsTheEngine) {
    WriteSettings("");
    WriteOverview("cur_state=\"not_running\"");
    ASSERT_TRUE(WriteData("qvuplink_stop_flag.txt", "1"));
    QvUiUtil::InitGlobalStatePaths();
    WritePauseInfoXml(kSandboxStartGmtMillis + 3600000, "action_pause_backup");
    MakeWindow();
    window_->Show();
    Pump();
    QvClickAt(window_.get(), Centre(kIdBackupNow));
    Pump();
    EXPECT_EQ(ReadData("backup_now_flag.txt"), "1");
    EXPECT_FALSE(DataExists("qvuplink_stop_flag.txt"));
    EXPECT_FALSE(DataExists("pauseinfo.xml"));

    // While the engine transmits the same button pauses it.
    QvBestEffort(QvFile::DeleteFile(&global_backup_now_flagTxt), "test clean-up");
    WriteOverview("cur_state=\"transmitting\"");
    QvUiUtil::BackupIsTransmitting();
    window_->SetBackupButtonText();
    EXPECT_EQ(window_->ControlText(kIdBackupNow), "Pause Backup");
    window_->OnCommand(kIdBackupNow, kBnClicked);
    EXPECT_TRUE(DataExists("qvuplink_stop_flag.txt"));
    EXPECT_FALSE(DataExists("backup_now_flag.txt"));
    // The text changes back only with a later refresh notice.
    EXPECT_EQ(window_->ControlText(kIdBackupNow), "Pause Backup");
}

// Pause pressed while the pause file cannot be written (a disk that refuses
// it, another program holding it): the window says the pause was not made,
// and the button stays Pause so that the user can press it again.
TEST_F(QvMainWindowTest, APauseThatWasNotWrittenIsShownAsNotMade) {
    WriteSettings("");
    WriteOverview("cur_state=\"transmitting\"");
    MakeWindow();
    QvUiUtil::BackupIsTransmitting();
    window_->SetBackupButtonText();
    ASSERT_EQ(window_->ControlText(kIdBackupNow), "Pause Backup");
    QvAnswerScript script;
    QvAnswerScript* previous = QvInstallAnswerScript(&script);
    script.Answer("messagebox", "1");
    {
        QvFaultyFileSystem faulty;
        faulty.FailMovesWhere([](const std::string&, const std::string& to) {
            return to.find("pauseinfo.xml") != std::string::npos;
        }, 32);
        window_->OnCommand(kIdBackupNow, kBnClicked);
    }
    QvInstallAnswerScript(previous);
    EXPECT_FALSE(DataExists("pauseinfo.xml"));
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].kind, "messagebox");
    EXPECT_EQ(script.Asked()[0].caption, "Error");
    EXPECT_EQ(script.Asked()[0].text, "Backups were not paused: the pause could not be saved. Please try again.");
    EXPECT_EQ(window_->ControlText(kIdBackupNow), "Pause Backup");
    EXPECT_NE(log_.Text().find("ERROR: DoAction_PauseBackup: could not move the pause into place"), std::string::npos);

    // Once the file can be written, the same button pauses and says nothing.
    window_->OnCommand(kIdBackupNow, kBnClicked);
    EXPECT_TRUE(DataExists("pauseinfo.xml"));
    EXPECT_EQ(script.Asked().size(), 1u);
}

// Backup Now pressed while its flag cannot be written: no backup is shown
// starting, the window says the backup did not start, and a later press
// that is written starts it.
TEST_F(QvMainWindowTest, ABackupNowThatWasNotWrittenIsShownAsNotStarted) {
    WriteSettings("");
    WriteOverview("cur_state=\"not_running\"");
    MakeWindow();
    window_->Show();
    Pump();
    ASSERT_EQ(window_->ControlText(kIdBackupNow), "Backup Now");
    QvAnswerScript script;
    QvAnswerScript* previous = QvInstallAnswerScript(&script);
    script.Answer("messagebox", "1");
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1, 5, "backup_now_flag.txt");
        window_->OnCommand(kIdBackupNow, kBnClicked);
    }
    EXPECT_FALSE(DataExists("backup_now_flag.txt"));
    EXPECT_FALSE(window_->Animating());
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].caption, "Error");
    EXPECT_EQ(script.Asked()[0].text,
              "The backup did not start: the request could not be saved. Please try again.");
    EXPECT_EQ(window_->ControlText(kIdBackupNow), "Backup Now");

    window_->OnCommand(kIdBackupNow, kBnClicked);
    QvInstallAnswerScript(previous);
    EXPECT_EQ(ReadData("backup_now_flag.txt"), "1");
    EXPECT_TRUE(window_->Animating());
    EXPECT_EQ(script.Asked().size(), 1u);
}

// Backup Now goes by the user's schedule (here: only when the user clicks,
// which opens the rescan). With the settings file unreadable at the click,
// the schedule read before still holds; settings never read hold start
// values ("continuously"), not the user's: the click starts nothing and
// the user hears why.
TEST_F(QvMainWindowTest, BackupNowActsOnlyOnTheSchedulesTheUserChose) {
    const struct {
        const char* name;
        bool readBefore;
    } cases[] = {{"read before", true}, {"never read", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings("backup_schedule_type=\"only_when_click_backup_now\"");
        WriteOverview("cur_state=\"not_running\"");
        MakeWindow();
        if (!c.readBefore)
            QvInfoManager::ForgetSettingsForTesting();
        int opened = 0;
        Panel().openRescanDrives = [&](MainPanelDialog*) { ++opened; };
        QvAnswerScript script;
        QvAnswerScript* previous = QvInstallAnswerScript(&script);
        script.Answer("messagebox", "1");
        {
            QvFaultyFileSystem refused;
            refused.FailOpens(1000000, 5, "qvinfo.xml");
            window_->OnCommand(kIdBackupNow, kBnClicked);
        }
        QvInstallAnswerScript(previous);
        Panel().openRescanDrives = nullptr;
        EXPECT_FALSE(DataExists("backup_now_flag.txt"));
        EXPECT_EQ(opened, c.readBefore ? 1 : 0);
        if (c.readBefore) {
            EXPECT_TRUE(script.Asked().empty());
        } else {
            EXPECT_FALSE(window_->Animating());
            ASSERT_EQ(script.Asked().size(), 1u);
            EXPECT_EQ(script.Asked()[0].caption, "Error");
            EXPECT_EQ(script.Asked()[0].text, InterfaceText("MainDialog_BackupNowSettingsNotRead"));
            EXPECT_NE(log_.Text().find("Backup Now not started"), std::string::npos);
        }
    }
}

TEST_F(QvMainWindowTest, OnlyOnClickScheduleOpensTheRescanOnce) {
    WriteSettings("backup_schedule_type=\"only_when_click_backup_now\"");
    MakeWindow();
    int opened = 0;
    Panel().openRescanDrives = [&](MainPanelDialog* owner) {
        ++opened;
        owner->OnCommand(kIdBackupNow, kBnClicked);  // a second click while it is open
    };
    window_->OnCommand(kIdBackupNow, kBnClicked);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(DataExists("backup_now_flag.txt"));
    EXPECT_EQ(window_->LastRescanClickMillis(), qvhost::GetClock()->NowGmtMilliseconds());
}

TEST_F(QvMainWindowTest, HandOverTextsAreComparedExactly) {
    WriteSettings("");
    MakeWindow();
    window_->OnCopyData(0, "qvpanel:refresh_dialog");
    window_->OnCopyData(0, std::string("qvpanel:show_dialog\0", 20));
    EXPECT_FALSE(window_->isVisible());
    window_->OnCopyData(0, "qvpanel:show_dialog");
    EXPECT_TRUE(window_->isVisible());
    const std::string log = log_.Text();
    EXPECT_NE(log.find("got WM_COPYDATA - qvpanel:refresh_dialog"), std::string::npos);
    EXPECT_NE(log.find("got WM_COPYDATA - unknown"), std::string::npos);
    EXPECT_NE(log.find("got WM_COPYDATA - qvpanel:show_dialog"), std::string::npos);
}

// The hand-over travels only through the window registry, which takes it
// from a process of the same user only.
TEST_F(QvMainWindowTest, AHandOverFromAnotherUserIsRefused) {
    WriteSettings("");
    MakeWindow();
    ASSERT_TRUE(window_->RegisterIdentity());
    const qvhost::QvWindowHandle found = qvhost::FindWindow(nullptr, "Quorvane Control Panel");
    ASSERT_NE(found, 0u);
    qvhost::SetAcceptedPeerUserForTesting(static_cast<int64_t>(getuid()) + 1);
    std::atomic<bool> delivered{true};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        qvhost::QvWindowPayload payload;
        payload.bytes = "qvpanel:show_dialog";
        delivered = qvhost::SendMessageTimeout(found, qvhost::kWmCopyData, 0, 0, &payload, 2000, nullptr);
        sent = true;
    });
    // The window keeps taking its messages until the sender has its answer.
    PumpUntil([&] { return sent.load(); }, 5);
    sender.join();
    qvhost::SetAcceptedPeerUserForTesting(-1);
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(log_.Text().find("got WM_COPYDATA"), std::string::npos);

    // The same message from this user is taken.
    std::thread again([&] {
        qvhost::QvWindowPayload payload;
        payload.bytes = "qvpanel:show_dialog";
        delivered = qvhost::SendMessageTimeout(found, qvhost::kWmCopyData, 0, 0, &payload, 5000, nullptr);
    });
    EXPECT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
    again.join();
    EXPECT_TRUE(delivered);
}

// A number the panel does not know opens no window, shows nothing, starts
// no browser and leaves the event loop running; a known one does its work.
TEST_F(QvMainWindowTest, TrayCommandsItDoesNotKnowDoNothing) {
    WriteSettings("");
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    MakeWindow();
    std::vector<std::string> opened;
    PanelProcess& panel = Panel();
    const auto record = [&opened](const char* name) {
        return [&opened, name](MainPanelDialog*) { opened.push_back(name); };
    };
    panel.openPreferences = record("preferences");
    panel.openRestoreOptions = record("restore options");
    panel.openRescanDrives = record("rescan drives");
    panel.openAbout = record("about");
    panel.openCheckForUpdates = record("check for updates");
    panel.openTransferWizard = record("transfer wizard");
    panel.openSendLogs = record("send logs");
    const size_t before = log_.Text().size();
    // Run inside an event loop, so that a command that ends the program
    // would end this loop with its own code.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        for (int64_t command : {int64_t{0}, int64_t{2}, int64_t{10}, int64_t{-7}, int64_t{1} << 40}) {
            window_->OnUser(1, command, 0);
        }
        QTimer::singleShot(0, &loop, [&] { loop.exit(42); });
    });
    EXPECT_EQ(loop.exec(), 42) << "a command ended the event loop";
    EXPECT_EQ(opened, std::vector<std::string>());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(log_.Text().size(), before);
    // The known ones through the same road: each opens its own window, and 1
    // shows the main window.
    for (int64_t command : {4, 5, 6, 7, 9}) window_->OnUser(1, command, 0);
    EXPECT_EQ(opened, (std::vector<std::string>{"check for updates", "transfer wizard", "restore options", "about",
                                                "send logs"}));
    window_->OnUser(1, 1, 0);
    EXPECT_TRUE(window_->isVisible());
    // The help page (3) is the one command that starts the browser: the
    // unknown ones did not.
    window_->OnUser(1, 3, 0);
    ASSERT_TRUE(PumpUntil([&] { return Opened().find("help") != std::string::npos; }));
    EXPECT_EQ(Opened().find('\n'), Opened().size() - 1) << "only the help page was opened: " << Opened();
}

TEST_F(QvMainWindowTest, TheQuitFlagEndsThePanelAtTheTimer) {
    WriteSettings("");
    MakeWindow();
    int exitCode = -1;
    Panel().exitProcess = [&](int code) { exitCode = code; };
    ASSERT_TRUE(WriteData("flag_quit_qvpanel.txt", "1"));
    // The status worker's polls count on while it runs: stopped, the count
    // starts again at 0, a multiple of 30.
    GetFileIoWorker().StopThread(false);
    MainWindowStatusPoll().ForgetForTesting();
    window_->OnTimer(0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(DataExists("flag_quit_qvpanel.txt"));
    EXPECT_NE(log_.Text().find("Found quit file: "), std::string::npos);
}

TEST_F(QvMainWindowTest, ClicksOpenTheHelpAndAccountPages) {
    WriteSettings("");
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    MakeWindow();
    window_->OnLButtonDown(QPoint(680, 10), Qt::NoModifier);
    window_->OnLButtonDown(QPoint(100, 10), Qt::NoModifier);
    // Each opener runs as a process of its own: either may record first.
    ASSERT_TRUE(PumpUntil([&] {
        return Opened().find("user_signin.htm") != std::string::npos && Opened().find("help.html") != std::string::npos;
    }));
    EXPECT_NE(Opened().find("user_signin.htm?email=ann%40example.com&locale=en_US"), std::string::npos);
    EXPECT_NE(log_.Text().find("WhiteControlPanelDialog MouseClick at x=680, y=10"), std::string::npos);
}

// The painted language picker and the two links take Tab and show the
// keyboard's mark; Space opens the language menu, whose arrows and Enter
// choose a language, and Enter on a link opens its page as a click does.
TEST_F(QvMainWindowTest, ThePaintedPickerAndLinksTakeTabAndOpenWithTheKeys) {
    WriteSettings("");
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    MakeWindow();
    window_->ShowInFront();
    QApplication::setActiveWindow(window_.get());
    Pump(5);
    auto* picker = window_->findChild<QWidget*>(QStringLiteral("language_picker"));
    auto* help = window_->findChild<QWidget*>(QStringLiteral("help_centre_link"));
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isVisibleTo(window_.get())) << "the link has no keyboard stop";
    const auto picture = [this](QWidget* stop) {
        Pump(3);
        return QvGrabWindow(window_.get()).copy(stop->geometry());
    };
    const QImage pickerPlain = picture(picker), helpPlain = picture(help);
    // Tab from Settings walks on to the painted stops.
    int tabs = 0;
    while (window_->focusWidget() != picker && tabs < 20) {
        QTest::keyClick(window_->focusWidget(), Qt::Key_Tab);
        ++tabs;
    }
    ASSERT_EQ(window_->focusWidget(), picker) << "Tab never reached the language picker";
    EXPECT_NE(picture(picker), pickerPlain) << "the picker looks the same with the keyboard on it";
    QTest::keyClick(picker, Qt::Key_Space);
    ASSERT_TRUE(LanguageMenuIsOpen());
    LanguageMenuWindow* menu = GetLanguageMenu();
    ASSERT_NE(menu, nullptr);
    // It opens on the current language, and Down moves on from there.
    EXPECT_EQ(menu->HoveredRow(), 0);
    for (int i = 0; i < 6; ++i) QTest::keyClick(menu, Qt::Key_Down);  // 0 English ... 6 Deutsch
    EXPECT_EQ(menu->HoveredRow(), 6);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_FALSE(LanguageMenuIsOpen());
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "de_DE");
    QvSystem::SetUiLocale("en_US");
    ForceRefreshOfMainWinNumbersAndBackupButtonStateText();

    // The menu (a pop-up) took the activation; the window has it again
    // (and its focus back) before the keyboard moves to the link.
    Pump(5);
    QApplication::setActiveWindow(window_.get());
    help->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(help->hasFocus());
    EXPECT_NE(picture(help), helpPlain) << "the link looks the same with the keyboard on it";
    QTest::keyClick(help, Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return !Opened().empty(); })) << "Enter on the link opened nothing";
    window_->Hide();
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs the event loop for the given real time (the idle period watched).
void RunEventLoopFor(std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A shown window with nothing changing paints once and then rests: painting
// touches no control, so no paint asks for another.
TEST_F(QvMainWindowTest, AnIdleWindowDoesNotRepaintItself) {
    WriteSettings("qvlogin=\"ann@example.com\"");
    WriteOverview("cur_state=\"not_running\" current_file=\"none\"");
    MakeWindow();
    window_->ShowInFront();
    PaintCounter counter(window_.get());
    ASSERT_TRUE(PumpUntil([&] { return counter.paints > 0; }));
    // The first paint sets the controls' fonts, which may ask for one more;
    // then a quiet spell (a repainting window never has one; it is then
    // watched all the same).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int before = -1; counter.paints != before && std::chrono::steady_clock::now() < deadline;) {
        before = counter.paints;
        RunEventLoopFor(std::chrono::milliseconds(200));
    }
    const int settled = counter.paints;
    RunEventLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(counter.paints, settled);
    EXPECT_FALSE(window_->ControlText(kIdHeadline).empty());
}

// The banner's labels follow the worker's notice, not the paints.
TEST_F(QvMainWindowTest, TheBannerLabelsFollowTheWorkersNotice) {
    WriteSettings("");
    WriteInterfaceTexts(
        "MainDialog_TopBanner_InitialBackupInProgress=\"In progress\" "
        "MainDialog_TopBanner_InitialBackupPaused=\"Paused\" "
        "MainDialog_TopBanner_CurrentlyBackingUpFiles=\"Backing up\"");
    WriteOverview("cur_state=\"not_running\"");
    MakeWindow();
    window_->Show();
    const std::string before = window_->ControlText(kIdHeadline);
    FileIoWorkerThread& worker = GetFileIoWorker();
    worker.SetPeriodMilliseconds(5);
    ASSERT_TRUE(worker.StartThread());
    worker.PostMsg(0, std::make_unique<FileIoWorkerThreadUserData>(0, window_.get(), qvhost::kWmUser + 2));
    WriteOverview("cur_state=\"transmitting\" current_file=\"C:\\Users\\ann\\a.txt\"");
    EXPECT_TRUE(PumpUntil([&] { return window_->ControlText(kIdSecondLine) == "Backing up"; }));
    EXPECT_EQ(window_->ControlText(kIdHeadline), "In progress");
    EXPECT_NE(before, "In progress");
    worker.StopThread(false);
    worker.SetPeriodMilliseconds(FileIoWorkerThread::kPeriodMs);
}

// The worker's refresh notice carries the engine's state to the button.
TEST_F(QvMainWindowTest, TheButtonFollowsTheStatusFilesThroughTheWorker) {
    WriteSettings("");
    WriteOverview("cur_state=\"not_running\"");
    MakeWindow();
    window_->Show();
    FileIoWorkerThread& worker = GetFileIoWorker();
    worker.SetPeriodMilliseconds(5);
    ASSERT_TRUE(worker.StartThread());
    worker.PostMsg(0, std::make_unique<FileIoWorkerThreadUserData>(0, window_.get(), qvhost::kWmUser + 2));
    EXPECT_TRUE(PumpUntil([&] { return window_->ControlText(kIdBackupNow) == "Backup Now"; }));
    WriteOverview("cur_state=\"transmitting\" current_file=\"C:\\Users\\ann\\a.txt\"");
    EXPECT_TRUE(PumpUntil([&] { return window_->ControlText(kIdBackupNow) == "Pause Backup"; }));
    WriteOverview("cur_state=\"not_running\"");
    EXPECT_TRUE(PumpUntil([&] { return window_->ControlText(kIdBackupNow) == "Backup Now"; }));
    worker.StopThread(false);
    worker.SetPeriodMilliseconds(FileIoWorkerThread::kPeriodMs);
}

// ---- the program's entry ------------------------------------------------------------

class QvPanelEntryTest : public QvPanelWindowTest {};

// "-listblockednetworks" writes the settings' list back with its test entry.
// Settings the start could not read hold no network: written back once the
// file can be read again, they would put the test entry alone over the
// user's list, so the listing stops and the file stays as it was.
TEST_F(QvPanelEntryTest, TheBlockedNetworkListingWritesBackOnlySettingsItRead) {
    const std::string settings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvinfo qvlogin=\"ann@example.com\" />\n"
        "<network_block_list>\n    <qvblocked_network blocked_network_mac_addr=\"66-77-88-99-aa-bb\" "
        "blocked_network_name=\"MeteredPhone\" />\n</network_block_list>\n\n"
        "<do_backup max_filesize_mb=\"4000\">\n</do_backup>\n</contents>\n";
    const struct {
        const char* name;
        int refusedOpens;  // of the settings file, from the start (each of the reader's tries opens it once)
        bool written;
        const char* printed;
    } cases[] = {
        {"read", 0, true, ""},
        {"refused at the start, readable again for the write", 20, false,
         "The settings file could not be read.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteData("qvinfo.xml", settings));
        QvInfoManager::ForgetSettingsForTesting();
        std::string printed;
        {
            QvFaultyFileSystem refused;
            if (c.refusedOpens > 0) refused.FailOpens(c.refusedOpens, 5, "qvinfo.xml");
            int argc = 1;
            char program[] = "qvpanel";
            char* argv[] = {program, nullptr};
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(1, PanelWinMain("-listblockednetworks", argc, argv));
            printed = ::testing::internal::GetCapturedStdout();
        }
        const std::string after = ReadData("qvinfo.xml");
        if (c.written) {
            EXPECT_NE(std::string::npos, after.find("blocked_network_name=\"MeteredPhone\"")) << after;
            EXPECT_NE(std::string::npos, after.find("blocked_network_name=\"qvpanel_test_network\"")) << after;
        } else {
            EXPECT_EQ(settings, after);
        }
        EXPECT_EQ(c.printed, printed);
    }
}

}  // namespace
