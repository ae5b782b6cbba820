/*
 * Runs the uninstallation against a sandboxed file system and registry and checks both what
 * disappears and what has to stay. The fixture resets cached facts and folders, and Install lays
 * out a full suite together with files that are not the suite's. Each test then changes one
 * circumstance, such as the user's rights, the folders named or a blocked service program, before
 * it starts the removal. The results are read back through Exists for files and Registry for
 * values, so an absent value shows up as an empty string.
 */
#include "removal/qvinstalleruninstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/qvfile.h"
#include "helpers/qvfaketray_test_support.h"
#include "helpers/qvinstallerregistry.h"
#include "helpers/qvinstallersystem.h"
#include "install/qvinstallerentries.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// The folder constants end in a backslash because the tests append file names to them directly.
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kTemp[] = "C:\\Windows\\Temp\\";
constexpr char kUninstall[] = "HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/";

// Each test gets its own sandbox, with an administrator as the user unless the test says
// otherwise.
class QvInstallerUninstallTest : public ::testing::Test {
protected:
    QvInstallerUninstallTest() {
        SetAdministrator(true);
        // The folder and state caches are process-wide, so values from an earlier test's sandbox
        // would otherwise steer this one to the wrong paths.
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        QvInstallerFile::ForgetStartMenuDirForTesting();
    }
    // Runs before sandbox_ is destroyed, so no cached folder of this sandbox is left for a later
    // test.
    ~QvInstallerUninstallTest() override {
        QvFile::ForgetCachedFolders();
        QvInstallerFile::ForgetStartMenuDirForTesting();
    }
    // The facts file is written first and the cached facts dropped after it, so the next question
    // about the user's rights reads the new file. This also allows a change in the middle of a
    // test.
    void SetAdministrator(bool admin) {
        std::ofstream(sandbox_.Root() + "/sysfacts.txt") << (admin ? "admin=1\n" : "admin=0\n");
        QvSystem::ForgetProcessWideFactsForTesting();
    }
    bool Exists(const std::string& windowsPath) const {
        return std::filesystem::exists(sandbox_.HostPath(windowsPath));
    }
    // The result of the read is ignored on purpose: the string starts empty, so "" stands for a
    // value that is not there.
    static std::string Registry(const std::string& path) {
        QvString value;
        QvSystem::RegistryReadString(path.c_str(), &value);
        return value.GetCStr();
    }
    // An installed suite as the installation leaves it, with the user's
    // files beside it.
    void Install() {
        const std::string install = kInstall;
        const std::string data = kData;
        // The list mixes three groups: the suite's own files, temporary entries whose names match
        // or nearly match the installer's pattern, and files of other owners that must survive.
        for (const std::string& file :
             {install + "qvinstall.xml", install + "userPub.pem", install + "qvuplink.exe",
              install + "qvwarden.exe", install + "qvscanner.exe", install + "qvsetup.exe",
              install + "qvupl_thread03.exe", install + "x64\\qvuplink64.exe", data + "qvinfo.xml",
              data + "qvbackup\\qv_done_1.dat", data + "qvreports\\ibs_code.txt",
              data + "qvscanners\\hour.txt", std::string(kTemp) + "qvifilesdir\\qvsetup.exe",
              std::string(kTemp) + "qvi_2dir\\InstallerConfig.xml",
              std::string(kTemp) + "qvifiles.txt", std::string(kTemp) + "notqvidir\\x.txt",
              std::string("C:\\ProgramData\\Other\\keep.txt"),
              std::string("C:\\Users\\ann\\Documents\\letter.txt")}) {
            ASSERT_TRUE(sandbox_.WriteFile(file, "x")) << file;
        }
        // These are the installation's own functions, so the test follows any change in which
        // entries the installation writes.
        Installer_WriteInstallRegistryValues(kInstall, false);
        Installer_CreateStartMenuShortcuts(std::string(kTemp) + "qvifilesdir\\", kInstall);
        Installer_WritePerUserStartEntry(kInstall);
    }

    // Declared as a member so that it exists before the constructor's body, where SetAdministrator
    // already writes into its root.
    QvSandbox sandbox_;
};

