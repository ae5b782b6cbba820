// The install from the install-files folder: the administrator test, then
// one road: the window, or silently the account creation, the sign-in to an
// existing account, or the reinstallation of a computer that has its
// identity already.
#pragma once

#include "entry/qvinstallercommandline.h"

// True when the installation went through. Failures of the silent roads are
// logged and written to standard error.
bool DoInstallFromDirectory(const InstallRequest& request);

// A group install's account answer (JSON) names the cluster the account
// lives on ("clusterNum"): when the second-touch central authority
// (Installer_SecondTouchCaUrl, "https://caNNN...") names another, its three
// digits are replaced by the answer's, and both are logged. An answer
// without the value is logged and changes nothing.
void Installer_TakeClusterNumOfCreateReply(const char* reply);

// The window road: the installer window of the window library, set by the
// program (the core has no window). Without it the window road is refused.
void Installer_SetWindowRoad(bool (*road)(const char* installFilesFolder));
