/*
 * Answers who may read a file, and reads or sets full access for well-known accounts, using the
 * host's owner, group and mode bits. Calls that take a path translate it through HostPathOf first,
 * and FindAccount resolves account names. Failures return false with a Win32 code in *error, while
 * a refused read is a successful call with a negative verdict. No state is kept between calls.
 */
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
    // The strings of the entry live in this buffer, so the name must be copied out before
    // returning.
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
    // When the list is too short, the call fails and puts the needed number in count; one retry
    // with that size follows.
    if (getgrouplist(user.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user.c_str(), primary, groups.data(), &count) < 0) {
            return false;
        }
    }
    // Stops at count, not at the vector's size: the unused entries are 0 and would match group 0.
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
    // Separates a path that cannot be examined, which is an error, from one that exists but may
    // not be read, which is a verdict.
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
    // Root reads whatever the mode. Otherwise the first class that matches decides alone: with
    // mode 0044 the owner gets 0 although others may read.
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

bool LookupAccountUserId(const std::string& accountName, uint32_t* userId, uint32_t* error) {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
    if (!FindAccount(accountName, &uid, &gid, &user)) {
        *error = kErrorNoneMapped;
        return false;
    }
    *userId = static_cast<uint32_t>(uid);
    return true;
}

namespace {

// The mode has a single set of bits for others, so these accounts cannot be told apart: granting
// only kAccountGuests (64) reads back as all ten accounts (1023).
constexpr uint32_t kEveryUserAccounts = kAccountEveryone | kAccountInteractive | kAccountUsers |
                                        kAccountPowerUsers | kAccountGuests |
                                        kAccountAuthenticatedUsers;

// The mode bits of full access for one class (owner 6, group 3, others 0).
mode_t FullAccessBits(bool isFolder, int shift) {
    return static_cast<mode_t>((isFolder ? 07 : 06) << shift);
}

bool FactsOf(const std::string& windowsPath, struct stat* facts, uint32_t* error) {
    std::string host;
    if (!HostPathOf(windowsPath, &host, error)) {
        return false;
    }
    if (lstat(host.c_str(), facts) != 0) {
        *error = Win32ErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace

bool SetFullAccessAccounts(const std::string& windowsPath, uint32_t accounts, uint32_t* error) {
    std::string host;
    if (!HostPathOf(windowsPath, &host, error)) {
        return false;
    }
    // O_PATH needs no read right on the object, and with O_NOFOLLOW it opens a link itself instead
    // of failing, hence the link test below. Holding the descriptor ties the check and the change
    // to one object.
    int fd = open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
        return false;
    }
    struct stat facts;
    if (fstat(fd, &facts) != 0 || S_ISLNK(facts.st_mode)) {
        close(fd);
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    const bool isFolder = S_ISDIR(facts.st_mode);
    // Starts without the access bits, so a class not granted below loses its access. Given only
    // kAccountCreatorOwner, a 0755 file keeps 0111 and gains 0600, ending as 0711; a 0755 folder
    // ends as 0700.
    mode_t mode = facts.st_mode & 07000;
    if (!isFolder) {
        mode |= facts.st_mode & 0111;
    }
    const bool everyUser = (accounts & kEveryUserAccounts) != 0;
    // The owner is judged by the owner bits alone, so an every-user account has to set all three
    // classes.
    if (everyUser || (accounts & kAccountCreatorOwner) != 0) {
        mode |= FullAccessBits(isFolder, 6);
    }
    if (everyUser || (accounts & kAccountCreatorGroup) != 0) {
        mode |= FullAccessBits(isFolder, 3);
    }
    if (everyUser) {
        mode |= FullAccessBits(isFolder, 0);
    }
    // fchmod does not take an O_PATH descriptor; the descriptor's own entry
    // in /proc names exactly the object examined above.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool changed = chmod(self.c_str(), mode) == 0;
    // Saved before close, which may overwrite errno.
    const int chmodError = errno;
    close(fd);
    if (!changed) {
        *error = Win32ErrorFromErrno(chmodError);
        return false;
    }
    return true;
}

bool GetFullAccessAccounts(const std::string& windowsPath, uint32_t* accounts, uint32_t* error) {
    struct stat facts;
    if (!FactsOf(windowsPath, &facts, error)) {
        return false;
    }
    const bool isFolder = S_ISDIR(facts.st_mode);
    auto full = [&](int shift) {
        const mode_t bits = FullAccessBits(isFolder, shift);
        // Every bit of the class must be set. A 0755 folder is full for its owner only, so it
        // reads as 2 + 32 + 512 = 546.
        return (facts.st_mode & bits) == bits;
    };
    uint32_t named = kAccountAdministrators | kAccountLocalSystem;
    if (full(0)) {
        named |= kEveryUserAccounts;
    }
    if (full(6)) {
        named |= kAccountCreatorOwner;
    }
    if (full(3)) {
        named |= kAccountCreatorGroup;
    }
    *accounts = named;
    return true;
}

}  // namespace qvhost
