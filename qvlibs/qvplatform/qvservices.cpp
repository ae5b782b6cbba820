/*
 * Checks service names and texts, turns a registered program path into a host path, and picks the
 * service manager of this process. The systemd and the sandbox manager both run these checks
 * before they write a record. The manager is chosen on each GetServiceManager call, under one
 * mutex, and kept while the host root stays the same. One set for testing goes before that choice
 * and is not owned here.
 */
#include "qvservices.h"

#include <cstdlib>
#include <mutex>

#include "qvhost.h"
#include "qvpaths.h"
#include "qvprocess.h"
#include "qvservicesinternal.h"

namespace qvhost {

namespace {

std::mutex g_managerMutex;
QvServiceManager* g_managerForTesting = nullptr;
std::unique_ptr<QvServiceManager> g_manager;
std::string g_managerRoot;  // "" for systemd, else the sandbox's host root
bool g_managerMade = false;

bool HostRootIsTheMachines() {
    const char* root = std::getenv("QV_HOST_ROOT");
    return root == nullptr || *root == '\0';
}

}  // namespace

bool IsValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 80) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string HostProgramOfBinaryPath(const std::string& binaryPath) {
    std::string path = binaryPath;
    // "C:\a b\c.exe" in quotes loses them; "C:\c.exe" -x keeps its quotes and so gives an empty
    // result below.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
        path = path.substr(1, path.size() - 2);
    }
    if (path.empty() || path.find('"') != std::string::npos) {
        return "";
    }
    if (path[0] == '/') {
        return path;
    }
    std::string host;
    return WindowsPathToHost(path, &host) ? host : "";
}

bool HoldsControlCharacter(const std::string& text) {
    // Unsigned, since UTF-8 bytes from 128 up would be negative as signed char and pass for
    // control characters.
    for (unsigned char c : text) {
        if (c < 32 || c == 127) {
            return true;
        }
    }
    return false;
}

QvServiceManager* GetServiceManager() {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    if (g_managerForTesting != nullptr) {
        return g_managerForTesting;
    }
    const std::string root = HostRootIsTheMachines() ? "" : GetHostRoot();
    // A change of root destroys the old manager, so pointers from earlier calls end with it.
    if (!g_managerMade || root != g_managerRoot) {
        g_manager = root.empty() ? MakeSystemdServiceManager("/etc/systemd/system", "systemctl")
                                 : MakeSandboxServiceManager(root);
        g_managerRoot = root;
        g_managerMade = true;
    }
    return g_manager.get();
}

QvServiceManager* SetServiceManagerForTesting(QvServiceManager* manager) {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    QvServiceManager* previous = g_managerForTesting;
    g_managerForTesting = manager;
    return previous;
}

}  // namespace qvhost
