/*
 * Checks the volume queries against a sandbox's drive table and real host folders. The space test
 * compares the figures with each other, since the host disk decides their size. The table-driven
 * test runs the facts and the type query on the same path, so both must agree on which drives
 * exist.
 */
#include "qvhostvolumes.h"

#include <gtest/gtest.h>

#include "qvsandbox.h"

namespace {

TEST(QvHostVolumesTest, SpaceComesFromTheDrivesHostFolder) {
    QvSandbox sandbox;
    qvhost::QvVolumeSpace space;
    uint32_t error = 0;
    ASSERT_TRUE(qvhost::GetDiskFreeSpaceOfPath("C:\\", &space, &error));
    EXPECT_GT(space.totalBytes, 0);
    EXPECT_GE(space.totalBytes, space.totalFreeBytes);
    // Blocks reserved for privileged users count as free but not as available to the caller, so
    // the two may differ in this direction.
    EXPECT_GE(space.totalFreeBytes, space.freeBytesToCaller);
    EXPECT_TRUE(qvhost::GetDiskFreeSpaceOfPath("\\\\?\\C:\\", &space, &error));
    EXPECT_FALSE(qvhost::GetDiskFreeSpaceOfPath("Q:\\", &space, &error));
    EXPECT_NE(0u, error);
    EXPECT_FALSE(qvhost::GetDiskFreeSpaceOfPath("C:\\no\\such\\folder", &space, &error));
}

TEST(QvHostVolumesTest, FactsAndTypesFollowTheDriveTable) {
    QvSandbox sandbox;
    qvhost::QvDrive e;
    e.letter = 'E';
    e.fileSystem = "EXFAT";
    e.readOnly = true;
    e.label = "Photos";
    sandbox.AddDrive(e);
    struct Case {
        const char* path;
        bool found;
        const char* fileSystem;
        bool readOnly;
        qvhost::QvDriveType type;
    } cases[] = {
        {"C:\\", true, "NTFS", false, qvhost::QvDriveType::Fixed},
        {"d:\\", true, "FAT32", false, qvhost::QvDriveType::Removable},
        {"E:\\sub", true, "EXFAT", true, qvhost::QvDriveType::Fixed},
        {"R:\\", false, "", false, qvhost::QvDriveType::NoRootDir},
        {"relative", false, "", false, qvhost::QvDriveType::NoRootDir},
    };
    for (const Case& c : cases) {
        // Fresh facts for each row: where no drive is found, the empty name and false flag
        // expected are these defaults, left untouched.
        qvhost::QvVolumeFacts facts;
        EXPECT_EQ(c.found, qvhost::GetVolumeInformationOfPath(c.path, &facts)) << c.path;
        EXPECT_EQ(c.fileSystem, facts.fileSystem) << c.path;
        EXPECT_EQ(c.readOnly, facts.readOnly) << c.path;
        EXPECT_EQ(c.type, qvhost::GetDriveTypeOfPath(c.path)) << c.path;
    }
}

}  // namespace
