// The REST call base: every REST call of the restore client is one object
// of a class derived from ApiBase (api/r7/api, api/r5/api).
//
// ApiBaseEasyHandle owns one libcurl easy handle and what one HTTPS transfer
// needs: URL, request body (streamed through the read callback), headers,
// reply body or reply file, callbacks and timing marks. ApiBase adds the
// call protocol: the base URL, the request parameters and response model of
// the call, the run of one call (NetworkApiCall), the classification of its
// outcome into the call's error record (NetworkApiCallCompleted), logging,
// traces and statistics.
//
// Transport security: the server's certificate and host name are always
// verified (against the system's authorities, or the host configuration's
// trusted CA file), with TLS 1.2 or later, and only https is spoken (also
// after a redirect). The host configuration may send host names to loopback
// (qvhostconfig.h); production hosts set neither.
//
// Result codes: 0 success; 1 to 100 libcurl's codes; 101 to 130 the
// client's own (api/base/api/apiresultcodes.h); above 130 the HTTP status
// of a reply other than 200. Execution modes: lib/requestparams.h.
//
// A call object is used by one thread at a time: its creator, the
// asynchronous processor's worker, or the multi-transfer driver's thread
// (which completes calls of modes 2 and 3). It is run once with Execute.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/base/response/responseapibase.h"
#include "lib/requestparams.h"

struct curl_slist;

namespace restapipp {

class BackendSession;

// libcurl's TLS 1.2 as the lowest version, the highest left to libcurl
// (CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT).
inline constexpr int32_t kDefaultSslVersion = 6 | (1 << 16);
inline constexpr int32_t kDefaultTimeoutSeconds = 180;

// Which callbacks a transfer installs (sum of the values).
inline constexpr int32_t kCallbackRead = 1;
inline constexpr int32_t kCallbackWrite = 2;
inline constexpr int32_t kCallbackProgress = 4;
inline constexpr int32_t kCallbackHeader = 8;

// Cookie modes: none, write the cookie file, read it.
inline constexpr int32_t kCookiesNone = 0;
inline constexpr int32_t kCookiesWrite = 1;
inline constexpr int32_t kCookiesRead = 2;

class ApiBaseEasyHandle : public ApiBaseServerInfo {
public:
    // The base URL is the configured API URL, else the built-in one.
    ApiBaseEasyHandle(int32_t apiId, const char* apiPath);
    // Releases the transfer.
    ~ApiBaseEasyHandle() override;
    ApiBaseEasyHandle(const ApiBaseEasyHandle&) = delete;
    ApiBaseEasyHandle& operator=(const ApiBaseEasyHandle&) = delete;

    // The Authorization (Basic with basicAuth) and Account-Id headers; the
    // libcurl code of setting them, 0 when there is none, 2 without a
    // handle.
    virtual int32_t SetupHeaders();
    // Stamps the start and logs the started line.
    virtual void NetworkApiCallStarted();
    // Returns the code unchanged here.
    virtual int32_t NetworkApiCallCompleted(int32_t code);
    // The URL becomes the base (the call's base URL when null) with one "/"
    // and the API path appended.
    virtual void ComposeUrl(const char* baseUrl = nullptr);

    // Sets one libcurl option, creating the handle when missing: the libcurl
    // code, 2 when no handle could be made.
    int32_t SetCurlOption(int32_t option, long value);
    int32_t SetCurlOption(int32_t option, const void* value);
    bool CreateHandle();
    // Cleans up the handle and the header lists and closes the reply file.
    void ReleaseTransfer();
    // Closes the reply file when it is open; with deleteWhenEmpty an empty
    // one is deleted.
    void CloseReplyFile(bool deleteWhenEmpty);
    // The transfer's HTTP status, 0 when none.
    int32_t GetHttpStatus() const;
    void* EasyHandle() const { return easyHandle; }

    // "API: <path>[, Action: <action>]" (cached).
    const std::string& GetApiDisplayName();

