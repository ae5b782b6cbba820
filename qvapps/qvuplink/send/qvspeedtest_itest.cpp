// The speed test's posts through the suite's HTTP client to the local data
// centre, which takes random bytes at its speed-test address and keeps none.
#include <gtest/gtest.h>

#include <string>

#include "qvhttp_test_support.h"
#include "send/qvspeedtest.h"
#include "text/qvstring.h"

namespace {

class TokenOnly : public QvSpeedTestServices {
public:
    bool SyncHostInfo(QvString*) override { return false; }
    bool GetMostRecentAuthToken(QvString* token) override {
        token->Set("token-123");
        return true;
    }
};

class QvSpeedTestLocalDcTest : public QvHttpLocalDcTest {};

TEST_F(QvSpeedTestLocalDcTest, TheSeriesPostsToTheVaultAndKeepsNothing) {
    StartDataCentre();
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   "<contents hguid=\"0123456789abcdef01234567\" />\n"));
    TokenOnly services;
    QvString summary;
    // The sandbox's clock stands still: every post counts as taking 1 ms (in
    // single precision, as the speed is figured, 10 MB come to 83,886,088).
    ASSERT_TRUE(
        RunSpeedTestSeries(&summary, VaultUrl("").c_str(), "c001_v0000001_t0001", &services));
    EXPECT_STREQ("10KB_81920__100KB_819200__1MB_8388608__10MB_83886088", summary.GetCStr());
    EXPECT_TRUE(StoredVersions().empty());
    EXPECT_EQ(std::string::npos, Log().find("ERROR"));
}

}  // namespace
