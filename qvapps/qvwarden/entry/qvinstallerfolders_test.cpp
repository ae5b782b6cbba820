#include "entry/qvinstallerfolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "qvwarden_test_support.h"

namespace {

namespace fs = std::filesystem;

class QvInstallerFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(warden_.Sandbox().HostPath(kWardenInstall));
        ASSERT_EQ(CreateInstallerDirectories(), "");
        for (const std::string folder :
             {"C:\\ProgramData", "C:\\ProgramData\\Quorvane", kWardenInstall, kWardenData}) {
            chmod(warden_.Sandbox().HostPath(folder).c_str(), 0755);
        }
    }
    std::string Quoted(const std::string& relative) {
        return "\"" + std::string(kWardenData) + relative + "\"";
    }
    QvwardenSandbox warden_;
};

// Folders in order pass; a read-only one gets its owner bits back and is
// not reported.
TEST_F(QvInstallerFoldersTest, AReadOnlyFolderIsMadeWritableAgain) {
    EXPECT_EQ(CheckInstallerDirectories(), "");
    const std::string reports = warden_.HostData("qvreports");
    ASSERT_EQ(chmod(reports.c_str(), 0555), 0);
    EXPECT_EQ(CheckInstallerDirectories(), "");
    struct stat facts;
    ASSERT_EQ(stat(reports.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0755u);
}

// Each failure is one line and the check goes on: a file in a folder's
// place, a missing folder. A link in a folder's place is not followed.
TEST_F(QvInstallerFoldersTest, EachFailureIsOneLineAndTheCheckGoesOn) {
    fs::remove_all(warden_.HostData("qvlogs"));
    warden_.WriteData("qvlogs", "a file");
    fs::remove_all(warden_.HostData("qvthread"));
    const std::string target = warden_.Sandbox().HostPath("C:\\Users\\target");
    fs::create_directories(target);
    ASSERT_EQ(chmod(target.c_str(), 0500), 0);
    fs::remove_all(warden_.HostData("qvupdates"));
    fs::create_directory_symlink(target, warden_.HostData("qvupdates"));
    EXPECT_EQ(CheckInstallerDirectories(),
              "Item at filepath isn't a directory: " + Quoted("qvlogs\\") + "\n" +
                  "Nothing present at filepath: " + Quoted("qvthread\\") + "\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_all,
              fs::perms::owner_read | fs::perms::owner_exec);
    chmod(target.c_str(), 0755);
}

}  // namespace
