/*
 * Carries one HTTP request through a libcurl easy handle, from its options to its answer or
 * failure line. Begin sets the common options, further calls add headers, form parts or a body,
 * and Perform attaches the lists and runs the transfer. A failure while setting up is kept in
 * setupError_ and surfaces only in Perform, which then sends nothing. The buffers, lists and form
 * sources belong to the object because libcurl holds pointers to them until the handle is gone.
 * The free functions at the end give upload requests a common start and finish with a reason code.
 */
#include "qvhttptransfer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "log/qvlog.h"
#include "qvhostconfig.h"
#include "qvprocessid.h"
#include "text/qvutil.h"
#include "text/qvtime.h"

namespace {

// Both the threshold and the value: a total time-out above this gets exactly this connect limit.
constexpr long kConnectTimeoutSeconds = 240;
constexpr char kCipherList[] = "ECDHE+AES;RSA+AES";
constexpr long kMaxRedirects = 5;

// Shared by the transfers of the whole process, hence atomic. Readers load the pointer once into a
// local, so the null test and the call see the same value.
std::atomic<QvHttpTransfer::PerformFunction> g_perform{nullptr};
std::atomic<QvHttpTransfer::Observer> g_observer{nullptr};

}  // namespace

QvHttpTimeout QvHttpTimeout::FromMilliseconds(int64_t milliseconds) {
    QvHttpTimeout timeout;
    // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2, and 300 ms gives 0, which
    // the next step raises to 1.
    timeout.seconds = static_cast<long>((milliseconds + 500) / 1000);
    // libcurl reads 0 as "no limit": a short positive limit stays a limit.
    if (timeout.seconds == 0 && milliseconds > 0)
        timeout.seconds = 1;
    // At 240,000 ms or less the total time-out already ends a slow connect before libcurl's
    // default connect limit of 300 seconds would. 240,001 ms gives 240 for both fields.
    timeout.connectSeconds =
        milliseconds > kConnectTimeoutSeconds * 1000 ? kConnectTimeoutSeconds : 0;
    return timeout;
}

QvHttpTimeout QvHttpTimeout::FromSeconds(long seconds) {
    return {seconds, seconds > kConnectTimeoutSeconds ? kConnectTimeoutSeconds : 0};
}

QvHttpTransfer::QvHttpTransfer() : handle_(curl_easy_init()) {}

QvHttpTransfer::~QvHttpTransfer() {
    // The handle goes first because it still refers to the form and the lists. The three free
    // functions below accept null, so unused ones need no test.
    if (handle_ != nullptr)
        curl_easy_cleanup(handle_);
    curl_mime_free(form_);
    curl_slist_free_all(headerList_);
    curl_slist_free_all(connectTo_);
}

