/*
 * Runs one HTTPS request through a libcurl easy handle and turns its outcome into a result code
 * and an error record. A call composes its URL, then NetworkApiCall builds the body, sets the
 * options and either blocks on the transfer or queues it on the multi-transfer driver. During the
 * transfer the static callbacks fill the call object through a context pointer.
 * NetworkApiCallCompleted then parses, classifies, cleans up the reply file and notifies
 * listeners. It needs the live handle for the HTTP status, so ReleaseTransfer comes after it.
 */
#include "api/base/api/apibase.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <set>

#include "api/base/api/apicalltraces.h"
#include "api/base/api/apiresultcodes.h"
#include "config/configmanager.h"
#include "lib/apicontext.h"
#include "lib/appinfo.h"
#include "lib/base64.h"
#include "qvdeployment.h"
#include "qvfs.h"
#include "qvhostconfig.h"
#include "qvpaths.h"
#include "utils/fileutils.h"
#include "utils/httpstatus.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

// One tick is 100 ns, so 10,000,000 of them make a second.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr long kMaxRedirects = 5;
constexpr int32_t kStatusOk = 200;
constexpr int32_t kApiCreateSession = 2;
// The Windows error a revocation server that is offline gives.
constexpr char kRevocationOffline[] = "(0x80092013)";
// Only TLS is spoken, also after a redirect.
constexpr char kAllowedProtocols[] = "https";

CURL* Handle(void* handle) {
    return static_cast<CURL*>(handle);
}

std::string CodeText(int32_t code) {
    // Codes up to and including 100 are looked up as libcurl results, larger ones as the client's
    // own or HTTP codes: 28 goes to GetCurlResultText, 129 and 404 to GetResultCodeText.
    return code > 100 ? GetResultCodeText(code) : GetCurlResultText(code);
}

int64_t Seconds(int64_t ticks) {
    // Integer division drops the fraction: 25,000,000 ticks give 2 seconds.
    return ticks / kTicksPerSecond;
}

// libcurl calls this once for each piece of the body, so a reply may arrive over many calls. A
// return value other than size * count makes libcurl abort the transfer.
size_t WriteCallback(char* data, size_t size, size_t count, void* context) {
    auto* call = static_cast<ApiBaseEasyHandle*>(context);
    const size_t length = size * count;
    if (!call->firstByteSeen) {
        call->firstByteTicks = TimeUtils::NowTicks();
        call->firstByteSeen = true;
    }
    if (call->replyToFile) {
        if (call->replyFile < 0) {
            // The reply file could not be opened: the transfer fails
            // (CURLE_WRITE_ERROR) rather than ending as if it had arrived.
            return 0;
        }
        // Starts at 0 so that a write which fails without setting the count is still seen as
        // short.
        uint64_t written = 0;
        // A short count fails the transfer (CURLE_WRITE_ERROR): written says
        // all the answer does.
        QvBestEffort(QvFileSystem::Current()->Write(call->replyFile, data, length, &written),
                     "the count written is told to the transfer");
        return static_cast<size_t>(written);
    }
    call->replyBody.append(data, length);
    return length;
}

// Feeds the request body to libcurl piece by piece, with bytesSent as the cursor. A body of 40,000
// bytes read through a 16,384-byte buffer goes out as 16,384, 16,384 and 7,232 bytes. Returning 0
// tells libcurl that the body has ended.
size_t ReadCallback(char* buffer, size_t size, size_t count, void* context) {
    auto* call = static_cast<ApiBaseEasyHandle*>(context);
    if (call->bytesSent >= call->bytesToSend) {
        return 0;
    }
    const size_t wanted = size * count;
    const size_t left = static_cast<size_t>(call->bytesToSend - call->bytesSent);
    const size_t copied = wanted < left ? wanted : left;
    std::memcpy(buffer, call->requestBody.data() + call->bytesSent, copied);
    call->bytesSent += static_cast<int64_t>(copied);
    return copied;
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* context) {
    auto* call = static_cast<ApiBaseEasyHandle*>(context);
    // Header lines come one per call and are kept raw, status lines included. When redirects are
    // followed, the lines of each reply on the way are appended in turn.
    call->replyHeaders.append(data, size * count);
    return size * count;
}

