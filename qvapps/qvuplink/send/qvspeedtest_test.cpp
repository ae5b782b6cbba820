// The speed test against a double of the data centre whose posts take as
// long as the test says, on the sandbox's clock.
#include "send/qvspeedtest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

// Ends in a backslash because the report's relative path is appended to it directly.
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kCvt[] = "c001_v0000001_t0001";
constexpr char kStored[] = "<vault_reply result=\"true\" reason=\"stored\" />";

// Answers the speed test from its public fields, which a test sets before a run, and records what
// was asked. Time passes only when a post advances the shared clock, so each expected speed can be
// worked out exactly.
class DataCentreDouble : public QvSpeedTestServices {
public:
    explicit DataCentreDouble(qvhost::QvTestClock& clock) : clock_(clock) {}

    bool SyncHostInfo(QvString* reply) override {
        reply->Set(syncReply.c_str());
        return syncSucceeds;
    }
    // An empty token_ makes this call fail, which is how a test takes the token away.
    bool GetMostRecentAuthToken(QvString* token) override {
        token->Set(token_.c_str());
        return !token_.empty();
    }
    // Keeps the address asked and hands back the canned JSON; empty targets, the default, count as
    // a failed request and leave the test to the host information reply.
    bool GetUploadTargets(const QvString* url, const QvString*, const QvString*,
                          QvString* json) override {
        targetsUrl = url->GetCStr();
        json->Set(targets.c_str());
        return !targets.empty();
    }
    // The bytes themselves are ignored; only their length matters, since it picks the duration.
    // The return value, the response and the reason are all derived from one canned answer.
    bool PostToVault(const QvString* address, const QvString* token, const QvString* fguid,
                     const unsigned char*, int32_t length, QvString* response,
                     QvString* reason) override {
        // Recorded before the answer is chosen, so refused posts and reposts count too.
        posts.push_back({address->GetCStr(), token->GetCStr(), fguid->GetCStr(), length});
        // A size not listed takes 10 ms, so a plain 10,240-byte post gives 1,024 kbytes/sec, or
        // 8,192 kbits/sec.
        clock_.Advance(millisBySize.count(length) ? millisBySize[length] : 10);
        // Copied out of the vector, because the erase below destroys the front element.
        std::string answer = answers.empty() ? kStored : answers.front();
        if (!answers.empty()) {
            answers.erase(answers.begin());
        }
        response->Set(answer.c_str());
        reason->Set(answer.find("result=\"true\"") != std::string::npos ? "no_error"
                                                                        : "http_code_400");
        // This looks for text, not for a parsed attribute: missing_result="1" also contains
        // result=" and so returns true, though its reason is http_code_400. That lets a test get
        // past the post with a reply that has no result attribute.
        return answer.find("result=\"") != std::string::npos &&
               answer.find("result=\"false\"") == std::string::npos;
    }

    struct Post {
        std::string address;
        std::string token;
        std::string fguid;
        int32_t length;
    };
    // Grows over all runs of a test until the test clears it.
    std::vector<Post> posts;
    std::vector<std::string> answers;  // one per post; stored when none is left
    std::map<int32_t, int64_t> millisBySize;
    std::string syncReply =
        "<reply qv_cvt=\"c002_v0000002_t0002\" "
        "qv_upload_url=\"https://ul002.example.com\" />";
    bool syncSucceeds = true;
    std::string token_ = "token-123";
    std::string targets;
    std::string targetsUrl;

private:
    // A reference, so that advancing it moves the sandbox's own clock.
    qvhost::QvTestClock& clock_;
};

class QvSpeedTestTest : public ::testing::Test {
protected:
    // The hguid written here is the one the posted fguid must carry. A failed ASSERT in SetUp
    // keeps the test body from running.
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                       std::string("<contents hguid=\"") + kHguid + "\" />\n"));
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata"));
    }
    std::string Report() {
        return sandbox_.ReadFile(std::string(kData) + "qvreports\\qvperf_lastspeedtest.txt");
    }

    // Must stay declared first: the two members below are built from it, and members are destroyed
    // in reverse order.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    DataCentreDouble dataCentre_{sandbox_.Clock()};
};

TEST(QvSpeedFigureTest, SpeedAndItsLogForm) {
    struct Case {
        int32_t bytes;
        int64_t millis;
        int64_t kbytes;
        const char* text;
    } cases[] = {
        {12345000, 1000, 12345, "12,345"}, {1234567000, 1000, 1234567, "1234,567"},
        {999000, 1000, 999, "999"},        {1048576, 8400, 125, "125"},
        {10240, 0, 10240, "10,240"},  // 0 ms counts as 1 ms
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.kbytes, SpeedTestKbytesPerSecond(c.bytes, c.millis)) << c.bytes;
        QvString text;
        FormatSpeedFigure(c.kbytes, &text);
        EXPECT_STREQ(c.text, text.GetCStr());
    }
    QvString kbits;
    FormatSpeedFigure(12345 * 8, &kbits);
    EXPECT_STREQ("98,760", kbits.GetCStr());
}

