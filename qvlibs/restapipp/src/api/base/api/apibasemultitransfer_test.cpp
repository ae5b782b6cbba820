// The multi-transfer driver and a call whose handle libcurl will not take:
// the call ends at once with an error and holds none of the driver's places.
#include "api/base/api/apibasemultitransfer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/base/api/apibase.h"
#include "restapipp_test_support.h"

namespace restapipp {
namespace {

// A call whose caller waits for it (mode 2): the driver hands it back
// completed, and it notes how.
class RecordingCall : public ApiBase {
public:
    RecordingCall() : ApiBase(0, "test", nullptr, nullptr) {
        releaseWhenDone = false;
        CreateHandle();
    }
    int32_t NetworkApiCallCompleted(int32_t code) override {
        completions.push_back(code);
        return code;
    }
    std::vector<int32_t> completions;
};

class MultiTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver is run by hand on this thread: its multi handle alone,
        // without its thread.
        driver_.multiHandle = curl_multi_init();
        ASSERT_NE(driver_.multiHandle, nullptr);
        elsewhere_ = curl_multi_init();
        ASSERT_NE(elsewhere_, nullptr);
    }
    void TearDown() override {
        driver_.Stop();
        for (auto& call : calls_) {
            curl_multi_remove_handle(elsewhere_, static_cast<CURL*>(call->EasyHandle()));
        }
        calls_.clear();
        curl_multi_cleanup(elsewhere_);
    }

    // A call queued for the driver; with refused, its handle already
    // belongs to another multi handle, so libcurl refuses to add it.
    RecordingCall* Queue(bool refused) {
        calls_.push_back(std::make_unique<RecordingCall>());
        RecordingCall* call = calls_.back().get();
        if (refused) {
            EXPECT_EQ(curl_multi_add_handle(elsewhere_, static_cast<CURL*>(call->EasyHandle())), CURLM_OK);
        }
        driver_.queuedCalls.push_back(call);
        return call;
    }

    RestapiSandbox sandbox_;
    ApiBaseMultiTransfer driver_;
    CURLM* elsewhere_ = nullptr;
    std::vector<std::unique_ptr<RecordingCall>> calls_;
};

TEST_F(MultiTransferTest, ACallLibcurlRefusesEndsWithTheErrorAndFreesItsPlace) {
    // More refused calls than the driver has places.
    std::vector<RecordingCall*> refused;
    for (int32_t n = 0; n <= driver_.maxTransfers; ++n) {
        refused.push_back(Queue(true));
    }
    EXPECT_TRUE(driver_.AddQueuedRequests());
    for (RecordingCall* call : refused) {
        EXPECT_EQ(call->completions, std::vector<int32_t>{CURLE_FAILED_INIT}) << "completed once, with the error";
        std::lock_guard<std::mutex> lock(call->doneMutex);
        EXPECT_TRUE(call->transferDone) << "its waiting caller is woken";
        EXPECT_EQ(call->transferResult, CURLE_FAILED_INIT);
    }
    EXPECT_EQ(driver_.RegisteredCount(), 0u) << "no refused call holds a place";
    EXPECT_TRUE(driver_.queuedCalls.empty());

    // The next call that libcurl takes gets a place.
    RecordingCall* taken = Queue(false);
    EXPECT_TRUE(driver_.AddQueuedRequests());
    EXPECT_EQ(driver_.RegisteredCount(), 1u);
    EXPECT_TRUE(taken->completions.empty());
}

}  // namespace
}  // namespace restapipp
