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
#include <map>
#include <string>

#include "text/qvstring.h"

class QvStringVector;

// The send-speed cap of a vault upload for a throttle setting, in bytes per
// second: 4,096 for 0 to 10, then 8,192, 16,384, 24,576, 32,768, 65,536,
// 131,072, 262,144 for each further ten, and 640,000 for 81 to 90; 0 (no cap)
// above 90 and for a negative setting.
int64_t QvHttpVaultSendSpeedCap(int throttleSetting);

// A reply of the cloud storage API or the data centre as a log line may show
// it: JSON written on one line with the value of every member that holds a
// secret (a key containing "token", "password" or "secret", ending in "key",
// or named "code" or "authorization", in any letter case) masked as
// "xXxXxXx(length=N)". A reply that is not JSON cannot be told apart from a
// secret and is masked whole; a null reply gives "". Never throws.
std::string QvHttpJsonForLog(const QvString* reply);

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

// The restore downloader's progress callback: elapsed milliseconds, bytes
// done, total bytes, whether the piece just attempted is valid, the block
// index, the block size, the speed in kilobits per second, the archive's
// name and the caller's data. False asks the download to pause.
using QvRestoreDownloadProgress = bool (*)(int64_t elapsedMillis, int64_t bytesDone,
                                           int64_t totalBytes, int pieceValid, int blockIndex,
                                           int64_t blockSize, int64_t kbitsPerSecond,
                                           const char* archiveName, void* progressData);

// The credential a sign-in asks for next, as the cloud storage API names it
// in "challengeType" (without regard to letter case): "password", "sms" (a
// text-message code), "totp" (an authenticator code), "oauth" (single
// sign-on); anything else, or none, is QvAuthType_Unknown.
enum QvAuthType {
    QvAuthType_Unknown = 0,
    QvAuthType_Password = 1,
    QvAuthType_SecondFactor_Sms = 2,
    QvAuthType_SecondFactor_Totp = 3,
    QvAuthType_SSO = 4,
};

// The result of the restore sign-in steps of QvHttp.
enum QvRestoreSignInResult {
    kQvSignInSignedIn = 1,
    kQvSignInNeedsPassword = 2,
    kQvSignInNeedsSingleSignOn = 3,
    kQvSignInNeedsSmsCode = 4,
    kQvSignInNeedsAuthenticatorCode = 5,
    kQvSignInWrongPassword = 7,
    kQvSignInBrowserTimedOut = 8,
    kQvSignInUnreachable = 9,
    kQvSignInFailed = 10,
    kQvSignInCompromised = 11,
};

// How the browser half of single sign-on ended (QvHttp::SignOnInBrowser).
enum QvSsoBrowserOutcome {
    kQvSsoCodeReceived,
    kQvSsoFailed,
    kQvSsoBrowserTimedOut,
};

// What the browser's redirect brought to the answer server.
struct QvSsoBrowserAnswer {
    QvString code;
    QvString redirectUri;  // "http://localhost:<port>"
    int port = 0;
};

// The result of QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken.
enum QvRestoreListResult {
    kQvRestoreListSuccess = 1,
    kQvRestoreListUnreachable = 4,
    kQvRestoreListRefused = 6,
    kQvRestoreListNoRestore = 7,
    kQvRestoreListMalformed = 10,
};

