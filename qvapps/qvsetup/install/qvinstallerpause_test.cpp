#include "install/qvinstallerpause.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

namespace {

constexpr char kPause[] = "C:\\ProgramData\\Quorvane\\qvdata\\pauseinfo.xml";

class QvInstallerPauseTest : public ::testing::Test {
protected:
    QvInstallerPauseTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        std::filesystem::create_directories(sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata"));
    }
    ~QvInstallerPauseTest() override { QvFile::ForgetCachedFolders(); }
    std::string Reason() const {
        QvString reason;
        QvFile::GetUniqueStrAttrFromXmlFile(kPause, "pauseuntil_reason", &reason);
        return reason.GetCStr();
    }

    QvSandbox sandbox_;
};

// The user paused backups for a day; an upgrade pauses them for itself and,
// when done, leaves the user's pause as it was.
TEST_F(QvInstallerPauseTest, TheUsersPauseSurvivesAnInstallation) {
    WritePauseInfoXml(kSandboxStartGmtMillis + 86400000, "user_pause_one_day");
    const std::string users = sandbox_.ReadFile(kPause);
    ForInstaller_WriteOutPauseInfoXmlToStopQvuplink();
    EXPECT_EQ(Reason(), "installer");
    // The installer writes its pause twice; the second keeps the user's.
    ForInstaller_WriteOutPauseInfoXmlToStopQvuplink();
    Installer_EndInstallerPause();
    EXPECT_EQ(sandbox_.ReadFile(kPause), users);
    EXPECT_EQ(sandbox_.ReadFile("C:\\ProgramData\\Quorvane\\qvdata\\pauseinfo_before_install.xml"),
              "");
}

TEST_F(QvInstallerPauseTest, WithoutAPauseOfTheUsersTheInstallersIsDeleted) {
    ForInstaller_WriteOutPauseInfoXmlToStopQvuplink();
    EXPECT_EQ(Reason(), "installer");
    Installer_EndInstallerPause();
    EXPECT_EQ(sandbox_.ReadFile(kPause), "");

    // A pause left by an installation that did not end is not the user's.
    ForInstaller_WriteOutPauseInfoXmlToStopQvuplink();
    ForInstaller_WriteOutPauseInfoXmlToStopQvuplink();
    Installer_EndInstallerPause();
    EXPECT_EQ(sandbox_.ReadFile(kPause), "");
}

}  // namespace
