/*
 * Translates paths in both directions by splitting them into names, resolving the dots of absolute
 * paths, and replacing the longest matching folder of the known-folder or drive table with its
 * counterpart. The remaining names are converted one by one, so that characters forbidden on the
 * Windows side survive the round trip. Going down, known folders are tried before drives, through
 * a per-thread cache of their split paths; going up, both tables compete by match length. Outputs
 * are written only on success, and failures leave their reason in the last error.
 */
#include "qvpaths.h"

#include <unistd.h>

#include <climits>
#include <memory>
#include <vector>

#include "qvdrives.h"
#include "qvknownfolders.h"
#include "qvwinerror.h"

namespace qvhost {
namespace {

// "/" is missing here because both sides treat it as a separator, so it cannot occur inside a
// name.
constexpr char kForbidden[] = "\\:*?\"<>|";

bool IsForbidden(char c) {
    // Bytes from 0x80 up, which belong to UTF-8 sequences, are negative or above 31 depending on
    // the signedness of char, so neither case takes them for control characters.
    if (c >= 1 && c <= 31) {
        return true;  // control characters
    }
    for (const char* f = kForbidden; *f != '\0'; ++f) {
        if (*f == c) {
            return true;
        }
    }
    return false;
}

char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsLetter(char c) {
    return UpperLetter(c) >= 'A' && UpperLetter(c) <= 'Z';
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperLetter(a[i]) != UpperLetter(b[i])) {
            return false;
        }
    }
    return true;
}

// Splits on either separator, dropping empty names.
std::vector<std::string> SplitNames(const std::string& path, size_t from, bool hostSide) {
    std::vector<std::string> names;
    std::string name;
    // The loop goes one step past the end, where the end itself acts as a separator and flushes
    // the last name. On the host side a backslash is an ordinary character of a name.
    for (size_t i = from; i <= path.size(); ++i) {
        bool separator = i == path.size() || path[i] == '/' || (!hostSide && path[i] == '\\');
        if (!separator) {
            name += path[i];
        } else if (!name.empty()) {
            names.push_back(name);
            name.clear();
        }
    }
    return names;
}

// Resolves "." and ".." of an absolute path, never above its root.
std::vector<std::string> ResolveDots(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names) {
        if (n == ".") {
            continue;
        }
        if (n == "..") {
            if (!out.empty()) {
                out.pop_back();
            }
            continue;
        }
        out.push_back(n);
    }
    return out;
}

// Appends the names from index from on, each turned into its host form. The names before it are
// those that base already stands for. The check on the last character keeps a base of "/" from
// producing "//x".
std::string JoinHost(const std::string& base, const std::vector<std::string>& names, size_t from) {
    std::string out = base;
    for (size_t i = from; i < names.size(); ++i) {
        if (out.empty() || out.back() != '/') {
            out += '/';
        }
        out += WindowsNameToHostName(names[i]);
    }
    return out.empty() ? "/" : out;
}

// Goes through HostPathToWindows, so a current folder inside a known folder yields the letter of
// that folder's Windows path. Falls back to C when the folder cannot be read or has no absolute
// Windows path.
char DriveOfCurrentFolder() {
    char buffer[PATH_MAX];
    std::string windows;
    if (getcwd(buffer, sizeof buffer) != nullptr && HostPathToWindows(buffer, &windows) &&
        windows.size() >= 2 && windows[1] == ':') {
        return windows[0];
    }
    return 'C';
}

// The known folders of one table with their Windows paths split into
// names, kept per thread for the table in force: a path translation, which
// every file operation makes, then splits no folder path of the table.
struct ParsedKnownFolder {
    const QvKnownFolderEntry* entry;
    char letter;
    std::vector<std::string> names;
};

struct ParsedKnownFolders {
    std::shared_ptr<const QvKnownFolderTable> table;
    std::vector<ParsedKnownFolder> folders;
};

// The cache is reached through a plain pointer, which stays readable for
// the thread's whole life: a path translated after the thread's own objects
// were destroyed (the main thread's, while the statics are torn down at
// exit, as when a library closes its log files then) makes the cache anew
// instead of using a destroyed one. That one is left to the process's end.
thread_local ParsedKnownFolders* t_parsed = nullptr;
// Set once the reclaim object of this thread has been destroyed, so that a cache made later does
// not touch that object again.
thread_local bool t_parsedReclaimed = false;

// Frees the cache at thread end. Resetting the pointer makes a later call build a new cache
// instead of reading freed memory.
struct ParsedKnownFoldersReclaim {
    ~ParsedKnownFoldersReclaim() {
        delete t_parsed;
        t_parsed = nullptr;
        t_parsedReclaimed = true;
    }
};