int TransferInfoCallback(void* context, curl_off_t downloadTotal, curl_off_t downloaded,
                         curl_off_t uploadTotal, curl_off_t uploaded) {
    auto* call = static_cast<ApiBaseEasyHandle*>(context);
    // libcurl passes a total of 0 while the size is unknown, as with a chunked reply. The guard
    // keeps 0 == 0 from being stamped as the last byte before anything arrived; such a reply then
    // has no last-byte time.
    if (downloadTotal != 0 && downloaded == downloadTotal && !call->lastByteSeen) {
        call->lastByteTicks = TimeUtils::NowTicks();
        call->lastByteSeen = true;
    }
    call->progress.Report(kProgressRunning, downloadTotal, downloaded, uploadTotal, uploaded);
    // 0 goes on with the transfer; CURL_PROGRESSFUNC_CONTINUE would also run
    // libcurl's own progress meter on standard error.
    return 0;
}

}  // namespace

// ---- Easy handle ----------------------------------------------------------------

ApiBaseEasyHandle::ApiBaseEasyHandle(int32_t id, const char* path)
    : ApiBaseServerInfo(path), userAgent(AppInfo::GetInstance().GetUserAgent()), apiId(id) {
    const std::string& configured = ConfigManager::GetInstance().GetApiUrl();
    baseUrl = configured.empty() ? kQvRestApiProductionUrl : configured;
}

ApiBaseEasyHandle::~ApiBaseEasyHandle() {
    ReleaseTransfer();
}

bool ApiBaseEasyHandle::CreateHandle() {
    // An existing handle is reused, so options set through SetCurlOption before the run survive,
    // except those SetupTransfer sets again.
    if (easyHandle == nullptr) {
        easyHandle = curl_easy_init();
    }
    return easyHandle != nullptr;
}

int32_t ApiBaseEasyHandle::SetCurlOption(int32_t option, long value) {
    if (!CreateHandle()) {
        return CURLE_FAILED_INIT;
    }
    // curl_easy_setopt is variadic and reads a numeric option as a long, so the value must have
    // exactly that type; an int could be misread where long is wider.
    return curl_easy_setopt(Handle(easyHandle), static_cast<CURLoption>(option), value);
}

int32_t ApiBaseEasyHandle::SetCurlOption(int32_t option, const void* value) {
    if (!CreateHandle()) {
        return CURLE_FAILED_INIT;
    }
    return curl_easy_setopt(Handle(easyHandle), static_cast<CURLoption>(option), value);
}

void ApiBaseEasyHandle::CloseReplyFile(bool deleteWhenEmpty) {
    if (replyFile < 0) {
        return;
    }
    QvFileSystem::Current()->Close(replyFile);
    // Resetting the handle makes a second close do nothing, so NetworkApiCallCompleted and
    // ReleaseTransfer can both call this.
    replyFile = -1;
    if (deleteWhenEmpty && FileUtils::TryGetSize(replyFilePath) == 0) {
        FileUtils::DelFile(replyFilePath, logWriterIndex);
    }
}

// Can be called repeatedly, since each resource is set to null or -1 once freed. The handle goes
// first because libcurl does not copy the header and connect-to lists but keeps pointing at them.
// Cleaning up the handle is also the moment libcurl writes the cookie jar, so the cookies are not
// on disk before this.
void ApiBaseEasyHandle::ReleaseTransfer() {
    if (easyHandle != nullptr) {
        curl_easy_cleanup(Handle(easyHandle));
        easyHandle = nullptr;
    }
    curl_slist_free_all(headerList);
    headerList = nullptr;
    curl_slist_free_all(connectTo_);
    connectTo_ = nullptr;
    CloseReplyFile(false);
}

int32_t ApiBaseEasyHandle::GetHttpStatus() const {
    // CURLINFO_RESPONSE_CODE writes through a long pointer, so a narrower variable would be
    // overrun. The value stays 0 before a reply and after ReleaseTransfer.
    long status = 0;
    if (easyHandle != nullptr) {
        curl_easy_getinfo(Handle(easyHandle), CURLINFO_RESPONSE_CODE, &status);
    }
    return static_cast<int32_t>(status);
}

const std::string& ApiBaseEasyHandle::GetApiDisplayName() {
    // Caching is sound because apiId is const.
    if (apiDisplayName.empty()) {
        apiDisplayName =
            "API: " + (apiId == kApiDownloadFile ? std::string("download_file")
                                                 : TraceUtils::GetApiDisplayName(apiId));
    }
    return apiDisplayName;
}

