#include "texts/qvinstallertexts.h"

#include <gtest/gtest.h>

#include <string>

#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

constexpr char kFolder[] = "C:\\Windows\\Temp\\qvifiles\\";

class QvInstallerTextsTest : public ::testing::Test {
protected:
    QvInstallerTextsTest() {
        Installer_ForgetTextsForTesting();
        Installer_SetInstallFilesFolder(kFolder);
    }
    ~QvInstallerTextsTest() override {
        Installer_ForgetTextsForTesting();
        QvSystem::SetUiLocale("en_US");
    }

    std::string Text(const char* key) {
        QvString text;
        Installer_GetUtf8InterfaceText(kFolder, key, &text);
        return text.GetCStr();
    }
    void WriteInstallerName(const std::string& name) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "qvinstallername.txt", name));
    }
    static std::string Check(const std::string& text) {
        QvString digest;
        QvUtil::Sha1HexOfBuffer(text.data(), static_cast<int32_t>(text.size()), &digest);
        return std::string(digest.GetCStr()).substr(0, 5);
    }
    static std::string Affiliate() {
        QvString segment;
        Installer_GetAffiliateSegmentFromInstallerName(&segment);
        return segment.GetCStr();
    }
    static std::string UserId() {
        QvString id;
        Installer_GetUserIdFromInstallerName(&id);
        return id.GetCStr();
    }

    QvSandbox sandbox_;
};

TEST_F(QvInstallerTextsTest, ATextComesInTheInterfaceLanguageElseInEnglish) {
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kFolder) + "InstallerConfig.xml",
        "<root>\n"
        "<installertext lang=\"ja_JP\" ok_button_text=\"\xE3\x81\xAF\xE3\x81\x84\" />\n"
        "<installertext ok_button_text=\"no language\" />\n"
        "<installertext lang=\"en_US\" Error=\"Error\" />\n"
        "<installertext lang=\"en_US\" ok_button_text=\"OK\" />\n"
        "</root>\n"));
    ASSERT_TRUE(QvSystem::SetUiLocale("ja_JP"));
    EXPECT_EQ(Text("ok_button_text"), "\xE3\x81\xAF\xE3\x81\x84");
    EXPECT_EQ(Text("Error"), "Error");
    ASSERT_TRUE(QvSystem::SetUiLocale("de_DE"));
    EXPECT_EQ(Text("ok_button_text"), "OK");
    EXPECT_EQ(Text("license_text"), "ERR_license_text");
}

TEST_F(QvInstallerTextsTest, AMissingFileOrOneWithoutTextsGivesAnErrorText) {
    EXPECT_EQ(Text("ok_button_text"), "ERR_NO_INSTALLER_TEXT_ok_button_text");
    // The file is read once: a file that appears later is not seen.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "InstallerConfig.xml",
                                   "<installertext lang=\"en_US\" ok_button_text=\"OK\" />"));
    EXPECT_EQ(Text("ok_button_text"), "ERR_NO_INSTALLER_TEXT_ok_button_text");
}

TEST_F(QvInstallerTextsTest, AnAffiliateSegmentIsFoundBehindItsCheck) {
    const std::string segment = "af1234";
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"install_quorvane-" + segment + Check(segment) + ".exe", segment},
        {"  C:\\Users\\ann\\Downloads\\install_quorvane-" + segment + Check(segment) + ".dmg\n",
         segment},
        // A browser's duplicate-download mark is trimmed off ...
        {"install_quorvane-" + segment + Check(segment) + " (1).exe", segment},
        // ... as long as it is short enough.
        {"install_quorvane-" + segment + Check(segment) + " (10).exe", "none"},
        {"install_quorvane-" + segment + "00000.exe", "none"},
        {"install_quorvane_" + segment + Check(segment) + ".exe", "none"},
        {"install_quorv", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteInstallerName(c.name);
        EXPECT_EQ(Affiliate(), c.expected);
    }
}

TEST_F(QvInstallerTextsTest, AUserIdMayHaveBeenCheckedWithATildeForItsLastHyphen) {
    WriteInstallerName("install_quorvane_ab-cd" + Check("ab~cd") + ".exe");
    EXPECT_EQ(UserId(), "ab~cd");
    WriteInstallerName("install_quorvane_ab-cd" + Check("ab-cd") + " (1).exe");
    EXPECT_EQ(UserId(), "ab-cd");
    WriteInstallerName("install_quorvane-ab-cd" + Check("ab-cd") + ".exe");
    EXPECT_EQ(UserId(), "none");
}

TEST_F(QvInstallerTextsTest, WithoutAnInstallerNameThereIsNoSegment) {
    EXPECT_EQ(Affiliate(), "none");
    EXPECT_EQ(UserId(), "none");
}

TEST_F(QvInstallerTextsTest, AnAffiliateCodeIsAfThenADigitOrLetterThenThreeDigits) {
    struct Case {
        const char* segment;
        bool valid;
    } cases[] = {{"afz123", true},  {"af0999", true},  {"afZ123", false},
                 {"ag1234", false}, {"af12x4", false}, {"af12345", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        QvString segment(c.segment);
        QvString code("old");
        EXPECT_EQ(scrapeAffiliateCode(&segment, &code), c.valid);
        EXPECT_STREQ(code.GetCStr(), c.valid ? c.segment : "");
    }
    QvString none("none");
    QvString code("kept");
    EXPECT_FALSE(scrapeAffiliateCode(&none, &code));
    EXPECT_STREQ(code.GetCStr(), "kept");
}

}  // namespace