// The two cases sit on either side of the limit. 1,048,576 bytes in 8,460 ms round to 124
// kbytes/sec, 992 kbits/sec, and the series ends; in 8,400 ms they round to 125, 1,000 kbits/sec,
// and 10 MB follow at 10,485,760 / 10,240 = 1,024 kbytes/sec.
TEST_F(QvSpeedTestTest, TheTenMegabyteTestFollowsAFastEnoughMegabyte) {
    struct Case {
        int64_t megabyteMillis;
        const char* summary;
    } cases[] = {
        {8460, "10KB_81920__100KB_819200__1MB_992"},
        {8400, "10KB_81920__100KB_819200__1MB_1000__10MB_8192"},
    };
    for (const Case& c : cases) {
        dataCentre_.posts.clear();
        dataCentre_.millisBySize = {
            {10240, 1}, {102400, 1}, {1048576, c.megabyteMillis}, {10485760, 10240}};
        QvString summary;
        ASSERT_TRUE(RunSpeedTestSeries(&summary, "https://ul001.example.com/", kCvt, &dataCentre_));
        EXPECT_STREQ(c.summary, summary.GetCStr());
        EXPECT_EQ(c.summary, Report());
    }
    // The posts are cleared for each case, so this is the first post of the last case. The address
    // given ended in a slash, and the posted one must not double it.
    const DataCentreDouble::Post& first = dataCentre_.posts.front();
    EXPECT_EQ("https://ul001.example.com/api/speed_test_to_vault", first.address);
    EXPECT_EQ("token-123", first.token);
    // Position 0 makes this a check of the prefix; the rest of the fguid is left open.
    EXPECT_EQ(0u, first.fguid.find(std::string("4_h") + kHguid + "_f9999999999999999_d20240229_m"));
    EXPECT_NE(std::string::npos,
              log_.Text().find("success: 1,024 kbytes/sec (8,192 kbits/sec) on qv_cvt: " +
                               std::string(kCvt)));
}

TEST_F(QvSpeedTestTest, AFailedTenKilobyteTestWritesNothing) {
    // The first answer goes to a post that the summary does not show; the second refuses the 10 KB
    // test, which ends the series after two posts.
    dataCentre_.answers = {kStored, "<vault_reply result=\"false\" reason=\"busy\" />"};
    QvString summary;
    EXPECT_FALSE(RunSpeedTestSeries(&summary, "https://ul001.example.com", kCvt, &dataCentre_));
    EXPECT_EQ(2u, dataCentre_.posts.size());
    EXPECT_FALSE(
        QvFile::FileExists((std::string(kData) + "qvreports\\qvperf_lastspeedtest.txt").c_str()));
    // A failed later test is only left out.
    dataCentre_.answers = {kStored, kStored, "", kStored};
    // The empty third answer fails the 100 KB post, which drops out of the summary. The megabyte,
    // at 992 kbits/sec, is too slow for 10 MB to follow.
    dataCentre_.millisBySize = {{1048576, 8460}};
    ASSERT_TRUE(RunSpeedTestSeries(&summary, "https://ul001.example.com", kCvt, &dataCentre_));
    EXPECT_STREQ("10KB_8192__1MB_992", summary.GetCStr());
}

// Only the reasons sha1_mismatch and crc_failed earn a second post, and a second refusal is final.
// Other failures stop after one post.
TEST_F(QvSpeedTestTest, AChecksumRefusalIsPostedOnceMore) {
    struct Case {
        std::vector<std::string> answers;
        size_t posts;
        bool result;
        const char* line;
    } cases[] = {
        {{"<vault_reply result=\"false\" reason=\"sha1_mismatch\" />", kStored},
         2,
         true,
         "U_F_F attempting repost once because crc_failed"},
        {{"<vault_reply result=\"false\" reason=\"crc_failed\" />",
          "<vault_reply result=\"false\" reason=\"crc_failed\" />"},
         2,
         false,
         "ERROR: DoSpeedTest - HttpPostQvffFileToVault failed, err=http_code_400"},
        {{"<vault_reply result=\"false\" reason=\"busy\" />"},
         1,
         false,
         "U_F http post res IS_FAILED_7, but POST returned something, post_reason=busy"},
        {{"<vault_reply result=\"false\" />"}, 1, false, "post_reason=not_returned"},
        {{""}, 1, false, "U_E http post res IS_FAILED_6, and the POST returned nothing"},
        {{"<vault_reply reason=\"x\" missing_result=\"1\" />"}, 1, false, "fld2"},
    };
    for (const Case& c : cases) {
        dataCentre_.posts.clear();
        dataCentre_.answers = c.answers;
        // The search below starts here, so a line logged by an earlier case cannot satisfy this
        // one.
        const size_t logged = log_.Text().size();
        QvString result;
        EXPECT_EQ(c.result,
                  DoSpeedTest(&result, 10240, "https://ul001.example.com", kCvt, &dataCentre_))
            << c.line;
        EXPECT_EQ(c.posts, dataCentre_.posts.size()) << c.line;
        EXPECT_NE(std::string::npos, log_.Text().find(c.line, logged)) << c.line;
        // The repost is timed alone: 10,240 bytes in 10 ms give 8192, whereas both posts together,
        // 20 ms, would give 4096. A failure leaves "0".
        EXPECT_EQ(c.result ? "8192" : "0", std::string(result.GetCStr())) << c.line;
    }
}

