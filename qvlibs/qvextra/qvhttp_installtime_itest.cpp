// The install-time account requests against the local data centre started
// as a real process.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "files/qvfile.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_r7_test_support.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

constexpr char kHguid[] = "HG0123456789abcdefABCDEF";
constexpr char kSecondHguid[] = "HG9999999999abcdefABCDEF";
constexpr char kPrivateKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIsecretKEYmaterial0123456789\n-----END RSA PRIVATE "
    "KEY-----\n";
constexpr char kPublicKey[] = "-----BEGIN PUBLIC KEY-----\nMIIpublic\n-----END PUBLIC KEY-----\n";

class QvHttpInstallTimeTest : public QvHttpR7Test {
protected:
    static std::string Hex(const std::string& text) {
        QvString hex;
        QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
        return hex.GetCStr();
    }
    // An attribute of an XML answer ("" when missing).
    static std::string Attribute(const QvString& reply, const char* name) {
        QvString value;
        QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), name, &value);
        return value.GetCStr();
    }
    // The central authority of a cluster, ending with "/" or not.
    static std::string Authority(const char* cluster = "100", const char* end = "/") {
        return std::string("https://ca") + cluster + "." + kQvDevelopmentDomain + end;
    }

    bool CreateAccount(const std::string& email, const std::string& password, QvString* reply,
                       const char* authority) {
        const QvString key(kPrivateKey);
        return QvHttp::DoHttpPostAtInstallTimeCreateAccountAndAddHost(
            authority, kHguid, Hex(email).c_str(), Hex(password).c_str(), "none", &key, 180000,
            "en_US", reply, nullptr, nullptr);
    }

    bool CheckAuth(const char* instruction, const std::string& email, const std::string& password,
                   QvString* reply, const char* region = nullptr) {
        return QvHttp::DoHttpPostAtInstallTimeCheckAuth(Authority().c_str(), instruction,
                                                        Hex(email).c_str(), Hex(password).c_str(),
                                                        180000, reply, region);
    }
};

TEST_F(QvHttpInstallTimeTest, CreatedAccountSignsInAndItsComputersAreKnown) {
    StartDataCentre();
    QvString reply;
    // Cluster 101's authority, without a trailing "/": the account is made
    // in the cluster the request names.
    ASSERT_TRUE(CreateAccount("ann@example.com", "s3cret!", &reply, Authority("101", "").c_str()))
        << Text(reply);
    EXPECT_EQ(Attribute(reply, "result"), "true") << Text(reply);
    EXPECT_EQ(Attribute(reply, "cluster_num"), "101");

    ASSERT_TRUE(CheckAuth("sign_in", "ann@example.com", "s3cret!", &reply));
    EXPECT_EQ(Attribute(reply, "result"), "true") << Text(reply);
    EXPECT_EQ(Attribute(reply, "emailaddr"), "ann@example.com");
    ASSERT_TRUE(CheckAuth("sign_in", "ann@example.com", "guess", &reply));
    EXPECT_EQ(Attribute(reply, "reason"), "signin_failed");
    ASSERT_TRUE(CheckAuth("create_account", "ANN@example.com", "x", &reply));
    EXPECT_EQ(Attribute(reply, "reason"), "account_exists");

    ASSERT_TRUE(QvHttp::DoHttpPostAtInstallTimeCheckUser(
        Authority().c_str(), Hex("ann@example.com").c_str(), 180000, &reply));
    EXPECT_EQ(Attribute(reply, "result"), "true") << Text(reply);
    ASSERT_TRUE(
        QvHttp::DoHttpPostAtInstallTimeCheckUser(Authority().c_str(), "none", 180000, &reply));
    // No user id yet (a fresh computer): the installation may go on.
    EXPECT_EQ(Attribute(reply, "result"), "true");
    EXPECT_EQ(Attribute(reply, "emailaddr"), "none");

    const QvString publicKey(kPublicKey);
    const QvString privateKey(kPrivateKey);
    ASSERT_TRUE(QvHttp::DoHttpPostAtInstallTimeCheckHguid(Authority().c_str(), kSecondHguid,
                                                          &publicKey, "ibs1", 180000, &reply));
    EXPECT_EQ(Attribute(reply, "reason"), "unknown_hguid");
    ASSERT_TRUE(QvHttp::DoHttpPostAtInstallTimeAddHost(Authority().c_str(), kSecondHguid,
                                                       Hex("ann@example.com").c_str(), &privateKey,
                                                       180000, &reply));
    EXPECT_EQ(Attribute(reply, "result"), "true") << Text(reply);
    for (const char* hguid : {kHguid, kSecondHguid}) {
        ASSERT_TRUE(QvHttp::DoHttpPostAtInstallTimeCheckHguid(Authority().c_str(), hguid,
                                                              &publicKey, "ibs1", 180000, &reply));
        EXPECT_EQ(Attribute(reply, "result"), "true") << hguid << ": " << Text(reply);
        EXPECT_EQ(Attribute(reply, "safety_frozen_state"), "not_frozen");
    }
    EXPECT_EQ(Log().find("s3cret!"), std::string::npos);
    EXPECT_EQ(Log().find("MIIsecret"), std::string::npos);
}

