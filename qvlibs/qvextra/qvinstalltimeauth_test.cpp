// The cluster check of an install-time sign-in: the central authority an API
// address names, and the first-touch address moved to another cluster; and
// what every local user sees of the engine runs that carry the account's
// secrets.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "log/qvlogcapture_test_support.h"
#include "qvinstalltimeauth.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinherittransfer.h"
#include "state/qvuiutil.h"
#include "text/qvutil.h"

namespace {

// The stream iterators read the file to its end, blanks and line breaks included. A file that
// cannot be opened gives an empty string, so a missing record shows up as a failed expectation in
// the test and not as a crash.
std::string HostFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The length is passed on explicitly; "ab", for example, becomes "6162".
std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

class QvClusterCheckTest : public ::testing::Test {
protected:
    QvSandbox sandbox_;
    // The capture is built from the sandbox, so it must stay declared after it: members are
    // constructed in declaration order and destroyed in reverse.
    QvLogCapture log_{sandbox_};
};

TEST_F(QvClusterCheckTest, AnApiAddressNamesItsClustersCentralAuthority) {
    // Asking for the installation's own address, and not spelling it out, keeps the fallback rows
    // right whatever installation the sandbox describes.
    QvString installed;
    GetDataCenterUrlWithTrailingSlash(&installed, kQvUrlKindCentralAuthority);
    struct Case {
        const char* apiUrl;
        bool found;
        std::string caUrl;  // "" the installation's central authority
    } cases[] = {
        {"https://api004.quorvanecloud.com", true, "https://ca004.quorvane.com/"},
        {"https://api012.QUORVANECLOUD.COM/", true, "https://ca012.quorvane.com/"},
        {"https://api002.quorvanecloud.net", true, "https://ca002.quorvane.net/"},
        {"https://api003.quorvanecloud.io", true, "https://ca003.quorvane.io/"},
        {"https://api003.QUORVANECLOUD.IO", false, ""},  // only production in any case
        {"https://api001.example.com", false, ""},
        {"http://api001.quorvanecloud.com", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apiUrl);
        const QvString apiUrl(c.apiUrl);
        QvString caUrl;
        EXPECT_EQ(QvUiUtil::UiUtilGet_SecondTouch_ClusterAuthorityUrlFromApiUrl(&apiUrl, &caUrl),
                  c.found);
        // A false result still fills the output. The caller then holds the installation's
        // authority, not an empty string.
        EXPECT_STREQ(caUrl.GetCStr(), c.caUrl.empty() ? installed.GetCStr() : c.caUrl.c_str());
    }
    // The two fallbacks leave different traces: an unknown domain is logged as an unknown
    // situation, while an address without https already fails when its cluster number is parsed.
    const std::string log = log_.Text();
    EXPECT_NE(log.find("ERROR, unknown_situation_K536_quorvane_com from apiUrl=https://api001."
                       "example.com, so falling back to datacenterUrlAlgorithm="),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("could not parse clusterNumfromApiURL=http://api001.quorvanecloud.com"),
              std::string::npos);
    // A null address is the one failure here that leaves the output alone, unlike an address that
    // cannot be matched, which overwrites it with the fallback.
    QvString untouched("kept");
    EXPECT_FALSE(QvUiUtil::UiUtilGet_SecondTouch_ClusterAuthorityUrlFromApiUrl(nullptr, &untouched));
    EXPECT_STREQ(untouched.GetCStr(), "kept");
}

TEST_F(QvClusterCheckTest, TheSecondTouchAddressTakesTheAnswersClusterNumber) {
    const std::string xml4 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contents>\n<info cluster_num=\"004\" "
        "/>\n</contents>\n";
    struct Case {
        std::string xml;
        const char* firstTouch;
        const char* secondTouch;
        const char* logged;
    } cases[] = {
        {xml4, "https://ca000.quorvane.com/", "https://ca004.quorvane.com/",
         "after pullingClusterNum=004, and secondTouchCaUrl=https://ca004.quorvane.com/"},
        {"<info cluster_num=\"none\" />", "https://ca000.quorvane.com/", "old",
         "found cluster_num=none so not writing it out to file."},
        {"<info cluster_num=\"04\" />", "https://ca000.quorvane.com/", "old",
         "wrong cluster_num length not 3 digits found: 04 xyz_in_xml:"},
        {"<info />", "https://ca000.quorvane.com/", "old", "no cluster_num found in: <info />"},
        {xml4, "https://api000.quorvane.com/", "old",
         "firstTouchCaUrlIn did not start with https://ca, str=https://api000."},
        {xml4, "https://ca0000.quorvane.com/", "old",
         "firstTouchCaUrlIn did not contain .quorvane. at the correct spot!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml + " " + c.firstTouch);
        QvString second("old");
        QvUiUtil::Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall(
            c.xml.c_str(), c.firstTouch, &second);
        EXPECT_STREQ(second.GetCStr(), c.secondTouch);
        // The rows expect different messages, so a line left in the log by an earlier row cannot
        // satisfy a later one.
        EXPECT_NE(log_.Text().find(c.logged), std::string::npos) << log_.Text();
    }
}

// On this host every local user can read any process's command line
// (/proc/<pid>/cmdline). The engine runs that carry a password, a
// second-factor code or a token show there only the program and its
// option; the rest reaches the engine privately. The stand-in engine
// records both what it was given and what the process table showed.
TEST(QvEngineCommandLineTest, SecretsNeverShowInTheProcessTable) {
    QvSandbox sandbox;
    QvLogCapture log(sandbox);
    ASSERT_TRUE(sandbox.InstallProgram("C:\\Program Files\\Quorvane\\qvuplink.exe",
                                       QV_FAKE_SUITE_PROGRAM_PATH));
    const std::string password = "S3cret pass";
    const std::string code = "493817";
    const std::string token = "tok_5e55ion";

    AtInstallTimeAuthQuery query;
    // The address is handed over already in hex while Run takes the password as plain text. The
    // record is searched for the password's hex form below, so the encoding has to happen inside
    // that call.
    query.hexEmail.Set(Hex("ann@example.com").c_str());
    EXPECT_EQ(query.Run(password.c_str()), AtInstallTimeAuthQuery::kEngineSilent);
    const QvString hexEmail(Hex("ann@example.com").c_str());
    const QvString hexPassword(Hex(password).c_str());
    const QvString hexCode(Hex(code).c_str());
    const QvString hexToken(Hex(token).c_str());
    QvString answer;
    EXPECT_EQ(InheritBackupStateGetInfoAsXml(&hexEmail, &hexPassword, &hexCode, &hexToken, &answer),
              4);

    // The engine was given every secret...
    const std::string given = HostFile(sandbox.Root() + "/started.txt");
    for (const std::string& secret : {Hex(password), Hex(code), Hex(token)})
        EXPECT_NE(given.find(secret), std::string::npos) << secret << "\n" << given;
    // ...and the process table showed the program and its option alone.
    std::istringstream visible(HostFile(sandbox.Root() + "/visible.txt"));
    std::vector<std::string> options;
    for (std::string line; std::getline(visible, line);) {
        // Both spellings are searched for, because a hex secret on a command line is as readable
        // as a plain one.
        for (const std::string& secret :
             {Hex(password), Hex(code), Hex(token), password, code, token})
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
        // The program path may itself contain a blank, as in "Program Files", so the line is split
        // at its last one.
        const size_t blank = line.rfind(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        // An extra argument would stay in this left part and make the comparison fail, so this
        // also proves that nothing but the option follows the program.
        EXPECT_EQ(line.substr(0, blank), sandbox.HostPath("C:\\Program Files\\Quorvane\\qvuplink.exe"));
        options.push_back(line.substr(blank + 1));
    }
    // Comparing the whole list fixes the number of runs and their order as well as their options.
    EXPECT_EQ(options, (std::vector<std::string>{"-at_install_time_authquery",
                                                 "-inherit_backup_state_info_in_xml_hex_to_file"}));
}

}  // namespace
