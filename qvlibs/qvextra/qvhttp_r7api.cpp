// QvHttp: the cloud storage API apart from signing in: the two generic JSON
// POSTs every call goes through, the bucket and file calls with their
// paging, file information, and the upload of one file with its checks.
#include <string>
#include <string_view>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttpjson.h"
#include "qvhttp_r7api.h"
#include "qvhttptransfer.h"
#include "text/qvutil.h"

namespace {

constexpr int kListingTimeoutMillis = 3600000;
constexpr int kHideOrDeleteTimeoutMillis = 300000;
constexpr long kFileInfoTimeoutSeconds = 300;
constexpr long kUploadTimeoutSeconds = 3780;
constexpr int kMaxFileCount = 1000;
// The file id a dry run answers with.
constexpr char kDryRunFileId[] =
    "4_z000000000000000000000000_f0000000000000001_d20151024_m161114_c001_v0001001_t0001";

// One POST of a body read from memory, as every request of this file makes
// it. Answered: the body reaches *response when a status arrived and
// *status holds the status. Not answered: the failure line is logged (and
// kept in *failureLine when given).
struct R7Post {
    QvString url;
    QvHttpTimeout timeout;
    const char* userAgent = kQvHttpUserAgent;
    const char* failureTag = "";
    std::vector<QvString> headers;
};

bool PostFromRam(const R7Post& post, const unsigned char* body, int64_t length, QvString* response,
                 long* status, std::string* failureLine = nullptr) {
    QvHttpTransfer transfer;
    if (!transfer.IsValid()) {
        if (failureLine != nullptr)
            *failureLine = "curl_easy_init_failed";
        return false;
    }
    transfer.SetOptionBlock(post.url.GetCStr(), post.timeout, post.userAgent);
    QvHttpRamReadData source{body, length, 0};
    transfer.SetPostBodyFromRam(&source);
    for (const QvString& header : post.headers)
        transfer.AddHeader(header.GetCStr());
    if (!transfer.Perform()) {
        std::string line = transfer.FailureLine(post.failureTag);
        QvLog(line.c_str());
        if (failureLine != nullptr)
            *failureLine = std::move(line);
        return false;
    }
    transfer.DeliverBody(response);
    *status = transfer.ResponseCode();
    return true;
}

bool PostJson(const R7Post& post, const QvString* body, QvString* response, long* status) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(body->GetCStr());
    return PostFromRam(post, bytes, body->GetLength(), response, status);
}

QvString TrimmedUrl(const QvString* url) {
    QvString trimmed(url);
    trimmed.RemoveTrailingSlash();
    return trimmed;
}

// Writes the body of a call; logs and gives false when it cannot be sent.
bool WriteBody(const char* call, const QvHttpJson& fields, QvString* body) {
    if (QvHttpWriteJsonBody(fields, body))
        return true;
    QvLogPrintf("ERROR: %s - a value of the request is not UTF-8, nothing sent", call);
    return false;
}

// A bucket or file call: the fields POSTed to the API address + "/" + path
// with the account token.
bool AccountCall(const char* call, const QvString* apiUrl, const char* path,
                 const QvString* accountAuthToken, const QvHttpJson& fields, QvString* response,
                 int timeoutMillis) {
    if (response == nullptr)
        return false;
    response->Clear();
    QvString body;
    if (apiUrl == nullptr || !WriteBody(call, fields, &body))
        return false;
    const QvString url = QvHttpUrlWithPath(apiUrl->GetCStr(), path);
    return QvHttp::R7_MakeAccountAuthorizedNetworkApiCall(&url, accountAuthToken, &body, response,
                                                          timeoutMillis);
}

// "ERROR", "{", three blanks and "errInfo" with the message, "}".
void SetUploadErrorText(QvString* response, const char* message) {
    response->Format("ERROR\n{\n   \"errInfo\": \"%s\"\n}", message);
}

