// The per-computer cache of the remote file tree: the loaded folders (kind
// 0), the file tables of those folders (kind 1) and the ids of the files the
// user ticked (kind 2), one container per computer (keyed by its hguid) in
// one map per kind. The API context owns the three maps.
//
// Thread-safety: every container operation takes the container's recursive
// mutex; a caller that keeps using an object Find returned holds Lock() for
// as long as it uses it. Every map operation takes the map's recursive
// mutex. Lock order: map before container. A container is shared: the map
// and everyone who holds what GetContainer handed out own it, so a
// container the map drops (RemoveContainer, Clear: a sign-out on the
// window's thread) lives on until its last user lets it go, while a tree
// reply writes into it on the library's worker thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "api/r5/response/r5treedata.h"

namespace restapipp {

inline constexpr int32_t kContainerFolders = 0;
inline constexpr int32_t kContainerFileTables = 1;
inline constexpr int32_t kContainerTickedFiles = 2;

class R5TreeFileSystemObjectContainer {
public:
    R5TreeFileSystemObjectContainer(std::string key, int32_t kind) : key(std::move(key)), kind(kind) {}
    // Destroys every object.
    virtual ~R5TreeFileSystemObjectContainer();
    R5TreeFileSystemObjectContainer(const R5TreeFileSystemObjectContainer&) = delete;
    R5TreeFileSystemObjectContainer& operator=(const R5TreeFileSystemObjectContainer&) = delete;

    virtual void Clear();
    // Takes the object over and stores it under its id (then
    // LinkToParentFolder and QueueNextFolderId); false (the caller keeps
    // it) for null or an id held already.
    virtual bool Add(R5TreeFileSystemObject* object);
    // Destroys the object held under the object's id; true when one was.
    virtual bool Remove(const R5TreeFileSystemObject* object);
    R5TreeFileSystemObject* Find(uint64_t id);
    // With detach the object leaves the container and the caller owns it.
    R5TreeFileSystemObject* FindAndDetach(uint64_t id, bool detach);
    virtual bool LinkToParentFolder(R5TreeFileSystemObject* object);
    virtual bool QueueNextFolderId(R5TreeFileSystemObject* object);
    virtual std::string PopNextFolderId();
    void SetCheckStateAll(uint32_t state);
    virtual void UpdateTableEntryCheckState(uint64_t folderId, uint64_t entryId, uint32_t state);
    void SetObjectCheckState(uint64_t id, uint32_t state);
    // False for an empty container or a folder not cached; else whether no
    // cached child of the folder is unchecked.
    bool IsNoChildUnchecked(uint64_t folderId);

    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(mutex); }
    size_t Size();

    const std::string key;
    // The backup time the cached tree was loaded for ("now": the latest).
    std::string backupTime;
    std::recursive_mutex mutex;
    const int32_t kind;

protected:
    std::unordered_map<uint64_t, std::unique_ptr<R5TreeFileSystemObject>> objects;
};

// The loaded folders of one computer (CachedR5FolderInfo), and the next
// folders still to load, in arrival order.
class R5TreeFolderContainer : public R5TreeFileSystemObjectContainer {
public:
    explicit R5TreeFolderContainer(std::string key)
        : R5TreeFileSystemObjectContainer(std::move(key), kContainerFolders) {}

    // The first cached folder that lists the new one becomes its parent; a
    // checked entry there checks every child of the new folder.
    bool LinkToParentFolder(R5TreeFileSystemObject* object) override;
    bool QueueNextFolderId(R5TreeFileSystemObject* object) override;
    // The oldest queued id; "" when none.
    std::string PopNextFolderId() override;

private:
    std::deque<std::string> pendingFolderIds_;
};

// The file tables of one computer's folders (CachedR5FilesAndFoldersTable),
// one per folder, keyed by the folder's id.
class R5TreeFileInfoTableContainer : public R5TreeFileSystemObjectContainer {
public:
    explicit R5TreeFileInfoTableContainer(std::string key)
        : R5TreeFileSystemObjectContainer(std::move(key), kContainerFileTables) {}

    // Stores the table under its folder id (parentId); false (the caller
    // keeps it) for null or a folder whose table is held already.
    bool Add(R5TreeFileSystemObject* table) override;
    bool Remove(const R5TreeFileSystemObject* table) override;
    void UpdateTableEntryCheckState(uint64_t folderId, uint64_t entryId, uint32_t state) override;
};

// The ids of the files the user ticked, per folder; records are not kept.
class R5TreeFileContainer : public R5TreeFileSystemObjectContainer {
public:
    explicit R5TreeFileContainer(std::string key)
        : R5TreeFileSystemObjectContainer(std::move(key), kContainerTickedFiles) {}

    void Clear() override;
    // Adds the record's id to its folder's set (the caller keeps the record).
    bool Add(R5TreeFileSystemObject* file) override;
    // Removes the id; an emptied folder set goes too.
    bool Remove(const R5TreeFileSystemObject* file) override;
    // The folder's set of ticked ids, or null.
    const std::unordered_set<uint64_t>* FindEntry(uint64_t folderId);

private:
    std::unordered_map<uint64_t, std::unique_ptr<std::unordered_set<uint64_t>>> checkedFiles_;
};

class R5TreeFileSystemObjectContainerMap {
public:
    explicit R5TreeFileSystemObjectContainerMap(int32_t kind) : kind(kind) {}
    virtual ~R5TreeFileSystemObjectContainerMap();

    // The container of the key; with create a new, empty one of the map's
    // kind when there is none; null otherwise. The caller shares it: it
    // stays whole while the caller holds it, even once the map dropped it.
    std::shared_ptr<R5TreeFileSystemObjectContainer> GetContainer(const std::string& key, bool create);
    // Whether the map holds this very container under the key (not one
    // made in its place since it was dropped).
    bool Holds(const std::string& key, const R5TreeFileSystemObjectContainer* container);
    // The map lets its container of the key go (its users keep theirs);
    // true when it held one.
    bool RemoveContainer(const std::string& key);
    // The map lets every container go (their users keep theirs).
    void Clear();

    const int32_t kind;

private:
    std::recursive_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<R5TreeFileSystemObjectContainer>> containers_;
};

}  // namespace restapipp
