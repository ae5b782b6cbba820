// qvnotify: the tray program. It keeps the suite's icon in the notification
// area and starts the control panel for each entry of the icon's menu; it
// reads no command-line options.
#include "qvnotifyentry.h"
#include "system/qvsystem.h"

int main(int argc, char** argv) {
    QvSystem::DenyAllAccessToThisProcess();
    return NotifyWinMain(argc, argv, nullptr);
}
