/*
 * Runs the removal code in a sandbox, where Windows paths map to host paths and the process id is
 * fixed. One test checks which items are set aside, deleted or kept when an earlier installation
 * is forgotten, and that a second run does no harm to the first one's copies. The other puts
 * folders through the guard in a table of expected answers.
 */
#include "removal/qvinstallerremoval.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "qvprocessid.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"

namespace {

constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

class QvInstallerRemovalTest : public ::testing::Test {
protected:
    // The fixed process id makes the aside names predictable, as in "qvinstall.xml.4242.aside".
    // Cached folders are dropped so that an earlier test's paths are not used here.
    QvInstallerRemovalTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        sandbox_.SetProcessId(4242);
    }
    ~QvInstallerRemovalTest() override { QvFile::ForgetCachedFolders(); }
    bool Exists(const std::string& windowsPath) const {
        return std::filesystem::exists(sandbox_.HostPath(windowsPath));
    }

    QvSandbox sandbox_;
};

TEST_F(QvInstallerRemovalTest, TheIdentityIsSetAsideAndTheStateDeleted) {
    const std::string install = kInstall;
    const std::string data = kData;
    // Two of these files must survive: qvuplink.exe in the install folder and the log below
    // "qvlogs". The others are what the call moves or deletes.
    for (const std::string& file :
         {install + "qvinstall.xml", install + "userPub.pem", install + "qvuplink.exe",
          data + "qvbackup\\qv_done_1.dat", data + "qvreports\\ibs_code.txt",
          data + "qvnotifications\\n1.xml", data + "qvinfo.xml", data + "overviewstatus.xml",
          data + "qvlogs\\qvuplink\\log.txt"}) {
        ASSERT_TRUE(sandbox_.WriteFile(file, "x")) << file;
    }
    RemovePreviousInstallState();
    EXPECT_TRUE(Exists(install + "qvinstall.xml.4242.aside"));
    EXPECT_TRUE(Exists(install + "userPub.pem.4242.aside"));
    EXPECT_FALSE(Exists(install + "qvinstall.xml"));
    EXPECT_TRUE(Exists(install + "qvuplink.exe"));
    // "qvbackup.4242.aside" is in the list because the folder could be deleted in full, which
    // leaves nothing to move to that name.
    for (const char* gone : {"qvbackup", "qvreports", "qvnotifications", "qvinfo.xml",
                             "overviewstatus.xml", "qvbackup.4242.aside"}) {
        EXPECT_FALSE(Exists(data + gone)) << gone;
    }
    EXPECT_TRUE(Exists(data + "qvlogs\\qvuplink\\log.txt"));

    // A second run finds nothing to move and keeps the first run's copies.
    RemovePreviousInstallState();
    EXPECT_TRUE(Exists(install + "qvinstall.xml.4242.aside"));
}

// Whatever a registry value or install file names, only a folder of the
// suite's own is ever deleted whole.
TEST_F(QvInstallerRemovalTest, OnlyASuiteFolderMayBeDeletedWhole) {
    // Most of the folders that must be refused get a marker too, so that their place is what
    // refuses them and not a missing mark. The Quorvane folder in Documents gets a letter instead:
    // it lies deep enough to pass the checks on place and is refused for having no marker.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvuplink.exe", "x"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\Documents\\Quorvane\\letter.txt", "x"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Windows\\qvuplink.exe", "x"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\qvuplink.exe", "x"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Tools\\qvuplink.exe", "x"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\qvuplink.exe", "x"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\Desktop\\qvuplink.exe", "x"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\AppData\\Roaming\\Q\\qvuplink.exe", "x"));
    struct Case {
        const char* folder;
        bool safe;
    } cases[] = {
        {"C:\\Program Files\\Quorvane\\", true},
        {"C:\\Program Files\\Quorvane", true},
        {"C:\\", false},
        {"C:", false},
        {"", false},
        {"\\\\server\\share\\Quorvane", false},
        {"C:\\Tools", false},
        {"C:\\Windows", false},
        {"C:\\Program Files", false},
        {"C:\\PROGRAM FILES\\", false},
        {"C:\\Users\\ann\\Documents\\Quorvane", false},
        // Any user's profile and its own folders, whatever they hold.
        {"C:\\Users\\ann", false},
        {"C:\\Users\\ann\\Desktop", false},
        {"C:\\Users\\ann\\AppData\\Roaming\\Q", true},
    };
    // The share path fails because its second character is no colon. "C:\PROGRAM FILES\" loses its
    // backslash and has depth 1, the same as "C:\Tools".
    for (const Case& c : cases) {
        // Names the folder in a failure message, since all cases share one expectation.
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(Installer_FolderIsSafeToRemove(c.folder, {"qvuplink.exe", "qvinstall.xml"}),
                  c.safe);
    }
}

}  // namespace
