#include "install/qvinstallerprograms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

// A copy that fails puts the earlier programs back: the computer keeps a
// working suite rather than a broken one.
TEST_F(QvInstallerProgramsTest, AFailedCopyPutsTheEarlierProgramsBack) {
    for (const char* name : {"qvuplink.exe", "qvwarden.exe", "qvscanner.exe"}) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + name, std::string("old ") + name));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + name, std::string("new ") + name));
    }
    const std::vector<const char*> programs = {"qvwarden.exe", "qvuplink.exe", "qvscanner.exe"};
    for (const char* name : programs) {
        ASSERT_TRUE(Installer_MoveProgramAside(kInstall, name, 3));
    }
    EXPECT_EQ(Read(kInstall, "qvuplink.exe.aside"), "old qvuplink.exe");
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
        EXPECT_FALSE(std::filesystem::exists(
            sandbox_.HostPath(Installer_SetAsideName(std::string(kInstall) + name))));
    }
    // Nothing set aside, nothing to put back; a missing program is no failure.
    Installer_PutProgramsBack(kInstall, programs);
    EXPECT_TRUE(Installer_MoveProgramAside(kInstall, "qvpanel.exe", 1));
}

}  // namespace
