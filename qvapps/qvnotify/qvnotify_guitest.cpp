// The tray program with a fake notification area: its clicks and menu start
// the control panel (a recording stand-in, and the real panel once), and its
// timer launches a pending auto-update only when it is a signed installer
// inside "qvupdates".
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "controls/qvanswerscript.h"
#include "qvnotifyentry.h"
#include "qvnotifytray.h"
#include "qvtestpaths.h"
#include "qvtestsigning.h"
#include "settings/qvinfomanager.h"
#include "state/qvinterfacetexts.h"
#include "state/qvstate_test_support.h"
#include "system/qvsystem.h"
#include "testing/qvguitest.h"
#include "testing/qvtextcheck.h"

namespace {

constexpr char kPanelLogFolder[] = "qvlogs\\qvpanel";

// Asks the test before looking at the deadline, so a condition that already holds succeeds even
// with zero seconds. Between tries it handles the waiting Qt events for at most 5 ms; the steady
// clock keeps the limit independent of changes to the system time.
template <typename Test>
bool PumpUntil(Test test, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!test()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The machine's own time, not the sandbox clock's: the certificates that openssl makes below carry
// real dates.
int64_t RealNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs the command with its output dropped and returns the status of std::system, which is 0 on
// success.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Gives every test its own sandboxed install folder, answer script and fake tray host. A test
// drives the tray by clicking on host_ or calling OnTimer, answers the menu through script_, and
// reads what was started from a file.
class QvNotifyTest : public QvStateTest {
protected:
    // Runs once before the first fixture is constructed, so ahead of any widget or event call in
    // the tests.
    static void SetUpTestSuite() { QvGuiTestApplication(); }

    QvNotifyTest() {
        std::error_code error;
        // With the error argument a skins folder that can't be opened gives an empty loop instead
        // of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(QV_SKINS_FOLDER, error)) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 is a "starts with" test. The length check keeps the
            // subtraction for the ".gif" ending from wrapping around on short names.
            if (name == "qvpanel_interface.xml" || name.rfind("qvnotify_icon", 0) == 0 ||
                name.rfind("qvpanel_icon", 0) == 0 || (name.size() > 4 && name.substr(name.size() - 4) == ".gif")) {
                EXPECT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + name, entry.path().string()));
            }
        }
        // Has to follow the copying, so that the interface texts come from the file just placed in
        // the sandbox.
        ReloadInterfaceTexts();
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvInstallAnswerScript(&script_);
    }
    // Script and locale are set for the whole process: the pointer to script_ must be taken back
    // before the member dies, and a test that switched to ja_JP must not pass that on to the next
    // one.
    ~QvNotifyTest() override {
        QvInstallAnswerScript(nullptr);
        QvSystem::SetUiLocale("en_US");
    }

    // The recording stand-in as the control panel.
    void InstallRecordingPanel() {
        ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvpanel.exe", QV_FAKE_SUITE_PROGRAM_PATH));
    }
    // Returns the whole record so far, or an empty string while nothing has created the file.
    std::string Started() const {
        std::ifstream in(sandbox_.Root() + "/started.txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Programs are started asynchronously, so the record is polled for up to 10 seconds. The added
    // line end keeps "-menu 1" from matching a longer number or a line still being written; the
    // start of the line is not anchored.
    bool StartedHolds(const std::string& line) {
        return PumpUntil([&] { return Started().find(line + "\n") != std::string::npos; }, 10);
    }
    // Opens the menu with a right click and chooses the id.
    void Choose(int id) {
        // The answer must be queued before the click, because the menu opens and is answered
        // within it. No entry has the id 0, so Choose(0) opens the menu without starting anything.
        script_.Answer("menu", std::to_string(id));
        host_.Click(kTrayRButtonDown);
    }
    // The text of the most recently opened menu, or an empty string when none was opened.
    std::string LastMenu() const { return script_.Asked().empty() ? "" : script_.Asked().back().text; }

    // For a person to look at (QV_TEXTCHECK_SCREENSHOTS): the menu's items
    // ("id:text" lines, an empty one a separator) in a menu such as the
    // tray opens, on the screen, and its picture saved.
    static void ShowMenuForScreenPicture(const std::string& items, const std::string& name,
                                         const std::string& language) {
        // Without the variable, or with an empty one, no real menu is shown and the tests run
        // without this step.
        const char* shots = std::getenv("QV_TEXTCHECK_SCREENSHOTS");
        if (shots == nullptr || *shots == '\0') return;
        QMenu menu;
        size_t start = 0;
        while (start < items.size()) {
            // A last line without a line end gives npos and is taken whole before the loop stops.
            const size_t end = items.find('\n', start);
            const std::string line = items.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Only the first colon separates id and text, so "9:Sending logs (55%)" becomes the
            // item "Sending logs (55%)" and later colons stay in the text.
            const size_t colon = line.find(':');
            if (line == "0:") {
                menu.addSeparator();
            } else if (colon != std::string::npos) {
                menu.addAction(QString::fromStdString(line.substr(colon + 1)));
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // popup returns at once, where exec would wait for a choice; the event rounds after it let
        // the menu be laid out and painted before the picture is taken.
        menu.popup(QPoint(40, 40));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        QvSaveScreenPicture(&menu, name, language);
        EXPECT_TRUE(QvShownTextFaults(&menu).empty()) << name << " in " << language;
        menu.hide();
    }

    QvAnswerScript script_;
    // The tests declare their NotifyTrayWindow as a local, so it is gone before the host it points
    // to.
    QvFakeTrayHost host_;
};

TEST_F(QvNotifyTest, ADoubleClickStartsThePanelAndAClickAloneOpensTheMenuOnTheSecondTick) {
    InstallRecordingPanel();
    NotifyTrayWindow tray(&host_, false);
    ASSERT_TRUE(tray.CreateQvPanelSystemTray());
    EXPECT_TRUE(host_.HasIcon());
    EXPECT_EQ(host_.Tip(), "Quorvane");
    EXPECT_TRUE(tray.TimerRunning());

    // As in ClickState: the press gives state 1 and the tick state 2, one tick short of the menu.
    // The double click then resets it to 0, so the two ticks that follow must open nothing.
    host_.Click(kTrayLButtonDown);
    tray.OnTimer(kTrayTimerId);
    host_.Click(kTrayLButtonDblClk);
    tray.OnTimer(kTrayTimerId);
    tray.OnTimer(kTrayTimerId);
    EXPECT_TRUE(script_.Asked().empty());
    EXPECT_TRUE(StartedHolds("qvpanel.exe -menu 1"));
    EXPECT_NE(log_.Text().find("tray double click"), std::string::npos);
    EXPECT_NE(log_.Text().find("About to async run -menu with cmd: \"C:\\Program Files\\Quorvane\\qvpanel.exe\" -menu 1"),
              std::string::npos);

    // Queued before the ticks, since the menu opens inside the second OnTimer call. The first one
    // only moves the click on, which the empty Asked() in between proves.
    script_.Answer("menu", "7");
    host_.Click(kTrayLButtonDown);
    tray.OnTimer(kTrayTimerId);
    EXPECT_TRUE(script_.Asked().empty());
    tray.OnTimer(kTrayTimerId);
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(LastMenu(),
              "1:Quorvane Control Panel\n3:Help\n4:Check for Updates...\n5:Transfer Backup State...\n"
              "6:Restore Options\n7:About Quorvane\n8:Quit\n");
    EXPECT_TRUE(StartedHolds("qvpanel.exe -menu 7"));
}

TEST_F(QvNotifyTest, EveryEntryStartsThePanelWithItsCommandAndQuitEndsBoth) {
    InstallRecordingPanel();
    NotifyTrayWindow tray(&host_, false);
    ASSERT_TRUE(tray.CreateQvPanelSystemTray());
    // Ctrl at the opening adds the send-logs entry, from then on.
    host_.HoldControlOrAlt(true);
    Choose(0);
    host_.HoldControlOrAlt(false);
    EXPECT_TRUE(tray.SendLogsFlag());
    // 2 is the separator and can't be chosen; 8 comes last, on its own, because it stops the
    // tray's timer. The record grows through the test, but each id has its own line, so an earlier
    // start can't satisfy a later check.
    for (int id : {1, 3, 4, 5, 6, 7, 9}) {
        Choose(id);
        EXPECT_TRUE(StartedHolds("qvpanel.exe -menu " + std::to_string(id))) << id << "\n" << Started();
    }
    // Control was released before these openings, so the entry is there because the flag stayed
    // set. Its place is directly above About.
    EXPECT_NE(LastMenu().find("9:Send Logs to Quorvane...\n7:About Quorvane"), std::string::npos) << LastMenu();
    Choose(8);
    EXPECT_TRUE(StartedHolds("qvpanel.exe -quitqvpanel"));
    // Quit stops the timer within the click, while the icon is taken away by a separate call, as
    // NotifyWinMain does after its event loop.
    EXPECT_FALSE(tray.TimerRunning());
    tray.RemoveIcon();
    EXPECT_FALSE(host_.HasIcon());
}

TEST_F(QvNotifyTest, TheMenuFollowsTheHostInformationTheLanguageAndTheSendLogsStatus) {
    InstallRecordingPanel();
    NotifyTrayWindow tray(&host_, false);
    ASSERT_TRUE(tray.CreateQvPanelSystemTray());
    // The same tray object is used for both versions of the file, so the menu must read the host
    // information at each opening and not once at the start.
    ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml",
                          "<contents>\n<hostinfo enable_check_for_updates=\"FALSE\" />\n</contents>\n"));
    Choose(0);
    EXPECT_EQ(LastMenu().find("4:"), std::string::npos);
    // Without the attribute checking for updates is allowed, so entry 4 has to come back.
    ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents>\n<hostinfo qvgeoloc=\"true\" />\n</contents>\n"));
    Choose(0);
    EXPECT_NE(LastMenu().find("4:Check for Updates..."), std::string::npos);

    // Status 2 selects the formatted sending text. With the values 50 and 100 the entry is
    // expected to read 55%, not 50%.
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(2), 50, 100, 0));
    host_.HoldControlOrAlt(true);
    Choose(0);
    EXPECT_NE(LastMenu().find("9:Sending logs (55%)\n"), std::string::npos) << LastMenu();

    // A language chosen in the control panel reaches the menu at its next opening.
    ASSERT_TRUE(WriteData("qvinfo.xml", "<contents>\n<uilang qvui_locale=\"ja_JP\" />\n</contents>\n"));
    // Reads the changed settings file; only the effect on the locale after the next opening is
    // checked, not the result of the call.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    Choose(0);
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "ja_JP");
}

