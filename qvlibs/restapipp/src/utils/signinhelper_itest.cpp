// Single sign-on of the restore client: the upload engine's answer server
// started as a real program, a stand-in browser that follows the data
// centre's sign-in page, and the code presented to the local data centre.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/apicontext.h"
#include "qvsignin_browser_test_support.h"
#include "qvtestpaths.h"
#include "restapipp_localdc_test_support.h"
#include "utils/signinhelper.h"
#include "utils/stringutils.h"

namespace restapipp {
namespace {

// Holds "/" and "&", characters with a meaning of their own in a URL. Placed raw in a query, the
// value would end at the "&" and arrive as "4/0Ab".
constexpr char kSsoCode[] = "4/0Ab&code";

class RestClientSignOnTest : public RestClientLocalDcTest, protected QvSignInBrowserLog {
protected:
    // Puts the same engine binary under both names, with and without ".exe", so a lookup by either
    // finds it. The function returns void because ASSERT_TRUE cannot be used in one that returns a
    // value.
    void InstallEngineAndBrowser() {
        for (const char* path : {"C:\\Program Files\\Quorvane\\qvuplink",
                                 "C:\\Program Files\\Quorvane\\qvuplink.exe"}) {
            ASSERT_TRUE(sandbox_.InstallProgram(path, QV_UPLINK_PATH));
        }
        // The unnamed stream is closed at the end of this statement, so the path is on disk before
        // a sign-in starts.
        std::ofstream(sandbox_.Root() + "/opener.txt") << QV_TEST_BROWSER_PATH << "\n";
    }
};

TEST_F(RestClientSignOnTest, SignsInThroughTheBrowserAndTheAnswerServer) {
    // With an empty password and an ssoCode on the account, the session request below is answered
    // with the single sign-on challenge.
    StartWithComputer({}, {{"email", kEmail}, {"password", ""}, {"ssoCode", kSsoCode}});
    InstallEngineAndBrowser();
    ResponseApiR7CreateSession session;
    ASSERT_EQ(BackendApi::RequestR7CreateSession(&options_, kEmail, &session),
              kResultChallengeSingleSignOn);
    const std::string signInUrl = session.challenge.authorizeUrlsClient;
    ASSERT_FALSE(signInUrl.empty());
    {
        // Scoped to the block, so the replaced waiting ends with the blocking call, before the
        // browser's log is read.
        SignInWaitClock clock(sandbox_.Clock());
        EXPECT_EQ(BackendApi::RequestR7PresentCredentials(&options_, nullptr, "", 4, false,
                                                          signInUrl.c_str(), 11, false,
                                                          &credentials_),
                  kResultSignedIn);
    }
    EXPECT_TRUE(credentials_.isAuthenticated);
    const std::vector<std::string> browser = BrowserLines(sandbox_, 2);
    ASSERT_EQ(browser.size(), 2u);
    EXPECT_EQ(browser[1], "answer 200");
    const std::string opened = browser[0];
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // sign-in URL stays unchanged and the extra parameters follow it.
    EXPECT_EQ(opened.rfind("open " + signInUrl + "&nonce=", 0), 0u) << opened;
    // The address reaches the sign-in page whole: "+" and "@" encoded.
    EXPECT_EQ(Parameter(opened, "login_hint"), "ann%2Brestore%40example.com");
    const std::string state = Parameter(opened, "state");
    EXPECT_EQ(state.size(), 32u) << "128 random bits";
    // Only the leading 636 of the port is compared, as the digits after it may differ between
    // runs.
    EXPECT_EQ(Parameter(opened, "redirect_uri").rfind("http%3A%2F%2Flocalhost%3A636", 0), 0u)
        << opened;
    // Neither the state nor the code reaches the log.
    const std::string log = sandbox_.ReadFile(std::string(RestapiSandbox::kLogFolder) + "\\" +
                                              RestapiSandbox::kAppLogName);
    EXPECT_EQ(log.find(state), std::string::npos);
    EXPECT_EQ(log.find(kSsoCode), std::string::npos);

    // A listing through the same options_ shows that the sign-in left a session later requests can
    // use.
    ResponseApiListR5Computers computers;
    EXPECT_EQ(BackendApi::RequestR5ListComputers(&options_, &computers), 0);
}

TEST_F(RestClientSignOnTest, AnAnswerWithAnotherStateIsRefused) {
    StartWithComputer({}, {{"email", kEmail}, {"password", ""}, {"ssoCode", kSsoCode}});
    InstallEngineAndBrowser();
    // Must exist before the sign-in starts; it makes the browser send a forged answer ahead of the
    // real one.
    std::ofstream(sandbox_.Root() + "/forge_state.txt") << "yes\n";
    ResponseApiR7CreateSession session;
    ASSERT_EQ(BackendApi::RequestR7CreateSession(&options_, kEmail, &session),
              kResultChallengeSingleSignOn);
    {
        SignInWaitClock clock(sandbox_.Clock());
        // Still signed in: the refused answer does not end the wait, and the real one that follows
        // is accepted.
        EXPECT_EQ(BackendApi::RequestR7PresentCredentials(
                      &options_, nullptr, "", 4, false,
                      session.challenge.authorizeUrlsClient.c_str(), 11, false, &credentials_),
                  kResultSignedIn);
    }
    const std::vector<std::string> browser = BrowserLines(sandbox_, 3);
    ASSERT_EQ(browser.size(), 3u);
    EXPECT_EQ(browser[1], "forged 404") << "a page without the state cannot sign the user in";
    EXPECT_EQ(browser[2], "answer 200");
}

TEST(SignInHelperTextTest, EncodesQueryValuesAndReadsTheState) {
    EXPECT_EQ(StringUtils::PercentEncoded("ann+x@example.com"), "ann%2Bx%40example.com");
    // Escaping works on bytes, so "é", two bytes in UTF-8, becomes two escapes.
    EXPECT_EQ(StringUtils::PercentEncoded("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(StringUtils::PercentEncoded("AZaz09-._~"), "AZaz09-._~");
    std::string state;
    // A "+" in a query stands for a space, while "%2F" decodes to a slash.
    EXPECT_TRUE(SignInHelper::StateInUrl("https://s/a?x=1&state=ab%2Fc+d&y=2", &state));
    EXPECT_EQ(state, "ab/c d");
    EXPECT_TRUE(SignInHelper::StateInUrl("https://s/a?state=q#frag", &state));
    EXPECT_EQ(state, "q");
    // The whole parameter name has to match, not just its ending.
    EXPECT_FALSE(SignInHelper::StateInUrl("https://s/a?mystate=1", &state));
}

}  // namespace
}  // namespace restapipp
