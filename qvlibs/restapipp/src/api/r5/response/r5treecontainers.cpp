/*
 * Caches the remote file tree in memory, one set of containers per kind: folders under their own
 * id, file tables under their parent folder's id, and ticked files as bare id sets grouped by
 * folder. A map hands out the container for a key, making it on demand, and shares it with
 * callers, so a container can outlive its removal from the map. Adding a folder also ties it to a
 * cached parent and queues the id of the next folder to load, which is popped later in order. Each
 * container guards its data with its own recursive mutex, because locked methods call other locked
 * ones; the maps have a separate lock.
 */
#include "api/r5/response/r5treecontainers.h"

namespace restapipp {

R5TreeFileSystemObjectContainer::~R5TreeFileSystemObjectContainer() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    objects.clear();
}

void R5TreeFileSystemObjectContainer::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    objects.clear();
}

size_t R5TreeFileSystemObjectContainer::Size() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return objects.size();
}

// Takes ownership only when it returns true. On null or an id already present it returns false,
// the stored object stays as it was and the new one still belongs to the caller.
bool R5TreeFileSystemObjectContainer::Add(R5TreeFileSystemObject* object) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (object == nullptr || objects.count(object->id) != 0) {
        return false;
    }
    objects.emplace(object->id, std::unique_ptr<R5TreeFileSystemObject>(object));
    LinkToParentFolder(object);
    QueueNextFolderId(object);
    return true;
}

// Matches by id, not by address, and destroys the stored object, so pointers got earlier from Find
// for that id must not be used afterwards.
bool R5TreeFileSystemObjectContainer::Remove(const R5TreeFileSystemObject* object) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return object != nullptr && objects.erase(object->id) != 0;
}

R5TreeFileSystemObject* R5TreeFileSystemObjectContainer::Find(uint64_t id) {
    return FindAndDetach(id, false);
}

// Without detach the container keeps ownership, and the pointer lasts only as long as the entry;
// the lock is already released when the caller gets it. With detach the caller owns the object and
// must delete it.
R5TreeFileSystemObject* R5TreeFileSystemObjectContainer::FindAndDetach(uint64_t id, bool detach) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = objects.find(id);
    if (found == objects.end()) {
        return nullptr;
    }
    if (!detach) {
        return found->second.get();
    }
    // Released before the erase, which would otherwise destroy the object along with its entry.
    R5TreeFileSystemObject* object = found->second.release();
    objects.erase(found);
    return object;
}

// Add calls this and QueueNextFolderId with the lock held and ignores their results; the folder
// container supplies the versions that do work.
bool R5TreeFileSystemObjectContainer::LinkToParentFolder(R5TreeFileSystemObject*) {
    return false;
}

bool R5TreeFileSystemObjectContainer::QueueNextFolderId(R5TreeFileSystemObject*) {
    return false;
}

std::string R5TreeFileSystemObjectContainer::PopNextFolderId() {
    return "";
}

void R5TreeFileSystemObjectContainer::SetCheckStateAll(uint32_t state) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const auto& [id, object] : objects) {
        object->SetCheckState(state);
    }
}

void R5TreeFileSystemObjectContainer::UpdateTableEntryCheckState(uint64_t, uint64_t, uint32_t) {}

void R5TreeFileSystemObjectContainer::SetObjectCheckState(uint64_t id, uint32_t state) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = objects.find(id);
    if (found != objects.end()) {
        found->second->SetCheckState(state);
    }
}

// Only children that are cached themselves can make this false: with children 6 and 7, where 6 is
// cached and checked and 7 is not cached, the result is true. A folder that is not cached gives
// false, one without children gives true.
bool R5TreeFileSystemObjectContainer::IsNoChildUnchecked(uint64_t folderId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (objects.empty()) {
        return false;
    }
    auto* folder = dynamic_cast<DataR5FolderInfo*>(Find(folderId));
    if (folder == nullptr) {
        return false;
    }
    for (const auto& child : folder->children) {
        R5TreeFileSystemObject* cached = Find(child->id);
        if (cached != nullptr && cached->IsUnchecked()) {
            return false;
        }
    }
    return true;
}

// ---- Folders -------------------------------------------------------------------

bool R5TreeFolderContainer::LinkToParentFolder(R5TreeFileSystemObject* object) {
    auto* added = dynamic_cast<DataR5FolderInfo*>(object);
    if (added == nullptr || added->objectType != kObjectFolder) {
        return false;
    }
    for (const auto& [id, cached] : objects) {
        // Add stores the object before linking it, so the scan meets the new folder too and must
        // pass over it.
        if (cached.get() == object) {
            continue;
        }
        auto* folder = dynamic_cast<DataR5FolderInfo*>(cached.get());
        if (folder == nullptr) {
            continue;
        }
        for (const auto& child : folder->children) {
            if (child->id != added->id) {
                continue;
            }
            added->parentId = folder->id;
            // A tick set on the parent's entry before this folder was loaded is handed down to the
            // folder's own children. If folder 3 lists child 8 as checked, adding folder 8 checks
            // all entries in 8's child list.
            if (child->IsChecked()) {
                for (const auto& grandChild : added->children) {
                    grandChild->SetCheckState(kCheckStateChecked);
                }
            }
            return true;
        }
    }
    return false;
}