int32_t ApiBaseEasyHandle::SetupHeaders() {
    if (!CreateHandle()) {
        return CURLE_FAILED_INIT;
    }
    if (!credential.empty()) {
        // Without basicAuth the credential is sent as the complete header value, so it must
        // already carry its scheme. With it, "user:pass" becomes "Basic dXNlcjpwYXNz".
        const std::string value = basicAuth ? "Basic " + Base64::Encode(credential) : credential;
        // curl_slist_append copies the text, so the temporary string may go. The list grows with
        // each call of this method; ReleaseTransfer empties it.
        headerList = curl_slist_append(headerList, ("Authorization: " + value).c_str());
    }
    if (!accountId.empty()) {
        headerList = curl_slist_append(headerList, ("Account-Id: " + accountId).c_str());
    }
    if (headerList == nullptr) {
        return 0;
    }
    return curl_easy_setopt(Handle(easyHandle), CURLOPT_HTTPHEADER, headerList);
}

void ApiBaseEasyHandle::NetworkApiCallStarted() {
    startTicks = TimeUtils::NowTicks();
}

int32_t ApiBaseEasyHandle::NetworkApiCallCompleted(int32_t code) {
    return code;
}

void ApiBaseEasyHandle::ComposeUrl(const char* base) {
    url = base != nullptr ? base : baseUrl;
    if (!url.empty() && url.back() != '/') {
        url += '/';
    }
    url += apiPath;
}

// ---- Call -------------------------------------------------------------------------

ApiBase::ApiBase(int32_t id, const char* path, RequestParamsBase* params,
                 ResponseApiBase* givenResponse)
    : ApiBaseEasyHandle(id, path), requestParams(params), response(givenResponse) {
    baseUrl = kQvRestApiProductionUrl;
    const std::string& configured = ConfigManager::GetInstance().GetApiUrl();
    if (!configured.empty()) {
        baseUrl = configured;
    }
    // The session's URL is read once, here; a session created later does not move a call that
    // already exists. The URL is not composed here because a virtual call from this constructor
    // would not reach a derived class's ComposeUrl.
    if (ApiContext* context = ApiContext::FindInstance()) {
        const std::string sessionUrl = context->session.CreateSessionUrl();
        if (!sessionUrl.empty()) {
            baseUrl = sessionUrl;
        }
    }
}

ApiBase::~ApiBase() {
    ReleaseTransfer();
    // The response is not deleted here: it is either borrowed or held by ownedResponse, which
    // frees it.
    if (requestParams != nullptr && !requestParams->notOwnedByCall) {
        delete requestParams;
    }
    requestParams = nullptr;
}

int32_t ApiBase::Execute() {
    return 0;
}

std::unique_ptr<ResponseApiBase> ApiBase::CreateResponse() {
    return std::make_unique<ResponseApiBase>();
}

void ApiBase::InitFromRequest(RequestParamsBase* /*params*/, BackendSession* /*session*/) {}

void ApiBase::LogExit(int32_t code, int severity) {
    WriteLogRecord(logWriterIndex, severity, MakeResultText(code, "exited", ", ", "returned"));
}

void ApiBase::LogStamped(int severity, const std::string& text, int64_t ticks) {
    if (logWriterIndex < 0) {
        return;
    }
    LogWriter& writer = LogUtils::GetInstance().GetLogWriter(logWriterIndex, severity);
    if (writer.IsNull()) {
        return;
    }
    // The record carries the time of the event rather than of the writing. The function name is
    // fixed, so lines logged from NetworkApiCallCompleted also appear under NetworkApiCall.
    writer.BeginRecord(Seconds(ticks), severity, __FILE__, "restapipp::ApiBase::NetworkApiCall", 0)
        .Append(text)
        .EndRecord();
}

// Tries the model first, then looks for a session time-out, and only then asks for a server error.
// When the reply went to a file, replyBody is empty here.
int32_t ApiBase::ParseServerReply() {
    if (response == nullptr) {
        return 0;
    }
    if (response->InitFromJson(replyBody, this)) {
        return 0;
    }
    // Checked before the HTTP status, so a time-out reply sent with status 401, say, gives
    // kResultSessionTimeout and not 401.
    if (response->CheckForTimeoutInServerResponse(replyBody)) {
        return kResultSessionTimeout;
    }
    // A reply with an HTTP status other than 200 is judged by that status.
    const int32_t status = GetHttpStatus();
    // Returning 0 is not success here: NetworkApiCallCompleted goes on to turn the status into the
    // error.
    if (status != kStatusOk && status != 0) {
        return 0;
    }
    return response->GetErrorCodeFromServerResponse(replyBody);
}