// At logon the tray program often starts before the taskbar: the icon comes
// with the taskbar, and the timer (the delayed menu, the pending auto-update)
// starts with it. A taskbar that comes back after Quit starts nothing.
TEST_F(QvNotifyTest, WithoutATrayTheTimerStartsWhenTheTaskbarComes) {
    InstallRecordingPanel();
    // Must come before the creation, which is then expected to fail yet leave an object that can
    // still get its icon later.
    host_.SetTrayAvailable(false);
    // Built with true, as NotifyWinMain does, and so HasTimer is checked beside TimerRunning. The
    // tests that call OnTimer themselves pass false.
    NotifyTrayWindow tray(&host_, true);
    EXPECT_FALSE(tray.CreateQvPanelSystemTray());
    EXPECT_FALSE(tray.TimerRunning());
    EXPECT_FALSE(tray.HasTimer(kTrayTimerId));
    EXPECT_NE(log_.Text().find("ERROR: CreateQvPanelSystemTray 2 - Shell_NotifyIcon failed"), std::string::npos);

    host_.SetTrayAvailable(true);
    host_.RecreateTaskbar();
    EXPECT_TRUE(host_.HasIcon());
    EXPECT_TRUE(tray.TimerRunning());
    EXPECT_TRUE(tray.HasTimer(kTrayTimerId));
    host_.RecreateTaskbar();  // the taskbar restarted: one timer still
    EXPECT_TRUE(tray.HasTimer(kTrayTimerId));

    // After Quit the returning taskbar must not start the timer again, or the tray would go on
    // working while the program ends.
    Choose(8);
    EXPECT_FALSE(tray.HasTimer(kTrayTimerId));
    host_.RecreateTaskbar();
    EXPECT_FALSE(tray.TimerRunning());
    EXPECT_FALSE(tray.HasTimer(kTrayTimerId));
}

