// The installed files: setting the earlier programs aside, copying the new
// files from the install-files folder (each earlier file set aside first),
// and putting the earlier files back when the copy fails. Folders are
// Windows paths ending with a backslash.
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
// True when it is set aside or was not there. The process notes what it set
// aside: only that comes back (Installer_PutProgramsBack).
bool Installer_MoveProgramAside(const std::string& installFolder, const char* name, int attempts);

// Puts every program of names that this process set aside back under its
// name, over whatever the failed installation left there. A set-aside copy
// this process did not make (left by an earlier run) is left alone, and the
// program of that name too. Each program whose move back was refused is
// added to notPutBack (may be null) by its path: it is missing then.
void Installer_PutProgramsBack(const std::string& installFolder,
                               const std::vector<const char*>& names,
                               std::vector<std::string>* notPutBack = nullptr);

// One copy of the installation: a whole file from source to destination,
// and the log text of its failure.
struct Installer_Copy {
    std::string source;
    std::string destination;
    const char* failureText;
};

// Every copy of the installation, in order: the files of
// Installer_FilesToInstall from the install-files folder, the engine also as
// its workers "qvupl_thread00.exe" to "qvupl_thread09.exe"; the 64-bit
// programs into "x64\" (the runtime as "msvcr100.dll", the engine and its
// workers "qvupl64_thread00.exe" to "qvupl64_thread09.exe", the file list
// creator); then the workers 10 to 19 of both engines, made from the
// installed engines.
std::vector<Installer_Copy> Installer_CopyPlan(const std::string& installFilesFolder,
                                               const std::string& installFolder);

// The names the copy writes in the install folder, in the plan's order
// (the 64-bit ones with their "x64\" folder).
std::vector<std::string> Installer_InstalledFileNames();

// Makes the copies of the plan in order. A copy whose source is not there is
// logged and passed over; a destination's missing folder is made (default
// security). Before each copy the file of that name already there is set
// aside under its set-aside name. True when every copy went through (the
// set-aside files stay until Installer_DeleteSetAsideFiles). False when a
// copy could not be made (or the earlier file set aside, or its folder
// made, or a folder stands in its place): failed then names each such
// destination, every file the copies wrote is deleted, each earlier file
// set aside is back under its name and the folders made are removed, so
// the install folder holds what it held before, save each earlier file
// whose move back was refused: notPutBack (may be null) names those.
bool Installer_CopyAll(const std::vector<Installer_Copy>& plan, std::vector<std::string>* failed,
                       std::vector<std::string>* notPutBack = nullptr);

// Installer_CopyAll of the whole Installer_CopyPlan.
bool Installer_CopyFilesToInstall(const std::string& installFilesFolder,
                                  const std::string& installFolder,
                                  std::vector<std::string>* failed,
                                  std::vector<std::string>* notPutBack = nullptr);

// Deletes the set-aside copies of every name the copy writes and of the
// programs, once the installation went through.
void Installer_DeleteSetAsideFiles(const std::string& installFolder,
                                   const std::vector<const char*>& programs);

// Tests only: forgets which programs this process set aside.
void Installer_ForgetSetAsideProgramsForTesting();

// Runs "<program>" option, waiting up to 120 s; logs logText, the command and
// its output (nothing when logText is null), or failureText and the command
// when it could not be run. True when it ran.
bool Installer_RunAndLog(const std::string& program, const char* option, bool captureStandardError,
                         const char* logText, const char* failureText);

// Writes the stop request "1" into the flag file.
void Installer_WriteFlag(const std::string& path);

// Ends what is left of the file list creator, the engine and its workers.
void Installer_KillLeftoverEngines();