// The returned reference points into this thread's cache and holds until the next call on the same
// thread, which may refill it.
const std::vector<ParsedKnownFolder>& KnownFoldersInForce() {
    if (t_parsed == nullptr) {
        t_parsed = new ParsedKnownFolders();
        if (!t_parsedReclaimed) {
            // Its destructor is registered when control first passes here, so threads that
            // translate no absolute path with a drive pay nothing for it.
            thread_local ParsedKnownFoldersReclaim reclaim;
            (void)reclaim;
        }
    }
    ParsedKnownFolders& parsed = *t_parsed;
    std::shared_ptr<const QvKnownFolderTable> table = GetKnownFolderTable();
    // Comparing pointers is enough to notice a new table: the cache shares ownership of the old
    // one, so its address cannot be reused and the entry pointers in folders stay valid.
    if (parsed.table != table) {
        parsed.folders.clear();
        for (const QvKnownFolderEntry& e : *table) {
            if (!e.hostPath.empty() && e.windowsPath.size() >= 2) {
                // Splitting from index 2 skips the drive letter and colon, which are compared
                // separately through letter.
                parsed.folders.push_back(
                    {&e, UpperLetter(e.windowsPath[0]), SplitNames(e.windowsPath, 2, false)});
            }
        }
        // Stored last, so a rebuild interrupted by an exception is repeated by the next call.
        parsed.table = std::move(table);
    }
    return parsed.folders;
}

}  // namespace

std::string StripLongPathPrefix(const std::string& windowsPath) {
    const std::string& p = windowsPath;
    if (p.size() >= 4 && IsWindowsSeparator(p[0]) && IsWindowsSeparator(p[1]) && p[2] == '?' &&
        IsWindowsSeparator(p[3])) {
        // The length of 8 covers "\\?\UNC\" itself. "UNC" is compared without case, and a shorter
        // path such as "\\?\UNC" loses only its first four characters.
        if (p.size() >= 8 && EqualsIgnoringAsciiCase(p.substr(4, 3), "UNC") &&
            IsWindowsSeparator(p[7])) {
            return "\\\\" + p.substr(8);
        }
        return p.substr(4);
    }
    return p;
}

std::string HostNameToWindowsName(const std::string& hostName) {
    std::string out;
    out.reserve(hostName.size());
    for (char c : hostName) {
        if (IsForbidden(c)) {
            // A backslash, 0x5C, becomes 0xF05C, which the three lines below encode as UTF-8 EF 81
            // 9C.
            unsigned code = 0xF000u + static_cast<unsigned char>(c);
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += c;
        }
    }
    return out;
}

std::string WindowsNameToHostName(const std::string& windowsName) {
    std::string out;
    out.reserve(windowsName.size());
    const std::string& s = windowsName;
    for (size_t i = 0; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) == 0xEF && i + 2 < s.size()) {
            unsigned b1 = static_cast<unsigned char>(s[i + 1]);
            unsigned b2 = static_cast<unsigned char>(s[i + 2]);
            // Second bytes 0x80 and 0x81 span U+F000 to U+F07F. For EF 81 9C the result is (1 <<
            // 6) | 0x1C = 0x5C, a backslash; EF 80 A0 gives a space, which is not forbidden, so
            // its bytes stay as they are.
            if ((b1 == 0x80 || b1 == 0x81) && (b2 & 0xC0) == 0x80) {
                char c = static_cast<char>(((b1 & 0x3F) << 6) | (b2 & 0x3F));
                if (IsForbidden(c)) {
                    out += c;
                    i += 2;
                    continue;
                }
            }
        }
        out += s[i];
    }
    return out;
}

