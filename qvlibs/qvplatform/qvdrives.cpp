/*
 * Builds the table that maps drive letters to host folders and answers questions about drives from
 * it. The table comes from a JSON file under the host root if there is one, otherwise from the
 * mounts of the process, otherwise it is a lone C: on "/". Lookups take a shared snapshot from one
 * process-wide cache, so a table in use stays alive through a reload. Whether a drive's folder is
 * present is not stored but looked up on the host at each question.
 */
#include "qvdrives.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "qvhost.h"
#include "qvhostjson.h"
#include "qvhosttable.h"

namespace qvhost {
namespace {

char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = UpperLetter(c);
    }
    return text;
}

// A lone "/" is kept, so the root never turns into an empty path. Table folders, mount points and
// the folder given to IsMountPoint all pass through here, which lets them be compared as plain
// strings: "/media/usb//" and "/media/usb" are the same.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    // An empty file counts as read: inserting nothing sets the fail bit of buffer, not of in.
    return !in.bad();
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a drive's folder is there: an unplugged drive's folder answers
// "not found"; one whose facts could not be had is not known to be gone,
// and its drive stays, so that whoever lists it meets the failure and says
// so rather than passing over the drive as unplugged.
bool DriveFolderIsThere(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    return errno != ENOENT && errno != ENOTDIR;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '7' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Decides whether a mount gets a letter (Ignore gets none) and which drive type it becomes. The
// root mount is not classified, since it is C: in any case.
enum class FsKind { Ignore, Disk, Optical, Network };

// Names must match exactly, and the network list is tried first, so "fuse.sshfs" becomes Network
// before the general "fuse." rule could make it a Disk. A type found by no rule, such as proc or
// tmpfs, is ignored.
FsKind KindOfFileSystem(const std::string& fsType) {
    static const char* const kDisk[] = {
        "ext2", "ext3",  "ext4",  "xfs",  "btrfs", "zfs", "f2fs",    "jfs",     "reiserfs",
        "vfat", "msdos", "exfat", "ntfs", "ntfs3", "hfs", "hfsplus", "fuseblk", "bcachefs"};
    static const char* const kNetwork[] = {"nfs", "nfs4", "cifs",      "smb3",      "smbfs",
                                           "9p",  "ceph", "glusterfs", "fuse.sshfs"};
    for (const char* name : kNetwork) {
        if (fsType == name) {
            return FsKind::Network;
        }
    }
    if (fsType == "iso9660" || fsType == "udf") {
        return FsKind::Optical;
    }
    for (const char* name : kDisk) {
        if (fsType == name) {
            return FsKind::Disk;
        }
    }
    // Other FUSE file systems hold real files (archives, cloud folders) but
    // not the portal and gvfs helpers.
    if (fsType.rfind("fuse.", 0) == 0 && fsType != "fuse.portal" && fsType != "fuse.gvfsd-fuse" &&
        fsType != "fuse.lxcfs") {
        return FsKind::Disk;
    }
    return FsKind::Ignore;
}

// For a fuseblk mount the caller passes the type found on the device, not the mount's own type. A
// type with no special name here is put in capitals, so ext4 shows as EXT4.
std::string WindowsFileSystemName(const std::string& fsType) {
    if (fsType == "vfat" || fsType == "msdos") {
        return "FAT32";
    }
    if (fsType == "ntfs" || fsType == "ntfs3") {
        return "NTFS";
    }
    if (fsType == "iso9660") {
        return "CDFS";
    }
    if (fsType == "exfat") {
        return "exFAT";
    }
    return Upper(fsType);
}

// A whole disk has its own "removable" attribute in sysfs, a partition has none. The entry is a
// link into the device tree, where a partition's parent folder is its disk, so the second path
// finds the disk's attribute. A device without either counts as not removable.
bool DeviceIsRemovable(unsigned major, unsigned minor) {
    std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    for (const char* name : {"/removable", "/../removable"}) {
        std::string text;
        if (ReadWholeFile(base + name, &text) && !text.empty()) {
            return text[0] == '1';
        }
    }
    return false;
}

// /dev/disk/by-label names escape unusual bytes as \xHH.
std::string UnescapeLabel(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            // Both digits were checked above, so stoi cannot throw; \x20 gives 32, a blank.
            out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Finds the label by device number, not by device name: stat follows each link to its device node,
// and st_rdev is compared with the numbers from mountinfo. The first match wins; the label is
// empty when there is no such folder or no match.
std::string LabelOfDevice(unsigned major, unsigned minor) {
    DIR* dir = opendir("/dev/disk/by-label");
    if (dir == nullptr) {
        return std::string();
    }
    std::string label;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        struct stat st;
        std::string path = std::string("/dev/disk/by-label/") + entry->d_name;
        if (stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && ::major(st.st_rdev) == major &&
            ::minor(st.st_rdev) == minor) {
            label = UnescapeLabel(entry->d_name);
            break;
        }
    }
    closedir(dir);
    return label;
}

// Compares whole items between commas, so "ro" is not found in "errors=remount-ro".
bool HasOption(const std::string& options, const char* option) {
    std::stringstream in(options);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == option) {
            return true;
        }
    }
    return false;
}

