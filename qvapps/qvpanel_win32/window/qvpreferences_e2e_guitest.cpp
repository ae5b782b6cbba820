// The Preferences dialog against the real background service, file list
// creator and upload engine in a sandbox: the schedule that waits for Backup
// Now keeps the service from starting passes by itself, and a folder
// excluded on the Exclusions page stays out of the next pass.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "controls/qvanswerscript.h"
#include "qvmainpanel.h"
#include "qvpanel_engine_test_support.h"
#include "qvpanel_service_test_support.h"
#include "qvpanel_window_test_support.h"
#include "qvpreferences.h"
#include "testing/qvguitest.h"

namespace {

namespace fs = std::filesystem;

// Drives the Preferences dialog, the file list creator and a running service in a sandbox, and
// judges them by what reaches the disk. Each test edits the dialog through ChangePreferences and
// checks the text of qvinfo.xml first, so that a failed write is not mistaken for a service that
// ignores it. Then it starts the service and follows its log, its running processes and the
// qv_done_ files. A scan comes before each start of the service, and the fixture keeps one service
// and one answer script for the whole test.
constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
// The first test waits for this log line to stay away and later for it to come. The second wait
// matters for the first: if the wording changed, the line would stay away for the wrong reason.
constexpr char kSpawnedByItself[] = "sched is QvInfo_BackupSchedule_Continuously so spawning qvuplink";

class QvPreferencesRealServiceTest : public QvPanelRealEngineTest {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }

    void SetUp() override {
        QvPanelRealEngineTest::SetUp();
        InstallPanelFiles(sandbox_);
        // A fatal assertion inside a helper leaves only that helper, so the wrapper is needed to
        // stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(ChooseDriveEForBackup(kGuidE, " backup_schedule_type=\"continuously\""));
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(sandbox_.WriteFile("E:\\Notes\\note " + std::to_string(i) + ".txt",
                                           "note " + std::to_string(i) + std::string(100 + 31 * i, 'n') + "\n"));
        }
        // A file of equal content in the folder that stays, and a name beyond ASCII.
        ASSERT_TRUE(sandbox_.WriteFile("E:\\Fotos \xC3\x9C" "bersicht\\caf\xC3\xA9.txt", "a name beyond ASCII\n"));
        // With i = 0 the loop above wrote "note 0", 100 times n and a line end, the same bytes as
        // here. The literal is split before "bersicht" because b is a hex digit and would be taken
        // into the escape \x9C.
        ASSERT_TRUE(sandbox_.WriteFile("E:\\Fotos \xC3\x9C" "bersicht\\copy of note 0.txt",
                                       "note 0" + std::string(100, 'n') + "\n"));
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvPanelWindowTest::ForgetPanelWindowState();
        QvInstallAnswerScript(&script_);
    }
    // The script is taken out before the member it points to dies, and the service stops before
    // the base class takes the sandbox down.
    void TearDown() override {
        QvInstallAnswerScript(nullptr);
        QvPanelWindowTest::ForgetPanelWindowState();
        service_.Stop();
        QvPanelRealEngineTest::TearDown();
    }

    // Opens the Preferences dialog as the program does, lets edit change it, then OK.
    template <typename Edit>
    void ChangePreferences(Edit edit) {
        // The dialog fills its pages from the loaded settings and texts, so both are read again
        // before it is built. The second call in a test thus starts from what the first one wrote.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        ReloadLocalizationXmlAndSkin();
        PreferencesDialog dialog(nullptr);
        dialog.Create();
        edit(dialog);
        dialog.OnCommand(IDOK, kBnClicked);
    }
    // Select alone sends no notification. Without the OnCommand the page would stay unmarked and
    // OK would skip its write step.
    static void ChooseSchedule(PreferencesDialog& dialog, int position) {
        PreferencesTab& page = *dialog.Tab(prefrules::kPageSchedule);
        page.Select(1063, position);
        page.OnCommand(1063, kCbnSelChange);
    }
    void Scan() {
        const qvhost::CapturedRun scan = qvhost::RunAndCapture(
            "\"" + std::string(kInstall) + "qvscanner.exe\" -urgent_refresh_all", true, 120000);
        ASSERT_EQ(0, scan.exitCode) << scan.output;
    }
    // Files remain to be backed up on E: (as the engine's totals would say).
    void FilesRemain() {
        // The totals claim six remaining files, so a service that starts no pass is held back by
        // the schedule and not by a lack of work.
        WriteData("qvreports\\qvstat_remainingbackup.xml",
                  std::string("<contents>\n<remaining remainingnumfilesforbackup=\"6\" "
                              "remainingnumbytesforbackup=\"900\" />\n<qvvolume qvVolumeGuid=\"") +
                      kGuidE + "\" pervol_remaining_files_numfiles=\"6\" />\n</contents>\n");
    }
    // This alone cannot tell an ended pass from one that has not begun, so callers first wait for
    // the log line of the start.
    bool PassEnded() {
        return service_.Running().empty() && ReadData("overviewstatus.xml").find("not_running") != std::string::npos;
    }
    // The paths the done files name.
    std::set<std::string> BackedUpPaths() {
        std::set<std::string> paths;
        const std::string folder = sandbox_.HostPath(std::string(kData) + "qvbackup\\qvdatacenter");
        std::error_code error;
        // The error code form does not throw on a missing folder: the loop then runs zero times
        // and the set is empty, as the first test expects before a pass.
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().rfind("qv_done_", 0) != 0) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                // The path is what follows the last tab. Lines without a tab, or with nothing
                // behind it, are left out.
                const size_t tab = line.rfind('\t');
                if (tab != std::string::npos && line.size() > tab + 1) paths.insert(line.substr(tab + 1));
            }
        }
        return paths;
    }

    QvRunningService service_{sandbox_};
    QvAnswerScript script_;
};

