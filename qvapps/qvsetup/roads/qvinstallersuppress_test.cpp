#include "roads/qvinstallersuppress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvregistryfile.h"
#include "qvsandbox.h"
#include "qvversion.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Compatibility Assistant";

std::vector<std::string> Excluded() {
    QvRegistryValue value;
    QvRegistryFile::ReadValue("HKEY_LOCAL_MACHINE", kKey, "ExecutablesToExclude", &value);
    return value.strings;
}

TEST(QvInstallerSuppressTest, TheInstallersNamesJoinTheListOnce) {
    QvSandbox sandbox;
    QvRegistryValue existing;
    existing.type = QvRegistryType::kMultiString;
    existing.strings = {"other.exe", "INSTALL_QUORVANE.EXE"};
    ASSERT_TRUE(
        QvRegistryFile::WriteValue("HKEY_LOCAL_MACHINE", kKey, "ExecutablesToExclude", existing));
    ASSERT_TRUE(sandbox.WriteFile("C:\\Windows\\Temp\\qvifilesdir\\qvinstallername.txt",
                                  "C:\\Users\\ann\\Downloads\\install_quorvane-af1234abcde.exe\n"));
    Installer_WriteVistaRegistrySuppress("C:\\Windows\\Temp\\qvifilesdir\\");
    Installer_WriteVistaRegistrySuppress("C:\\Windows\\Temp\\qvifilesdir\\");
    const std::string version = kQvClientVersion;
    EXPECT_EQ(Excluded(),
              (std::vector<std::string>{
                  "other.exe", "INSTALL_QUORVANE.EXE", "qvinstall-win32-" + version + ".exe",
                  "qvinstall-win32-" + version + "-signed.exe", "install_quorvane-af1234abcde.exe",
                  "qvinstalldownload.exe", "qvinstalldownload[1].exe", "qvinstalldownload[2].exe",
                  "install_quorvane[1].exe", "install_quorvane[2].exe"}));
}

}  // namespace
