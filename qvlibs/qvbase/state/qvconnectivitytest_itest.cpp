// The connectivity test with real child processes: the fake child stands in
// for the engine's "-fetchurltofile", answering from a table of the host
// root and recording every address it was given.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "qvhost.h"
#include "qvpacedclock.h"
#include "qvtestpaths.h"
#include "state/qvstate_test_support.h"
#include "text/qvstringvector.h"

namespace {

struct Outcome {
    bool result = false;
    std::vector<std::string> alive;
    bool google = true, wikipedia = true, reddit = true;
    std::set<std::string> fetched;  // the addresses the children were given
};

class QvConnectivityTest : public QvStateTest {
protected:
    QvConnectivityTest() {
        EXPECT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvuplink.exe",
                                            QV_FAKE_CHILD_PATH));
    }
    void DataCentre(const std::string& address) {
        ASSERT_TRUE(WriteInstall("qvinstall.xml", "<c qvcaurl=\"" + address + "\" />"));
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
    // "WORD<tab>TEXT" lines: the first WORD found in an address answers it.
    void Answers(const std::string& table) {
        std::ofstream(qvhost::HostRootPath("fetch_answers.txt")) << table;
        std::remove(qvhost::HostRootPath("fetched.txt").c_str());
    }

    Outcome Run(bool onlyCentralAuthorities) {
        Outcome outcome;
        QvStringVector alive;
        outcome.result = QvUiUtil::ThreadedConnectivityTest(
            onlyCentralAuthorities, &alive, &outcome.google, &outcome.wikipedia, &outcome.reddit);
        for (int i = 0; i < alive.GetCount(); ++i) {
            outcome.alive.push_back(alive.GetAt(i)->GetCStr());
        }
        std::ifstream fetched(qvhost::HostRootPath("fetched.txt"));
        for (std::string line; std::getline(fetched, line);) {
            outcome.fetched.insert(line);
        }
        return outcome;
    }

    // The children run in real time.
    QvPacedClockScope paced_{sandbox_.Clock()};
};

using Urls = std::vector<std::string>;

}  // namespace

TEST_F(QvConnectivityTest, ReportsTheAuthoritiesThatAnswerAndTheSitesThatServeAPage) {
    DataCentre("https://ca001.quorvane.com/");
    Answers(
        "ca000\tpopup_upgrade_dialog_version=\"9.0.0.750\"\n"
        "ca001\tFAILURE_TO_FETCH_URL\n"
        "google\t<HTML><HEAD><title>x</title>\n"
        "wikipedia\t<head></head>popup_upgrade_dialog_version\n"
        "reddit\t-\n");
    Outcome outcome = Run(false);
    EXPECT_TRUE(outcome.result);
    // A site's page that happens to hold the marker is no central authority.
    EXPECT_EQ(outcome.alive, Urls({"https://ca000.quorvane.com"}));
    EXPECT_TRUE(outcome.google);
    EXPECT_TRUE(outcome.wikipedia);
    EXPECT_FALSE(outcome.reddit);  // no answer within the 30 seconds
    // The configured authority was among the production ones: asked once.
    EXPECT_EQ(outcome.fetched,
              std::set<std::string>({"https://ca000.quorvane.com/api/clientversion.xml",
                                     "https://ca001.quorvane.com/api/clientversion.xml",
                                     "https://www.google.com/", "https://www.wikipedia.org/",
                                     "https://www.reddit.com/"}));
    EXPECT_NE(log_.Text().find("at least one of the URLs did not respond within 30 seconds"),
              std::string::npos);
    EXPECT_GE(sandbox_.Clock().SleptMilliseconds(), 30000);
}

TEST_F(QvConnectivityTest, EachEnvironmentTestsItsOwnAuthorities) {
    const struct {
        const char* dataCentre;
        Urls alive;
    } cases[] = {
        {"https://ca005.quorvane.com/",
         {"https://ca000.quorvane.com", "https://ca001.quorvane.com",
          "https://ca005.quorvane.com"}},
        {"https://ca901.quorvane.net/",
         {"https://ca900.quorvane.net", "https://ca901.quorvane.net"}},
        // The domain is recognised in any case; the configured address is
        // compared byte for byte, so it is asked besides its lower-case twin.
        {"https://ca911.QUORVANE.ORG/",
         {"https://ca910.quorvane.org", "https://ca911.quorvane.org",
          "https://ca911.QUORVANE.ORG"}},
        {"https://ca123.quorvane.io/", {"https://ca123.quorvane.io"}},
        {"https://ca100.quorvane.dev/",
         {"https://ca100.quorvane.dev", "https://ca101.quorvane.dev"}},
        {"https://ca105.quorvane.dev/", {"https://ca105.quorvane.dev"}},
        {"https://ca000.example.net/",
         {"https://ca000.quorvane.com", "https://ca001.quorvane.com", "https://ca002.quorvane.com",
          "https://ca000.example.net"}},
    };
    for (const auto& c : cases) {
        DataCentre(c.dataCentre);
        Answers("/\tpopup_upgrade_dialog_version\n");
        Outcome outcome = Run(true);
        EXPECT_TRUE(outcome.result);
        EXPECT_EQ(outcome.alive, c.alive) << c.dataCentre;
        EXPECT_EQ(outcome.fetched.size(), c.alive.size()) << c.dataCentre;
    }
    EXPECT_NE(log_.Text().find("unknown environment unsupported, falling back to using "
                               "production, myDataCenter=https://ca000.example.net/"),
              std::string::npos);
}

TEST_F(QvConnectivityTest, WithoutTheEngineNothingIsStarted) {
    DataCentre("https://ca001.quorvane.com/");
    Answers("/\tpopup_upgrade_dialog_version\n");
    std::remove(sandbox_.HostPath(std::string(kStateInstallDir) + "qvuplink.exe").c_str());
    Outcome outcome = Run(false);
    EXPECT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.alive.empty());
    EXPECT_FALSE(outcome.google || outcome.wikipedia || outcome.reddit);
    EXPECT_TRUE(outcome.fetched.empty());
    EXPECT_FALSE(QvUiUtil::ThreadedConnectivityTest(true, nullptr, nullptr, nullptr, nullptr));
}
