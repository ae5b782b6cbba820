/*
 * Answers space, facts and drive-type questions about the volume that holds a Windows path. Space
 * is measured by statvfs on the translated path itself, so that path has to exist on the host.
 * Facts and type start from the drive letter instead, and the facts also need the drive's host
 * folder to be there. Results go into the caller's struct after the checks have passed, and
 * nothing is kept between calls.
 */
#include "qvhostvolumes.h"

#include <errno.h>
#include <sys/statvfs.h>

#include "qvpaths.h"
#include "qvwinerror.h"

namespace qvhost {
namespace {

// Only the first two characters after the prefix is stripped decide, so "C:" and "C:\no\such" name
// the same drive. A relative or UNC path has no colon there and fails before the table is asked.
bool DriveOfPath(const std::string& windowsPath, QvDrive* drive) {
    std::string path = StripLongPathPrefix(windowsPath);
    if (path.size() < 2 || path[1] != ':') {
        return false;
    }
    return FindDrive(path[0], drive);
}

}  // namespace

bool GetDiskFreeSpaceOfPath(const std::string& windowsPath, QvVolumeSpace* space,
                            uint32_t* win32Error) {
    std::string host;
    if (space == nullptr || !WindowsPathToHost(windowsPath, &host)) {
        if (win32Error != nullptr) {
            *win32Error = ERROR_PATH_NOT_FOUND;
        }
        return false;
    }
    struct statvfs st;
    if (statvfs(host.c_str(), &st) != 0) {
        if (win32Error != nullptr) {
            *win32Error = Win32ErrorFromErrno(errno);
        }
        return false;
    }
    // statvfs counts blocks in f_frsize units; f_bsize stands in when the file system reports 0.
    // With a unit of 4096, 1000 blocks make 4096000 bytes.
    const int64_t unit = static_cast<int64_t>(st.f_frsize != 0 ? st.f_frsize : st.f_bsize);
    space->totalBytes = static_cast<int64_t>(st.f_blocks) * unit;
    space->totalFreeBytes = static_cast<int64_t>(st.f_bfree) * unit;
    space->freeBytesToCaller = static_cast<int64_t>(st.f_bavail) * unit;
    return true;
}

bool GetVolumeInformationOfPath(const std::string& windowsPath, QvVolumeFacts* facts) {
    QvDrive drive;
    if (facts == nullptr || !DriveOfPath(windowsPath, &drive)) {
        return false;
    }
    struct statvfs st;
    if (statvfs(drive.hostFolder.c_str(), &st) != 0) {
        return false;
    }
    facts->fileSystem = drive.fileSystem;
    facts->label = drive.label;
    facts->serialNumber = drive.serialNumber;
    facts->readOnly = drive.readOnly || (st.f_flag & ST_RDONLY) != 0;
    return true;
}

QvDriveType GetDriveTypeOfPath(const std::string& windowsPath) {
    std::string path = StripLongPathPrefix(windowsPath);
    if (path.size() < 2 || path[1] != ':') {
        return QvDriveType::NoRootDir;
    }
    return GetDriveTypeOfLetter(path[0]);
}

}  // namespace qvhost
