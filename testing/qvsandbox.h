// A sandbox host root for tests: a temporary folder made the process's host
// root for the sandbox's lifetime, with
//   - drive C: (fixed, "NTFS") and a removable D: ("FAT32"), each mapped to a
//     folder of its own inside the sandbox (DriveFolder),
//   - an empty registry file "registry.json" ("{}"),
//   - a known-folder table whose folders lie inside C:'s folder under their
//     Windows names (C:\ProgramData, C:\Program Files, C:\Users with the
//     current user's profile, C:\Windows\Temp), all made,
//   - a QvTestClock installed as the process clock, starting at
//     kSandboxStartGmtMillis, so no test sleeps for real.
// Destruction restores the previous host root and clock and deletes the
// folder and the shared-memory sections of its host root that are left. One sandbox at a time per process; not thread-safe to create or
// destroy while other threads use the host layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvclock.h"
#include "qvdrives.h"
#include "qvknownfolders.h"

// 2024-02-29 12:34:56 GMT.
inline constexpr int64_t kSandboxStartGmtMillis = 1709210096000;

class QvSandbox {
public:
    QvSandbox();
    ~QvSandbox();
    QvSandbox(const QvSandbox&) = delete;
    QvSandbox& operator=(const QvSandbox&) = delete;

    // The host root folder of this sandbox.
    const std::string& Root() const { return root_; }

    // The clock installed for the sandbox's lifetime.
    qvhost::QvTestClock& Clock() { return clock_; }

    // The host folder of a drive of the sandbox's table ("" if none).
    std::string DriveFolder(char letter) const;

    // The host path of a Windows path; "" when it does not translate.
    std::string HostPath(const std::string& windowsPath) const;

    // The drives in the table now (C: and D: at first).
    const qvhost::QvDriveTable& Drives() const { return drives_; }

    // Adds a drive (or replaces the one with the same letter) whose folder is
    // made inside the sandbox when drive.hostFolder is empty, rewrites
    // "drives.json" and reloads the table. Returns the drive's host folder.
    std::string AddDrive(qvhost::QvDrive drive);

    // Takes a drive out of the table (its folder stays), as if unplugged.
    void RemoveDrive(char letter);

    // Moves a known folder ("ProgramData", "Temp", ...) to another host
    // folder (made when missing), keeping the rest of the sandbox's table,
    // rewrites "knownfolders.json" and reloads it.
    void SetKnownFolderHost(const std::string& id, const std::string& hostFolder);

    // The process id and the host name the suite sees in this process (in its
    // log lines, lock files and settings) for the sandbox's lifetime; 0 and
    // "" put back the real ones.
    void SetProcessId(uint32_t processId);
    void SetHostName(const std::string& name);

    // Writes a file at a Windows path, making its folders; false on failure.
    bool WriteFile(const std::string& windowsPath, const std::string& content) const;

    // The whole content of the file at a Windows path; "" when unreadable.
    std::string ReadFile(const std::string& windowsPath) const;

    // The number of entries of the folder at a Windows path (0 when it
    // cannot be listed).
    int CountEntries(const std::string& windowsFolder) const;
    // The contents of every file of the folder at a Windows path, one after
    // the other (a log folder's days); "" when it cannot be listed.
    std::string ReadFilesIn(const std::string& windowsFolder) const;

    // The temporary files a writer left beside the file at a Windows path:
    // the names in its folder that begin with the file's name and a dot and
    // end with ".tmp" (a writer's own "state.xml.4711.3.tmp" as well as a
    // shared "state.xml.tmp"), sorted.
    std::vector<std::string> TemporaryFilesBeside(const std::string& windowsPath) const;

    // Copies a host program (a fake child of testing/children) to a Windows
    // path ("C:\Program Files\Quorvane\qvwarden.exe"), making its folders,
    // and makes it executable; false on failure.
    bool InstallProgram(const std::string& windowsPath, const std::string& hostProgram) const;

private:
    void WriteDriveTable();
    void WriteKnownFolderTable();

    std::string root_;
    std::string previousRoot_;
    bool hadPreviousRoot_ = false;
    qvhost::QvDriveTable drives_;
    std::vector<qvhost::QvKnownFolderEntry> knownFolders_;
    qvhost::QvTestClock clock_{kSandboxStartGmtMillis};
    qvhost::QvClock* previousClock_ = nullptr;
};