// With null address and cvt, an upload target from the JSON wins over the host information reply.
// When no usable target comes back, the test goes on with the address in syncReply, ul002.
TEST_F(QvSpeedTestTest, WithoutAnAddressTheDataCentreNamesOne) {
    dataCentre_.targets =
        "{\"uploadTargets\": [{\"cvt\": \"c003_v0000003_t0003\", \"url\": "
        "\"https://ul003.example.com/\"}]}";
    QvString result;
    ASSERT_TRUE(DoSpeedTest(&result, 10240, nullptr, nullptr, &dataCentre_));
    EXPECT_EQ("https://ul003.example.com/api/speed_test_to_vault",
              dataCentre_.posts.back().address);
    // The cvt ends the fguid, starting at offset 64; substr throws if the fguid is shorter.
    EXPECT_EQ("c003_v0000003_t0003", dataCentre_.posts.back().fguid.substr(64));
    // 23 is the length of the expected ending.
    EXPECT_EQ("api2/get_r5_upload_urls",
              dataCentre_.targetsUrl.substr(dataCentre_.targetsUrl.size() - 23));

    struct Case {
        std::string targets;
        std::string token;
        const char* line;
    } fallbacks[] = {
        {"{\"uploadTargets\": [{\"cvt\": \"short\", \"url\": \"https://x/\"}]}", "token-123",
         "foundSolidAnswerFromJson FALSE, json_cvt=short"},
        {"{\"other\": []}", "token-123", "no uploadTargets in reply of get_r5_upload_urls"},
        {"", "token-123", "Get_DeskPlan_UploadUrlsFromR7_API_server_BB returned false"},
        {"", "", "could not get qv_auth_token, so not using new get_r5_upload_urls"},
    };
    for (const Case& c : fallbacks) {
        dataCentre_.targets = c.targets;
        dataCentre_.token_ = c.token;
        ASSERT_TRUE(DoSpeedTest(&result, 10240, nullptr, nullptr, &dataCentre_)) << c.line;
        EXPECT_EQ("https://ul002.example.com/api/speed_test_to_vault",
                  dataCentre_.posts.back().address)
            << c.line;
        EXPECT_NE(std::string::npos, log_.Text().find(c.line)) << c.line;
    }
    // The last fallback had an empty token, and the post still goes out, with "none" in its place.
    EXPECT_EQ("none", dataCentre_.posts.back().token);
}

// The default targets are empty, so address and cvt can come only from the host information reply,
// and each case spoils that reply in one way.
TEST_F(QvSpeedTestTest, AHostInformationExchangeThatFailsOrSaysTooLittleStopsTheTest) {
    struct Case {
        bool syncSucceeds;
        const char* reply;
        const char* line;
    } cases[] = {
        {false, "", "synchostinfo says we are offlinestopping for now, will restart later."},
        {true, "<reply qv_upload_url=\"https://u/\" />",
         "ERROR: DoSpeedTest - synchostinfo XML did not contain qv_cvt."},
        {true, "<reply qv_cvt=\"c1\" qv_upload_url=\"https://u/\" />",
         "ERROR: DoSpeedTest - synchostinfo XML returned BAD qv_cvt=c1"},
        {true, "<reply qv_cvt=\"c002_v0000002_t0002\" />",
         "ERROR: DoSpeedTest - synchostinfo XML did not contain qv_upload_url."},
    };
    for (const Case& c : cases) {
        dataCentre_.syncSucceeds = c.syncSucceeds;
        dataCentre_.syncReply = c.reply;
        QvString result;
        EXPECT_FALSE(DoSpeedTest(&result, 10240, nullptr, nullptr, &dataCentre_)) << c.line;
        EXPECT_NE(std::string::npos, log_.Text().find(c.line)) << c.line;
    }
    // Checked once for all cases, as nothing clears the posts between them.
    EXPECT_TRUE(dataCentre_.posts.empty());
}

}  // namespace