int32_t ApiBase::SetupTransfer() {
    CURL* curl = Handle(easyHandle);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, verbose ? 1L : 0L);
    // libcurl writes its error text here, and CurlEasyPerform searches it. The buffer must live as
    // long as the handle and hold CURL_ERROR_SIZE (256) bytes.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Limits the whole transfer, not the idle time: with the default, a large download still
    // running after 180 seconds is cut.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    // Calls run on several threads, and libcurl must not use signals for its time-outs there,
    // since a signal affects the whole process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The peer and its name are always verified: passwords, tokens, the
    // private key and the passphrase travel in these calls.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(sslVersion));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 is the value that makes libcurl match the certificate's name against the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A sixth redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Stored as an ApiBase pointer, unlike the callbacks' context, so code reading
    // CURLINFO_PRIVATE must cast back to ApiBase.
    curl_easy_setopt(curl, CURLOPT_PRIVATE, static_cast<void*>(this));

    qvhost::QvHostNetworkSettings network;
    std::string problem;
    // Unusable settings stop the call instead of letting it run with defaults, which could reach a
    // different host or use other certificate authorities than configured.
    if (!qvhost::ReadHostNetworkSettings(&network, &problem)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       "the host's network settings cannot be used: " + problem);
        return CURLE_FAILED_INIT;
    }
    if (!network.trustedCaFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, network.trustedCaFile.c_str());
    }
    for (const std::string& line : network.connectTo) {
        // The result goes into a separate variable because a failed append returns null; the old
        // list stays in connectTo_ for ReleaseTransfer to free.
        curl_slist* longer = curl_slist_append(connectTo_, line.c_str());
        if (longer == nullptr) {
            return CURLE_OUT_OF_MEMORY;
        }
        connectTo_ = longer;
    }
    if (connectTo_ != nullptr) {
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo_);
    }

    // Progress is forced on whatever flags the call chose: the last-byte mark and the byte count
    // in the timing line come from that callback.
    callbackFlags |= kCallbackProgress;
    if ((callbackFlags & kCallbackWrite) != 0) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteCallback);
        // The callbacks cast the void pointer straight back to ApiBaseEasyHandle, so exactly that
        // pointer type must be stored.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<ApiBaseEasyHandle*>(this));
        if (replyToFile) {
            int handle = -1;
            const std::string path = StringUtils::WideToUtf8(replyFilePath);
            const QvOpenMode mode =
                appendToFile != 0 ? QvOpenMode::kAppendUnshared : QvOpenMode::kCreateAlways;
            if (QvFileSystem::Current()->Open(path, mode, kClientRights, &handle)) {
                replyFile = handle;
            } else {
                // The failure is only logged here. replyFile stays -1, and WriteCallback then
                // fails the transfer at the first piece of the body.
                WriteLogRecord(logWriterIndex, kSeverityError,
                               "failed to open file " + path +
                                   FileUtils::FormatErrorCode(
                                       MakeWin32ErrorCode(QvFileSystem::LastError())));
            }
        }
    }
    if ((callbackFlags & kCallbackRead) != 0) {
        curl_easy_setopt(curl, CURLOPT_READDATA, static_cast<ApiBaseEasyHandle*>(this));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadCallback);
    }
    if ((callbackFlags & kCallbackHeader) != 0) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HeaderCallback);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<ApiBaseEasyHandle*>(this));
    }
    if ((callbackFlags & kCallbackProgress) != 0) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferInfoCallback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<ApiBaseEasyHandle*>(this));
    }

    const int32_t headers = SetupHeaders();
    if (headers != CURLE_OK) {
        return headers;
    }

    bytesToSend = static_cast<int64_t>(requestBody.size());
    bytesSent = 0;
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    // The member holds the option itself, not a value: 47 switches on CURLOPT_POST, 80
    // CURLOPT_HTTPGET.
    curl_easy_setopt(curl, static_cast<CURLoption>(httpMethodOption), 1L);
    if (httpMethodOption == CURLOPT_POST) {
        // No CURLOPT_POSTFIELDS is set, so libcurl pulls the body through ReadCallback and must be
        // told its length beforehand. The cast matters because the variadic call expects a
        // curl_off_t.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytesToSend));
    }
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytesToSend));

    // libcurl opens the cookie file itself: it gets the file's host path.
    const std::string hostCookieFile = PrepareCookieFile(cookieMode, cookieFilePath, logWriterIndex);
    // An empty path is no error: the call goes on without the cookie file. A jar is written when
    // the handle is cleaned up, while a cookie file is read for this transfer.
    if (!hostCookieFile.empty()) {
        curl_easy_setopt(curl, cookieMode == kCookiesWrite ? CURLOPT_COOKIEJAR : CURLOPT_COOKIEFILE,
                         hostCookieFile.c_str());
    }
    return CURLE_OK;
}

