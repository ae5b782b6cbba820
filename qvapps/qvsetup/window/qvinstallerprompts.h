// The installer's own message boxes: the plain error box and the box for a
// bad central-authority address, the two confirmations that offer to remove
// a previous state of this computer, and the "STOP!" confirmation before a
// windowed uninstallation. Texts are installer texts by key (English when the
// language lacks one); the uninstall confirmation, shown when the
// install-files folder is long gone, takes the control panel's texts when
// the suite's text file and settings file are there, else built-in English.
// The boxes are owned by the installer window once it exists.
#pragma once

#include <string>

class QWidget;

// The owner of the boxes (the installer window; null before it exists).
void Installer_SetPromptOwner(QWidget* owner);

void Installer_ShowErrorBox(const char* titleKey, const char* messageKey);
// The same for a message already in the installer's language.
void Installer_ShowErrorMessage(const char* titleKey, const std::string& message);
void Installer_ShowBadClusterAuthorityUrlBox(const char* detail);
// True unless the user pressed Cancel. dataCentreCode is 6 or 7.
bool Installer_ConfirmRemovePreviousHostState(int dataCentreCode);
bool Installer_ConfirmRemovePreviousAccountAssociation();
bool Installer_ConfirmUninstall();
// The entry's own box (the usage, "VERSION: ..."): no owner, caption
// "qvsetup", top-most, OK. Where no screen can be had (no display named
// in the environment) the text goes to standard output instead.
void Installer_ShowProgramBox(const std::string& text);

// What the uninstall confirmation shows.
struct UninstallBoxTexts {
    std::string caption;
    std::string message;  // line breaks as "\r\n"
    std::string okCaption;
    std::string cancelCaption;
    std::string link;  // "" for none
};
UninstallBoxTexts Installer_UninstallBoxTexts();