TEST_F(QvHttpInstallTimeTest, RegionIsSentInLowerCaseOnlyWhenGiven) {
    StartDataCentre();
    const struct {
        const char* region;
        const char* arrived;
    } cases[] = {{"EU-West", "eu-west"}, {"", "none"}, {nullptr, "none"}};
    for (const auto& c : cases) {
        QvString reply;
        ASSERT_TRUE(CheckAuth("create_account", "bo@example.com", "pw", &reply, c.region));
        EXPECT_EQ(Attribute(reply, "region_id"), c.arrived) << Text(reply);
    }
}

// The address and group values arrive whole, whatever they hold: joined
// into a JSON text they would have added a member of their own.
TEST_F(QvHttpInstallTimeTest, AccountInAGroupGetsItsValuesWhole) {
    StartDataCentre();
    const std::string email = "eve@example.com\", \"groupId\": \"evil\\\x01";
    const QvString key(kPrivateKey);
    QvString reply;
    ASSERT_TRUE(QvHttp::DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient(
        Authority().c_str(), kHguid, Hex(email).c_str(), Hex("pw\"\\").c_str(), "none", &key,
        180000, "de_DE", &reply, Hex("team-7").c_str(), Hex("t0ken").c_str()))
        << Text(reply);
    const nlohmann::json answer = Parse(reply);
    EXPECT_EQ(answer["result"], "true");
    EXPECT_EQ(answer["emailaddr"], email);
    EXPECT_EQ(answer["group_id"], "team-7");

    // The password arrived whole too.
    ASSERT_TRUE(CheckAuth("sign_in", email, "pw\"\\", &reply));
    EXPECT_EQ(Attribute(reply, "result"), "true") << Text(reply);

    // A group id that is not hex is sent empty, which the data centre
    // refuses.
    ASSERT_TRUE(QvHttp::DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient(
        Authority().c_str(), kSecondHguid, Hex("ted@example.com").c_str(), Hex("pw").c_str(),
        "none", &key, 180000, "de_DE", &reply, "none", Hex("t0ken").c_str()));
    EXPECT_EQ(Parse(reply)["result"], "false");
    EXPECT_EQ(Parse(reply)["reason"], "invalid_group_id");
}

TEST_F(QvHttpInstallTimeTest, FailuresReachTheCallerAndTheLogWithoutTheKey) {
    StartDataCentre();
    const QvString key(kPrivateKey);
    QvString reply;

    // Answered with another status: false, the body kept.
    SetFault(std::string(kQvDcAddHostPath) + ":status=503,times=1");
    EXPECT_FALSE(QvHttp::DoHttpPostAtInstallTimeAddHost(
        Authority().c_str(), kHguid, Hex("ann@example.com").c_str(), &key, 180000, &reply));
    EXPECT_NE(Text(reply).find("fault_status_503"), std::string::npos);

    // Not answered: false, nothing kept, the request's own tag logged.
    SetFault(std::string(kQvDcCreateAccountAndAddHostPath) + ":truncate,times=1");
    EXPECT_FALSE(CreateAccount("ann@example.com", "pw", &reply, Authority().c_str()));
    EXPECT_TRUE(reply.IsEmpty());
    EXPECT_NE(Log().find("QvHttp::DoHttpPostAtInstallTimeCreateAccountAndAddHost "
                         "PARTIAL_FILE_A1Z  processid="),
              std::string::npos)
        << Log();
    SetFault(std::string(kQvDcCheckAuthPath) + ":truncate,times=1");
    EXPECT_FALSE(CheckAuth("sign_in", "ann@example.com", "pw", &reply));
    EXPECT_NE(Log().find("QvHttp::DoHttpPostAtInstallTimeCheckU PARTIAL_FILE_A66 processid="),
              std::string::npos);

    SetFault(std::string(kQvDcCreateAccountInGroupPath) + ":status=500,times=1");
    EXPECT_FALSE(QvHttp::DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient(
        Authority().c_str(), kHguid, Hex("ann@example.com").c_str(), Hex("pw").c_str(), "none",
        &key, 180000, "de_DE", &reply, Hex("g").c_str(), Hex("t").c_str()));
    EXPECT_NE(Log().find("QvHttp::DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient "
                         "processid="),
              std::string::npos);

    EXPECT_FALSE(
        QvHttp::DoHttpPostAtInstallTimeCheckUser(Authority().c_str(), "none", 180000, nullptr));
    EXPECT_EQ(Log().find("MIIsecret"), std::string::npos) << Log();
}

}  // namespace
