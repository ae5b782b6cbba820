/*
 * Thin bridge from the qvfspath interface to qvhost, passing path, name and error conversions
 * straight through. The logic added here classifies host paths as drive roots or mount points and
 * maps one known-folder enum onto another.
 */
#include "qvfspath.h"

#include "qvdrives.h"
#include "qvknownfolders.h"
#include "qvpaths.h"
#include "qvwinerror.h"

namespace qvfspath {

bool ToHostPath(const std::string& suitePath, std::string* hostPath) {
    return qvhost::WindowsPathToHost(suitePath, hostPath);
}

bool ToSuitePath(const std::string& hostPath, std::string* suitePath) {
    return qvhost::HostPathToWindows(hostPath, suitePath);
}

std::string ToSuiteName(const std::string& hostName) {
    return qvhost::HostNameToWindowsName(hostName);
}

bool IsDriveRootHostPath(const std::string& hostPath) {
    // Holding the shared_ptr keeps this table alive for the whole loop.
    std::shared_ptr<const qvhost::QvDriveTable> drives = qvhost::GetDriveTable();
    if (drives != nullptr) {
        for (const qvhost::QvDrive& drive : *drives) {
            // Exact string match: with a hostFolder of "/mnt/c", the path "/mnt/c/" is not a root.
            if (drive.hostFolder == hostPath) {
                return true;
            }
        }
    }
    // "/" counts as a root even when the table is null or no drive maps to it.
    return hostPath == "/";
}

bool IsMountPointHostPath(const std::string& hostPath) {
    // Drive roots are excluded first, so a mounted drive folder is reported only as a root.
    return !IsDriveRootHostPath(hostPath) && qvhost::IsMountPoint(hostPath);
}

bool GetKnownFolder(QvKnownFolder folder, std::string* suitePath) {
    // A value matching no case below resolves as ProgramFiles.
    qvhost::QvKnownFolder which = qvhost::QvKnownFolder::ProgramFiles;
    switch (folder) {
        case QvKnownFolder::kProgramFiles:
            which = qvhost::QvKnownFolder::ProgramFiles;
            break;
        case QvKnownFolder::kCommonAppData:
            which = qvhost::QvKnownFolder::ProgramData;
            break;
        case QvKnownFolder::kAppData:
            which = qvhost::QvKnownFolder::AppData;
            break;
        case QvKnownFolder::kTemp:
            which = qvhost::QvKnownFolder::Temp;
            break;
        case QvKnownFolder::kWindows:
            which = qvhost::QvKnownFolder::Windows;
            break;
    }
    *suitePath = qvhost::GetKnownFolderPath(which);
    // An empty path signals failure, and by then *suitePath has already been overwritten.
    return !suitePath->empty();
}

uint32_t Win32ErrorFromErrno(int error) {
    return qvhost::Win32ErrorFromErrno(error);
}

uint32_t Win32ErrorForMissingPath(const std::string& hostPath) {
    return qvhost::Win32ErrorForMissingPath(hostPath);
}

}  // namespace qvfspath
