// The drive table: which host folder stands for each drive letter, and the
// facts Windows reports for each drive (type, file-system name, read-only
// flag, label, serial number).
//
// The table comes from the file "drives.json" in the host root:
//
//   {"drives": [
//     {"letter": "C", "path": "/srv/c", "type": "fixed", "fileSystem": "NTFS",
//      "readOnly": false, "label": "System", "serial": 305419896},
//     {"letter": "N", "path": "/mnt/share", "type": "network",
//      "remoteName": "\\\\server\\share"}
//   ]}
//
// "letter" and "path" (an absolute host folder) are required; "type" is one
// of "fixed" (default), "removable", "network", "cdrom", "ramdisk";
// "fileSystem" defaults to "NTFS", "readOnly" to false, "label" to empty,
// "serial" to a number made from the letter. Without the file, "C:" is the
// host's "/" and every other mounted real file system gets the next free
// letter from "D:" on, in mount order (see DrivesFromMountInfo).
//
// The table is read on first use and kept until the host root changes or
// ReloadDriveTable is called. All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvhost {

// Drive types with the numbers GetDriveType answers.
enum class QvDriveType : uint32_t {
    Unknown = 0,    // DRIVE_UNKNOWN
    NoRootDir = 1,  // DRIVE_NO_ROOT_DIR: no such drive, or its folder is gone
    Removable = 2,  // DRIVE_REMOVABLE
    Fixed = 3,      // DRIVE_FIXED
    Remote = 4,     // DRIVE_REMOTE
    CdRom = 5,      // DRIVE_CDROM
    RamDisk = 6,    // DRIVE_RAMDISK
};

struct QvDrive {
    char letter = 0;         // 'A' to 'Z'
    std::string hostFolder;  // absolute, without a trailing "/" (unless it is "/")
    QvDriveType type = QvDriveType::Fixed;
    std::string fileSystem;  // as GetVolumeInformation names it: "NTFS", "FAT32", "EXT4", ...
    bool readOnly = false;
    std::string label;
    uint32_t serialNumber = 0;
    std::string remoteName;  // "\\server\share" for a network drive, else empty
};

using QvDriveTable = std::vector<QvDrive>;

// The drive table in force, sorted by letter. Never null; empty when
// "drives.json" exists but cannot be read or parsed (the reason is then in
// DriveTableError()); a broken table never falls back to the host's mounts,
// so a sandbox cannot leak onto the machine's own drives.
std::shared_ptr<const QvDriveTable> GetDriveTable();

// Forgets the kept table; the next call reads it afresh. Call after changing
// "drives.json" or the host's mounts.
void ReloadDriveTable();

// Why the last load produced an empty table from a present file; empty when
// the last load succeeded.
std::string DriveTableError();

// The drive of a letter (either case). False when the table has none.
bool FindDrive(char letter, QvDrive* drive);

// The GetLogicalDrives mask: bit 0 for A: ... bit 25 for Z:, set for every
// drive of the table whose host folder exists now.
uint32_t GetLogicalDrives();

// The GetDriveType answer for a letter: the table's type, or NoRootDir when
// the letter has no drive or its host folder does not exist now.
QvDriveType GetDriveTypeOfLetter(char letter);

// True when the host folder is the root of a mounted file system other than
// "/" (including bind mounts) or the host folder of a drive of the table.
// A folder reached through a Windows path that is not a drive root and for
// which this is true is shown to the suite as a junction, so that a walk of
// one volume does not wander into another. False for missing paths and
// files.
bool IsMountPoint(const std::string& hostFolder);

// Names of drive types as "drives.json" writes them ("fixed", "removable",
// "network", "cdrom", "ramdisk", "unknown"). Parsing is case-insensitive and
// false for other names.
const char* DriveTypeName(QvDriveType type);
bool ParseDriveTypeName(const std::string& name, QvDriveType* type);

// Parses the text of "drives.json". False, with a reason in *error (may be
// null), for invalid JSON, a missing or bad letter, a relative path, an
// unknown type or a letter given twice. On success the drives are sorted by
// letter.
bool ParseDriveTable(const std::string& jsonText, QvDriveTable* drives, std::string* error);

// The default table made from the text of /proc/self/mountinfo: "C:" is "/";
// the other mounts of real file systems (disk, optical, network and FUSE
// file systems; not proc, sysfs, tmpfs, cgroup and the like), whose mount
// point is a folder, get D: to Z: in mount order; a mount point mounted over
// keeps its letter and takes the facts of the later mount. The file-system
// name is the host's in upper case, except "FAT32" for vfat, "NTFS" for
// ntfs/ntfs3, "exFAT" for exfat and "CDFS" for iso9660. A FUSE mount of a
// block device ("fuseblk", how NTFS and exFAT partitions are often mounted)
// is named after the file system on its device, as blockFileSystem tells
// it ("UNKNOWN" when it cannot): it is the disk it is, not a FUSE file
// system. Removable is read from /sys/dev/block/<major>:<minor>/removable.
using QvBlockFileSystemProbe =
    std::function<std::string(unsigned major, unsigned minor, const std::string& device)>;
QvDriveTable DrivesFromMountInfo(const std::string& mountInfoText,
                                 const QvBlockFileSystemProbe& blockFileSystem = nullptr);

// The host's name of the file system on the block device major:minor (whose
// path is device, "/dev/sdb1"): "ntfs", "exfat", "vfat", ...; as udev
// recorded it, else as probing the device tells (which needs read access to
// it); empty when neither can tell.
std::string ProbeBlockDeviceFileSystem(unsigned major, unsigned minor, const std::string& device);

}  // namespace qvhost
