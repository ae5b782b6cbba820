#include "qvpanelentry.h"

#include <QApplication>
#include <QKeyEvent>
#include <cstdio>
#include <memory>

#include "files/qvfile.h"
#include "host/qvguiapp.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvimageresizer.h"
#include "qvmainpanel.h"
#include "qvgeolocation.h"
#include "qvpanel_rules.h"
#include "qvpaneldialogs.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvpreferences.h"
#include "qvprivatekey.h"
#include "qvrescandrives.h"
#include "qvrestoreoptions.h"
#include "qvsettingswriters.h"
#include "qvtransferwizard.h"
#include "qvversion.h"
#include "qvwindowregistry.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"

namespace {

constexpr int kSettingsWaitSeconds = 30;
constexpr int kLanguageCount = 11;
constexpr int kUserRefreshNotice = 2;
constexpr char kTestNetworkName[] = "qvpanel_test_network";

std::string DataFile(const char* name) {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    return std::string(folder.GetCStr()) + name;
}

// Sets the user-input flag for every key press and mouse press the loop takes.
class UserInputWatch : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) Panel().userInputSeen = true;
        return QObject::eventFilter(watched, event);
    }
};

// The running copy's main window, by its caption in any interface language.
qvhost::QvWindowHandle FindRunningCopy() {
    const int remembered = QvSystem::GetUiLocaleIndex();
    qvhost::QvWindowHandle found = 0;
    for (int language = 0; language < kLanguageCount && found == 0; ++language) {
        QvSystem::SetUiLocaleByIndex(static_cast<unsigned>(language));
        found = qvhost::FindWindow(nullptr, InterfaceText("ControlPanelDialog_Caption").c_str());
    }
    QvSystem::SetUiLocaleByIndex(static_cast<unsigned>(remembered));
    return found;
}

void SendHandOver(qvhost::QvWindowHandle window, const char* command) {
    qvhost::QvWindowPayload payload;
    payload.bytes = command;  // the text without its terminator
    qvhost::SendMessage(window, qvhost::kWmCopyData, 0, 0, &payload);
}

// The listing writes the record's list back with the test entry: on
// settings never read (start values: no network) that would put one entry
// over the user's list, so it stops and says so.
void ListBlockedNetworks(QvSettingsRead settingsRead) {
    QvLogPrintf("-listblockednetworks starting, version: %s", kQvClientVersion);
    if (settingsRead == QvSettingsRead::kUnreadable) {
        QvLog("ERROR: -listblockednetworks could not read the settings file, nothing listed or added");
        std::printf("The settings file could not be read.\n");
        return;
    }
    QvStringVector names, addresses;
    QvInfoManager::GetBlockedNetworkLists(&names, &addresses);
    bool hasTestEntry = false;
    if (names.GetCount() == 0) {
        QvLog("No blocked networks.");
        std::printf("No blocked networks.\n");
    }
    for (int32_t i = 0; i < names.GetCount(); ++i) {
        QvLogPrintf("BlockedNetwork %d name=%s, mac_address=%s", i, names.GetAt(i)->GetCStr(),
                    i < addresses.GetCount() ? addresses.GetAt(i)->GetCStr() : "");
        hasTestEntry = hasTestEntry || names.GetAt(i)->Equals(kTestNetworkName);
    }
    if (!hasTestEntry) {
        names.AddCopy(kTestNetworkName);
        addresses.AddCopy("00:11:22:33");
        if (!SetBlockedNetworkList(&names, &addresses)) {
            QvLog("ERROR: -listblockednetworks could not add the test network to the settings file");
        }
    }
}

