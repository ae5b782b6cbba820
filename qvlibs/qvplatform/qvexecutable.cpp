/*
 * Copies the three execute bits of one file's mode to another, and skips chmod when they already
 * agree.
 */
#include "qvexecutable.h"

#include <sys/stat.h>

#include "qvpaths.h"

namespace qvhost {

bool CopyExecutePermission(const std::string& fromWindowsPath, const std::string& toWindowsPath) {
    std::string from;
    std::string to;
    if (!WindowsPathToHost(fromWindowsPath, &from) || !WindowsPathToHost(toWindowsPath, &to)) {
        return false;
    }
    struct stat source;
    struct stat target;
    if (stat(from.c_str(), &source) != 0 || stat(to.c_str(), &target) != 0) {
        return false;
    }
    const mode_t execute = source.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
    if ((target.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == execute) {
        return true;
    }
    // 07777 drops the file-type bits. With source 0700 and target 0655, clearing gives 0644 and
    // adding 0100 gives 0744.
    mode_t mode = (target.st_mode & 07777 & ~(S_IXUSR | S_IXGRP | S_IXOTH)) | execute;
    return chmod(to.c_str(), mode) == 0;
}

}  // namespace qvhost
