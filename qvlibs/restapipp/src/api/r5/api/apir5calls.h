// The restore calls of the REST API: the account's computers
// ("api2/list_r5_computers"), every action of the remote file tree
// ("api2/user_r5_build_file_tree") and the vault download of a restore's
// chunks ("api/download_r5_files_from_vault").
//
// Values that come from the server (hguids, ids, times, names) are escaped
// wherever they go into a body or a query, and become parts of a path only
// after they were checked to stay inside their folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/base/api/apibase.h"
#include "api/r5/response/r5treecontainers.h"
#include "restore_processor/restoreprocessordownloadfilechunkinfo.h"

namespace restapipp {

// Whether a server-given name may be part of a file name (the hguid of a
// cookie file): 1 to 100 ASCII letters, digits, "_" and "-".
bool IsSafeFileNamePart(const std::string& text);

// The built-in address of the account's computer list when the session
// names none.
std::string DefaultClusterUrl();

// "api2/list_r5_computers": the query cluster_num, qv_device_id and
// qv_user_id, the body "{}\n"; on success the session takes the list.
class ApiListR5Computers : public ApiBase {
public:
    ApiListR5Computers(RequestParamsBase* requestParams, ResponseApiBase* response);

    void InitFromRequest(RequestParamsBase* params, BackendSession* session) override;
    void BuildRequestBody() override;
    // The query values are percent-encoded.
    void BuildUrlQuery() override;
    int32_t Execute() override;
    std::unique_ptr<ResponseApiBase> CreateResponse() override;
    int32_t OnCallSucceeded() override;

    std::string clusterNum;
    std::string accountIdValue;
};

// "api/download_r5_files_from_vault": the next chunks due of one restore,
// the reply (a zip) into a file of the restore's download folder.
class ApiDownloadR5FilesFromVault : public ApiBase {
public:
    // Takes the restore's values and chunks at once (InitFromRequest).
    ApiDownloadR5FilesFromVault(RequestParamsBase* requestParams, ResponseApiBase* response);

    void InitFromRequest(RequestParamsBase* params, BackendSession* session) override;
    void BuildRequestBody() override;
    // On success every returned chunk that was asked for takes the key of
    // its file.
    int32_t Execute() override;
    std::unique_ptr<ResponseApiBase> CreateResponse() override;

    std::vector<RestoreProcessorDownloadFileChunkInfo> fileChunks;
    std::string hguid;
    std::string clusterNum;
    std::string accountIdValue;
    std::string passphrase;
    std::u16string replyBasePath;  // the reply file without ".zip"
};

// "api2/user_r5_build_file_tree" with one action per API id (7 to 16).
class ApiUserR5BuildFileTree : public ApiBase {
public:
    ApiUserR5BuildFileTree(RequestParamsBase* requestParams, ResponseApiBase* response,
                           int32_t apiId);
    // Leaves the session's list of running tree calls.
    ~ApiUserR5BuildFileTree() override;

    void InitFromRequest(RequestParamsBase* params, BackendSession* session) override;
    void BuildRequestBody() override;
    int32_t Execute() override;
    std::unique_ptr<ResponseApiBase> CreateResponse() override;
    void NetworkApiCallStarted() override;
    int32_t OnTransferQueued() override;
    int32_t NetworkApiCallCompleted(int32_t code) override;
    // Caches the reply and raises the folder-tree events; selection totals
    // go to the session.
    int32_t OnCallSucceeded() override;

    // The download_file action's reply file: the download folder and the
    // file's relative path ("/" and "\" separate). False (no file) when the
    // relative path is absolute, names a drive, holds an empty, "." or ".."
    // component, or the result would not lie inside the folder.
    bool SetDownloadFilePath();

    // The action of the API id ("load_tree" ...), "" for another id.
    static const char* ActionName(int32_t apiId);

    std::string hguid;
    std::string pek;
    std::string beginBackupTime = "begin";
    std::string lastBackupTime = "now";
    std::string clusterNum;
    std::string accountIdValue;
    int64_t loadingNumOfFiles = 0;
    std::string folderId = "0";
    uint64_t folderIdNumber = 0;
    std::string fileId;
    std::string searchKeyword;
    std::string hexTopLevelDriveName;
    std::string restoreId;
    bool checked = false;
    std::string downloadFileName;
    std::u16string downloadFolder;
    bool reload = false;
    bool cacheReply = true;
    bool keepRawReplyWithCache = false;
    // What the session tracks the call by: the request's object id.
    std::string objectId;

private:
    std::string HandBuiltBody() const;
    void CacheLoadTreeReply();
    void CacheFoldersAndFilesReply();
    // Whether the container the call caches into is still its map's: a
    // map cleared since the call began (a sign-out) keeps no reply of it.
    bool CacheStillCurrent() const;
    // CacheStillCurrent, with a log line when the reply is dropped.
    bool CacheStillTakesTheReply() const;

    // The cache container a "load_tree" or "folders_and_files" reply goes
    // into, taken when the call begins and shared with the map (null when
    // the reply is not cached).
    std::shared_ptr<R5TreeFileSystemObjectContainer> cacheContainer_;
};

}  // namespace restapipp
