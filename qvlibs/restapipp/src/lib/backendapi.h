// BackendApi: the one door through which the restore client's dialogs and
// the restore processor reach the data centre, one static function per
// request. Each validates its arguments, builds a request-parameter record,
// runs the matching call on the calling thread, queues it to the
// asynchronous processor (126, "Request pending") or hands it to the
// multi-transfer driver, lets the call fill the caller's response (which the
// caller owns; null means none), keeps the signed-in session up to date and
// returns a result code (api/base/api/apiresultcodes.h).
//
// Codes of the functions themselves: 2 missing or empty arguments (nothing
// sent), a record or response of the wrong class, or an unknown API id;
// 120 a private encryption key is needed; 122 the candidate list failed;
// 124 no file chunk is due; 126 queued; 127 an equal request is pending.
//
// Every function logs "entered" and an exit line with its code; with the
// options' test flag it sends nothing and returns 0. No function lets an
// exception out. Responses given to queued requests must stay valid until
// the request has run (their events tell when), or be null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/requestparams.h"

namespace restapipp {

class ResponseApiBase;
class ResponseApiR7CreateSession;
class ResponseApiR7PresentCredentials;
class ResponseApiListR5Computers;
class ResponseApiUserR5BuildFileTree_LoadTree;
class ResponseApiUserR5BuildFileTree_FoldersAndFiles;
class ResponseApiUserR5BuildFileTree_SearchFiles;
class ResponseApiUserR5BuildFileTree_FileInfo;
class ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects;
class ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList;
class ResponseApiDownloadR5FilesFromVault;
class RestoreProcessorProgressInfo;
class RestoreProcessor;

class BackendApi {
public:
    // ---- Sign-in and account ----

    // Opens a session for the address: the challenge the data centre asks
    // for (102 password, 103 single sign-on, 104 text message, 105
    // authenticator code, 106 other) or the failure. Always synchronous.
    static int32_t RequestR7CreateSession(const RequestOptions* options, const char* identity,
                                          ResponseApiR7CreateSession* response);
    // Presents a credential: type 1 password, 2 text-message code, 3
    // authenticator code, 4 single sign-on (without a code: through the
    // browser and the engine's answer server; url is then the sign-in URL,
    // with a code the redirect URI). 109 signed in; 110 to 113 the next
    // credential asked; 116 to 118 failures. On 109 the session adopts the
    // account's environment and active restores of the account that waited
    // for a token get the new one.
    static int32_t RequestR7PresentCredentials(const RequestOptions* options,
                                               const void* callerTag, const char* credential,
                                               int32_t credentialsType, bool haveCode,
                                               const char* url, int32_t infoRequested,
                                               bool resendCode,
                                               ResponseApiR7PresentCredentials* response);
    // The account's computers (mode 1 queues); the session keeps the list.
    static int32_t RequestR5ListComputers(const RequestOptions* options,
                                          ResponseApiListR5Computers* response);
    // The overload takes a heap record over as the tree overloads do.
    static int32_t RequestR5ListComputers(const RequestOptions* options, RequestParamsBase* params,
                                          ResponseApiListR5Computers* response);

    // Runs a queued request on a worker thread (records of ids 5, 7, 8, 9,
    // 12 to 14 and 18). The record stays its caller's.
    static int32_t Request(const RequestOptions* options, RequestParamsBase* params, void* response);
    // Sends nothing; 0.
    static int32_t TestParseResponse(int32_t apiId, ResponseApiBase* response);

    // ---- Remote file tree ----

