#include "install/qvinstallerprograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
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
    // The names in the install folder, set-aside copies included.
    std::vector<std::string> InstallFolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox_.HostPath(kInstall))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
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
    // The engine the copy wrote is gone again; the folder in the way stays.
    EXPECT_FALSE(
        std::filesystem::exists(sandbox_.HostPath(std::string(kInstall) + "qvuplink.exe")));
    EXPECT_TRUE(
        std::filesystem::is_directory(sandbox_.HostPath(std::string(kInstall) + "qvscanner.exe")));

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

// A copy that fails half-way, in the middle of the restore client (the disk
// fills up): every file the copy had replaced comes back as it was, the
// files it added are gone, and nothing is left set aside. Before, the
// workers, the tray program and the pictures stayed new beside the earlier
// programs.
TEST_F(QvInstallerProgramsTest, ACopyThatFailsHalfWayPutsBackEveryFileItReplaced) {
    std::vector<std::string> earlier = {"qvnotify.exe",          "qvrecover.exe",
                                        "qvfetcher.exe",         "qvpanel_interface.xml",
                                        "qvpanel_skin_logo.gif", "license.txt"};
    for (int worker = 0; worker < 10; ++worker) {
        earlier.push_back("qvupl_thread0" + std::to_string(worker) + ".exe");
    }
    for (const std::string& name : earlier) {
        ASSERT_TRUE(sandbox_.WriteFile(kInstall + name, "old " + name));
    }
    // The programs the installer set aside before the copy.
    for (const char* name : {"qvwarden.exe", "qvuplink.exe"}) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + name + ".aside",
                                       std::string("old ") + name));
    }
    const std::vector<std::string> before = InstallFolderNames();
    // The new version: the same files, and a picture the earlier one lacked.
    for (const char* name : {"qvwarden.exe", "qvuplink.exe", "qvnotify.exe", "qvrecover.exe",
                             "qvfetcher.exe", "qvpanel_interface.xml", "qvpanel_skin_logo.gif",
                             "qvpanel_restore_opt_zip.gif", "license.txt"}) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + name, std::string("new ") + name));
    }

    std::vector<std::string> failed;
    {
        QvFaultyFileSystem fs;
        fs.CutWritesTo("qvrecover.exe", 5);
        EXPECT_FALSE(Installer_CopyFilesToInstall(kFiles, kInstall, &failed));
    }
    EXPECT_EQ(failed, std::vector<std::string>{std::string(kInstall) + "qvrecover.exe"});
    EXPECT_EQ(InstallFolderNames(), before);
    for (const std::string& name : earlier) {
        EXPECT_EQ(Read(kInstall, name.c_str()), "old " + name);
    }

    // The same copy that goes through leaves the set-aside copies for the
    // end of the installation to delete.
    failed.clear();
    EXPECT_TRUE(Installer_CopyFilesToInstall(kFiles, kInstall, &failed));
    EXPECT_EQ(Read(kInstall, "qvrecover.exe"), "new qvrecover.exe");
    EXPECT_EQ(Read(kInstall, "qvupl_thread07.exe"), "new qvuplink.exe");
    EXPECT_EQ(Read(kInstall, "qvrecover.exe.aside"), "old qvrecover.exe");
    Installer_DeleteSetAsideFiles(kInstall, {"qvwarden.exe", "qvuplink.exe"});
    for (const std::string& name : InstallFolderNames()) {
        EXPECT_EQ(name.find(".aside"), std::string::npos) << name;
    }
}

}  // namespace