TEST_F(QvNotifyTest, ASecondCopyEndsAndACloseMessageEndsTheFirst) {
    InstallRecordingPanel();
    int second = 0;
    bool closed = false;
    // Runs inside the event loop of the outer NotifyWinMain below, when the first copy has already
    // registered its window. The inner call therefore returns -1 before it reaches a loop of its
    // own.
    QTimer::singleShot(0, [&] {
        int argc = 1;
        char name[] = "qvnotify";
        char* argv[] = {name, nullptr};
        second = NotifyWinMain(argc, argv, &host_);
        // Looks for the first copy by the same class and title that NotifyWinMain uses; closing it
        // is what lets the outer call return.
        const qvhost::QvWindowHandle window = qvhost::FindWindow("QVNOTIFY", "qvnotify");
        closed = window != 0 && qvhost::PostMessage(window, qvhost::kWmClose, 0, 0);
    });
    // Keeps the test from hanging: if the close message has no effect, the loop ends with 99 and
    // the check for 0 fails.
    QTimer::singleShot(20000, [] { QApplication::exit(99); });
    // argc is taken by reference and argv holds writable strings, hence the local variables
    // instead of literals.
    int argc = 1;
    char name[] = "qvnotify";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(NotifyWinMain(argc, argv, &host_), 0);
    EXPECT_EQ(second, -1);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(host_.HasIcon());
    EXPECT_EQ(qvhost::FindWindow("QVNOTIFY", "qvnotify"), 0u);
    // NotifyWinMain sends the log to its own folder, so the files are read here and not log_.
    const std::string log = sandbox_.ReadFilesIn(std::string(kStateDataDir) + "qvlogs\\qvnotify");
    EXPECT_NE(log.find("qvnotify starting up, version: 9.0.0.749"), std::string::npos);
    EXPECT_NE(log.find("qvnotify END, other process running"), std::string::npos);
    // The line end tells the normal end of the first copy from the "qvnotify END, other process
    // running" line of the second.
    EXPECT_NE(log.find("qvnotify END\n"), std::string::npos);
}