// The reason a name cannot be stored under, or null when it can.
std::string RefusedNameReason(const QvString* name) {
    const std::string text(name->GetCStr(), static_cast<size_t>(name->GetLength()));
    if (!text.empty() && text.front() == '/')
        return "QvHttp::R7_upload_file failed because dstFileName started with a forward slash "
               "(/): " +
               text;
    if (!text.empty() && text.back() == '/')
        return "QvHttp::R7_upload_file failed because dstFileName ended with a forward slash "
               "(/): " +
               text;
    for (unsigned char c : text) {
        if (c == 0)
            return "QvHttp::R7_upload_file failed because embedded NULL char in dstFileName";
        if (c < 32)
            return "QvHttp::R7_upload_file failed because embedded char below ascii 32 in "
                   "dstFileName";
        if (c == '\\')
            return "QvHttp::R7_upload_file failed because dstFileName contains a backslash: " +
                   text;
        if (c == 127)
            return "QvHttp::R7_upload_file failed because dstFileName contains ascii 127 (DEL): " +
                   text;
    }
    return "";
}

}  // namespace

QvString QvHttpUrlWithPath(const char* address, const char* path) {
    QvString url(address != nullptr ? address : "");
    url.RemoveTrailingSlash();
    url.Append("/");
    url.Append(path);
    return url;
}

void QvHttpR7FileNameHeaderValue(const QvString* name, QvString* value) {
    QvUtil::UrlEncode(name->GetCStr(), value);
    value->ReplaceAll(0, "%2f", "/");
}

void QvHttpR7NextPageValue(const QvString* reply, const char* key, QvString* value) {
    value->Clear();
    const std::string_view text(reply->GetCStr(), static_cast<size_t>(reply->GetLength()));
    const size_t at = text.rfind("\"" + std::string(key) + "\": ");
    if (at != std::string_view::npos)
        QvFile::GetUniqueStrAttrFromJsonSnippet(reply->GetCStr() + at, key, value);
}

bool QvHttpR7UploadConfirmed(long status, const QvString* localSha1, QvString* reply) {
    if (status != 200 || reply->GetLength() < 40)
        return false;
    QvString echoed;
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(reply, "contentSha1", &echoed)) {
        reply->Insert(0, "ERROR\n{\n    \"errInfo\": \"contentSha1_mismatch\"\n} ");
        return false;
    }
    return echoed.GetLength() == localSha1->GetLength() && echoed.EqualsNoCase(localSha1);
}

namespace {

// The two generic calls: the body POSTed from memory to the URL (one
// trailing "/" or "\" removed), true when the API answered 200.
bool GenericCall(const QvString* url, const QvString* body, QvString* response, int timeoutMillis,
                 const char* userAgent, const char* failureTag, const char* authorization) {
    if (response == nullptr)
        return false;
    response->Clear();
    if (url == nullptr || body == nullptr)
        return false;
    R7Post post;
    post.url = TrimmedUrl(url);
    post.timeout = QvHttpTimeout::FromMilliseconds(timeoutMillis);
    post.userAgent = userAgent;
    post.failureTag = failureTag;
    if (authorization != nullptr)
        post.headers.emplace_back("Authorization: %s", authorization);
    long status = -1;
    return PostJson(post, body, response, &status) && status == 200;
}

}  // namespace

bool QvHttp::R7_MakeNetworkApiCall(const QvString* url, const QvString* body, QvString* response,
                                   int timeoutMillis, const char* authorization) {
    return GenericCall(url, body, response, timeoutMillis, kQvHttpUserAgent,
                       "QvHttp::R7_MakeNetworkApiCall PARTIAL_FILE_r7_NETWORK_API", authorization);
}

bool QvHttp::R7_MakeAccountAuthorizedNetworkApiCall(const QvString* url,
                                                    const QvString* accountAuthToken,
                                                    const QvString* body, QvString* response,
                                                    int timeoutMillis) {
    // The header goes out also with an empty token.
    return GenericCall(url, body, response, timeoutMillis, kQvHttpAccountUserAgent,
                       "QvHttp::R7_MakeAccountAuthorizedNetworkApiCall PARTIAL_FILE_r7_NETWORK_API",
                       accountAuthToken != nullptr ? accountAuthToken->GetCStr() : "");
}

