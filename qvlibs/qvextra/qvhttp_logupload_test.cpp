// The response header reader of the log upload's part uploads, and how a
// presigned URL appears in a log line.
#include <gtest/gtest.h>

#include <string>

#include "qvhttp.h"
#include "qvhttptransfer.h"
#include "qvsandbox.h"
#include "log/qvlogcapture_test_support.h"
#include "text/qvstring.h"

namespace {

TEST(QvHttpParseHeaderTest, NamesAreFoundInAnyLetterCaseAndKeepTheirFirstValue) {
    const QvString header(
        "HTTP/1.1 307 Temporary Redirect\r\n"
        "Location: https://f001.example/part?sig=1\r\n"
        "ETag: \"from-the-redirect\"\r\n"
        "\r\n"
        "HTTP/2 200\r\n"
        "etag: \"second\"\r\n"
        "x-amz-meta:   spaced value \t\r\n"
        ":no-name\r\n"
        "no colon here\r\n"
        "empty-value:\r\n"
        "Date: Thu, 29 Feb 2024 12:34:56 GMT\r\n");
    QvHttpHeaderMap headers;
    ASSERT_TRUE(QvHttp::ParseHttpHeader(&header, &headers));
    EXPECT_EQ(headers["eTaG"], "\"from-the-redirect\"");
    EXPECT_EQ(headers.count("ETAG"), 1u);
    EXPECT_EQ(headers["X-Amz-Meta"], "spaced value");
    EXPECT_EQ(headers["date"], "Thu, 29 Feb 2024 12:34:56 GMT") << "only the first colon divides";
    EXPECT_EQ(headers.count("empty-value"), 0u);
    EXPECT_EQ(headers.count(""), 0u);
    EXPECT_EQ(headers.size(), 4u);
}

TEST(QvHttpParseHeaderTest, NothingToReadIsRefused) {
    QvSandbox sandbox;
    QvLogCapture log(sandbox);
    QvHttpHeaderMap headers;
    const QvString empty;
    const QvString text("a: b\n");
    EXPECT_FALSE(QvHttp::ParseHttpHeader(nullptr, &headers));
    EXPECT_FALSE(QvHttp::ParseHttpHeader(&empty, &headers));
    EXPECT_FALSE(QvHttp::ParseHttpHeader(&text, nullptr));
    const std::string logged = log.Text();
    int refusals = 0;
    for (size_t at = logged.find("Called with NULL ptr or 0 Length of header");
         at != std::string::npos;
         at = logged.find("Called with NULL ptr or 0 Length of header", at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(refusals, 3) << logged;
}

TEST(QvHttpUrlForLogTest, PresignedSignatureIsMasked) {
    EXPECT_EQ(std::string(QvHttpUrlForLog("https://f.example/logupload/k/1?X-Sig=abcdef&t=1").GetCStr()),
              "https://f.example/logupload/k/1?xXxXxXx(length=16)");
    EXPECT_EQ(std::string(QvHttpUrlForLog("https://f.example/logupload/k/1").GetCStr()),
              "https://f.example/logupload/k/1");
    EXPECT_EQ(std::string(QvHttpUrlForLog(nullptr).GetCStr()), "");
}

}  // namespace
