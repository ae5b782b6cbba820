/*
 * Checks the texts of trace records and the masking of secrets, mostly by comparing whole strings,
 * so a changed space or line end fails a test. The formatters are called directly on the
 * process-wide registry inside a sandbox that supplies the clock and the log folder. One test goes
 * the whole way: Init, a traced id and the elements are set first, then calls are traced and the
 * file is read back. Expected record headers are built with the registry's own FormatRecordHeader
 * where the time itself is not under test.
 */
#include "utils/traceutils.h"

#include <gtest/gtest.h>

#include "api/base/api/apicalltraces.h"
#include "qvprocessid.h"
#include "restapipp_test_support.h"
#include "utils/secretmask.h"

namespace restapipp {
namespace {

TEST(TraceApiTableTest, NamesEveryApi) {
    EXPECT_EQ(TraceUtils::GetApiDisplayName(8),
              "api2/user_r5_build_file_tree, Action: folders_and_files");
    EXPECT_EQ(TraceUtils::GetApiDisplayName(8, " / "),
              "api2/user_r5_build_file_tree / folders_and_files");
    // Id 3 is the gap in the id table and gives an empty name. Id 5 has a path but no action, so
    // no separator follows it.
    EXPECT_EQ(TraceUtils::GetApiDisplayName(3), "");
    EXPECT_EQ(TraceUtils::GetApiDisplayName(5), "api2/list_r5_computers");
    // Id 17 has no action, so "anything" is ignored. The tree path is shared by several ids and
    // needs its action: "load_tree" picks 7, while an empty action matches none and gives -1.
    EXPECT_EQ(TraceUtils::GetApiIdFromPathAndAction("download_file", "anything"), 17);
    EXPECT_EQ(TraceUtils::GetApiIdFromPathAndAction("api2/user_r5_build_file_tree", "load_tree"),
              7);
    EXPECT_EQ(TraceUtils::GetApiIdFromPathAndAction("api2/user_r5_build_file_tree", ""), -1);
    EXPECT_EQ(TraceUtils::GetApiIdFromPathAndAction("r7api/v1/r7_create_session", ""), 2);
    // Both start non-null, so the check on path proves that a failed lookup overwrites its output.
    // A null output makes even the valid id 1 fail.
    const char* path = "x";
    const char* action = "x";
    EXPECT_FALSE(TraceUtils::GetApiPathAndAction(3, &path, &action));
    EXPECT_EQ(path, nullptr);
    EXPECT_FALSE(TraceUtils::GetApiPathAndAction(1, nullptr, &action));
    EXPECT_TRUE(TraceUtils::GetApiPathAndAction(16, &path, &action));
    EXPECT_STREQ(action, "user_r5_candidate_list_status");
    EXPECT_EQ(TraceUtils::ElementsToText(0), "none");
    EXPECT_EQ(TraceUtils::ElementsToText(0x1F),
              "data_sent,data_received,summary,curl_command,stats");
}

class TraceFormatTest : public ::testing::Test {
protected:
    // Declared before the registry reference, so the sandbox is already in place when GetInstance
    // runs, which may be the first use of the registry.
    RestapiSandbox sandbox_;
    TraceUtils& traces_ = TraceUtils::GetInstance();
};

TEST_F(TraceFormatTest, HeadsEveryRecordWithTimeProcessThreadAndElement) {
    // The 42 comes back as the milliseconds, .042; the time argument 0 makes the header take the
    // current time.
    sandbox_.Host().Clock().Advance(42);
    EXPECT_EQ(traces_.FormatRecordHeader(kTraceDataSent, 0),
              "2024-02-29 12:34:56.042 pid:" + RestapiSandbox::ProcessIdText() +
                  " tid:" + std::to_string(QvGetCurrentThreadId()) +
                  " element:data_sent");
}

TEST_F(TraceFormatTest, FormatsTheRequestWithItsHeadersAndBody) {
    EXPECT_EQ(traces_.FormatRequestData("https://h", "api2/x", "A: 1\r\nB: 2\r\n\r\n", "{}"),
              "\nHost: https://h\nEndpoint: api2/x\n"
              "Headers:\n======== >>> Begin\nA: 1\nB: 2\n======== >>> End\n"
              "Data: \n======== >>> Begin\n{}\n======== >>> End\n");
    // Without headers the whole Headers block is replaced by one blank line, but the Data block
    // stays even for an empty body.
    EXPECT_EQ(traces_.FormatRequestData("h", "e", "", ""),
              "\nHost: h\nEndpoint: e\n\nData: \n======== >>> Begin\n\n======== >>> End\n");
}

TEST_F(TraceFormatTest, BuildsAOneLineCurlCommand) {
    // The line feed and the tab each turn into one space, hence two spaces after the opening
    // brace, and the body's quotes are escaped for the shell argument. The credential shows only
    // as a masked header.
    const std::string post = traces_.BuildCurlCommand("https://h/x", kCurlOptionPost,
                                                      "{\n\t\"a\": \"b\"\n}", "secret-token", "");
    EXPECT_EQ(post,
              "Curl command:\n======== >>> Begin\n"
              "curl -X\"POST\"  \"https://h/x\" -d\"{  \\\"a\\\": \\\"b\\\" }\" "
              "-H\"Authorization: xXxXxXx\"\n======== >>> End\n");
    // GET writes no -X, which leaves two spaces after "curl", and an empty body or credential adds
    // no option.
    EXPECT_EQ(traces_.BuildCurlCommand("https://h/x", kCurlOptionHttpGet, "", "", ""),
              "Curl command:\n======== >>> Begin\ncurl  \"https://h/x\"\n======== >>> End\n");
    EXPECT_NE(traces_.BuildCurlCommand("u", kCurlOptionPut, "", "", "77")
                  .find("curl -X\"PUT\"  \"u\" -H\"Account-Id: 77\""),
              std::string::npos);
}

TEST_F(TraceFormatTest, EndsTheReplyBodyWithALineFeed) {
    // The header holds milliseconds, so the comparison needs the clock to stand still between this
    // call and those of FormatData.
    const std::string header = traces_.FormatRecordHeader(kTraceDataReceived, 0);
    EXPECT_EQ(traces_.FormatData("", "{\"a\": 1}"),
              header + "\n\nData:\n======== <<< Begin\n{\"a\": 1}\n======== <<< End\n");
    // An empty body adds no line feed of its own, so the End mark directly follows Begin.
    EXPECT_EQ(traces_.FormatData("", ""),
              header + "\n\nData:\n======== <<< Begin\n======== <<< End\n");
}

TEST_F(TraceFormatTest, WritesTheResultLineWithLibcurlsText) {
    // 28 is libcurl's CURLE_OPERATION_TIMEDOUT; the text is expected word for word from libcurl.
    EXPECT_EQ(traces_.FormatResultLine("https://h/x", 28),
              traces_.FormatRecordHeader(kTraceSummary, 0) +
                  "\nR: 28 - Timeout was reached <https://h/x>\n");
}

TEST_F(TraceFormatTest, MasksEverySecretOfACall) {
    const std::string request =
        R"({"credentials": {"credentialsType": "sms", "code": "123456", "password": "hunter2"},)"
        R"( "authToken": "tok-abc", "hexPek": "70656b", "passphrase": "pp"})";
    // "code" is a secret in the request but an error name in the reply, so "invalid_pek" must stay
    // readable. The token here is a number, to show that unquoted values are masked too.
    const std::string reply = R"({"authToken": "tok-def", "code": "invalid_pek", "token": 5})";
    std::string traced = traces_.FormatRequestData("h", "e",
                                                   "Authorization: Basic dXNlcjpwdw==\r\n"
                                                   "Set-Cookie: sid=cookie-1\r\n",
                                                   request) +
                         traces_.BuildCurlCommand("u", kCurlOptionPost, request, "tok-abc", "") +
                         traces_.FormatData("Set-Cookie: sid=cookie-2\r\n", reply);
    for (const char* secret : {"123456", "hunter2", "tok-abc", "tok-def", "70656b", "\"pp\"",
                               "dXNlcjpwdw", "cookie-1", "cookie-2", "\"token\": 5"}) {
        EXPECT_EQ(traced.find(secret), std::string::npos) << secret << " in\n" << traced;
    }
    EXPECT_NE(traced.find("\"code\": \"invalid_pek\""), std::string::npos) << traced;
    EXPECT_NE(traced.find("\"credentialsType\": \"sms\""), std::string::npos);
}

TEST_F(TraceFormatTest, WritesTracesOfTracedCallsOnlyAfterTheStartBanner) {
    traces_.Init();
    // Only this id is added, so the later call with kApiListR5Computers must leave no record.
    traces_.AddTracedApi(kApiR7PresentCredentials);
    traces_.SetElements(kTraceDefaultElements);
    TraceCallRequest(0, kApiR7PresentCredentials, "https://h", "r7api/v1/r7_present_credentials",
                     "", R"({"password": "hunter2"})", "https://h/r7api/v1/r7_present_credentials",
                     kCurlOptionPost, "tok", "");
    TraceCallReply(0, kApiR7PresentCredentials, "https://h/x", 0, "", R"({"authToken": "t9"})");
    TraceCallRequest(0, kApiListR5Computers, "https://h", "api2/list_r5_computers", "", "{}", "u",
                     kCurlOptionPost, "", "");
    // The file name carries the sandbox's date and hour, 2024-02-29 and 12. The text is expected
    // with "\r\n" although the formatters return "\n".
    const std::string trace = sandbox_.Read(std::string(RestapiSandbox::kLogFolder) +
                                            "\\qvrecover_20240229_12.trace.log");
    EXPECT_EQ(trace.find(std::string(100, '#')), 0u) << trace;
    EXPECT_NE(trace.find("element:data_sent\r\n\r\nHost: https://h\r\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("element:curl_command"), std::string::npos);
    EXPECT_NE(trace.find("R: 0 - No error <https://h/x>"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("list_r5_computers"), std::string::npos);
    EXPECT_EQ(trace.find("hunter2"), std::string::npos);
    EXPECT_EQ(trace.find("t9"), std::string::npos);
}

TEST(SecretMaskTest, MasksValuesOfSecretMembersAndHeaders) {
    struct Case {
        const char* text;
        const char* masked;
    };
    // The cases pin where a masked value ends: an escaped quote does not end it, a number ends at
    // the comma, a header value at the line end or, inside a curl argument, at the quote. A string
    // left open is masked to the end of the text. Member names must match whole, so "authTokenX"
    // is kept, and "code" as a value is no member name.
    const Case cases[] = {
        {R"({"password": "a\"b"})", R"({"password": "xXxXxXx"})"},
        {R"({"code":123456,"x":1})", R"({"code":xXxXxXx,"x":1})"},
        {R"({"message": "code"})", R"({"message": "code"})"},
        {"authorization: Bearer abc\nnext", "authorization: xXxXxXx\nnext"},
        {"-H\"Authorization: Basic x\"", "-H\"Authorization: xXxXxXx\""},
        {R"({"authTokenX": "keep"})", R"({"authTokenX": "keep"})"},
        {"no secrets", "no secrets"},
        {R"({"password": "open)", R"({"password": "xXxXxXx)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
    }
    // With false as second argument the "code" member is left as it is, which suits replies, where
    // it names an error.
    EXPECT_EQ(MaskSecrets(R"({"code": "e1"})", false), R"({"code": "e1"})");
}

}  // namespace
}  // namespace restapipp
