// QvHttp: the transport every request shares: the perform step with its one
// revocation retry, the libcurl callbacks, and the plain download.
#include "qvhttp.h"

#include <curl/curl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvhttptransfer.h"
#include "qvprocessid.h"
#include "settings/qvinfomanager.h"
#include "text/qvtime.h"

// curl_easy_setopt takes callbacks through a variadic parameter, so a wrong signature could
// compile unnoticed. This stops the build instead.
static_assert(std::is_same_v<curl_off_t, int64_t>,
              "the progress and seek callbacks are declared with int64_t for curl_off_t");

namespace {

// How often the progress callbacks do their real work.
constexpr int64_t kProgressCheckIntervalMillis = 2000;

// What the host's TLS stack reports when the certificate revocation server
// could not be reached (CRYPT_E_REVOCATION_OFFLINE).
constexpr char kRevocationOfflineCode[] = "(0x80092013)";

}  // namespace

int QvHttp::CurlEasyPerformWithRetryRevokeError(void* handle, char* errorBuffer) {
    CURL* curl = static_cast<CURL*>(handle);
    if (curl == nullptr) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, "curl error: handle is NULL");
        return CURLE_FAILED_INIT;
    }
    // Zeroed so that the text reads as empty if libcurl reports an error without writing a
    // message.
    char ownBuffer[CURL_ERROR_SIZE] = {};
    if (errorBuffer == nullptr) {
        errorBuffer = ownBuffer;
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    }
    CURLcode result = QvHttpTransfer::CallPerformFunction(curl, errorBuffer);
    char errorText[CURL_ERROR_SIZE];
    // At most 255 characters and the terminator are copied, which fits the 256 bytes of
    // CURL_ERROR_SIZE.
    std::snprintf(errorText, sizeof errorText, "%.255s", errorBuffer);
    // Both tests are needed: the code alone covers other TLS handshake failures, and those must
    // not switch revocation checking off.
    if (result == CURLE_SSL_CONNECT_ERROR && std::strstr(errorText, kRevocationOfflineCode)) {
        QvLogPrintf(
            "CurlEasyPerformWithRetryRevokeError() processid=%u found offline revocation "
            "server. Retry it.",
            QvGetCurrentProcessId());
        // This option is a bit mask set as a whole, so it replaces SSL option flags set on the
        // handle earlier.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
        result = QvHttpTransfer::CallPerformFunction(curl, errorBuffer);
    }
    // After a retry, result and errorBuffer describe the second attempt; the first one's failure
    // shows only in the retry line above.
    if (result != CURLE_OK) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, "curl error: (%d) %s",
                       static_cast<int>(result), errorBuffer);
    }
    // The handle outlives this call but ownBuffer does not. Left installed, it would have libcurl
    // write into a dead stack frame on the next transfer.
    if (errorBuffer == ownBuffer)
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return result;
}

size_t QvHttp::CurlWriteToQvStringCallback(char* data, size_t size, size_t count, void* target) {
    auto* text = static_cast<QvString*>(target);
    // Dividing first detects a product that would overflow size_t, and the count test keeps the
    // division from being by zero.
    if (text == nullptr || (count != 0 && size > SIZE_MAX / count))
        return 0;
    const size_t bytes = size * count;
    // Added in 64 bits, so the sum cannot wrap before it is compared with the new length.
    const int64_t expected = static_cast<int64_t>(text->GetLength()) + static_cast<int64_t>(bytes);
    // For an empty chunk 0 equals the size offered, so libcurl sees success. For a chunk too large
    // for the 32-bit length of Append, 0 is a short count and fails the transfer.
    if (bytes == 0 || bytes > static_cast<size_t>(INT32_MAX))
        return 0;
    text->Append(data, static_cast<int32_t>(bytes));
    // A string that could not grow is left empty or unchanged: the bytes
    // are lost, and the transfer must fail rather than deliver a body with a
    // hole in it.
    return text->GetLength() == expected ? bytes : 0;
}

int QvHttp::CurlUploadStopCheckProgressCallback(void* progressData, int64_t, int64_t, int64_t,
                                                int64_t) {
    auto* data = static_cast<QvHttpStopCheckProgressData*>(progressData);
    if (data == nullptr)
        return 0;
    const int64_t now = GetCurrentGmtMillis();
    const int64_t sinceLastCheck = now - data->lastCheckGmtMillis;
    // libcurl calls this very often, so most calls should end here. With the last check at 10,000,
    // a call at 12,000 returns and one at 12,001 does the checks.
    if (sinceLastCheck <= kProgressCheckIntervalMillis)
        return 0;
    data->lastCheckGmtMillis = now;
    if (data->checkBlockedNetwork && QvInfoManager::WeAreOnBlockedNetwork())
        return 1;
    if (data->stopFlagPath != nullptr && !data->stopFlagPath->IsEmpty()) {
        QvFileInfo info;
        // Mere existence of the path is the signal; what info receives is not looked at.
        if (QvFile::GetInfoAboutFileOrDir(data->stopFlagPath, &info))
            return 1;
    }
    return 0;
}

