/*
 * Tests the response base class without any network: replies are given as literal text, and the
 * return values, the error record and the log are checked. The fixture gives each test a fresh
 * sandbox and response. Callback tests pass results through a global counter, because the callback
 * is a plain function pointer.
 */
#include "api/base/response/responseapibase.h"

#include <gtest/gtest.h>

#include "restapipp_test_support.h"
#include "utils/httpstatus.h"

namespace restapipp {
namespace {

class ResponseApiBaseTest : public ::testing::Test {
protected:
    // Declared before the response, so it is built first and destroyed last, and the sandbox
    // exists as long as the response does.
    RestapiSandbox sandbox_;
    ResponseApiBase response_;
};

TEST_F(ResponseApiBaseTest, RecognisesASessionTimeout) {
    struct Case {
        const char* reply;
        bool timedOut;
    };
    // The match is exact, so a capital letter or a trailing space is enough to make it fail, and
    // an array holding the word does not count.
    const Case cases[] = {
        {R"({"message": "timeout"})", true},
        {R"({"message": "Timeout"})", false},
        {R"({"message": "timeout "})", false},
        {R"({"status": 401})", false},
        {R"({"message": 5})", false},
        {"[\"timeout\"]", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(response_.CheckForTimeoutInServerResponse(c.reply), c.timedOut) << c.reply;
    }
}

// A status other than 200 must reach the return value and the record alike, with the reply's
// message as param.
TEST_F(ResponseApiBaseTest, TakesTheServersErrorFromTheReply) {
    EXPECT_EQ(
        response_.GetErrorCodeFromServerResponse(R"({"status": 401, "message": "bad token"})"),
        401);
    EXPECT_EQ(response_.error.kind, kErrorHttpResponse);
    EXPECT_EQ(response_.error.code, 401);
    EXPECT_EQ(response_.error.param, "bad token");
    EXPECT_EQ(response_.error.description, GetHttpStatusText(401));
}

// A reply the model rejected is never a success: an HTML page, an empty
// reply or a 200 without the model's data all fail with 118.
TEST_F(ResponseApiBaseTest, NeverCountsARejectedReplyAsSuccess) {
    const char* replies[] = {"<html><body>Bad gateway</body></html>", "", R"({"status": 200})",
                             R"({"unrelated": true})", "[1]"};
    for (const char* reply : replies) {
        // A new object for each reply, because an error record left by the previous one would be
        // kept and hide a missing fallback.
        ResponseApiBase response;
        EXPECT_EQ(response.GetErrorCodeFromServerResponse(reply), kResultUnknownError) << reply;
        EXPECT_EQ(response.error.kind, kErrorNetwork) << reply;
        EXPECT_EQ(response.error.code, kResultUnknownError);
        EXPECT_EQ(response.error.description, "Unknown error (all other cases)");
    }
}

TEST_F(ResponseApiBaseTest, KeepsTheErrorTheModelFound) {
    response_.error.Set(kErrorHttpResponse, 500, "server said", "invalid_pek");
    // This reply has no status, so the record set above must survive unchanged and supply the 500.
    EXPECT_EQ(response_.GetErrorCodeFromServerResponse(R"({"message": "x"})"), 500);
    EXPECT_EQ(response_.error.param, "invalid_pek");
}

// The status member is present but is text: it reads as 0, which differs from 200 and fills the
// record, yet 0 may not be returned as a failure code.
TEST_F(ResponseApiBaseTest, KeepsARecordOfAStatusThatIsNoNumber) {
    EXPECT_EQ(response_.GetErrorCodeFromServerResponse(R"({"status": "401"})"),
              kResultUnknownError);
    EXPECT_EQ(response_.error.kind, kErrorHttpResponse);
    EXPECT_EQ(response_.error.code, 0);
}

TEST_F(ResponseApiBaseTest, LogsOneErrorForAReplyThatIsNoJson) {
    response_.GetErrorCodeFromServerResponse("<html/>");
    const std::string log = sandbox_.AppLog();
    EXPECT_NE(log.find("failed to parse json, json:<html/>, exception: stdin:1:1: error: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("func:ResponseApiBase::GetErrorCodeFromServerResponse"), std::string::npos);
    // The snapshot shows that the empty text adds nothing to this log; it holds only while the
    // function's debug records stay out of it.
    const std::string before = sandbox_.AppLog();
    EXPECT_FALSE(response_.CheckForTimeoutInServerResponse(""));
    EXPECT_EQ(sandbox_.AppLog(), before);
}

TEST_F(ResponseApiBaseTest, ResetKeepsWhereTheCallWent) {
    response_.url = "https://h/x";
    response_.logWriterIndex = 3;
    response_.error.Set(kErrorNetwork, 28, "timeout", "https://h/x");
    response_.rawReply = "body";
    // Both flags are set to the opposite of their reset values, so the checks below cannot pass by
    // accident.
    response_.keepRawReply = false;
    response_.servedFromCache = true;
    response_.ResetStatus();
    EXPECT_EQ(response_.error.kind, 0);
    EXPECT_EQ(response_.error.code, 0);
    EXPECT_TRUE(response_.error.description.empty());
    EXPECT_TRUE(response_.error.param.empty());
    EXPECT_TRUE(response_.rawReply.empty());
    EXPECT_TRUE(response_.keepRawReply);
    EXPECT_FALSE(response_.servedFromCache);
    EXPECT_EQ(response_.url, "https://h/x");
    EXPECT_EQ(response_.logWriterIndex, 3);
}

int g_notified = 0;
void Completed(const CallCompletedArgs& args) {
    // Adds the number behind context, so the total shows both how often the callback ran and which
    // context it was given.
    g_notified += *static_cast<int*>(args.context);
    EXPECT_EQ(args.kind, kCallbackCallCompleted);
    EXPECT_STREQ(args.replyBody, "reply");
}

TEST_F(ResponseApiBaseTest, CopiesItsCallbackWithIt) {
    int weight = 10;
    g_notified = 0;
    EXPECT_TRUE(response_.RegisterCallback(Completed, &weight));
    // The second registration is refused; had it replaced the first, the null context would be
    // dereferenced in Completed.
    EXPECT_FALSE(response_.RegisterCallback(Completed, nullptr));
    response_.rawReply = "raw";
    ResponseApiBase copy;
    copy = response_;
    EXPECT_EQ(copy.rawReply, "raw");
    // The copy already holds a callback, so its slot is taken as well.
    EXPECT_FALSE(copy.RegisterCallback(Completed, nullptr));
    CallCompletedArgs args;
    args.replyBody = "reply";
    copy.NotifyCallCompleted(args);
    // One notification with weight 10 gives 10; a second run would give 20.
    EXPECT_EQ(g_notified, 10);
    copy.Clear();
    copy.NotifyCallCompleted(args);
    EXPECT_EQ(g_notified, 10);
    // Clear emptied the slot, so registering works again.
    EXPECT_TRUE(copy.RegisterCallback(Completed, &weight));
}

// Covers the server part by itself: the path given at construction, the client's text for code
// 127, and a null path read as empty.
TEST(ApiBaseServerInfoTest, SetsTheClientsOwnNetworkError) {
    ApiBaseServerInfo info("api2/list_r5_computers");
    EXPECT_EQ(info.apiPath, "api2/list_r5_computers");
    info.SetNetworkError(127);
    EXPECT_EQ(info.error.kind, kErrorNetwork);
    EXPECT_EQ(info.error.description, "Duplicate request pending");
    EXPECT_EQ(ApiBaseServerInfo(nullptr).apiPath, "");
}

}  // namespace
}  // namespace restapipp
