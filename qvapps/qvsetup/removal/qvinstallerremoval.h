// Forgetting an earlier installation, and the guard in front of every
// recursive deletion the installer makes.
#pragma once

#include <initializer_list>

// Makes this computer forget its earlier installation: the install file and
// the public key of the install folder are moved aside to
// "<name>.<pid>.aside"; the data folder's "qvbackup" is deleted (what cannot
// be deleted ends up under its ".<pid>.aside" name), "qvreports" and
// "qvnotifications" are deleted, and so are the settings file and the status
// file. Every missing item is passed over; nothing is logged or reported.
void RemovePreviousInstallState();

// True when the folder (a Windows path) may be deleted with everything in it:
// it is not a drive root, a share's root, a folder directly below a drive
// root, one of the system's own folders (the Windows folder, Program Files,
// ProgramData, the users' folder, the temporary folder, the user's own
// folders) or a folder holding one, nor any user's profile or a folder
// directly in a profile, and it holds at least one of the marker names (a file or a
// folder the suite makes there). A refusal is logged with its reason.
bool Installer_FolderIsSafeToRemove(const char* folder, std::initializer_list<const char*> markers);

// Installer_FolderIsSafeToRemove with the install folder's marks (the
// install file, the engine, the service program, the installer).
bool Installer_InstallFolderIsTheSuites(const char* folder);

// Cleans up after a registration with the account failed: forgets the
// earlier installation's state, deletes the install folder (only when it is
// the suite's, by Installer_FolderIsSafeToRemove) and the Uninstall values.
// Stops no program; keeps the service, the "installdir" value and the
// per-user start entry.
void Installer_RemoveFailedInstallation();
