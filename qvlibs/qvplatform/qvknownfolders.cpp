/*
 * Keeps the table of base folders and builds known-folder paths from it. The first request loads
 * the defaults, lays the host root's JSON file over them and hands out a shared, read-only table
 * through a cache. Parsing works on a copy, so a refused file changes nothing in the caller's
 * table; the loader then strips the host folders itself. Profile, AppData and the other per-user
 * folders are not stored but composed on each call.
 */
#include "qvknownfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "qvhost.h"
#include "qvhostjson.h"
#include "qvhosttable.h"

namespace qvhost {
namespace {

// The separator after the colon is required: "C:" and "C:Temp" are refused, as is a UNC path,
// which starts with no letter.
bool IsDrivePath(const std::string& path) {
    return path.size() >= 3 &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::string CleanWindowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    // Stopping at three characters keeps the separator of a drive root: "C:\" stays as it is,
    // while "D:/Profiles/" becomes "D:\Profiles".
    while (path.size() > 3 && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

std::string CleanHostPath(std::string path) {
    // The host root "/" keeps its only slash, and an empty path, meaning no host folder, stays
    // empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The error text doubles as the refusal flag: it is cleared first, and whatever is in it at the
// end decides whether the host folders are dropped. A table is returned in either case.
std::shared_ptr<const QvKnownFolderTable> LoadTable(std::string* error) {
    error->clear();
    auto table = std::make_shared<QvKnownFolderTable>(DefaultKnownFolderTable());
    std::string path = HostRootPath(kKnownFolderTableFileName);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only a table that is not there leaves the defaults; one that is
        // there but cannot be read is refused like a malformed one.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
            return table;
        }
        *error = path + ": cannot be read";
    } else {
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) {
            *error = path + ": cannot be read";
        } else if (!ParseKnownFolderTable(text.str(), table.get(), error)) {
            *error = path + ": " + *error;
        }
    }
    if (!error->empty()) {
        // Refused: the folders keep their Windows paths but take no host
        // folders of their own, so they lie on their drives as any other
        // path does, never in the machine's own folders behind the table's
        // back.
        for (QvKnownFolderEntry& entry : *table) {
            entry.hostPath.clear();
        }
    }
    return table;
}

const QvKnownFolderEntry* FindEntry(const QvKnownFolderTable& table, const char* id) {
    for (const QvKnownFolderEntry& e : table) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// Never destroyed: safe in exit paths.
QvHostTableCache<QvKnownFolderTable>& Cache() {
    // The loader runs through the cache, not here; replacing a table therefore goes through Reload
    // or the cache's own checks.
    static auto* cache = new QvHostTableCache<QvKnownFolderTable>(LoadTable);
    return *cache;
}

}  // namespace

QvKnownFolderTable DefaultKnownFolderTable() {
    return {
        {"ProgramData", "C:\\ProgramData", "/var/lib"},
        {"ProgramFiles", "C:\\Program Files", "/opt"},
        {"Users", "C:\\Users", "/home"},
        {"Temp", "C:\\Windows\\Temp", "/tmp"},
        {"Windows", "C:\\Windows", ""},
    };
}

bool ParseKnownFolderTable(const std::string& jsonText, QvKnownFolderTable* table,
                           std::string* error) {
    std::string ignored;
    // Lets a caller pass null for the reason without a test at each failure below.
    std::string& why = error != nullptr ? *error : ignored;
    // The last argument turns exceptions off, so bad syntax yields a discarded value that the next
    // line tests.
    nlohmann::json doc = nlohmann::json::parse(jsonText, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        why = "not a JSON object";
        return false;
    }
    // Entries are changed in this copy and written back after the last one passes. A good "Temp"
    // followed by a bad "Users" thus leaves *table as it was.
    QvKnownFolderTable result = *table;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        QvKnownFolderEntry* entry = nullptr;
        for (QvKnownFolderEntry& e : result) {
            if (e.id == it.key()) {
                entry = &e;
            }
        }
        // Profile is the one id accepted without a default entry. Its pointer is taken after
        // push_back, since growing the vector may move the entries, and it is looked up anew for
        // each key.
        if (entry == nullptr && it.key() == "Profile") {
            result.push_back({"Profile", "", ""});
            entry = &result.back();
        }
        if (entry == nullptr || !it.value().is_object()) {
            why = "unknown or malformed entry \"" + it.key() + "\"";
            return false;
        }
        const nlohmann::json& value = it.value();
        std::string wrong;
        if (!ReadOptionalString(value, "windows", &entry->windowsPath, &wrong) ||
            !ReadOptionalString(value, "host", &entry->hostPath, &wrong)) {
            why = it.key() + ": " + wrong;
            return false;
        }
        // A member that is absent skips its check and keeps the value already in the entry, so
        // {"host": "/srv/tmp/"} for Temp changes the host folder alone.
        if (value.contains("windows")) {
            std::string windows = entry->windowsPath;
            if (!IsDrivePath(windows)) {
                why = it.key() + ": \"windows\" must be a drive path such as C:\\Folder";
                return false;
            }
            entry->windowsPath = CleanWindowsPath(windows);
        }
        if (value.contains("host")) {
            std::string host = entry->hostPath;
            if (!host.empty() && host[0] != '/') {
                why = it.key() + ": \"host\" must be an absolute host folder";
                return false;
            }
            entry->hostPath = CleanHostPath(host);
        }
        // Catches a new Profile entry given with a host folder alone: it has no default Windows
        // path to fall back on.
        if (entry->windowsPath.empty()) {
            why = it.key() + ": needs a \"windows\" path";
            return false;
        }
    }
    *table = result;
    return true;
}

std::shared_ptr<const QvKnownFolderTable> GetKnownFolderTable() {
    return Cache().Get();
}

void ReloadKnownFolderTable() {
    Cache().Reload();
}

std::string KnownFolderTableError() {
    return Cache().Error();
}

std::string GetCurrentUserName() {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    // A user id without a password entry gives a result of 0 with found null, so both are tested.
    // The name lies in the local buffer and is copied into the returned string before that goes
    // away.
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return found->pw_name;
    }
    return "SYSTEM";
}