std::string RemoteNameOf(const std::string& source) {
    // "//server/share" (cifs) or "server:/export" (nfs) as "\\server\share".
    std::string name;
    if (source.rfind("//", 0) == 0) {
        name = source;
    } else if (size_t colon = source.find(":/"); colon != std::string::npos) {
        // "nas:/export/" becomes "//nas/export/" here, loses its last slash below and comes out as
        // \\nas\export. The colon is dropped and the slash after it kept.
        name = "//" + source.substr(0, colon) + source.substr(colon + 1);
    } else {
        return std::string();
    }
    while (name.size() > 2 && name.back() == '/') {
        name.pop_back();
    }
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Gives each letter its own serial, the same at every start: 'C' is 0x43, so C: gets 0x51560043.
uint32_t DefaultSerial(char letter) {
    return 0x51560000u + static_cast<unsigned char>(letter);
}

// Returns a table in every case, never null, and reports trouble through *error. A table file that
// is there but broken gives an empty table and an error; falling back to the mounts would hide the
// mistake behind drives the file never named.
std::shared_ptr<const QvDriveTable> LoadDriveTable(std::string* error) {
    error->clear();
    auto table = std::make_shared<QvDriveTable>();
    std::string path = HostRootPath(kDriveTableFileName);
    std::string text;
    if (ReadWholeFile(path, &text)) {
        if (!ParseDriveTable(text, table.get(), error)) {
            *error = path + ": " + *error;
            table->clear();
        }
        return table;
    }
    // Only a table that is not there leaves the drives to the host's
    // mounts; one whose look failed may be there, and is refused.
    if (access(path.c_str(), F_OK) == 0 || errno != ENOENT) {
        *error = path + ": cannot be read";
        return table;
    }
    std::string mounts;
    if (ReadWholeFile("/proc/self/mountinfo", &mounts)) {
        *table = DrivesFromMountInfo(mounts);
    } else {
        // A host that does not show its mounts still gets a C:, so lookups of the main drive work.
        QvDrive c;
        c.letter = 'C';
        c.hostFolder = "/";
        c.fileSystem = "NTFS";
        c.serialNumber = DefaultSerial('C');
        table->push_back(c);
    }
    return table;
}

// Never destroyed: safe in exit paths.
QvHostTableCache<QvDriveTable>& Cache() {
    static auto* cache = new QvHostTableCache<QvDriveTable>(LoadDriveTable);
    return *cache;
}

}  // namespace

std::shared_ptr<const QvDriveTable> GetDriveTable() {
    return Cache().Get();
}

void ReloadDriveTable() {
    Cache().Reload();
}

std::string DriveTableError() {
    return Cache().Error();
}

// Tells whether the table has the letter, in either case, not whether the drive's folder is there
// now. Pass null for drive when only the answer matters.
bool FindDrive(char letter, QvDrive* drive) {
    letter = UpperLetter(letter);
    std::shared_ptr<const QvDriveTable> table = GetDriveTable();
    for (const QvDrive& d : *table) {
        if (d.letter == letter) {
            if (drive != nullptr) {
                *drive = d;
            }
            return true;
        }
    }
    return false;
}

