// Uploading into a bucket of the local data centre: stored names, the
// authorization refresh, retries over the data centre's faults, and upload
// URLs on distinct pods.
#include <gtest/gtest.h>

#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7upload.h"
#include "text/qvstringvector.h"

namespace {

// A fault rule names the API path first and the fault after a colon, so a test appends
// ":status=500" or the like to this path and only uploads meet the fault.
constexpr char kUpload[] = "r7api/v1/r7_upload_file";

// Keeps one upload token and URL across the uploads of a test, because the function under test
// takes them by pointer and leaves them usable for the next file. Both start empty, so the first
// upload of a test has to fetch them unless the test fills them itself.
class QvR7UploadTest : public QvR7BucketTest {
protected:
    void SetUp() override { StartWithBucket(); }

    bool UploadText(const std::string& name, const std::string& data, int64_t modified,
                    const char* flags, QvString* error) {
        const QvString apiUrl = ApiUrl();
        return my_R7_upload_file_WithRetryAndAuthRefresh(
            accountId_, applicationKey_, apiUrl, bucketId_, &accountToken_, &uploadToken_,
            &uploadUrl_, reinterpret_cast<const unsigned char*>(data.data()),
            static_cast<int64_t>(data.size()), 1000, modified, QvString(name.c_str()),
            QvString(flags), error);
    }