    void* easyHandle = nullptr;
    std::string authToken;
    std::string userAgent;
    int32_t sslVersion = kDefaultSslVersion;
    int32_t timeoutSeconds = kDefaultTimeoutSeconds;
    bool verbose = false;
    std::string requestBody;
    int64_t bytesToSend = 0;
    int64_t bytesSent = 0;
    std::string replyBody;
    std::string cookieFilePath;
    int32_t cookieMode = kCookiesNone;
    std::string credential;
    std::string accountId;
    bool basicAuth = false;
    bool replyToFile = false;
    std::u16string replyFilePath;
    int replyFile = -1;  // the host layer's handle while the reply file is open
    int32_t appendToFile = 0;
    struct curl_slist* headerList = nullptr;
    std::string replyHeaderLines;
    std::string replyHeaders;
    char errorBuffer[256] = {};
    int32_t callbackFlags = kCallbackRead | kCallbackWrite | kCallbackHeader;
    // Modes 2 and 3: the multi-transfer driver's completion.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool transferDone = false;
    int32_t transferResult = 0;
    std::atomic<bool> releaseWhenDone{true};
    const int32_t apiId;
    std::string apiDisplayName;
    int32_t executionMode = kExecutionSynchronous;
    int64_t startTicks = 0;
    int64_t endTicks = 0;
    int64_t firstByteTicks = 0;
    bool firstByteSeen = false;
    int64_t lastByteTicks = 0;
    bool lastByteSeen = false;
    bool logCallTime = false;
    // CURLOPT_POST (47) or CURLOPT_HTTPGET (80), set to 1.
    int32_t httpMethodOption = 47;

protected:
    struct curl_slist* connectTo_ = nullptr;
};

class ApiBase : public ApiBaseEasyHandle {
public:
    // The base URL: the built-in one, replaced by the configured API URL
    // when set, replaced by the last create-session reply's API URL when
    // set. A derived constructor calls ComposeUrl. The call owns the
    // request parameters unless they are marked as not owned; the response
    // is borrowed (null: the call makes its own when it runs).
    ApiBase(int32_t apiId, const char* apiPath, RequestParamsBase* requestParams,
            ResponseApiBase* response);
    ~ApiBase() override;

    // The host path of the cookie file to hand libcurl for a call of the
    // cookie mode, "" for none. Writing: the file (a suite path in the
    // user's own folder) is made new and owner-only, whatever was there
    // removed first, and remembered as made by this process. Reading: only
    // a file this process made is ever read; any other (one planted
    // beforehand) gives "". Any thread may call it.
    static std::string PrepareCookieFile(int32_t mode, const std::string& path, int64_t logWriterIndex);

    // Runs the call; the call's result code (the error record holds the
    // details). Here: 0.
    virtual int32_t Execute();
    // The response the call makes when it was given none.
    virtual std::unique_ptr<ResponseApiBase> CreateResponse();
    // Takes the call's values from the request parameters and the session.
    virtual void InitFromRequest(RequestParamsBase* params, BackendSession* session);
    virtual RequestParamsBase* GetRequestParams() { return requestParams; }
    virtual void BuildRequestBody() {}
    virtual void BuildUrlQuery() {}
    // Hands the reply to the response model: 0 when accepted; 129 for a
    // session time-out; for a rejected 200 reply the model's server error;
    // for another status 0 (the status itself tells the failure).
    virtual int32_t ParseServerReply();
    virtual int32_t OnCallSucceeded() { return 0; }
    virtual int32_t OnTransferQueued() { return 0; }

    // Classifies the outcome of the transfer into the error record, hands
    // the reply to the response, traces, notifies; the final code. A reply
    // file still open here is kept only when the call succeeded with a 200
    // reply that is not empty: a failed or cut transfer leaves no file.
    int32_t NetworkApiCallCompleted(int32_t code) override;

    // One run of the call (modes 0 to 3). Mode 3 returns 0 once the driver
    // has the call, which it deletes after completing it.
    int32_t NetworkApiCall();
    // One blocking transfer, with one retry without revocation checks when
    // a Windows revocation server is offline.
    int32_t CurlEasyPerform();
    // Sets every option of the transfer.
    int32_t SetupTransfer();
    // The reply headers of the transfer as "name: value" lines, and the
    // request traces.
    void CollectReplyHeaders();
    // The statistics and reply traces of the completed call.
    void DisplayCallSummary(int32_t code);

    // The driver's side of modes 2 and 3.
    void MarkTransferDone(int32_t code);

    RequestParamsBase* requestParams;
    ResponseApiBase* response;
    std::unique_ptr<ResponseApiBase> ownedResponse;

protected:
    // The exit line "exited, returned <code> (<text>)".
    void LogExit(int32_t code, int severity);
    // A line stamped with the given time (ticks; 0 for now).
    void LogStamped(int severity, const std::string& text, int64_t ticks);
};

// The call of one whole URL (a hunk of a restore's candidate list): GET,
// the reply into a file.
class ApiDownloadFile : public ApiBase {
public:
    ApiDownloadFile(const std::string& url, ResponseApiBase* response);

    // The URL is the base alone.
    void ComposeUrl(const char* baseUrl = nullptr) override;
    int32_t Execute() override;
    std::unique_ptr<ResponseApiBase> CreateResponse() override;
    // The reply file, its folder created when missing.
    void SetReplyFile(const std::u16string& path);
};

}  // namespace restapipp
