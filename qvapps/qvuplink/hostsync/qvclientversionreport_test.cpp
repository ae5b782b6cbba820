// The client-version report made from the fixture data folder of
// testdata/report: every attribute in its place with the value its reading
// rule gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "hostsync/qvclientversion.h"
#include "hostsync/qvhostsync_test_support.h"
#include "hostsync/qvreportattributes.h"
#include "pass/qvworkercount.h"
#include "qvtestpaths.h"
#include "qvversion.h"
#include "send/qvuploadthrottle.h"

namespace {

// Pins down what the report depends on, namely computer facts, thread counts and the contents of
// the data folder, so that its text can be compared as a whole. The tests call
// ComposeClientVersionReport directly and post nothing.
class QvClientVersionReportTest : public QvHostSyncTest {
protected:
    QvClientVersionReportTest() {
        // Facts of the computer the report names.
        std::ofstream(sandbox_.Root() + "/sysfacts.txt")
            << "memory.total=2000000000\nuptime.ms=1123200000\n";
        // Facts and measurements are kept for the whole process, so values from an earlier test
        // would otherwise reach this report.
        QvSystem::ForgetProcessWideFactsForTesting();
        ForgetUploadMeasurementForTesting();
        // These are globals and keep what the last test left in them, so both are set for each
        // test.
        global_numThreadsWeAreUsingToSend = 4;
        global_numThreads_beforeAutoThrottleTweak = 0;
    }

    // Copies the fixture data folder into the sandbox's data folder.
    void CopyFixtureDataFolder() {
        const std::filesystem::path from = std::string(QV_UPLINK_TESTDATA_DIR) + "/report";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
            // Folders are skipped, as only files are copied.
            if (!entry.is_regular_file())
                continue;
            std::string relative = std::filesystem::relative(entry.path(), from).string();
            // The fixture may be walked with forward slashes, while WriteData is given data folder
            // paths with backslashes.
            std::replace(relative.begin(), relative.end(), '/', '\\');
            std::ifstream in(entry.path(), std::ios::binary);
            WriteData(relative, std::string(std::istreambuf_iterator<char>(in), {}));
        }
        // Read again because the copied files may have replaced the settings that were read
        // before.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }

