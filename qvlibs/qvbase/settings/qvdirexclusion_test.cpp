#include <gtest/gtest.h>

#include <string>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

class QvDirExclusionTest : public ::testing::Test {
protected:
    void SetUp() override { QvFile::ForgetCachedFolders(); }
    void TearDown() override { QvFile::ForgetCachedFolders(); }
    void WriteSettings(const std::string& body) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvinfo.xml",
                                       "<contents>\n" + body + "</contents>\n"));
    }
    QvSandbox sandbox_;
};

TEST_F(QvDirExclusionTest, FolderIsExcludedWholeOnlyByANoneFilterOrAWholeFolderRule) {
    WriteSettings(
        "<do_backup>\n<qvdirfilter dir=\"C:\\Program Files\\\" whichfiles=\"none\" />\n"
        "<qvdirfilter dir=\"C:\\Data\\\" whichfiles=\"all\" />\n</do_backup>\n");
    sandbox_.WriteFile(std::string(kData) + "qvexcluderules_editable.xml",
                       "<rules>\n<excludefname_rule skipFirstCharThenStartsWith=\":\\tools\\\" "
                       "plat=\"win\" />\n<excludefname_rule "
                       "skipFirstCharThenStartsWith=\":\\mac only\\\" plat=\"mac\" />\n</rules>\n");
    struct Case {
        const char* folder;
        bool excluded;
    } cases[] = {
        {"C:\\Program Files\\", true}, {"c:\\program files", true},
        {"C:\\Data\\", false},         {"C:\\Program Files\\Sub\\", false},
        {"D:\\Tools\\", true},         {"D:\\Mac Only\\", false},
        {"C:\\Elsewhere", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.excluded, QvInfoManager::DirIsExcludedFromBackupInQvInfo(c.folder)) << c.folder;
    }
}

TEST_F(QvDirExclusionTest, SettingsWithoutFolderFiltersExcludeNothing) {
    WriteSettings("<do_backup>\n</do_backup>\n");
    sandbox_.WriteFile(std::string(kData) + "qvexcluderules_editable.xml",
                       "<rules>\n<excludefname_rule skipFirstCharThenStartsWith=\":\\tools\\\" "
                       "plat=\"win\" />\n</rules>\n");
    EXPECT_FALSE(QvInfoManager::DirIsExcludedFromBackupInQvInfo("D:\\Tools\\"));
}

TEST_F(QvDirExclusionTest, LocaleOfTheSettingsOrOfTheInstaller) {
    struct Case {
        const char* setting;          // null: no attribute
        const char* installerLocale;  // null: no file
        const char* locale;
    } cases[] = {
        {"fr_FR", "de_DE", "fr_FR"},
        {"default", "de_DE", "de_DE"},
        {"default", nullptr, "default"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        WriteSettings(c.setting != nullptr
                          ? std::string("<uilang qvui_locale=\"") + c.setting + "\" />\n"
                          : std::string());
        std::string file = sandbox_.HostPath(std::string(kData) + "qvui_installer_locale.txt");
        std::remove(file.c_str());
        if (c.installerLocale != nullptr) {
            sandbox_.WriteFile(std::string(kData) + "qvui_installer_locale.txt", c.installerLocale);
        }
        EXPECT_STREQ(c.locale, QvInfoManager::GetUiLocaleFromQvInfo().GetCStr());
    }
}

}  // namespace
