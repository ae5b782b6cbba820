// The replies of "api2/user_r5_build_file_tree", one response class per
// action, read into the records of api/r5/response/r5treedata.h, and the
// hunk table of the reply that creates a restore.
//
// The responses take two values from the file-tree call that received the
// reply: the request's folder id as a number (0 for the top) and the
// computer's hguid. Every InitFromJson (reply text, call) parses exactly one
// JSON value (text after it fails with "unexpected token found") and lets
// no exception out: it is logged (ERROR) and gives false. A member of the
// wrong JSON type gives the field's empty value; unknown members are
// ignored. A response owns the records it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "api/base/response/responseapibase.h"
#include "api/r5/response/r5treedata.h"

namespace restapipp {

// ---- Parser objects: one part of a reply each -------------------------------

// One element of "folderList" into the entry `data` points at (not owned).
class UserR5BuildFileTreeFolderInfo : public ResponseApiBase {
public:
    explicit UserR5BuildFileTreeFolderInfo(DataR5FolderBaseInfo* data) : data(data) {}
    // "folderId" (and its value when not empty), "folderName" and its wide
    // form, "isHidden"; false for a value that is not an object or no entry.
    bool InitFromJsonValue(const json::value& value);
    DataR5FolderBaseInfo* data;
};

// One file object into the record `data` points at (owned unless detached).
class UserR5BuildFileTreeGetEntries : public ResponseApiBase {
public:
    explicit UserR5BuildFileTreeGetEntries(DataR5FileInfo* data = nullptr) : data(data) {}
    ~UserR5BuildFileTreeGetEntries() override;
    // The nineteen keys by their fill rules; false without a record or for a
    // value that is not an object, and when a conversion failed (what was
    // read stays).
    bool InitFromJsonValue(const json::value& value);
    // Gives the record to the caller.
    DataR5FileInfo* Detach();
    void Reset(DataR5FileInfo* record);
    DataR5FileInfo* data;
};

// One element of "checkBoxInfoList" ("id" and "status"; owned).
class UserR5BuildFileTreeUpdateFileSystemObject : public ResponseApiBase {
public:
    explicit UserR5BuildFileTreeUpdateFileSystemObject(DataR5UpdateFileSystemObjectnfo* data)
        : data(data) {}
    ~UserR5BuildFileTreeUpdateFileSystemObject() override;
    bool InitFromJsonValue(const json::value& value);
    DataR5UpdateFileSystemObjectnfo* Detach();
    DataR5UpdateFileSystemObjectnfo* data;
};

// A file table ("displayLimit", "displayLimitMsg", "fileList") into the
// table `data` points at (owned by the enclosing response).
class ResponseApiUserR5FileInfoTable : public ResponseApiBase {
public:
    bool InitFromJsonValue(const json::value& value);
    DataR5FileInfoTable* data = nullptr;
};

// A search result array into `data` (owned by the enclosing response).
class ResponseApiUserR5SearchFileListInfoTable : public ResponseApiBase {
public:
    bool InitFromJsonValue(const json::value& value);
    DataR5SearchFileListTable* data = nullptr;
};

// A "checkBoxInfoList" array into its own table (owned).
class ResponseApiUserR5UpdateFileSystemObjectsListInfoTable : public ResponseApiBase {
public:
    ~ResponseApiUserR5UpdateFileSystemObjectsListInfoTable() override;
    bool InitFromJsonValue(const json::value& value, uint64_t requestFolderId);
    void Clear() override;
    std::unique_ptr<DataR5UpdateFileSystemObjectsTable> data;
};

// ---- Responses ----------------------------------------------------------

// "load_tree": the folder and its subfolders.
class ResponseApiUserR5BuildFileTree_LoadTree : public ResponseApiBase {
public:
    ResponseApiUserR5BuildFileTree_LoadTree();
    ResponseApiUserR5BuildFileTree_LoadTree(const ResponseApiUserR5BuildFileTree_LoadTree& other);
    ResponseApiUserR5BuildFileTree_LoadTree& operator=(
        const ResponseApiUserR5BuildFileTree_LoadTree& other);
    ~ResponseApiUserR5BuildFileTree_LoadTree() override;

    // True when the object held "clusterNum", "displayLimit", "folderList",
    // "hguid" or "nextFolderId"; the folder's id becomes the request's
    // folder id. Children are appended.
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    // The object form, also used for the folder part of "folders_and_files".
    bool InitFromJsonObject(const json::value& object, ApiBase* call);

    std::unique_ptr<DataR5FolderInfo> folder;
    std::string nextFolderId;
};

// "folders_and_files": the folder's file table and its folder part.
class ResponseApiUserR5BuildFileTree_FoldersAndFiles : public ResponseApiBase {
public:
    ResponseApiUserR5BuildFileTree_FoldersAndFiles();
    ~ResponseApiUserR5BuildFileTree_FoldersAndFiles() override;

