// The restore sign-in against the local data centre started as a real
// process: password and second factor, and single sign-on through the
// engine's real answer server and a test browser (the host layer's opener)
// that follows the data centre's sign-in page back to it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/qvfile.h"
#include "qvhttp.h"
#include "qvhttp_restore_test_support.h"
#include "qvsignin_browser_test_support.h"
#include "qvhttptransfer.h"
#include "qvtestpaths.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Drives each step of the restore sign-in against a local data centre and checks the result codes,
// the outputs, the log and the files left on disk. The fixture sets up one account for each kind
// of sign-in, and its helpers wrap the first step and the single-sign-on step. The browser tests
// install an engine and name an opener before they sign on, then read what the opener recorded to
// see which URL was opened. Waits are measured or shortened through the sandbox's clock.
constexpr char kEnginePath[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";
constexpr char kSsoEmail[] = "ann+sso@example.com";
constexpr char kSsoCode[] = "4/0Ab&code";

// Shared by the whole process, as the observer is a plain function; a test sets it to 0 before it
// counts.
int g_requests = 0;

void CountRequests(const QvHttpTransferSettings&) {
    ++g_requests;
}

// Each test must call StartWithAccounts before FirstStep, since that starts the data centre; the
// cluster-authority test needs no server and does without.
class QvHttpRestoreSignInTest : public QvHttpRestoreTest, protected QvSignInBrowserLog {
protected:
    void TearDown() override {
        // The observer outlives a test unless it is removed, and would then count the requests of
        // the next one. Passing null is harmless for tests that set none.
        QvHttpTransfer::SetObserverForTesting(nullptr);
        QvHttpRestoreTest::TearDown();
    }

    // The data centre with accounts of every kind of sign-in.
    void StartWithAccounts() {
        // Comes first because it starts the data centre that the further accounts are added to.
        StartWithRestoreAccount();
        AddAccount({{"email", "sms@example.com"}, {"password", "pw"}, {"secondFactor", "sms"},
                    {"secondFactorCode", "123456"}});
        AddAccount({{"email", "totp@example.com"}, {"password", "pw"}, {"secondFactor", "totp"},
                    {"secondFactorCode", "654321"}});
        // The password is the right one but marked as compromised, so the refusal cannot be
        // mistaken for a wrong password.
        AddAccount({{"email", "leak@example.com"}, {"password", "pw"}, {"compromised", true}});
        // Has no password at all: the only way in is the code that the browser brings back.
        AddAccount({{"email", kSsoEmail}, {"ssoCode", kSsoCode}});
    }

    // The first step for the address with the password (null: none).
    int FirstStep(const std::string& email, const char* password, QvString* token = nullptr,
                  QvString* apiUrlNext = nullptr, QvString* ssoUrl = nullptr) {
        // The method refuses null outputs, so it is given three locals, and only those the test
        // asked for are copied out.
        QvString t, a, s;
        // Kept in a variable so that the pointer stays valid during the call. A null password is
        // passed on as null and not as "", because the method treats the two differently.
        const std::string hexPassword = password != nullptr ? Hex(password) : "";
        const int result = QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
            ApiUrl().GetCStr(), Hex(email).c_str(), password != nullptr ? hexPassword.c_str() : nullptr,
            &t, &a, &s);
        if (token != nullptr)
            *token = t;
        if (apiUrlNext != nullptr)
            *apiUrlNext = a;
        if (ssoUrl != nullptr)
            *ssoUrl = s;
        return result;
    }

    // The engine installed where the sign-in starts it, and the opener.
    void InstallEngineAndOpener(const char* opener) {
        // An ASSERT in a helper leaves only the helper: when the install fails the test is marked
        // as failed but runs on.
        ASSERT_TRUE(sandbox_.InstallProgram(kEnginePath, QV_UPLINK_PATH));
        // Names the program that the host layer starts in place of a browser when a URL is to be
        // opened.
        std::ofstream(sandbox_.Root() + "/opener.txt") << opener << "\n";
    }

    int SingleSignOn(const std::string& ssoUrl, const QvString& apiUrl, const QvString& session,
                     QvString* token) {
        return QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO(kEnginePath, apiUrl.GetCStr(),
                                                           session.GetCStr(),
                                                           Hex(kSsoEmail).c_str(), ssoUrl.c_str(),
                                                           token);
    }

    // The single-sign-on exchange files left in the temporary folder.
    std::vector<std::string> ExchangeFilesLeft() {
        QvString temp;
        QvFile::GetTempDir(&temp);
        std::vector<std::string> left;
        // With the error code a folder that does not exist gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(sandbox_.HostPath(temp.GetCStr()), ec)) {
            const std::string name = entry.path().filename().string();
            // The two prefixes SsoExchangeFiles composes its names with. Testing only the start
            // also finds the ".tmp" siblings.
            if (name.rfind("qvs", 0) == 0 || name.rfind("qvf", 0) == 0)
                left.push_back(name);
        }
        return left;
    }

};

