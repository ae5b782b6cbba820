// Test support for the control panel's windows: a sandbox with the skin
// pictures, the interface texts and the settings installed, the process-wide
// values of the panel forgotten, and the main window made as the program
// makes it (created hidden, registered by its title).
#pragma once

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/qvguitest.h"
#include "paint/qvfontcache.h"
#include "qvmainpanel.h"
#include "qvpanel_test_support.h"
#include "qvpaneldialogs.h"
#include "qvpaneldialogs_rules.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvregistryfile.h"
#include "qvrescandrives.h"
#include "qvrestorestatus.h"
#include "qvtestpaths.h"
#include "qvtransferwizard.h"
#include "qvwindowregistry.h"

// Lets queued events (posted messages, registry deliveries) run until the
// test holds, for at most the given real seconds.
template <typename Test>
bool PumpUntil(Test test, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!test()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The skin pictures, icons and interface texts of the build, installed.
inline void InstallPanelFiles(const QvSandbox& sandbox) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(QV_SKINS_FOLDER, error)) {
        const std::string name = entry.path().filename().string();
        const std::string kind = name.size() > 4 ? name.substr(name.size() - 4) : "";
        if (kind == ".gif" || kind == ".png" || name == "qvpanel_interface.xml") {
            ASSERT_TRUE(sandbox.InstallProgram(std::string(kStateInstallDir) + name, entry.path().string()));
        }
    }
}

// The notices the control panel may put up, in the order of its checks:
// the stem of their header and message keys ("NotificationDialog_" + stem +
// "_Hdr" and "_Msg") and their buttons' keys ("" for none).
struct PanelNoticeKeys {
    const char* stem;
    const char* button;
    const char* secondButton;
};
inline constexpr char kNoticeLearnMore[] = "NotificationDialog_ActionButton_LearnMore";
inline constexpr char kNoticeDownload[] = "NotificationDialog_ActionButton_Download";
inline constexpr PanelNoticeKeys kPanelNotices[] = {
    {"PleaseUpgrade", kNoticeDownload, ""},
    {"SupportContactErr", kNoticeLearnMore, ""},
    {"ProblemWithInstallation", kNoticeLearnMore, ""},
    {"BackupStateHasBeenTransferredAway", kNoticeLearnMore, ""},
    {"ThisBackupIsSafetyFrozen", kNoticeLearnMore, ""},
    {"DuplicateID", "NotificationDialog_DuplicateID_Button", ""},
    {"ComputerClockTooFarOff", kNoticeLearnMore, ""},
    {"NotBackedUp", "NotificationDialog_ActionButton_ShowControlPanel", ""},
    {"LowDiskSpace", kNoticeLearnMore, ""},
    {"qvwarden_problem", kNoticeDownload, ""},
    {"migrate_a_problem", kNoticeLearnMore, ""},
    {"duplicate_qvvolumeid", kNoticeLearnMore, ""},
    {"drive_has_changed_names", kNoticeLearnMore, ""},
    {"no_qvvol_id_system_drive", kNoticeLearnMore, ""},
    {"MainHardDrive_qvvol_id_DoesNotMatch", kNoticeLearnMore, ""},
    {"Dir_Bad_Permissions", kNoticeLearnMore, ""},
    {"qvfileid_problem", kNoticeLearnMore, ""},
    {"UserPubKeyDoesNotMatchHguid", kNoticeLearnMore, ""},
    {"MissingVolume", kNoticeLearnMore, "ok_button_text"},
    {"NoFilesAreSelected", kNoticeLearnMore, "ok_button_text"},
};

// The notice that asks for the location services, as the panel puts it up.
inline void SetLocationNotice() {
    PendingNotice& notice = GetPendingNotice();
    notice.title.Set(InterfaceText("LocationServicesPurpose").c_str());
    notice.body.Set(dialogrules::WithRealLineBreaks(InterfaceText("LocationServicesInstructions")).c_str());
    notice.okText.Set(InterfaceText("LocationServicesOpen").c_str());
    notice.cancelText.Set("");
    notice.pictureKind = 0;
}

// The transfer wizard's process-wide record and the rescan's callback, forgotten.
inline void ForgetTransferAndRescanState() {
    TransferWizardProcess& wizard = TransferWizard();
    wizard.transferRunning = false;
    wizard.EmptyKeptStrings();
    wizard.progressLabel.clear();
    wizard.lastStage.clear();
    wizard.packageBytes = 0;
    wizard.neededKey.clear();
    RescanDrives().rescan = nullptr;
}

class QvPanelWindowTest : public QvPanelTest {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }

    QvPanelWindowTest() {
        InstallPanelFiles(sandbox_);
        ForgetPanelWindowState();
    }
    ~QvPanelWindowTest() override {
        window_.reset();
        GetFileIoWorker().StopThread(false);
        ForgetPanelWindowState();
        GetPanelTheme() = PanelThemeFor(true);
    }

public:
    static void ForgetPanelWindowState() {
        GetFileIoWorker().ForgetForTesting();
        RestoreStatus::Instance().ForgetForTesting();
        PanelProcess& panel = Panel();
        panel.mainWindow = nullptr;
        panel.osCode = "WinTen";
        panel.isWindowsXp = false;
        panel.userInputSeen = false;
        panel.accountEmail = "ann@example.com";
        panel.exitProcess = nullptr;
        panel.openPreferences = panel.openRestoreOptions = panel.openRescanDrives = panel.openAbout =
            panel.openCheckForUpdates = panel.openTransferWizard = panel.openSendLogs = nullptr;
        for (int language = 0; language < 11; ++language) PnlLinkRectsForLanguage(language) = {};
    }

protected:
    // The settings, the theme and the skin, then the main window (hidden).
    void MakeWindow(bool dark = false) {
        SetAppsUseLightTheme(!dark);
        QvUiUtil::ForgetProcessWideStateForTesting();
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        ReloadLocalizationXmlAndSkin();
        Panel().showFlagPath = std::string(kStateDataDir) + "flag_show_qvpanel.txt";
        Panel().quitFlagPath = std::string(kStateDataDir) + "flag_quit_qvpanel.txt";
        window_ = std::make_unique<MainPanelDialog>();
        window_->Create();
    }

    // The desktop's choice between the light and the dark theme for apps.
    static void SetAppsUseLightTheme(bool light) {
        QvRegistryValue dword;
        dword.type = QvRegistryType::kDword;
        dword.number = light ? 1 : 0;
        ASSERT_TRUE(QvRegistryFile::WriteValue("HKEY_CURRENT_USER",
                                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                               "AppsUseLightTheme", dword));
    }

    void WriteOverview(const std::string& attributes) {
        ASSERT_TRUE(WriteData("overviewstatus.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<overview " +
                                                        attributes + " />\n</contents>\n"));
    }

    // Lets queued events (posted messages, registry deliveries) run.
    static void Pump(int rounds = 5) {
        for (int i = 0; i < rounds; ++i) QApplication::processEvents();
    }
    std::unique_ptr<MainPanelDialog> window_;
};