    // One folder and its subfolders ("0" the root): from the folder cache
    // when it holds the folder, else sent (mode 1 queued, 3 detached, 0 and
    // 2 at once). 120 for the root of a computer with private encryption
    // when no key text is known or given; 127 for a duplicate of a pending
    // request. With continueLoading every next folder is loaded too.
    static int32_t RequestR5UserFileTreeLoadTree(const RequestOptions* options, const char* hguid,
                                                 const char* privateKey, const char* folderId,
                                                 const char* beginTime, const char* lastTime,
                                                 int32_t executionMode, bool continueLoading,
                                                 ResponseApiUserR5BuildFileTree_LoadTree* response);
    // The overloads take a heap record over (handing it to the call or the
    // queue, or deleting it), unless it is marked notOwnedByCall (a queued
    // record the queue entry owns).
    static int32_t RequestR5UserFileTreeLoadTree(const RequestOptions* options,
                                                 RequestParamsR5BuildFileTree* params,
                                                 ResponseApiUserR5BuildFileTree_LoadTree* response);
    // The files of one folder: from the file-table cache when it holds
    // them, else sent (modes 1 and 3 queued).
    static int32_t RequestR5UserFileTreeFoldersAndFiles(
        const RequestOptions* options, const char* hguid, const char* folderId,
        const char* beginTime, const char* lastTime,
        ResponseApiUserR5BuildFileTree_FoldersAndFiles* response);
    static int32_t RequestR5UserFileTreeFoldersAndFiles(
        const RequestOptions* options, RequestParamsR5BuildFileTree* params,
        ResponseApiUserR5BuildFileTree_FoldersAndFiles* response);
    // A search of the computer's files (always queued).
    static int32_t RequestR5UserFileTreeSearchFiles(
        const RequestOptions* options, const void* callerTag, const char* hguid,
        const char* beginTime, const char* lastTime, const char* searchText,
        ResponseApiUserR5BuildFileTree_SearchFiles* response);
    static int32_t RequestR5UserFileTreeSearchFiles(
        const RequestOptions* options, RequestParamsR5BuildFileTree* params,
        ResponseApiUserR5BuildFileTree_SearchFiles* response);
    // One file's information.
    static int32_t RequestR5UserFileTreeFileInfo(const RequestOptions* options, const char* hguid,
                                                 const char* fileId,
                                                 ResponseApiUserR5BuildFileTree_FileInfo* response);
    // One file's content into the destination folder under its relative
    // path; 2 (nothing sent) for a relative path that would leave the folder.
    static int32_t RequestR5UserFileTreeDownloadFile(const RequestOptions* options,
                                                     const char* hguid, const char* fileId,
                                                     const char* beginTime, const char* lastTime,
                                                     const char* relativePath,
                                                     const char* destinationFolder,
                                                     ResponseApiBase* response);
    // Ticks or unticks a file (12), a folder (13) or everything (14).
    static int32_t RequestR5UserFileTreeUpdateFileSystemObject(
        const RequestOptions* options, const char* hguid, const char* id, const char* beginTime,
        const char* lastTime, int32_t apiId, bool checked,
        ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* response);
    static int32_t RequestR5UserFileTreeUpdateFileSystemObject(
        const RequestOptions* options, RequestParamsR5BuildFileTree* params,
        ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* response);
    // Announces the cached tree of the computer again, folder by folder,
    // when the cache was loaded for the last time given ("now" and "" are
    // one); otherwise empties the computer's caches and returns false.
    static bool LoadR5TreeFromLocalCache(const char* hguid, uint64_t folderId,
                                         const char* lastTime);
    static bool LoadR5TreeFromLocalCache(const RequestParamsLoadR5TreeFromLocalCache& params);

    // ---- Restore and download ----

    // Creates a restore in the registry (with a copy of the session unless
    // fill is null) and asks the data centre for its candidate list.
    static int32_t RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
        const RequestOptions* options, const void* fill, const char* hguid, const char* beginTime,
        const char* lastTime,
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList* response);
    // Polls the building of a restore's candidate list (with the restore's
    // own session); 122 when the data centre reports it failed.
    static int32_t RequestR5UserFileTreeCandidateListStatus(
        const RequestOptions* options, uint64_t restoreKey, const char* hguid,
        const char* restoreId, const char* beginTime, const char* lastTime,
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList* response);
    // One batch of a restore's chunks from the vault; 124 when none is due.
    static int32_t RequestR5DownloadFilesFromVault(uint64_t restoreKey, uint64_t maxChunks,
                                                   RestoreProcessorProgressInfo* progressInfo,
                                                   ResponseApiDownloadR5FilesFromVault* response);
    // The same for a restore the caller holds (without the registry's lock).
    static int32_t RequestR5DownloadFilesFromVault(RestoreProcessor* restore, uint64_t maxChunks,
                                                   RestoreProcessorProgressInfo* progressInfo,
                                                   ResponseApiDownloadR5FilesFromVault* response);
    // Downloads the https URL into the file, detached: 0 once handed over;
    // the outcome reaches the response's callback.
    static int32_t RequestHttpDownloadFile(const RequestOptions* options, const char* url,
                                           const std::u16string& destination,
                                           ResponseApiBase* response);
};

}  // namespace restapipp