bool QvHttp::R7_create_bucket(const QvString* apiUrl, const QvString* accountId,
                              const QvString* accountAuthToken, const QvString* bucketName,
                              const char* bucketType, QvString* response, int timeoutMillis) {
    QvHttpJson fields;
    fields["accountId"] = QvHttpJsonText(accountId);
    fields["bucketName"] = QvHttpJsonText(bucketName);
    fields["bucketType"] = bucketType != nullptr ? bucketType : "";
    return AccountCall("QvHttp::R7_create_bucket", apiUrl, kQvR7CreateBucketPath, accountAuthToken,
                       fields, response, timeoutMillis);
}

bool QvHttp::R7_list_buckets(const QvString* apiUrl, const QvString* accountId,
                             const QvString* accountAuthToken, QvString* response,
                             int timeoutMillis) {
    QvHttpJson fields;
    fields["accountId"] = QvHttpJsonText(accountId);
    return AccountCall("QvHttp::R7_list_buckets", apiUrl, kQvR7ListBucketsPath, accountAuthToken,
                       fields, response, timeoutMillis);
}

bool QvHttp::R7_get_upload_url(const QvString* apiUrl, const QvString* bucketId,
                               const QvString* accountAuthToken, QvString* response,
                               int timeoutMillis) {
    QvHttpJson fields;
    fields["bucketId"] = QvHttpJsonText(bucketId);
    return AccountCall("QvHttp::R7_get_upload_url", apiUrl, kQvR7GetUploadUrlPath, accountAuthToken,
                       fields, response, timeoutMillis);
}

bool QvHttp::R7_list_file_versions(const QvString* apiUrl, const QvString* bucketId,
                                   const QvString* accountAuthToken, QvString* startFileName,
                                   QvString* startFileId, QvString* response) {
    if (startFileName == nullptr || startFileId == nullptr) {
        if (response != nullptr)
            response->Clear();
        return false;
    }
    auto textOrNull = [](const QvString* value) {
        return value->IsEmpty() ? QvHttpJson(nullptr) : QvHttpJsonText(value);
    };
    QvHttpJson fields;
    fields["bucketId"] = QvHttpJsonText(bucketId);
    fields["startFileName"] = textOrNull(startFileName);
    fields["startFileId"] = textOrNull(startFileId);
    fields["maxFileCount"] = kMaxFileCount;
    if (!AccountCall("QvHttp::R7_list_file_versions", apiUrl, kQvR7ListFileVersionsPath,
                     accountAuthToken, fields, response, kListingTimeoutMillis)) {
        return false;
    }
    QvHttpR7NextPageValue(response, "nextFileId", startFileId);
    QvHttpR7NextPageValue(response, "nextFileName", startFileName);
    return true;
}

bool QvHttp::R7_list_file_names(const QvString* apiUrl, const QvString* bucketId,
                                const QvString* accountAuthToken, QvString* startFileName,
                                QvString* response) {
    if (startFileName == nullptr) {
        if (response != nullptr)
            response->Clear();
        return false;
    }
    QvHttpJson fields;
    fields["bucketId"] = QvHttpJsonText(bucketId);
    fields["startFileName"] = QvHttpJsonText(startFileName);
    fields["maxFileCount"] = kMaxFileCount;
    if (!AccountCall("QvHttp::R7_list_file_names", apiUrl, kQvR7ListFileNamesPath, accountAuthToken,
                     fields, response, kListingTimeoutMillis)) {
        startFileName->Clear();
        return false;
    }
    QvHttpR7NextPageValue(response, "nextFileName", startFileName);
    return true;
}

bool QvHttp::R7_hide_file(const QvString* apiUrl, const QvString* bucketId,
                          const QvString* accountAuthToken, const QvString* fileName,
                          QvString* response) {
    QvHttpJson fields;
    fields["bucketId"] = QvHttpJsonText(bucketId);
    fields["fileName"] = QvHttpJsonText(fileName);
    return AccountCall("QvHttp::R7_hide_file", apiUrl, kQvR7HideFilePath, accountAuthToken, fields,
                       response, kHideOrDeleteTimeoutMillis);
}

