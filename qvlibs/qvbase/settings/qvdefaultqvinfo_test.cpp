// The default settings file of a computer that has none, and the volume
// list written with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

namespace fs = std::filesystem;

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kMine[] = "0123456789abcdef01234567";
constexpr char kGuidC[] = "v00a0000000000000000000000c1";
constexpr char kGuidE[] = "v00b0000000000000000000000e1";

std::string Golden(const char* name) {
    std::ifstream in(std::string(QV_BASE_TESTDATA_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QvDefaultQvInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        Forget();
        sandbox_.SetHostName("Workstation.example.com");
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                       std::string("<contents hguid=\"") + kMine + "\" />\n"));
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata\\qvlogs"));
        SetLogDirectory("C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\test");
        AddVolume('E');
    }
    void TearDown() override {
        SetLogDirectory(nullptr);
        Forget();
    }
    static void Forget() {
        QvFile::ForgetCachedFolders();
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvInfoManager::FreeCachedHguid();
    }
    void AddVolume(char letter) {
        qvhost::QvDrive drive;
        drive.letter = letter;
        sandbox_.AddDrive(drive);
        sandbox_.WriteFile(std::string(1, letter) + ":\\readme.txt", "user file\n");
    }
    bool Create(const char* hguid = kMine) {
        const QvString guid(hguid);
        return QvInfoManager::CreateDefault_qvinfo_xml(&guid);
    }
    std::string Data(const char* name) { return sandbox_.ReadFile(std::string(kData) + name); }

    QvSandbox sandbox_;
};

// Two fixed volumes that carry this computer's identity, the data folder on
// C: (drive D: is removable, so not listed): the settings file is exactly
// the default, with both volumes selected and eleven folder filters each,
// and the volume list lists them.
TEST_F(QvDefaultQvInfoTest, WritesTheDefaultSettingsFileByteForByte) {
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("C:\\", kGuidC, kMine, nullptr));
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr));
    ASSERT_TRUE(Create());
    EXPECT_EQ(Data("qvinfo.xml"), Golden("default_qvinfo.xml"));
    EXPECT_EQ(sandbox_.TemporaryFilesBeside(std::string(kData) + "qvinfo.xml"),
              std::vector<std::string>());
    EXPECT_EQ(sandbox_.TemporaryFilesBeside(std::string(kData) + "qvvolumes.xml"),
              std::vector<std::string>());
    const std::string volumes = Data("qvvolumes.xml");
    const std::string stamp =
        "gmtMillisThisFileWasWritten=\"1709210096000\" "
        "gmtDateTimeFileWasWritten=\"20240229123456\"";
    EXPECT_EQ(volumes, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n\n"
                                   "<qvvol_metadata lastAssignedQvVolShortId=\"00b\" ") +
                           stamp + " />\n\n<qvvolume qvVolumeGuid=\"" + kGuidC +
                           "\" mountPointPath=\"C:\\\" />\n<qvvolume qvVolumeGuid=\"" + kGuidE +
                           "\" mountPointPath=\"E:\\\" />\n</contents>\n");
    // What the suite's readers make of it.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    EXPECT_EQ(QvInfoManager::GetBackupScheduleCode(), 0);
    EXPECT_EQ(QvInfoManager::GetBackupEndHour(), -1);
}

// A volume whose identity names another computer gets a new one; a fixed
// volume without a user's entries in its root is not selected.
TEST_F(QvDefaultQvInfoTest, GivesVolumesOfOtherComputersANewIdentity) {
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(
        "E:\\", kGuidE, "999999999999999999999999", nullptr));
    qvhost::QvDrive empty;
    empty.letter = 'F';
    sandbox_.AddDrive(empty);
    ASSERT_TRUE(Create());
    const std::string settings = Data("qvinfo.xml");
    EXPECT_EQ(settings.find(kGuidE), std::string::npos);
    EXPECT_NE(settings.find("mountpoints_to_watch=\"C:\\,E:\\\""), std::string::npos) << settings;
    QvVolumeInfo e;
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\", &e));
    EXPECT_STREQ(e.associatedHostGuid, kMine);
    EXPECT_NE(
        settings.find(std::string("qvVolumeGuid=\"") + e.volumeGuid + "\" mountPointPath=\"E:\\\""),
        std::string::npos);
    EXPECT_NE(Data("qvvolumes.xml").find(e.volumeGuid), std::string::npos);
}

// No settings for a wrong host GUID (nothing written) or for a computer
// without a fixed volume. (More than 30 fixed volumes, refused as well,
// cannot be made of drive letters.)
TEST_F(QvDefaultQvInfoTest, WritesNothingForAWrongHostGuidOrNoVolume) {
    EXPECT_FALSE(Create("0123456789"));
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(kData) + "qvvolumes.xml")));

    for (char letter : {'C', 'E'}) {
        qvhost::QvDrive drive;
        ASSERT_TRUE(qvhost::FindDrive(letter, &drive));
        drive.type = qvhost::QvDriveType::Removable;
        sandbox_.AddDrive(drive);
    }
    EXPECT_FALSE(Create());
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(kData) + "qvinfo.xml")));
}

}  // namespace
