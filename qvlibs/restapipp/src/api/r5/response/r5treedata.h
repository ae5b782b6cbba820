// The remote file tree of a backed-up computer as the restore client holds
// it: folders (with their subfolders), the file tables of folders, files,
// search results and selection updates, each carrying a tick-box state.
//
// Ids: the server sends every id as hexadecimal text ("folderId", "fid",
// "parentId", "id"); records keep the text and its value (at most 32 bits,
// StringUtils::string_to_hex; a text that does not convert gives 0 and an
// ERROR line).
//
// Tick-box states: 0 none (never set), 1 checked, 2 unchecked.
//
// A record is used by one thread at a time; records in a cache are guarded
// by the cache container's mutex (api/r5/response/r5treecontainers.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace restapipp {

inline constexpr uint32_t kCheckStateNone = 0;
inline constexpr uint32_t kCheckStateChecked = 1;
inline constexpr uint32_t kCheckStateUnchecked = 2;

inline constexpr uint32_t kObjectFolder = 0;
inline constexpr uint32_t kObjectFileTable = 1;
inline constexpr uint32_t kObjectFile = 2;

class R5TreeFileSystemObject {
public:
    R5TreeFileSystemObject(uint32_t objectType, uint64_t parentId)
        : objectType(objectType), parentId(parentId) {}
    R5TreeFileSystemObject(const R5TreeFileSystemObject&) = default;
    R5TreeFileSystemObject& operator=(const R5TreeFileSystemObject&) = default;
    virtual ~R5TreeFileSystemObject() = default;

    virtual bool IsChecked() const { return checkState == kCheckStateChecked; }
    virtual bool IsUnchecked() const { return checkState == kCheckStateUnchecked; }
    virtual bool IsCheckStateNone() const { return checkState == kCheckStateNone; }
    virtual void SetCheckState(uint32_t state) { checkState = state; }
    // 1 for true, 2 for false, through SetCheckState (so an override applies).
    virtual void SetChecked(bool checked) {
        SetCheckState(checked ? kCheckStateChecked : kCheckStateUnchecked);
    }
    // 1 becomes 2 and 2 becomes 1; 0 stays.
    virtual void ToggleCheckState();

    uint32_t objectType;
    uint64_t id = 0;
    uint64_t parentId;
    uint32_t checkState = kCheckStateNone;
};

// One entry of a folder's subfolder list.
class DataR5FolderBaseInfo : public R5TreeFileSystemObject {
public:
    explicit DataR5FolderBaseInfo(uint64_t parentId) : R5TreeFileSystemObject(kObjectFolder, parentId) {}

    std::string folderId;
    std::string folderName;
    std::u16string folderNameWide;
    bool isHidden = false;
};

// A folder as "load_tree" returns it, with its subfolders (owned).
class DataR5FolderInfo : public R5TreeFileSystemObject {
public:
    DataR5FolderInfo() : R5TreeFileSystemObject(kObjectFolder, 0) {}
    // Deep: every child entry is duplicated.
    DataR5FolderInfo(const DataR5FolderInfo& other);
    DataR5FolderInfo& operator=(const DataR5FolderInfo& other);

    std::string clusterNum;
    double displayLimit = 0.0;
    std::string hguid;
    std::string nextFolderId;
    bool overLimit = false;
    std::vector<std::unique_ptr<DataR5FolderBaseInfo>> children;
};

// The form kept in the folder cache.
class CachedR5FolderInfo : public DataR5FolderInfo {
public:
    CachedR5FolderInfo() = default;
    CachedR5FolderInfo(const DataR5FolderInfo& folder, std::string rawReplyText)
        : DataR5FolderInfo(folder), rawReplyText(std::move(rawReplyText)) {}

    std::string rawReplyText;
};

// One file.
class DataR5FileInfo : public R5TreeFileSystemObject {
public:
    explicit DataR5FileInfo(uint64_t parentId) : R5TreeFileSystemObject(kObjectFile, parentId) {}

    // The field numbers of the nineteen keys ("canDownload" 0 ...
    // "userTimeZoneOffsetMs" 18, in alphabetical order), made once; -1 for
    // any other key. Any thread.
    static void InitFieldNameMap();
    static int32_t FieldNumber(const std::string& key);

