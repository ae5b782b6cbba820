// Signing in to the cloud storage API against the local data centre started
// as a real process, with accounts of each sign-in kind; and the upload
// targets of the API server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_r7_test_support.h"
#include "text/qvstring.h"

namespace {

// Adds to the shared fixture the first step that these sign-in tests have in common and a check
// that secrets stay out of the log.
class QvHttpR7SignInTest : public QvHttpR7Test {
protected:
    // Opens a session for the address: the API address and token to use next.
    int OpenSession(const char* email, QvString* apiUrl, QvString* token,
                    QvString* ssoUrl = nullptr) {
        const QvString start = ApiUrl();
        const QvString address(email);
        QvString reply;
        int type = -1;
        QvString sso;
        // EXPECT and not ASSERT, because the fatal macros return without a value and so do not
        // compile in a function that returns int.
        EXPECT_TRUE(QvHttp::R7_create_session(&start, &address, apiUrl, token, &type, &sso, &reply))
            << Text(reply);
        if (ssoUrl != nullptr)
            *ssoUrl = sso;
        return type;
    }

    // The log holds none of the texts.
    void ExpectNotLogged(std::initializer_list<std::string> secrets) {
        const std::string log = Log();
        for (const std::string& secret : secrets) {
            // An empty text is found at position 0 of any log, so the next check would fail with a
            // puzzling message. This one names the cause: the token was never filled in.
            EXPECT_FALSE(secret.empty());
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
        }
    }
};

// The whole password path: open a session, present the password, then use the new token at the
// address that came with it.
TEST_F(QvHttpR7SignInTest, PasswordSignInYieldsATokenTheApiAccepts) {
    StartDataCentre();
    // A quote and a backslash reach the service as the password's own.
    const std::string password = "p\"a\\ss";
    AddAccount({{"email", "ann@example.com"}, {"password", password}});

    QvString apiUrl;
    QvString session;
    ASSERT_EQ(OpenSession("ann@example.com", &apiUrl, &session), QvAuthType_Password);
    EXPECT_EQ(Text(apiUrl), Text(ApiUrl()));

    const QvString code = Bytes(password);
    // next and compromised start with values the test does not expect, so the checks below also
    // prove that the call wrote to them.
    int next = -1;
    bool authenticated = false;
    bool compromised = true;
    QvString token;
    QvString apiUrlNext;
    QvString reply;
    ASSERT_TRUE(QvHttp::R7_present_credentials_new(&apiUrl, &session, &code, QvAuthType_Password,
                                                   &next, &authenticated, &token, &apiUrlNext,
                                                   &reply, &compromised));
    EXPECT_TRUE(authenticated) << Text(reply);
    EXPECT_FALSE(compromised);
    // This account has no second factor, so the answer names no further challenge.
    EXPECT_EQ(next, QvAuthType_Unknown);
    EXPECT_EQ(Text(apiUrlNext), Text(ApiUrl()));

    QvString buckets;
    // Listing the buckets is the real proof of the sign-in: the service itself has to accept the
    // token.
    EXPECT_TRUE(QvHttp::R7_list_buckets(&apiUrlNext, &accountId_, &token, &buckets, 60000))
        << Text(buckets);
    ExpectNotLogged({password, Text(session), Text(token)});
}

TEST_F(QvHttpR7SignInTest, WrongPasswordIsLoggedWithoutItsSecrets) {
    StartDataCentre();
    AddAccount({{"email", "ann@example.com"}, {"password", "right-one"}});
    QvString apiUrl;
    QvString session;
    // The address is written in another case than the account's, and a password session is still
    // expected.
    ASSERT_EQ(OpenSession("ANN@example.com", &apiUrl, &session), QvAuthType_Password);

    const QvString code("wrong-one");
    bool authenticated = true;
    QvString token;
    QvString reply;
    // True although the password is wrong, because the service did answer. Only the authenticated
    // flag, set to true beforehand, tells the refusal.
    EXPECT_TRUE(QvHttp::R7_present_credentials(&apiUrl, &session, &code, QvAuthType_Password,
                                               nullptr, &authenticated, &token, &reply));
    EXPECT_FALSE(authenticated);
    EXPECT_EQ(Text(token), Text(session)) << "the session's token comes back";
    // Pins the wording down to the four colons, which PresentCredentials builds on purpose for the
    // sake of log searches.
    EXPECT_NE(Log().find("ERROR: QvHttp::::R7_present_credentials got json back, but not "
                         "Authenticated, and credentialProblemType=password, reason=invalid, "
                         "fullJson = {"),
              std::string::npos)
        << Log();
    // The masked answer keeps the key and shows a length in place of the token, so the log still
    // tells that one was there.
    EXPECT_NE(Log().find("\"authToken\":\"xXxXxXx(length="), std::string::npos) << Log();
    ExpectNotLogged({"right-one", "wrong-one", Text(session)});
}

// Runs both kinds of second factor through the same steps: password, a wrong code, then the right
// one.
TEST_F(QvHttpR7SignInTest, SecondFactorIsAskedForAfterThePassword) {
    StartDataCentre();
    const struct {
        const char* factor;
        int type;
    } cases[] = {{"sms", QvAuthType_SecondFactor_Sms}, {"totp", QvAuthType_SecondFactor_Totp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        const std::string email = std::string(c.factor) + "@example.com";
        AddAccount({{"email", email},
                    {"password", "pw"},
                    {"secondFactor", c.factor},
                    {"secondFactorCode", "246810"}});
        QvString apiUrl;
        QvString session;
        ASSERT_EQ(OpenSession(email.c_str(), &apiUrl, &session), QvAuthType_Password);

        const QvString password("pw");
        int next = -1;
        bool authenticated = true;
        bool compromised = true;
        QvString secondSession;
        QvString apiUrlNext;
        QvString reply;
        ASSERT_TRUE(QvHttp::R7_present_credentials_new(
            &apiUrl, &session, &password, QvAuthType_Password, &next, &authenticated,
            &secondSession, &apiUrlNext, &reply, &compromised));
        // The right password alone does not sign in; the next type says which code is wanted, and
        // secondSession carries the sign-in on.
        EXPECT_FALSE(authenticated);
        EXPECT_EQ(next, c.type);

        const QvString wrongCode("111111");
        const QvString code("246810");
        QvString token;
        // The wrong code goes first and the right one follows with the same secondSession, which
        // shows that one failed try does not use up the session.
        EXPECT_TRUE(QvHttp::R7_present_credentials(&apiUrlNext, &secondSession, &wrongCode, c.type,
                                                   nullptr, &authenticated, &token, &reply));
        EXPECT_FALSE(authenticated);
        EXPECT_TRUE(QvHttp::R7_present_credentials(&apiUrlNext, &secondSession, &code, c.type,
                                                   nullptr, &authenticated, &token, &reply));
        EXPECT_TRUE(authenticated) << Text(reply);
        ExpectNotLogged({"246810", "111111", Text(token)});
    }
}

// An account with single sign-on gets a page address instead of a password prompt, and later
// presents the code that the page gave it.
TEST_F(QvHttpR7SignInTest, SingleSignOnAccountIsSentToItsSignInPage) {
    StartDataCentre();
    AddAccount({{"email", "sso@example.com"}, {"ssoCode", "c0de-from-browser"}});
    QvString apiUrl;
    QvString session;
    QvString ssoUrl;
    ASSERT_EQ(OpenSession("sso@example.com", &apiUrl, &session, &ssoUrl), QvAuthType_SSO);
    EXPECT_TRUE(ssoUrl.StartsWith("https://sso.")) << Text(ssoUrl);
    // Callers add their parameters to the end of this address, which works only if it already has
    // its question mark.
    EXPECT_NE(Text(ssoUrl).find("?"), std::string::npos) << "parameters are appended to it";

    const QvString code("c0de-from-browser");
    const QvString redirect("http://localhost:63631");
    bool authenticated = false;
    QvString token;
    QvString reply;
    // Uses the older form because it alone takes a redirect address; the newer one would send
    // "none".
    EXPECT_TRUE(QvHttp::R7_present_credentials(&apiUrl, &session, &code, QvAuthType_SSO, &redirect,
                                               &authenticated, &token, &reply));
    EXPECT_TRUE(authenticated) << Text(reply);
}

// The password is the right one, yet the account is marked as compromised, so the service refuses
// it and says why.
TEST_F(QvHttpR7SignInTest, LeakedPasswordIsFlaggedNotSignedIn) {
    StartDataCentre();
    AddAccount({{"email", "leak@example.com"}, {"password", "123456"}, {"compromised", true}});
    QvString apiUrl;
    QvString session;
    ASSERT_EQ(OpenSession("leak@example.com", &apiUrl, &session), QvAuthType_Password);
    const QvString code("123456");
    // All three flags start out opposite to what is expected, so an output left untouched would
    // fail the test.
    int next = -1;
    bool authenticated = true;
    bool compromised = false;
    QvString token;
    QvString apiUrlNext;
    QvString reply;
    EXPECT_TRUE(QvHttp::R7_present_credentials_new(&apiUrl, &session, &code, QvAuthType_Password,
                                                   &next, &authenticated, &token, &apiUrlNext,
                                                   &reply, &compromised));
    EXPECT_FALSE(authenticated);
    EXPECT_TRUE(compromised);
    // Being flagged is not a further challenge: there is nothing else to present in this session.
    EXPECT_EQ(next, QvAuthType_Unknown);
}

TEST_F(QvHttpR7SignInTest, MissingOutputsAreReportedBeforeAnythingIsSent) {
    // No data centre: a request would fail with a transport error instead.
    const QvString apiUrl = ApiUrl();
    const QvString email("ann@example.com");
    QvString out;
    int type = 0;
    // One string can stand in for several outputs here because the call returns at the null check,
    // before it reads or writes any of them.
    EXPECT_FALSE(QvHttp::R7_create_session(&apiUrl, &email, &out, &out, nullptr, &out, &out));
    EXPECT_FALSE(QvHttp::R7_create_session(&apiUrl, &email, nullptr, &out, &type, &out, &out));
    bool flag = false;
    // From here on inputs are null instead of outputs: the code in this call and the address in
    // the next.
    EXPECT_FALSE(QvHttp::R7_present_credentials(&apiUrl, &out, nullptr, QvAuthType_Password,
                                                nullptr, &flag, &out, &out));
    EXPECT_FALSE(QvHttp::R7_present_credentials_new(nullptr, &out, &out, QvAuthType_Password, &type,
                                                    &flag, &out, &out, &out, &flag));
    const std::string log = Log();
    for (const char* line :
         {"ERROR QvHttp::R7_create_session - called with NULL ptr for authTypeRet",
          "ERROR QvHttp::R7_create_session - called with NULL ptr for apiUrlToUseNextRet",
          "ERROR QvHttp::R7_present_credentials - called with NULL ptr for "
          "codeInSuchAsSecondFactorIn",
          "ERROR QvHttp::R7_present_credentials_new - called with NULL ptr for urlIn"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // A transport failure would leave this mark in the log, so its absence shows that no request
    // was tried.
    EXPECT_EQ(log.find("PARTIAL_FILE"), std::string::npos) << log;
}

// The bucket tools read the body of every status among 200, 400, 401 and
// 500, and tell them apart by the status.
TEST_F(QvHttpR7SignInTest, AccountAuthorizationCountsTheStatusesItsCallersRead) {
    // Covers the statuses that count as answered, one that does not, and an answer that breaks off
    // halfway.
    StartWithAccount();
    QvString reply;
    long status = 0;
    ASSERT_TRUE(
        QvHttp::R7_authorize_account(&accountId_, &applicationKey_, &reply, 60000, &status));
    EXPECT_EQ(status, 200);
    // The account's cluster, on the domain of the address asked.
    EXPECT_EQ(Parse(reply)["apiUrl"], "https://api100.quorvanecloud.com");
    EXPECT_FALSE(Parse(reply).value("authorizationToken", "").empty());

    const QvString wrongKey("not-the-key");
    // A wrong key still returns true: 401 is among the statuses callers read, and the body says
    // "unauthorized".
    ASSERT_TRUE(QvHttp::R7_authorize_account(&accountId_, &wrongKey, &reply, 60000, &status));
    EXPECT_EQ(status, 401);
    EXPECT_EQ(Parse(reply)["code"], "unauthorized");

    for (int code : {400, 500, 503}) {
        // times=1 lets the fault hit a single request, so each round meets just the status set for
        // it.
        SetFault(std::string(kQvR7AuthorizeAccountPath) + ":status=" + std::to_string(code) +
                 ",times=1");
        EXPECT_EQ(
            QvHttp::R7_authorize_account(&accountId_, &applicationKey_, &reply, 60000, &status),
            code != 503)
            << code;
        EXPECT_EQ(status, code);
        // Holds for 503 too: the call returns false there, but the body has already been handed
        // over.
        EXPECT_NE(Text(reply).find("fault_status_" + std::to_string(code)), std::string::npos);
    }

    SetFault(std::string(kQvR7AuthorizeAccountPath) + ":truncate,times=1");
    EXPECT_FALSE(
        QvHttp::R7_authorize_account(&accountId_, &applicationKey_, &reply, 60000, &status));
    // status still held 503 from the last round above, so -1 proves that the call resets it even
    // when the transfer fails.
    EXPECT_EQ(status, -1);
    EXPECT_NE(Log().find("QvHttp::R7_authorize_account PARTIAL_FILE_1XG processid="),
              std::string::npos);
    ExpectNotLogged({Text(applicationKey_)});
}

// Asks the API server for three upload targets, then checks a refused token and a missing output.
TEST_F(QvHttpR7SignInTest, UploadTargetsComeBackAsAskedFor) {
    StartDataCentre();
    const std::string url = "https://api100." + std::string(kQvDevelopmentCloudApiDomain) + "/" +
                            kQvApiServerUploadTargetsPath;
    // The token in the first request contains a quote, so the call succeeds only if the body is
    // escaped as proper JSON.
    QvString reply;
    // The server takes the count only as a JSON number.
    ASSERT_TRUE(QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(
        url.c_str(), "HG0123456789abcdefABCDEF", 3, "tok\"en", &reply))
        << Text(reply);
    const nlohmann::json targets = Parse(reply)["uploadTargets"];
    ASSERT_EQ(targets.size(), 3u);
    for (const auto& target : targets) {
        EXPECT_EQ(target["qv_cvt"].get<std::string>().size(), 19u);
        EXPECT_EQ(target["qv_cvt"].get<std::string>()[0], 'c');
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(target["qv_upload_url"].get<std::string>().rfind("https://pod-", 0), 0u);
    }

    // Refused: the answer still reaches the caller.
    EXPECT_FALSE(QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(
        url.c_str(), "HG0123456789abcdefABCDEF", 3, "none", &reply));
    // The code comes from the body of the refused request, so the caller can tell why it got
    // false.
    EXPECT_EQ(Parse(reply)["code"], "bad_auth_token");
    EXPECT_FALSE(QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(
        url.c_str(), "HG0123456789abcdefABCDEF", 3, "t", nullptr));
    // The null output is refused with a log line that names the argument, as in the sign-in calls.
    EXPECT_NE(Log().find("ERROR QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server - called with "
                         "NULL ptr for contentsRet"),
              std::string::npos);
}

}  // namespace
