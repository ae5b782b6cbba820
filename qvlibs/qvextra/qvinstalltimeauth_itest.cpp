// The install-time sign-in session against the local data centre started as
// a real process, with the real engine as the install folder's
// "qvuplink.exe", its real answer server, and the stand-in browser that
// follows the data centre's sign-in page back to the answer server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvhttp.h"
#include "qvhttp_restore_test_support.h"
#include "qvinstalltimeauth.h"
#include "qvsignin_browser_test_support.h"
#include "qvtestpaths.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

namespace {

// Drives Run and FinishSso from the first query to a usable token and checks answer codes, filled
// members and logs. StartWithAccounts sets up the accounts and the program that opens web pages:
// one that only records the address, or one that follows the page. The single sign-on tests first
// let Run answer 3, because FinishSso works with the addresses and token it left behind. Secrets
// are then searched for in the logs of this process and of the engine runs.
constexpr char kEnginePath[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";
constexpr char kSsoEmail[] = "ann+sso@example.com";
// The slash and the ampersand have a meaning in a web address, so the code survives the redirect
// only when it is escaped and read back properly.
constexpr char kSsoCode[] = "4/0Ab&code";
constexpr char kSsoNoTokenEmail[] = "bob+sso@example.com";
// An identity provider's code may hold any printable text.
constexpr char kSsoSpacedEmail[] = "cat+sso@example.com";
constexpr char kSsoSpacedCode[] = "4/0 \"A b\" c";

class QvInstallTimeAuthTest : public QvHttpRestoreTest, protected QvSignInBrowserLog {
protected:
    // Each extra account stands for one outcome: compromised credentials, a normal single sign-on,
    // one accepted without a token, and one whose code holds blanks and quotes.
    void StartWithAccounts(const char* opener) {
        StartWithRestoreAccount();
        AddAccount({{"email", "leak@example.com"}, {"password", "pw"}, {"compromised", true}});
        AddAccount({{"email", kSsoEmail}, {"ssoCode", kSsoCode}});
        AddAccount(
            {{"email", kSsoNoTokenEmail}, {"ssoCode", kSsoCode}, {"signedInWithoutToken", true}});
        AddAccount({{"email", kSsoSpacedEmail}, {"ssoCode", kSsoSpacedCode}});
        ASSERT_TRUE(sandbox_.InstallProgram(kEnginePath, QV_UPLINK_PATH));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the engine is started.
        std::ofstream(sandbox_.Root() + "/opener.txt") << opener << "\n";
    }

    // Every log line written, this process's and the engine runs' alike.
    std::string AllLogs() {
        std::string all = Log();
        const std::string logs = sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvlogs");
        std::error_code ec;
        // With the error code a log folder that does not exist gives an empty walk instead of an
        // exception.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec)) {
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path());
                all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return all;
    }

    void ExpectNotLogged(const std::string& secret, const char* what) {
        // An empty secret would be found at position 0 of every text, and it would mean that the
        // test never got hold of the value it wants to protect.
        ASSERT_FALSE(secret.empty()) << what;
        const std::string all = AllLogs();
        const size_t at = all.find(secret);
        EXPECT_EQ(at, std::string::npos)
            << what << " reached a log: "
            << (at == std::string::npos ? "" : all.substr(at > 300 ? at - 300 : 0, 400));
    }

    int SingleSignOn(AtInstallTimeAuthQuery* query) {
        // The clock helper lives for this one call and is gone again when the answer is returned.
        SignInWaitClock clock(sandbox_.Clock());
        return query->FinishSso();
    }
};

TEST_F(QvInstallTimeAuthTest, QueryTellsHowTheAccountSignsIn) {
    StartWithAccounts(QV_RECORD_OPEN_PATH);
    // A null and an empty password must give the same answer, since both are sent as "none". 2 and
    // 7 have no constant: they are the data centre's own numbers, passed on unchanged.
    const struct {
        const char* email;
        const char* password;
        int answer;
    } cases[] = {
        {kEmail, nullptr, 2},
        {kEmail, "", 2},
        {kEmail, kPassword, AtInstallTimeAuthQuery::kAccepted},
        {kEmail, "wrong", 7},
        {"leak@example.com", "pw", AtInstallTimeAuthQuery::kCompromised},
        {kSsoEmail, nullptr, AtInstallTimeAuthQuery::kNeedsSingleSignOn},
    };
    // One object serves all the cases, so a value left over from the case before would show up in
    // the next.
    AtInstallTimeAuthQuery query;
    for (const auto& c : cases) {
        query.hexEmail.Set(Hex(c.email).c_str());
        // Cases without single sign-on must lose this text, which shows that Run empties the
        // address first.
        query.ssoUrlToUse.Set("stale");
        const int answer = query.Run(c.password);
        EXPECT_EQ(answer, c.answer) << c.email << " " << (c.password ? c.password : "(none)");
        // Only the two answers that ask for a further step bring a session token; accepted, wrong
        // and compromised ones leave it empty.
        const bool asked = answer == 2 || answer == AtInstallTimeAuthQuery::kNeedsSingleSignOn;
        EXPECT_EQ(!query.authToken.IsEmpty(), asked) << c.email;
        // rfind with position 0 can match only at the very start, so this asks whether the address
        // begins with the text.
        EXPECT_EQ(Text(query.ssoUrlToUse).rfind("https://sso.", 0) == 0,
                  answer == AtInstallTimeAuthQuery::kNeedsSingleSignOn)
            << c.email;
        if (asked) {
            ExpectNotLogged(Text(query.authToken), "the session token");
        }
    }
    // The command line carries the password as hex, so looking for the plain text alone would miss
    // it there.
    ExpectNotLogged(Hex(kPassword), "the password's hex");
    ExpectNotLogged(kPassword, "the password");
    EXPECT_NE(Log().find("-at_install_time_authquery"), std::string::npos);
    EXPECT_NE(Log().find("xXxXxXx"), std::string::npos) << "the password is shown masked";
    // The single-sign-on answer's API address is checked against its cluster.
    EXPECT_NE(Log().find("Leaving QvUiUtil::Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall "
                         "after pullingClusterNum="),
              std::string::npos)
        << Log();
}

TEST_F(QvInstallTimeAuthTest, QueryWithoutEngineOrAnswer) {
    StartWithAccounts(QV_RECORD_OPEN_PATH);
    AtInstallTimeAuthQuery query;
    query.hexEmail.Set(HexEmail().c_str());
    // The engine was installed by StartWithAccounts and is taken away again, so Run stops before
    // it starts anything.
    std::filesystem::remove(sandbox_.HostPath(kEnginePath));
    EXPECT_EQ(query.Run(nullptr), AtInstallTimeAuthQuery::kNoEngine);
    EXPECT_NE(Log().find("qvuplink_does_not_exist_K"), std::string::npos);
    ASSERT_TRUE(sandbox_.InstallProgram(kEnginePath, QV_FAKE_UPLINK_PATH));
    // The cases cover silence, an unknown beginning, a zero number, a missing number and a prefix
    // in the wrong case. The last shows that FALSE: still hands its number on.
    const struct {
        const char* printed;
        int answer;
    } cases[] = {
        {"", AtInstallTimeAuthQuery::kEngineSilent},
        {"WARNING: responseInt 3\n", AtInstallTimeAuthQuery::kFailed},
        {"TRUE:{\"responseInt\": 0, \"authToken\": \"t\"}\n", AtInstallTimeAuthQuery::kFailed},
        {"TRUE:{\"authToken\": \"t\"}\n", AtInstallTimeAuthQuery::kFailed},
        {"true:{\"responseInt\": 3}\n", AtInstallTimeAuthQuery::kFailed},
        {"FALSE:{\"responseInt\": 3}\n", 3},
    };
    for (const auto& c : cases) {
        std::ofstream(sandbox_.Root() + "/uplink_answer.txt") << c.printed;
        // No case may leave this text, not even the one that returns 3, because FALSE: answers
        // fill nothing.
        query.authToken.Set("stale");
        EXPECT_EQ(query.Run(nullptr), c.answer) << c.printed;
        EXPECT_TRUE(query.authToken.IsEmpty()) << c.printed;
    }
}

TEST_F(QvInstallTimeAuthTest, SingleSignOnThroughTheBrowserGivesAWorkingToken) {
    StartWithAccounts(QV_TEST_BROWSER_PATH);
    AtInstallTimeAuthQuery query;
    query.hexEmail.Set(Hex(kSsoEmail).c_str());
    ASSERT_EQ(query.Run(nullptr), AtInstallTimeAuthQuery::kNeedsSingleSignOn);
    query.ssoDetail.Set("stale");
    ASSERT_EQ(SingleSignOn(&query), AtInstallTimeAuthQuery::kSignedIn) << AllLogs();
    EXPECT_TRUE(query.ssoDetail.IsEmpty());

    const std::vector<std::string> browser = BrowserLines(sandbox_, 2);
    ASSERT_EQ(browser.size(), 2u);
    EXPECT_EQ(browser[1], "answer 200");
    const std::string opened = browser[0];
    // The plus must arrive as %2b: a bare one in a query is commonly read as a blank, which would
    // name another account.
    EXPECT_EQ(Parameter(opened, "login_hint"), "ann%2bsso%40example.com");
    const std::string state = Parameter(opened, "state");
    EXPECT_EQ(state.size(), 32u) << "128 random bits";

    QvString token;
    // DoHttpPostRestoreInfo is given the plain token, so the hex is undone first. Using the token
    // in a real request proves that it works, which its mere presence would not.
    ASSERT_TRUE(QvUtil::HexDecodeToQvString(query.newAuthTokenHex.GetCStr(), &token));
    QvString reply;
    ASSERT_TRUE(QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(), Hex(kSsoEmail).c_str(),
                                              token.GetCStr(), &reply));
    EXPECT_NE(Text(reply).find("fail_to_read_restorexml"), std::string::npos)
        << "signed in, and the account has no restore: " << Text(reply);

