// QvSystem: named shared memory and process protection.
#include <cstring>
#include <new>

#include "log/qvlog.h"
#include "qvshm.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Creates, opens, fills and closes named shared memory through the host layer. The two create
// functions and ShmOpen all go through MakeBlock, which either returns a finished block or
// releases what it had acquired and returns null. A block owns its section until ShmClose frees
// both, so each block must be closed once and not used afterwards.
constexpr int kMaxSectionSize = 536870912;  // 512 MiB, exclusive

enum class ShmVerb { kCreate, kOpen };

const char* PrefixOf(ShmVerb verb) {
    return verb == ShmVerb::kCreate ? "ERROR: QvSystem::ShmCreate - "
                                    : "ERROR: QvSystem::ShmOpen - ";
}

// The block of a created or opened section, mapped unless filled: filled
// sections are created holding those bytes and not mapped here.
struct Filling {
    // The bytes are borrowed and read only during MakeBlock, so the caller keeps ownership.
    const void* bytes = nullptr;
    int count = 0;
};

// A missing name, a size below 1 or a failed allocation gives null without a log line; a size that
// is too big and host errors are logged.
QvShmBlock* MakeBlock(ShmVerb verb, const QvString* name, int size,
                      const Filling* filling = nullptr) {
    if (name == nullptr || name->IsEmpty() || size < 1) {
        return nullptr;
    }
    if (size >= kMaxSectionSize) {
        QvLogPrintf("%ssize too big - path:%s  size:%d", PrefixOf(verb), name->GetCStr(), size);
        return nullptr;
    }
    QvShmBlock* block = new (std::nothrow) QvShmBlock();
    if (block == nullptr) {
        return nullptr;
    }
    block->size = size;
    // strncpy writes no terminator when the name has 1024 characters or more, so the next line
    // sets it. Longer names are cut, for creating and opening alike.
    std::strncpy(block->name, name->GetCStr(), 1024);
    block->name[1024] = '\0';

    auto* section = new (std::nothrow) qvhost::SharedMemorySection();
    if (section == nullptr) {
        delete block;
        return nullptr;
    }
    uint32_t error =
        verb == ShmVerb::kCreate
            ? qvhost::CreateSharedMemorySection(block->name, static_cast<size_t>(size), section)
            : qvhost::OpenSharedMemorySection(block->name, static_cast<size_t>(size), section);
    if (error != 0) {
        QvLogPrintf("%scould not %s a shared memory - path:%s  size:%d  error:%u", PrefixOf(verb),
                    verb == ShmVerb::kCreate ? "create" : "open", block->name, size, error);
        delete section;
        delete block;
        return nullptr;
    }
    // A filling with a count of zero still takes this branch, so the section is not mapped here.
    if (filling != nullptr) {
        error = qvhost::WriteSharedMemorySection(section, filling->bytes,
                                                 static_cast<size_t>(filling->count));
    } else {
        error = qvhost::MapSharedMemorySection(section);
    }
    if (error != 0) {
        QvLogPrintf("%scould not %s a shared memory - path:%s  size:%d  error:%u", PrefixOf(verb),
                    filling != nullptr ? "fill" : "map", block->name, size, error);
        // The section is open by now and must be closed before its record is deleted; after the
        // earlier failure there was only memory to free.
        qvhost::CloseSharedMemorySection(section);
        delete section;
        delete block;
        return nullptr;
    }
    block->mapping = section;
    block->view = section->view;
    return block;
}

}  // namespace

QvShmBlock* QvSystem::ShmCreate(const QvString* name, int size) {
    return MakeBlock(ShmVerb::kCreate, name, size);
}

QvShmBlock* QvSystem::ShmCreateFilled(const QvString* name, int size, const void* bytes,
                                      int count) {
    // The count may be smaller than the size, and null bytes are accepted only with a count of
    // zero.
    if (count < 0 || count > size || (bytes == nullptr && count > 0)) {
        return nullptr;
    }
    const Filling filling{bytes, count};
    return MakeBlock(ShmVerb::kCreate, name, size, &filling);
}

QvShmBlock* QvSystem::ShmOpen(const QvString* name, int size) {
    return MakeBlock(ShmVerb::kOpen, name, size);
}

void QvSystem::ShmClose(QvShmBlock* block) {
    if (block == nullptr) {
        return;
    }
    // mapping holds the section that MakeBlock allocated; the cast restores its type so that it
    // can be closed and then deleted.
    auto* section = static_cast<qvhost::SharedMemorySection*>(block->mapping);
    if (section != nullptr) {
        qvhost::CloseSharedMemorySection(section);
        delete section;
    }
    delete block;
}

// Returns how many sections were removed, or -1 on failure, when the count is not reported. A null
// prefix counts as an empty one.
int QvSystem::ShmRemoveLeftovers(const char* prefix) {
    int removed = 0;
    if (qvhost::RemoveLeftoverSharedMemorySections(prefix != nullptr ? prefix : "", &removed) !=
        0) {
        return -1;
    }
    return removed;
}

void QvSystem::DenyAllAccessToThisProcess() {
    qvhost::DenyAccessToThisProcess();
}
