// The install-time account commands against the local data centre started
// as a real process: what they send, and the answers the installer and the
// control panel parse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "installtime/qvinstalltimecommands.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_r7_test_support.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "text/qvutil.h"

namespace {

constexpr char kHguid[] = "HG0123456789abcdefABCDEF";
constexpr char kKeyFile[] = "C:\\Temp\\userPriv.pem";
constexpr char kPrivateKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIsecretKEYmaterial0123456789\n-----END RSA PRIVATE "
    "KEY-----\n";

class QvInstallTimeCommandsTest : public QvHttpR7Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox_.WriteFile(kKeyFile, kPrivateKey)); }

    static std::string Hex(const std::string& text) {
        QvString hex;
        QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
        return hex.GetCStr();
    }
    static std::string Authority() {
        return std::string("https://ca100.") + kQvDevelopmentDomain + "/";
    }
    // An attribute of the XML reply behind "TRUE:" ("" when missing).
    static std::string Attribute(const std::string& answer, const char* name) {
        QvString value;
        QvFile::GetUniqueStrAttrFromXmlSnippet(answer.c_str(), name, &value);
        return value.GetCStr();
    }

    // The data centre's record of the account with this address (null when
    // it has none).
    nlohmann::json StoredAccount(const std::string& email) const {
        for (const auto& entry :
             std::filesystem::directory_iterator(dataCentre_.Storage() + "/accounts")) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            nlohmann::json account = nlohmann::json::parse(text.str(), nullptr, false);
            if (account.is_object() && account.value("email", "") == email)
                return account;
        }
        return nullptr;
    }

    static std::string KeySha1() {
        QvString sha1;
        QvUtil::Sha1HexOfBuffer(kPrivateKey, static_cast<int32_t>(sizeof kPrivateKey - 1), &sha1);
        return sha1.GetCStr();
    }
};

