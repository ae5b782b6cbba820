#include "qvfspath.h"

#include <cerrno>

namespace qvfspath {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

bool ToHostPath(const std::string& suitePath, std::string* hostPath) {
    std::string path = suitePath;
    if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
        return false;
    }
    if (path.rfind("\\\\?\\", 0) == 0) {
        path.erase(0, 4);
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        return false;
    }
    if (HasDrive(path)) {
        if (path[0] != 'C' && path[0] != 'c') {
            return false;
        }
        path.erase(0, 2);
        if (path.empty()) {
            path = "/";
        }
    }
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    *hostPath = path;
    return true;
}

bool ToSuitePath(const std::string& hostPath, std::string* suitePath) {
    if (hostPath.empty() || hostPath[0] != '/') {
        return false;
    }
    std::string path = "C:" + hostPath;
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    *suitePath = path;
    return true;
}

std::string ToSuiteName(const std::string& hostName) { return hostName; }

bool IsDriveRootHostPath(const std::string& hostPath) { return hostPath == "/"; }

bool GetKnownFolder(QvKnownFolder folder, std::string* suitePath) {
    switch (folder) {
        case QvKnownFolder::kProgramFiles:
            *suitePath = "C:\\Program Files";
            return true;
        case QvKnownFolder::kCommonAppData:
            *suitePath = "C:\\ProgramData";
            return true;
        case QvKnownFolder::kAppData:
            *suitePath = "C:\\Users\\user\\AppData\\Roaming";
            return true;
        case QvKnownFolder::kTemp:
            *suitePath = "C:\\tmp";
            return true;
        case QvKnownFolder::kWindows:
            *suitePath = "C:\\Windows";
            return true;
    }
    return false;
}

uint32_t Win32ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EISDIR:
            return 5;
        case EBADF:
            return 6;
        case ENOMEM:
            return 8;
        case EXDEV:
            return 17;
        case EROFS:
            return 19;
        case EBUSY:
        case ETXTBSY:
            return 32;
        case EEXIST:
            return 80;
        case EINVAL:
            return 87;
        case ENOSPC:
        case EDQUOT:
            return 112;
        case ENOTEMPTY:
            return 145;
        case ENAMETOOLONG:
            return 206;
        case EIO:
            return 1117;
        case ELOOP:
            return 1921;
        default:
            return 31;
    }
}

}  // namespace qvfspath
