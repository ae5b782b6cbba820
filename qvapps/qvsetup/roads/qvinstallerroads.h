// The install from the install-files folder: the administrator test, then
// one road: the window, or silently the account creation, the sign-in to an
// existing account, or the reinstallation of a computer that has its
// identity already.
#pragma once

#include "entry/qvinstallercommandline.h"

// True when the installation went through. Failures of the silent roads are
// logged and written to standard error.
bool DoInstallFromDirectory(const InstallRequest& request);

// The window road: the installer window of the window library, set by the
// program (the core has no window). Without it the window road is refused.
void Installer_SetWindowRoad(bool (*road)(const char* installFilesFolder));