TEST_F(QvInstallTimeCommandsTest, CheckUserPrintsTheDataCentresReply) {
    StartDataCentre();
    AddAccount({{"email", "ann@example.com"}, {"password", "pw1"}});
    // The user id arrives trimmed.
    const std::string hexUserId = " " + Hex("ann@example.com") + "\r\n";
    QvHandlerAnswer answer =
        QvRunHandler(QvAtInstallTimeCheckUserCommand,
                     {"-at_install_time_checkuser", Authority().c_str(), hexUserId.c_str()});
    EXPECT_EQ(answer.exitCode, 0);
    ASSERT_EQ(answer.out.rfind("TRUE:", 0), 0u) << answer.out;
    EXPECT_EQ(answer.out.back(), '\n');
    EXPECT_EQ(Attribute(answer.out, "result"), "true") << answer.out;
    EXPECT_EQ(Attribute(answer.out, "emailaddr"), "ann@example.com");

    // "none" is sent as the user id: no user is known, the install may go on.
    answer = QvRunHandler(QvAtInstallTimeCheckUserCommand,
                          {"-at_install_time_checkuser", Authority().c_str(), "none"});
    ASSERT_EQ(answer.out.rfind("TRUE:", 0), 0u) << answer.out;
    EXPECT_EQ(Attribute(answer.out, "result"), "true");
    EXPECT_EQ(Attribute(answer.out, "emailaddr"), "none");
    // An id the data centre does not know is refused.
    const std::string unknown = Hex("bob@example.com");
    answer = QvRunHandler(QvAtInstallTimeCheckUserCommand,
                          {"-at_install_time_checkuser", Authority().c_str(), unknown.c_str()});
    EXPECT_EQ(Attribute(answer.out, "result"), "false");

    SetFault(std::string(kQvDcCheckUserPath) + ":status=500,times=1");
    answer = QvRunHandler(QvAtInstallTimeCheckUserCommand,
                          {"-at_install_time_checkuser", Authority().c_str(), "none"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "FALSE:http_post_err\n");
}

TEST_F(QvInstallTimeCommandsTest, CheckAuthSendsTheInstructionAndTheOptionalRegion) {
    StartDataCentre();
    AddAccount({{"email", "ann@example.com"}, {"password", "pw1"}});
    const std::string authority = Authority();
    const std::string email = Hex("ann@example.com") + "\n";
    const struct {
        const char* instruction;
        const char* password;
        const char* region;  // null: not given
        const char* result;
        const char* reason;
        const char* regionArrived;
    } cases[] = {
        {"sign_in", "pw1", nullptr, "true", "none", "none"},
        {"sign_in", "guess", "EU", "false", "signin_failed", "eu"},
        {"create_account", "pw2", "", "false", "account_exists", "none"},
    };
    for (const auto& c : cases) {
        const std::string password = " " + Hex(c.password);
        std::vector<const char*> line = {"-at_install_time_checkauth", authority.c_str(),
                                         c.instruction, email.c_str(), password.c_str()};
        if (c.region != nullptr)
            line.push_back(c.region);
        QvHandlerAnswer answer = QvRunHandler(QvAtInstallTimeCheckAuthCommand, line);
        EXPECT_EQ(answer.exitCode, 0);
        ASSERT_EQ(answer.out.rfind("TRUE:", 0), 0u) << answer.out;
        EXPECT_EQ(Attribute(answer.out, "result"), c.result) << answer.out;
        EXPECT_EQ(Attribute(answer.out, "reason"), c.reason) << answer.out;
        EXPECT_EQ(Attribute(answer.out, "region_id"), c.regionArrived) << answer.out;
    }
}

TEST_F(QvInstallTimeCommandsTest, CreateAccountFillsTheOptionalValuesAndSendsTheKeyFile) {
    StartDataCentre();
    const std::string authority = Authority();
    const std::string hexKeyFile = Hex(kKeyFile);
    const std::string quotedHexKeyFile = "\"" + hexKeyFile + "\"";
    const struct {
        const char* option;
        const char* email;
        const char* keyFile;
        std::vector<const char*> optional;  // language, group id, group token
        const char* language;
        const char* groupId;
    } cases[] = {
        {"-at_install_time_create_account_and_addhost",
         "six@example.com",
         kKeyFile,
         {},
         "default",
         "none"},
        {"-at_install_time_create_account_and_addhost",
         "seven@example.com",
         kKeyFile,
         {"en_US"},
         "en_US",
         "none"},
        {"-at_install_time_create_account_and_addhost_hex",
         "hex@example.com",
         quotedHexKeyFile.c_str(),
         {"de_DE"},
         "de_DE",
         "none"},
        {"-at_install_time_create_account_in_group_and_add_backup_client",
         "team@example.com",
         hexKeyFile.c_str(),
         {"fr_FR", "7465616d2d37", "74306b656e"},
         "fr_FR",
         "team-7"},
    };
    char hguid[] = "HG0123456789abcdefABCDE0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ++hguid[23];
        const std::string email = Hex(c.email);
        const std::string password = Hex("s3cret!") + " ";
        std::vector<const char*> line = {c.option,      authority.c_str(), hguid,
                                         email.c_str(), password.c_str(),  " none",
                                         c.keyFile};
        line.insert(line.end(), c.optional.begin(), c.optional.end());
        QvHandlerAnswer answer = QvRunHandler(QvAtInstallTimeCreateAccountCommand, line);
        EXPECT_EQ(answer.exitCode, 0);
        ASSERT_EQ(answer.out.rfind("TRUE:", 0), 0u) << answer.out;
        EXPECT_NE(answer.out.find("true"), std::string::npos) << answer.out;

        const nlohmann::json account = StoredAccount(c.email);
        ASSERT_TRUE(account.is_object()) << c.email;
        EXPECT_EQ(account["password"], "s3cret!");
        EXPECT_EQ(account["programId"], "none");
        EXPECT_EQ(account["uiLanguage"], c.language);
        EXPECT_EQ(account["groupId"], c.groupId);
        ASSERT_EQ(account["hosts"].size(), 1u);
        EXPECT_EQ(account["hosts"][0]["hguid"], hguid);
        EXPECT_EQ(account["hosts"][0]["privateKeySha1"], KeySha1());
    }
    EXPECT_EQ(Log().find("s3cret!"), std::string::npos);
    EXPECT_EQ(Log().find("MIIsecret"), std::string::npos);
}

