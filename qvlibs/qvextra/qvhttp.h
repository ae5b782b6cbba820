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
class QvStringVector;

// The send-speed cap of a vault upload for a throttle setting, in bytes per
// second: 4,096 for 0 to 10, then 8,192, 16,384, 24,576, 32,768, 65,536,
// 131,072, 262,144 for each further ten, and 640,000 for 81 to 90; 0 (no cap)
// above 90 and for a negative setting.
int64_t QvHttpVaultSendSpeedCap(int throttleSetting);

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

    // ---- Vault uploads (qvhttp_vault.cpp) ------------------------------------
    // The vault's upload URL and the path the caller chooses
    // (qvdcservices.h). Both verify the payload before anything is sent, so a
    // damaged payload is never stored; the vault's XML answer is returned
    // unparsed. The payload is sent with the send-speed cap of the throttle
    // setting (QvHttpVaultSendSpeedCap) and a stop check (every 2 s: the stop
    // flag file, a network the user blocked), with a time-out of
    // (timeoutMillis + 500) / 1000 seconds. True when the vault answered 200.

    // One qvff file as the form "qv_auth_token", "fguid", "qv_sha1" (the
    // payload's SHA-1, computed here) and the file part "qvdata"
    // ("qvdataz.zip"). workerName (may be null) only names the worker in the
    // failure line. Reasons besides the shared ones: "fileGuidInNull" and
    // "fileGuidInWrongLen" (fguid null or not 83 characters); a null payload
    // gives "contentsNull"; "qvff_check_sha1_failed" when expectedSha1 (may
    // be null) is 40 characters and differs from the payload's SHA-1 in more
    // than letter case (any other length is not compared);
    // "qvff_sanity_failed" when checkFormat is set and the payload is no
    // well-formed qvff.
    static bool HttpPostQvffFileToVault(const char* url, const char* authToken,
                                        const QvString* workerName, const char* fguid,
                                        const unsigned char* payload, int32_t payloadLength,
                                        QvString* response, int timeoutMillis, QvString* reason,
                                        int throttleSetting, const QvString* stopFlagPath,
                                        bool checkFormat, const QvString* expectedSha1);

    // A vault batch as the raw request body, with the header lines
    // "Content-Type: text/xml", "Authorization: " and the authorization
    // value, and "Content-Length: " and the batch length. A batch that is
    // not well-formed is never sent: reason "batch_sanity_failed"; a null
    // batch gives "contentsNull".
    static bool HttpPostBatchFilesToVault(const char* url, const char* authorization,
                                          const unsigned char* batch, int32_t batchLength,
                                          QvString* response, int timeoutMillis, QvString* reason,
                                          int throttleSetting, const QvString* stopFlagPath);

    // ---- Data-centre posts (qvhttp_datacentre.cpp) ---------------------------
    // Multipart form posts to the central authority of this computer's
    // cluster: the caller gives the whole URL (the data-centre address and
    // the request's path, qvdcservices.h) and gets the answer unparsed. Every
    // form carries "version" as this build's version. Text arguments may be
    // null (an empty field is sent); the payload is the form's last part, a
    // "binary" file part read from the caller's buffer. True when the data
    // centre answered 200; the body reaches *response whenever a status
    // arrived. Nothing is retried and nothing about a success is logged.
    //
    // The first three report a reason (see the top of this header);
    // "contentsNull" also stands for a null payload.

    // "api/upload_backup_state_extras": "cluster_num", "hguid", "version",
    // "qvchk", "qv_auth_token", file part "qvdata" ("qvdataz.zip"). 3,600 s
    // (connecting 240 s); a stop flag file aborts it. Refused before any
    // request: a null cluster number ("threeDigitsClusterNumInNull"), a host
    // GUID that is not 24 characters ("hguidInNullOrWrongLen").
    static bool HttpPostQvExtrasToCentralAuthority(const char* url, const char* clusterNum,
                                                   const char* qvchk, const char* authToken,
                                                   const char* hguid, const unsigned char* payload,
                                                   int32_t payloadLength, QvString* response,
                                                   QvString* reason);

    // "api/upload_qvcomb": "dstfilename", "hguid", "version", "cluster_num"
    // (this computer's), "qvsanity" (of the host GUID given), "qv_auth_token",
    // "ibs_code", file part "qvdata" ("qvdataz.zip"). 3,600 s (connecting
    // 240 s); a stop flag file aborts it.
    static bool HttpPostCombinedQvDoneFileToCentralAuthority(
        const char* url, const char* dstFileName, const char* hguid, const char* authToken,
        const char* ibsCode, const unsigned char* payload, int32_t payloadLength,
        QvString* response, QvString* reason);

    // "api/filecheck": "version", "qvchk", "hguid", "qv_auth_token",
    // "ibs_code", file part "qvdata" ("qvdataz.zip") holding the whole
    // file-check XML. 300 s (connecting 240 s).
    static bool HttpPostFileCheckToDataCenter(const char* url, const char* qvchk,
                                              const char* authToken, const char* ibsCode,
                                              const char* hguid, const QvString* fileCheckXml,
                                              QvString* response, QvString* reason);

    // "api/clientversion.xml": "hguid", "version", "qvchk", "ibs_code", file
    // part "qvpostinfo" ("qvdatap.zip", the client-version report). 120 s.
    static bool HttpPostToUrlToGetClientVersionXml(const char* url, const char* hguid,
                                                   const char* qvchk, const char* ibsCode,
                                                   const unsigned char* payload,
                                                   int32_t payloadLength, QvString* response);

    // "api/host_testimony": "hguid", "version", "cluster_num" (the caller's),
    // "qvchk", "qv_auth_token", "ibs_code", "qvpost_data_numbytes" (the
    // payload's length), file part "qvpostinfo" ("qvdatat.zip"). 120 s.
    static bool HttpPostToUrlHostTestimony(const char* url, const char* hguid, const char* qvchk,
                                           const char* authToken, const char* ibsCode,
                                           const char* clusterNum, const unsigned char* payload,
                                           int32_t payloadLength, QvString* response);

    // "api/sync_host_info": "hguid", "version", "qvchk", "cluster_num" (this
    // computer's), "is_speed_test" and "recommend_server_skip_write" ("true"
    // or "false"), "ibs_code", "nqhost_hex" (the host name in lower-case
    // hexadecimal, "none" for no name, an empty one or "none"),
    // "nqhost_dirty", "top_level_drive_name_hex" (the same rule),
    // "num_qvcvt_requested" (limited to 1 to 20), "totfiles", "curbytes",
    // "totbytes", "lastbackup", "last_file_uploaded_gmt", "plat",
    // "speedthrottle", "kbitspersec", "backup_stage", "previous_qvstorageid"
    // (the numbers as the caller formatted them), "qvauthenticatemethod"
    // ("actualkey"), file part "qvpostp" ("qvdatap.zip", the public key).
    // No token is sent. 60 s.
    static bool HttpPostToUrlSyncHostInfo(
        const char* url, const char* hguid, const char* qvchk, bool speedTest,
        bool recommendSkipWrite, const char* ibsCode, const char* hostName,
        const char* hostNameDirty, const char* topLevelDriveName, int numUploadTargetsWanted,
        const char* currentBytes, const char* totalBytes, const char* totalFiles,
        const char* lastBackup, const char* lastFileUploadedGmt, const char* platform,
        const char* speedThrottle, const char* kbitsPerSecond, const char* backupStage,
        const char* previousStorageId, const unsigned char* payload, int32_t payloadLength,
        QvString* response);

    // "api/hostkey": "hguid", "version", "cluster_num" (this computer's),
    // "qvchk", "hexoldprivkey" and "hexnewprivkey" (the caller's hexadecimal
    // texts unchanged), "qvauthenticatemethod" ("actualkey"), file part
    // "qvpostp" ("qvdatap.zip"). 300 s (connecting 240 s).
    static bool HttpPostToUrlSetPrivateEncKey(const char* url, const char* hguid, const char* qvchk,
                                              const char* oldPrivateKeyHex,
                                              const char* newPrivateKeyHex,
                                              const unsigned char* payload, int32_t payloadLength,
                                              QvString* response);

    // A free-form test post: one text field per name, holding the value at
    // the same position, in list order; no file part. 60 s. False without a
    // request when the lists are missing, empty or of different lengths.
    static bool DoHttpPostTest(const char* url, const QvStringVector* names,
                               const QvStringVector* values, QvString* response);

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
