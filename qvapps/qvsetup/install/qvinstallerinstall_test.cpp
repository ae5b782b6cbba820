#include "install/qvinstallerinstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "helpers/qvfaketray_test_support.h"
#include "helpers/qvinstallersystem.h"
#include "identity/qvinstalleridentity.h"
#include "install/qvinstallerprograms.h"
#include "log/qvlog.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "settings/qvinfomanager.h"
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
        Installer_ForgetSetAsideProgramsForTesting();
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
        Installer_ForgetSetAsideProgramsForTesting();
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

// The running tray program is asked to close through its window before any
// program of the earlier installation is ended by name.
TEST_F(QvInstallerInstallTest, TheTrayProgramIsAskedToCloseFirst) {
    QvFakeTrayWindow tray;
    ASSERT_TRUE(tray.Registered());
    ASSERT_TRUE(Installer_SilentlyInstallAllFiles(kFiles, "ann@example.com", false));
    EXPECT_TRUE(tray.WasAskedToClose());
}

// An upgrade whose copy fails leaves the earlier programs in place, and the
// user's own pause as it was: the installer's pause ends with it.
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
    // The installer's own pause is lifted: the user's is back in place.
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "pauseinfo.xml"), usersPause);
    EXPECT_FALSE(Exists(std::string(kData) + "pauseinfo_before_install.xml"));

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

