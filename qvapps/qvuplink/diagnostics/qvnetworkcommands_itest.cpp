// The connectivity report of "-threaded_connectivity_test", with the fake
// child standing in for the engine's fetch children.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "diagnostics/qvdiagnosticcommands.h"
#include "qvhost.h"
#include "qvhttp_test_support.h"
#include "qvpacedclock.h"
#include "qvtestpaths.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "state/qvstate_test_support.h"

namespace {

// Puts the fake child in the engine's place and lays out the install settings and the prepared
// answers before the test body runs. Each test then calls AllowNetworkTests before it runs the
// command.
class QvConnectivityCommandTest : public QvStateTest {
protected:
    QvConnectivityCommandTest() {
        EXPECT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvuplink.exe",
                                            QV_FAKE_CHILD_PATH));
        EXPECT_TRUE(WriteInstall("qvinstall.xml", "<c qvcaurl=\"https://ca001.quorvane.com/\" />"));
        // Each line is a word from a site's address, a tab and the answer to give. "wikipedia"
        // gets the failure word, so that site is reported as not reachable. The stream is a
        // temporary object and is closed at the end of the statement, before a child can read the
        // file.
        std::ofstream(qvhost::HostRootPath("fetch_answers.txt"))
            << "ca000\tpopup_upgrade_dialog_version\n"
               "ca001\tpopup_upgrade_dialog_version\n"
               "google\t<head>\n"
               "wikipedia\tFAILURE_TO_FETCH_URL\n"
               "reddit\t<head>\n";
    }
    void AllowNetworkTests(bool allow) {
        ASSERT_TRUE(WriteData(
            "qvinfo.xml", std::string("<contents>\n<do_backup allow_network_tests=\"") +
                              (allow ? "true" : "false") + "\" >\n</do_backup>\n</contents>\n"));
        // Comes after the write, so that a setting remembered from an earlier read does not hide
        // the new file.
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
    // Initialised before the constructor body and destroyed before the base class's sandbox_,
    // whose clock it uses.
    QvPacedClockScope paced_{sandbox_.Clock()};
};

// The blank line at the end belongs to this block, so either the sites or "done." follow it
// directly in the report.
const char kAuthorities[] =
    "These Cluster Authorities were reachable:\n"
    " https://ca000.quorvane.com\n"
    " https://ca001.quorvane.com\n\n";

}  // namespace

TEST_F(QvConnectivityCommandTest, ReportsAuthoritiesAndSitesOnStandardError) {
    AllowNetworkTests(true);
    // An argument that starts with f, in upper or lower case, asks for the public sites too.
    QvHandlerAnswer answer =
        QvRunHandler(QvThreadedConnectivityTestCommand, {"-threaded_connectivity_test", "False"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "");
    // The elapsed time differs from run to run, so the report is checked in two parts, around the
    // number.
    EXPECT_EQ(answer.err.rfind("\nElapsedMillis to finish threaded connectivity test is ", 0), 0u);
    EXPECT_NE(answer.err.find(std::string("\n\n") + kAuthorities +
                              " https://www.google.com/ was reachable\n"
                              " https://www.wikipedia.org/ was NOT reachable\n"
                              " https://www.reddit.com/ was reachable\n\n"
                              "done.\n\n"),
              std::string::npos)
        << answer.err;

    // Any argument not starting with f tests the authorities only.
    answer = QvRunHandler(QvThreadedConnectivityTestCommand, {"-threaded_connectivity_test", "no"});
    // "done." straight after the authorities proves that no line about a public site was printed.
    EXPECT_NE(answer.err.find(std::string("\n\n") + kAuthorities + "done.\n\n"), std::string::npos)
        << answer.err;
}

TEST_F(QvConnectivityCommandTest, PublicSitesAreLeftAloneWhenTheUserDisallowsNetworkTests) {
    AllowNetworkTests(false);
    // The argument asks for the public sites; the user's setting overrules it.
    QvHandlerAnswer answer =
        QvRunHandler(QvThreadedConnectivityTestCommand, {"-threaded_connectivity_test", "false"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.err.rfind("\nERROR: user has asked not to run 3rd_party network tests, so "
                               "only the Quorvane URLs are tested\n\n",
                               0),
              0u)
        << answer.err;
    EXPECT_NE(answer.err.find(std::string("\n\n") + kAuthorities + "done.\n\n"), std::string::npos);
    // Looks at the fetches themselves and not just at the report: each recorded line must belong
    // to the quorvane.com domain.
    std::ifstream fetched(qvhost::HostRootPath("fetched.txt"));
    for (std::string line; std::getline(fetched, line);) {
        EXPECT_NE(line.find("quorvane.com/"), std::string::npos) << line;
    }
}

TEST_F(QvConnectivityCommandTest, AMissingEngineIsReported) {
    AllowNetworkTests(true);
    // Takes away the fake child that the fixture installed, so there is no engine program to
    // start.
    std::remove(sandbox_.HostPath(std::string(kStateInstallDir) + "qvuplink.exe").c_str());
    QvHandlerAnswer answer =
        QvRunHandler(QvThreadedConnectivityTestCommand, {"-threaded_connectivity_test", "true"});
    EXPECT_EQ(answer.exitCode, 0);
    // Compared whole: neither the elapsed time nor a partial report may come with the message.
    EXPECT_EQ(answer.err,
              "\nERROR: QvUiUtil::ThreadedConnectivityTest failed badly, check logs.\n\n");
}

namespace {

// Has a base of its own because the post goes to a local data centre and needs no fake child.
class QvTestPostCommandTest : public QvHttpLocalDcTest {};

}  // namespace

TEST_F(QvTestPostCommandTest, PrintsTheAnswerOrEndsWithTheUsage) {
    StartDataCentre();
    const std::string url = CentralAuthorityUrl("api/test_post");
    QvHandlerAnswer answer = QvRunHandler(QvTestHttpPostCommand, {"-testhttppost", url.c_str()});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_NE(answer.out.find("firstParam=\"abc\" secondParam=\"xyz\""), std::string::npos)
        << answer.out;
    EXPECT_EQ(answer.out.back(), '\n');

    // From here on the same url is answered with status 500.
    SetFault("api/test_post:status=500");
    answer = QvRunHandler(QvTestHttpPostCommand, {"-testhttppost", url.c_str()});
    // Unlike the connectivity report, a failed post gives exit code 1, and the usage follows the
    // message.
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_EQ(answer.out, "");
    EXPECT_EQ(answer.err.rfind("\nERROR: http post test failed.\n\nUsage: qvuplink", 0), 0u);
}