std::string GetKnownFolderPath(QvKnownFolder folder) {
    // One table is held for the whole call, so a reload on another thread can neither free it nor
    // mix old and new entries in one path.
    std::shared_ptr<const QvKnownFolderTable> table = GetKnownFolderTable();
    auto base = [&](const char* id) {
        const QvKnownFolderEntry* e = FindEntry(*table, id);
        return e != nullptr ? e->windowsPath : std::string();
    };
    // A Profile entry wins; otherwise Users "C:\Users" and the user "ann" give "C:\Users\ann".
    auto profile = [&]() {
        std::string explicitProfile = base("Profile");
        return !explicitProfile.empty() ? explicitProfile
                                        : base("Users") + "\\" + GetCurrentUserName();
    };
    switch (folder) {
        case QvKnownFolder::ProgramData:
            return base("ProgramData");
        case QvKnownFolder::ProgramFiles:
            return base("ProgramFiles");
        case QvKnownFolder::Users:
            return base("Users");
        case QvKnownFolder::Temp:
            return base("Temp");
        case QvKnownFolder::Windows:
            return base("Windows");
        case QvKnownFolder::Profile:
            return profile();
        case QvKnownFolder::AppData:
            return profile() + "\\AppData\\Roaming";
        case QvKnownFolder::LocalAppData:
            return profile() + "\\AppData\\Local";
        case QvKnownFolder::Documents:
            return profile() + "\\Documents";
        case QvKnownFolder::Desktop:
            return profile() + "\\Desktop";
    }
    // Reached only by a value outside the enumeration.
    return std::string();
}

}  // namespace qvhost
