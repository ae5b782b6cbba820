// The known-folder table: where the folders Windows names for everyone
// (ProgramData, Program Files, the user profiles, the temporary folder, the
// Windows folder) lie, as Windows paths and as host folders.
//
// Defaults:
//   ProgramData    C:\ProgramData      /var/lib
//   ProgramFiles   C:\Program Files    /opt
//   Users          C:\Users            /home
//   Temp           C:\Windows\Temp     /tmp
//   Windows        C:\Windows          (no host folder of its own: the drive's)
//
// The file "knownfolders.json" in the host root overrides entries:
//
//   {"ProgramData": {"windows": "C:\\ProgramData", "host": "/srv/c/ProgramData"},
//    "Temp": {"host": "/srv/tmp"}}
//
// A missing "windows" keeps the default Windows path; a missing or empty
// "host" means the folder has no host folder of its own and lies wherever its
// drive puts it. Entries with a host folder take part in path translation
// (qvpaths.h): a Windows path inside the folder maps into the host folder and
// back, before the drive table is asked.
//
// The table is read on first use and kept until the host root changes or
// ReloadKnownFolderTable is called. All functions may be called from any
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvhost {

enum class QvKnownFolder {
    ProgramData,   // CSIDL_COMMON_APPDATA
    ProgramFiles,  // CSIDL_PROGRAM_FILES
    Users,         // the folder holding every profile
    Temp,          // GetTempPath
    Windows,       // GetWindowsDirectory
    Profile,       // the current user's profile: Users\<user name>
    AppData,       // CSIDL_APPDATA: Profile\AppData\Roaming
    LocalAppData,  // CSIDL_LOCAL_APPDATA: Profile\AppData\Local
    Documents,     // FOLDERID_Documents: Profile\Documents
    Desktop,       // CSIDL_DESKTOPDIRECTORY: Profile\Desktop
};

struct QvKnownFolderEntry {
    std::string id;           // "ProgramData", "ProgramFiles", "Users", "Temp", "Windows"
    std::string windowsPath;  // "C:\ProgramData": drive root and names, no trailing "\"
    std::string hostPath;     // absolute host folder, or empty
};

using QvKnownFolderTable = std::vector<QvKnownFolderEntry>;

// The table in force: the five base folders, defaults overridden by
// "knownfolders.json". Never null. A file that is refused (not JSON, an
// unknown entry, a member of the wrong type) leaves the default Windows
// paths without any host folder (they lie on their drives), and its reason
// in KnownFolderTableError().
std::shared_ptr<const QvKnownFolderTable> GetKnownFolderTable();

void ReloadKnownFolderTable();
std::string KnownFolderTableError();

// The Windows path of a known folder, without a trailing "\". The profile
// folders are built from the Users folder and the user name (the table may
// also give "Profile" itself). Never fails.
std::string GetKnownFolderPath(QvKnownFolder folder);

// The name of the user running this process (the login name of the
// effective user id; "SYSTEM" when it has none).
std::string GetCurrentUserName();

// Parses the text of "knownfolders.json" over *table (which holds the
// defaults or an earlier state). False with a reason for invalid JSON, an
// unknown id, a Windows path that is not a drive path, or a relative host
// path; *table is then unchanged.
bool ParseKnownFolderTable(const std::string& jsonText, QvKnownFolderTable* table,
                           std::string* error);

// The defaults listed above.
QvKnownFolderTable DefaultKnownFolderTable();

}  // namespace qvhost
