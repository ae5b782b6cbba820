// The silent installation: turns the install-files folder into an installed,
// running suite, over an earlier installation when there is one.
#pragma once

#include <string>

// Stops the running programs, sets the earlier programs aside, registers the
// install, copies the new files, registers and starts the background
// service, waits for its settings file and starts the control panel. email
// (or "none") becomes the settings' account name. When a program cannot be
// set aside or a file cannot be copied, every file the installation replaced
// is put back, the files it added are gone, and the result is false; the
// earlier suite then runs again as before: the installer's pause and stop
// requests are lifted (the user's own pause is back), and the service, the
// control panel (which opens the tray program) and the restore client are
// started again when the installation had stopped them. What cannot be
// started again is logged and told by
// Installer_WhatStaysStoppedAfterFailedInstall. True when the installation
// went through.
bool Installer_SilentlyInstallAllFiles(const char* installFilesFolder, const char* email, bool msi);

// After Installer_SilentlyInstallAllFiles answered false: what of the
// earlier suite stays stopped and until when, one sentence each in the
// installer's language, or empty when everything the installation stopped
// runs again.
std::string Installer_WhatStaysStoppedAfterFailedInstall();
// For the installer window: while leave is true, a failed installation
// starts the earlier restore client again not at once but when the caller
// asks by Installer_ReopenRestoreClientAfterFailedInstall (after it told the
// failure: the restore client's window would open over the message), and
// Installer_WhatStaysStoppedAfterFailedInstall does not speak of it.
void Installer_LeaveRestoreClientReopenToCaller(bool leave);
// Starts the restore client a failed installation had stopped and left to
// the caller; true when it started or nothing was left. False (logged) when
// it could not be started; *stillClosed (may be null) then gets the sentence
// that says so in the installer's language.
bool Installer_ReopenRestoreClientAfterFailedInstall(std::string* stillClosed);

// The message of a failed installation: the text "install_failed_err" (the
// earlier installation was kept as it was), or, when a file of the earlier
// installation could not be put back, "install_failed_not_put_back_err"
// naming those files; followed after a blank line by
// Installer_WhatStaysStoppedAfterFailedInstall when it is not empty.
std::string Installer_FailedInstallMessage();

// Copies the installed engines to the workers 10 to 19 of both builds
// ("qvupl_thread10.exe".., "x64\qvupl64_thread10.exe"..), each earlier
// worker set aside first. True when every copy whose engine is installed
// went through; false (logged) when one failed: the earlier workers are
// then back as they were. Installer_SilentlyInstallAllFiles makes them
// within its own copy.
bool Installer_CopyExtraUploadThreadExecutables();

// Whether the installer window may leave its analysing page (asked every
// 1.8 s): true once the first scan's statistics say "good_for_installer" and
// either the remaining-backup statistics exist or 61 s passed since this
// process asked the service for them (once, by "updatestats_now_flag.txt");
// *statsReady is then true. True with *statsReady false when no statistics
// are there and the service program is missing from the install folder.
// False otherwise (*statsReady untouched).
bool Installer_FirstScanStatsAreReady(bool* statsReady);
// Tests only: forgets the request time.
void Installer_ForgetStatsRequestForTesting();
