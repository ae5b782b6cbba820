// The control panel's windows in every language of its text file: each
// window, dialog and page shows whole texts (no raw key, no entity, nothing
// cut off by its control), and the text lookup found every key the window
// asked for, painted texts included.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <set>

#include "controls/qvanswerscript.h"
#include "qvdialogrules.h"
#include "qvlanguagemenu.h"
#include "qvpanel_window_test_support.h"
#include "qvpaneldialogs.h"
#include "qvpaneldialogs_rules.h"
#include "qvpreferences.h"
#include "qvprivatekey.h"
#include "qvrescandrives.h"
#include "qvrestoreoptions.h"
#include "qvtransferwizard.h"
#include "state/qvinterfacetexts.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "testing/qvtextcheck.h"

namespace {

constexpr int64_t kDay = 86400000;

std::string PanelTextFilePath() {
    return std::string(QV_SKINS_FOLDER) + "/qvpanel_interface.xml";
}

std::vector<std::string> PanelLanguages() {
    return QvTextFileLanguages(PanelTextFilePath(), "qvpanel_text");
}

// The text the file holds for the key in the language, as written there
// ("" when the language's element lacks the key).
std::string FileText(const std::string& language, const std::string& key) {
    std::ifstream in(PanelTextFilePath(), std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string start = "<qvpanel_text lang=\"" + language + "\"";
    const size_t begin = xml.find(start);
    if (begin == std::string::npos) return "";
    const size_t end = xml.find("<qvpanel_text ", begin + start.size());
    const std::string element = xml.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::string attribute = "\n  " + key + "=\"";
    const size_t at = element.find(attribute);
    if (at == std::string::npos) return "";
    const size_t value = at + attribute.size();
    return element.substr(value, element.find('"', value) - value);
}

// Texts of the main window, a dialog and a notice that every translation
// words in its own way (no entity in them, so the file's text is the shown
// one).
constexpr const char* kTranslatedKeys[] = {"MainDialog_Button_BackupNow", "MainDialog_Button_PauseBackup",
                                           "MainDialog_HelpCenter", "Inherit_Message", "Preferences_NotSaved",
                                           "Preferences_NotRead", "MainDialog_BackupNowSettingsNotRead",
                                           "SendLogsDialog_CancelNotMade"};

class QvPanelTextsTest : public QvPanelWindowTest {
protected:
    QvPanelTextsTest() {
        previous_ = QvInstallAnswerScript(&script_);
        QApplication::setCursorFlashTime(0);
    }
    ~QvPanelTextsTest() override {
        QvInstallAnswerScript(previous_);
        ForgetTransferAndRescanState();
        GetPreferencesHooks() = {};
        QvSystem::SetUiLocale("en_US");
    }

    // The interface language, then the settings and the main window (hidden).
    void Open(const std::string& language) {
        language_ = language;
        ASSERT_TRUE(QvSystem::SetUiLocale(language.c_str()));
        WriteSettings("qvlogin=\"ann@example.com\"");
        std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
        MakeWindow();
        TakeMissingInterfaceTexts();
        // The window looks its texts up in this language, not in the one
        // a test before left.
        ASSERT_EQ(InterfaceText(kTranslatedKeys[0]), FileText(language, kTranslatedKeys[0])) << language;
    }
    // Shows the window, paints it, and checks what it shows and what its
    // texts' lookups missed.
    void Check(QWidget* window, const std::string& name) {
        QvShowForTextCheck(window);
        QvExpectWholeTexts(window, name, language_, TakeMissingInterfaceTexts());
    }

    std::string language_;
    QvAnswerScript script_;
    QvAnswerScript* previous_ = nullptr;
};

// The notices, the wizard and Preferences as a suite of their own, which
// the test runner may run beside the first.
class QvPanelDialogTextsTest : public QvPanelTextsTest {};

// English first, then the translations; each translation has texts of its
// own (a file that lost them would show English, or a raw key, in every
// language), and the interface language chooses them.
TEST_F(QvPanelTextsTest, TheFileOffersEnglishAndMore) {
    const std::vector<std::string> languages = PanelLanguages();
    ASSERT_GT(languages.size(), 1u);
    EXPECT_EQ(languages.front(), "en_US");
    for (const std::string& language : languages) {
        if (language == "en_US") continue;
        ASSERT_TRUE(QvSystem::SetUiLocale(language.c_str())) << language;
        for (const char* key : kTranslatedKeys) {
            const std::string own = FileText(language, key);
            EXPECT_FALSE(own.empty()) << language << " has no text for " << key;
            EXPECT_NE(own, FileText("en_US", key)) << language << " shows the English text of " << key;
            EXPECT_EQ(InterfaceText(key), own) << language << " " << key;
        }
    }
    QvSystem::SetUiLocale("en_US");
    for (const char* key : kTranslatedKeys) EXPECT_EQ(InterfaceText(key), FileText("en_US", key)) << key;
}

// The main window in its states (painted: the lookup's record tells a
// missing key), and the language menu.
TEST_F(QvPanelTextsTest, MainWindowAndLanguageMenu) {
    for (const std::string& language : PanelLanguages()) {
        ASSERT_TRUE(WriteData("qvreports\\qvstat_totalbackup.xml",
                              "<contents>\n<totalbackup totnumfilesforbackup=\"48211\" "
                              "totnumbytesforbackup=\"91234567890\" />\n</contents>\n"));
        ASSERT_TRUE(WriteData("qvreports\\qvstat_remainingbackup.xml",
                              "<contents>\n<remainingbackup remainingnumfilesforbackup=\"1375\" "
                              "remainingnumbytesforbackup=\"2345678901\" />\n</contents>\n"));
        // Sending a file since yesterday's backup; paused after a month
        // without a backup (the notice icon).
        const struct {
            int64_t daysAgo;
            bool paused;
            const char* overview;
        } states[] = {{1, false, "cur_state=\"transmitting\" current_file=\"C:\\Users\\ann\\Documents\\"
                                 "Reports\\quarterly report 2026.xlsx\""},
                      {30, true, "cur_state=\"not_running\" current_file=\"none\""}};
        for (const auto& state : states) {
            const std::string stamp = std::to_string(kSandboxStartGmtMillis - state.daysAgo * kDay);
            ASSERT_TRUE(WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", stamp));
            ASSERT_TRUE(WriteData("qvreports\\qvstat_lastbackupcompleted.xml",
                                  "<contents>\n<lastbackupcompleted gmt_millis=\"" + stamp +
                                      "\" localdatetime=\"20240228120000\" />\n</contents>\n"));
            WriteOverview(state.overview);
            QvUiUtil::InitGlobalStatePaths();
            // A pause that ends in two hours, or one that ended yesterday.
            WritePauseInfoXml(kSandboxStartGmtMillis + (state.paused ? 2 * 3600000 : -kDay), "action_pause_backup");
            Open(language);
            window_->ShowInFront();
            Check(window_.get(), std::string("main window (") + state.overview + ", " +
                                     std::to_string(state.daysAgo) + " days since the last backup" +
                                     (state.paused ? ", paused)" : ")"));
        }
        WritePauseInfoXml(kSandboxStartGmtMillis - kDay, "action_pause_backup");
        // A record of the last backup that cannot be read (a folder stands
        // where it belongs): the banner says the date could not be read.
        const std::string record =
            sandbox_.HostPath(std::string(kStateDataDir) + "qvreports\\qvstat_lastbackupcompleted.xml");
        std::filesystem::remove(record);
        ASSERT_TRUE(std::filesystem::create_directory(record));
        WriteOverview("cur_state=\"not_running\" current_file=\"none\"");
        QvUiUtil::InitGlobalStatePaths();
        // A new worker computes the banner afresh for the new window.
        window_.reset();
        GetFileIoWorker().StopThread(false);
        GetFileIoWorker().ForgetForTesting();
        Open(language);
        window_->ShowInFront();
        Check(window_.get(), "main window (the date of the last backup unreadable)");
        std::filesystem::remove(record);

        LanguageMenuIsOpen() = true;
        ShowLanguageMenu(true);
        ASSERT_NE(GetLanguageMenu(), nullptr);
        Check(GetLanguageMenu(), "language menu");
        ShowLanguageMenu(false);
        LanguageMenuIsOpen() = false;
    }
}

// The small dialogs: drives, About, updates, Send Logs.
TEST_F(QvPanelTextsTest, SmallDialogs) {
    ASSERT_TRUE(WriteInstall("license.txt", "libcurl: Copyright (c) Daniel Stenberg\nOpenSSL: Apache License 2.0\n"));
    InstallFakeEngine("TRUE:9.1.0.10\n");
    for (const std::string& language : PanelLanguages()) {
        Open(language);
        RenameOrReplaceChoiceDialog choice(window_.get());
        Check(&choice, "rename or replace drive");
        const QvString current("E:\\");
        QvString replacement;
        RenameDriveDialog chooser(window_.get(), {&current, &replacement});
        Check(&chooser, "drive letter chooser");
        AboutDialog about(window_.get());
        Check(&about, "About");
        SetFakeEngineAnswer("TRUE:9.1.0.10\n");
        CheckForUpdatesDialog newer(window_.get());
        Check(&newer, "check for updates (a newer version)");
        SetFakeEngineAnswer("TRUE:9.0.0.749\n");
        CheckForUpdatesDialog upToDate(window_.get());
        Check(&upToDate, "check for updates (up to date)");
        SendLogsDialog consent(window_.get());
        Check(&consent, "Send Logs (consent)");
    }
    // Then with logs being sent, prepared, sent and failed.
    for (const std::string& language : PanelLanguages()) {
        Open(language);
        for (const int status : {kSendLogsPreparing, kSendLogsUploading, kSendLogsFinished, kSendLogsFailed}) {
            ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(static_cast<QvSendLogsRunStatus>(status), 50, 100, 0));
            SendLogsDialog sending(window_.get());
            Check(&sending, "Send Logs (status " + std::to_string(status) + ")");
        }
    }
}

// Every notice the panel may put up, with its header, message and buttons.
TEST_F(QvPanelDialogTextsTest, EveryNotice) {
    for (const std::string& language : PanelLanguages()) {
        Open(language);
        for (const PanelNoticeKeys& row : kPanelNotices) {
            PendingNotice& notice = GetPendingNotice();
            const std::string stem = std::string("NotificationDialog_") + row.stem;
            notice.title.Set(InterfaceText((stem + "_Hdr").c_str()).c_str());
            notice.body.Set(dialogrules::WithRealLineBreaks(InterfaceText((stem + "_Msg").c_str())).c_str());
            notice.okText.Set(InterfaceText(row.button).c_str());
            notice.cancelText.Set(*row.secondButton != '\0' ? InterfaceText(row.secondButton).c_str() : "");
            notice.pictureKind = 4;
            NotificationDialog dialog;
            Check(&dialog, std::string("notice ") + row.stem);
        }
        SetLocationNotice();
        NotificationDialog dialog;
        Check(&dialog, "notice location services");
    }
}

// The transfer wizard's pages and its sub-dialogs, Restore Options, the
// rescan and the private key dialogs.
TEST_F(QvPanelDialogTextsTest, WizardAndOptionDialogs) {
    for (const std::string& language : PanelLanguages()) {
        Open(language);
        {
            TransferWizardDialog wizard(window_.get());
            wizard.Create();
            Check(&wizard, "transfer wizard (email)");
            wizard.SetTransferWizardStep(dialogrules::kStepSignInPassword);
            Check(&wizard, "transfer wizard (password)");
            wizard.ShowSecondFactor();
            Check(&wizard, "transfer wizard (second factor)");
            wizard.SetTransferWizardStep(dialogrules::kStepChooseComputer);
            Check(&wizard, "transfer wizard (choose computer)");
            wizard.SetTransferWizardStep(dialogrules::kStepTransferring);
            wizard.PostUser(0, 0, 0);
            ASSERT_TRUE(TransferBackupStateProgressCallback("tbs_downloading", 505, 0, 0, 0, true, 1, 1, 1, "none",
                                                            &wizard));
            Check(&wizard, "transfer wizard (transferring)");
            wizard.SetTransferWizardStep(dialogrules::kStepSuccess);
            Check(&wizard, "transfer wizard (success)");
            PrivateKeyNeededDialog key(&wizard);
            key.Create();
            Check(&key, "transfer wizard's key needed");
            CompromisedAccountDialog alert(&wizard);
            alert.Create();
            Check(&alert, "transfer wizard's compromised account");
            TransferWizard().transferRunning = false;
        }
        {
            RestoreOptionsDialog dialog(window_.get());
            dialog.Create();
            Check(&dialog, "Restore Options");
        }
        {
            RescanDrivesDialog dialog(window_.get());
            dialog.Create();
            RescanDrives().pending = false;
            RescanDrives().elapsedMillis = 10000;
            Check(&dialog, "rescan drives");
            RescanDrives().rescan = nullptr;
        }
        for (const bool hasKey : {false, true}) {
            QvUiUtil::SetUserHasPrivateEncryptionKey(hasKey);
            PrivateKeyDialog dialog(window_.get());
            dialog.Create();
            Check(&dialog, hasKey ? "private key (set)" : "private key (none)");
        }
    }
}

// Every page of Preferences, the reports and the event log among them.
TEST_F(QvPanelDialogTextsTest, EveryPreferencesPage) {
    ASSERT_TRUE(WriteData("qvreports\\qvlist_skipped_files.txt", "C:\\Users\\ann\\locked.pst (in use)\r\n"));
    ASSERT_TRUE(WriteData("qvscanners\\filestats.xml",
                          "<contents>\n<filestats docstotbytes=\"734003200\" picttotbytes=\"5368709120\" "
                          "musictotbytes=\"1073741824\" zipstotbytes=\"204800\" />\n</contents>\n"));
    for (const std::string& language : PanelLanguages()) {
        Open(language);
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        PreferencesDialog dialog(nullptr);
        dialog.Create();
        dialog.show();
        for (int page = 0; page < prefrules::kPageCount; ++page) {
            dialog.SelectTab(page);
            QvShowForTextCheck(&dialog);
            QvSaveScreenPicture(&dialog, "Preferences page " + std::to_string(page), language);
            std::vector<std::string> faults = QvShownTextFaults(&dialog);
            for (const std::string& key : TakeMissingInterfaceTexts()) faults.push_back("no text for " + key);
            EXPECT_TRUE(faults.empty()) << "Preferences page " << page << " in " << language << ":\n"
                                        << ::testing::PrintToString(faults);
        }
        dialog.hide();
    }
}

}  // namespace
