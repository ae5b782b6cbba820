// The silent installation: turns the install-files folder into an installed,
// running suite, over an earlier installation when there is one.
#pragma once

// Stops the running programs, sets the earlier programs aside, registers the
// install, copies the new files, registers and starts the background
// service, waits for its settings file and starts the control panel. email
// (or "none") becomes the settings' account name. When a program cannot be
// set aside or a file cannot be copied, every file the installation replaced
// is put back, the files it added are gone, and the result is false. True
// when the installation went through.
bool Installer_SilentlyInstallAllFiles(const char* installFilesFolder, const char* email, bool msi);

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
