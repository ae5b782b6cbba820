// QvHttp: the suite's HTTP client. Every network request is one static
// function that makes its own libcurl handle, sets the one fixed option block
// on it (qvhttptransfer.h), adds what is particular to the request, performs
// it and destroys the handle: nothing (connection, cookie, buffer) outlives a
// request, and requests on different threads share nothing.
//
// What every request has in common:
// - A transfer counts as answered only when libcurl completed it
//   (CURLE_OK). A transfer cut short (a connection closed before the
//   announced length or before the last chunk arrived, a body that could not
//   be stored, a time-out, an abort by a progress check) is a failure, logged
//   with the request's tag, and leaves the caller's response string empty.
// - An answered transfer hands the response body to the caller whenever a
//   status code arrived, also for a status that makes the request fail, so
//   the caller can read the server's explanation.
// - Nothing is retried here except once after an offline certificate
//   revocation server; retries of whole requests belong to the callers.
// - Bodies given in memory are sent from the caller's buffer by pointer; the
//   buffer must stay unchanged until the function returns.
// - No request logs its success, and no log line carries a token, password
//   or key.
//
// The vault uploads and the data-centre posts report a reason string besides
// their bool: "no_error" on success, else a short code (each function's
// comment lists its own): "contentsNull" (no response string given),
// "curl_easy_init_failed" (no handle), "partial_file_curl_err" (the transfer
// was not answered) or "http_code_final: " and the status (answered with
// another status than 200).
//
// The library's global initialisation (curl_global_init) is the program's
// job, before its first request and before it starts threads.
#pragma once

#include <cstddef>
#include <cstdint>

class QvString;

// Progress data of an upload that a stop request can interrupt. The
// requesting function keeps it on its stack for the transfer and sets
// lastCheckGmtMillis to the current time just before the transfer starts.
struct QvHttpStopCheckProgressData {
    const QvString* stopFlagPath = nullptr;  // null or empty: no stop flag
    int64_t lastCheckGmtMillis = 0;          // GMT milliseconds
    bool checkBlockedNetwork = false;        // abort on a network the user blocked
};

// The pause callback of a long download: three progress counters, two flags,
// two sizes, a stage text and the caller's context. False asks the transfer
// to stop.
using QvHttpPauseCallback = bool (*)(int64_t first, int64_t second, int64_t third, bool flagA,
                                     bool flagB, int64_t sizeA, int64_t sizeB, const char* stage,
                                     void* context);

// Progress data of a long download that offers pause opportunities.
struct QvHttpPauseProgressData {
    int64_t lastCheckGmtMillis = 0;
    bool aborted = false;                         // set when the pause callback asked to stop
    QvHttpPauseCallback pauseCallback = nullptr;  // may be null
    void* context = nullptr;
};

// A request body read from memory. The bytes belong to the caller and must
// outlive the transfer; nothing is copied.
struct QvHttpRamReadData {
    const unsigned char* bytes = nullptr;
    int64_t length = 0;
    int64_t position = 0;  // 0 at the start
};

class QvHttp {
public:
    // ---- Transport (qvhttp.cpp) ---------------------------------------------

    // Performs the transfer of a configured libcurl easy handle (a CURL*):
    // once, and once more without revocation checking when the first attempt
    // failed with CURLE_SSL_CONNECT_ERROR because the certificate revocation
    // server was offline (error text "(0x80092013)"); the handle keeps that
    // option. errorBuffer is the handle's 256-byte CURLOPT_ERRORBUFFER, or
    // null to have one installed for the call. Returns the final CURLcode;
    // every result but CURLE_OK writes an error line (a null handle:
    // CURLE_FAILED_INIT, "curl error: handle is NULL").
    static int CurlEasyPerformWithRetryRevokeError(void* handle, char* errorBuffer);

    // A plain GET of an http, https, ftp or sftp URL into *response (emptied
    // first), with a time-out of (timeoutMillis + 500) / 1000 seconds (at
    // least 1).
    // True when the transfer was answered and the status means success:
    // 200 for an http(s) URL; 200 or 226 for ftp and sftp (an sftp transfer
    // that reports no status but delivered bytes counts as 226). Any other
    // scheme gives false. The body reaches *response whenever a status code
    // arrived. False at once for a null response.
    static bool FetchUrlIntoQvString(const char* url, QvString* response, int timeoutMillis);

    // ---- libcurl callbacks (qvhttp.cpp) --------------------------------------
    // They run on the thread that performs the transfer.

    // Write and header callback: appends size x count bytes to the QvString
    // target. Returns size x count, or 0 when they could not be stored (the
    // string could not grow, or no target), which makes libcurl fail the
    // transfer with CURLE_WRITE_ERROR instead of losing part of the body.
    static size_t CurlWriteToQvStringCallback(char* data, size_t size, size_t count, void* target);

    // Progress callback (CURLOPT_XFERINFOFUNCTION) over a
    // QvHttpStopCheckProgressData. At most once every 2,000 ms of GMT time
    // (a clock set back waits until it passes the last check again) it
    // checks, and returns 1 to abort when the check-blocked-network flag is
    // set and this computer is on a network the user blocked, or when a file
    // or folder exists at the stop-flag path; otherwise 0. The transfer
    // counts are not used.
    static int CurlUploadStopCheckProgressCallback(void* progressData, int64_t downloadTotal,
                                                   int64_t downloadNow, int64_t uploadTotal,
                                                   int64_t uploadNow);

    // Progress callback over a QvHttpPauseProgressData: 1 once the aborted
    // flag is set; otherwise, at most once every 2,000 ms (either way of the
    // clock), asks the pause callback (counters 1, 1, 1, both flags true,
    // sizes 5,242,880 and 1,024, stage "PauseOpportunity") and sets the
    // aborted flag and returns 1 when it answers false. 0 otherwise.
    static int CurlPauseOpportunityProgressCallback(void* progressData, int64_t downloadTotal,
                                                    int64_t downloadNow, int64_t uploadTotal,
                                                    int64_t uploadNow);

    // Read callback over a QvHttpRamReadData: copies at most size x count
    // bytes from the read position on, never past the end, and advances the
    // position; 0 at the end of the body.
    static size_t CurlReadFromRamCallback(char* destination, size_t size, size_t count,
                                          void* source);

    // Seek callback over a QvHttpRamReadData, so libcurl can send a body
    // from memory again (after a redirect or on a fresh connection). Returns
    // CURL_SEEKFUNC_OK (0), or CURL_SEEKFUNC_FAIL (1) for a position outside
    // the body.
    static int CurlSeekInRamCallback(void* source, int64_t offset, int origin);

    // ---- Backup-state inheritance (qvinheritcleanup.cpp) ---------------------

    // Deletes the entries of the data folder's "qvinherit" folder that an
    // inheritance left: names "archive_", "unpack_" or "downld_" followed by
    // a GMT date "YYYYMMDD" that lies 4 days or more from today either way,
    // with everything inside them. Other entries stay; each decision is
    // logged. Never fails as a whole.
    static void InheritBackup_CleanupOldInheritFolders();
};
