// The uninstallation: the suite's programs stopped, its service, registry
// entries, Start Menu folder, data folder and install folder removed.
#pragma once

// Removes the suite from this computer. Refused (false, a line on standard
// error, nothing changed) for a user who is no administrator; false also when
// the service program cannot be set aside, after the programs were asked to
// stop. The install folder, the data folder and the data folder's
// "Quorvane" parent are deleted only when the folder guard finds them the
// suite's, decided before the uninstallation changes anything. True when it
// went through.
bool Installer_SilentlyUnInstallAllFiles();

// Deletes every Uninstall entry whose display name is "Quorvane" and whose
// publisher is "Quorvane, Inc" (an MSI package keeps its own). True.
bool Installer_DeleteOldUninstallEntries(int viewFlags);

// The "-douninstall" job: the silent uninstallation, or (with a window) the
// confirmation first; without a confirmation set (a program without
// windows) the windowed form is refused on standard error. A confirmation
// the user cancels removes nothing and is no failure (true).
bool Installer_Uninstall(bool silent);
// The confirmation of the windowed uninstallation (true: go on), set by the
// program.
void Installer_SetUninstallConfirmation(bool (*confirm)());