void QvHttpTransfer::SetOptionBlock(const char* url, QvHttpTimeout timeout, const char* userAgent,
                                    int64_t maxSendBytesPerSecond) {
    // These copies outlive the call: the failure line prints the URL later, and the observer
    // receives the whole struct.
    settings_.url = url != nullptr ? url : "";
    settings_.userAgent = userAgent != nullptr ? userAgent : "";
    settings_.timeout = timeout;
    settings_.maxSendBytesPerSecond = maxSendBytesPerSecond;

    // libcurl writes into this member during the transfer, so the object has to stay in place
    // while the handle exists.
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, timeout.seconds);
    if (timeout.connectSeconds > 0)
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, timeout.connectSeconds);
    // Keeps libcurl from using signals for time-outs, which would disturb other threads of the
    // process.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    // The first constant is the lowest version accepted; the second leaves the upper end to the
    // TLS library.
    curl_easy_setopt(handle_, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
    curl_easy_setopt(handle_, CURLOPT_SSL_CIPHER_LIST, kCipherList);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host of the URL; VERIFYPEER alone checks only the
    // chain to a trusted CA.
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, kMaxRedirects);
    if (maxSendBytesPerSecond > 0) {
        curl_easy_setopt(handle_, CURLOPT_MAX_SEND_SPEED_LARGE,
                         static_cast<curl_off_t>(maxSendBytesPerSecond));
    }
    curl_easy_setopt(handle_, CURLOPT_URL, settings_.url.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &QvHttp::CurlWriteToQvStringCallback);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &QvHttp::CurlWriteToQvStringCallback);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &headers_);
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, settings_.userAgent.c_str());

    // How this host reaches the data centre: unset in production, the local
    // data centre's authority and loopback address in tests and the demo.
    qvhost::QvHostNetworkSettings network;
    std::string error;
    if (!qvhost::ReadHostNetworkSettings(&network, &error)) {
        // The options set so far stay in place, but the recorded text makes Perform refuse, so the
        // request cannot go out without the settings this host asks for.
        setupError_ = "host network settings unusable: " + error;
        return;
    }
    if (!network.trustedCaFile.empty())
        curl_easy_setopt(handle_, CURLOPT_CAINFO, network.trustedCaFile.c_str());
    for (const std::string& line : network.connectTo) {
        // A failed append returns null and leaves the old list intact. Keeping the result apart
        // until it is checked saves connectTo_ from being lost and leaked.
        struct curl_slist* longer = curl_slist_append(connectTo_, line.c_str());
        if (longer == nullptr) {
            setupError_ = "no memory for the host-to-loopback map";
            return;
        }
        connectTo_ = longer;
    }
    // Redirects only the connection: the TLS name check and the Host header still use the host in
    // the URL. libcurl does not copy the list.
    if (connectTo_ != nullptr)
        curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connectTo_);
}

bool QvHttpTransfer::Begin(const char* url, QvHttpTimeout timeout, const char* userAgent,
                           int64_t maxSendBytesPerSecond, QvString* reason) {
    if (!IsValid()) {
        QvHttpSetReason(reason, "curl_easy_init_failed");
        return false;
    }
    // True means only that a handle exists; a setup error found in here shows up when Perform is
    // called.
    SetOptionBlock(url, timeout, userAgent, maxSendBytesPerSecond);
    return true;
}

void QvHttpTransfer::SetProgressCallback(void* data, curl_xferinfo_callback callback) {
    // libcurl skips the progress callback unless NOPROGRESS is 0. A handle has one callback slot,
    // so a stop check and a pause check replace each other: set just one per transfer.
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, data);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, callback);
}

void QvHttpTransfer::SetStopCheck(QvHttpStopCheckProgressData* data) {
    settings_.stopCheck = true;
    SetProgressCallback(data, &QvHttp::CurlUploadStopCheckProgressCallback);
}

void QvHttpTransfer::SetPauseCheck(QvHttpPauseProgressData* data) {
    settings_.pauseCheck = true;
    SetProgressCallback(data, &QvHttp::CurlPauseOpportunityProgressCallback);
}

void QvHttpTransfer::SetBodyFromRam(QvHttpRamReadData* data) {
    curl_easy_setopt(handle_, CURLOPT_READDATA, data);
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &QvHttp::CurlReadFromRamCallback);
    // libcurl needs to rewind the body when it must send it again, for example after a redirect
    // that keeps the method; without a seek function such a transfer can fail. The method itself
    // is not set here.
    curl_easy_setopt(handle_, CURLOPT_SEEKDATA, data);
    curl_easy_setopt(handle_, CURLOPT_SEEKFUNCTION, &QvHttp::CurlSeekInRamCallback);
}

void QvHttpTransfer::SetPostBodyFromRam(QvHttpRamReadData* data) {
    SetBodyFromRam(data);
    // With POST set and no POSTFIELDS, libcurl takes the body from the read callback. The length
    // is read from data now, so it must be final before this call.
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data->length));
    curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data->length));
}

