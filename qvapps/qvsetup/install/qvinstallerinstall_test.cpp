#include "install/qvinstallerinstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "helpers/qvinstallersystem.h"
#include "identity/qvinstalleridentity.h"
#include "log/qvlog.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "texts/qvinstallertexts.h"

namespace {

constexpr char kFiles[] = "C:\\Windows\\Temp\\qvifilesdir\\";
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

class QvInstallerInstallTest : public ::testing::Test {
protected:
    QvInstallerInstallTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        Installer_ForgetTextsForTesting();
        QvInstallerFile::ForgetStartMenuDirForTesting();
        Installer_SetInstallFilesFolder(kFiles);
        Installer_SecondTouchCaUrl().Set("https://ca004.quorvane.com/");
        std::filesystem::create_directories(sandbox_.HostPath(kData));
        Files("new_hguid.txt", "0700618ae25bc3fc84bd051e");
        Files("userPub.pem", "-----BEGIN PUBLIC KEY-----\n" + std::string(80, 'A') +
                                 "\n-----END PUBLIC KEY-----\n");
        for (const char* program :
             {"qvuplink.exe", "qvscanner.exe", "qvsetup.exe", "license.txt"}) {
            Files(program, std::string("new ") + program);
        }
    }
    ~QvInstallerInstallTest() override {
        SetLogDirectory(nullptr);
        Installer_SecondTouchCaUrl().Clear();
        Installer_ForgetTextsForTesting();
        QvInstallerFile::ForgetStartMenuDirForTesting();
        QvFile::ForgetCachedFolders();
    }
    void Files(const std::string& name, const std::string& contents) {
        ASSERT_TRUE(sandbox_.WriteFile(kFiles + name, contents));
    }
    std::string Installed(const std::string& name) const {
        return sandbox_.ReadFile(kInstall + name);
    }
    bool Exists(const std::string& windowsPath) const {
        return std::filesystem::exists(sandbox_.HostPath(windowsPath));
    }

    QvSandbox sandbox_;
};

TEST_F(QvInstallerInstallTest, AFreshInstallPutsTheSuiteInPlace) {
    // The restore client's folders, from an earlier version that let others read them.
    const std::string restoreFolders[] = {std::string(kData) + "qvrecover",
                                          std::string(kData) + "qvlogs\\qvrecover"};
    for (const std::string& folder : restoreFolders) {
        std::filesystem::create_directories(sandbox_.HostPath(folder));
        std::filesystem::permissions(sandbox_.HostPath(folder), std::filesystem::perms(0755));
    }
    ASSERT_TRUE(Installer_SilentlyInstallAllFiles(kFiles, "ann@example.com", false));
    for (const std::string& folder : restoreFolders) {
        struct stat facts {};
        ASSERT_EQ(stat(sandbox_.HostPath(folder).c_str(), &facts), 0) << folder;
        EXPECT_EQ(facts.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(Installed("qvuplink.exe"), "new qvuplink.exe");
    EXPECT_EQ(Installed("qvupl_thread00.exe"), "new qvuplink.exe");
    EXPECT_EQ(Installed("qvupl_thread19.exe"), "new qvuplink.exe");
    EXPECT_NE(Installed("qvinstall.xml").find("hguid=\"0700618ae25bc3fc84bd051e\""),
              std::string::npos);
    QvString installDir;
    EXPECT_TRUE(QvSystem::RegistryReadString("HKLM/Software/Quorvane/installdir", &installDir));
    EXPECT_STREQ(installDir.GetCStr(), "C:\\Program Files\\Quorvane");
    EXPECT_TRUE(
        Exists("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvane\\Quorvane "
               "Control Panel.desktop"));
    // Backups may run: no stop flag and no pause are left behind.
    EXPECT_FALSE(Exists(std::string(kData) + "qvuplink_stop_flag.txt"));
    EXPECT_FALSE(Exists(std::string(kData) + "pauseinfo.xml"));
    EXPECT_FALSE(Exists(std::string(kInstall) + "qvuplink.exe.aside"));
    EXPECT_TRUE(Exists(std::string(kData) + "qvreports\\qvstat_startinstallmillis.txt"));
}

// An upgrade whose copy fails leaves the earlier programs in place, and the
// user's own pause as it was.
TEST_F(QvInstallerInstallTest, AFailedCopyLeavesTheEarlierSuiteAndTheUsersPause) {
    for (const char* program : {"qvuplink.exe", "qvscanner.exe", "qvsetup.exe"}) {
        ASSERT_TRUE(
            sandbox_.WriteFile(kInstall + std::string(program), std::string("old ") + program));
    }
    WritePauseInfoXml(kSandboxStartGmtMillis + 86400000, "user_pause_one_day");
    const std::string usersPause = sandbox_.ReadFile(std::string(kData) + "pauseinfo.xml");
    // A worker copy cannot be written: a folder stands in its place.
    std::filesystem::create_directories(
        sandbox_.HostPath(std::string(kInstall) + "qvupl_thread03.exe"));

    EXPECT_FALSE(Installer_SilentlyInstallAllFiles(kFiles, "none", false));
    for (const char* program : {"qvuplink.exe", "qvscanner.exe", "qvsetup.exe"}) {
        EXPECT_EQ(Installed(program), std::string("old ") + program);
        EXPECT_FALSE(Exists(kInstall + std::string(program) + ".aside")) << program;
    }
    // The installer's own pause stands until it ends by itself; the user's
    // is kept for the next installation to put back.
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "pauseinfo_before_install.xml"), usersPause);

    std::filesystem::remove(sandbox_.HostPath(std::string(kInstall) + "qvupl_thread03.exe"));
    ASSERT_TRUE(Installer_SilentlyInstallAllFiles(kFiles, "none", false));
    EXPECT_EQ(Installed("qvuplink.exe"), "new qvuplink.exe");
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "pauseinfo.xml"), usersPause);
}