int HandOver(const panelrules::CommandLine& line, const std::string& commandLine, qvhost::QvWindowHandle running) {
    using panelrules::CommandKind;
    switch (line.kind) {
        case CommandKind::kQuit:
            QvLogPrintf("-quitqvpanel starting, version: %s", kQvClientVersion);
            if (running != 0) {
                QvLog("-quitqvpanel preExistingWin not NULL");
                SendHandOver(running, panelrules::kHandOverQuit);
            } else {
                QvLog("-quitqvpanel preExistingWin was NULL so doing nothing");
            }
            return 1;
        case CommandKind::kMenu:
        case CommandKind::kShowSendLogs:
            QvLogPrintf("%s preExistingWin not NULL : %s",
                        line.kind == CommandKind::kMenu ? "-menu" : "-showstatesendlogs", commandLine.c_str());
            qvhost::PostMessage(running, qvhost::kWmUser + 1, static_cast<uint64_t>(line.menu), 0);
            return 1;
        case CommandKind::kEmpty: {
            SendHandOver(running, panelrules::kHandOverRefresh);
            SendHandOver(running, panelrules::kHandOverShow);
            const std::string& os = Panel().osCode;
            if (os != "Win2k" && os != "WinXP" && !QvSystem::IsUserAnAdmin()) {
                QvBestEffort(QvFile::WriteFileToDisk(Panel().showFlagPath.c_str(), "1", 1),
                             "a request flag; nothing waits on its write");
            }
            return 1;
        }
        default:
            QvLogPrintf("Do nothing and Exit with preExistingWin Args : %s", commandLine.c_str());
            return 1;
    }
}

int RunPanel(const panelrules::CommandLine& line, int& argc, char** argv) {
    PanelProcess& panel = Panel();
    QvString os;
    QvSystem::GetOsDetailed(&os);
    panel.osCode = os.GetCStr();
    // Display only: the panel shows what the record holds; a refused read keeps the settings read
    // before.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    panel.networkTestsApplied = QvInfoManager::GetSettings().allowNetworkTests;
    panel.openPreferences = [](MainPanelDialog* mainWindow) { OpenPreferencesDialog(mainWindow); };
    PreferencesHooks& preferences = GetPreferencesHooks();
    preferences.privateKeyDialog = [](QWidget* owner) { OpenPrivateKeyDialog(owner); };
    preferences.renameOrReplaceDrive = [](QWidget* owner, const std::string& driveName, std::string* chosenName) {
        const QvString current(driveName.c_str());
        QvString chosen;
        const int answer = RenameOrReplaceDriveDialog(owner, &current, &chosen);
        *chosenName = chosen.GetCStr();
        return answer;
    };
    QvUiUtil::WriteUiLangTrackingFile();
    QvString email;
    panel.accountEmail = QvFile::GetUniqueStrAttrFromXmlFile(DataFile("qvinfo.xml").c_str(), "qvlogin", &email)
                             ? email.GetCStr()
                             : "unspecified";

    std::unique_ptr<QApplication> ownApplication;
    if (QApplication::instance() == nullptr) ownApplication.reset(QvCreateApplication(argc, argv));
    QApplication::setQuitOnLastWindowClosed(false);
    UserInputWatch watch;
    qApp->installEventFilter(&watch);

    panel.openTransferWizard = OpenTransferWizard;
    panel.openRestoreOptions = OpenRestoreOptionsDialog;
    panel.openRescanDrives = [](MainPanelDialog* main) {
        OpenRescanDrivesDialog(main, main != nullptr && main->RescanIsForBackupNow());
    };
    WinRTLoadLibrary();
    auto window = std::make_unique<MainPanelDialog>();
    window->Create();
    if (!window->RegisterIdentity()) {
        QvLog("ERROR: qvpanel could not CreateDialog for main white window");
        return 0;
    }
    FileIoWorkerThread& worker = GetFileIoWorker();
    worker.StartThread();
    window->SetTimer(0, 500);
    worker.PostMsg(0, std::make_unique<FileIoWorkerThreadUserData>(0, window.get(), qvhost::kWmUser + kUserRefreshNotice));

    if (line.kind != panelrules::CommandKind::kQuiet) {
        // Display only: the numbers shown.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
        window->ShowInFront();
    }
    StartTrayProgram();
    QvLogPrintf("Initial menu item trayMenuIndexToShow: %d", static_cast<int>(line.menu));
    window->PostUser(1, line.menu, 0);

    const int code = QApplication::exec();

    StopTrayProgram();
    // The worker notifies the window from its own thread: it stops before the
    // window goes.
    worker.StopThread(false);
    window.reset();
    WinRTFreeLibrary();
    qApp->removeEventFilter(&watch);
    return code;
}

}  // namespace

