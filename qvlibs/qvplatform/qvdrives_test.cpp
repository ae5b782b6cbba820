/*
 * Checks the drive table from three sides: parsing drives.json text, building the default table
 * from mountinfo text, and the live table kept for the host root. The first two pass literal text
 * in and compare the drives that come out, so no real mounts are needed. The live tests set up a
 * QvSandbox, and those that damage the table file by hand call ReloadDriveTable before asking
 * again, because a table once read is kept. Whether a drive's folder exists is looked up at each
 * query instead, so deleting a folder needs no reload.
 */
#include "qvdrives.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cerrno>

#include <filesystem>
#include <fstream>

#include "qvfs.h"
#include "qvhost.h"
#include "qvwinerror.h"
#include "qvsandbox.h"
#include "qvsyscallrefusal.h"

namespace {

// The entries are given as N, then C, so the order of the result proves the sort. The first spells
// its letter "n:", its path with a trailing slash and its type with a capital, and must still come
// out as 'N', "/mnt/share" and Remote.
TEST(QvDriveTableTest, ParsesEntriesWithDefaultsSortedByLetter) {
    qvhost::QvDriveTable drives;
    std::string error;
    ASSERT_TRUE(qvhost::ParseDriveTable(R"({"drives": [
        {"letter": "n:", "path": "/mnt/share/", "type": "Network", "remoteName": "\\\\srv\\sh"},
        {"letter": "C", "path": "/", "readOnly": true, "label": "Sys", "fileSystem": "EXT4",
         "serial": 4660}]})",
                                        &drives, &error))
        << error;
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].letter, 'C');
    // A lone "/" keeps its slash, unlike the trailing one of "/mnt/share/", which is cut.
    EXPECT_EQ(drives[0].hostFolder, "/");
    EXPECT_EQ(drives[0].type, qvhost::QvDriveType::Fixed);
    EXPECT_TRUE(drives[0].readOnly);
    EXPECT_EQ(drives[0].label, "Sys");
    EXPECT_EQ(drives[0].fileSystem, "EXT4");
    EXPECT_EQ(drives[0].serialNumber, 4660u);
    EXPECT_EQ(drives[1].letter, 'N');
    EXPECT_EQ(drives[1].hostFolder, "/mnt/share");
    EXPECT_EQ(drives[1].type, qvhost::QvDriveType::Remote);
    EXPECT_EQ(drives[1].fileSystem, "NTFS");
    // The raw literal hands the parser doubled backslashes and JSON unescaping halves them, so
    // both sides are \\srv\sh.
    EXPECT_EQ(drives[1].remoteName, "\\\\srv\\sh");
    // The N entry gives no serial and gets one made from its letter; the test asks just that it
    // differs from 4660, not for a certain number.
    EXPECT_NE(drives[1].serialNumber, drives[0].serialNumber);
}