// An upgrade whose copy fails half-way (the disk fills up in the middle of
// the restore client) leaves the earlier suite whole: every program, worker,
// picture and text it had is back as it was, what the new version would have
// added is gone, and nothing is left set aside.
TEST_F(QvInstallerInstallTest, AnUpgradeWhoseCopyFailsHalfWayLeavesTheEarlierSuiteWhole) {
    std::vector<std::string> earlier = {
        "qvpanel.exe",           "qvwarden.exe", "qvsetup.exe",          "qvuplink.exe",
        "qvscanner.exe",         "qvnotify.exe", "qvrecover.exe",        "qvfetcher.exe",
        "qvpanel_interface.xml", "license.txt",  "qvpanel_skin_logo.gif"};
    for (int worker = 0; worker < 10; ++worker) {
        earlier.push_back("qvupl_thread0" + std::to_string(worker) + ".exe");
    }
    for (const std::string& name : earlier) {
        ASSERT_TRUE(sandbox_.WriteFile(kInstall + name, "old " + name));
        Files(name, "new " + name);
    }
    Files("qvpanel_restore_opt_zip.gif", "a picture the earlier version lacked");

    {
        QvFaultyFileSystem fs;
        fs.CutWritesTo("qvrecover.exe", 5);
        EXPECT_FALSE(Installer_SilentlyInstallAllFiles(kFiles, "none", false));
    }
    for (const std::string& name : earlier) {
        EXPECT_EQ(Installed(name), "old " + name) << name;
    }
    EXPECT_FALSE(Exists(std::string(kInstall) + "qvpanel_restore_opt_zip.gif"));
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.HostPath(kInstall))) {
        EXPECT_EQ(entry.path().filename().string().find(".aside"), std::string::npos)
            << entry.path();
    }
}

TEST_F(QvInstallerInstallTest, WithoutAnIdentityNothingIsInstalled) {
    std::filesystem::remove(sandbox_.HostPath(std::string(kFiles) + "new_hguid.txt"));
    EXPECT_FALSE(Installer_SilentlyInstallAllFiles(kFiles, "none", false));
    EXPECT_FALSE(Exists(std::string(kInstall) + "qvuplink.exe"));
}

}  // namespace
