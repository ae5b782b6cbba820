// The file system's link to the path translation of the host layer: suite
// paths (Windows form) to host paths and back, and host errors to Win32
// error numbers.
#pragma once

#include <cstdint>
#include <string>

namespace qvfspath {

// The host path of a suite path ("\\?\" prefixes dropped, drive letter
// mapped, "\" and "/" both separators). False when the path names no place
// on this host (an unknown drive, a UNC path).
bool ToHostPath(const std::string& suitePath, std::string* hostPath);

// The suite path of an absolute host path; false when no drive holds it.
bool ToSuitePath(const std::string& hostPath, std::string* suitePath);

// One host file name as the suite sees it.
std::string ToSuiteName(const std::string& hostName);

// True when the host path is the folder of a drive root (never a mount
// point to the suite).
bool IsDriveRootHostPath(const std::string& hostPath);

// Folders the shell names (suite form, no trailing separator).
enum class QvKnownFolder {
    kProgramFiles,   // CSIDL_PROGRAM_FILES
    kCommonAppData,  // CSIDL_COMMON_APPDATA
    kAppData,        // CSIDL_APPDATA of the current user
    kTemp,           // GetTempPath
    kWindows,        // GetWindowsDirectory
};
// False when the host has no answer.
bool GetKnownFolder(QvKnownFolder folder, std::string* suitePath);

// True when a folder reached at this host path is a mount point that the
// suite sees as a junction (a drive's own folder never is).
bool IsMountPointHostPath(const std::string& hostPath);

// The Win32 error number for an errno value, and for a path not found
// (2 when its folder exists, else 3).
uint32_t Win32ErrorFromErrno(int error);
uint32_t Win32ErrorForMissingPath(const std::string& hostPath);

}  // namespace qvfspath