    // "r5FileInfoForDisplayTable" (a new table: id = folder id + the first
    // entry's id) and "userR5FolderResponse"; true only with a table and one
    // of the two read.
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    // Destroys the table and the folder.
    void OnReset() override;

    DataR5FileInfoTable* Table() { return table_.get(); }
    void SetTable(std::unique_ptr<DataR5FileInfoTable> table);

    ResponseApiUserR5FileInfoTable fileInfoTable;
    ResponseApiUserR5BuildFileTree_LoadTree folderResponse;

private:
    std::unique_ptr<DataR5FileInfoTable> table_;
};

// "mobile_search_files": the matches.
class ResponseApiUserR5BuildFileTree_SearchFiles : public ResponseApiBase {
public:
    ~ResponseApiUserR5BuildFileTree_SearchFiles() override;
    // True exactly when "fileList" was present; the table's id is its first
    // entry's id (0 when empty).
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;

    DataR5SearchFileListTable* Table() { return table_.get(); }

    ResponseApiUserR5SearchFileListInfoTable searchFileList;

private:
    std::unique_ptr<DataR5SearchFileListTable> table_;
};

// "file_info": one file record.
class ResponseApiUserR5BuildFileTree_FileInfo : public ResponseApiBase {
public:
    // True whenever the text parsed (a value that is not an object fills no
    // record).
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;

    UserR5BuildFileTreeGetEntries fileEntry;
};

// "update_file", "update_folder", "select_all_files".
class ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects : public ResponseApiBase {
public:
    // True when "checkBoxInfoList", "selectedBytes", "selectedBytesStr",
    // "selectedFiles" or "selectedFilesStr" was present.
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    void OnReset() override;
    // selectedBytesStr with every "&nbsp;" as a space.
    std::string GetSelectedBytesText() const;

    ResponseApiUserR5UpdateFileSystemObjectsListInfoTable checkBoxInfoList;
    double selectedBytes = 0.0;
    std::string selectedBytesStr;
    double selectedFiles = 0.0;
    std::string selectedFilesStr;
    std::string msg;
};

// One hunk of the candidate list.
class HunkInfo : public ResponseApiBase {
public:
    // "id", "sizeBytes" (as unsigned 64-bit), "url"; a value that is not an
    // object reads nothing.
    bool InitFromJsonValue(const json::value& value);

    std::string id;
    uint64_t sizeBytes = 0;
    std::string url;
};

class HunkInfoTable {
public:
    HunkInfoTable() = default;
    HunkInfoTable(const HunkInfoTable& other);
    virtual ~HunkInfoTable() = default;

    // By the hunk's id read as a decimal number ("3" and "03" are one key).
    std::unordered_map<int32_t, std::unique_ptr<HunkInfo>> hunks;
};

class ResponseApiHunkInfoTable : public ResponseApiBase {
public:
    ResponseApiHunkInfoTable() = default;
    ResponseApiHunkInfoTable(const ResponseApiHunkInfoTable& other);
    ResponseApiHunkInfoTable& operator=(const ResponseApiHunkInfoTable& other);

    // "hunks" (each member's value a hunk; a key met again keeps the first)
    // and "size".
    bool InitFromJsonValue(const json::value& value);
    void Clear() override;

    std::unique_ptr<HunkInfoTable> data;
    uint64_t size = 0;
};

// The candidate-list status values ("reason").
enum CandidateListReason : int32_t {
    kReasonNone = -1,
    kReasonInitializingCandidateList = 0,
    kReasonMakingCandidateList = 1,
    kReasonMadeCandidateList = 2,
    kReasonCreatingHunk = 3,
    kReasonCreatedHunk = 4,
    kReasonUploadingHunk = 5,
    kReasonUploadedHunk = 6,
    kReasonNoSuchHunkStatusResponseJson = 7,
    kReasonBadHunkStatusResponseJson = 9,
    kReasonFailedToMakeCandidateList = 10,
    kReasonFailedToSaveCandidateList = 11,
};

// "assign_restore_id_and_create_candidate_list" and
// "user_r5_candidate_list_status".
class ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList : public ResponseApiBase {
public:
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList();
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList(
        const ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList& other);
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList& operator=(
        const ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList& other);

    // True when one of "clusterNum", "hguid", "hunkInfo",
    // "lastModifiedDateTime", "reason", "restoreId" or "status" was present.
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    // The base Clear, the hunk table, reason (-1) and status; the other
    // texts stay.
    void Clear() override;
    // reasonCode from reason; false (unchanged) for an unknown reason.
    bool LookUpReasonCode();

    ResponseApiHunkInfoTable hunkInfo;
    std::string clusterNum;
    std::string hguid;
    std::string lastModifiedDateTime;
    std::string reason;
    int32_t reasonCode = kReasonNone;
    std::string restoreId;
    // The selection's begin and last backup times, stored by the request.
    std::string beginBackupTime;
    std::string lastBackupTime;
    bool status = false;
    uint64_t processorId = 0;
    std::unordered_map<std::string, int32_t> reasonCodes;
};

}  // namespace restapipp