bool R5TreeFolderContainer::QueueNextFolderId(R5TreeFileSystemObject* object) {
    auto* folder = dynamic_cast<DataR5FolderInfo*>(object);
    // Empty ids are never queued, so an empty string from PopNextFolderId means that nothing is
    // waiting.
    if (folder == nullptr || folder->objectType != kObjectFolder || folder->nextFolderId.empty()) {
        return false;
    }
    pendingFolderIds_.push_back(folder->nextFolderId);
    return true;
}

// First in, first out: after "12" and "15" were queued, the calls return "12", "15" and then "".
std::string R5TreeFolderContainer::PopNextFolderId() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (pendingFolderIds_.empty()) {
        return "";
    }
    std::string next = std::move(pendingFolderIds_.front());
    pendingFolderIds_.pop_front();
    return next;
}

// ---- File tables ------------------------------------------------------------------

bool R5TreeFileInfoTableContainer::Add(R5TreeFileSystemObject* table) {
    // Keyed by the parent folder's id instead of the table's own, so Find takes a folder id here:
    // a table with parentId 12 is found by Find(12). One table per folder; a second is refused and
    // stays with the caller.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (table == nullptr || objects.count(table->parentId) != 0) {
        return false;
    }
    objects.emplace(table->parentId, std::unique_ptr<R5TreeFileSystemObject>(table));
    return true;
}

bool R5TreeFileInfoTableContainer::Remove(const R5TreeFileSystemObject* table) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return table != nullptr && objects.erase(table->parentId) != 0;
}

void R5TreeFileInfoTableContainer::UpdateTableEntryCheckState(uint64_t folderId, uint64_t entryId,
                                                              uint32_t state) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto* table = dynamic_cast<DataR5FileInfoTable*>(Find(folderId));
    if (table != nullptr) {
        table->UpdateEntryCheckState(entryId, state);
    }
}

// ---- Ticked files -------------------------------------------------------------------

void R5TreeFileContainer::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    checkedFiles_.clear();
    objects.clear();
}

// Records only the file's two ids and does not take ownership, unlike the other containers. Adding
// the same file twice still returns true.
bool R5TreeFileContainer::Add(R5TreeFileSystemObject* file) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr) {
        return false;
    }
    auto& set = checkedFiles_[file->parentId];
    if (set == nullptr) {
        set = std::make_unique<std::unordered_set<uint64_t>>();
    }
    set->insert(file->id);
    return true;
}

bool R5TreeFileContainer::Remove(const R5TreeFileSystemObject* file) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr) {
        return false;
    }
    const auto found = checkedFiles_.find(file->parentId);
    if (found == checkedFiles_.end()) {
        return false;
    }
    const bool removed = found->second->erase(file->id) != 0;
    // No empty set is kept, so after the last ticked file of a folder is removed, FindEntry
    // returns null for that folder.
    if (found->second->empty()) {
        checkedFiles_.erase(found);
    }
    return removed;
}

// The set still belongs to the container; the pointer ends when Clear runs or when Remove takes
// the folder's last file.
const std::unordered_set<uint64_t>* R5TreeFileContainer::FindEntry(uint64_t folderId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = checkedFiles_.find(folderId);
    return found != checkedFiles_.end() ? found->second.get() : nullptr;
}

// ---- Maps ------------------------------------------------------------------------------

R5TreeFileSystemObjectContainerMap::~R5TreeFileSystemObjectContainerMap() {
    Clear();
}

// Lookup and creation happen under one lock, so two threads asking for the same new key get the
// same container. Null comes back only when the key is absent and create is false.
std::shared_ptr<R5TreeFileSystemObjectContainer> R5TreeFileSystemObjectContainerMap::GetContainer(
    const std::string& key, bool create) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = containers_.find(key);
    if (found != containers_.end()) {
        return found->second;
    }
    if (!create) {
        return nullptr;
    }
    std::shared_ptr<R5TreeFileSystemObjectContainer> container;
    switch (kind) {
        case kContainerFolders:
            container = std::make_shared<R5TreeFolderContainer>(key);
            break;
        case kContainerFileTables:
            container = std::make_shared<R5TreeFileInfoTableContainer>(key);
            break;
        default:
            container = std::make_shared<R5TreeFileContainer>(key);
            break;
    }
    containers_.emplace(key, container);
    return container;
}

// Compares addresses, so a container made anew under the same key after a Clear does not pass for
// the earlier one.
bool R5TreeFileSystemObjectContainerMap::Holds(const std::string& key,
                                              const R5TreeFileSystemObjectContainer* container) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = containers_.find(key);
    return found != containers_.end() && found->second.get() == container;
}

bool R5TreeFileSystemObjectContainerMap::RemoveContainer(const std::string& key) {
    // Declared ahead of the lock because locals are destroyed in reverse order; swapping the two
    // lines would destroy the container with the map still locked.
    std::shared_ptr<R5TreeFileSystemObjectContainer> dropped;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = containers_.find(key);
    if (found == containers_.end()) {
        return false;
    }
    // Destroyed (when no one else holds it) after the map's lock is let
    // go: a container's destruction takes the container's own lock.
    dropped = std::move(found->second);
    containers_.erase(found);
    return true;
}

void R5TreeFileSystemObjectContainerMap::Clear() {
    std::unordered_map<std::string, std::shared_ptr<R5TreeFileSystemObjectContainer>> dropped;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The swap empties the map at once under the lock; the containers themselves go when dropped
    // is destroyed, after the unlock, except those a caller still shares.
    dropped.swap(containers_);
}

}  // namespace restapipp
