// QvHttp: the requests of a log upload: its start and finish at the data
// centre, and the PUT of one part to a presigned storage URL.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "qvhttptransfer.h"
#include "qvversion.h"
#include "state/qvsendlogsstatus.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvutil.h"

#define QV_LOG_ERROR(...) QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define QV_LOG_WARNING(...) \
    QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace {

constexpr int kShortestReply = 6;

// A JSON value as the body writes it: a text quoted and escaped, a number
// plain. Bytes that are not UTF-8 become U+FFFD (the data centre would
// refuse them anyway), so no value can end its string early.
std::string JsonText(const char* text) {
    return nlohmann::json(text != nullptr ? text : "")
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The body of a log-upload request: one member a line, "  \"name\" : value".
std::string RequestBody(const std::vector<std::pair<const char*, std::string>>& members) {
    std::string body = "{\n";
    for (size_t i = 0; i < members.size(); ++i) {
        body += std::string("  \"") + members[i].first + "\" : " + members[i].second;
        body += i + 1 < members.size() ? ",\n" : "\n";
    }
    return body + "}\n";
}

// Posts a log-upload request and checks its reply; the URL, the masked
// authorization and the body are logged when it fails.
bool PostLogUploadRequest(const char* url, const char* authorization, const std::string& body,
                          int timeoutMillis, QvString* reply) {
    const QvString address(url);
    const QvString text(body.c_str());
    bool ok = QvHttp::R7_MakeNetworkApiCall(&address, &text, reply, timeoutMillis, authorization);
    QvString status;
    if (ok && reply->GetLength() < kShortestReply) {
        QV_LOG_ERROR("got json back, but could not parse apiUrl from json=%s", reply->GetCStr());
        ok = false;
    } else if (ok && !QvFile::GetUniqueStrAttrFromJsonSnippet(reply, "status", &status)) {
        QV_LOG_ERROR("got json back, but could not find status from json=%s", reply->GetCStr());
        ok = false;
    } else if (ok && !status.Equals("200")) {
        QV_LOG_ERROR("got json back, but status is not 200 from json=%s", reply->GetCStr());
        ok = false;
    }
    if (!ok) {
        QV_LOG_ERROR("URL : %s", url);
        QV_LOG_ERROR("Authorization : %s", MaskedSecretForLog(authorization).c_str());
        QV_LOG_ERROR("json req :\n%s", body.c_str());
    }
    return ok;
}

// The start of a log-upload request: the reply emptied, every text given.
// False, with "called with NULL ptr for" and the first missing one's name
// logged, otherwise.
struct NamedArgument {
    const char* value;
    const char* name;
};
bool AcceptArguments(QvString* jsonContentsRet, std::initializer_list<NamedArgument> arguments) {
    if (jsonContentsRet == nullptr) {
        QV_LOG_ERROR("called with NULL ptr for jsonContentsRet");
        return false;
    }
    jsonContentsRet->Clear();
    for (const NamedArgument& argument : arguments) {
        if (argument.value == nullptr) {
            QV_LOG_ERROR("called with NULL ptr for %s", argument.name);
            return false;
        }
    }
    return true;
}

// The value with one pair of enclosing double or single quotes removed.
std::string WithoutQuotes(const std::string& value) {
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool IsHeaderBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string TrimHeaderBlanks(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsHeaderBlank(text[first]))
        ++first;
    while (last > first && IsHeaderBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

}  // namespace

bool QvHttpHeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool QvHttp::start_r5_client_log_upload(const char* theUrlIn, const char* qvAuthTokenIn,
                                        const char* hGuidIn, const char* threeDigitClusterNumIn,
                                        const char* /*version*/, const char* fileNameIn,
                                        int64_t fileSizeIn, int timeoutMillis,
                                        QvString* jsonContentsRet) {
    if (!AcceptArguments(jsonContentsRet,
                         {{theUrlIn, "theUrlIn"},
                          {qvAuthTokenIn, "qvAuthTokenIn"},
                          {hGuidIn, "hGuidIn"},
                          {threeDigitClusterNumIn, "threeDigitClusterNumIn"},
                          {fileNameIn, "fileNameIn"}})) {
        return false;
    }
    if (fileSizeIn <= 0) {
        QV_LOG_ERROR("called with invalid valuse for fileSizeIn=%lld",
                     static_cast<long long>(fileSizeIn));
        return false;
    }
    const std::string body = RequestBody({
        {"hguid", JsonText(hGuidIn)},
        {"clusterNum", JsonText(threeDigitClusterNumIn)},
        {"version", JsonText(kQvClientVersion)},
        {"fileName", JsonText(fileNameIn)},
        {"fileSize", std::to_string(fileSizeIn)},
    });
    return PostLogUploadRequest(theUrlIn, qvAuthTokenIn, body, timeoutMillis, jsonContentsRet);
}

bool QvHttp::finish_r5_client_log_upload(const char* theUrlIn, const char* qvAuthTokenIn,
                                         const char* hGuidIn, const char* clusterNumIn,
                                         const char* /*version*/, const char* fileNameIn,
                                         int64_t fileSize, const char* fileSha1,
                                         const char* uploadId, int partCount,
                                         const QvStringVector* partEtags, int timeoutMillis,
                                         QvString* jsonContentsRet) {
    if (!AcceptArguments(jsonContentsRet, {{theUrlIn, "theUrlIn"},
                                           {qvAuthTokenIn, "qvAuthTokenIn"},
                                           {hGuidIn, "hGuidIn"},
                                           {clusterNumIn, "clusterNumIn"},
                                           {fileNameIn, "fileNameIn"},
                                           {fileSha1, "fileSHA1"},
                                           {uploadId, "uploadId"}})) {
        return false;
    }
    if (fileSize <= 0) {
        QV_LOG_ERROR("called with invalid value for fileSize=%lld", static_cast<long long>(fileSize));
        return false;
    }
    if (partCount < 1) {
        QV_LOG_ERROR("called with invalid value for partCount=%d", partCount);
        return false;
    }
    if (partEtags == nullptr) {
        QV_LOG_ERROR("called with NULL ptr for partEtags");
        return false;
    }
    if (partEtags->GetCount() != partCount) {
        QV_LOG_ERROR("called with invlid count for partEtags = % d partcount = % d",
                     partEtags->GetCount(), partCount);
        return false;
    }
    std::string parts = "[\n";
    for (int i = 0; i < partCount; ++i) {
        const QvString* etag = partEtags->GetAt(i);
        if (etag == nullptr || etag->IsEmpty()) {
            QV_LOG_ERROR("NULL ptr or empty for partEtags index=%d", i);
            return false;
        }
        parts += "    {\n      \"partNo\" : " + std::to_string(i + 1) + ",\n      \"eTag\" : " +
                 JsonText(etag->GetCStr()) + "\n    }" + (i + 1 < partCount ? ",\n" : "\n");
    }
    parts += "  ]";
    const std::string body = RequestBody({
        {"hguid", JsonText(hGuidIn)},
        {"clusterNum", JsonText(clusterNumIn)},
        {"version", JsonText(kQvClientVersion)},
        {"fileName", JsonText(fileNameIn)},
        {"fileSize", std::to_string(fileSize)},
        {"fileSHA1", JsonText(fileSha1)},
        {"uploadId", partCount == 1 ? "null" : JsonText(uploadId)},
        {"partCount", std::to_string(partCount)},
        {"parts", parts},
    });
    return PostLogUploadRequest(theUrlIn, qvAuthTokenIn, body, timeoutMillis, jsonContentsRet);
}

bool QvHttp::ParseHttpHeader(const QvString* header, QvHttpHeaderMap* headers) {
    if (header == nullptr || header->IsEmpty() || headers == nullptr) {
        QV_LOG_ERROR("Called with NULL ptr or 0 Length of header");
        return false;
    }
    QvStringVector lines;
    QvString::SplitIntoStringVector(header, '\n', &lines);
    for (int32_t i = 0; i < lines.GetCount(); ++i) {
        const std::string line(lines.GetAt(i)->GetCStr(),
                               static_cast<size_t>(lines.GetAt(i)->GetLength()));
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        const std::string name = TrimHeaderBlanks(line.substr(0, colon));
        const std::string value = TrimHeaderBlanks(line.substr(colon + 1));
        if (!name.empty() && !value.empty())
            headers->emplace(name, value);  // a name met again keeps its first value
    }
    return true;
}

size_t qvHttp_qvCurlLargeDataReadCallbackforMultiPartPreSsignedURL(char* destination, size_t size,
                                                                   size_t count, void* source) {
    const size_t given = QvHttp::CurlReadFromRamCallback(destination, size, count, source);
    if (given == 0)
        return 0;
    uint32_t percent = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    int detail = 0;
    bool cancelled = false;
    const QvSendLogsRunStatus status =
        QvUiUtil::GetSendLogsStatus(&percent, &done, &total, &detail, &cancelled);
    if (cancelled || QvUiUtil::IsCanceledSendLogsStatus()) {
        QV_LOG_WARNING("Send Logs User Canceled!");
        return CURL_READFUNC_ABORT;
    }
    if (status == kSendLogsUploading)
        QvUiUtil::SetSendLogsStatus(kSendLogsUploading, done + given, total, detail);
    return given;
}

bool QvHttp::upload_presigned_url(const char* theUrlIn, const unsigned char* chunkIn,
                                  int chunkSize, int timeoutMillis, QvString* etagRet,
                                  QvString* responseContentsRet) {
    if (etagRet == nullptr) {
        QV_LOG_ERROR("Called with NULL ptr for etagRet");
        return false;
    }
    if (responseContentsRet == nullptr) {
        QV_LOG_ERROR("Called with NULL ptr for responseContentsRet");
        return false;
    }
    etagRet->Clear();
    responseContentsRet->Clear();
    if (theUrlIn == nullptr) {
        QV_LOG_ERROR("Called with NULL ptr for theUrlIn");
        return false;
    }
    if (chunkIn == nullptr) {
        QV_LOG_ERROR("Called with NULL ptr for chunkIn");
        return false;
    }
    if (chunkSize < 1) {
        QV_LOG_ERROR("Called with invalid value for chunkSize=%d", chunkSize);
        return false;
    }
    QvString url(theUrlIn);
    if (url.EndsWith("/") || url.EndsWith("\\"))
        url.Erase(url.GetLength() - 1, 1);
    const QvString urlForLog = QvHttpUrlForLog(url.GetCStr());

    QvHttpTransfer transfer;
    if (!transfer.IsValid())
        return false;
    transfer.SetOptionBlock(url.GetCStr(), QvHttpTimeout::FromMilliseconds(timeoutMillis),
                            kQvHttpUserAgent);
    QvHttpRamReadData body{chunkIn, chunkSize, 0};
    CURL* handle = transfer.Handle();
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(chunkSize));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION,
                     &qvHttp_qvCurlLargeDataReadCallbackforMultiPartPreSsignedURL);
    curl_easy_setopt(handle, CURLOPT_READDATA, &body);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &QvHttp::CurlSeekInRamCallback);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &body);
    if (!transfer.Perform()) {
        QV_LOG_ERROR("PARTIAL_FILE_r7_NETWORK_API url=%s, status=%ld, failed with errNum=%d, "
                     "errBuf=%s",
                     urlForLog.GetCStr(), transfer.ResponseCode(),
                     static_cast<int>(transfer.Result()), transfer.ErrorText());
        return false;
    }
    transfer.DeliverBody(responseContentsRet);
    if (transfer.ResponseCode() != 200) {
        QV_LOG_ERROR("Error on the status code = %ld, of url=%s", transfer.ResponseCode(),
                     urlForLog.GetCStr());
        return false;
    }
    QvHttpHeaderMap headers;
    if (!ParseHttpHeader(&transfer.Headers(), &headers)) {
        QV_LOG_ERROR("Cannot parse the Response Header, of url=%s, Header=%s", urlForLog.GetCStr(),
                     transfer.Headers().GetCStr());
        return false;
    }
    auto etag = headers.find("ETag");
    if (etag != headers.end())
        etagRet->Set(WithoutQuotes(etag->second).c_str());
    if (etagRet->IsEmpty()) {
        QV_LOG_ERROR("Cannot find ETag on the Response Header, of url=%s, Header=%s",
                     urlForLog.GetCStr(), transfer.Headers().GetCStr());
        return false;
    }
    return true;
}
