/*
 * Checks the text lookup, the reading of segments and ids from installer names, the form of
 * affiliate codes, and last the text file that ships. Files are written into a sandbox under one
 * fixed folder. The fixture resets the process-wide texts, folder and interface language around
 * each test, so that none depends on the one before. The last test copies the shipped
 * InstallerConfig.xml into the sandbox and runs the normal lookup on it.
 */
#include "texts/qvinstallertexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// Ends in a separator, so the tests append file names directly; the code under test takes one
// separator off before adding its own.
constexpr char kFolder[] = "C:\\Windows\\Temp\\qvifiles\\";

class QvInstallerTextsTest : public ::testing::Test {
protected:
    QvInstallerTextsTest() {
        // The text file is read once per process, so a copy kept from an earlier test would hide
        // the file this test writes. Forgetting also clears the folder, which is why the folder is
        // set afterwards.
        Installer_ForgetTextsForTesting();
        Installer_SetInstallFilesFolder(kFolder);
    }
    ~QvInstallerTextsTest() override {
        Installer_ForgetTextsForTesting();
        // The interface language belongs to the process, and tests here switch it to others such
        // as ja_JP and de_DE.
        QvSystem::SetUiLocale("en_US");
    }

    std::string Text(const char* key) {
        QvString text;
        Installer_GetUtf8InterfaceText(kFolder, key, &text);
        return text.GetCStr();
    }
    void WriteInstallerName(const std::string& name) {
        // ASSERT_TRUE needs a function that returns void; a failure leaves only this helper, and
        // the calling test goes on.
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "qvinstallername.txt", name));
    }
    // Takes no folder: the name functions use the one the constructor has set.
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

    // Built before the constructor's body runs and destroyed after the destructor's, so both work
    // with the sandbox in place.
    QvSandbox sandbox_;
};

TEST_F(QvInstallerTextsTest, ATextComesInTheInterfaceLanguageElseInEnglish) {
    // The escapes are the UTF-8 bytes of a Japanese text. The element without a language must be
    // passed over, and English is split over two elements, so finding the English "ok_button_text"
    // means going on past the first of them.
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
    // The Japanese element lacks this key, so the text comes from English although the language
    // itself is present.
    EXPECT_EQ(Text("Error"), "Error");
    // No element has this language at all, so each lookup goes on to English.
    ASSERT_TRUE(QvSystem::SetUiLocale("de_DE"));
    EXPECT_EQ(Text("ok_button_text"), "OK");
    // Texts exist but none has this key, so the result is the plain "ERR_" form and not
    // "ERR_NO_INSTALLER_TEXT_".
    EXPECT_EQ(Text("license_text"), "ERR_license_text");
}

TEST_F(QvInstallerTextsTest, AMissingFileOrOneWithoutTextsGivesAnErrorText) {
    // This lookup without a file already stores the error text for the rest of the process.
    EXPECT_EQ(Text("ok_button_text"), "ERR_NO_INSTALLER_TEXT_ok_button_text");
    // The file is read once: a file that appears later is not seen.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "InstallerConfig.xml",
                                   "<installertext lang=\"en_US\" ok_button_text=\"OK\" />"));
    EXPECT_EQ(Text("ok_button_text"), "ERR_NO_INSTALLER_TEXT_ok_button_text");
}

