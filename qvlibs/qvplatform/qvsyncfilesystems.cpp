#include "qvsyncfilesystems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "qvfs.h"
#include "qvfspath.h"

bool QvSyncFileSystemsOf(const std::vector<std::string>& suitePaths) {
    if (QvFileSystem::Current() != QvFileSystem::Default()) {
        return true;
    }
    std::set<dev_t> synced;
    bool ok = true;
    for (const std::string& path : suitePaths) {
        std::string host;
        struct stat facts {};
        // Only plain files and folders are opened: never a device or a pipe.
        if (!qvfspath::ToHostPath(path, &host) || lstat(host.c_str(), &facts) != 0 ||
            !(S_ISREG(facts.st_mode) || S_ISDIR(facts.st_mode)) || synced.count(facts.st_dev) != 0) {
            continue;
        }
        const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        if (fstat(fd, &opened) == 0) {
            ok = syncfs(fd) == 0 && ok;
            synced.insert(opened.st_dev);
        }
        close(fd);
    }
    return ok;
}
