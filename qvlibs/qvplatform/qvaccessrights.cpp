#include "qvaccessrights.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "qvfspath.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

constexpr uint32_t kErrorNoneMapped = 1332;
constexpr uint32_t kErrorPathNotFound = 3;

bool HostPathOf(const std::string& windowsPath, std::string* host, uint32_t* error) {
    if (!qvfspath::ToHostPath(windowsPath, host)) {
        *error = kErrorPathNotFound;
        return false;
    }
    return true;
}

// The host user an account name stands for; false when there is none.
bool FindAccount(const std::string& accountName, uid_t* uid, gid_t* gid, std::string* user) {
    std::string name = accountName;
    size_t slash = name.find_last_of('\\');
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    if (strcasecmp(name.c_str(), "SYSTEM") == 0 || strcasecmp(name.c_str(), "LocalSystem") == 0) {
        name = "root";
    }
    if (name.empty()) {
        return false;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    *user = found->pw_name;
    return true;
}

bool AccountIsInGroup(const std::string& user, gid_t primary, gid_t group) {
    if (primary == group) {
        return true;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(user.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user.c_str(), primary, groups.data(), &count) < 0) {
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == group) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool CheckReadAccessOfThisProcess(const std::string& windowsPath, bool* granted, uint32_t* error) {
    std::string host;
    if (!HostPathOf(windowsPath, &host, error)) {
        return false;
    }
    struct stat facts;
    if (lstat(host.c_str(), &facts) != 0) {
        *error = Win32ErrorFromErrno(errno);
        return false;
    }
    *granted = faccessat(AT_FDCWD, host.c_str(), R_OK, AT_EACCESS) == 0;
    return true;
}

bool GetEffectiveRightsOfAccount(const std::string& accountName, const std::string& windowsPath,
                                 uint32_t* rights, uint32_t* error) {
    std::string host;
    if (!HostPathOf(windowsPath, &host, error)) {
        return false;
    }
    struct stat facts;
    if (stat(host.c_str(), &facts) != 0) {
        *error = Win32ErrorFromErrno(errno);
        return false;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
    if (!FindAccount(accountName, &uid, &gid, &user)) {
        *error = kErrorNoneMapped;
        return false;
    }
    bool mayRead;
    if (uid == 0) {
        mayRead = true;
    } else if (uid == facts.st_uid) {
        mayRead = (facts.st_mode & S_IRUSR) != 0;
    } else if (AccountIsInGroup(user, gid, facts.st_gid)) {
        mayRead = (facts.st_mode & S_IRGRP) != 0;
    } else {
        mayRead = (facts.st_mode & S_IROTH) != 0;
    }
    *rights = mayRead ? kFileGenericRead : 0;
    return true;
}

}  // namespace qvhost