// ---- the pending auto-update -----------------------------------------------------

class QvNotifyAutoUpdateTest : public QvNotifyTest {
protected:
    void SetUp() override {
        pki_ = sandbox_.Root() + "/pki";
        ASSERT_EQ(Shell("mkdir -p " + pki_), 0);
        // -nodes leaves the keys without a passphrase, so openssl asks nothing. The root has to
        // exist before it can issue the publisher certificate two steps later.
        ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Test Root' -keyout " + pki_ +
                      "/ca.key -out " + pki_ + "/ca.crt"),
                  0);
        ASSERT_EQ(Shell("openssl req -newkey rsa:2048 -nodes -subj '/O=Quorvane/CN=Quorvane Inc.' -keyout " + pki_ +
                      "/publisher.key -out " + pki_ + "/publisher.csr"),
                  0);
        ASSERT_EQ(Shell("openssl x509 -req -days 30 -in " + pki_ + "/publisher.csr -CA " + pki_ + "/ca.crt -CAkey " +
                      pki_ + "/ca.key -set_serial 0x0102 -out " + pki_ + "/publisher.crt"),
                  0);
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(sandbox_.Root() + "/codesigning.json")
            << "{\"publisher_certificate_file\": \"" << pki_ << "/ca.crt\"}";
        // The certificates are valid from the moment they were made. A sandbox time one minute
        // (60000 ms) past the real one lies inside their 30 days.
        sandbox_.Clock().SetGmtMilliseconds(RealNowMillis() + 60000);
        InstallRecordingPanel();
    }
    // The recording stand-in as an installer at a Windows path, signed or not.
    void InstallInstaller(const std::string& windowsPath, bool sign) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(sandbox_.InstallProgram(windowsPath, QV_FAKE_SUITE_PROGRAM_PATH));
        if (!sign) return;
        const std::string host = sandbox_.HostPath(windowsPath);
        // Signs the installed copy under its path on the host system, because that is the file the
        // tray will examine.
        ASSERT_TRUE(QvSignFileForTesting(host, pki_ + "/publisher.crt", pki_ + "/publisher.key",
                                         QvTestInstallerProgramInfo()));
    }
    // Written exactly as given, so each test supplies the quotes itself.
    void WritePending(const std::string& content) {
        ASSERT_TRUE(WriteInstall("qvupdates\\autoupdate.info", content));
    }
    bool PendingExists() { return QvFile::FileExists((std::string(kStateInstallDir) + "qvupdates\\autoupdate.info").c_str()); }

    std::string pki_;
};