int PanelWinMain(const std::string& commandLine, int& argc, char** argv) {
    SetMaximumUpscale(200);
    QvString logFolder(DataFile("qvlogs\\qvpanel").c_str());
    SetLogDirectory(logFolder.GetCStr());
    QvLog(" ");
    QvLogPrintf("qvpanel starting up, version: %s", kQvClientVersion);
    if (QvUiUtil::SelfDestructFlagIsSet()) {
        QvLog("QVPANEL - Self Destruct Flag Set so not running");
        return 1;
    }
    const panelrules::CommandLine line = panelrules::ParseCommandLine(commandLine);
    const std::string settings = DataFile("qvinfo.xml");
    if (!QvFile::FileExists(settings.c_str())) {
        if (line.kind == panelrules::CommandKind::kQuit) {
            QvLog("WARNING: qvpanel launched with -quitqvpanel and found  no qvinfo.xml, -quitqvpanel continues onward...");
        } else {
            QvLog("WARNING: qvpanel launched, found no qvinfo.xml, waiting...");
            for (int i = 0; i < kSettingsWaitSeconds; ++i) {
                qvhost::GetClock()->SleepMilliseconds(1000);
                if (QvFile::FileExists(settings.c_str())) {
                    QvLog("GOOD: qvpanel found no qvinfo.xml, continuing on");
                    break;
                }
            }
        }
    }
    if (commandLine.empty()) {
        QvLog("starting qvpanel.exe, with no arguments.");
    } else {
        QvLogPrintf("starting qvpanel.exe, with argument of: %s", commandLine.c_str());
    }
    PanelProcess& panel = Panel();
    QvString os;
    QvSystem::GetOsDetailed(&os);
    panel.osCode = os.GetCStr();
    panel.isWindowsXp = panel.osCode == "WinXP";
    panel.showFlagPath = DataFile("flag_show_qvpanel.txt");
    panel.quitFlagPath = DataFile("flag_quit_qvpanel.txt");
    InstallPanelDialogHooks();
    for (const std::string& flag : {panel.showFlagPath, panel.quitFlagPath}) {
        QvString path(flag.c_str());
        QvBestEffort(QvFile::DeleteFile(&path), "a leftover flag is only taken again");
    }
    // The interface language; the blocked-network listing writes back only settings it read.
    const QvSettingsRead settingsRead = QvInfoManager::ReadControlPanelSettings();
    const std::string locale = QvInfoManager::GetUiLocaleFromQvInfo().GetCStr();
    if (!locale.empty() && locale != "default") QvSystem::SetUiLocale(locale.c_str());
    ReloadLocalizationXmlAndSkin();

    const qvhost::QvWindowHandle running = FindRunningCopy();
    using panelrules::CommandKind;
    if (line.kind == CommandKind::kListBlockedNetworks) {
        ListBlockedNetworks(settingsRead);
        return 1;
    }
    if (line.kind == CommandKind::kQuit) return HandOver(line, commandLine, running);
    if (running != 0) return HandOver(line, commandLine, running);
    if (line.kind == CommandKind::kMenu || line.kind == CommandKind::kShowSendLogs) {
        QvLogPrintf("%s preExistingWin was NULL so doing nothing here", commandLine.c_str());
    }
    return RunPanel(line, argc, argv);
}
