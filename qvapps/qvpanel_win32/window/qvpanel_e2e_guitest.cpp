// The control panel with the real programs in a sandbox: the panel program
// itself as a running copy and a second copy handing it a request, and the
// main window against the real background service and upload engine, whose
// status files it follows through its worker.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qvmainpanel.h"
#include "qvpanel_engine_test_support.h"
#include "qvpanel_service_test_support.h"
#include "qvpanel_window_test_support.h"
#include "qvprocess.h"
#include "testing/qvguitest.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCaption[] = "Quorvane Control Panel";

// The panel's log, all days.
std::string PanelLog(const QvSandbox& sandbox) {
    return sandbox.ReadFilesIn(std::string(kStateDataDir) + "qvlogs\\qvpanel");
}

class QvPanelProgramTest : public QvPanelWindowTest {
protected:
    QvPanelProgramTest() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        EXPECT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvpanel.exe", QV_PANEL_PATH));
        WriteSettings("qvlogin=\"ann@example.com\"");
    }
    ~QvPanelProgramTest() override {
        if (first_ != 0 && !QvSystem::WatchedProgramHasEnded(first_)) QvSystem::EndWatchedProgram(first_);
    }
    qvhost::CapturedRun Panel(const std::string& arguments) {
        return qvhost::RunAndCapture("\"" + std::string(kStateInstallDir) + "qvpanel.exe\" " + arguments, true, 60000);
    }
    void StartFirstCopy(const std::string& arguments) {
        QvString command(("\"" + std::string(kStateInstallDir) + "qvpanel.exe\" " + arguments).c_str());
        ASSERT_TRUE(QvSystem::RunCommandAsyncHiddenWatched(&command, &first_));
        ASSERT_TRUE(QvRunningService::WaitFor(
            [&] { return PanelLog(sandbox_).find("Initial menu item trayMenuIndexToShow") != std::string::npos; }, 30))
            << PanelLog(sandbox_);
    }
    int first_ = 0;
};

TEST_F(QvPanelProgramTest, ASecondCopyHandsItsRequestToTheQuietFirstAndExits) {
    StartFirstCopy("-quiet");

    const qvhost::CapturedRun about = Panel("-menu 7");
    EXPECT_EQ(about.exitCode, 1) << about.output;
    EXPECT_TRUE(QvRunningService::WaitFor(
        [&] { return PanelLog(sandbox_).find("qvpanelPopupTrayMenu 7 - About - enter") != std::string::npos; }, 20))
        << PanelLog(sandbox_);
    EXPECT_NE(PanelLog(sandbox_).find("-menu preExistingWin not NULL : -menu 7"), std::string::npos);

    // "-quiet" with a running copy leaves it alone.
    EXPECT_EQ(Panel("-quiet").exitCode, 1);
    EXPECT_NE(PanelLog(sandbox_).find("Do nothing and Exit with preExistingWin Args : -quiet"), std::string::npos);
    EXPECT_FALSE(QvSystem::WatchedProgramHasEnded(first_));

    // "-quitqvpanel" closes it.
    EXPECT_EQ(Panel("-quitqvpanel").exitCode, 1);
    EXPECT_TRUE(QvRunningService::WaitFor([&] { return QvSystem::WatchedProgramHasEnded(first_); }, 20));
    EXPECT_NE(PanelLog(sandbox_).find("got WM_COPYDATA - qvpanel:please_quit, myversion: "), std::string::npos);
    EXPECT_EQ(qvhost::FindWindow(nullptr, kCaption), 0u);
}

TEST_F(QvPanelProgramTest, ACopyRunningInJapaneseIsFoundByItsJapaneseTitle) {
    WriteSettings("qvlogin=\"ann@example.com\" qvui_locale=\"ja_JP\"");
    StartFirstCopy("-quiet");
    EXPECT_NE(qvhost::FindWindow(nullptr, "Quorvane \xE3\x82\xB3\xE3\x83\xB3\xE3\x83\x88\xE3\x83\xAD\xE3\x83\xBC"
                                          "\xE3\x83\xAB \xE3\x83\x91\xE3\x83\x8D\xE3\x83\xAB"),
              0u);
    // The second copy runs in English and still finds it.
    WriteSettings("qvlogin=\"ann@example.com\" qvui_locale=\"en_US\"");
    EXPECT_EQ(Panel("-menu 7").exitCode, 1);
    EXPECT_TRUE(QvRunningService::WaitFor(
        [&] { return PanelLog(sandbox_).find("qvpanelPopupTrayMenu 7 - About - enter") != std::string::npos; }, 20));
}