namespace {

// The cookie files this process made (host paths): only these are read.
std::mutex g_cookieFilesMutex;
// The caller must hold g_cookieFilesMutex. The set is never destroyed, so threads still running at
// process exit can use it.
std::set<std::string>& CookieFilesMade() {
    static std::set<std::string>* const made = new std::set<std::string>();
    return *made;
}

}  // namespace

std::string ApiBase::PrepareCookieFile(int32_t mode, const std::string& path, int64_t logWriterIndex) {
    std::string host;
    if (mode == kCookiesNone || path.empty() || !qvhost::WindowsPathToHost(path, &host)) {
        return "";
    }
    // Remembered by the host file they are, so a path that names another
    // file later (another host root) is not taken for one made here.
    std::lock_guard<std::mutex> lock(g_cookieFilesMutex);
    // Any mode other than writing is treated as reading.
    if (mode != kCookiesWrite) {
        return CookieFilesMade().count(host) != 0 ? host : std::string();
    }
    // The session cookie is its owner's alone: libcurl rewrites an existing
    // file with that file's rights, so the jar starts as a new, empty,
    // owner-only file made here, never through a link.
    CookieFilesMade().erase(host);
    QvFileSystem* fs = QvFileSystem::Current();
    QvHostFileFacts facts;
    if (fs->GetFacts(path, &facts)) {
        // A failed delete needs no handling of its own, because the open below refuses a file that
        // still exists.
        QvBestEffort(fs->DeleteFile(path), "the new-only open after it says");
    }
    int jar = -1;
    if (!fs->Open(path, QvOpenMode::kCreateNewSafely, QvHostRights::kOwnerOnly, &jar)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       "failed to open file " + path +
                           FileUtils::FormatErrorCode(MakeWin32ErrorCode(QvFileSystem::LastError())));
        // The path was erased from the set above, so after this failure later reads get no cookie
        // file either, rather than a file left from before.
        return "";
    }
    // Only the file's creation was wanted; libcurl opens it again by its path.
    fs->Close(jar);
    CookieFilesMade().insert(host);
    return host;
}

int32_t ApiBase::CurlEasyPerform() {
    if (easyHandle == nullptr) {
        return CURLE_FAILED_INIT;
    }
    int32_t code = curl_easy_perform(Handle(easyHandle));
    // CURLE_SSL_CONNECT_ERROR covers many handshake failures, so the error text must also name the
    // offline revocation server before the check is relaxed.
    if (AppInfo::GetInstance().platformKind == kPlatformWindows && code == CURLE_SSL_CONNECT_ERROR &&
        std::strstr(errorBuffer, kRevocationOffline) != nullptr) {
        WriteLogRecord(logWriterIndex, kSeverityError, "Found offline revocation server. Retry it.");
        // Only revocation checking is dropped; certificate and host name are still verified. The
        // option stays on this handle, which ends with the call. The second result is final, so
        // there is no loop.
        curl_easy_setopt(Handle(easyHandle), CURLOPT_SSL_OPTIONS,
                         static_cast<long>(CURLSSLOPT_NO_REVOKE));
        code = curl_easy_perform(Handle(easyHandle));
    }
    return code;
}

