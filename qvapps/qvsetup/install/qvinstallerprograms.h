// The installed files: setting the earlier programs aside, copying the new
// files from the install-files folder, and putting the earlier programs back
// when the copy fails. Folders are Windows paths ending with a backslash.
#pragma once

#include <string>
#include <vector>

// The files copied from the install-files folder into the install folder,
// in order, under the same names.
const std::vector<const char*>& Installer_FilesToInstall();

// "<path>.aside".
std::string Installer_SetAsideName(const std::string& path);

// Moves the program to its set-aside name (an older set-aside copy is
// replaced), trying up to attempts times, 500 ms apart on the process clock.
// True when it is set aside or was not there.
bool Installer_MoveProgramAside(const std::string& installFolder, const char* name, int attempts);

// Puts every program of names whose set-aside copy exists back under its
// name, over whatever the failed installation left there.
void Installer_PutProgramsBack(const std::string& installFolder,
                               const std::vector<const char*>& names);

// Copies every file of Installer_FilesToInstall that the install-files
// folder holds into the install folder, the engine also as the workers
// "qvupl_thread00.exe" to "qvupl_thread09.exe". A file the install-files
// folder does not hold is logged and passed over. False when a file that is
// there could not be copied; failed then names each such destination.
bool Installer_CopyFilesToInstall(const std::string& installFilesFolder,
                                  const std::string& installFolder,
                                  std::vector<std::string>* failed);

// Runs "<program>" option, waiting up to 120 s; logs logText, the command and
// its output (nothing when logText is null), or failureText and the command
// when it could not be run.
void Installer_RunAndLog(const std::string& program, const char* option, bool captureStandardError,
                         const char* logText, const char* failureText);

// Writes the stop request "1" into the flag file.
void Installer_WriteFlag(const std::string& path);

// Ends what is left of the file list creator, the engine and its workers.
void Installer_KillLeftoverEngines();