TEST_F(QvInstallTimeCommandsTest, AddedComputerIsKnownToTheHostGuidCheck) {
    StartDataCentre();
    AddAccount({{"email", "ann@example.com"}, {"password", "pw1"}});
    const std::string email = Hex("ann@example.com");
    const std::string checkHguid = "ibs_" + std::string(kHguid);

    QvHandlerAnswer answer = QvRunHandler(
        QvAtInstallTimeCheckHguidCommand,
        {"-at_install_time_checkhguid", Authority().c_str(), kHguid, checkHguid.c_str(), kKeyFile});
    ASSERT_EQ(answer.out.rfind("TRUE:", 0), 0u) << answer.out;
    EXPECT_EQ(Attribute(answer.out, "reason"), "unknown_hguid");

    const std::string hexKeyFile = " \"" + Hex(kKeyFile) + "\"\t";
    answer = QvRunHandler(QvAtInstallTimeAddHostCommand,
                          {"-at_install_time_addhost_hex", Authority().c_str(), kHguid,
                           email.c_str(), hexKeyFile.c_str()});
    EXPECT_EQ(answer.exitCode, 0);
    ASSERT_EQ(answer.out.rfind("TRUE:", 0), 0u) << answer.out;
    EXPECT_EQ(Attribute(answer.out, "result"), "true") << answer.out;
    EXPECT_EQ(StoredAccount("ann@example.com")["hosts"][0]["privateKeySha1"], KeySha1());

    answer = QvRunHandler(
        QvAtInstallTimeCheckHguidCommand,
        {"-at_install_time_checkhguid", Authority().c_str(), kHguid, checkHguid.c_str(), kKeyFile});
    EXPECT_EQ(Attribute(answer.out, "result"), "true") << answer.out;
    EXPECT_EQ(Attribute(answer.out, "safety_frozen_state"), "not_frozen");

    // The plain form reads the key file by its name.
    answer = QvRunHandler(QvAtInstallTimeAddHostCommand,
                          {"-at_install_time_addhost", Authority().c_str(),
                           "HG0123456789abcdefABCDE9", email.c_str(), kKeyFile});
    EXPECT_EQ(Attribute(answer.out, "result"), "true") << answer.out;
}