    ExpectNotLogged(state, "the state");
    ExpectNotLogged(kSsoCode, "the sign-on code");
    ExpectNotLogged(Text(token), "the new token");
    ExpectNotLogged(Text(query.authToken), "the session token");
    EXPECT_NE(Log().find("-at_install_time_r7_present_sso_credentials_hex"), std::string::npos);
}

// The code reaches the engine as one argument, however many blanks and
// quotes it holds: the token and the port after it stay in their places.
TEST_F(QvInstallTimeAuthTest, SingleSignOnCodeWithBlanksAndQuotesSignsIn) {
    StartWithAccounts(QV_TEST_BROWSER_PATH);
    AtInstallTimeAuthQuery query;
    query.hexEmail.Set(Hex(kSsoSpacedEmail).c_str());
    ASSERT_EQ(query.Run(nullptr), AtInstallTimeAuthQuery::kNeedsSingleSignOn);
    EXPECT_EQ(SingleSignOn(&query), AtInstallTimeAuthQuery::kSignedIn) << AllLogs();
    EXPECT_FALSE(query.newAuthTokenHex.IsEmpty());
    ExpectNotLogged(kSsoSpacedCode, "the sign-on code");
    // The hex form is what stands on the engine's command line, so it is searched for as well as
    // the plain code.
    ExpectNotLogged(Hex(kSsoSpacedCode), "the sign-on code's hex");
}

