// One HTTP request on its own libcurl easy handle: the option block that
// every request of QvHttp sets, the response buffers, the request's header
// lines and multipart form, the perform step and the rule by which a
// finished transfer counts as answered. Internal to qvextra: only its .cpp
// files include this header (it brings in curl.h).
//
// A request function reads:
//
//   QvHttpTransfer transfer;                               // makes the handle
//   if (!transfer.Begin(url, QvHttpTimeout::FromMilliseconds(ms), kQvHttpUserAgent, 0,
//                       nullptr))
//       return false;                                      // no handle
//   transfer.AddFormText("hguid", hguid);                  // request options
//   if (!transfer.Perform()) {                             // not answered
//       transfer.LogFailure("QvHttp::Foo PARTIAL_FILE_X");
//       return false;
//   }
//   transfer.DeliverBody(response);
//   return transfer.ResponseCode() == 200;
//
// (QvHttpPerformAndDeliver, at the end, is the last four steps for the
// requests that report a reason.)
//
// The destructor frees the form, the header list and the handle on every
// path. A transfer is used by one thread.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>

#include "qvhttp.h"
#include "qvversion.h"
#include "text/qvstring.h"

// The user agents: "quorvane_agent/" and the client version for the vault,
// data-centre and plain cloud-storage requests, "r7_c_quorvane_agent/" and
// the version for the cloud-storage requests that carry an account token.
inline constexpr char kQvHttpUserAgent[] = "quorvane_agent/9.0.0.749";
inline constexpr char kQvHttpAccountUserAgent[] = "r7_c_quorvane_agent/9.0.0.749";
static_assert(std::string_view(kQvHttpUserAgent).ends_with(kQvClientVersion));
static_assert(std::string_view(kQvHttpAccountUserAgent).ends_with(kQvClientVersion));

// How long a request may take, in whole seconds.
struct QvHttpTimeout {
    long seconds = 0;         // CURLOPT_TIMEOUT
    long connectSeconds = 0;  // CURLOPT_CONNECTTIMEOUT; 0: not set

    // A caller's time-out in milliseconds: (ms + 500) / 1000 seconds (at
    // least 1 for a positive ms), and a 240-second connect time-out only when
    // ms exceeds 240,000.
    static QvHttpTimeout FromMilliseconds(int64_t milliseconds);
    // A fixed time-out: a 240-second connect time-out only above 240 s.
    static QvHttpTimeout FromSeconds(long seconds);
    // The same time-out without a connect time-out.
    QvHttpTimeout WithoutConnectTimeout() const { return {seconds, 0}; }
};

// What the option block set on a transfer, as tests observe it.
struct QvHttpTransferSettings {
    std::string url;
    std::string userAgent;
    QvHttpTimeout timeout;
    int64_t maxSendBytesPerSecond = 0;  // 0: no cap
    bool stopCheck = false;
    bool pauseCheck = false;
};

// Whether a plain download answered with this status code succeeded: 200
// for an http(s) URL, 200 or 226 for ftp and sftp, never for another scheme.
bool QvHttpFetchCodeMeansSuccess(const QvString& url, long code);

class QvHttpTransfer {
public:
    // Makes the handle (see IsValid).
    QvHttpTransfer();
    ~QvHttpTransfer();
    QvHttpTransfer(const QvHttpTransfer&) = delete;
    QvHttpTransfer& operator=(const QvHttpTransfer&) = delete;

    // False when libcurl could not make a handle; nothing else may be called.
    bool IsValid() const { return handle_ != nullptr; }
    // For request options of its own (method, body sizes, authentication).
    CURL* Handle() { return handle_; }

    // The option block, in its fixed order: the error buffer, the time-out
    // (and the connect time-out), no signals, TLS 1.2 or newer with the
    // cipher list "ECDHE+AES;RSA+AES", peer and host verification, up to 5
    // redirects, the send-speed cap when positive, the URL, the body and
    // header buffers, the user agent. It also applies this host's network
    // settings (a trusted CA file and a host-to-loopback map, unset in
    // production); settings that cannot be read make Perform fail.
    void SetOptionBlock(const char* url, QvHttpTimeout timeout, const char* userAgent,
                        int64_t maxSendBytesPerSecond = 0);

    // IsValid, and then SetOptionBlock. Without a handle: the reason
    // "curl_easy_init_failed" (reason may be null) and false.
    bool Begin(const char* url, QvHttpTimeout timeout, const char* userAgent,
               int64_t maxSendBytesPerSecond, QvString* reason);

    // Progress checks: the stop check of uploads or the pause check of long
    // downloads (qvhttp.h). The data must outlive the transfer.
    void SetStopCheck(QvHttpStopCheckProgressData* data);
    void SetPauseCheck(QvHttpPauseProgressData* data);

    // The request body read from memory through QvHttp::CurlReadFromRamCallback
    // (with a seek callback for resending). The data must outlive the transfer.
    void SetBodyFromRam(QvHttpRamReadData* data);
    // A POST whose body is read from memory (SetBodyFromRam) and announced
    // with its length.
    void SetPostBodyFromRam(QvHttpRamReadData* data);