// Covers the results the first step can give for a reachable data centre. An account with a second
// factor still asks for its password first; the code is due only after the right password.
TEST_F(QvHttpRestoreSignInTest, FirstStepByKindOfAccount) {
    StartWithAccounts();
    const struct {
        const char* name;
        std::string email;
        const char* password;
        int result;
    } cases[] = {
        {"no password, password account", kEmail, nullptr, kQvSignInNeedsPassword},
        {"no password, text-message account", "sms@example.com", nullptr, kQvSignInNeedsPassword},
        {"no password, single sign-on", kSsoEmail, nullptr, kQvSignInNeedsSingleSignOn},
        {"right password", kEmail, kPassword, kQvSignInSignedIn},
        {"wrong password", kEmail, "wrong", kQvSignInWrongPassword},
        {"a second factor by text message next", "sms@example.com", "pw", kQvSignInNeedsSmsCode},
        {"an authenticator code next", "totp@example.com", "pw", kQvSignInNeedsAuthenticatorCode},
        {"a leaked password", "leak@example.com", "pw", kQvSignInCompromised},
        {"a password for single sign-on", kSsoEmail, "pw", kQvSignInFailed},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that an output the method forgot to clear or set would be noticed.
        QvString token("stale");
        QvString apiUrl("stale");
        QvString ssoUrl("stale");
        EXPECT_EQ(FirstStep(c.email, c.password, &token, &apiUrl, &ssoUrl), c.result) << c.name;
        // Only the refused password for single sign-on fails here, and it leaves the outputs
        // empty. Even a wrong password hands back a token and the URL.
        if (c.result != kQvSignInFailed) {
            EXPECT_FALSE(token.IsEmpty() || token.Equals("stale")) << c.name;
            EXPECT_EQ(Text(apiUrl), Text(ApiUrl())) << c.name;
        }
        // Compared as two truth values, so the test also fails when an account of another kind is
        // given a sign-on URL.
        const bool singleSignOn = c.result == kQvSignInNeedsSingleSignOn;
        EXPECT_EQ(Text(ssoUrl).rfind("https://sso.", 0) == 0, singleSignOn) << c.name;
    }
    // A session that asks for single sign-on never sees the password.
    EXPECT_EQ(Log().find("username_password phase"), std::string::npos);
    // The method receives the password in hex, so this is the form in which a careless log line
    // would show it.
    EXPECT_EQ(Log().find(Hex(kPassword)), std::string::npos);
}

TEST_F(QvHttpRestoreSignInTest, FirstStepWithoutOutputsOrAnswer) {
    StartWithAccounts();
    QvHttpTransfer::SetObserverForTesting(&CountRequests);
    g_requests = 0;
    QvString token, apiUrl;
    // With one output missing the method has to stop before the network; the count of 0 below
    // proves that no session was opened.
    EXPECT_EQ(QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
                  ApiUrl().GetCStr(), HexEmail().c_str(), nullptr, &token, &apiUrl, nullptr),
              kQvSignInFailed);
    EXPECT_EQ(g_requests, 0);
    // Each fault hits one of the two requests of the first step. The first call breaks at the
    // session, the second gets its session and breaks at the password, and both must give the same
    // result.
    SetFault("r7api/v1/r7_create_session:status=503,times=1");
    EXPECT_EQ(FirstStep(kEmail, nullptr), kQvSignInUnreachable);
    SetFault("r7api/v1/r7_present_credentials:status=503,times=1");
    EXPECT_EQ(FirstStep(kEmail, kPassword), kQvSignInUnreachable);
}