int QvHttp::CurlPauseOpportunityProgressCallback(void* progressData, int64_t, int64_t, int64_t,
                                                 int64_t) {
    auto* data = static_cast<QvHttpPauseProgressData*>(progressData);
    if (data == nullptr)
        return 0;
    // Tested before the timer, so once a stop was requested each later call aborts too and the
    // pause callback is not asked again.
    if (data->aborted)
        return 1;
    const int64_t now = GetCurrentGmtMillis();
    const int64_t sinceLastCheck = now - data->lastCheckGmtMillis;
    // The lower bound handles a clock set back: one hour back gives -3,600,000, which is outside
    // the window, so the callback is asked now and not an hour later.
    if (sinceLastCheck <= kProgressCheckIntervalMillis &&
        sinceLastCheck >= -kProgressCheckIntervalMillis)
        return 0;
    data->lastCheckGmtMillis = now;
    if (data->pauseCallback == nullptr)
        return 0;
    if (data->pauseCallback(1, 1, 1, true, true, 5242880, 1024, "PauseOpportunity", data->context))
        return 0;
    // libcurl reports an abort, not its cause; the flag lets the owner of the data recognise a
    // requested pause.
    data->aborted = true;
    return 1;
}

size_t QvHttp::CurlReadFromRamCallback(char* destination, size_t size, size_t count, void* source) {
    auto* data = static_cast<QvHttpRamReadData*>(source);
    if (data == nullptr || destination == nullptr || data->position >= data->length)
        return 0;
    // An overflowing product is capped, not refused, because the smaller of room and left is taken
    // next. With length 100, position 90 and room 16, 10 bytes are copied and the next call
    // returns 0, which ends the body.
    const uint64_t room = (count != 0 && size > SIZE_MAX / count) ? SIZE_MAX : size * count;
    const uint64_t left = static_cast<uint64_t>(data->length - data->position);
    const size_t copied = static_cast<size_t>(room < left ? room : left);
    std::memcpy(destination, data->bytes + data->position, copied);
    data->position += static_cast<int64_t>(copied);
    return copied;
}

int QvHttp::CurlSeekInRamCallback(void* source, int64_t offset, int origin) {
    auto* data = static_cast<QvHttpRamReadData*>(source);
    int64_t base = 0;
    if (origin == SEEK_CUR)
        base = data != nullptr ? data->position : 0;
    else if (origin == SEEK_END)
        base = data != nullptr ? data->length : 0;
    else if (origin != SEEK_SET)
        return CURL_SEEKFUNC_FAIL;
    // The lower bound is tested first, so the sum is never negative when compared with the length.
    // For a length of 100, SEEK_END with -100 gives position 0 and -101 fails. A position equal to
    // the length is allowed and means nothing is left to read.
    if (data == nullptr || offset < -base || base + offset > data->length)
        return CURL_SEEKFUNC_FAIL;
    data->position = base + offset;
    return CURL_SEEKFUNC_OK;
}

// Judges by the prefix of the URL passed in. "http" also matches https, while sftp needs its own
// test because it does not begin with "ftp". 226 is FTP's reply for a completed transfer.
bool QvHttpFetchCodeMeansSuccess(const QvString& url, long code) {
    if (url.StartsWithNoCase("http"))
        return code == 200;
    if (url.StartsWithNoCase("ftp") || url.StartsWithNoCase("sftp"))
        return code == 200 || code == 226;
    return false;
}

bool QvHttp::FetchUrlIntoQvString(const char* url, QvString* response, int timeoutMillis) {
    if (response == nullptr)
        return false;
    response->Clear();
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromMilliseconds(timeoutMillis), kQvHttpUserAgent, 0,
                        nullptr)) {
        return false;
    }
    // The body is handed over only further down, so a transfer cut short leaves the response empty
    // as cleared above.
    if (!transfer.Perform()) {
        transfer.LogFailure("QvHttp::FetchUrlIntoQvString PARTIAL_FILE_1XZ");
        return false;
    }
    const QvString address(url);
    long code = transfer.ResponseCode();
    if (code > 0) {
        // Delivered before the status is judged: a 404 page reaches the caller although the
        // function returns false.
        transfer.DeliverBody(response);
    } else if (address.StartsWithNoCase("sftp")) {
        // An sftp transfer reports no status: the bytes it delivered are the
        // answer.
        transfer.TakeBody(response);
        // An sftp transfer that brought no bytes keeps its code at 0 or below, so fetching an
        // empty file returns false.
        if (!response->IsEmpty())
            code = 226;
    }
    return QvHttpFetchCodeMeansSuccess(address, code);
}