TEST_F(QvNotifyAutoUpdateTest, ASignedInstallerInQvupdatesIsLaunchedAndThePanelQuit) {
    const std::string installer = std::string(kStateInstallDir) + "qvupdates\\QuorvaneSetup.exe";
    InstallInstaller(installer, true);
    NotifyTrayWindow tray(&host_, false);
    ASSERT_TRUE(tray.CreateQvPanelSystemTray());
    tray.OnTimer(kTrayTimerId);  // nothing pending: nothing happens
    EXPECT_TRUE(tray.TimerRunning());
    EXPECT_EQ(Started(), "");

    WritePending("\"" + installer + "\"");
    // The file is consumed and the timer stopped before the call returns; the two starts are
    // asynchronous and need polling.
    tray.OnTimer(kTrayTimerId);
    EXPECT_FALSE(PendingExists());
    EXPECT_FALSE(tray.TimerRunning());
    EXPECT_TRUE(StartedHolds("QuorvaneSetup.exe -nogui"));
    EXPECT_TRUE(StartedHolds("qvpanel.exe -quitqvpanel"));
    EXPECT_NE(log_.Text().find("About to run auto-update installer async with cmd: \"" + installer + "\" -nogui"),
              std::string::npos);
    EXPECT_NE(log_.Text().find("After async run auto-update, it is now off and running"), std::string::npos);
    const std::string history = ReadData("qvreports\\install_history.txt");
    // Position 0 means that the history begins with the entry of this launch.
    EXPECT_EQ(history.rfind("aut_", 0), 0u) << history;
}

TEST_F(QvNotifyAutoUpdateTest, AForgedOrUnsignedPendingUpdateIsConsumedAndRefused) {
    const std::string outside = "C:\\Users\\ann\\Downloads\\QuorvaneSetup.exe";
    const std::string unsignedInstaller = std::string(kStateInstallDir) + "qvupdates\\Unsigned.exe";
    const std::string signedInstaller = std::string(kStateInstallDir) + "qvupdates\\QuorvaneSetup.exe";
    InstallInstaller(outside, true);
    InstallInstaller(unsignedInstaller, false);
    InstallInstaller(signedInstaller, true);
    // One reason for refusal each: a signed installer outside the folder, an unsigned one inside
    // it, an argument after the closing quote, a path without quotes, and a ".." detour to the
    // valid installer, whose remaining name still contains backslashes.
    const std::string cases[] = {
        "\"" + outside + "\"",
        "\"" + unsignedInstaller + "\"",
        "\"" + signedInstaller + "\" -uninstall",
        signedInstaller,
        "\"" + std::string(kStateInstallDir) + "qvupdates\\..\\qvupdates\\QuorvaneSetup.exe\"",
    };
    NotifyTrayWindow tray(&host_, false);
    ASSERT_TRUE(tray.CreateQvPanelSystemTray());
    for (const std::string& content : cases) {
        WritePending(content);
        tray.OnTimer(kTrayTimerId);
        // Refused files are removed too, so the next tick doesn't try them again, and the tray
        // keeps running.
        EXPECT_FALSE(PendingExists()) << content;
        EXPECT_TRUE(tray.TimerRunning()) << content;
    }
    // An installer changed after it was signed is refused too.
    ASSERT_TRUE(sandbox_.WriteFile(signedInstaller, "#!/bin/sh\necho replaced\n"));
    WritePending("\"" + signedInstaller + "\"");
    tray.OnTimer(kTrayTimerId);
    EXPECT_TRUE(tray.TimerRunning());
    // There is nothing to wait for when no start is expected; a few event rounds give a wrong one
    // the chance to show.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_EQ(Started(), "");
    EXPECT_EQ(ReadData("qvreports\\install_history.txt"), "");
    EXPECT_NE(log_.Text().find("refused a pending update that names no installer in qvupdates"), std::string::npos);
    EXPECT_NE(log_.Text().find("refused an installer without a trusted signature"), std::string::npos);
}

// ---- with the real control panel ----------------------------------------------------

