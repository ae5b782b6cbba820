// Translation between the suite's Windows paths and host paths.
//
// The suite names every file by a Windows path in UTF-8 ("C:\Users\ann\a.txt",
// "\\?\C:\very\long\path", "\\server\share\x"); only the host layer turns it
// into a host path, with these rules:
//   - "\\?\" is dropped; "\\?\UNC\server\share" becomes "\\server\share".
//   - Both "\" and "/" separate; repeated separators count as one.
//   - "." names are dropped and ".." goes up one folder but never above the
//     drive root ("C:\..\x" is "C:\x"), as Windows resolves full paths, so no
//     path can leave its drive's host folder.
//   - The longest known folder (qvknownfolders.h) whose Windows path begins
//     the path, compared without regard to ASCII case, maps to its host
//     folder; otherwise the drive letter (either case) maps to its drive's
//     host folder (qvdrives.h); a UNC path maps through the drive whose
//     remote name is "\\server\share".
//   - Each name below that folder is translated by WindowsNameToHostName;
//     its bytes are otherwise kept exactly (the host compares case-sensitively).
// The way back picks the known folder or drive whose host folder is the
// longest leading part of the host path (known folders first on a tie) and
// translates each name below it by HostNameToWindowsName.
//
// Thread-safe; each call reads the current drive and known-folder tables.
#pragma once

#include <string>

namespace qvhost {

// The host path of a Windows path. Relative paths ("logs\a.txt") become
// relative host paths with the names translated; a path rooted without a
// drive ("\x") is taken on the drive of the current folder (else C:); "C:x"
// counts as "C:\x". False (host path untouched) when the path is empty, its
// drive letter is not in the table (last error ERROR_PATH_NOT_FOUND), or a
// UNC path names no drive of the table (ERROR_BAD_NETPATH).
bool WindowsPathToHost(const std::string& windowsPath, std::string* hostPath);

// The Windows path of a host path: "C:\" for a drive's own folder, else
// without a trailing "\". Relative host paths become relative Windows paths.
// False (output untouched, last error ERROR_PATH_NOT_FOUND) when the path is
// empty or lies under no drive or known folder.
bool HostPathToWindows(const std::string& hostPath, std::string* windowsPath);

// Host names may hold the characters Windows forbids in names
// (\ : * ? " < > | and the control characters 1 to 31, among them the line
// feed that would split a line of a file list). On the way up each becomes the private-use
// character U+F000 plus its code (":" is U+F03A, in UTF-8 EF 80 BA), so every host file can be
// named; on the way down those private-use characters become the forbidden ones again. All other
// bytes pass unchanged both ways. A host name that already holds one of those private-use
// characters reads back as the forbidden character: such names cannot be told apart.
std::string HostNameToWindowsName(const std::string& hostName);
std::string WindowsNameToHostName(const std::string& windowsName);

// The path without a leading "\\?\" (and "\\?\UNC\server" as "\\server");
// other paths unchanged.
std::string StripLongPathPrefix(const std::string& windowsPath);

inline bool IsWindowsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace qvhost