TEST_F(QvPreferencesRealServiceTest, OnlyWhenIClickBackupNowKeepsTheServiceFromStartingPasses) {
    Scan();
    FilesRemain();
    ChangePreferences([](PreferencesDialog& dialog) { ChooseSchedule(dialog, 2); });
    ASSERT_NE(ReadData("qvinfo.xml").find("backup_schedule_type=\"only_when_click_backup_now\""), std::string::npos)
        << ReadData("qvinfo.xml");

    std::string error;
    ASSERT_TRUE(service_.Start(&error)) << error;
    // Files remain, yet through two of the service's rereads of its state no pass starts.
    EXPECT_FALSE(QvRunningService::WaitFor(
        [&] { return service_.Log().find(kSpawnedByItself) != std::string::npos || !service_.Running().empty(); },
        22))
        << service_.Log();
    EXPECT_TRUE(BackedUpPaths().empty());

    // Back to continuously: the service starts the pass by itself.
    ChangePreferences([](PreferencesDialog& dialog) { ChooseSchedule(dialog, 0); });
    EXPECT_TRUE(QvRunningService::WaitFor(
        [&] { return service_.Log().find(kSpawnedByItself) != std::string::npos; }, 60))
        << service_.Log();
    EXPECT_TRUE(QvRunningService::WaitFor([&] { return PassEnded(); }, 180)) << service_.Log();
}

TEST_F(QvPreferencesRealServiceTest, AnExcludedFolderStaysOutOfTheNextPass) {
    // The answer has to be in place before the command, which asks for the folder at once.
    script_.Answer("folder", sandbox_.HostPath("E:\\Notes"));
    ChangePreferences([](PreferencesDialog& dialog) {
        dialog.Tab(prefrules::kPageExclusions)->OnCommand(1096, kBnClicked);
    });
    ASSERT_NE(ReadData("qvinfo.xml").find("<qvdirfilter dir=\"e:\\notes\\\" whichfiles=\"none\" />"),
              std::string::npos)
        << ReadData("qvinfo.xml");

    // The scan runs after the edit, so the file lists are made with the exclusion in force.
    Scan();
    std::string error;
    ASSERT_TRUE(service_.Start(&error)) << error;
    ASSERT_TRUE(QvUiUtil::RequestBackupNow());
    ASSERT_TRUE(QvRunningService::WaitFor(
        [&] { return service_.Log().find("found backupNowFlag so spawning qvuplink") != std::string::npos; }, 60))
        << service_.Log();
    ASSERT_TRUE(QvRunningService::WaitFor([&] { return PassEnded() && !BackedUpPaths().empty(); }, 180))
        << service_.Log();

    const std::set<std::string> paths = BackedUpPaths();
    std::string all;
    for (const std::string& path : paths) all += path + "\n";
    // These two files show that the pass did its work; without them an empty result would satisfy
    // the loop below.
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                            [](const std::string& p) { return p.find("caf\xC3\xA9.txt") != std::string::npos; }))
        << all;
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                            [](const std::string& p) { return p.find("copy of note 0.txt") != std::string::npos; }))
        << all;
    for (const std::string& path : paths) {
        std::string lower = path;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Both separators belong to the search text, so only a folder of that name matches and
        // "copy of note 0.txt" does not.
        EXPECT_EQ(std::string::npos, lower.find("\\notes\\")) << path;
    }
}

}  // namespace