bool WindowsPathToHost(const std::string& windowsPath, std::string* hostPath) {
    std::string p = StripLongPathPrefix(windowsPath);
    if (p.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }

    // UNC: "\\server\share\rest" through a network drive's remote name.
    if (p.size() >= 2 && IsWindowsSeparator(p[0]) && IsWindowsSeparator(p[1])) {
        std::vector<std::string> names = SplitNames(p, 2, false);
        if (names.size() >= 2) {
            // Rebuilding the remote name with backslashes lets "//server/share" match as well.
            std::string remote = "\\\\" + names[0] + "\\" + names[1];
            std::shared_ptr<const QvDriveTable> drives = GetDriveTable();
            for (const QvDrive& d : *drives) {
                if (!d.remoteName.empty() && EqualsIgnoringAsciiCase(d.remoteName, remote)) {
                    // Dots are resolved only after server and share are taken off, so ".." cannot
                    // climb out of the share.
                    std::vector<std::string> rest(names.begin() + 2, names.end());
                    *hostPath = JoinHost(d.hostFolder, ResolveDots(rest), 0);
                    return true;
                }
            }
        }
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    }

    char letter;
    size_t namesFrom;
    if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':') {
        letter = UpperLetter(p[0]);
        namesFrom = 2;
    } else if (IsWindowsSeparator(p[0])) {
        letter = DriveOfCurrentFolder();
        // No drive prefix has to be skipped, and SplitNames drops the empty name before the
        // leading separator.
        namesFrom = 0;
    } else {
        // Relative: names translated, dots kept for the host to resolve.
        std::vector<std::string> names = SplitNames(p, 0, false);
        std::string out;
        for (const std::string& n : names) {
            if (!out.empty()) {
                out += '/';
            }
            out += WindowsNameToHostName(n);
        }
        *hostPath = out.empty() ? "." : out;
        return true;
    }
    // Dots must be gone before folders are matched: "C:\ProgramData\..\q" is "C:\q" and must not
    // be mapped into the ProgramData folder.
    std::vector<std::string> names = ResolveDots(SplitNames(p, namesFrom, false));

    // The longest known folder that begins the path.
    const QvKnownFolderEntry* best = nullptr;
    size_t bestLength = 0;
    for (const ParsedKnownFolder& folder : KnownFoldersInForce()) {
        if (folder.letter != letter) {
            continue;
        }
        const std::vector<std::string>& folderNames = folder.names;
        // Folders longer than the path are skipped first, which keeps names[i] below in range.
        // Among folders of equal length the first in the table wins.
        if (folderNames.size() > names.size() ||
            (best != nullptr && folderNames.size() <= bestLength)) {
            continue;
        }
        bool matches = true;
        for (size_t i = 0; i < folderNames.size() && matches; ++i) {
            matches = EqualsIgnoringAsciiCase(folderNames[i], names[i]);
        }
        if (matches) {
            best = folder.entry;
            bestLength = folderNames.size();
        }
    }
    if (best != nullptr) {
        *hostPath = JoinHost(best->hostPath, names, bestLength);
        return true;
    }

    QvDrive drive;
    // Reached only when no known folder matched, so a known folder can map even if its drive
    // letter is not in the table.
    if (!FindDrive(letter, &drive)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    *hostPath = JoinHost(drive.hostFolder, names, 0);
    return true;
}

bool HostPathToWindows(const std::string& hostPath, std::string* windowsPath) {
    if (hostPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (hostPath[0] != '/') {
        std::vector<std::string> names = SplitNames(hostPath, 0, true);
        std::string out;
        for (const std::string& n : names) {
            if (!out.empty()) {
                out += '\\';
            }
            out += HostNameToWindowsName(n);
        }
        *windowsPath = out.empty() ? "." : out;
        return true;
    }
    std::vector<std::string> names = ResolveDots(SplitNames(hostPath, 0, true));

    // Gives the number of leading names the folder shares with the path, or -1 if it does not
    // contain it. Whole names are compared, with case, so "/data/ab" is not inside "/data/a". A
    // folder of "/" yields 0, which still beats no match.
    auto matchLength = [&](const std::string& folder) -> long {
        std::vector<std::string> folderNames = SplitNames(folder, 0, true);
        if (folderNames.size() > names.size()) {
            return -1;
        }
        for (size_t i = 0; i < folderNames.size(); ++i) {
            if (folderNames[i] != names[i]) {
                return -1;
            }
        }
        return static_cast<long>(folderNames.size());
    };

    std::string base;
    long bestLength = -1;
    std::shared_ptr<const QvKnownFolderTable> known = GetKnownFolderTable();
    for (const QvKnownFolderEntry& e : *known) {
        if (e.hostPath.empty()) {
            continue;
        }
        long length = matchLength(e.hostPath);
        if (length > bestLength) {
            bestLength = length;
            base = e.windowsPath;
        }
    }
    std::shared_ptr<const QvDriveTable> drives = GetDriveTable();
    for (const QvDrive& d : *drives) {
        long length = matchLength(d.hostFolder);
        // Strictly greater, so a known folder found above keeps its place against a drive with the
        // same host folder.
        if (length > bestLength) {
            bestLength = length;
            base = std::string(1, d.letter) + ":";
        }
    }
    if (bestLength < 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::string out = base;
    for (size_t i = static_cast<size_t>(bestLength); i < names.size(); ++i) {
        out += '\\';
        out += HostNameToWindowsName(names[i]);
    }
    // Only a bare drive such as "C:" has two characters here; with any name below it the path is
    // already longer.
    if (out.size() == 2) {
        out += '\\';  // a drive's own folder: "C:\"
    }
    *windowsPath = out;
    return true;
}

}  // namespace qvhost