bool QvHttp::R7_delete_file_version(const QvString* apiUrl, const QvString* fileId,
                                    const QvString* accountAuthToken, const QvString* fileName,
                                    QvString* response) {
    QvHttpJson fields;
    fields["fileId"] = QvHttpJsonText(fileId);
    fields["fileName"] = QvHttpJsonText(fileName);
    return AccountCall("QvHttp::R7_delete_file_version", apiUrl, kQvR7DeleteFileVersionPath,
                       accountAuthToken, fields, response, kHideOrDeleteTimeoutMillis);
}

bool QvHttp::R7_get_file_info(const char* url, const QvString* accountAuthToken,
                              const QvString* fileId, QvString* response, long* httpStatus) {
    if (httpStatus != nullptr)
        *httpStatus = -1;
    if (url == nullptr || accountAuthToken == nullptr || fileId == nullptr || response == nullptr)
        return false;
    response->Clear();
    QvHttpJson fields;
    fields["fileId"] = QvHttpJsonText(fileId);
    QvString body;
    if (!WriteBody("QvHttp::R7_get_file_info", fields, &body))
        return false;
    R7Post post;
    post.url = url;
    post.timeout = QvHttpTimeout::FromSeconds(kFileInfoTimeoutSeconds);
    post.userAgent = kQvHttpAccountUserAgent;
    post.failureTag = "QvHttp::R7_get_file_info PARTIAL_FILE_8XWQ";
    post.headers.emplace_back("Authorization: %s", accountAuthToken->GetCStr());
    long status = -1;
    if (!PostJson(post, &body, response, &status))
        return false;
    if (httpStatus != nullptr)
        *httpStatus = status;
    const bool answeredAsExpected =
        status == 200 || status == 400 || status == 401 || status == 500;
    return QvString(url).StartsWithNoCase("http") && answeredAsExpected;
}

bool QvHttp::R7_upload_file(bool dryRun, const char* uploadUrl, const char* uploadAuthToken,
                            const unsigned char* data, int64_t length, int64_t srcCreatedMillis,
                            int64_t srcLastModifiedMillis, const QvString* dstFileName,
                            const char* contentType, QvString* response) {
    if (response == nullptr)
        return false;
    response->Clear();
    const QvString noName;
    const QvString* name = dstFileName != nullptr ? dstFileName : &noName;
    const std::string refusal = RefusedNameReason(name);
    if (!refusal.empty()) {
        QvLog(refusal.c_str());
        SetUploadErrorText(response, refusal.c_str());
        return false;
    }
    if (dryRun) {
        response->Format("DRYRUN\n{\n   \"fileId\": \"%s\"\n}", kDryRunFileId);
        return true;
    }
    if (data == nullptr || length < 0)
        length = 0;

    QvString sha1;
    QvUtil::Sha1HexOfLargeBuffer(data, &sha1, length);
    QvString nameValue;
    QvHttpR7FileNameHeaderValue(name, &nameValue);
    R7Post post;
    post.url = uploadUrl != nullptr ? uploadUrl : "";
    post.url.RemoveTrailingSlash();
    post.timeout = QvHttpTimeout::FromSeconds(kUploadTimeoutSeconds);
    post.userAgent = kQvHttpAccountUserAgent;
    post.failureTag = "QvHttp::R7_upload_file PARTIAL_FILE_UPLOAD";
    post.headers.emplace_back("Authorization: %s",
                              uploadAuthToken != nullptr ? uploadAuthToken : "");
    post.headers.emplace_back("X-Qv-File-Name: %s", nameValue.GetCStr());
    post.headers.emplace_back("X-Qv-Info-src_created_millis: %lld",
                              static_cast<long long>(srcCreatedMillis));
    post.headers.emplace_back("X-Qv-Info-src_last_modified_millis: %lld",
                              static_cast<long long>(srcLastModifiedMillis));
    post.headers.emplace_back("Content-Type: %s", contentType != nullptr ? contentType : "");
    post.headers.emplace_back("X-Qv-Content-Sha1: %s", sha1.GetCStr());

    long status = -1;
    std::string failureLine;
    if (!PostFromRam(post, data, length, response, &status, &failureLine)) {
        SetUploadErrorText(response, failureLine.c_str());
        return false;
    }
    return QvHttpR7UploadConfirmed(status, &sha1, response);
}