// Takes each code account through both steps. The session token of the first step goes into the
// second, and the last row shows that a wrong code yields no token.
TEST_F(QvHttpRestoreSignInTest, SecondFactorGivesTheAccountToken) {
    StartWithAccounts();
    const struct {
        const char* email;
        const char* code;
        bool isSms;
        int result;
    } cases[] = {
        {"sms@example.com", "123456", true, kQvSignInSignedIn},
        {"totp@example.com", "654321", false, kQvSignInSignedIn},
        {"sms@example.com", "000000", true, kQvSignInFailed},
    };
    for (const auto& c : cases) {
        QvString session, apiUrl;
        // One comparison lets both kinds of code pass; it relies on the result for an
        // authenticator code not being lower than the one for a text message.
        ASSERT_GE(FirstStep(c.email, "pw", &session, &apiUrl), kQvSignInNeedsSmsCode);
        QvString token("stale");
        EXPECT_EQ(QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor(
                      Hex(c.email).c_str(), Hex(c.code).c_str(), c.isSms, &token,
                      apiUrl.GetCStr(), session.GetCStr()),
                  c.result)
            << c.email << " " << c.code;
        // After the wrong code the token must be empty and no longer "stale": the method clears it
        // before it asks.
        EXPECT_EQ(token.IsEmpty(), c.result != kQvSignInSignedIn);
        if (c.result == kQvSignInSignedIn) {
            QvString reply;
            // Shows that the token really is the account's: the restore list answers with its
            // complaint about a missing restore, which it gives to a signed-in account that has
            // none.
            ASSERT_TRUE(QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(), Hex(c.email).c_str(),
                                                      token.GetCStr(), &reply));
            EXPECT_NE(Text(reply).find("fail_to_read_restorexml"), std::string::npos)
                << "signed in, and the account has no restore: " << Text(reply);
        }
    }
    SetFault("r7api/v1/r7_present_credentials:status=503,times=1");
    QvString token;
    // The code and the session are made up, which does not matter here as the request is answered
    // with the 503.
    EXPECT_EQ(QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor(
                  Hex("sms@example.com").c_str(), Hex("1").c_str(), true, &token,
                  ApiUrl().GetCStr(), "session"),
              kQvSignInUnreachable);
}

// The full path with the real answer server: the test browser opens the sign-in page, follows it
// back to the local port, and the code it brings is traded for the token.
TEST_F(QvHttpRestoreSignInTest, SingleSignOnThroughTheBrowserAndTheAnswerServer) {
    StartWithAccounts();
    InstallEngineAndOpener(QV_TEST_BROWSER_PATH);
    QvString session, apiUrl, ssoUrl;
    ASSERT_EQ(FirstStep(kSsoEmail, nullptr, &session, &apiUrl, &ssoUrl),
              kQvSignInNeedsSingleSignOn);

    QvString token;
    {
        // Lives only for the sign-on call; the checks after the block run without it.
        SignInWaitClock clock(sandbox_.Clock());
        EXPECT_EQ(SingleSignOn(Text(ssoUrl), apiUrl, session, &token), kQvSignInSignedIn) << Log();
    }
    const std::vector<std::string> browser = BrowserLines(sandbox_, 2);
    // ASSERT and not EXPECT, as the lines are indexed next.
    ASSERT_EQ(browser.size(), 2u);
    EXPECT_EQ(browser[1], "answer 200");
    const std::string opened = browser[0];
    // rfind with position 0 matches only at the start, so the URL must be the data centre's
    // unchanged, with the additions directly behind it.
    EXPECT_EQ(opened.rfind("open " + Text(ssoUrl) + "&nonce=", 0), 0u) << opened;
    // The address reaches the sign-in page whole: "+" and "@" encoded.
    EXPECT_EQ(Parameter(opened, "login_hint"), "ann%2bsso%40example.com");
    const std::string state = Parameter(opened, "state");
    // The sign-in URL had no state of its own, so this is the new one: 16 bytes written as 32 hex
    // digits.
    EXPECT_EQ(state.size(), 32u) << "128 random bits";
    EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Parameter(opened, "redirect_uri").rfind("http://localhost:636", 0), 0u);
    EXPECT_EQ(Log().find(state), std::string::npos) << "the state never reaches the log";

    QvString reply;
    ASSERT_TRUE(QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(), Hex(kSsoEmail).c_str(),
                                              token.GetCStr(), &reply));
    EXPECT_NE(Text(reply).find("fail_to_read_restorexml"), std::string::npos) << Text(reply);
    // The port file and the result file must be gone after a success too, not only after a
    // failure.
    EXPECT_EQ(ExchangeFilesLeft(), std::vector<std::string>{});
}

