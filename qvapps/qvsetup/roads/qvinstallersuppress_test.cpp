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

// count names of length characters, then one of lastLength when not 0.
std::vector<std::string> Names(int count, size_t length, size_t lastLength = 0) {
    std::vector<std::string> names;
    for (int i = 0; i <= count; ++i) {
        if (i == count && lastLength == 0) {
            break;
        }
        std::string name = "other" + std::to_string(i);
        name.resize((i < count ? length : lastLength) - 4, '_');
        names.push_back(name + ".exe");
    }
    return names;
}

// The list is every program's. One the installer cannot read whole stays as
// it is; one it can read keeps every entry, a first empty string being no
// end of it; a list the names would not fit into is left as it was rather
// than cut.
TEST(QvInstallerSuppressTest, OtherProgramsEntriesAreNeverLost) {
    const std::string version = kQvClientVersion;
    const std::vector<std::string> ours = {"qvinstall-win32-" + version + ".exe",
                                           "qvinstall-win32-" + version + "-signed.exe",
                                           "qvinstalldownload.exe",
                                           "qvinstalldownload[1].exe",
                                           "qvinstalldownload[2].exe",
                                           "install_quorvane.exe",
                                           "install_quorvane[1].exe",
                                           "install_quorvane[2].exe"};
    auto with = [&](std::vector<std::string> strings, bool skipEmpty) {
        std::vector<std::string> all;
        for (const std::string& text : strings) {
            if (!(skipEmpty && text.empty())) {
                all.push_back(text);
            }
        }
        all.insert(all.end(), ours.begin(), ours.end());
        return all;
    };
    struct Case {
        const char* name;
        QvRegistryType type;
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        // 250 x 100 characters: more than the 40,000 bytes the reader takes.
        {"too long to read", QvRegistryType::kMultiString, Names(250, 100), Names(250, 100)},
        // 190 x 95 characters: read whole, and whole with the names added.
        {"long", QvRegistryType::kMultiString, Names(190, 95), with(Names(190, 95), false)},
        // 199 x 99 and 70 characters: readable, and no room left for a name.
        {"full", QvRegistryType::kMultiString, Names(199, 99, 70), Names(199, 99, 70)},
        {"first string empty",
         QvRegistryType::kMultiString,
         {"", "other.exe", "", "more.exe"},
         with({"", "other.exe", "", "more.exe"}, true)},
        {"not a multi-string", QvRegistryType::kString, {}, {}},
        // No list yet (kOther: nothing written before): the names make it.
        {"absent", QvRegistryType::kOther, {}, with({}, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvSandbox sandbox;
        QvRegistryValue existing;
        existing.type = c.type;
        existing.strings = c.before;
        existing.text = "a text";
        if (c.type != QvRegistryType::kOther) {
            ASSERT_TRUE(QvRegistryFile::WriteValue("HKEY_LOCAL_MACHINE", kKey,
                                                   "ExecutablesToExclude", existing));
        }
        Installer_WriteVistaRegistrySuppress("C:\\Windows\\Temp\\qvifilesdir\\");
        QvRegistryValue value;
        ASSERT_TRUE(
            QvRegistryFile::ReadValue("HKEY_LOCAL_MACHINE", kKey, "ExecutablesToExclude", &value));
        EXPECT_EQ(value.type,
                  c.type == QvRegistryType::kOther ? QvRegistryType::kMultiString : c.type);
        EXPECT_EQ(value.strings, c.after);
        EXPECT_EQ(value.text, c.type == QvRegistryType::kString ? "a text" : "");
    }
}

}  // namespace
