// Test support of the programs that run on an installed suite (the file list
// creator, the background service): a sandbox host root with the data folder
// and the folders the installer makes in it, "qvinstall.xml" naming the host
// GUID, fixed drives that carry a file of the user and their volume
// identity, and readers of the data folder and of a program's log folder.
// A program's own test host derives from it and adds its settings, its
// process-wide resets and its runs.
#pragma once

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "qvdrives.h"
#include "qvsandbox.h"

inline constexpr char kInstalledDataFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
inline constexpr char kInstalledProgramFolder[] = "C:\\Program Files\\Quorvane\\";

class QvInstalledSuiteSandbox {
public:
    // Makes the data folder's folders and the install file naming hostGuid.
    explicit QvInstalledSuiteSandbox(std::string hostGuid) : hostGuid_(std::move(hostGuid)) {
        for (const char* folder : {"qvbackup", "qvfilechanges", "qvscanners", "qvflags", "qvlogs",
                                   "qvnotifications", "qvreports", "qvthread", "qvupdates"}) {
            std::filesystem::create_directories(HostData(folder));
        }
        sandbox_.WriteFile(std::string(kInstalledProgramFolder) + "qvinstall.xml",
                           "<contents hguid=\"" + hostGuid_ + "\" />\n");
    }
    QvInstalledSuiteSandbox(const QvInstalledSuiteSandbox&) = delete;
    QvInstalledSuiteSandbox& operator=(const QvInstalledSuiteSandbox&) = delete;

    QvSandbox& Sandbox() { return sandbox_; }

    // Adds a fixed drive whose root holds "readme.txt" (a file of the user)
    // and whose identity file carries volumeGuid for this host. Returns its
    // host folder.
    std::string AddVolume(char letter, const char* volumeGuid) {
        qvhost::QvDrive drive;
        drive.letter = letter;
        std::string folder = sandbox_.AddDrive(drive);
        const std::string root = std::string(1, letter) + ":\\";
        sandbox_.WriteFile(root + "readme.txt", "user file\n");
        QvBestEffort(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(root.c_str(), volumeGuid,
                                                                    hostGuid_.c_str(), nullptr),
                     "test set-up; the checks after it tell");
        return folder;
    }

    // Files of the data folder, by path relative to it: the host path, the
    // content ("" when unreadable), a write (false on failure), and whether
    // anything (a dangling link too) stands at the path.
    std::string HostData(const std::string& relative) const {
        return sandbox_.HostPath(kInstalledDataFolder + relative);
    }
    std::string ReadData(const std::string& relative) const {
        return sandbox_.ReadFile(kInstalledDataFolder + relative);
    }
    bool WriteData(const std::string& relative, const std::string& content) const {
        return sandbox_.WriteFile(kInstalledDataFolder + relative, content);
    }
    bool DataExists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(HostData(relative)));
    }

    // Everything the program logged so far into its log folder
    // ("qvscanner", "qvwarden"): every day's file, one after the other.
    std::string LogOf(const char* program) const {
        return sandbox_.ReadFilesIn(std::string(kInstalledDataFolder) + "qvlogs\\" + program);
    }

protected:
    QvSandbox sandbox_;
    const std::string hostGuid_;
};
