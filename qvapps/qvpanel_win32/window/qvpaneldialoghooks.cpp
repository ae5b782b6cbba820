// The tray-menu commands reach the small dialogs through the panel's hooks:
// each opens its dialog modally over the main window, or brings the one
// already open to the front.
#include "qvmainpanel.h"
#include "qvpaneldialogs.h"

namespace {

template <typename Dialog>
void OpenOrBringToFront(Dialog* open, MainPanelDialog* main) {
    if (open != nullptr) {
        BringDialogToFront(open);
        return;
    }
    Dialog dialog(main);
    dialog.DoModal();
}

}  // namespace

void InstallPanelDialogHooks() {
    PanelProcess& panel = Panel();
    panel.openAbout = [](MainPanelDialog* main) { OpenOrBringToFront(OpenAboutDialog(), main); };
    panel.openCheckForUpdates = [](MainPanelDialog* main) {
        OpenOrBringToFront(OpenCheckForUpdatesDialog(), main);
    };
    panel.openSendLogs = [](MainPanelDialog* main) {
        // The tray command opens no second one while it is open.
        if (OpenSendLogsDialog() != nullptr) return;
        SendLogsDialog dialog(main);
        dialog.DoModal();
    };
}