TEST_F(QvInstallerUninstallTest, RemovesWhatWasInstalledAndNothingElse) {
    Install();
    ASSERT_TRUE(QvRegistry::WriteStrToRegistry("HKLM/Software/Other/keep", "x"));
    ASSERT_TRUE(QvRegistry::WriteStrToRegistry(
        (std::string(kUninstall) + "Other/DisplayName").c_str(), "Other"));
    const std::string menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvane";
    // Checked before the removal; without this the later checks for absence would also pass if the
    // shortcuts had never been created.
    ASSERT_TRUE(Exists(menu));
    ASSERT_TRUE(std::filesystem::exists(sandbox_.HostPath(Installer_AutostartEntryPath())));

    EXPECT_TRUE(Installer_SilentlyUnInstallAllFiles());

    for (const std::string& gone :
         {std::string("C:\\Program Files\\Quorvane"), std::string("C:\\ProgramData\\Quorvane"),
          menu, std::string(kTemp) + "qvifilesdir", std::string(kTemp) + "qvi_2dir"}) {
        EXPECT_FALSE(Exists(gone)) << gone;
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(Installer_AutostartEntryPath())));
    // The two temporary names are near misses: "qvifiles.txt" begins with "qvi" but does not end
    // in "dir", and "notqvidir" ends in "dir" but does not begin with "qvi". The Start Menu's
    // Programs folder stays although the suite's folder inside it goes.
    for (const std::string& kept :
         {std::string(kTemp) + "qvifiles.txt", std::string(kTemp) + "notqvidir\\x.txt",
          std::string("C:\\ProgramData\\Other\\keep.txt"),
          std::string("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"),
          std::string("C:\\Users\\ann\\Documents\\letter.txt")}) {
        EXPECT_TRUE(Exists(kept)) << kept;
    }
    EXPECT_EQ(Registry("HKLM/Software/Quorvane/installdir"), "");
    EXPECT_EQ(Registry(std::string(kUninstall) + "Quorvane/DisplayName"), "");
    EXPECT_EQ(Registry("HKCU/Software/Microsoft/Windows/CurrentVersion/Run/Quorvane"), "");
    EXPECT_EQ(Registry("HKLM/Software/Other/keep"), "x");
    EXPECT_EQ(Registry(std::string(kUninstall) + "Other/DisplayName"), "Other");
}

// The running tray program is asked to close through its window before it is
// ended by name.
TEST_F(QvInstallerUninstallTest, TheTrayProgramIsAskedToCloseFirst) {
    Install();
    // Has to exist before the uninstallation starts, which is when the window is looked for;
    // Registered confirms that it can be found.
    QvFakeTrayWindow tray;
    ASSERT_TRUE(tray.Registered());
    EXPECT_TRUE(Installer_SilentlyUnInstallAllFiles());
    EXPECT_TRUE(tray.WasAskedToClose());
}

// A registry value or install file that names a folder of the user's (or a
// drive) loses the suite's entries, never the folder.
TEST_F(QvInstallerUninstallTest, FoldersThatAreNotTheSuitesAreKept) {
    struct Case {
        const char* installDir;
        const char* dataDir;
    } cases[] = {
        {"C:\\", "C:\\Users\\ann"},
        {"C:\\Tools", "C:\\Users\\ann\\Documents"},
        {"C:\\Windows", "C:\\Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installDir);
        // "C:\" has its terminating null at index 3, so no backslash is added; "C:\Tools" has a
        // "T" there and gets one. The index is valid because each case begins with a drive, a
        // colon and a backslash.
        const std::string install = std::string(c.installDir) + (c.installDir[3] ? "\\" : "");
        // The suite's file names are planted on purpose, here and in the data folder, so that
        // their presence alone is shown not to be enough for a deletion.
        ASSERT_TRUE(sandbox_.WriteFile(install + "qvuplink.exe", "x"));
        ASSERT_TRUE(sandbox_.WriteFile(install + "tool.txt", "x"));
        // The datadir attribute is how the install file points the uninstallation at the user's
        // folder.
        ASSERT_TRUE(sandbox_.WriteFile(install + "qvinstall.xml",
                                       std::string("<i datadir=\"") + c.dataDir + "\"/>"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(c.dataDir) + "\\qvinfo.xml", "x"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(c.dataDir) + "\\letter.txt", "x"));
        ASSERT_TRUE(
            QvRegistry::WriteStrToRegistry("HKLM/Software/Quorvane/installdir", c.installDir));
        // Without this the second and third case would still work with the folders found for the
        // case before.
        QvFile::ForgetCachedFolders();

        // Keeping the folders is not a failure: the call gives true and the registry value is gone
        // all the same.
        EXPECT_TRUE(Installer_SilentlyUnInstallAllFiles());
        EXPECT_TRUE(Exists(install + "tool.txt"));
        EXPECT_TRUE(Exists(std::string(c.dataDir) + "\\letter.txt"));
        EXPECT_EQ(Registry("HKLM/Software/Quorvane/installdir"), "");
    }
}

TEST_F(QvInstallerUninstallTest, ANonAdministratorIsRefusedAndNothingChanges) {
    Install();
    // Switched only after Install, so a complete suite is in place when the refusal is tested.
    SetAdministrator(false);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Installer_SilentlyUnInstallAllFiles());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: uninstall must be run as Admin/root. Uninstall stopped, no files removed.\n");
    EXPECT_TRUE(Exists(std::string(kInstall) + "qvwarden.exe"));
    EXPECT_TRUE(Exists(std::string(kData) + "qvinfo.xml"));
    // A missing stop flag shows that the refusal comes before the programs are asked to stop.
    EXPECT_FALSE(Exists(std::string(kData) + "qvuplink_stop_flag.txt"));
    // The stored folder has no trailing backslash, although Install passed kInstall, which has
    // one.
    EXPECT_EQ(Registry("HKLM/Software/Quorvane/installdir"), "C:\\Program Files\\Quorvane");
}