    QvString uploadToken_;
    QvString uploadUrl_;
};

TEST_F(QvR7UploadTest, StoredNamesCarryTheLastModifiedSuffixUnlessSuppressed) {
    QvString error;
    // 0x12345 has five hex digits and is padded to twelve, giving "_#m000000012345#" and then
    // ".txt".
    ASSERT_TRUE(UploadText("a/b.txt", "one", 0x12345, "-rv", &error)) << Text(error) << Log();
    ASSERT_TRUE(UploadText("a/c.txt", "two", 0x12345, "-rvs", &error)) << Text(error);
    // The last dot is more than 11 characters from the end: nothing after "#".
    ASSERT_TRUE(UploadText("a/d.longextension", "three", 0xabc, "-rv", &error)) << Text(error);
    // Comparing the whole map also shows that the three uploads left no other file behind.
    EXPECT_EQ(CurrentFiles(),
              (std::map<std::string, std::string>{{"a/b.txt_#m000000012345#.txt", "one"},
                                                  {"a/c.txt", "two"},
                                                  {"a/d.longextension_#m000000000abc#", "three"}}));
    // One upload URL served all three.
    EXPECT_EQ(Log().find("successfully refreshed auth token"), std::string::npos);
}

TEST_F(QvR7UploadTest, WithEveryTokenPresentNoAuthorizationIsAsked) {
    // The pair is fetched before the faults are set, since the second fault makes
    // r7_get_upload_url answer 500.
    GetUploadUrl(bucketId_, &uploadUrl_, &uploadToken_);
    SetFault("r7api/v1/r7_authorize_account:status=500");
    SetFault("r7api/v1/r7_get_upload_url:status=500");
    QvString error;
    EXPECT_TRUE(UploadText("x.bin", "data", 1, "-s", &error)) << Text(error) << Log();
}

TEST_F(QvR7UploadTest, FailedAttemptsAuthorizeAgainAndRetry) {
    struct Case {
        const char* fault;
        const char* name;
    } const cases[] = {
        {":status=401,times=1", "after-401.txt"},     {":status=500,times=2", "after-500s.txt"},
        {":truncate,times=1", "after-truncated.txt"}, {":short,times=1", "after-short.txt"},
        {":delay=1500,times=1", "after-slow.txt"},
    };
    // Each case stores under its own name, so the count of five after the loop shows that every
    // upload got through in the end.
    for (const Case& c : cases) {
        SetFault(std::string(kUpload) + c.fault);
        QvString error;
        EXPECT_TRUE(UploadText(c.name, c.name, 1, "-s", &error)) << c.fault << Text(error);
        ClearFaults();
    }
    EXPECT_EQ(CurrentFiles().size(), 5u);
    // Every failed attempt but the slow one started over with a fresh account token.
    const std::string log = Log();
    // The cases add up to 1 + 2 + 1 + 1 + 0 = 5 failed attempts; the reply delayed by 1500 ms
    // still counts as a success.
    size_t retries = 0;
    // Each search starts one character past the last hit, so one log line is not counted twice.
    for (size_t at = log.find("WARNING: upload of file failed, trying again.  dstFileName=");
         at != std::string::npos; at = log.find("WARNING: upload of file failed", at + 1))
        ++retries;
    EXPECT_EQ(retries, 5u) << log;
    EXPECT_NE(log.find("successfully refreshed auth token"), std::string::npos);
}

TEST_F(QvR7UploadTest, AFileIdOfTheWrongLengthFailsAfterFiveAttempts) {
    // Without "times" the fault holds for every attempt, so all five get a file id of the wrong
    // length.
    SetFault(std::string(kUpload) + ":shortid");
    QvString error;
    EXPECT_FALSE(UploadText("odd.txt", "x", 1, "-s", &error));
    EXPECT_EQ(
        Text(error),
        "ERROR: failed 5 times to upload so it is a permanent failure for dstFileName=odd.txt");
    const std::string log = Log();
    EXPECT_NE(log.find("got fileId in JSON, was not formed correctly: "), std::string::npos);
    // Five pauses of 1000 ms make 5000 on the sandbox clock, so a pause follows the last attempt
    // too.
    EXPECT_GE(sandbox_.Clock().SleptMilliseconds(), 5000) << "one second after each failed attempt";
}

TEST_F(QvR7UploadTest, DryRunSendsNothing) {
    // A request that was really sent would fail here, so success together with an empty bucket
    // shows that none went out.
    SetFault(std::string(kUpload) + ":status=500");
    QvString error;
    EXPECT_TRUE(UploadText("dry.txt", "x", 1, "-rvn", &error)) << Text(error);
    EXPECT_TRUE(CurrentFiles().empty());
}

TEST_F(QvR7UploadTest, UploadUrlsComeFromDistinctPods) {
    // The first pod is listed twice: the second URL handed out lies on a pod already taken and
    // must be skipped, which puts entry 1 on the third name.
    Control("POST", "localdc/r7pods",
            R"({"pods": ["pod-000-1001-01", "pod-000-1001-01", "pod-000-1002-05"]})");
    QvStringVector urls;
    QvStringVector tokens;
    ASSERT_TRUE(
        R7_GetManyUploadUrlsAndAuthTokens(ApiUrl(), bucketId_, accountToken_, &urls, &tokens, 3))
        << Log();
    ASSERT_EQ(urls.GetCount(), 3);
    ASSERT_EQ(tokens.GetCount(), 3);
    EXPECT_TRUE(urls.GetAt(0)->StartsWith("https://pod-000-1001-01."));
    EXPECT_TRUE(urls.GetAt(1)->StartsWith("https://pod-000-1002-05.")) << urls.GetAt(1)->GetCStr();
    EXPECT_FALSE(urls.GetAt(2)->StartsWith("https://pod-000-1001-01."));
    EXPECT_NE(Text(*tokens.GetAt(0)), Text(*tokens.GetAt(1)));

    // An upload address that is no pod's fails the collection.
    Control("POST", "localdc/r7pods", R"({"pods": ["api"]})");
    EXPECT_FALSE(
        R7_GetManyUploadUrlsAndAuthTokens(ApiUrl(), bucketId_, accountToken_, &urls, &tokens, 2));
    EXPECT_NE(Log().find("ERROR: R7_GetManyUploadUrlsAndAuthTokens - bad_crazy_pod_name_A in URL "
                         "bailing: https://api."),
              std::string::npos);
    // With none wanted the call succeeds although the bad pod name is still set, and the vectors
    // end empty after earlier calls had filled them.
    EXPECT_TRUE(
        R7_GetManyUploadUrlsAndAuthTokens(ApiUrl(), bucketId_, accountToken_, &urls, &tokens, 0));
    EXPECT_EQ(urls.GetCount(), 0);
}

}  // namespace
