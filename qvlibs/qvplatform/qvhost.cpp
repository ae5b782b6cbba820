/*
 * Finds the folder that holds the suite's host configuration and builds paths inside it, taking
 * the environment afresh on each call. The host's name is instead looked up once and kept, behind
 * a test override guarded by a mutex.
 */
#include "qvhost.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "qvdrives.h"
#include "qvknownfolders.h"

namespace qvhost {

std::string GetHostRoot() {
    const char* env = std::getenv("QV_HOST_ROOT");
    std::string root = (env != nullptr && env[0] != '\0') ? env : "/etc/quorvane";
    // The size test spares the last slash, so "///" ends as "/" and not as an empty root.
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

namespace {

std::mutex g_hostNameMutex;
std::string g_testHostName;

}  // namespace

std::string GetHostName() {
    {
        std::lock_guard<std::mutex> lock(g_hostNameMutex);
        if (!g_testHostName.empty()) {
            return g_testHostName;
        }
    }
    static const std::string name = [] {
        // A cut name may come back unterminated; the zeroed bytes past the 300 offered end the
        // string.
        char buffer[302] = {};
        return gethostname(buffer, 300) == 0 ? std::string(buffer) : std::string();
    }();
    return name;
}

void SetHostNameForTesting(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_hostNameMutex);
    g_testHostName = name;
}

void ReloadHostTables() {
    ReloadDriveTable();
    ReloadKnownFolderTable();
}

}  // namespace qvhost