// The earlier suite the way the failed installation leaves it: the
// service, the control panel and the tray program were running, and a
// 64-bit worker of the new version cannot be written whole.
class QvInstallerFailedInstallTest : public QvInstallerInstallTest {
protected:
    QvInstallerFailedInstallTest() {
        for (const char* program : {"qvwarden.exe", "qvpanel.exe"}) {
            EXPECT_TRUE(sandbox_.InstallProgram(kInstall + std::string(program),
                                                QV_FAKE_SUITE_PROGRAM_PATH));
        }
        for (const char* name : {"qvuplink.exe", "qvscanner.exe", "qvsetup.exe",
                                 "x64\\qvuplink64.exe", "x64\\qvupl64_thread04.exe"}) {
            EXPECT_TRUE(
                sandbox_.WriteFile(kInstall + std::string(name), std::string("old ") + name));
        }
        Files("qvuplink64.exe", "new qvuplink64.exe");
        Files("InstallerConfig.xml",
              "<installertexts>\n<installertext lang=\"en_US\" install_failed_err=\"Not "
              "installed.\" install_failed_service_missing=\"The service stays stopped until "
              "Quorvane is installed again.\" install_failed_paused_until=\"Backups stay paused "
              "until %OPTIONAL_ARG%.\" install_failed_not_put_back_err=\"Not installed, not put "
              "back: %OPTIONAL_ARG%.\" />\n</installertexts>\n");
    }
    // The lines the earlier programs wrote when they were started.
    std::string Started() const {
        std::ifstream in(sandbox_.Root() + "/started.txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool InstallWithAWorkerCutShort(QvFaultyFileSystem& fs) {
        fs.CutWritesTo("qvupl64_thread04.exe", 5);
        return Installer_SilentlyInstallAllFiles(kFiles, "none", false);
    }
};

// The message of a failed installation says the earlier one "was kept as it
// was": so it is. What the installation stopped runs again and its pause
// and stop requests are lifted. Before, the service stayed stopped, the
// control panel and the tray program closed and backups paused for two
// hours; and a worker cut short was only logged, the installation "done".
TEST_F(QvInstallerFailedInstallTest, AFailedInstallStartsAgainWhatItStoppedAndLiftsItsPause) {
    QvFakeTrayWindow tray;
    ASSERT_TRUE(tray.Registered());
    {
        QvFaultyFileSystem fs;
        EXPECT_FALSE(InstallWithAWorkerCutShort(fs));
    }
    EXPECT_TRUE(tray.WasAskedToClose());
    for (const char* name : {"qvuplink.exe", "qvscanner.exe", "qvsetup.exe", "x64\\qvuplink64.exe",
                             "x64\\qvupl64_thread04.exe"}) {
        EXPECT_EQ(Installed(name), std::string("old ") + name) << name;
    }
    EXPECT_FALSE(Exists(std::string(kInstall) + "qvupl_thread12.exe"));
    for (const char* flag : {"qvuplink_stop_flag.txt", "pauseinfo.xml", "flag_quit_qvpanel.txt",
                             "qvscanners\\qvscanner_stop_run.txt"}) {
        EXPECT_FALSE(Exists(std::string(kData) + flag)) << flag;
    }
    EXPECT_NE(Started().find("qvwarden.exe -start_service"), std::string::npos) << Started();
    // The control panel opens the tray program as its settings say.
    EXPECT_TRUE(QvWaitUntil(
        [&] { return Started().find("qvpanel.exe -quiet") != std::string::npos; }, 30, 20))
        << Started();
    EXPECT_EQ(Installer_WhatStaysStoppedAfterFailedInstall(), "");
    EXPECT_EQ(Installer_FailedInstallMessage(), "Not installed.");
}

// What cannot be started again is said, with how long it lasts: here the
// service program could not be put back, and the installer's pause could
// not be lifted.
TEST_F(QvInstallerFailedInstallTest, WhatStaysStoppedIsToldWithItsEnd) {
    // A disk that refuses to delete the pause file (in use by a reader).
    class PauseKept : public QvFaultyFileSystem {
    public:
        bool DeleteFile(const std::string& path) override {
            if (path.size() >= 14 && path.compare(path.size() - 14, 14, "\\pauseinfo.xml") == 0) {
                QvFileSystem::SetLastError(32);
                return false;
            }
            return QvFaultyFileSystem::DeleteFile(path);
        }
    };
    {
        PauseKept fs;
        fs.FailMovesWhere([](const std::string& from, const std::string&) {
            return from.find("qvwarden.exe.aside") != std::string::npos;
        });
        EXPECT_FALSE(InstallWithAWorkerCutShort(fs));
    }
    const std::string still = Installer_WhatStaysStoppedAfterFailedInstall();
    EXPECT_NE(still.find("The service stays stopped until Quorvane is installed again."),
              std::string::npos)
        << still;
    // The installer's pause of two hours, in local time.
    QvString until;
    ASSERT_TRUE(QvFile::GetUniqueStrAttrFromXmlFile((std::string(kData) + "pauseinfo.xml").c_str(),
                                                    "pauseuntil_localtime_datestr", &until));
    const std::string digits = until.GetCStr();
    ASSERT_EQ(digits.size(), 14u);
    const std::string readable = digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" +
                                 digits.substr(6, 2) + " " + digits.substr(8, 2) + ":" +
                                 digits.substr(10, 2);
    EXPECT_NE(still.find("Backups stay paused until " + readable + "."), std::string::npos)
        << still;
    EXPECT_EQ(Started().find("qvwarden.exe -start_service"), std::string::npos);
    // The service program is missing: the earlier installation is not
    // called whole, the message names what could not be put back.
    EXPECT_EQ(Installer_FailedInstallMessage(),
              "Not installed, not put back: " + std::string(kInstall) + "qvwarden.exe.\n\n" + still);
}

// A worker of the earlier suite that the copy's roll-back cannot put back
// is named as well.
TEST_F(QvInstallerFailedInstallTest, AnEarlierWorkerThatCannotBePutBackIsNamed) {
    {
        QvFaultyFileSystem fs;
        fs.FailMovesWhere([](const std::string& from, const std::string&) {
            return from.find("qvupl64_thread04.exe.aside") != std::string::npos;
        });
        EXPECT_FALSE(InstallWithAWorkerCutShort(fs));
    }
    const std::string message = Installer_FailedInstallMessage();
    EXPECT_EQ(message.rfind("Not installed, not put back: " + std::string(kInstall) +
                                "x64\\qvupl64_thread04.exe.",
                            0),
              0u)
        << message;
    EXPECT_EQ(Installed("qvuplink.exe"), "old qvuplink.exe");
}

// The login is written into the settings file's identity element with the
// online host name the settings hold: settings that could not be read hold
// start values, and the user's host name would be replaced by this
// computer's. The element stays as it was (the engine stores the login
// later from the data centre's answer).
TEST_F(QvInstallerInstallTest, SettingsThatCouldNotBeReadKeepTheirIdentityElement) {
    const std::string settings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<myidentity "
        "online_hostname=\"anns-study\" qvlogin=\"old@example.com\" />\n</contents>\n";
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvinfo.xml", settings));
    // The state paths read the settings once per process: done here, and
    // forgotten, so that the installer's own read is the first.
    QvUiUtil::InitGlobalStatePaths();
    QvInfoManager::ForgetSettingsForTesting();
    {
        QvFaultyFileSystem faulty;
        // Every read the settings reader tries; the identity writer's own
        // read after them would succeed.
        faulty.FailOpens(20, 23, "qvinfo.xml");
        ASSERT_TRUE(Installer_SilentlyInstallAllFiles(kFiles, "ann@example.com", false));
    }
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "qvinfo.xml"), settings);
    QvInfoManager::ForgetSettingsForTesting();
}

TEST_F(QvInstallerInstallTest, WithoutAnIdentityNothingIsInstalled) {
    std::filesystem::remove(sandbox_.HostPath(std::string(kFiles) + "new_hguid.txt"));
    EXPECT_FALSE(Installer_SilentlyInstallAllFiles(kFiles, "none", false));
    EXPECT_FALSE(Exists(std::string(kInstall) + "qvuplink.exe"));
}

}  // namespace