void QvHttpTransfer::AddHeader(const char* line) {
    // The line is copied, so the caller's text may go away afterwards. A failed append keeps the
    // earlier lines but makes Perform refuse, so no request leaves with a header missing.
    struct curl_slist* longer = curl_slist_append(headerList_, line != nullptr ? line : "");
    if (longer == nullptr) {
        setupError_ = "no memory for a header line";
        return;
    }
    headerList_ = longer;
}

void QvHttpTransfer::AddFormText(const char* name, const char* text) {
    // The form is made with its first part, so a request that adds none is not turned into a
    // multipart POST.
    if (form_ == nullptr)
        form_ = curl_mime_init(handle_);
    curl_mimepart* part = form_ != nullptr ? curl_mime_addpart(form_) : nullptr;
    if (part == nullptr || curl_mime_name(part, name) != CURLE_OK ||
        curl_mime_data(part, text != nullptr ? text : "", CURL_ZERO_TERMINATED) != CURLE_OK) {
        setupError_ = std::string("no memory for the form field ") + name;
    }
}

void QvHttpTransfer::AddFormTexts(std::initializer_list<FormText> fields) {
    for (const FormText& field : fields)
        AddFormText(field.name, field.text);
}

void QvHttpTransfer::AddFormFile(const char* name, const char* fileName, const void* bytes,
                                 int64_t length) {
    if (form_ == nullptr)
        form_ = curl_mime_init(handle_);
    curl_mimepart* part = form_ != nullptr ? curl_mime_addpart(form_) : nullptr;
    // libcurl keeps the address of this entry until the transfer is over. A deque does not move
    // its elements when it grows at the end, where a vector would leave earlier parts with
    // dangling pointers.
    QvHttpRamReadData& source = formFiles_.emplace_back();
    source.bytes = static_cast<const unsigned char*>(bytes);
    // Null bytes or a negative length give an empty part: null with length 10 is sent as 0 bytes.
    source.length = bytes != nullptr && length > 0 ? length : 0;
    if (part == nullptr || curl_mime_name(part, name) != CURLE_OK ||
        curl_mime_filename(part, fileName) != CURLE_OK ||
        curl_mime_type(part, "binary") != CURLE_OK ||
        curl_mime_data_cb(part, source.length, &QvHttp::CurlReadFromRamCallback,
                          &QvHttp::CurlSeekInRamCallback, nullptr, &source) != CURLE_OK) {
        setupError_ = std::string("no memory for the form part ") + name;
    }
}

bool QvHttpTransfer::Perform() {
    if (!setupError_.empty()) {
        // The setup error takes the place of libcurl's error text, cut to the buffer size if
        // needed, so ErrorText and the failure line report it like a transfer error. The observer
        // is not called on this path.
        std::snprintf(errorBuffer_, sizeof errorBuffer_, "%s", setupError_.c_str());
        result_ = CURLE_FAILED_INIT;
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, "curl error: (%d) %s",
                       static_cast<int>(result_), errorBuffer_);
        return false;
    }
    // Attached only now, when the list is complete; header lines added after Perform starts have
    // no part in that request.
    if (headerList_ != nullptr)
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headerList_);
    if (form_ != nullptr)
        curl_easy_setopt(handle_, CURLOPT_MIMEPOST, form_);
    if (Observer observer = g_observer.load())
        observer(settings_);

    result_ =
        static_cast<CURLcode>(QvHttp::CurlEasyPerformWithRetryRevokeError(handle_, errorBuffer_));
    // responseCode_ is left at -1 here even if a status line came in before the break, so
    // DeliverBody hands out nothing from a cut transfer.
    if (result_ != CURLE_OK)
        return false;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &responseCode_);
    return true;
}

int64_t QvHttpTransfer::AnnouncedLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length;
}

void QvHttpTransfer::DeliverBody(QvString* response) {
    // The body is moved out, not copied: read ReceivedLength or UploadFailureFields before this,
    // and deliver only once.
    if (response != nullptr && responseCode_ > 0)
        *response = std::move(body_);
}