    // The modification time in seconds since 1970, read from
    // userModTimeStr as a local display date ("Jan 5, 2021, 1:30 PM") and
    // kept; 0 (not kept) while the text is empty.
    int64_t GetUserModTime();
    // userModTimeDisplay and its wide form from GetUserModTime.
    void RebuildUserModTimeDisplay();

    bool canDownload = false;
    bool canPreview = false;
    bool canShare = false;
    std::string contentType;
    std::string displayPath;
    std::string fid;
    std::string filename;
    bool isHidden = false;
    int64_t modTimeMs = -1;
    std::string msg;
    std::string parentIdText;
    std::string path;
    std::string rawFilename;
    bool readyToStream = false;
    double sizeLong = 0.0;
    std::string sizeMBStr;
    double status = 0.0;
    std::string userModTimeStr;
    double userTimeZoneOffsetMs = 0.0;
    std::u16string filenameWide;
    std::u16string contentTypeWide;
    std::u16string sizeMBStrWide;
    std::string userModTimeDisplay;
    std::u16string userModTimeDisplayWide;
    int64_t userModTimeCache = -1;
};

// The files of one folder ("folders_and_files").
class DataR5FileInfoTable : public R5TreeFileSystemObject {
public:
    explicit DataR5FileInfoTable(uint64_t folderId) : R5TreeFileSystemObject(kObjectFileTable, folderId) {}
    // Deep: every entry is duplicated.
    DataR5FileInfoTable(const DataR5FileInfoTable& other);
    DataR5FileInfoTable& operator=(const DataR5FileInfoTable& other);

    // Every entry takes the state; checkedCount becomes the number of entries
    // for 1, else 0; for 2 every id is listed as unchecked, for others the
    // list is emptied. The table's own state does not change.
    void SetCheckState(uint32_t state) override;
    // The first entry with the id takes the state; checkedCount goes up for
    // 1, down (not below 0) otherwise; the id joins uncheckedIds for 2 and
    // leaves it otherwise. An unknown id changes nothing.
    void UpdateEntryCheckState(uint64_t id, uint32_t state);
    // uncheckedIds becomes the id of every entry.
    void ResetUncheckedIds();

    std::vector<std::unique_ptr<DataR5FileInfo>> entries;
    double displayLimit = 0.0;
    std::string displayLimitMsg;
    std::string hguid;
    uint64_t checkedCount = 0;
    std::unordered_set<uint64_t> uncheckedIds;
};

// The form kept in the file-table cache: the table and the folder part of
// the same reply.
class CachedR5FilesAndFoldersTable : public DataR5FileInfoTable {
public:
    CachedR5FilesAndFoldersTable(const DataR5FileInfoTable& table, const DataR5FolderInfo& folder,
                                 std::string rawReplyText)
        : DataR5FileInfoTable(table), folderInfo(folder), rawReplyText(std::move(rawReplyText)) {}

    DataR5FolderInfo folderInfo;
    std::string rawReplyText;
};

// The result of "mobile_search_files".
class DataR5SearchFileListTable : public R5TreeFileSystemObject {
public:
    DataR5SearchFileListTable() : R5TreeFileSystemObject(kObjectFile, 0) {}
    DataR5SearchFileListTable(const DataR5SearchFileListTable& other);

    std::vector<std::unique_ptr<DataR5FileInfo>> entries;
};

// One element of a selection update's "checkBoxInfoList".
class DataR5UpdateFileSystemObjectnfo : public R5TreeFileSystemObject {
public:
    explicit DataR5UpdateFileSystemObjectnfo(uint64_t parentId)
        : R5TreeFileSystemObject(kObjectFile, parentId), parentObjectId(parentId) {}

    uint32_t entryType = 2;
    int32_t status = 0;
    uint64_t objectId = 0;
    uint64_t parentObjectId;
};

class DataR5UpdateFileSystemObjectsTable : public R5TreeFileSystemObject {
public:
    DataR5UpdateFileSystemObjectsTable() : R5TreeFileSystemObject(kObjectFile, 0) {}

    std::vector<std::unique_ptr<DataR5UpdateFileSystemObjectnfo>> entries;
};

}  // namespace restapipp
