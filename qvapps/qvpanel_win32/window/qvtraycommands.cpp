// The tray-menu commands the main window runs (WM_USER + 1 from the tray
// program's "-menu" road or a second copy), and the tray program's start and
// stop. The dialogs the commands open are the panel's other windows, reached
// through PanelProcess; a number the panel does not know does nothing.
#include <QApplication>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvmainpanel.h"
#include "qvpanel_rules.h"
#include "qvpaneldialogs.h"
#include "qvwindowregistry.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Start and stop both find the tray program by this class and title, so the two must match the
// window it creates.
constexpr char kTrayClass[] = "QVNOTIFY";
constexpr char kTrayTitle[] = "qvnotify";

}  // namespace

// Numbers outside the known set are dropped before any work. Most cases open a dialog through a
// function held in the panel's state, with a name for it passed along.
void HandleTrayMenuCommand(int64_t command) {
    if (!panelrules::IsKnownTrayCommand(command)) return;
    PanelProcess& panel = Panel();
    switch (command) {
        case 1:
            // Display only: the numbers shown.
            static_cast<void>(QvInfoManager::ReadControlPanelSettings());
            // The settings are read again first, so the refreshed numbers come from the file's
            // present content. The refresh also runs when there is no main window to show.
            ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
            if (panel.mainWindow != nullptr) panel.mainWindow->ShowInFront();
            break;
        case 3: {
            QvString site;
            GetDataCenterUrlWithTrailingSlash(&site, 0);
            // The help page's address is built from the data centre's site and the interface
            // language, then handed to the shell.
            QvSystem::ShellOpen(panelrules::HelpPageUrl(site.GetCStr(), QvSystem::GetUiLocale(false)).c_str());
            break;
        }
        case 4:
            OpenPanelWindow(panel.openCheckForUpdates, "Check for updates dialog");
            break;
        case 5:
            OpenPanelWindow(panel.openTransferWizard, "Transfer backup state wizard");
            break;
        case 6:
            OpenPanelWindow(panel.openRestoreOptions, "Restore options dialog");
            break;
        case 7:
            QvLog("qvpanelPopupTrayMenu 7 - About - enter");
            // An About dialog that is already open is brought to the front, so a repeated command
            // does not open a second one.
            if (OpenAboutDialog() != nullptr) {
                QvLog("qvpanelPopupTrayMenu 7 - About - already open");
                BringDialogToFront(OpenAboutDialog());
            } else {
                QvLog("qvpanelPopupTrayMenu 7 - About - not open");
                OpenPanelWindow(panel.openAbout, "About dialog");
            }
            break;
        case 8:
            // Ends the Qt event loop with code 0; this function still returns normally and the
            // program winds down from there.
            QApplication::exit(0);
            break;
        case 9:
            QvLog("qvpanelPopupTrayMenu 9 - Send logs to Quorvane - enter");
            OpenPanelWindow(panel.openSendLogs, "Send logs dialog");
            break;
        default:
            break;
    }
}

void StartTrayProgram() {
    // A tray window that is already there means the program runs, so calling this repeatedly
    // starts no second copy.
    if (qvhost::FindWindow(kTrayClass, kTrayTitle) != 0) return;
    QvString install;
    QvFile::GetInstallDir(&install);
    QvString command;
    // The quotes keep an install path with spaces in one piece. The directory must end in its
    // separator, because the program name follows directly.
    command.Format("\"%sqvnotify.exe\"", install.GetCStr());
    QvLogPrintf("About to async run qvnotify with cmd: %s", command.GetCStr());
    if (QvSystem::RunCommandAsyncHidden(&command)) {
        QvLogPrintf("Invoke qvnotify.exe, QvSystem::RunCommand: %s", command.GetCStr());
    } else {
        QvLogPrintf("WARNING: QvSystem::RunCommand qvnotify.exe failed for: %s", command.GetCStr());
    }
}

void StopTrayProgram() {
    const qvhost::QvWindowHandle tray = qvhost::FindWindow(kTrayClass, kTrayTitle);
    if (tray == 0) return;
    // Posted rather than sent, so this call does not wait for the tray program to handle the
    // message.
    qvhost::PostMessage(tray, qvhost::kWmClose, 0, 0);
    // Waits for the window to vanish, looking every 100 ms up to 30 times, about 3 seconds at
    // most. It then returns either way and reports nothing to the caller.
    for (int i = 0; i < 30 && qvhost::IsWindow(tray); ++i) qvhost::GetClock()->SleepMilliseconds(100);
}
