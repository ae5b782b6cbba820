// qvsetup: the installer. Started with "-doinstall" and the folder of files
// to install it installs or upgrades the suite; "-douninstall" removes it;
// "-version", "-version_to_file", "-unzip" and "-ssowebserver" serve other
// programs.
#include <cstdio>
#include <string>
#include <vector>

#include "entry/qvsetupentry.h"
#include "qvprocessarguments.h"
#include "removal/qvinstalleruninstall.h"
#include "roads/qvinstallerroads.h"
#include "system/qvsystem.h"
#include "window/qvinstalldialog.h"
#include "window/qvinstallerprompts.h"

int main(int argc, char** argv) {
    QvSystem::DenyAllAccessToThisProcess();
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments)) {
        std::fputs("ERROR: could not read this program's command line\n", stderr);
        return 1;
    }
    Installer_SetWindowRoad(win32qvsetupPopupModalInstallDialog);
    Installer_SetUninstallConfirmation(Installer_ConfirmUninstall);
    QvSetupJobs jobs;
    jobs.install = DoInstallFromDirectory;
    jobs.uninstall = Installer_Uninstall;
    QvSetupConsole console;
    console.showBox = Installer_ShowProgramBox;
    return RunQvsetup(arguments, jobs, console);
}
