// Host side of the attached-volume query: the space and the facts of the
// volume that holds a Windows path, from the drive table (qvdrives.h) and
// statvfs of the drive's host folder. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "qvdrives.h"

namespace qvhost {

// GetDiskFreeSpaceEx: bytes free to the caller, total bytes, and free bytes
// for all users of the volume that holds the path. False, with the Win32 error
// number in *win32Error (may be null), when the path's drive is not in the
// table or its folder cannot be examined.
struct QvVolumeSpace {
    int64_t freeBytesToCaller = 0;
    int64_t totalBytes = 0;
    int64_t totalFreeBytes = 0;
};
bool GetDiskFreeSpaceOfPath(const std::string& windowsPath, QvVolumeSpace* space,
                            uint32_t* win32Error);

// GetVolumeInformation: the file-system name, label, serial number and
// read-only flag of the path's drive (read-only also when the host mounted
// the folder read-only). False when the drive is not in the table or its
// folder is gone.
struct QvVolumeFacts {
    std::string fileSystem;
    std::string label;
    uint32_t serialNumber = 0;
    bool readOnly = false;
};
bool GetVolumeInformationOfPath(const std::string& windowsPath, QvVolumeFacts* facts);

// GetDriveType for a path: the type of the drive named by its first letter,
// NoRootDir when the path names no drive of the table.
QvDriveType GetDriveTypeOfPath(const std::string& windowsPath);

}  // namespace qvhost