// Response header fields by name, the names compared without regard to
// letter case (as HTTP defines them).
struct QvHttpHeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using QvHttpHeaderMap = std::map<std::string, std::string, QvHttpHeaderNameLess>;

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
    // Both: the vault echoes the SHA-1 of the bytes it received in the
    // reply's "qv_sha1" (of the qvff, or of the whole batch). A reply that
    // names another SHA-1 is a failed upload (reason "reply_sha1_mismatch",
    // logged): the bytes did not arrive as sent, or something on the way
    // rewrote the reply, and nothing proves the vault holds them. A reply
    // without the echo is taken as it is.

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

    // ---- This computer's own server-side backup (qvhttp_inherit.cpp) --------
    // Multipart form posts to the data-centre address (a "/" is put between
    // it and the path when it lacks one), each with the fields "version",
    // "cluster_num" (this computer's), "hexemailaddr" (the account login in
    // hexadecimal), "hexpassword" ("none"), "hexprivkey", "qvsanity" (of
    // hexEmail), "hguid_making_request" and "hguid_to_inherit_from" (both
    // ownHguid), "qv_auth_token" ("none" for a null token), "ibs_code", the
    // request's own fields, and the file part "qvpostp" ("qvdatap.zip", the 5
    // bytes "dummy"). A token that is not null also goes into an
    // "Authorization: " header. *reply is emptied first and receives the body
    // whenever a status arrived; true when the data centre answered 200.

    // One byte range of one of this computer's done files
    // (kQvDcDownloadOneDoneFilePath): "request_one_qv_done_filename",
    // "request_which_clump_number" ("001"), "request_firstbyteindex" and
    // "request_max_numbytes" (decimal texts). Time-out (timeoutMillis + 500)
    // / 1000 s, connecting 5,400 s. *timedOut (required) is set when the
    // time-out ended the transfer. A transfer cut short never counts.
    static bool InheritBackupStateFromHguid_DownloadOneQvdoneFile(
        const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* authToken,
        const QvString* hexPrivateKey, int32_t timeoutMillis, const QvString* ownHguid,
        const QvString* ibsCode, const QvString* doneFileName, const QvString* firstByteIndex,
        const QvString* maxNumBytes, bool* timedOut, QvString* reply);

    // Asks the data centre to lift the safety freeze of this computer's
    // backup (kQvDcUnfreezePath), 900 s. A transfer cut short counts as
    // answered when the body is as long as the length the reply announced.
    static bool DoHttpPostInheritBackupStateFromHguid_Unfreeze(
        const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* authToken,
        const QvString* hexPrivateKey, const QvString* ownHguid, const QvString* ibsCode,
        QvString* reply);

    // Tells the data centre that the inheritance ibsCode has been swapped in
    // ("api/inherit_backup_state_download_commit"): fields "hexpassword",
    // "hexprivkey", "qvsanity", "hguid_making_request",
    // "hguid_to_inherit_from", "ibs_code" (qvhttp_inherit.h describes the
    // shape). 900 s; a reply cut short after its announced length arrived
    // still counts. A redirect is followed only to an HTTPS address.
    static bool DoHttpPostInheritBackupStateDownloadCommit(
        const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* hexPassword,
        const QvString* authToken, const QvString* hexPrivateKey,
        const QvString* hguidMakingRequest, const QvString* hguidToInheritFrom,
        const QvString* ibsCode, QvString* reply);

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

    // ---- Cloud storage API: generic calls, buckets and files (qvhttp_r7api.cpp)
    // The callers hold the API address and the account authorization token of
    // an earlier sign-in or account authorization. Bodies are JSON objects
    // written with a JSON library: whatever a name or token holds, it stays
    // one value. The API's JSON answer reaches *response whenever a status
    // arrived (also on failure, so a caller can log the API's error object);
    // *response is emptied first. A null *response gives false at once.

    // POSTs the body from memory to the URL (one trailing "/" or "\"
    // removed), with the user agent "quorvane_agent/" and the version, the
    // header "Authorization: " and the value when authorization is not null,
    // and a time-out of (timeoutMillis + 500) / 1000 seconds (a 240-second
    // connect time-out above 240,000 ms). True when the API answered 200.
    static bool R7_MakeNetworkApiCall(const QvString* url, const QvString* body, QvString* response,
                                      int timeoutMillis, const char* authorization);

    // The same with the user agent "r7_c_quorvane_agent/" and the version and
    // always the header "Authorization: " and the account token (also when
    // empty or null).
    static bool R7_MakeAccountAuthorizedNetworkApiCall(const QvString* url,
                                                       const QvString* accountAuthToken,
                                                       const QvString* body, QvString* response,
                                                       int timeoutMillis);

    // The bucket and file calls: each POSTs its fields to the API address
    // (one trailing "/" or "\" removed) + "/r7api/v1/" + the call's name
    // through R7_MakeAccountAuthorizedNetworkApiCall; true when the API
    // answered 200. A text that is not UTF-8 cannot be sent: false, logged,
    // nothing sent.

    // {"accountId", "bucketName", "bucketType"} ("allPrivate" or
    // "allPublic"); the answer holds the new bucket's "bucketId".
    static bool R7_create_bucket(const QvString* apiUrl, const QvString* accountId,
                                 const QvString* accountAuthToken, const QvString* bucketName,
                                 const char* bucketType, QvString* response, int timeoutMillis);
    // {"accountId"}; the answer's list "buckets" holds objects with
    // "bucketName" and "bucketId".
    static bool R7_list_buckets(const QvString* apiUrl, const QvString* accountId,
                                const QvString* accountAuthToken, QvString* response,
                                int timeoutMillis);
    // {"bucketId"}; the answer holds "uploadUrl" and its "authorizationToken".
    static bool R7_get_upload_url(const QvString* apiUrl, const QvString* bucketId,
                                  const QvString* accountAuthToken, QvString* response,
                                  int timeoutMillis);

    // The listings page through a bucket, at most 1,000 entries a page, with
    // a one-hour time-out; the answer's list "files" holds objects with
    // "fileId", "action", "fileName", "size" and "uploadTimestamp".
    // Every version, hide markers included, from the start name and start
    // file id on ({"bucketId", "startFileName", "startFileId",
    // "maxFileCount": 1000}, an empty start value sent as null). After a page
    // that succeeded, *startFileName and *startFileId hold the answer's
    // "nextFileName" and "nextFileId" (empty when absent or null: the listing
    // is complete); after a failed page they are unchanged, so calling again
    // asks for the same page.
    static bool R7_list_file_versions(const QvString* apiUrl, const QvString* bucketId,
                                      const QvString* accountAuthToken, QvString* startFileName,
                                      QvString* startFileId, QvString* response);
    // The current (newest, not hidden) version of every name from the start
    // name on ({"bucketId", "startFileName" ("" at first), "maxFileCount":
    // 1000}). After a page that succeeded, *startFileName holds the answer's
    // "nextFileName" (empty: the listing is complete); after a failed page it
    // is empty, and the false result tells the failure from the end.
    static bool R7_list_file_names(const QvString* apiUrl, const QvString* bucketId,
                                   const QvString* accountAuthToken, QvString* startFileName,
                                   QvString* response);
    // A hide marker for the name: {"bucketId", "fileName"}, 300 s.
    static bool R7_hide_file(const QvString* apiUrl, const QvString* bucketId,
                             const QvString* accountAuthToken, const QvString* fileName,
                             QvString* response);
    // Deletes one version: {"fileId", "fileName"}, 300 s.
    static bool R7_delete_file_version(const QvString* apiUrl, const QvString* fileId,
                                       const QvString* accountAuthToken, const QvString* fileName,
                                       QvString* response);

    // The information of one version: {"fileId"} POSTed to the whole URL the
    // caller gives (the API address + "/" + kQvR7GetFileInfoPath), with the
    // account token, 300 s (connect 240 s). True when the transfer was
    // answered with 200 (the answer holds "contentSha1", "src_created_millis"
    // and "src_last_modified_millis") or with 400, 401 or 500 (the answer is
    // the API's error object); *httpStatus (may be null) then tells which.
    // False, with nothing sent, when the URL, token or file id is missing.
    static bool R7_get_file_info(const char* url, const QvString* accountAuthToken,
                                 const QvString* fileId, QvString* response,
                                 long* httpStatus = nullptr);

    // Uploads one file from memory to an upload URL of R7_get_upload_url with
    // its upload token, under the name dstFileName ("/" separates folders),
    // with the creation and last-modification times (GMT milliseconds) and
    // the content type, a time-out of 3,780 s (connect 240 s). The headers
    // carry the name form-encoded (a "/" stays a "/") and the lower-case
    // SHA-1 of the data. True only when the API answered 200 with a
    // "contentSha1" equal to that SHA-1 (letter case aside): the file is
    // stored and intact.
    // Refused before anything is sent (false, *response the error text below
    // with the reason as "errInfo", logged): a name that begins or ends with
    // "/", or holds a byte 0 to 31, a "\" or the byte 127.
    // A dry run sends nothing and answers "DRYRUN" and a made-up "fileId".
    // Failures after the checks leave in *response: the error text with the
    // transfer-failure line (not answered); the answer behind an error text
    // with "errInfo" "contentSha1_mismatch" (200 without "contentSha1"); or
    // the answer unchanged. The error text: "ERROR\n{\n   \"errInfo\":
    // \"<reason>\"\n}".
    static bool R7_upload_file(bool dryRun, const char* uploadUrl, const char* uploadAuthToken,
                               const unsigned char* data, int64_t length, int64_t srcCreatedMillis,
                               int64_t srcLastModifiedMillis, const QvString* dstFileName,
                               const char* contentType, QvString* response);

    // ---- Upload targets (qvhttp_uploadtargets.cpp) ---------------------------

    // Asks the API server at url (the whole request URL: the data centre's
    // API address + kQvApiServerUploadTargetsPath) for numberOfUrlsNeeded
    // vault targets for this computer: {"hguid", "numberOfUrlsNeeded" (a
    // number), "authToken"} (a null text sent empty) through
    // R7_MakeNetworkApiCall without authorization, 300 s. True when the
    // server answered 200; its answer, the list "uploadTargets" of vault
    // target ids and upload URLs, is in *response (checking that it holds as
    // many as asked is the caller's). A null *response is logged.
    static bool Get_DeskPlan_UploadUrlsFromR7_API_server(const char* url, const char* hguid,
                                                         int numberOfUrlsNeeded,
                                                         const char* authToken, QvString* response);

    // ---- Cloud storage API: signing in (qvhttp_r7signin.cpp) -----------------
    // A sign-in session is opened for an account's e-mail address, which
    // says which credential comes next; the credential is then presented,
    // which yields an authorization token or asks for a further credential.
    // The bodies are JSON (see above); the whole answer reaches *jsonReply.
    // Nothing is read from an answer of 5 characters or fewer; a value it
    // lacks leaves its output empty and is logged, with every token, code
    // and key of the logged answer masked. The result is the POST's (true
    // when the API answered 200), so a caller tests both it and the outputs.
    // Time-out 180 s. A required argument that is null is logged and gives
    // false before anything is sent.

    // Opens a session for the e-mail address at apiUrl + "/" +
    // kQvR7CreateSessionPath. Out (all required but *ssoUrl): the API
    // address and session token to use next, the credential type it asks
    // for (QvAuthType) and, for single sign-on, the sign-in page.
    static bool R7_create_session(const QvString* apiUrl, const QvString* email,
                                  QvString* apiUrlToUseNext, QvString* authTokenToUseNext,
                                  int* authType, QvString* ssoUrl, QvString* jsonReply);

    // Presents a credential of the type (QvAuthType_Password to
    // QvAuthType_SSO) with the session token at apiUrl + "/" +
    // kQvR7PresentCredentialsPath: the password, the second-factor code or
    // the single sign-on code, with the redirect URI of the sign-in (null:
    // "none"). Out: whether the answer says "isAuthenticated" (a value
    // beginning with "t" in any case) and the token it returns. With
    // resendCode a text-message sign-in asks for a new code ("resendCode"
    // true in place of the code).
    static bool R7_present_credentials(const QvString* apiUrl, const QvString* authToken,
                                       const QvString* code, int credentialType,
                                       const QvString* redirectUri, bool* isAuthenticated,
                                       QvString* newAuthToken, QvString* jsonReply,
                                       bool resendCode = false);

    // The same (the redirect URI is always "none"), also giving the
    // credential type asked for next, the API address to use next, and
    // whether the password is known to have leaked ("credentialProblemType"
    // "password" with the "reason" "compromised").
    static bool R7_present_credentials_new(const QvString* apiUrl, const QvString* authToken,
                                           const QvString* code, int credentialType,
                                           int* nextCredentialType, bool* isAuthenticated,
                                           QvString* newAuthToken, QvString* apiUrlToUseNext,
                                           QvString* jsonReply, bool* passwordCompromised);

    // Authorizes the bucket tools with an account id and application key
    // (HTTP Basic) at the operator's public address (kQvR7PublicApiUrl) +
    // "/" + kQvR7AuthorizeAccountPath, a GET with a time-out of
    // (timeoutMillis + 500) / 1000 seconds and no connect time-out. True when
    // the API answered with a status whose answer the callers read: 200 (the
    // answer holds "authorizationToken" and "apiUrl"), 400, 401 or 500 (the
    // API's error object); *httpStatus (may be null) then tells which (-1
    // when none arrived). False for any other status and for a transfer
    // that was not answered.
    static bool R7_authorize_account(const QvString* accountId, const QvString* applicationKey,
                                     QvString* response, int timeoutMillis,
                                     long* httpStatus = nullptr);

    // ---- Install-time account requests (qvhttp_installtime.cpp) -------------
    // The account conversation of the installer and the control panel with
    // the central authority whose address the caller gives ("/" and the
    // request's path are appended). Each empties *reply, which then receives
    // the data centre's answer (XML; JSON for the account in a group)
    // unchanged whenever a status arrived, and returns true only when it
    // answered 200. timeoutMillis is not used: the requests run with a fixed
    // 180-second limit. A null *reply gives false at once. E-mail addresses,
    // passwords, user, program and group ids and tokens are given as the
    // lower-case hex of their UTF-8 bytes; key texts are the key files'
    // bytes, sent as the file part "qvpostp" ("qvdatap.zip"; requests
    // without a key send the 5 bytes "dummy"). Nothing secret is logged.

    // Does this user exist ("none" when no user id is known)?
    static bool DoHttpPostAtInstallTimeCheckUser(const char* url, const char* hexUserId,
                                                 int timeoutMillis, QvString* reply);
    // Is this host GUID valid, with the user's public key and the ibs code?
    static bool DoHttpPostAtInstallTimeCheckHguid(const char* url, const char* hguid,
                                                  const QvString* publicKey, const char* ibsCode,
                                                  int timeoutMillis, QvString* reply);
    // May this e-mail address and password sign in, or create an account?
    // accountInstruction is "create_account" or "sign_in"; region (may be
    // null) is sent in lower case when not empty.
    static bool DoHttpPostAtInstallTimeCheckAuth(const char* url, const char* accountInstruction,
                                                 const char* hexEmail, const char* hexPassword,
                                                 int timeoutMillis, QvString* reply,
                                                 const char* region);
    // Adds this computer, with the user's private key, to the account.
    static bool DoHttpPostAtInstallTimeAddHost(const char* url, const char* hguid,
                                               const char* hexEmail, const QvString* privateKey,
                                               int timeoutMillis, QvString* reply);
    // Creates the account and adds this computer. A null group id or group
    // install token is sent as "none"; the interface language as given.
    static bool DoHttpPostAtInstallTimeCreateAccountAndAddHost(
        const char* url, const char* hguid, const char* hexEmail, const char* hexPassword,
        const char* hexProgramId, const QvString* privateKey, int timeoutMillis,
        const char* uiLanguage, QvString* reply, const char* hexGroupId,
        const char* hexGroupInstallToken);
    // Creates the account inside a group and adds this computer as a backup
    // client: the same arguments, sent decoded as one JSON body through
    // R7_MakeNetworkApiCall. A program id of "none" (or null) is left out; a
    // group value that is not hex is sent empty, a null one as "none". A
    // value that is not UTF-8 cannot be sent (false, logged).
    static bool DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient(
        const char* url, const char* hguid, const char* hexEmail, const char* hexPassword,
        const char* hexProgramId, const QvString* privateKey, int timeoutMillis,
        const char* uiLanguage, QvString* reply, const char* hexGroupId,
        const char* hexGroupInstallToken);

    // ---- Restore sign-in (qvhttp_restoresignin.cpp) -----------------------------
    // The sign-in of a restore program, one call per step; the caller keeps
    // the API URL to use next, the token and the kind of sign-in between
    // calls. Credentials arrive hex-encoded (QvUtil::HexEncode of the UTF-8
    // text) and are decoded inside; no secret reaches a log line. Results are
    // QvRestoreSignInResult values; nothing throws.
    //
    // Calling order: the first step; then by its result the second-factor
    // step (4 and 5), the single-sign-on step (3, with the sign-in URL of the
    // first step) or the first step again with a password (2); once the
    // result is 1, GetClusterAuthorityUrlFromApiUrl of the API URL to use
    // next, and the restore list with the token.

    // Opens a cloud storage API session for the e-mail address at apiUrl
    // (R7_create_session) and, when a password is given, presents it
    // (R7_present_credentials_new). Out (all three required, else 10 with
    // nothing sent; all emptied first): the token, the API URL to use next,
    // and without a password the single-sign-on URL. Without a password:
    // 2, 3, 4 or 5 by the kind the session asks for (10 for an unknown
    // kind). With one: 10 unless the session asks for a password; then 1
    // signed in, 7 wrong password, 2 to 5 by the kind asked for next, 11
    // when the password is reported compromised, else 10. 9 when the data
    // centre did not answer.
    static int QvDownloadZip_SignIn_Via_r7_create_session(const char* apiUrl, const char* hexEmail,
                                                          const char* hexPassword,
                                                          QvString* authTokenRet,
                                                          QvString* apiUrlToUseNextRet,
                                                          QvString* ssoUrlRet);

    // Presents the second-factor code (a text message's when isSms, else an
    // authenticator's) with the first step's token: 1 and the new token in
    // *authTokenRet (emptied first) when signed in, 9 without an answer, 10
    // otherwise (also for a null *authTokenRet).
    static int QvDownloadZip_Finish_SignIn_Via_present_2nd_factor(const char* hexEmail,
                                                                  const char* hexCode, bool isSms,
                                                                  QvString* authTokenRet,
                                                                  const char* apiUrlToUseNext,
                                                                  const char* authToken);

    // The browser half of single sign-on, shared by every sign-in that uses
    // it: refused (kQvSsoFailed, nothing started) unless the sign-in URL
    // begins "https://"; starts the answer server with the state it must see
    // (128 random bits in hex, unless the URL carries a state of its own),
    // waits up to about 10.2 seconds for its port, opens the sign-in URL
    // extended by "&nonce=", "&login_hint=" (the address percent-encoded),
    // "&state=" and "&redirect_uri=http://localhost:<port>", and waits up to
    // about 90.6 seconds for the code the browser's redirect brought. On
    // kQvSsoCodeReceived, answer holds the code, the port and the redirect
    // URI. The exchange files are deleted on every path; the state and the
    // code never reach the log. Log lines name the caller.
    static QvSsoBrowserOutcome SignOnInBrowser(const char* caller, const char* enginePath,
                                               const char* hexEmail, const char* ssoUrl,
                                               QvSsoBrowserAnswer* answer);

    // Single sign-on through the user's browser. Refused (10, nothing
    // started) unless the sign-in URL begins "https://". Starts the answer
    // server (the engine program with "-ssowebserver", a port file "qvs*.xml"
    // and a result file "qvf*.xml" in the temporary folder, and the state it
    // must see) and waits up to about 10.2 seconds for its port; opens the
    // sign-in URL extended by "&nonce=", "&login_hint=" (the address
    // percent-encoded), "&state=" (128 random bits in hex, unless the URL
    // carries a state of its own, which the server then expects) and
    // "&redirect_uri=http://localhost:<port>"; waits up to about 90.6 seconds
    // for the result file and presents its code. 1 and the new token when
    // signed in; 8 when the browser never answered; 9 without an answer from
    // the data centre; 10 otherwise. The four exchange files (both files and
    // their ".tmp" siblings) are deleted on every path. Blocks its thread for
    // as long as it waits.
    static int QvDownloadZip_Finish_SignIn_Via_SSO(const char* enginePath,
                                                   const char* apiUrlToUseNext,
                                                   const char* authToken, const char* hexEmail,
                                                   const char* ssoUrl, QvString* authTokenRet);

    // Starts the answer server: "<enginePath>" -ssowebserver "<portFile>"
    // "<resultFile>" and, when expectedState is not null or empty,
    // "<expectedState>", without waiting for it; it ends by itself. Logs and
    // returns when no program exists at enginePath; 50 ms pause after the
    // start.
    static void SpawnOffAsyncQvuplink_ssowebserver(const char* enginePath, const char* portFile,
                                                   const char* resultFile,
                                                   const char* expectedState);

    // The cluster authority of an API URL "https://apiNNN.<domain>...":
    // "https://caNNN." and the central authority's domain paired with the
    // cloud API domain the URL contains (production, first staging, test,
    // second staging, tested in that order) and "/"; true. For any other URL
    // the install file's central authority (logged) and false. A null
    // argument gives false with the output unchanged.
    static bool GetClusterAuthorityUrlFromApiUrl(const char* apiUrl, QvString* clusterAuthorityUrl);

    // Asks for a new text-message code within the sign-in in progress (its
    // API URL and token): 1 and the token to go on with in *outAuthToken
    // (emptied first), 9 when the request failed. hexEmail serves the log
    // only.
    static int QvResendSMS(const char* apiUrl, const char* authToken, const QvString* hexEmail,
                           QvString* outAuthToken);

    // ---- Restore information, restore list and ranged download
    //      (qvhttp_restore.cpp) ---------------------------------------------------
    // Multipart form posts to the account's cluster authority, whose address
    // the caller gives ("/" is inserted when it does not end with one, then
    // the request's path, qvdcservices.h). Every form carries "version" as
    // this build's version and, as its last part, the file part "qvpostp"
    // ("qvdatap.zip") holding the five bytes "dummy"; a null text is sent as
    // the empty text. True only when the data centre answered 200; the body
    // reaches *response whenever a status code arrived, whatever the code.
    // Nothing is retried. A null *response gives false at once.

    // "api/restoreinfo" signed in by password, 180 s: "version",
    // "hexemailaddr", "hexpassword", "twofactorverifycode" (the code, or
    // "none" for a null or empty one), "hexsecondfactor" (the hex of that same
    // text), "qv_auth_token" (the token, or "none"), "qv_v5_auth_token"
    // ("none"), "qvsanity" (of the hex e-mail text). The header
    // "Authorization: " and the token only when a token is given.
    static bool DoHttpPostRestoreInfo(const char* clusterAuthorityUrl, const char* hexEmail,
                                      const char* hexPassword, const char* secondFactorCode,
                                      const char* authToken, QvString* response);

    // The same with the account token of a sign-in (above):
    // "hexpassword", "twofactorverifycode", "hexsecondfactor" and
    // "qv_auth_token" all "none", "qv_v5_auth_token" the token, which the
    // Authorization header always carries.
    static bool DoHttpPostRestoreInfo(const char* clusterAuthorityUrl, const char* hexEmail,
                                      const char* accountAuthToken, QvString* response);

    // The restores prepared for the account, by the token form above.
    // Out: the whole reply, the display name of the newest ready restore
    // ("available" or "downloaded": the greatest "date", the earlier one on
    // a tie), the names of the ready restores in reply order, and (when
    // preparingNames is not null) one entry per restore still "preparing": its
    // name when that ends with "zip", "Restore with unknown start date." when
    // it has none, else its name read as GMT milliseconds and shown as a
    // local date and time. Restores marked "mobile" or "is_save_to_r7" are
    // left out; characters unsafe in a name become "_". Every output is
    // emptied first; the lists may hold entries when the result is 10.
    // Result (QvRestoreListResult): 1 success; 4 no answer; 6 credentials
    // refused (or a failure without a reason); 7 no ready restore, or the
    // reason "fail_to_read_restorexml"; 10 a missing output or a malformed
    // reply (logged with what was missing).
    static int QvDownloadZip_GetListOfRestores_Via_authToken(
        const char* clusterAuthorityUrl, const char* hexEmail, const char* accountAuthToken,
        QvString* replyRet, QvString* newestNameRet, QvStringVector* readyNamesRet,
        QvStringVector* preparingNamesRet);

    // One byte range of a prepared restore archive, "api/restorezipdownloadex"
    // with a time-out of (timeoutMillis + 500) / 1000 seconds (240 s to
    // connect above 240,000 ms): "version", "hexemailaddr", "hexpassword",
    // "qv_v5_auth_token", "qvsanity" (of the hex e-mail), "hguid" (the
    // backed-up computer's), "rid" (the restore id), "request_firstbyteindex"
    // and "request_numbytes" (decimal texts, sent as given). The header
    // "Authorization: " and the token unless the token is "NULL" (the field
    // carries it either way). *timedOutRet is set, without a log line, when
    // the time-out ended the transfer; any other transfer failure is logged.
    // The reply's layout (qvrestorefetchformat.h) is checked by the caller.
    // False at once for a null *timedOutRet or *response.
    static bool DoHttpPostRestoreZipDownload(const char* clusterAuthorityUrl,
                                             const char* hexEmail, const char* hexPassword,
                                             const char* accountAuthToken, int timeoutMillis,
                                             const char* restoreId, const char* firstByteIndex,
                                             const char* numBytes, const char* hguid,
                                             bool* timedOutRet, QvString* response);

    // The same with the restore downloader's progress callback (may be
    // null: the transfer is never paused): at most every 2,000 ms of the
    // transfer it is called with elapsed 1, done 1, total 1, valid 1, index
    // 1, block size 5,242,880, speed 1,024, the name "PauseOpportunity" and
    // progressData; a false answer aborts the transfer and sets *pausedRet
    // (required). A transfer that ended with a partial-file error after the
    // whole announced body arrived counts as answered.
    static bool DoHttpPostRestoreZipDownload(
        const char* clusterAuthorityUrl, const char* hexEmail, const char* hexPassword,
        const char* accountAuthToken, int timeoutMillis, const char* restoreId,
        const char* firstByteIndex, const char* numBytes, const char* hguid, bool* timedOutRet,
        bool* pausedRet, QvRestoreDownloadProgress progress, void* progressData,
        QvString* response);

    // ---- Restore archive download (qvhttp_restorezip.cpp) -------------------
    // The restore downloader's download of one prepared archive
    // (qvhttp_restorezip.h has its result codes and rules). It checks the
    // destination (writable, readable back, 500 MB free), picks the archive
    // named nameOfZipRestoreToDownload (after unsafe characters became "_";
    // the last such "restore" element of restoreListXml), cuts it into
    // blocks of 10 and 40 MiB and fetches them in order, itself or through
    // worker copies of myExecutableThreadNameOptional (numThreadsToUseIn
    // blocks at once, 1 to 100; the first call of the process settles the
    // mode for the rest of it), checks each block's SHA-1 and appends it to
    // "<archive name>_downloading.qvtmp" in the destination, which a later
    // call for the same restore resumes from (its id, computer and size are
    // kept beside it in "<archive name>_downloading.qvowner"; the temporary
    // file of another restore of that name is set aside, as is one that
    // cannot be resumed; one that ends inside a block is cut back to its
    // whole blocks); the whole archive is moved to its final name,
    // which *outFinalPath receives. hexDestDir is the destination folder
    // as hex. progress (may be null) is told of every block and may answer
    // false to pause; it runs on this thread and may take waiting window
    // messages. A worker that ends without an answer, or gives none within
    // its request time-out and a minute, is ended and its block fetched
    // again (up to three times). The second-factor callback and its data
    // are not used. Blocks until done; one call at a time per process.
    static int DownloadNamedZipFileRestore_Via_authToken(
        const QvString* apiUrl, const QvString* hexEmail, const QvString* authToken,
        const QvString* nameOfZipRestoreToDownload, const QvString* hexDestDir,
        int32_t numThreadsToUseIn, const QvString* myExecutableThreadNameOptional,
        QvRestoreDownloadProgress progress, void* progressData, QvString* outFinalPath,
        const QvString* restoreListXml, void* secondFactorCallback, void* secondFactorData);

    // ---- Restore download worker (qvhttp_fetchworker.cpp) ---------------------
    // A download worker is a process of its own that serves one instruction
    // file of its parent and exits. The instruction is one
    // "qvfetch_thread_instruction" element whose sixteen attributes
    // ("which_thread", "instruction_num", "hex_emailaddr", "api",
    // "gmt_started", "localtime_started", "url", "hguid", "rid",
    // "start_byte_index", "num_bytes", "my_xml_in_file",
    // "data_received_in_file", "output_result_in_file", "ask_to_stop_fname",
    // "timeout_millisec") must all be present and non-empty; the data and
    // results files it names must lie in the instruction file's own folder
    // (no ".." anywhere). The worker downloads the range with
    // DoHttpPostRestoreZipDownload (up to 10 attempts while the reply is
    // empty or its SHA-1 does not match), stores the whole reply as the data
    // file (through "<data file>.tmp", moved into place) and then writes the
    // results file (qvrestorefetchformat.h), so once the results file exists
    // the data file is whole. Failures before the instruction was understood
    // go to fallbackResultsPath, all others to the instruction's results
    // file; every failure writes exactly one "FALSE:" line.

    // Serves one instruction. logLabel names the worker in its log lines;
    // the password arrives in plain text and is sent hex-encoded; the account
    // token is sent as given ("NULL": no Authorization header). True only
    // after the data file was stored and the success line was attempted.
    // *errorTextRet (may be null) receives the log line of a failure that
    // happened before the instruction was understood.
    static bool Qvfetch_thread_pull(const char* logLabel, const char* instructionPath,
                                    const char* password, const char* accountAuthToken,
                                    QvString* errorTextRet, const char* fallbackResultsPath);

    // Writes the results line ("TRUE:" or "FALSE:", the reason,
    // "___interpretNum_", the number) as the whole of "<resultsPath>.tmp" (up
    // to 12 tries) and moves it over resultsPath (up to 22 tries), 200 ms
    // between tries. False, logged with the label and process id text, when
    // either step gave up.
    static bool WriteFetchThreadResultsFile(const char* resultsPath, const char* logLabel,
                                            const char* processIdText, bool success,
                                            const char* reason, int number);

    // ---- Log upload requests (qvhttp_logupload.cpp) --------------------------
    // The data centre's side of a log upload (qvlogupload.h): the start
    // request hands out presigned URLs, one per part, each part is PUT to its
    // URL, and the finish request closes the upload with the parts' ETags.
    // Both requests POST a JSON text through R7_MakeNetworkApiCall with the
    // authorization token as the whole "Authorization" header; its members
    // are written one a line as "  \"name\" : value", the values escaped as
    // JSON requires. The version argument is not used: the bodies carry this
    // build's version. A request succeeds when the data centre answered 200
    // with a reply of at least 6 characters whose "status" is "200"; on
    // failure the URL, the masked authorization and the body are logged.
    // *jsonContentsRet receives the reply; a null argument or an invalid size
    // is refused (logged) before anything is sent.

    // {"hguid", "clusterNum", "version", "fileName", "fileSize"}.
    static bool start_r5_client_log_upload(const char* theUrlIn, const char* qvAuthTokenIn,
                                           const char* hGuidIn, const char* threeDigitClusterNumIn,
                                           const char* version, const char* fileNameIn,
                                           int64_t fileSizeIn, int timeoutMillis,
                                           QvString* jsonContentsRet);

    // {"hguid", "clusterNum", "version", "fileName", "fileSize", "fileSHA1",
    // "uploadId" (null for a single part), "partCount", "parts": [{"partNo",
    // "eTag"}, ...]}, one ETag per part in part order (partEtags must hold
    // exactly partCount, none empty).
    static bool finish_r5_client_log_upload(const char* theUrlIn, const char* qvAuthTokenIn,
                                            const char* hGuidIn, const char* clusterNumIn,
                                            const char* version, const char* fileNameIn,
                                            int64_t fileSize, const char* fileSha1,
                                            const char* uploadId, int partCount,
                                            const QvStringVector* partEtags, int timeoutMillis,
                                            QvString* jsonContentsRet);

    // PUTs exactly chunkSize bytes of chunkIn to a presigned URL (one
    // trailing "/" or "\" dropped), with the time-out of timeoutMillis and
    // no header of its own; the bytes go through
    // qvHttp_qvCurlLargeDataReadCallbackforMultiPartPreSsignedURL, so the
    // send-logs status file counts them and can cancel the upload. True when
    // the transfer was answered 200 with an "ETag" header (its name in any
    // letter case, as HTTP/2 delivers it lower-cased); *etagRet receives its
    // value without one pair of enclosing quotes. *responseContentsRet
    // receives the body whenever a status arrived. Both outputs are emptied
    // first. The URL's query (its signature) never reaches the log.
    static bool upload_presigned_url(const char* theUrlIn, const unsigned char* chunkIn,
                                     int chunkSize, int timeoutMillis, QvString* etagRet,
                                     QvString* responseContentsRet);

    // Fills the map with the "Name: value" lines of a raw response header
    // text (all responses of a transfer, redirects included): each line
    // trimmed, split at its first ":" (a line without one, or starting with
    // it, is skipped), name and value trimmed of blanks, tabs, CR and LF; a
    // pair with an empty name or value is skipped. Names are kept as
    // received but compared without regard to letter case; a name met again
    // keeps its first value. False (logged) for a null or empty text or a
    // null map.
    static bool ParseHttpHeader(const QvString* header, QvHttpHeaderMap* headers);
};

// The read callback of QvHttp::upload_presigned_url over a QvHttpRamReadData
// of the part: copies the next bytes as QvHttp::CurlReadFromRamCallback does,
// then, when it gave any, asks the send-logs status file: a cancel (or no
// file) logs "Send Logs User Canceled!" and aborts the transfer
// (CURL_READFUNC_ABORT); while the status is 2 (uploading) the bytes are
// added to its "done" count. Runs on the part's thread.
size_t qvHttp_qvCurlLargeDataReadCallbackforMultiPartPreSsignedURL(char* destination, size_t size,
                                                                   size_t count, void* source);
