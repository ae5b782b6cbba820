// The data centre's inherit requests against the local data centre.
#include <gtest/gtest.h>

#include <string>

#include "qvclock.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvhttp_test_support.h"
#include "qvhttp_inherit.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

constexpr char kHost[] = "0123456789abcdef01234567";
constexpr char kOther[] = "76543210fedcba9876543210";

std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

class InheritRequestsTest : public QvHttpLocalDcTest {
protected:
    void SetUp() override {
        StartDataCentre();
        WriteInstallFile(kHost, "100");
        Control("POST", "localdc/accounts",
                std::string("{\"email\": \"ann@example.com\", \"password\": \"pw\", \"hosts\": "
                            "[{\"hguid\": \"") +
                    kHost + "\"}, {\"hguid\": \"" + kOther + "\"}]}");
    }
    bool Info(const std::string& password, QvString* reply) {
        const QvString url(CentralAuthorityUrl("").c_str());
        const QvString email(Hex("ann@example.com").c_str());
        const QvString hexPassword(Hex(password).c_str());
        const QvString code(Hex("none").c_str());
        return DoHttpPostInheritBackupStateInfo(&url, &email, &hexPassword, &code, reply, nullptr);
    }
    bool Download(int32_t clump, bool* timedOut, QvString* reply) {
        const QvString url(CentralAuthorityUrl("").c_str());
        const QvString email(Hex("ann@example.com").c_str());
        const QvString password(Hex("pw").c_str());
        const QvString key("none");
        const QvString first("0"), count("10"), me(kHost), from(kOther);
        const QvString code("ibs_a1b2c3d4e5f6a7b8c9d0e1f2");
        return DoHttpPostInheritBackupStateDownloadRequestWithRetry(
            &url, &email, &password, &key, nullptr, &first, &count, clump, &me, &from, &code,
            timedOut, reply);
    }
};

TEST_F(InheritRequestsTest, InfoListsTheAccountsComputersOrRefusesTheSignIn) {
    QvString reply;
    ASSERT_TRUE(Info("pw", &reply));
    EXPECT_NE(std::string(reply.GetCStr()).find("result=\"true\""), std::string::npos);
    EXPECT_NE(std::string(reply.GetCStr()).find(std::string("hguid=\"") + kOther + "\""),
              std::string::npos);
    ASSERT_TRUE(Info("wrong", &reply));
    EXPECT_NE(std::string(reply.GetCStr()).find("reason=\"signin_failed\""), std::string::npos);
}

// A post that carries credentials follows a redirect only to HTTPS.
TEST_F(InheritRequestsTest, ARedirectToPlainHttpIsNotFollowed) {
    const std::string target = CentralAuthorityUrl("api/inherit_backup_state_info");
    QvString reply;
    Control("POST", "localdc/inherit", "redirect=" + target);
    EXPECT_TRUE(Info("pw", &reply));
    EXPECT_NE(std::string(reply.GetCStr()).find("result=\"true\""), std::string::npos);
    Control("POST", "localdc/inherit", "redirect=http" + target.substr(5));
    EXPECT_FALSE(Info("pw", &reply));
    EXPECT_NE(Log().find("failed with errNum=1,"), std::string::npos) << Log();
}

TEST_F(InheritRequestsTest, APieceRequestIsTriedFiveTimesHalfASecondApart) {
    qvhost::QvTestClock clock(1709210096000);
    qvhost::QvClock* previous = qvhost::SetClock(&clock);
    SetFault("api/inherit_backup_state_download_request:status=503");
    bool timedOut = true;
    QvString reply;
    EXPECT_FALSE(Download(1, &timedOut, &reply));
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(clock.SleptMilliseconds(), 2500);
    EXPECT_NE(Log().find("ERROR: DoHttpPostInheritBackupStateDownloadRequestWithRetry - Failed "
                         "after 5 retries."),
              std::string::npos);
    ClearFaults();
    // The clump number travels as three digits: the data centre names it
    // back in its rejection of a clump the package does not have.
    EXPECT_TRUE(Download(7, &timedOut, &reply));
    EXPECT_EQ(std::string(reply.GetCStr()).substr(0, 16), "qvibs007f_nodata");
    qvhost::SetClock(previous);
}

}  // namespace
