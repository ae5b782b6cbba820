#include "qvmountpoints.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qvdrives.h"
#include "qvhost.h"
#include "qvsandbox.h"
#include "qvwinerror.h"

namespace {

// A volume taken off its letter and given another is the same volume (its
// folder, facts and serial number), now under the new letter only.
TEST(QvMountPointsTest, MovesAVolumeToAnotherLetter) {
    QvSandbox sandbox;
    qvhost::QvDrive e;
    e.letter = 'E';
    e.label = "Data";
    const std::string folder = sandbox.AddDrive(e);
    qvhost::QvDrive before;
    ASSERT_TRUE(qvhost::FindDrive('E', &before));

    std::string volume;
    ASSERT_EQ(qvhost::GetVolumeNameForVolumeMountPoint("e:\\", &volume), 0u);
    EXPECT_EQ(volume.rfind("\\\\?\\Volume{", 0), 0u) << volume;
    ASSERT_EQ(qvhost::DeleteVolumeMountPoint("E:\\"), 0u);
    EXPECT_FALSE(qvhost::FindDrive('E', nullptr));
    ASSERT_EQ(qvhost::SetVolumeMountPoint("F:\\", volume), 0u);

    qvhost::QvDrive after;
    ASSERT_TRUE(qvhost::FindDrive('F', &after));
    EXPECT_FALSE(qvhost::FindDrive('E', nullptr));
    EXPECT_EQ(after.hostFolder, folder);
    EXPECT_EQ(after.label, "Data");
    EXPECT_EQ(after.serialNumber, before.serialNumber);
    std::string again;
    ASSERT_EQ(qvhost::GetVolumeNameForVolumeMountPoint("F:", &again), 0u);
    EXPECT_EQ(again, volume);
}

// A letter in use, a name no letterless volume has, and mount points that
// are not drive roots are refused without a change.
TEST(QvMountPointsTest, RefusesWithoutChangingTheTable) {
    QvSandbox sandbox;
    std::string volumeC;
    ASSERT_EQ(qvhost::GetVolumeNameForVolumeMountPoint("C:\\", &volumeC), 0u);
    ASSERT_EQ(qvhost::DeleteVolumeMountPoint("C:\\"), 0u);
    EXPECT_EQ(qvhost::SetVolumeMountPoint("D:\\", volumeC), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(qvhost::SetVolumeMountPoint("G:\\", "\\\\?\\Volume{nothing}\\"),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(qvhost::SetVolumeMountPoint("C:\\", volumeC), 0u);
    EXPECT_TRUE(qvhost::FindDrive('C', nullptr));
    EXPECT_TRUE(qvhost::FindDrive('D', nullptr));

    std::string volume;
    EXPECT_EQ(qvhost::GetVolumeNameForVolumeMountPoint("Q:\\", &volume), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(qvhost::DeleteVolumeMountPoint("C:\\Users\\"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(qvhost::DeleteVolumeMountPoint("1:\\"), ERROR_INVALID_PARAMETER);
}

// Without a drive table the letters follow the host's mounts.
TEST(QvMountPointsTest, CannotChangeTheHostsOwnMounts) {
    QvSandbox sandbox;
    std::filesystem::remove(sandbox.Root() + "/" + qvhost::kDriveTableFileName);
    qvhost::ReloadDriveTable();
    EXPECT_EQ(qvhost::DeleteVolumeMountPoint("C:\\"), ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(qvhost::FindDrive('C', nullptr));
}

}  // namespace
