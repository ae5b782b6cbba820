#include "qvhost.h"

#include <unistd.h>

#include <cstdlib>

#include "qvdrives.h"
#include "qvknownfolders.h"

namespace qvhost {

std::string GetHostRoot() {
    const char* env = std::getenv("QV_HOST_ROOT");
    std::string root = (env != nullptr && env[0] != '\0') ? env : "/etc/quorvane";
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

std::string HostRootPath(const std::string& name) {
    std::string root = GetHostRoot();
    if (root != "/") {
        root += '/';
    }
    return root + name;
}

std::string GetHostName() {
    char buffer[302] = {};
    if (gethostname(buffer, 300) != 0) {
        return std::string();
    }
    return buffer;
}

void ReloadHostTables() {
    ReloadDriveTable();
    ReloadKnownFolderTable();
}

}  // namespace qvhost
