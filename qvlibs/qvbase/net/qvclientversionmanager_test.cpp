/*
 * Runs QvClientVersionManager on small XML texts and checks which element it reads, what the
 * address placeholder turns into, which addresses it refuses and which environment it derives from
 * the data-centre address. The fixture sets that address up before the test body runs, and a test
 * may switch it midway by calling DataCentre again. Most address checks go through AutoUpdate,
 * which turns a thrown exception into text, so that success and failure can both be compared as
 * strings. Warnings are looked up in the log text, which the tests search for fragments.
 */
#include "net/qvclientversionmanager.h"

#include <gtest/gtest.h>

#include <string>

#include "state/qvstate_test_support.h"

namespace {

class QvClientVersionManagerTest : public QvStateTest {
protected:
    // Each test starts on a development address. The work sits in DataCentre because ASSERT_TRUE
    // needs a function returning void and cannot stand in a constructor.
    QvClientVersionManagerTest() { DataCentre("https://ca100.quorvane.dev/"); }

    // A failed write ends this function but not the test that called it, so later expectations
    // then fail as well.
    void DataCentre(const std::string& address) {
        ASSERT_TRUE(WriteInstall("qvinstall.xml", "<c qvcaurl=\"" + address + "\" />"));
        // Must follow the write: a test that changes the address midway expects the next manager
        // to see the new one, not something remembered from before.
        QvUiUtil::ForgetProcessWideStateForTesting();
    }

    // The file of a revision (none when revision is empty) with one release
    // and one auto-update element.
    static std::string File(const std::string& revision, const std::string& url) {
        std::string xml = "<?xml version=\"1.0\" ?>\n<contents>\n";
        if (!revision.empty()) {
            xml += "<revision num=\"" + revision + "\" />\n";
        }
        xml +=
            "<clientversion update_hguids_firstchar=\"0aF\" "
            "popup_upgrade_dialog_version=\"9.0.0.3\" />\n"
            "<release win32_version=\"9.1.0.1\" />\n"
            "<update win32_version=\"9.0.0.1\" win32_url=\"" +
            url +
            "\" />\n"
            "<autoupdate win32_version=\"9.1.0.2\" win32_url=\"" +
            url +
            "\" />\n"
            "</contents>\n";
        return xml;
    }

