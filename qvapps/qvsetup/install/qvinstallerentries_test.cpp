/*
 * Runs the registration functions against a sandboxed file system and registry and reads back what
 * they wrote. The fixture resets the process-wide caches of folders, texts and locale around each
 * test, so that one test's language or folders cannot reach the next. Links and start entries are
 * checked by their file contents, registry entries by their values. One test also limits the disk
 * space to see that a failed rewrite leaves the earlier start entry alone.
 */
#include "install/qvinstallerentries.h"

#include <gtest/gtest.h>

#include <string>

#include "files/qvfile.h"
#include "helpers/qvinstallersystem.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "texts/qvinstallertexts.h"

namespace {

// All three end with a backslash: the functions under test, and the tests themselves, append file
// names directly.
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kFiles[] = "C:\\Windows\\Temp\\qvifilesdir\\";
constexpr char kMenu[] = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvane\\";

// sandbox_ is a member, so it is built before the constructor's body runs and destroyed after the
// destructor's body: the caches are dropped while the sandbox is in place on both sides.
class QvInstallerEntriesTest : public ::testing::Test {
protected:
    QvInstallerEntriesTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        Installer_ForgetTextsForTesting();
        QvInstallerFile::ForgetStartMenuDirForTesting();
    }
    ~QvInstallerEntriesTest() override {
        Installer_ForgetTextsForTesting();
        QvInstallerFile::ForgetStartMenuDirForTesting();
        // The locale is set for the whole process, so a test that switched to de_DE has to be
        // undone here.
        QvSystem::SetUiLocale("en_US");
    }
    // A value that does not exist reads as an empty string, which the MSI test relies on to show a
    // deletion.
    static std::string Registry(const char* path) {
        QvString value;
        QvSystem::RegistryReadString(path, &value);
        return value.GetCStr();
    }

    QvSandbox sandbox_;
};

TEST_F(QvInstallerEntriesTest, TheInstallIsRegisteredWithItsUninstallCommand) {
    Installer_WriteInstallRegistryValues(kInstall, false);
    EXPECT_EQ(Registry("HKLM/Software/Quorvane/installdir"), "C:\\Program Files\\Quorvane");
    const std::string key = "HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/Quorvane/";
    EXPECT_EQ(Registry((key + "DisplayName").c_str()), "Quorvane");
    EXPECT_EQ(Registry((key + "Publisher").c_str()), "Quorvane, Inc");
    EXPECT_EQ(Registry((key + "DisplayIcon").c_str()), "C:\\Program Files\\Quorvane\\qvlogo.ico");
    EXPECT_EQ(Registry((key + "UninstallString").c_str()),
              "\"C:\\Program Files\\Quorvane\\qvsetup.exe\" -douninstall \"C:\\Program "
              "Files\\Quorvane\"");
}

// The MSI package keeps its own Uninstall entry: the earlier one goes.
TEST_F(QvInstallerEntriesTest, AnMsiInstallWritesNoUninstallValues) {
    // The first call plants the Uninstall values, so that the MSI call has something to remove;
    // without it the empty DisplayName would prove nothing.
    Installer_WriteInstallRegistryValues(kInstall, false);
    Installer_WriteInstallRegistryValues(kInstall, true);
    EXPECT_EQ(Registry("HKLM/Software/Quorvane/installdir"), "C:\\Program Files\\Quorvane");
    EXPECT_EQ(
        Registry("HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/Quorvane/DisplayName"),
        "");
}

TEST_F(QvInstallerEntriesTest, TheShortcutsTakeTheirTitlesFromTheTextsAndStayOnceMade) {
    // The texts hold a German title for the help link alone. The other links therefore fall back
    // to their English titles, which is why the files below are called "Quorvane Control
    // Panel.desktop" but "Hilfe.desktop".
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kFiles) + "InstallerConfig.xml",
        "<root>\n<installertext lang=\"de_DE\" menu_item_help=\"Hilfe\" />\n</root>\n"));
    ASSERT_TRUE(QvSystem::SetUiLocale("de_DE"));
    // Planted before the call under the very name the downloader's link would get, to show that an
    // existing file is skipped.
    ASSERT_TRUE(
        sandbox_.WriteFile(std::string(kMenu) + "Quorvane Downloader.desktop", "the user's"));
    Installer_CreateStartMenuShortcuts(kFiles, kInstall);
    EXPECT_NE(sandbox_.ReadFile(std::string(kMenu) + "Quorvane Control Panel.desktop")
                  .find("qvpanel.exe"),
              std::string::npos);
    EXPECT_NE(sandbox_.ReadFile(std::string(kMenu) + "Quorvane Restore App.desktop")
                  .find("qvrecover.exe"),
              std::string::npos);
    EXPECT_EQ(sandbox_.ReadFile(std::string(kMenu) + "Quorvane Downloader.desktop"), "the user's");
    const std::string help = sandbox_.ReadFile(std::string(kMenu) + "Hilfe.desktop");
    EXPECT_NE(help.find("\nType=Link\nURL=http"), std::string::npos) << help;
    EXPECT_NE(help.find("/de_DE/help.html\n"), std::string::npos) << help;
}

// An installation over an earlier one whose disk fills up while it writes
// the start entry leaves the earlier entry whole: the control panel still
// starts when the user signs in.
TEST_F(QvInstallerEntriesTest, AStartEntryCutShortLeavesTheEarlierOneWhole) {
    Installer_WritePerUserStartEntry(kInstall);
    const std::string before = sandbox_.ReadFile(Installer_AutostartEntryPath());
    ASSERT_NE(before.find(" -quiet\n"), std::string::npos) << before;
    // The disk takes nothing at all, then 20 bytes, then ten bytes more than the earlier entry is
    // long, so that the space runs out at different stages of the replacement.
    for (const uint64_t room : {uint64_t{0}, uint64_t{20}, uint64_t{before.size() + 10}}) {
        SCOPED_TRACE(room);
        {
            // The inner block ends the faulty file system before the entry is read back and
            // compared.
            QvFaultyFileSystem faulty;
            faulty.FillDiskAfter(room);
            Installer_WritePerUserStartEntry(kInstall);
        }
        EXPECT_EQ(before, sandbox_.ReadFile(Installer_AutostartEntryPath()));
    }
}

TEST_F(QvInstallerEntriesTest, TheControlPanelStartsQuietlyForTheUser) {
    Installer_WritePerUserStartEntry(kInstall);
    EXPECT_EQ(Registry("HKCU/Software/Microsoft/Windows/CurrentVersion/Run/Quorvane"),
              "\"C:\\Program Files\\Quorvane\\qvpanel.exe\" -quiet");
    const std::string entry = sandbox_.ReadFile(Installer_AutostartEntryPath());
    // The registry value keeps the Windows path, while the desktop entry's Exec line has to name
    // the program by its host path.
    const std::string panel = sandbox_.HostPath("C:\\Program Files\\Quorvane\\qvpanel.exe");
    EXPECT_NE(entry.find("\nExec=\"" + panel + "\" -quiet\n"), std::string::npos) << entry;
}

}  // namespace
