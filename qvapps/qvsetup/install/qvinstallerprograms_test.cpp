#include "install/qvinstallerprograms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"

namespace {

constexpr char kFiles[] = "C:\\Windows\\Temp\\qvifilesdir\\";
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";

class QvInstallerProgramsTest : public ::testing::Test {
protected:
    QvInstallerProgramsTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        std::filesystem::create_directories(sandbox_.HostPath(kInstall));
    }
    std::string Read(const std::string& folder, const char* name) const {
        return sandbox_.ReadFile(folder + name);
    }

    QvSandbox sandbox_;
};

TEST_F(QvInstallerProgramsTest, TheNewFilesAreCopiedAndTheEngineAlsoAsItsWorkers) {
    for (const char* name : {"qvuplink.exe", "qvwarden.exe", "license.txt", "skin_progressBar.gif",
                             "qvpanel_builtin_picture.gif", "qvnotify_icon110.png"}) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + name, std::string("new ") + name));
    }
    std::vector<std::string> failed;
    EXPECT_TRUE(Installer_CopyFilesToInstall(kFiles, kInstall, &failed));
    // The downloader's skins, the control panel's built-in picture and the
    // tray icon go beside their programs.
    EXPECT_EQ(Read(kInstall, "skin_progressBar.gif"), "new skin_progressBar.gif");
    EXPECT_EQ(Read(kInstall, "qvpanel_builtin_picture.gif"), "new qvpanel_builtin_picture.gif");
    EXPECT_EQ(Read(kInstall, "qvnotify_icon110.png"), "new qvnotify_icon110.png");
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(Read(kInstall, "qvwarden.exe"), "new qvwarden.exe");
    EXPECT_EQ(Read(kInstall, "license.txt"), "new license.txt");
    EXPECT_EQ(Read(kInstall, "qvupl_thread00.exe"), "new qvuplink.exe");
    EXPECT_EQ(Read(kInstall, "qvupl_thread09.exe"), "new qvuplink.exe");
    EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(std::string(kInstall) + "qvpanel.exe")));
}

// A program is set aside under "<name>.aside", over an older set-aside
// copy; a program that is not there is no failure.
TEST_F(QvInstallerProgramsTest, AProgramIsSetAsideUnderItsAsideName) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvuplink.exe", "old qvuplink.exe"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvuplink.exe.aside", "older"));
    EXPECT_TRUE(Installer_MoveProgramAside(kInstall, "qvuplink.exe", 3));
    EXPECT_EQ(Read(kInstall, "qvuplink.exe.aside"), "old qvuplink.exe");
    EXPECT_FALSE(
        std::filesystem::exists(sandbox_.HostPath(std::string(kInstall) + "qvuplink.exe")));
    EXPECT_TRUE(Installer_MoveProgramAside(kInstall, "qvpanel.exe", 1));
    EXPECT_FALSE(
        std::filesystem::exists(sandbox_.HostPath(std::string(kInstall) + "qvpanel.exe.aside")));
}

// A copy that fails puts the earlier programs back: the computer keeps a
// working suite rather than a broken one.
TEST_F(QvInstallerProgramsTest, AFailedCopyPutsTheEarlierProgramsBack) {
    const std::vector<const char*> programs = {"qvwarden.exe", "qvuplink.exe", "qvscanner.exe"};
    for (const char* name : programs) {
        // As the installer leaves them once the earlier programs are set aside.
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + name + ".aside",
                                       std::string("old ") + name));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + name, std::string("new ") + name));
    }
    // The scanner cannot be written: a folder stands in its place.
    std::filesystem::create_directories(sandbox_.HostPath(std::string(kInstall) + "qvscanner.exe"));
    std::vector<std::string> failed;
    EXPECT_FALSE(Installer_CopyFilesToInstall(kFiles, kInstall, &failed));
    EXPECT_EQ(failed, std::vector<std::string>{std::string(kInstall) + "qvscanner.exe"});
    EXPECT_EQ(Read(kInstall, "qvuplink.exe"), "new qvuplink.exe");

    std::filesystem::remove(sandbox_.HostPath(std::string(kInstall) + "qvscanner.exe"));
    Installer_PutProgramsBack(kInstall, programs);
    for (const char* name : programs) {
        EXPECT_EQ(Read(kInstall, name), std::string("old ") + name);
        EXPECT_FALSE(
            std::filesystem::exists(sandbox_.HostPath(std::string(kInstall) + name + ".aside")))
            << name;
    }
    // Nothing set aside, nothing to put back.
    Installer_PutProgramsBack(kInstall, programs);
    for (const char* name : programs) {
        EXPECT_EQ(Read(kInstall, name), std::string("old ") + name);
    }
}

}  // namespace