TEST_F(QvInstallerTextsTest, AnAffiliateSegmentIsFoundBehindItsCheck) {
    // The check is the first five hex digits of the segment's SHA-1:
    // sha1("af1234") = 18e59...
    struct Case {
        // The contents of qvinstallername.txt; the second row adds spaces, a folder and a line
        // break, which must not matter. With " (10)" the rest has 16 characters: the check would
        // line up in the sixth round, where 11 are left but 7 + 5 = 12 are needed, so the search
        // has stopped. The last row is shorter than the prefix itself.
        std::string name;
        std::string expected;
    } cases[] = {
        {"install_quorvane-af123418e59.exe", "af1234"},
        {"  C:\\Users\\ann\\Downloads\\install_quorvane-af123418e59.dmg\n", "af1234"},
        // A browser's duplicate-download mark is trimmed off ...
        {"install_quorvane-af123418e59 (1).exe", "af1234"},
        // ... as long as it is short enough.
        {"install_quorvane-af123418e59 (10).exe", "none"},
        {"install_quorvane-af123400000.exe", "none"},
        {"install_quorvane-af123418e5a.exe", "none"},  // one digit of the check wrong
        {"install_quorvane_af123418e59.exe", "none"},
        {"install_quorv", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name file is read again at each call, unlike the text file, so one test can go
        // through many names.
        WriteInstallerName(c.name);
        EXPECT_EQ(Affiliate(), c.expected);
    }
}

TEST_F(QvInstallerTextsTest, AUserIdMayHaveBeenCheckedWithATildeForItsLastHyphen) {
    // sha1("ab~cd") = a77d5..., sha1("ab-cd") = 2748c...
    WriteInstallerName("install_quorvane_ab-cda77d5.exe");
    EXPECT_EQ(UserId(), "ab~cd");
    // Here the check belongs to the hyphen form. The mark " (1)" takes four characters off, and
    // the fifth round meets its limit exactly: 10 left, 6 + 4 needed.
    WriteInstallerName("install_quorvane_ab-cd2748c (1).exe");
    EXPECT_EQ(UserId(), "ab-cd");
    // The check is right, but "-" after "install_quorvane" marks an affiliate segment, so no id is
    // found.
    WriteInstallerName("install_quorvane-ab-cd2748c.exe");
    EXPECT_EQ(UserId(), "none");
}

TEST_F(QvInstallerTextsTest, WithoutAnInstallerNameThereIsNoSegment) {
    // The sandbox holds no qvinstallername.txt here; both functions must answer "none" and not an
    // empty string.
    EXPECT_EQ(Affiliate(), "none");
    EXPECT_EQ(UserId(), "none");
}

TEST_F(QvInstallerTextsTest, AnAffiliateCodeIsAfThenADigitOrLetterThenThreeDigits) {
    // The refused rows break one rule each: an upper-case third character, a wrong prefix, a
    // letter among the last three digits, and seven characters where six are expected.
    struct Case {
        const char* segment;
        bool valid;
    } cases[] = {{"afz123", true},  {"af0999", true},  {"afZ123", false},
                 {"ag1234", false}, {"af12x4", false}, {"af12345", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        QvString segment(c.segment);
        // Starts with a value so that the test can tell a cleared code from one left alone: after
        // a refused segment it must be empty.
        QvString code("old");
        EXPECT_EQ(scrapeAffiliateCode(&segment, &code), c.valid);
        EXPECT_STREQ(code.GetCStr(), c.valid ? c.segment : "");
    }
    // "none" means that the name had no segment; the function returns before it clears code, so
    // the old value stays.
    QvString none("none");
    QvString code("kept");
    EXPECT_FALSE(scrapeAffiliateCode(&none, &code));
    EXPECT_STREQ(code.GetCStr(), "kept");
}

}  // namespace

// The shipped texts: every key the installer looks up is there in English
// (the fallback of every language), without an HTML entity, and with the
// placeholders its callers replace.
TEST_F(QvInstallerTextsTest, TheShippedTextsHoldEveryKeyTheInstallerLooksUp) {
    // Read with a plain stream in binary mode, so the line ends and UTF-8 bytes reach the sandbox
    // copy unchanged.
    std::ifstream shipped(
        std::string(QV_SETUP_TESTDATA_DIR) + "/../../../packaging/InstallerConfig.xml",
        std::ios::binary);
    ASSERT_TRUE(shipped);
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    const std::string xml((std::istreambuf_iterator<char>(shipped)),
                          std::istreambuf_iterator<char>());
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "InstallerConfig.xml", xml));
    // The list is kept by hand: a key that the installer starts to look up is checked only once it
    // is added here.
    const char* const keys[] = {"dialog_title_bar",
                                "not_admin_err",
                                "intro_header",
                                "install_but_text",
                                "license_text",
                                "license_url",
                                "create_account_text",
                                "create_account_url",
                                "account_surround_label",
                                "sign_in_to_existing_account",
                                "please_wait_contacting_quorvane_datacenter",
                                "PleaseUpgrade_Hdr",
                                "PleaseUpgrade_Msg",
                                "signin_button_text",
                                "email_address",
                                "password",
                                "account_uses_sso_text",
                                "could_not_contact_quorvane_datacenter_err",
                                "date_set_wrong_err",
                                "install_in_progress_text",
                                "analyzing_drive_text",
                                "this_may_take_a_few_minutes",
                                "user_education_0",
                                "user_education_1",
                                "user_education_2",
                                "user_education_3",
                                "user_education_4",
                                "user_education_5",
                                "user_education_s",
                                "install_complete_header_text",
                                "these_will_be_backed_up",
                                "documents_label",
                                "photos_label",
                                "music_label",
                                "movies_label",
                                "other_label",
                                "click_ok_to_open_the_quorvane_control_panel",
                                "access_control_panel_from_system_tray",
                                "ok_button_text",
                                "Error",
                                "Unsuccessful",
                                "cancel_button_text",
                                "bad_cluster_authority_url",
                                "BadUsernamePasswordFormat",
                                "SignInCouldNotReachDatacenter",
                                "SignInBadUsernamePassword",
                                "CreateAccountInvalidEmailAddress",
                                "CreateAccountAccountAlreadyExists",
                                "primo_or_designated_ca_error",
                                "qvuplink_does_not_exist_or_run_error",
                                "no_CA_number_assigned",
                                "unknown_error_zebra",
                                "QvwardenFailedToArriveOnDisk",
                                "click_ok_to_remove_previous_account_association",
                                "click_ok_to_remove_previous_transferred_backup_state",
                                "click_ok_to_remove_previous_safety_frozen_host",
                                "click_ok_to_remove_previous_deleted_client_association",
                                "CompromisedAccountWarning",
                                "CompromisedAccountReset",
                                "CompromisedAccountEmail",
                                "LearnMore",
                                "close_but_text",
                                "menu_item_quorvane_control_panel",
                                "menu_item_quorvane_downloader",
                                "menu_item_quorvane_restore_app",
                                "menu_item_help"};
    // Each language the installer offers has an element of its own holding
    // every key, so no language falls back to English text by omission.
    QvString shippedXml(xml.c_str());
    QvStringVector elements;
    // The elements are searched directly first, because the normal lookup falls back to English
    // and would hide a key missing from another language.
    ASSERT_TRUE(QvFile::GetAllXmlSnippetsWithTagNameInXml(&shippedXml, "installertext", &elements));
    const char* const locales[] = {"en_US", "ja_JP", "zh_TW", "zh_CN", "ko_KR", "fr_FR",
                                   "de_DE", "es_ES", "it_IT", "ru_RU", "pt_BR"};
    for (const char* locale : locales) {
        int found = 0;
        for (int32_t i = 0; i < elements.GetCount(); ++i) {
            QvString lang;
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(elements.GetAt(i)->GetCStr(), "lang",
                                                        &lang) ||
                strcmp(lang.GetCStr(), locale) != 0) {
                continue;
            }
            ++found;
            for (const char* key : keys) {
                QvString own;
                // EXPECT and not ASSERT, so one run names every missing key of every language.
                EXPECT_TRUE(
                    QvFile::GetUniqueStrAttrFromXmlSnippet(elements.GetAt(i)->GetCStr(), key, &own))
                    << locale << " lacks " << key;
            }
        }
        // Zero means the language is missing; more than one means its texts are split or repeated,
        // which the lookup would accept but this file must not have.
        EXPECT_EQ(1, found) << locale;
        // Switching the language needs no new read of the file: the kept copy holds all languages,
        // and the element is chosen at each lookup.
        ASSERT_TRUE(QvSystem::SetUiLocale(locale));
        for (const char* key : keys) {
            const std::string text = Text(key);
            EXPECT_FALSE(text.empty()) << locale << " " << key;
            // rfind with position 0 looks only at the start, so a result of 0 means that the text
            // begins with "ERR". Case counts, so the English text "Error" passes.
            EXPECT_NE(0u, text.rfind("ERR", 0)) << locale << " " << key << ": " << text;
            // Any "&" is refused, not just one that begins an entity, so a shipped text has to
            // spell the word out.
            EXPECT_EQ(std::string::npos, text.find('&')) << locale << " " << key << ": " << text;
        }
        // Each placeholder belongs to one text only, so these two are tested once for each
        // language, outside the loop over the keys.
        EXPECT_NE(std::string::npos, Text("license_text").find("%INSTALLNOW%")) << locale;
        EXPECT_NE(std::string::npos, Text("bad_cluster_authority_url").find("%OPTIONAL_ARG%"))
            << locale;
    }
}