TEST_F(QvInstallTimeCommandsTest, PresentedSingleSignOnCodePrintsTheApisReplyUnchanged) {
    StartDataCentre();
    // A code is any text the browser brought, blanks and quotes included.
    const std::string code = "c0de \"from\" browser";
    AddAccount({{"email", "sso@example.com"}, {"ssoCode", code}});
    for (const char* option : {"-at_install_time_r7_present_sso_credentials",
                               "-at_install_time_r7_present_sso_credentials_hex"}) {
        SCOPED_TRACE(option);
        const QvString start = ApiUrl();
        const QvString address("sso@example.com");
        QvString apiUrl, session, ssoUrl, reply;
        int type = 0;
        ASSERT_TRUE(
            QvHttp::R7_create_session(&start, &address, &apiUrl, &session, &type, &ssoUrl, &reply));
        ASSERT_EQ(type, QvAuthType_SSO);

        const bool hex = std::string(option).ends_with("_hex");
        const std::string email = hex ? Hex("sso@example.com") : "sso@example.com";
        // The "_hex" form carries the code in hex as well.
        const std::string given = hex ? Hex(code) : code;
        QvHandlerAnswer answer = QvRunHandler(QvAtInstallTimePresentSsoCredentialsCommand,
                                              {option, apiUrl.GetCStr(), email.c_str(),
                                               given.c_str(), session.GetCStr(), "63631"});
        EXPECT_EQ(answer.exitCode, 0);
        const nlohmann::json parsed = nlohmann::json::parse(answer.out, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << answer.out;
        EXPECT_EQ(parsed.value("isAuthenticated", false), true) << answer.out;
        const std::string token = parsed.value("authToken", "");
        ASSERT_FALSE(token.empty());

        // Neither the session's token nor the new one reaches the log.
        const std::string log = Log();
        EXPECT_NE(log.find("Returning qvuplink -at_install_time_r7_present_sso_credentials with "
                           "output"),
                  std::string::npos);
        EXPECT_EQ(log.find(token), std::string::npos) << log;
        EXPECT_EQ(log.find(session.GetCStr()), std::string::npos) << log;
        EXPECT_EQ(log.find(code), std::string::npos) << log;
        EXPECT_EQ(log.find(Hex(code)), std::string::npos) << log;
    }
}

TEST_F(QvInstallTimeCommandsTest, FailedSingleSignOnPresentationPutsFalseBeforeTheReply) {
    StartDataCentre();
    const std::string apiUrl = ApiUrl().GetCStr();
    SetFault(std::string(kQvR7PresentCredentialsPath) + ":status=503,times=1");
    QvHandlerAnswer answer =
        QvRunHandler(QvAtInstallTimePresentSsoCredentialsCommand,
                     {"-at_install_time_r7_present_sso_credentials_hex", apiUrl.c_str(),
                      Hex("sso@example.com").c_str(), Hex("code").c_str(), "token", "63631"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out.rfind("FALSE:none", 0), 0u) << answer.out;
    EXPECT_NE(answer.out.find("fault_status_503"), std::string::npos) << answer.out;
    EXPECT_NE(Log().find("could not contact datacenter, emailAddr=sso@example.com, "
                         "responseFromDatacenter="),
              std::string::npos)
        << Log();

    // No answer at all: "FALSE:none" alone.
    SetFault(std::string(kQvR7PresentCredentialsPath) + ":drop,times=1");
    answer = QvRunHandler(QvAtInstallTimePresentSsoCredentialsCommand,
                          {"-at_install_time_r7_present_sso_credentials", apiUrl.c_str(),
                           "sso@example.com", "code", "token", "63631"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "FALSE:none");

    // A "_hex" code that is no hex is not presented at all.
    answer = QvRunHandler(QvAtInstallTimePresentSsoCredentialsCommand,
                          {"-at_install_time_r7_present_sso_credentials_hex", apiUrl.c_str(),
                           Hex("sso@example.com").c_str(), "c0de-x", "token", "63631"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "FALSE:none");
    EXPECT_NE(Log().find("the code argument is not hex"), std::string::npos);
}

TEST_F(QvInstallTimeCommandsTest, AuthQueryTellsTheInstallerHowTheAccountSignsIn) {
    StartDataCentre();
    AddAccount({{"email", "ann@example.com"}, {"password", "pw1"}});
    AddAccount({{"email", "sso@example.com"}, {"ssoCode", "c0de"}});
    const std::string api = ApiUrl().GetCStr();
    const struct {
        const char* email;
        int responseInt;
        bool sso;
    } cases[] = {
        {"ann@example.com", kQvSignInNeedsPassword, false},
        {"sso@example.com", kQvSignInNeedsSingleSignOn, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        const std::string hexUserId = " " + Hex(c.email) + "\r\n";
        const QvHandlerAnswer answer =
            QvRunHandler(QvAtInstallTimeAuthQueryCommand,
                         {"-at_install_time_authquery", api.c_str(), hexUserId.c_str(), "none "});
        EXPECT_EQ(answer.exitCode, 0);
        ASSERT_EQ(answer.out.rfind("TRUE:{\n   \"responseInt\": ", 0), 0u) << answer.out;
        ASSERT_GE(answer.out.size(), 5u);
        EXPECT_EQ(answer.out.substr(answer.out.size() - 5), "\"\n}\n\n") << answer.out;
        const nlohmann::json json = nlohmann::json::parse(answer.out.substr(5), nullptr, false);
        ASSERT_TRUE(json.is_object()) << answer.out;
        EXPECT_EQ(json.value("responseInt", 0), c.responseInt);
        EXPECT_EQ(json.value("apiUrlToUse", ""), api);
        EXPECT_EQ(json.value("ssoUrlToUse", "").rfind("https://sso.", 0) == 0, c.sso);
        const std::string token = json.value("authToken", "");
        ASSERT_FALSE(token.empty());

        // The log shows the same answer with the token masked.
        EXPECT_NE(Log().find("-at_install_time_authquery is asking for Password, json={\n   "
                             "\"responseInt\": " +
                             std::to_string(c.responseInt) +
                             ",\n   \"authToken\": \"xXxXxXx(length=" +
                             std::to_string(token.size()) + ")\","),
                  std::string::npos)
            << Log();
        EXPECT_EQ(Log().find(token), std::string::npos);
    }
}

TEST_F(QvInstallTimeCommandsTest, AuthQueryAnswersAnyOtherOutcomeWithItsNumberAlone) {
    StartDataCentre();
    AddAccount({{"email", "ann@example.com"}, {"password", "pw1"}});
    const std::string api = ApiUrl().GetCStr();
    const std::string hexUserId = Hex("ann@example.com");
    const std::string hexPassword = Hex("pw1");
    const struct {
        const char* api;
        const char* password;
        int responseInt;
    } cases[] = {
        // A password that signs in is no answer to "how does it sign in".
        {api.c_str(), hexPassword.c_str(), kQvSignInSignedIn},
        {"https://api100.nowhere.invalid/", "none", kQvSignInUnreachable},
    };
    for (const auto& c : cases) {
        const QvHandlerAnswer answer =
            QvRunHandler(QvAtInstallTimeAuthQueryCommand,
                         {"-at_install_time_authquery", c.api, hexUserId.c_str(), c.password});
        EXPECT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.out,
                  "FALSE:{\n   \"responseInt\": " + std::to_string(c.responseInt) + "\n}\n\n");
        EXPECT_NE(Log().find("-at_install_time_authquery with only username returned an unknown "
                             "responseInt=" +
                             std::to_string(c.responseInt)),
                  std::string::npos);
    }
}

}  // namespace