// The marker file makes the test browser send an answer with a wrong state before the right one.
// The server has to refuse the first and keep listening, so the sign-in still succeeds and the
// browser logs three lines: the URL opened, the forged answer and the real one.
TEST_F(QvHttpRestoreSignInTest, AnswerWithAnotherStateIsRefused) {
    StartWithAccounts();
    InstallEngineAndOpener(QV_TEST_BROWSER_PATH);
    std::ofstream(sandbox_.Root() + "/forge_state.txt") << "yes\n";
    QvString session, apiUrl, ssoUrl;
    ASSERT_EQ(FirstStep(kSsoEmail, nullptr, &session, &apiUrl, &ssoUrl),
              kQvSignInNeedsSingleSignOn);
    QvString token;
    {
        SignInWaitClock clock(sandbox_.Clock());
        EXPECT_EQ(SingleSignOn(Text(ssoUrl), apiUrl, session, &token), kQvSignInSignedIn);
    }
    const std::vector<std::string> browser = BrowserLines(sandbox_, 3);
    ASSERT_EQ(browser.size(), 3u);
    EXPECT_EQ(browser[1], "forged 404") << "a page without the state cannot sign the user in";
    EXPECT_EQ(browser[2], "answer 200");
}

TEST_F(QvHttpRestoreSignInTest, SignInUrlWithAStateOfItsOwnKeepsIt) {
    StartWithAccounts();
    InstallEngineAndOpener(QV_TEST_BROWSER_PATH);
    QvString session, apiUrl, ssoUrl;
    ASSERT_EQ(FirstStep(kSsoEmail, nullptr, &session, &apiUrl, &ssoUrl),
              kQvSignInNeedsSingleSignOn);
    // Works as a further parameter because the data centre's URL already has a query part.
    const std::string withState = Text(ssoUrl) + "&state=the-pages-own";
    QvString token;
    {
        SignInWaitClock clock(sandbox_.Clock());
        EXPECT_EQ(SingleSignOn(withState, apiUrl, session, &token), kQvSignInSignedIn);
    }
    const std::vector<std::string> browser = BrowserLines(sandbox_, 2);
    ASSERT_EQ(browser.size(), 2u);
    const std::string opened = browser[0];
    // The first and the last place are the same only if "state=" occurs no more than once; the
    // next line makes sure that it is there at all.
    EXPECT_EQ(opened.find("state="), opened.rfind("state=")) << opened;
    EXPECT_EQ(Parameter(opened, "state"), "the-pages-own");
}

// The opener here writes down what it is asked to open, so the absence of its file proves that
// none of the four texts got that far. The session is invented since the data centre is not asked.
TEST_F(QvHttpRestoreSignInTest, SignInUrlThatIsNoWebPageOverTlsIsNotOpened) {
    StartWithAccounts();
    InstallEngineAndOpener(QV_RECORD_OPEN_PATH);
    QvString token;
    for (const char* url : {"http://sso.quorvanecloud.dev/oauth2/authorize?x=1",
                            "file:///etc/passwd", "C:\\Windows\\calc.exe", ""}) {
        EXPECT_EQ(SingleSignOn(url, ApiUrl(), QvString("session"), &token), kQvSignInFailed)
            << url;
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Root() + "/opened.txt"));
    EXPECT_EQ(ExchangeFilesLeft(), std::vector<std::string>{});
}

TEST_F(QvHttpRestoreSignInTest, AnswerServerThatNeverStartsGivesUpAfterTenSeconds) {
    StartWithAccounts();
    InstallEngineAndOpener(QV_RECORD_OPEN_PATH);
    // Takes the place of the engine just installed: a program that exists and starts but never
    // writes a port file. With no program at all the method would log another error first.
    ASSERT_TRUE(sandbox_.InstallProgram(kEnginePath, QV_FAKE_CHILD_PATH));
    const int64_t before = sandbox_.Clock().SleptMilliseconds();
    QvString token;
    EXPECT_EQ(SingleSignOn("https://sso.quorvanecloud.dev/oauth2/authorize?a=1", ApiUrl(),
                           QvString("session"), &token),
              kQvSignInFailed);
    // The 50 ms head start of the server plus 34 pauses of 300 ms: 10250 ms on the sandbox's
    // clock. Changing either pause or the number of waits changes this sum.
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds() - before, 50 + 34 * 300);
    EXPECT_NE(Log().find("failed to produce the portNumFile after iter=34"), std::string::npos);
    EXPECT_EQ(ExchangeFilesLeft(), std::vector<std::string>{});
}

