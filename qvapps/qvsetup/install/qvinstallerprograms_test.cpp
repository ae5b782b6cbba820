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
        Installer_ForgetSetAsideProgramsForTesting();
        std::filesystem::create_directories(sandbox_.HostPath(kInstall));
    }
    ~QvInstallerProgramsTest() override { Installer_ForgetSetAsideProgramsForTesting(); }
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
        // The earlier programs, set aside as the installer does.
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + name, std::string("old ") + name));
        ASSERT_TRUE(Installer_MoveProgramAside(kInstall, name, 1));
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

// Only what this run set aside comes back: a set-aside copy an earlier run
// left is older than the program beside it, which stays.
TEST_F(QvInstallerProgramsTest, AnEarlierRunsSetAsideCopyNeverReplacesTheProgram) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvuplink.exe", "newer qvuplink.exe"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvuplink.exe.aside", "stale"));
    std::vector<std::string> notPutBack;
    Installer_PutProgramsBack(kInstall, {"qvuplink.exe"}, &notPutBack);
    EXPECT_EQ(Read(kInstall, "qvuplink.exe"), "newer qvuplink.exe");
    EXPECT_EQ(Read(kInstall, "qvuplink.exe.aside"), "stale");
    EXPECT_TRUE(notPutBack.empty());
}

// A program whose move back is refused is named: it is missing.
TEST_F(QvInstallerProgramsTest, AProgramThatCannotBePutBackIsNamed) {
    for (const char* name : {"qvwarden.exe", "qvuplink.exe"}) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + name, std::string("old ") + name));
        ASSERT_TRUE(Installer_MoveProgramAside(kInstall, name, 1));
    }
    std::vector<std::string> notPutBack;
    {
        QvFaultyFileSystem fs;
        fs.FailMovesWhere([](const std::string& from, const std::string&) {
            return from.find("qvwarden.exe.aside") != std::string::npos;
        });
        Installer_PutProgramsBack(kInstall, {"qvwarden.exe", "qvuplink.exe"}, &notPutBack);
    }
    EXPECT_EQ(notPutBack, std::vector<std::string>{std::string(kInstall) + "qvwarden.exe"});
    EXPECT_EQ(Read(kInstall, "qvuplink.exe"), "old qvuplink.exe");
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

// The 64-bit programs and the extra workers are copied, set aside and put
// back like every other file: one that cannot be written fails the copy, and
// the earlier ones come back whole. Before, such a failure was only logged
// and the installation went on with a worker cut short or missing.
TEST_F(QvInstallerProgramsTest, A64BitProgramOrAnExtraWorkerThatCannotBeWrittenFailsTheCopy) {
    const std::string x64 = std::string(kInstall) + "x64\\";
    struct Case {
        const char* name;
        std::string failing;  // the destination that fails
        const char* cut;      // its host path's end, cut to 5 bytes (a full disk); else
                              // a folder (or for "x64", a file) stands in its place
        bool earlierX64;      // an earlier installation's 64-bit programs are there
    } cases[] = {
        {"a 64-bit worker cut short", x64 + "qvupl64_thread04.exe", "qvupl64_thread04.exe", true},
        {"the 64-bit file list creator", x64 + "qvscanner64.exe", "x64\\qvscanner64.exe", true},
        {"an extra worker", std::string(kInstall) + "qvupl_thread15.exe", nullptr, true},
        {"an extra 64-bit worker", x64 + "qvupl64_thread19.exe", "qvupl64_thread19.exe", true},
        // Every 64-bit copy fails for want of its folder.
        {"no 64-bit folder can be made", std::string(kInstall) + "x64", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvSandbox sandbox;
        QvFile::ForgetCachedFolders();
        std::filesystem::create_directories(sandbox.HostPath(kInstall));
        for (const char* name : {"qvuplink.exe", "qvuplink64.exe", "qvscanner64.exe"}) {
            ASSERT_TRUE(sandbox.WriteFile(std::string(kFiles) + name, std::string("new ") + name));
        }
        std::vector<std::string> earlier;
        if (c.earlierX64) {
            earlier = {"x64\\qvuplink64.exe", "x64\\qvscanner64.exe", "x64\\qvupl64_thread04.exe",
                       "x64\\qvupl64_thread19.exe", "qvupl_thread15.exe"};
        }
        for (const std::string& name : earlier) {
            ASSERT_TRUE(sandbox.WriteFile(kInstall + name, "old " + name));
        }
        std::vector<std::string> failed;
        {
            QvFaultyFileSystem fs;
            if (c.cut != nullptr) {
                fs.CutWritesTo(c.cut, 5);
            } else {
                ASSERT_TRUE(sandbox.WriteFile(c.failing, "in the way"));
                if (c.earlierX64) {
                    std::filesystem::remove(sandbox.HostPath(c.failing));
                    std::filesystem::create_directories(sandbox.HostPath(c.failing));
                }
            }
            EXPECT_FALSE(Installer_CopyFilesToInstall(kFiles, kInstall, &failed));
        }
        ASSERT_FALSE(failed.empty());
        for (const std::string& destination : failed) {
            EXPECT_EQ(destination, c.failing);
        }
        for (const std::string& name : earlier) {
            if (kInstall + name != c.failing) {
                EXPECT_EQ(sandbox.ReadFile(kInstall + name), "old " + name) << name;
            }
        }
        // Nothing new is left, nothing set aside.
        EXPECT_FALSE(
            std::filesystem::exists(sandbox.HostPath(std::string(kInstall) + "qvuplink.exe")));
        EXPECT_FALSE(std::filesystem::exists(
            sandbox.HostPath(std::string(kInstall) + "qvupl_thread12.exe")));
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(sandbox.HostPath(kInstall))) {
            EXPECT_EQ(entry.path().filename().string().find(".aside"), std::string::npos)
                << entry.path();
        }
    }
}

// A copy that goes through makes every 64-bit program and all twenty workers
// of each engine, the extra ones from the installed engines.
TEST_F(QvInstallerProgramsTest, TheCopyMakesThe64BitProgramsAndTwentyWorkersOfEachEngine) {
    for (const char* name :
         {"qvuplink.exe", "qvuplink64.exe", "qvscanner64.exe", "msvcr100_x64.dll"}) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFiles) + name, std::string("new ") + name));
    }
    std::vector<std::string> failed;
    ASSERT_TRUE(Installer_CopyFilesToInstall(kFiles, kInstall, &failed));
    const std::string x64 = std::string(kInstall) + "x64\\";
    EXPECT_EQ(Read(x64, "msvcr100.dll"), "new msvcr100_x64.dll");
    EXPECT_EQ(Read(x64, "qvscanner64.exe"), "new qvscanner64.exe");
    for (int worker = 0; worker < 20; ++worker) {
        char name[40];
        snprintf(name, sizeof name, "qvupl_thread%02d.exe", worker);
        EXPECT_EQ(Read(kInstall, name), "new qvuplink.exe") << name;
        snprintf(name, sizeof name, "qvupl64_thread%02d.exe", worker);
        EXPECT_EQ(Read(x64, name), "new qvuplink64.exe") << name;
    }
}

}  // namespace