TEST_F(QvPanelProgramTest, WithoutARunningCopyQuitDoesNothing) {
    const qvhost::CapturedRun quit = Panel("-quitqvpanel");
    EXPECT_EQ(quit.exitCode, 1);
    EXPECT_NE(PanelLog(sandbox_).find("-quitqvpanel preExistingWin was NULL so doing nothing"), std::string::npos);
}

// ---- the main window against the real service and engine ------------------------

constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";

class QvPanelRealBackupTest : public QvPanelRealEngineTest {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }

    void SetUp() override {
        QvPanelRealEngineTest::SetUp();
        InstallPanelFiles(sandbox_);
        ASSERT_NO_FATAL_FAILURE(ChooseDriveEForBackup(kGuidE, ""));
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(sandbox_.WriteFile("E:\\Notes\\note " + std::to_string(i) + ".txt",
                                           "note " + std::to_string(i) + std::string(200 + 37 * i, 'n') + "\n"));
        }
        ASSERT_TRUE(sandbox_.WriteFile("E:\\Fotos \xC3\x9C" "bersicht\\caf\xC3\xA9.txt", "a name beyond ASCII\n"));
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvPanelWindowTest::ForgetPanelWindowState();
    }
    void TearDown() override {
        // The worker holds the window to notify it: it stops first.
        GetFileIoWorker().StopThread(false);
        window_.reset();
        GetFileIoWorker().SetPeriodMilliseconds(FileIoWorkerThread::kPeriodMs);
        QvPanelWindowTest::ForgetPanelWindowState();
        service_.Stop();
        QvPanelRealEngineTest::TearDown();
    }
    std::unique_ptr<MainPanelDialog> window_;
    QvRunningService service_{sandbox_};
};

TEST_F(QvPanelRealBackupTest, BackupNowStartsARealPassAndTheWindowFollowsItsStatusFiles) {
    const qvhost::CapturedRun scan = qvhost::RunAndCapture(
        "\"" + std::string(kInstall) + "qvscanner.exe\" -urgent_refresh_all", true, 120000);
    ASSERT_EQ(0, scan.exitCode) << scan.output;
    std::string error;
    ASSERT_TRUE(service_.Start(&error)) << error;

    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    ReloadLocalizationXmlAndSkin();
    window_ = std::make_unique<MainPanelDialog>();
    window_->Create();
    FileIoWorkerThread& worker = GetFileIoWorker();
    ASSERT_TRUE(worker.StartThread());
    worker.PostMsg(0, std::make_unique<FileIoWorkerThreadUserData>(0, window_.get(), qvhost::kWmUser + 2));
    window_->ShowInFront();
    // Before the first backup: the first-backup banner.
    ASSERT_TRUE(PumpUntil([&] { return window_->ControlText(kIdHeadline).find("first backup") != std::string::npos; },
                          20))
        << window_->ControlText(kIdHeadline);

    const QvDesignRect button = window_->ControlRect(kIdBackupNow);
    QvClickAt(window_.get(), QPoint((button.left + button.right) / 2, (button.top + button.bottom) / 2));
    ASSERT_TRUE(QvRunningService::WaitFor(
        [&] { return service_.Log().find("found backupNowFlag so spawning qvuplink") != std::string::npos; }, 60))
        << service_.Log();
    // The pass ends by itself. The window follows its status files: the
    // totals the pass wrote reach the status column, and the button reads
    // Backup Now again once the engine stopped transmitting (a pass of seven
    // small files may transmit too briefly for a tick to see Pause).
    std::string texts[FileIoWorkerThread::kStatusTextCount];
    ASSERT_TRUE(PumpUntil(
        [&] {
            worker.GetStatusTexts(texts);
            return service_.Running().empty() && texts[1].rfind("7 files", 0) == 0 &&
                   window_->ControlText(kIdBackupNow) == "Backup Now";
        },
        180))
        << texts[1] << "\n" << service_.Log();
    EXPECT_NE(ReadData("overviewstatus.xml").find("not_running"), std::string::npos);
}

}  // namespace
