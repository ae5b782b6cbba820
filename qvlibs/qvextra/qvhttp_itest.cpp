// The transport against the local data centre started as a real process,
// reached over TLS through the host's network settings.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_test_support.h"
#include "qvhttptransfer.h"
#include "text/qvstring.h"

namespace {

class QvHttpTransportTest : public QvHttpLocalDcTest {
protected:
    void TearDown() override {
        QvHttpTransfer::SetPerformFunctionForTesting(nullptr);
        QvHttpLocalDcTest::TearDown();
    }

    bool Fetch(QvString* response, int timeoutMillis = 60000) {
        return QvHttp::FetchUrlIntoQvString(CentralAuthorityUrl(kQvDcClientVersionPath).c_str(),
                                            response, timeoutMillis);
    }
};

TEST_F(QvHttpTransportTest, FetchReturnsTheBodyOfAnAnsweredRequest) {
    StartDataCentre();
    QvString response("left over");
    EXPECT_TRUE(Fetch(&response));
    EXPECT_NE(std::string(response.GetCStr()).find("update_hguids_firstchar="), std::string::npos)
        << response.GetCStr();
    EXPECT_EQ(Log().find("PARTIAL_FILE"), std::string::npos) << "no request logs its success";
}

TEST_F(QvHttpTransportTest, FetchAnsweredWithAnErrorStatusFailsButKeepsTheBody) {
    StartDataCentre();
    SetFault(std::string(kQvDcClientVersionPath) + ":status=503,times=1");
    QvString response;
    EXPECT_FALSE(Fetch(&response));
    EXPECT_NE(std::string(response.GetCStr()).find("fault_status_503"), std::string::npos)
        << response.GetCStr();
}

// A reply cut off counts as failed whether or not its length was announced,
// and nothing of it reaches the caller.
TEST_F(QvHttpTransportTest, ReplyCutShortIsAFailedTransfer) {
    StartDataCentre();
    for (const char* fault : {"truncate", "truncatechunked"}) {
        SCOPED_TRACE(fault);
        SetFault(std::string(kQvDcClientVersionPath) + ":" + fault + ",times=1");
        QvString response;
        EXPECT_FALSE(Fetch(&response));
        EXPECT_TRUE(response.IsEmpty()) << response.GetCStr();
        const std::string log = Log();
        EXPECT_NE(log.find("QvHttp::FetchUrlIntoQvString PARTIAL_FILE_1XZ processid="),
                  std::string::npos)
            << log;
        EXPECT_NE(
            log.find(", of url=" + CentralAuthorityUrl(kQvDcClientVersionPath) +
                     " failed with errNum=" + std::to_string(CURLE_PARTIAL_FILE) + ", errBuf="),
            std::string::npos)
            << log;
    }
    QvString response;
    EXPECT_TRUE(Fetch(&response)) << "the switches were for one request each";
}

TEST_F(QvHttpTransportTest, ReplyLaterThanTheTimeOutFails) {
    StartDataCentre();
    // The data centre holds the request, unanswered, until the client has
    // given up on it.
    SetFault(std::string(kQvDcClientVersionPath) + ":hold=120000,times=1");
    QvString response;
    EXPECT_FALSE(Fetch(&response, 1000));
    EXPECT_EQ(Release(), 1) << "the request was not held";
    EXPECT_NE(Log().find("failed with errNum=" + std::to_string(CURLE_OPERATION_TIMEDOUT)),
              std::string::npos)
        << Log();
}

TEST_F(QvHttpTransportTest, ServerWhoseAuthorityIsNotTrustedIsRefused) {
    StartDataCentre();
    WriteNetworkSettings(false);
    QvString response;
    EXPECT_FALSE(Fetch(&response));
    EXPECT_NE(Log().find("failed with errNum=" + std::to_string(CURLE_PEER_FAILED_VERIFICATION)),
              std::string::npos)
        << Log();
}

TEST_F(QvHttpTransportTest, UnreadableNetworkSettingsSendNothing) {
    StartDataCentre();
    std::ofstream(sandbox_.Root() + "/" + qvhost::kHostNetworkSettingsFile)
        << "{\"connect_to\": {\"*\": \"203.0.113.9:443\"}}";
    QvString response;
    EXPECT_FALSE(Fetch(&response));
    EXPECT_NE(Log().find("host network settings unusable"), std::string::npos) << Log();
}

// The host's TLS stack reports an offline revocation server on the first
// attempt; the transfer is made once more, and then reaches the data centre.
std::atomic<int> g_attempts{0};
const char* g_firstError = nullptr;

CURLcode FailFirstAttempt(CURL* handle, char* errorBuffer) {
    if (g_attempts.fetch_add(1) == 0) {
        std::snprintf(errorBuffer, CURL_ERROR_SIZE, "%s", g_firstError);
        return CURLE_SSL_CONNECT_ERROR;
    }
    return curl_easy_perform(handle);
}

TEST_F(QvHttpTransportTest, OfflineRevocationServerIsRetriedOnceOtherTlsFailuresAreNot) {
    StartDataCentre();
    QvHttpTransfer::SetPerformFunctionForTesting(&FailFirstAttempt);
    g_attempts = 0;
    g_firstError =
        "schannel: next InitializeSecurityContext failed: Unknown error (0x80092013) - The "
        "revocation function was unable to check revocation because the revocation server was "
        "offline.";
    QvString response;
    EXPECT_TRUE(Fetch(&response));
    EXPECT_EQ(g_attempts, 2);
    EXPECT_NE(Log().find(" found offline revocation server. Retry it."), std::string::npos);

    g_attempts = 0;
    g_firstError = "schannel: next InitializeSecurityContext failed: (0x80090325)";
    EXPECT_FALSE(Fetch(&response));
    EXPECT_EQ(g_attempts, 1);
    EXPECT_NE(Log().find("ERROR:\tcurl error: (35) schannel: next InitializeSecurityContext "
                         "failed: (0x80090325)"),
              std::string::npos)
        << Log();
}

}  // namespace