// The server is real and gives its port, but the opener only records the URL. So the first wait
// succeeds and the second runs out, which must be reported as a time-out and not as a failure.
TEST_F(QvHttpRestoreSignInTest, BrowserThatNeverAnswersTimesOut) {
    StartWithAccounts();
    InstallEngineAndOpener(QV_RECORD_OPEN_PATH);
    QvString session, apiUrl, ssoUrl;
    ASSERT_EQ(FirstStep(kSsoEmail, nullptr, &session, &apiUrl, &ssoUrl),
              kQvSignInNeedsSingleSignOn);
    QvString token;
    {
        // The browser never answers: once it was opened, the wait for its
        // answer costs no real time.
        const std::string openedFile = sandbox_.Root() + "/opened.txt";
        SignInWaitClock clock(sandbox_.Clock(),
                              [openedFile] { return std::filesystem::exists(openedFile); });
        EXPECT_EQ(SingleSignOn(Text(ssoUrl), apiUrl, session, &token), kQvSignInBrowserTimedOut);
    }
    EXPECT_NE(Log().find("because_OF_TIMEOUT_WAITING about 90 seconds"), std::string::npos);
    EXPECT_EQ(ExchangeFilesLeft(), std::vector<std::string>{});

    // The answer server is still waiting: the right answer ends it.
    std::string opened;
    // At most 2000 rounds of 10 ms, about 20 seconds. While the file is missing or still empty the
    // read leaves the text empty and the loop goes on.
    for (int i = 0; i < 2000 && opened.empty(); ++i) {
        std::ifstream(sandbox_.Root() + "/opened.txt") >> opened;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Plays the browser's part with the port and state from the recorded URL. The state has to be
    // the right one for the server to accept the answer; "x" is enough as a code, since no one
    // trades it. The "*" keeps curl from using a proxy for the local address.
    const QvString end(("curl -s --noproxy * --max-time 30 \"" + Parameter(opened, "redirect_uri") +
                        "/?code=x&state=" + Parameter(opened, "state") + "\"")
                           .c_str());
    // The reply belongs to the caller, so the unique_ptr frees it.
    std::unique_ptr<QvString> page(QvSystem::RunCommand(&end, true, 60));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(Text(*page).find("signed into your Quorvane account"), std::string::npos);
}

TEST_F(QvHttpRestoreSignInTest, ClusterAuthorityOfAnApiUrl) {
    // Gives the fallback a known answer, so that the rows with false can be told from the
    // rewritten ones, which name other clusters.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   "<contents hguid=\"" + std::string(kHostGuid) +
                                       "\" qvcaurl=\"https://ca100.quorvane.dev/\" />\n"));
    // Drops what the process remembers of the install file, so that the one just written is read;
    // the same call at the end keeps it from later tests.
    QvUiUtil::ForgetProcessWideStateForTesting();
    const struct {
        const char* apiUrl;
        const char* clusterAuthority;
        bool result;
    } cases[] = {
        {"https://api002.quorvanecloud.com/", "https://ca002.quorvane.com/", true},
        {"https://api900.QUORVANECLOUD.NET", "https://ca900.quorvane.net/", true},
        {"https://api911.quorvanecloud.org/x", "https://ca911.quorvane.org/", true},
        {"https://api123.quorvanecloud.io", "https://ca123.quorvane.io/", true},
        // Neither one of the four domains nor an API URL: the install file's.
        {"https://api100.quorvanecloud.dev", "https://ca100.quorvane.dev/", false},
        {"https://www.quorvanecloud.com", "https://ca100.quorvane.dev/", false},
        {"https://api", "https://ca100.quorvane.dev/", false},
    };
    for (const auto& c : cases) {
        QvString url("stale");
        EXPECT_EQ(QvHttp::GetClusterAuthorityUrlFromApiUrl(c.apiUrl, &url), c.result) << c.apiUrl;
        EXPECT_EQ(Text(url), c.clusterAuthority) << c.apiUrl;
    }
    // With no URL there is no fallback either: the output keeps what it held.
    QvString url("kept");
    EXPECT_FALSE(QvHttp::GetClusterAuthorityUrlFromApiUrl(nullptr, &url));
    EXPECT_EQ(Text(url), "kept");
    QvUiUtil::ForgetProcessWideStateForTesting();
}

}  // namespace