void QvHttpTransfer::TakeBody(QvString* response) {
    if (response != nullptr)
        *response = std::move(body_);
}

void QvHttpTransfer::LogFailure(const char* tag, const char* afterProcessId,
                                const char* suffix) const {
    QvLog(FailureLine(tag, afterProcessId, suffix).c_str());
}

std::string QvHttpTransfer::FailureLine(const char* tag, const char* afterProcessId,
                                        const char* suffix) const {
    return FormatStdString("%s processid=%u%s, of url=%s failed with errNum=%d, errBuf=%s%s", tag,
                           QvGetCurrentProcessId(), afterProcessId != nullptr ? afterProcessId : "",
                           settings_.url.c_str(), static_cast<int>(result_), errorBuffer_,
                           suffix != nullptr ? suffix : "");
}

std::string QvHttpTransfer::UploadFailureFields(char lengthLetter, int64_t attemptedBytes) const {
    // The fixed text takes 69 characters and the three numbers at most 58, so 160 bytes are
    // enough. An unannounced length prints as -1.000000.
    char fields[160];
    std::snprintf(fields, sizeof fields,
                  ", content_%c_LengthFloat=%f, httpGetReceivedDataLen=%d, attemptedNumBytes=%lld",
                  lengthLetter, static_cast<double>(AnnouncedLength()), ReceivedLength(),
                  static_cast<long long>(attemptedBytes));
    return fields;
}

void QvHttpSetReason(QvString* reason, const char* code) {
    if (reason != nullptr)
        reason->Set(code);
}

bool QvHttpAcceptUploadArguments(QvString* response, bool payloadGiven, QvString* reason) {
    // Set first, so the reason reads "no_error" unless a later step replaces it. When only the
    // payload is missing, *response keeps its old content.
    QvHttpSetReason(reason, "no_error");
    if (response == nullptr || !payloadGiven) {
        QvHttpSetReason(reason, "contentsNull");
        return false;
    }
    response->Clear();
    return true;
}

bool QvHttpPerformAndDeliver(QvHttpTransfer* transfer, const QvHttpFailureLine& failureLine,
                             QvString* response, QvString* reason) {
    if (!transfer->Perform()) {
        std::string fields;
        // Without a letter the suffix stays empty, and the line ends after the error text.
        if (failureLine.lengthLetter != 0)
            fields =
                transfer->UploadFailureFields(failureLine.lengthLetter, failureLine.attemptedBytes);
        transfer->LogFailure(failureLine.tag, failureLine.afterProcessId, fields.c_str());
        QvHttpSetReason(reason, "partial_file_curl_err");
        return false;
    }
    // Delivered before the status is judged, so on a 404, for example, the caller gets the
    // server's error body along with false and "http_code_final: 404". On 200 the reason is left
    // as it was.
    transfer->DeliverBody(response);
    if (transfer->ResponseCode() == 200)
        return true;
    if (reason != nullptr)
        reason->Format("http_code_final: %ld", transfer->ResponseCode());
    return false;
}

void QvHttpTransfer::SetPerformFunctionForTesting(PerformFunction perform) {
    g_perform.store(perform);
}

CURLcode QvHttpTransfer::CallPerformFunction(CURL* handle, char* errorBuffer) {
    if (PerformFunction perform = g_perform.load())
        return perform(handle, errorBuffer);
    return curl_easy_perform(handle);
}

void QvHttpTransfer::SetObserverForTesting(Observer observer) {
    g_observer.store(observer);
}

QvString QvHttpUrlForLog(const char* url) {
    std::string text = url != nullptr ? url : "";
    const size_t query = text.find('?');
    // Keeps the "?" so the log shows that a query was there: "file?sig=abc" keeps "file?" and
    // masks "sig=abc". A URL without a query passes unchanged, and null gives an empty string.
    if (query != std::string::npos)
        text = text.substr(0, query + 1) + MaskedSecretForLog(text.substr(query + 1));
    return QvString(text.c_str());
}
