/*
 * Runs the tray program from its first log line to its last. It returns -1 when another copy's
 * window is found; otherwise it sets up the windows and stays in the Qt event loop until that
 * quits. Timer and icon are removed before the tray and its host go.
 */
#include "qvnotifyentry.h"

#include <QApplication>
#include <memory>

#include "files/qvfile.h"
#include "host/qvguiapp.h"
#include "log/qvlog.h"
#include "qvnotifytray.h"
#include "qvversion.h"
#include "qvwindowregistry.h"
#include "state/qvinterfacetexts.h"
#include "text/qvstring.h"

int NotifyWinMain(int& argc, char** argv, QvTrayHost* host) {
    QvString logFolder;
    QvFile::GetQvDataDir(&logFolder);
    logFolder.Append("qvlogs\\qvnotify");
    SetLogDirectory(logFolder.GetCStr());
    QvLog(" ");
    QvLogPrintf("qvnotify starting up, version: %s", kQvClientVersion);
    if (qvhost::FindWindow("QVNOTIFY", "qvnotify") != 0) {
        QvLog("qvnotify END, other process running");
        return -1;
    }
    std::unique_ptr<QApplication> ownApplication;
    if (QApplication::instance() == nullptr) ownApplication.reset(QvCreateApplication(argc, argv));
    QApplication::setQuitOnLastWindowClosed(false);
    ReloadInterfaceTexts();

    NotifyMainWindow main;
    main.Create();
    if (!main.RegisterIdentity()) return 0;
    // Declared before the tray, so that the host is destroyed after the object pointing to it.
    std::unique_ptr<QvTrayHost> ownHost;
    if (host == nullptr) {
        ownHost = std::make_unique<QvSystemTrayHost>();
        host = ownHost.get();
    }
    NotifyTrayWindow tray(host, true);
    tray.Create();
    tray.CreateQvPanelSystemTray();

    const int code = QApplication::exec();

    tray.KillTrayTimer();
    tray.RemoveIcon();
    QvLog("qvnotify END");
    return code;
}