void ApiBase::CollectReplyHeaders() {
    replyHeaderLines.clear();
    if (easyHandle != nullptr) {
        curl_header* previous = nullptr;
        // Starting from null, each step passes the previous header to get the next. The structures
        // belong to libcurl, so name and value are copied, and this must run before the handle is
        // released.
        while (curl_header* header =
                   curl_easy_nextheader(Handle(easyHandle), CURLH_HEADER, 0, previous)) {
            replyHeaderLines += std::string(header->name) + ": " + header->value + "\n";
            previous = header;
        }
    }
    TraceCallRequest(logWriterIndex, apiId, baseUrl, apiPath, replyHeaderLines, requestBody, url,
                     httpMethodOption, credential, accountId);
}

void ApiBase::MarkTransferDone(int32_t code) {
    // The result is stored before the flag, both under the lock. Signalling while still holding it
    // keeps the waiter from returning and destroying the call before notify_one has finished.
    std::lock_guard<std::mutex> lock(doneMutex);
    transferResult = code;
    transferDone = true;
    doneSignal.notify_one();
}

// Each path except the detached one ends in a single completion, either here or in the driver, so
// early failures are also classified and logged. The order is fixed: build the query and body,
// make the response and handle, set up, transfer, complete, release.
int32_t ApiBase::NetworkApiCall() {
    WriteLogRecord(logWriterIndex, kSeverityDebug, "entered");
    NetworkApiCallStarted();
    LogStamped(kSeverityDebug, GetApiDisplayName() + " started", startTicks);
    if (replyToFile && replyFilePath.empty()) {
        const int32_t code = NetworkApiCallCompleted(CURLE_FAILED_INIT);
        LogExit(code, kSeverityDebug);
        return code;
    }
    // Both must be built before SetupTransfer, which hands the URL to libcurl and takes the body's
    // size.
    BuildUrlQuery();
    BuildRequestBody();
    if (response == nullptr) {
        ownedResponse = CreateResponse();
        response = ownedResponse.get();
    }
    if (!CreateHandle()) {
        const int32_t code = NetworkApiCallCompleted(CURLE_FAILED_INIT);
        LogExit(code, kSeverityDebug);
        return code;
    }
    if (ApiContext* context = ApiContext::FindInstance()) {
        ApiBaseCallFacts facts;
        facts.apiId = apiId;
        facts.startTicks = startTicks;
        facts.apiPath = apiPath;
        facts.baseUrl = baseUrl;
        facts.executionMode = executionMode;
        // Reported before the setup, so that a call failing there has a start to match the
        // completion DisplayCallSummary reports.
        context->callStats.CallStarted(this, facts);
    }
    const int32_t setup = SetupTransfer();
    if (setup != CURLE_OK) {
        // Completion comes before the release because it deletes a reply file SetupTransfer may
        // have opened; ReleaseTransfer would only close it.
        const int32_t code = NetworkApiCallCompleted(setup);
        ReleaseTransfer();
        LogExit(code, kSeverityDebug);
        return code;
    }

    if (executionMode == kExecutionMultiWaiting || executionMode == kExecutionMultiDetached) {
        const bool waiting = executionMode == kExecutionMultiWaiting;
        if (waiting) {
            // Tells the driver that this thread releases the transfer. It is set, and transferDone
            // cleared, before queueing, since the driver may finish at once and its signal must
            // not be overwritten.
            releaseWhenDone = false;
            std::lock_guard<std::mutex> lock(doneMutex);
            transferDone = false;
        }
        // Runs before queueing because a detached call may already be deleted afterwards.
        OnTransferQueued();
        ApiBaseMultiTransfer& driver = ApiContext::GetInstance(false).multiTransfer;
        if (!waiting) {
            // From here on the driver owns the call and may delete it.
            LogExit(0, kSeverityDebug);
            driver.QueueRequest(this);
            // This 0 only means queued; the transfer's outcome reaches listeners through the
            // completion notifications.
            return 0;
        }
        driver.QueueRequest(this);
        int32_t code = 0;
        {
            std::unique_lock<std::mutex> lock(doneMutex);
            // The flag, not the wake-up, decides: condition variables can wake without a signal,
            // and the one-second limit merely makes the loop look again.
            while (!transferDone) {
                doneSignal.wait_for(lock, std::chrono::seconds(1));
            }
            code = transferResult;
        }
        // The driver completed the call once, with the transfer's outcome;
        // what is left here is the clean-up.
        releaseWhenDone = true;
        ReleaseTransfer();
        LogExit(code, kSeverityDebug);
        return code;
    }

    int32_t code = CurlEasyPerform();
    // Reads the headers from the live handle before completion, whose listeners receive
    // replyHeaderLines.
    CollectReplyHeaders();
    code = NetworkApiCallCompleted(code);
    ReleaseTransfer();
    LogExit(code, kSeverityDebug);
    return code;
}