class QvNotifyWithPanelTest : public QvNotifyTest {
protected:
    ~QvNotifyWithPanelTest() override {
        // Ends the panel when a test stopped before its Quit step; 0 means that none was started.
        // This runs before the base class takes the sandbox down.
        if (panel_ != 0 && !QvSystem::WatchedProgramHasEnded(panel_)) QvSystem::EndWatchedProgram(panel_);
    }
    std::string PanelLog() { return sandbox_.ReadFilesIn(std::string(kStateDataDir) + kPanelLogFolder); }
    bool PanelLogHolds(const std::string& text) {
        return PumpUntil([&] { return PanelLog().find(text) != std::string::npos; }, 30);
    }
    int panel_ = 0;
};

TEST_F(QvNotifyWithPanelTest, TheTrayOpensTheRunningPanelsWindowAndDialogsAndQuitsIt) {
    // Set before the start because the panel inherits the environment; "offscreen" lets its Qt
    // windows work without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvpanel.exe", QV_PANEL_PATH));
    ASSERT_TRUE(WriteData("qvinfo.xml", "<contents>\n<qvinfo qvlogin=\"ann@example.com\" />\n</contents>\n"));
    QvString command(("\"" + std::string(kStateInstallDir) + "qvpanel.exe\" -quiet").c_str());
    ASSERT_TRUE(QvSystem::RunCommandAsyncHiddenWatched(&command, &panel_));
    // Waits until the panel is up, so that the tray's command meets a running panel instead of
    // becoming the first one.
    ASSERT_TRUE(PanelLogHolds("Initial menu item trayMenuIndexToShow")) << PanelLog();

    NotifyTrayWindow tray(&host_, false);
    ASSERT_TRUE(tray.CreateQvPanelSystemTray());
    host_.Click(kTrayLButtonDown);
    host_.Click(kTrayLButtonDblClk);
    // The line comes from the newly started copy, which found the window of the first.
    EXPECT_TRUE(PanelLogHolds("-menu preExistingWin not NULL : -menu 1")) << PanelLog();

    Choose(7);
    EXPECT_TRUE(PanelLogHolds("AboutDialogCallback - WM_INITDIALOG")) << PanelLog();
    Choose(8);
    EXPECT_TRUE(PumpUntil([&] { return QvSystem::WatchedProgramHasEnded(panel_); }, 30)) << PanelLog();
}

// The tray menu in every language of the interface text file, with the
// send-logs entry in each of its states: no raw key, no entity, and every
// key found (a menu grows to its longest item, so nothing is cut off).
TEST_F(QvNotifyTest, TheMenuInEveryLanguageShowsWholeTexts) {
    InstallRecordingPanel();
    const std::vector<std::string> languages =
        QvTextFileLanguages(std::string(QV_SKINS_FOLDER) + "/qvpanel_interface.xml", "qvpanel_text");
    // An empty list would let the loop below pass without checking a single menu.
    ASSERT_FALSE(languages.empty());
    NotifyTrayWindow tray(&host_, false);
    ASSERT_TRUE(tray.CreateQvPanelSystemTray());
    for (const std::string& language : languages) {
        ASSERT_TRUE(WriteData("qvinfo.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<uilang "
                                            "qvui_locale=\"" + language + "\" />\n</contents>\n"));
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        // Drops the keys collected so far, so that the list taken after each menu names only what
        // that opening missed.
        TakeMissingInterfaceTexts();
        // 1 and 2 give the two formatted texts of SendLogsMenuTextFor, while 0, 3 and 4 share the
        // plain one.
        for (const int status : {0, 1, 2, 3, 4}) {
            ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(status), 50, 100, 0));
            host_.HoldControlOrAlt(true);
            Choose(0);
            host_.HoldControlOrAlt(false);
            // Stops the test if the switch failed, since it would otherwise check another
            // language's texts under this name.
            ASSERT_STREQ(QvSystem::GetUiLocale(false), language.c_str());
            std::vector<std::string> faults = QvTextWordFaults(LastMenu());
            for (const std::string& key : TakeMissingInterfaceTexts()) faults.push_back("no text for " + key);
            EXPECT_TRUE(faults.empty()) << "tray menu in " << language << " (send logs status " << status
                                        << "):\n" << LastMenu() << ::testing::PrintToString(faults);
            ShowMenuForScreenPicture(LastMenu(), "tray menu (send logs status " + std::to_string(status) + ")",
                                     language);
        }
    }
    tray.RemoveIcon();
}

}  // namespace