// While the service program cannot be set aside nothing is deleted; the
// stop requests stay.
TEST_F(QvInstallerUninstallTest, AServiceProgramThatCannotBeSetAsideStopsTheUninstall) {
    Install();
    // Writing a file below "qvwarden_aside.exe" makes that name a folder with something in it,
    // which blocks the name the service program would be moved to.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvwarden_aside.exe\\busy", "x"));
    EXPECT_FALSE(Installer_SilentlyUnInstallAllFiles());
    EXPECT_TRUE(Exists(std::string(kInstall) + "qvwarden.exe"));
    EXPECT_TRUE(Exists(std::string(kInstall) + "qvuplink.exe"));
    EXPECT_TRUE(Exists(std::string(kData) + "qvinfo.xml"));
    // The two stop files show how far the run came: the requests were made, and the deletion had
    // not begun.
    EXPECT_TRUE(Exists(std::string(kData) + "qvuplink_stop_flag.txt"));
    EXPECT_TRUE(Exists(std::string(kData) + "qvscanners\\qvscanner_stop_run.txt"));
    EXPECT_EQ(Registry("HKLM/Software/Quorvane/installdir"), "C:\\Program Files\\Quorvane");
}

// Each row differs from a match in one point. The key's name does not decide, as "{0A1B-77}" is
// deleted; another publisher, a longer display name or a lower-case "quorvane" each keeps the
// entry.
TEST_F(QvInstallerUninstallTest, OnlyTheSuitesOwnOldUninstallEntriesAreDeleted) {
    struct Entry {
        const char* key;
        const char* displayName;
        const char* publisher;
        bool deleted;
    } entries[] = {
        {"Quorvane", "Quorvane", "Quorvane, Inc", true},
        {"{0A1B-77}", "Quorvane", "Quorvane, Inc", true},
        {"{0A1B-78}", "Quorvane", "Someone Else", false},
        {"Quorvane Tools", "Quorvane Tools", "Quorvane, Inc", false},
        {"{0A1B-79}", "quorvane", "Quorvane, Inc", false},
    };
    for (const Entry& e : entries) {
        const std::string key = std::string(kUninstall) + e.key;
        ASSERT_TRUE(QvRegistry::WriteStrToRegistry((key + "/DisplayName").c_str(), e.displayName));
        ASSERT_TRUE(QvRegistry::WriteStrToRegistry((key + "/Publisher").c_str(), e.publisher));
    }
    EXPECT_TRUE(Installer_DeleteOldUninstallEntries(QvRegistry::kView64));
    for (const Entry& e : entries) {
        // An empty display name means the entry was deleted, so emptiness is compared with the
        // expected flag directly.
        EXPECT_EQ(Registry(std::string(kUninstall) + e.key + "/DisplayName").empty(), e.deleted)
            << e.key;
    }
}

}  // namespace