// Works out the final code in steps. A transfer code of 28 stays 28 as a network error. Code 0
// with status 200 and an accepted reply is success. Code 0 with status 404 becomes 404, unless the
// response model recorded an error of its own, which takes precedence together with its code.
int32_t ApiBase::NetworkApiCallCompleted(int32_t code) {
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   MakeMessage("entered, code", code) + " (" + CodeText(code) + ")");
    // Stamped before parsing, so the reported call time does not include the work on the reply.
    endTicks = TimeUtils::NowTicks();
    // A failed transfer is not parsed, as its body may be cut short.
    if (code == 0) {
        code = ParseServerReply();
        if (code != 0) {
            LogExit(code, kSeverityError);
        }
    }
    const int32_t status = GetHttpStatus();
    const std::string codeText = CodeText(code);
    std::string statusText;
    if (status != 0 && status != kStatusOk) {
        statusText = GetHttpStatusText(static_cast<unsigned int>(status));
        // A status without a known text is described by the reply body instead.
        if (statusText.empty()) {
            statusText = replyBody;
        }
    }
    const bool responseHasError = response != nullptr && response->error.kind != kErrorNone;
    if (code != 0) {
        // Errors found while parsing, such as a session time-out, land here too, though the
        // transfer itself succeeded.
        error.Set(kErrorNetwork, code, codeText.c_str(), url.c_str());
        if (responseHasError) {
            error = response->error;
        }
    } else if (status == kStatusOk) {
        error.Set(kErrorNone, 0, nullptr, nullptr);
    } else {
        // Any status but 200 counts as a failure here, even another 2xx: 204 gives the code 204.
        error.Set(kErrorHttpResponse, status, statusText.c_str(), replyBody.c_str());
        if (responseHasError) {
            error = response->error;
        }
        code = error.code;
    }

    if (response != nullptr) {
        // Taken before the assignment below, which copies this call's server information over the
        // response's. From here on, logs and listeners see the session's URL.
        if (apiId == kApiCreateSession && !response->url.empty()) {
            url = response->url;
        }
        static_cast<ApiBaseServerInfo&>(*response) = static_cast<const ApiBaseServerInfo&>(*this);
        if (response->keepRawReply) {
            response->rawReply = replyBody;
        }
    }

    DisplayCallSummary(code);

    if (replyFile >= 0) {
        CloseReplyFile(false);
        // Only a whole reply stays: a transfer that failed after a 200 header
        // (a time-out, a connection cut, a write the disk refused) leaves a
        // cut file, which must not stand under the name of the file it was
        // to be.
        // An empty one goes too; one whose size could not be looked at is
        // left to the caller, which looks at it again.
        if (code != 0 || status != kStatusOk || FileUtils::TryGetSize(replyFilePath) == 0) {
            FileUtils::DelFile(replyFilePath, logWriterIndex);
        }
    } else if (replyToFile && status != kStatusOk && FileUtils::Exists(replyFilePath)) {
        // No reply file was opened in this run, so a file already under that name is from
        // elsewhere; it is removed lest it be taken for this reply.
        FileUtils::DelFile(replyFilePath, logWriterIndex);
    }

    if (code == 0) {
        // By now the reply file is closed and the response filled, but no listener has been told.
        // The hook's return value does not change the result.
        OnCallSucceeded();
    }

    if (response != nullptr) {
        CallCompletedArgs args;
        args.apiId = apiId;
        // The pointers borrow this call's strings, so a listener that needs the text after the
        // notification must copy it. The same holds for the event further down.
        args.baseUrl = baseUrl.c_str();
        args.url = url.c_str();
        args.requestBody = requestBody.c_str();
        args.replyHeaderLines = replyHeaderLines.c_str();
        args.replyBody = replyBody.c_str();
        args.rawReplyHeaders = replyHeaders.c_str();
        args.startTime = Seconds(startTicks);
        args.endTime = Seconds(endTicks);
        args.errorKind = error.kind;
        args.errorCode = error.code;
        args.errorDescription = error.description.c_str();
        args.errorParam = error.param.c_str();
        args.executionMode = executionMode;
        args.call = this;
        args.response = response;
        response->NotifyCallCompleted(args);
    }

    if (code != 0) {
        std::string line = GetApiDisplayName() + " completed, error details: " + error.ToString();
        // The error text may already end in a line break; this puts the host on its own line
        // without leaving a blank one.
        if (line.empty() || line.back() != '\n') {
            line += '\n';
        }
        line += "host: " + baseUrl;
        // For ApiDownloadFile the two are equal, so the address is logged once.
        if (url != baseUrl) {
            line += ", api_url: " + url;
        }
        LogStamped(kSeverityError, line, endTicks);
    } else {
        LogStamped(kSeverityDebug, GetApiDisplayName() + " completed", endTicks);
    }

    // Listeners registered with the context hear of the call after the response's own, and also
    // when there is no response.
    if (ApiContext* context = ApiContext::FindInstance()) {
        CallCompletedEvent event;
        event.apiId = apiId;
        event.baseUrl = baseUrl.c_str();
        event.url = url.c_str();
        event.requestBody = requestBody.c_str();
        event.replyHeaderLines = replyHeaderLines.c_str();
        event.replyBody = replyBody.c_str();
        event.startTime = static_cast<uint64_t>(Seconds(startTicks));
        event.endTime = static_cast<uint64_t>(Seconds(endTicks));
        event.errorKind = error.kind;
        event.errorCode = error.code;
        event.errorDescription = error.description.c_str();
        event.errorParam = error.param.c_str();
        event.executionMode = executionMode;
        event.call = this;
        event.response = response;
        context->updateEventManager.NotifyCallCompleted(event);
    }

    if (logCallTime) {
        // A mark that was never reached, for instance with an empty reply, is logged as empty text
        // rather than as an elapsed time from zero.
        const std::string first =
            firstByteSeen ? TimeUtils::FormatElapsed(startTicks, firstByteTicks, false) : "";
        const std::string last =
            lastByteSeen ? TimeUtils::FormatElapsed(startTicks, lastByteTicks, false) : "";
        WriteLogRecord(logWriterIndex, kSeverityInfo,
                       GetApiDisplayName() + " completed, first data received: " + first +
                           " sec, last data received: " + last + " sec, completed: " +
                           TimeUtils::FormatElapsed(startTicks, endTicks, false) +
                           " sec, received: " + std::to_string(progress.downloaded) + " bytes");
    }
    LogExit(code, kSeverityDebug);
    return code;
}