    // What the auto-update getter gives, or the text of what it threw.
    std::string AutoUpdate(const std::string& xml, std::string* version = nullptr) {
        // A new manager for each call, so no revision carries over from an earlier text. *version
        // is written on success only; after an exception the caller's string keeps its old value.
        QvClientVersionManager manager;
        manager.load_xml(xml.c_str());
        QvString v, url;
        try {
            manager.get_autoupdate_version_and_url(&v, &url);
        } catch (const QvClientVersionManager::SuperShieldEx& e) {
            // This handler has to come before the one for QvEx, its base class, which would
            // otherwise catch it too. The class name put in front lets a test tell the two kinds
            // apart.
            return std::string("SuperShieldEx: ") + e.what();
        } catch (const QvEx& e) {
            return std::string("QvEx: ") + e.what();
        }
        if (version != nullptr) {
            *version = v.GetCStr();
        }
        return url.GetCStr();
    }
};

// The table covers a missing revision element (""), digits followed by other text ("3x" counts as
// 3), text without a number ("abc" falls back to 1) and a number below 3, which is kept but uses
// the older names. A null warning means that the log is not checked for that row.
TEST_F(QvClientVersionManagerTest, RevisionDecidesTheElementsAndThePlaceholder) {
    struct Case {
        std::string revision;
        int expected;
        const char* warning;  // part of the warning line, or null
        const char* autoupdateVersion;
    } const cases[] = {
        {"", 1, "revision tag is invalid: , using legacy", "9.0.0.1"},
        {"3", 3, nullptr, "9.1.0.2"},
        {"3x", 3, nullptr, "9.1.0.2"},
        {"abc", 1, "revision from clientversion.xml is invalid: abc", "9.0.0.1"},
        {"2", 2, nullptr, "9.0.0.1"},
    };
    for (const Case& c : cases) {
        // The placeholder has to suit the revision; otherwise process_autoupdate_url throws and
        // the version below stays empty.
        const std::string placeholder = c.expected == 3 ? "%R7_HOST%" : "%DEST_HOST%";
        QvClientVersionManager manager;
        // AutoUpdate keeps its manager to itself, so a separate one is needed to read revision().
        manager.load_xml(File(c.revision, placeholder + "/QvSetup.exe").c_str());
        manager.detect_revision();
        EXPECT_EQ(c.expected, manager.revision()) << c.revision;
        if (c.warning != nullptr) {
            EXPECT_NE(std::string::npos, log_.Text().find(c.warning)) << c.revision;
        }
        std::string version;
        AutoUpdate(File(c.revision, placeholder + "/QvSetup.exe"), &version);
        EXPECT_EQ(c.autoupdateVersion, version) << c.revision;
    }
}

TEST_F(QvClientVersionManagerTest, PlaceholderBecomesTheHostOfTheRevision) {
    EXPECT_EQ("https://f100.quorvanefiles.dev/file/v7-ududoduv-urodod-ivired/QvSetup.exe",
              AutoUpdate(File("3", "%R7_HOST%/QvSetup.exe")));
    EXPECT_EQ("https://ca100.quorvane.dev/QvSetup.exe",
              AutoUpdate(File("1", "%DEST_HOST%/QvSetup.exe")));
    DataCentre("https://ca000.quorvane.com/");
    EXPECT_EQ("https://f000.quorvanefiles.com/file/v7-ududoduv-urodod-ivired/QvSetup.exe",
              AutoUpdate(File("3", "%R7_HOST%/QvSetup.exe")));
    EXPECT_EQ("https://ca000.quorvane.com/QvSetup.exe",
              AutoUpdate(File("", "%DEST_HOST%/QvSetup.exe")));
}

TEST_F(QvClientVersionManagerTest, UnknownRevisionWarnsAndUsesTheDataCentreAddress) {
    EXPECT_EQ("https://ca100.quorvane.dev/QvSetup.exe",
              AutoUpdate(File("7", "%DEST_HOST%/QvSetup.exe")));
    EXPECT_NE(std::string::npos,
              log_.Text().find("WARNING, unknown clientversion.xml revision 7, using legacy"));
}

// The first two cases fail at the placeholder check, before the approved list is consulted, hence
// QvEx. The other two pass it and are refused by super_shield on the finished address.
TEST_F(QvClientVersionManagerTest, RefusesAddressesItCannotVouchFor) {
    EXPECT_EQ(
        "QvEx: QvClientVersionManager::process_autoupdate_url - invalid format, "
        "\"%DEST_HOST%/QvSetup.exe\" does not begin with %R7_HOST%",
        AutoUpdate(File("3", "%DEST_HOST%/QvSetup.exe")));
    EXPECT_EQ(
        "QvEx: QvClientVersionManager::process_autoupdate_url - invalid format, "
        "\"https://evil.example/QvSetup.exe\" does not begin with %DEST_HOST%",
        AutoUpdate(File("1", "https://evil.example/QvSetup.exe")));
    // A data-centre address outside the approved list (cluster 123).
    DataCentre("https://ca123.quorvane.com/");
    EXPECT_EQ(
        "SuperShieldEx: QvClientVersionManager::super_shield failed - "
        "https://ca123.quorvane.com/QvSetup.exe not in the approved super_shield list",
        AutoUpdate(File("1", "%DEST_HOST%/QvSetup.exe")));
    // The placeholder alone leaves the base without its final slash.
    DataCentre("https://ca000.quorvane.com/");
    EXPECT_EQ(0u, AutoUpdate(File("1", "%DEST_HOST%")).find("SuperShieldEx: "));
}

TEST_F(QvClientVersionManagerTest, MissingElementsAndFilesThrow) {
    QvClientVersionManager manager;
    // Revision 3 makes "release" the element looked for, which the expected message names.
    manager.load_xml("<contents><revision num=\"3\" /></contents>");
    QvString value;
    try {
        manager.get_release_version(&value);
        // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
        FAIL() << "no exception";
    } catch (const QvEx& e) {
        EXPECT_STREQ("QvClientVersionManager::get_tag_xml - invalid format, <release> tag not found",
                     e.what());
    }
    // The same manager is loaded again. The attribute "popup" is the beginning of
    // popup_upgrade_dialog_version, so a lookup that accepted a partial name would not throw here.
    manager.load_xml("<clientversion popup=\"1\" />");
    try {
        manager.get_update_hguids_firstchar(&value);
        FAIL() << "no exception";
    } catch (const QvEx& e) {
        EXPECT_STREQ(
            "QvClientVersionManager::get_attr_xml - invalid format, update_hguids_firstchar "
            "attribute not found",
            e.what());
    }
    try {
        manager.GetPopupUpgradeDialogVersion(&value);
        FAIL() << "no exception";
    } catch (const QvEx& e) {
        EXPECT_STREQ(
            "QvClientVersionManager::get_attr_xml - invalid format, popup_upgrade_dialog_version "
            "attribute not found",
            e.what());
    }
    try {
        manager.ReadFile("C:\\ProgramData\\Quorvane\\qvdata\\qvupdates\\clientversion.xml");
        FAIL() << "no exception";
    } catch (const QvEx& e) {
        EXPECT_STREQ(
            "QvClientVersionManager::ReadFile - "
            "C:\\ProgramData\\Quorvane\\qvdata\\qvupdates\\clientversion.xml not found",
            e.what());
    }
}

// All the values in the file differ, so a getter that read the wrong element or attribute would
// show. The url is not compared, but an address that was refused would throw and fail the test.
TEST_F(QvClientVersionManagerTest, ReadsTheFileAndItsThreeAnswers) {
    ASSERT_TRUE(WriteData("qvupdates\\clientversion.xml", File("3", "%R7_HOST%/QvSetup.exe")));
    QvClientVersionManager manager;
    manager.ReadFile("C:\\ProgramData\\Quorvane\\qvdata\\qvupdates\\clientversion.xml");
    QvString release, version, url, firstChars;
    manager.get_release_version(&release);
    manager.get_autoupdate_version_and_url(&version, &url);
    manager.get_update_hguids_firstchar(&firstChars);
    QvString popup;
    manager.GetPopupUpgradeDialogVersion(&popup);
    EXPECT_STREQ("9.0.0.3", popup.GetCStr());
    EXPECT_STREQ("9.1.0.1", release.GetCStr());
    EXPECT_STREQ("9.1.0.2", version.GetCStr());
    EXPECT_STREQ("0aF", firstChars.GetCStr());
}

// The domain decides, not the number in the host name. The last address matches no known domain
// and so counts as production, which the log check after the loop tells apart from a real match.
TEST_F(QvClientVersionManagerTest, EnvironmentFollowsTheDataCentreDomain) {
    const struct {
        const char* address;
        QvClientVersionManager::QV_SERVER_ENV environment;
    } cases[] = {
        {"https://ca000.quorvane.com/", QvClientVersionManager::QV_SERVER_ENV_PRODUCTION},
        {"https://ca900.quorvane.net/", QvClientVersionManager::QV_SERVER_ENV_STAGING_1},
        {"https://ca911.quorvane.org/", QvClientVersionManager::QV_SERVER_ENV_STAGING_2},
        {"https://ca101.quorvane.dev/", QvClientVersionManager::QV_SERVER_ENV_DEVELOPMENT},
        {"https://ca001.example.com/", QvClientVersionManager::QV_SERVER_ENV_PRODUCTION},
    };
    for (const auto& c : cases) {
        DataCentre(c.address);
        // No file is loaded: the environment comes from the configured address alone.
        EXPECT_EQ(c.environment, QvClientVersionManager().get_server_env()) << c.address;
    }
    EXPECT_NE(std::string::npos,
              log_.Text().find("Unknown CA URL https://ca001.example.com/, defaulting to "
                               "production enviornment"));
}

}  // namespace