// An answer that says "signed in" but brings no token is a failed sign-in:
// the installer must not go on with an account it cannot use.
TEST_F(QvInstallTimeAuthTest, SingleSignOnAnswerWithoutATokenIsAFailedSignIn) {
    StartWithAccounts(QV_TEST_BROWSER_PATH);
    AtInstallTimeAuthQuery query;
    query.hexEmail.Set(Hex(kSsoNoTokenEmail).c_str());
    ASSERT_EQ(query.Run(nullptr), AtInstallTimeAuthQuery::kNeedsSingleSignOn);
    EXPECT_EQ(SingleSignOn(&query), AtInstallTimeAuthQuery::kFailed) << AllLogs();
    // Acceptance alone must not store anything: FinishSso fills this only after kSignedIn.
    EXPECT_TRUE(query.newAuthTokenHex.IsEmpty());
    EXPECT_NE(Log().find("SSO phase was accepted but the answer holds no authToken"),
              std::string::npos);
}

TEST_F(QvInstallTimeAuthTest, ForgedAnswerWithAnotherStateIsRefused) {
    StartWithAccounts(QV_TEST_BROWSER_PATH);
    std::ofstream(sandbox_.Root() + "/forge_state.txt") << "yes\n";
    AtInstallTimeAuthQuery query;
    query.hexEmail.Set(Hex(kSsoEmail).c_str());
    ASSERT_EQ(query.Run(nullptr), AtInstallTimeAuthQuery::kNeedsSingleSignOn);
    // The refused page must not end the wait either: the genuine answer that follows still signs
    // the account in.
    EXPECT_EQ(SingleSignOn(&query), AtInstallTimeAuthQuery::kSignedIn);
    const std::vector<std::string> browser = BrowserLines(sandbox_, 3);
    ASSERT_EQ(browser.size(), 3u);
    EXPECT_EQ(browser[1], "forged 404") << "a page without the state cannot sign the user in";
    EXPECT_EQ(browser[2], "answer 200");
}

TEST_F(QvInstallTimeAuthTest, SignInAddressThatIsNoWebPageOverTlsIsNotOpened) {
    StartWithAccounts(QV_RECORD_OPEN_PATH);
    AtInstallTimeAuthQuery query;
    query.hexEmail.Set(Hex(kSsoEmail).c_str());
    ASSERT_EQ(query.Run(nullptr), AtInstallTimeAuthQuery::kNeedsSingleSignOn);
    // The token and API address from Run stay valid, so the replaced sign-in address is the one
    // thing that can make these fail.
    for (const char* url : {"http://sso.quorvanecloud.dev/oauth2/authorize?x=1",
                            "file:///etc/passwd", "C:\\Windows\\calc.exe", ""}) {
        query.ssoUrlToUse.Set(url);
        EXPECT_EQ(query.FinishSso(), AtInstallTimeAuthQuery::kFailed) << url;
        EXPECT_TRUE(query.newAuthTokenHex.IsEmpty());
    }
    // The recording opener would have left this file, so its absence shows that the address was
    // refused before anything was opened.
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Root() + "/opened.txt"));
}

}  // namespace