// Bit 0 stands for A, so C and D alone give 4 + 8 = 12. Both ways of building the table admit only
// A to Z, which keeps the shift between 0 and 25. Folders are looked up at each call, so a drive
// can vanish and return without a reload.
uint32_t GetLogicalDrives() {
    uint32_t mask = 0;
    std::shared_ptr<const QvDriveTable> table = GetDriveTable();
    for (const QvDrive& d : *table) {
        if (DriveFolderIsThere(d.hostFolder)) {
            mask |= 1u << (d.letter - 'A');
        }
    }
    return mask;
}

QvDriveType GetDriveTypeOfLetter(char letter) {
    QvDrive drive;
    if (!FindDrive(letter, &drive) || !DriveFolderIsThere(drive.hostFolder)) {
        return QvDriveType::NoRootDir;
    }
    return drive.type;
}

// Asks in turn the drive table, the kernel's mount flag and, where the kernel does not report that
// flag, the device numbers. The root, an empty path and anything that is not a folder answer
// false.
bool IsMountPoint(const std::string& hostFolder) {
    std::string folder = WithoutTrailingSlashes(hostFolder);
    if (folder.empty() || folder == "/") {
        return false;
    }
    struct statx sx;
    if (statx(AT_FDCWD, folder.c_str(), 0, STATX_TYPE, &sx) != 0 || !S_ISDIR(sx.stx_mode)) {
        return false;
    }
    // A table file may give a letter to a plain folder; it counts as a mount point although
    // nothing is mounted there.
    std::shared_ptr<const QvDriveTable> table = GetDriveTable();
    for (const QvDrive& d : *table) {
        if (d.hostFolder == folder) {
            return true;
        }
    }
    // The mask says whether this flag is reported at all. Without that test, a flag the kernel
    // does not report would read as "not a mount point" and the fallback would never run.
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    // Older kernels: a change of device between folder and parent.
    struct stat self, parent;
    return stat(folder.c_str(), &self) == 0 && stat((folder + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// ParseDriveTypeName compares against these names, so changing one also changes which table files
// load.
const char* DriveTypeName(QvDriveType type) {
    switch (type) {
        case QvDriveType::Fixed:
            return "fixed";
        case QvDriveType::Removable:
            return "removable";
        case QvDriveType::Remote:
            return "network";
        case QvDriveType::CdRom:
            return "cdrom";
        case QvDriveType::RamDisk:
            return "ramdisk";
        case QvDriveType::NoRootDir:
        case QvDriveType::Unknown:
            break;
    }
    return "unknown";
}

// Ignores case. "unknown" is refused, because kTypes leaves out the two values that share that
// name; *type is then left as it was.
bool ParseDriveTypeName(const std::string& name, QvDriveType* type) {
    static const QvDriveType kTypes[] = {QvDriveType::Fixed, QvDriveType::Removable,
                                         QvDriveType::Remote, QvDriveType::CdRom,
                                         QvDriveType::RamDisk};
    std::string lower = Lower(name);
    for (QvDriveType t : kTypes) {
        if (lower == DriveTypeName(t)) {
            *type = t;
            return true;
        }
    }
    return false;
}

// Stops at the first bad entry and gives the reason, led by the drive letter once that is known.
// On failure *drives may still hold the entries before the bad one, so the caller must not use it.
// error may be null.
bool ParseDriveTable(const std::string& jsonText, QvDriveTable* drives, std::string* error) {
    std::string ignored;
    std::string& why = error != nullptr ? *error : ignored;
    drives->clear();
    // The last argument turns exceptions off: malformed text gives a discarded value, tested next.
    nlohmann::json doc = nlohmann::json::parse(jsonText, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("drives") ||
        !doc["drives"].is_array()) {
        why = "not a JSON object with a \"drives\" array";
        return false;
    }
    for (const nlohmann::json& entry : doc["drives"]) {
        QvDrive drive;
        if (!entry.is_object() || !entry.contains("letter") || !entry["letter"].is_string()) {
            why = "drive without a letter";
            return false;
        }
        std::string letter = entry["letter"].get<std::string>();
        // "d", "D" and "D:" all name the same drive.
        if (letter.size() == 2 && letter[1] == ':') {
            letter.pop_back();
        }
        if (letter.size() != 1 || UpperLetter(letter[0]) < 'A' || UpperLetter(letter[0]) > 'Z') {
            why = "bad drive letter \"" + letter + "\"";
            return false;
        }
        drive.letter = UpperLetter(letter[0]);
        std::string label = std::string(1, drive.letter) + ": ";
        if (!entry.contains("path") || !entry["path"].is_string() ||
            entry["path"].get<std::string>().empty() ||
            entry["path"].get<std::string>()[0] != '/') {
            why = label + "\"path\" must be an absolute host folder";
            return false;
        }
        drive.hostFolder = WithoutTrailingSlashes(entry["path"].get<std::string>());
        if (entry.contains("type")) {
            if (!entry["type"].is_string() ||
                !ParseDriveTypeName(entry["type"].get<std::string>(), &drive.type)) {
                why = label + "unknown \"type\"";
                return false;
            }
        }
        drive.fileSystem = "NTFS";
        // The upper bound passed below, 4,294,967,295, needs more than a signed 32-bit integer.
        int64_t serial = DefaultSerial(drive.letter);
        std::string wrong;
        if (!ReadOptionalString(entry, "fileSystem", &drive.fileSystem, &wrong) ||
            !ReadOptionalBool(entry, "readOnly", &drive.readOnly, &wrong) ||
            !ReadOptionalString(entry, "label", &drive.label, &wrong) ||
            !ReadOptionalString(entry, "remoteName", &drive.remoteName, &wrong) ||
            !ReadOptionalInteger(entry, "serial", 0, UINT32_MAX, &serial, &wrong)) {
            why = label + wrong;
            return false;
        }
        drive.serialNumber = static_cast<uint32_t>(serial);
        // Letters are already capitals here, so "d" and "D:" clash as they should.
        for (const QvDrive& other : *drives) {
            if (other.letter == drive.letter) {
                why = label + "given twice";
                return false;
            }
        }
        drives->push_back(drive);
    }
    std::sort(drives->begin(), drives->end(),
              [](const QvDrive& a, const QvDrive& b) { return a.letter < b.letter; });
    return true;
}

// Asks udev's record first, since opening a block device commonly needs privileges, and libblkid
// second. An empty answer means the type could not be found; DrivesFromMountInfo then names it
// UNKNOWN.
std::string ProbeBlockDeviceFileSystem(unsigned major, unsigned minor, const std::string& device) {
    // udev's record of the device, readable without privileges:
    // "E:ID_FS_TYPE=ntfs" among its lines.
    std::string record;
    if (ReadWholeFile("/run/udev/data/b" + std::to_string(major) + ":" + std::to_string(minor),
                      &record)) {
        std::istringstream lines(record);
        for (std::string line; std::getline(lines, line);) {
            // The prefix has 13 characters, so the size test passes over an empty value and
            // substr(13) leaves "ntfs" from the line above.
            if (line.rfind("E:ID_FS_TYPE=", 0) == 0 && line.size() > 13) {
                return line.substr(13);
            }
        }
    }
    std::string type;
    if (device.rfind("/dev/", 0) != 0) {
        return type;
    }
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) {
        return type;
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    const char* value = nullptr;
    // The safe probe answers 0 only for one clear result; with nothing found, or with conflicting
    // signatures, type stays empty. value points into the probe, so it is copied before the probe
    // is freed.
    if (blkid_do_safeprobe(probe) == 0 &&
        blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value != nullptr) {
        type = value;
    }
    blkid_free_probe(probe);
    return type;
}

// C: is always the first entry and stands for the root. Other accepted mounts take D: to Z: in the
// order of their lines, so a letter can change when the mount order does. A probe passed as
// blockFileSystem replaces the look at the real device; folders, labels and removability are still
// asked of the host.
QvDriveTable DrivesFromMountInfo(const std::string& mountInfoText,
                                 const QvBlockFileSystemProbe& blockFileSystem) {
    QvDriveTable drives;
    QvDrive c;
    c.letter = 'C';
    c.hostFolder = "/";
    c.fileSystem = "NTFS";
    c.serialNumber = DefaultSerial('C');
    drives.push_back(c);
    char nextLetter = 'D';

    std::istringstream lines(mountInfoText);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream fields(line);
        std::vector<std::string> field;
        std::string f;
        while (fields >> f) {
            field.push_back(f);
        }
        auto dash = std::find(field.begin(), field.end(), "-");
        // The number of optional fields varies, so type and source are found from the lone "-"
        // rather than by a fixed index. The 3 covers the dash and those two fields.
        if (field.size() < 6 || dash == field.end() || field.end() - dash < 3) {
            continue;
        }
        unsigned major = 0, minor = 0;
        if (std::sscanf(field[2].c_str(), "%u:%u", &major, &minor) != 2) {
            continue;
        }
        // Unescaped only after the line was split at blanks; doing it earlier would tear a folder
        // name containing a blank into two fields.
        std::string mountPoint = WithoutTrailingSlashes(UnescapeMountField(field[4]));
        std::string fsType = *(dash + 1);
        std::string source = UnescapeMountField(*(dash + 2));
        std::string fileSystemName;
        if (fsType == "fuseblk") {
            // A FUSE driver over a block device: name the file system on it.
            fileSystemName = blockFileSystem ? blockFileSystem(major, minor, source)
                                             : ProbeBlockDeviceFileSystem(major, minor, source);
            fileSystemName =
                fileSystemName.empty() ? "UNKNOWN" : WindowsFileSystemName(fileSystemName);
        } else {
            fileSystemName = WindowsFileSystemName(fsType);
        }
        // These are the options of this mount, not the superoptions at the end of the line: a
        // read-only bind mount can show a file system that is writable elsewhere.
        bool readOnly = HasOption(field[5], "ro");
        QvDrive* drive = nullptr;
        // Taken before the kind is looked at, so a root of an ignored type, such as overlay, still
        // describes C:. Its drive type and remote name keep their defaults.
        if (mountPoint == "/") {
            drive = &drives[0];
        } else {
            FsKind kind = KindOfFileSystem(fsType);
            if (kind == FsKind::Ignore || !IsFolder(mountPoint)) {
                continue;
            }
            // A later mount on the same folder covers the earlier one, so it overwrites that
            // drive's facts and keeps its letter.
            for (QvDrive& d : drives) {
                if (d.hostFolder == mountPoint) {
                    drive = &d;
                }
            }
            if (drive == nullptr) {
                // After Z no new folder gets a letter, but reading goes on, since a later line may
                // still update a drive already listed.
                if (nextLetter > 'Z') {
                    continue;
                }
                QvDrive added;
                added.letter = nextLetter++;
                added.hostFolder = mountPoint;
                drives.push_back(added);
                // push_back may move the elements, so the pointer is taken after it and is not
                // kept beyond this line of the text.
                drive = &drives.back();
            }
            drive->type = kind == FsKind::Network           ? QvDriveType::Remote
                          : kind == FsKind::Optical         ? QvDriveType::CdRom
                          : DeviceIsRemovable(major, minor) ? QvDriveType::Removable
                                                            : QvDriveType::Fixed;
            drive->remoteName = kind == FsKind::Network ? RemoteNameOf(source) : std::string();
        }
        drive->fileSystem = fileSystemName;
        drive->readOnly = readOnly;
        // Major 0 belongs to mounts without a block device of their own, such as nfs, for which a
        // label cannot be matched.
        drive->label = major != 0 ? LabelOfDevice(major, minor) : std::string();
        // Mixes device number and letter, so the same device under the same letter keeps its
        // serial. For 8:1 on D:, 0x800000 ^ 1 ^ 0x51560044 gives 0x51D60045.
        drive->serialNumber = (major << 20) ^ minor ^ DefaultSerial(drive->letter);
    }
    return drives;
}

}  // namespace qvhost