    // Appends one header line ("Name: value"); sent in the order added.
    void AddHeader(const char* line);

    // Multipart form (multipart/form-data), parts in the order added. A text
    // field carries the text (null counts as empty). A file part carries
    // the bytes, content type "binary" and the file name; the bytes are read
    // from the caller's buffer, never copied, and must outlive the transfer.
    void AddFormText(const char* name, const char* text);
    // One text field of a form, for AddFormTexts.
    struct FormText {
        const char* name;
        const char* text;
    };
    // AddFormText for each field, in the order listed.
    void AddFormTexts(std::initializer_list<FormText> fields);
    void AddFormFile(const char* name, const char* fileName, const void* bytes, int64_t length);

    // Performs the transfer through QvHttp::CurlEasyPerformWithRetryRevokeError
    // and reads the status code. True when it was answered (CURLE_OK): a
    // transfer cut short counts as failed whatever length was announced.
    bool Perform();

    // After Perform: the libcurl result, the status code (-1 when none was
    // read), the length the server announced (-1 when none) and the error
    // text ("" when none).
    CURLcode Result() const { return result_; }
    long ResponseCode() const { return responseCode_; }
    int64_t AnnouncedLength() const;
    const char* ErrorText() const { return errorBuffer_; }
    // The body bytes received so far.
    int32_t ReceivedLength() const { return body_.GetLength(); }
    // The response header lines as received.
    const QvString& Headers() const { return headers_; }

    // The fields the upload requests add to the failure line: the announced
    // reply length as a float with six decimals (", content_X_LengthFloat=",
    // X the letter given), the body bytes received and the bytes the request
    // tried to send.
    std::string UploadFailureFields(char lengthLetter, int64_t attemptedBytes) const;

    // Moves the response body into *response when a status code arrived
    // (code above 0); otherwise leaves *response as it is.
    void DeliverBody(QvString* response);
    // Moves the response body into *response whatever the status.
    void TakeBody(QvString* response);

    // The transfer-failure line: the tag, " processid=" and the process id,
    // afterProcessId (may be null), ", of url=" and the URL, " failed with
    // errNum=" and the result, ", errBuf=" and the error text, then suffix
    // (may be null).
    void LogFailure(const char* tag, const char* afterProcessId = nullptr,
                    const char* suffix = nullptr) const;
    // The same line, not logged.
    std::string FailureLine(const char* tag, const char* afterProcessId = nullptr,
                            const char* suffix = nullptr) const;

    // ---- For tests ----------------------------------------------------------

    // Replaces curl_easy_perform for every transfer of the process (null
    // restores it), so a test can make an attempt fail as the host's TLS
    // stack would. Install before requests run.
    using PerformFunction = CURLcode (*)(CURL* handle, char* errorBuffer);
    static void SetPerformFunctionForTesting(PerformFunction perform);
    static CURLcode CallPerformFunction(CURL* handle, char* errorBuffer);

    // Called with the settings of every transfer just before it is performed
    // (null: no observer).
    using Observer = void (*)(const QvHttpTransferSettings& settings);
    static void SetObserverForTesting(Observer observer);

private:
    void SetProgressCallback(void* data, curl_xferinfo_callback callback);

    CURL* handle_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    QvString body_;
    QvString headers_;
    struct curl_slist* headerList_ = nullptr;
    struct curl_slist* connectTo_ = nullptr;
    curl_mime* form_ = nullptr;
    std::deque<QvHttpRamReadData> formFiles_;  // stable addresses
    // Why the request cannot be sent (host settings unreadable, no memory
    // for a form part); Perform fails with it as the error text.
    std::string setupError_;
    QvHttpTransferSettings settings_;
    CURLcode result_ = CURLE_FAILED_INIT;
    long responseCode_ = -1;
};

// ---- Ending a request that posts to the vault or the data centre -----------

// Sets *reason (when not null) to the code.
void QvHttpSetReason(QvString* reason, const char* code);

// The start of a request that reports a reason: the reason becomes
// "no_error"; a missing response string or payload gives "contentsNull" and
// false; otherwise the response is emptied and the result is true.
bool QvHttpAcceptUploadArguments(QvString* response, bool payloadGiven, QvString* reason);

// The transfer-failure line of a request (QvHttpTransfer::LogFailure), with
// the upload fields of UploadFailureFields when lengthLetter is not 0.
struct QvHttpFailureLine {
    const char* tag = "";
    const char* afterProcessId = nullptr;
    char lengthLetter = 0;
    int64_t attemptedBytes = 0;
};

// Performs the transfer. Not answered: logs the failure line, sets the reason
// "partial_file_curl_err" and gives false. Answered: hands the body to
// *response (a status code arrived) and gives true on 200, else sets the
// reason "http_code_final: " and the status and gives false. The reason may
// be null (requests that report only a bool).
bool QvHttpPerformAndDeliver(QvHttpTransfer* transfer, const QvHttpFailureLine& failureLine,
                             QvString* response, QvString* reason);

// A URL as a log line may show it: a presigned URL's query is its signature,
// a credential, so everything after "?" is masked.
QvString QvHttpUrlForLog(const char* url);