TEST(QvDriveTableTest, RefusesMalformedTables) {
    // The serial cases lie outside what a uint32_t can hold: 4294967296 is 2^32, one above the
    // largest value, and -1, 12.5 and 1e300 have no 32-bit unsigned form. "C" and "c" in one table
    // count as the same letter given twice.
    const char* cases[] = {
        "not json",
        "[]",
        R"({"drives": {}})",
        R"({"drives": [{"path": "/x"}]})",
        R"({"drives": [{"letter": "CD", "path": "/x"}]})",
        R"({"drives": [{"letter": "1", "path": "/x"}]})",
        R"({"drives": [{"letter": "C", "path": "relative/x"}]})",
        R"({"drives": [{"letter": "C"}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "type": "floppy"}]})",
        R"({"drives": [{"letter": "C", "path": "/x"}, {"letter": "c", "path": "/y"}]})",
        // Members of the wrong type, or numbers no serial can be.
        R"({"drives": [{"letter": "C", "path": "/x", "fileSystem": 5}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "readOnly": "yes"}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "label": null}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "remoteName": ["\\s\x"]}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "serial": 1e300}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "serial": -1}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "serial": 4294967296}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "serial": 12.5}]})",
        R"({"drives": [{"letter": "C", "path": "/x", "type": 3}]})",
        R"({"drives": [{"letter": 3, "path": "/x"}]})",
    };
    for (const char* text : cases) {
        // Declared inside the loop so that a reason left by an earlier text cannot satisfy the
        // check for this one.
        qvhost::QvDriveTable drives;
        std::string error;
        EXPECT_FALSE(qvhost::ParseDriveTable(text, &drives, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(QvDriveTableTest, BrokenTableFileGivesNoDrivesRatherThanHostMounts) {
    QvSandbox sandbox;
    std::ofstream(sandbox.Root() + "/" + qvhost::kDriveTableFileName) << "{broken";
    // Drops any kept table, so that the next call has to parse the text just written.
    qvhost::ReloadDriveTable();
    EXPECT_TRUE(qvhost::GetDriveTable()->empty());
    EXPECT_NE(qvhost::DriveTableError().find("drives.json"), std::string::npos);
    // Not even C: is there; a fallback to the host's mounts would have set bit 2.
    EXPECT_EQ(qvhost::GetLogicalDrives(), 0u);
}

// A table file that is there but cannot be looked at or read (a link that
// loops) gives no drives either: the host's mounts would put drive C on /.
TEST(QvDriveTableTest, ATableThatCannotBeLookedAtGivesNoDrivesRatherThanHostMounts) {
    QvSandbox sandbox;
    const std::string path = sandbox.Root() + "/" + qvhost::kDriveTableFileName;
    // create_symlink fails on a name that exists, so a table file already there has to go first;
    // removing a missing one does no harm.
    std::filesystem::remove(path);
    // The link points to itself, so following it ends in ELOOP. The name exists but its content
    // cannot be reached, which must not be treated like an absent file, the case that selects the
    // default table.
    std::filesystem::create_symlink(path, path);
    qvhost::ReloadDriveTable();
    EXPECT_TRUE(qvhost::GetDriveTable()->empty());
    EXPECT_NE(qvhost::DriveTableError().find("cannot be read"), std::string::npos);
    // Nothing is known of any drive: a look is refused, never "not found".
    QvHostFileFacts facts;
    EXPECT_FALSE(QvFileSystem::Current()->GetFacts("E:\\Documents", &facts));
    EXPECT_EQ(qvhost::GetLastError(), ERROR_NOT_READY);
}

TEST(QvDriveTableTest, SandboxDrivesAppearWhileTheirFoldersExist) {
    QvSandbox sandbox;
    // Bit 2 is C: and bit 3 is D:, so the mask of a new sandbox is 4 + 8 = 12.
    EXPECT_EQ(qvhost::GetLogicalDrives(), (1u << 2) | (1u << 3));
    EXPECT_EQ(qvhost::GetDriveTypeOfLetter('c'), qvhost::QvDriveType::Fixed);
    EXPECT_EQ(qvhost::GetDriveTypeOfLetter('D'), qvhost::QvDriveType::Removable);
    EXPECT_EQ(qvhost::GetDriveTypeOfLetter('Z'), qvhost::QvDriveType::NoRootDir);

    std::filesystem::remove_all(sandbox.DriveFolder('D'));  // unplugged
    // No reload comes before this: the folder is looked up at each call, so the mask falls from 12
    // to 4 at once.
    EXPECT_EQ(qvhost::GetLogicalDrives(), 1u << 2);
    EXPECT_EQ(qvhost::GetDriveTypeOfLetter('D'), qvhost::QvDriveType::NoRootDir);
    // The table still lists D:, since FindDrive answers from the table and not from the folder. A
    // null drive pointer asks just whether the letter is there.
    EXPECT_TRUE(qvhost::FindDrive('D', nullptr));
}

// A drive whose folder's facts cannot be had is not unplugged: it stays in
// the mask with its type, so that whoever lists it meets the failure.
TEST(QvDriveTableTest, ADriveWhoseFactsAreRefusedIsNotTakenForUnplugged) {
    QvSandbox sandbox;
    // Loads the table while system calls still work. Were it first read under the refusal, the
    // load itself could fail and the mask would say nothing about the folder checks.
    ASSERT_EQ(qvhost::GetLogicalDrives(), (1u << 2) | (1u << 3));  // the table is read
    // Yields 0 when both answers are unchanged and 1 otherwise, a plain number that the caller
    // below compares with 0.
    const auto stillThere = [] {
        const bool inMask = qvhost::GetLogicalDrives() == ((1u << 2) | (1u << 3));
        const bool typed = qvhost::GetDriveTypeOfLetter('D') == qvhost::QvDriveType::Removable;
        return inMask && typed ? 0 : 1;
    };
    // Neither error says that the folder is gone, as ENOENT would, so under both the mask must
    // stay 12 and D: must stay Removable.
    for (const int error : {EIO, EACCES}) {
        EXPECT_EQ(0, QvRunWithSyscallRefused(SYS_newfstatat, error, stillThere)) << error;
    }
}

TEST(QvDriveTableTest, DefaultTableTakesRealFileSystemsFromMountInfo) {
    QvSandbox sandbox;
    const std::string data = sandbox.Root() + "/mnt/my data";
    const std::string usb = sandbox.Root() + "/media/usb";
    const std::string share = sandbox.Root() + "/net";
    const std::string cd = sandbox.Root() + "/cd";
    // A mount point gets a letter just when it is an existing folder, so these four are made for
    // real; "/gone" is left out on purpose, and "/afile" is made as a file.
    for (const std::string& folder : {data, usb, share, cd}) {
        std::filesystem::create_directories(folder);
    }
    std::ofstream(sandbox.Root() + "/afile") << "x";
    const std::string r = sandbox.Root();
    // Twelve lines give five drives: mount 21 becomes C:, 25 D:, 26 E:, 27 F: and 29 G:. Mounts 22
    // to 24 drop out for their file-system type, 28 for being a file, 31 for its missing folder
    // and the last line because it does not parse; 30 reuses E:. A space in a path is written as
    // octal \040, and optional fields such as shared:7 may or may not stand before the lone dash.
    const std::string mountInfo =
        "21 1 0:20 / / rw,relatime - overlay overlay rw\n"
        "22 21 0:21 / /proc rw,nosuid - proc proc rw\n"
        "23 21 0:22 / /sys ro - sysfs sysfs ro\n"
        "24 21 0:23 / /tmp rw shared:5 - tmpfs tmpfs rw\n"
        "25 21 0:24 / " +
        r +
        "/mnt/my\\040data rw,noatime shared:7 - ext4 /dev/sdb1 rw\n"
        "26 21 0:25 / " +
        r +
        "/media/usb ro,nosuid master:3 - vfat /dev/sdc1 ro\n"
        "27 21 0:26 / " +
        r +
        "/net rw - cifs //fileserver/public rw\n"
        "28 21 0:27 / " +
        r +
        "/afile rw - ext4 /dev/sda1 rw\n"
        "29 21 0:28 / " +
        r +
        "/cd ro - iso9660 /dev/sr0 ro\n"
        "30 21 0:29 / " +
        r +
        "/media/usb rw - exfat /dev/sdd1 rw\n"
        "31 21 0:30 / " +
        r +
        "/gone rw - xfs /dev/sde1 rw\n"
        "garbage line\n";
    qvhost::QvDriveTable drives = qvhost::DrivesFromMountInfo(mountInfo);
    struct Expected {
        char letter;
        std::string folder;
        qvhost::QvDriveType type;
        const char* fileSystem;
        bool readOnly;
    } expected[] = {
        {'C', "/", qvhost::QvDriveType::Fixed, "OVERLAY", false},
        {'D', data, qvhost::QvDriveType::Fixed, "EXT4", false},
        // Mounted over: keeps its letter, takes the later mount's facts.
        {'E', usb, qvhost::QvDriveType::Fixed, "exFAT", false},
        {'F', share, qvhost::QvDriveType::Remote, "CIFS", false},
        {'G', cd, qvhost::QvDriveType::CdRom, "CDFS", true},
    };
    // Stops the test on a wrong count, because the loop indexes expected by the size of drives and
    // would read past its end if there were more.
    ASSERT_EQ(drives.size(), std::size(expected));
    for (size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].letter, expected[i].letter);
        EXPECT_EQ(drives[i].hostFolder, expected[i].folder);
        EXPECT_EQ(drives[i].type, expected[i].type) << expected[i].folder;
        EXPECT_EQ(drives[i].fileSystem, expected[i].fileSystem);
        EXPECT_EQ(drives[i].readOnly, expected[i].readOnly) << expected[i].folder;
    }
    // Drive 3 is F:, whose mount source //fileserver/public is turned into the Windows form with
    // backslashes.
    EXPECT_EQ(drives[3].remoteName, "\\\\fileserver\\public");
}

// NTFS and exFAT partitions are often mounted through a FUSE driver
// ("fuseblk"): such a drive carries the file system of its device, so it is
// backed up as the disk it is; a FUSE mount of no block device stays FUSE.
TEST(QvDriveTableTest, FuseMountOfABlockDeviceIsNamedAfterItsFileSystem) {
    QvSandbox sandbox;
    const std::string r = sandbox.Root();
    for (const char* folder : {"/win", "/stick", "/odd", "/cloud"})
        std::filesystem::create_directories(r + folder);
    const std::string mountInfo = "21 1 0:20 / / rw - ext4 /dev/sda1 rw\n"
                                  "25 21 8:17 / " + r + "/win rw - fuseblk /dev/sdb1 rw\n"
                                  "26 21 8:33 / " + r + "/stick rw - fuseblk /dev/sdc1 rw\n"
                                  "27 21 8:49 / " + r + "/odd rw - fuseblk /dev/sdd1 rw\n"
                                  "28 21 0:50 / " + r + "/cloud rw - fuse.rclone remote: rw\n";
    std::vector<std::string> asked;
    auto probe = [&](unsigned major, unsigned minor, const std::string& device) {
        asked.push_back(std::to_string(major) + ":" + std::to_string(minor) + " " + device);
        // Minor 49 gets an empty answer, standing for a device whose file system cannot be told,
        // and its drive must be named UNKNOWN.
        return minor == 17 ? std::string("ntfs") : minor == 33 ? std::string("exfat") : "";
    };
    qvhost::QvDriveTable drives = qvhost::DrivesFromMountInfo(mountInfo, probe);
    ASSERT_EQ(drives.size(), 5u);
    EXPECT_EQ(drives[1].fileSystem, "NTFS");
    EXPECT_EQ(drives[2].fileSystem, "exFAT");
    EXPECT_EQ(drives[3].fileSystem, "UNKNOWN");
    EXPECT_EQ(drives[4].fileSystem, "FUSE.RCLONE");
    // The probe is asked once for each fuseblk mount, in mount order, with the numbers from the
    // major:minor field. The ext4 root and the fuse.rclone mount never reach it.
    EXPECT_EQ(asked, (std::vector<std::string>{"8:17 /dev/sdb1", "8:33 /dev/sdc1", "8:49 /dev/sdd1"}));
}

TEST(QvDriveTableTest, MountPointsAreMountRootsAndOtherDrivesFolders) {
    QvSandbox sandbox;
    // E: is placed inside the folder of C:, the case in which a walk of C: would otherwise run
    // into another drive.
    qvhost::QvDrive nested;
    nested.letter = 'E';
    nested.hostFolder = sandbox.DriveFolder('C') + "/mnt/e";
    sandbox.AddDrive(nested);
    std::filesystem::create_directories(sandbox.DriveFolder('C') + "/plain");
    std::ofstream(sandbox.DriveFolder('C') + "/file") << "x";

    // This folder counts because the table gives it to E:, and a trailing slash makes no
    // difference.
    EXPECT_TRUE(qvhost::IsMountPoint(nested.hostFolder));
    EXPECT_TRUE(qvhost::IsMountPoint(nested.hostFolder + "/"));
    EXPECT_FALSE(qvhost::IsMountPoint(sandbox.DriveFolder('C') + "/plain"));
    EXPECT_FALSE(qvhost::IsMountPoint(sandbox.DriveFolder('C') + "/file"));
    EXPECT_FALSE(qvhost::IsMountPoint(sandbox.DriveFolder('C') + "/missing"));
    // The host's root is left out although it is itself the root of a mounted file system.
    EXPECT_FALSE(qvhost::IsMountPoint("/"));
    EXPECT_TRUE(qvhost::IsMountPoint("/proc"));  // a real mount, read only by stat
}

}  // namespace