void ApiBase::DisplayCallSummary(int32_t code) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    if (ApiContext* context = ApiContext::FindInstance()) {
        context->callStats.CallCompleted(this, code, endTicks);
    }
    TraceCallReply(logWriterIndex, apiId, url, code, replyHeaders, replyBody);
    WriteLogRecord(logWriterIndex, kSeverityTrace, "exited");
}

// ---- Plain download ------------------------------------------------------------------

ApiDownloadFile::ApiDownloadFile(const std::string& downloadUrl, ResponseApiBase* givenResponse)
    : ApiBase(kApiDownloadFile, "", nullptr, givenResponse) {
    httpMethodOption = CURLOPT_HTTPGET;
    // Replaces the API or session URL the ApiBase constructor chose. The ComposeUrl call that
    // follows runs this class's version, as dispatch in a constructor stops at the class being
    // built.
    baseUrl = downloadUrl;
    ComposeUrl();
}

void ApiDownloadFile::ComposeUrl(const char* base) {
    url = base != nullptr ? base : baseUrl;
}

int32_t ApiDownloadFile::Execute() {
    if (apiId == -1) {
        return CURLE_FAILED_INIT;
    }
    return NetworkApiCall();
}

std::unique_ptr<ResponseApiBase> ApiDownloadFile::CreateResponse() {
    return std::make_unique<ResponseApiDownloadFile>();
}

// Must be called before Execute, since SetupTransfer opens the file. An empty path is accepted
// here, but NetworkApiCall then refuses the call with CURLE_FAILED_INIT.
void ApiDownloadFile::SetReplyFile(const std::u16string& path) {
    replyFilePath = path;
    replyToFile = true;
    std::u16string folder;
    FileUtils::SplitPath(path, &folder, nullptr);
    // A bare file name has no folder part, so there is nothing to create.
    if (!folder.empty()) {
        FileUtils::CreateDirIfMissing(folder, logWriterIndex, nullptr);
    }
}

}  // namespace restapipp