    // The report one attribute a line, the values that depend on the machine
    // running the test as "#".
    static std::string Readable(const std::string& report) {
        // A quote followed by a space ends an attribute, so each one gets a line of its own and a
        // mismatch is easy to find. The second replacement then masks four attributes, keeping
        // their names and places under test.
        std::string text = std::regex_replace(report, std::regex("\" "), "\"\n");
        return std::regex_replace(
            text, std::regex("(ipaddr_local|drives|drive_abuse|rotating_host_id)=\"[^\"]*\""),
            "$1=\"#\"");
    }
};

TEST_F(QvClientVersionReportTest, EveryAttributeFollowsItsRule) {
    CopyFixtureDataFolder();
    QvString report;
    // The time starts at -1, a value the clock comparison below would not accept, so the call has
    // to set it.
    bool upgradeActions = true;
    int64_t reportTime = -1;
    ComposeClientVersionReport(&report, &upgradeActions, &reportTime);
    std::string expected = HostSyncFixture("clientversion_report.txt");
    // The 9 is the length of the "@VERSION@" mark. The fixture carries the mark so that it need
    // not change with each client version.
    expected.replace(expected.find("@VERSION@"), 9, kQvClientVersion);
    EXPECT_EQ(expected, Readable(report.GetCStr()) + "\n");
    // The upgrade-offer history was brought in step with the rollback
    // history, so the report carries it, taken now.
    EXPECT_TRUE(upgradeActions);
    EXPECT_EQ(sandbox_.Clock().NowGmtMilliseconds(), reportTime);
    // The machine's own values are at least well formed.
    const std::string text = report.GetCStr();
    // Masked in the comparison above, so the form is checked here: two parts of 24 lower-case
    // letters or digits, joined by an underscore.
    EXPECT_TRUE(std::regex_search(text, std::regex(" rotating_host_id=\"[0-9a-z]{24}_[0-9a-z]{24}\"")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(" ipaddr_local=\"[^\"]{3,}\""))) << text;
}

TEST_F(QvClientVersionReportTest, MissingStatisticsGiveTheDefaultElement) {
    // The file exists and has an info element, but that element is only 14 characters long. It
    // falls under the limit of 20 and is replaced by the default.
    WriteData("qvscanners\\filestats.xml", "<contents><info a=\"1\" /></contents>");
    QvString report;
    // Passes null for both results, which the function has to accept.
    ComposeClientVersionReport(&report, nullptr, nullptr);
    const std::string text = report.GetCStr();
    EXPECT_EQ(0u, text.find("<info account=\"unknown\" datetime=\"20240229123456\" "
                            "aonlinename=\"unknown\" version=\"" +
                            std::string(kQvClientVersion) +
                            "\" plat=\"win32\" osdetail=\"unknown\" "
                            "hguid=\"0123456789abcdef01234567\" "
                            "ahguid=\"0123456789abcdef01234567\" ahguidcreated=\"unknown\" "
                            "zz_docsnum=\"0\" zz_docstotbytes=\"0\""))
        << text;
    // The two spaces are expected. The default element ends in a space before its closing slash,
    // and the first appended attribute brings its own.
    EXPECT_NE(std::string::npos, text.find(" zz_everythingtotbytes=\"0\"  qvduplicates_size=\"0\""));
    // The first closing mark found must be the one at the very end, which shows that the element's
    // own was removed before attributes were added.
    EXPECT_EQ(text.size() - 3, text.find(" />"));
}

TEST_F(QvClientVersionReportTest, ReportWithoutPlatformHasNoVersion) {
    // Long enough to be kept, but without " plat=", so there is no place for the version to go.
    // The name given twice shows how far the renaming reaches.
    WriteData("qvscanners\\filestats.xml",
              "<contents><info datetime=\"20240229120000\" docsnum=\"1\" docsnum=\"2\" /></contents>");
    QvString report;
    ComposeClientVersionReport(&report, nullptr, nullptr);
    const std::string text = report.GetCStr();
    EXPECT_EQ(std::string::npos, text.find(" version=\""));
    // Only the first occurrence of a name is renamed.
    EXPECT_EQ(0u, text.find("<info account=\"unknown\" datetime=\"20240229120000\" zz_docsnum=\"1\" "
                            "docsnum=\"2\""));
}

// Checks the value rules of single attributes directly, without a data folder. Each table pairs an
// input with the exact text expected.
TEST(QvReportRulesTest, DateFilesAndSizeClasses) {
    const struct {
        const char* text;  // null: no file
        const char* a;
        const char* b;
    } dates[] = {
        {nullptr, "no_qvfdup", "no_stem"},
        {"2021", "err_qvfdup_too_short", "err_stem_too_short"},
        {"20240102", "20240102", "20240102"},
        {" 20240102\n", "20240102", "20240102"},
        {"2024010x", "err_qvfdup_not_all_digits", "err_stem_not_all_digits"},
        {"19990101", "err_qvfdup_not_valid_date", "err_stem_not_valid_date"},
        {"202401021", "202401021", "err_stem"},
        {"20240102123", "err_qvfdup", "err_stem"},
        {"", "err_qvfdup_not_valid_date", "err_stem_too_short"},
    };
    for (const auto& d : dates) {
        const QvString text(d.text != nullptr ? d.text : "");
        QvString a, b;
        // A null pointer stands for a missing file, which has to stay distinct from the empty file
        // in the last row.
        QvReportDateFileRuleA(d.text != nullptr ? &text : nullptr, &a);
        QvReportDateFileRuleB(d.text != nullptr ? &text : nullptr, "stem", &b);
        EXPECT_STREQ(d.a, a.GetCStr()) << (d.text ? d.text : "none");
        EXPECT_STREQ(d.b, b.GetCStr()) << (d.text ? d.text : "none");
    }
    const struct {
        int64_t bytes;
        const char* value;
    } fileIds[] = {
        {0, "s0_0"},
        {950000000, "s7_950000000"},
        {974000000, "s9_974000000"},
        {1024000000, "sA_1024000000"},
        {18432000000LL, "sK_18432000000"},
    };
    for (const auto& f : fileIds) {
        QvString value;
        QvReportFileIdsSizeClass(f.bytes, &value);
        EXPECT_STREQ(f.value, value.GetCStr());
    }
    const struct {
        int64_t bytes;
        const char* value;
    } savings[] = {
        {-5, "mbs0s_0"},
        {2147483648LL, "gbs1s_2147483648"},
        {1610612736LL, "mbs100s_1610612736"},
        {20 * 1048576LL, "mbs10s_20971520"},
        {200000LL * 1073741824LL, "mbs0s_0"},
    };
    for (const auto& s : savings) {
        QvString value;
        QvReportCompressionSavingsClass(s.bytes, &value);
        EXPECT_STREQ(s.value, value.GetCStr());
    }
}

}  // namespace
