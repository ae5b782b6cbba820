// What the installation registers outside the install folder: the registry
// values of the install, the Start Menu shortcuts, the per-user start entry
// and the compatibility layers. installFolder is a Windows path ending with a
// backslash.
#pragma once

#include <string>

// "HKLM/Software/Quorvane/installdir" and, unless msi, the Uninstall values
// (display name, icon, publisher and the uninstall command).
void Installer_WriteInstallRegistryValues(const std::string& installFolder, bool msi);

// The Start Menu's "Programs\Quorvane" shortcuts of the control panel, the
// help page, the restore downloader and the restore client, titled from the
// installer's texts; a shortcut that exists already stays as it is.
void Installer_CreateStartMenuShortcuts(const std::string& installFilesFolder,
                                        const std::string& installFolder);

// The per-user start entry: the HKCU "Run/Quorvane" value and a desktop
// autostart entry ("Quorvane.desktop" in the profile's ".config\autostart"),
// both running the control panel with "-quiet".
void Installer_WritePerUserStartEntry(const std::string& installFolder);
// The autostart entry's Windows path.
std::string Installer_AutostartEntryPath();

// The compatibility layer "~ DPIUNAWARE" of the control panel and the two
// restore programs.
void Installer_SetCompatibilityLayers(const std::string& installFolder);

// When both the restore client's folder ("qvrecover") and its log folder
// ("qvlogs\qvrecover") of the data folder (with its trailing backslash)
// exist, gives each to its owner alone (0700), as the restore client keeps
// them: they hold a user's restores and logs. A folder that cannot be
// restricted (a link, another user's) is logged and left as it is.
void Installer_RestrictRestoreClientFolders(const std::string& dataFolder);
