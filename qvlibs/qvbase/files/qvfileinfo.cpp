/*
 * Holds the facts of one file in a record, and many such records in an array that grows in steps.
 * The list keeps a constructed record in each slot below its capacity, so adding an entry just
 * hands out the next one and moves the count. The constructor and AddNew both enlarge the array
 * through Grow. Removal shifts pointers and refills the freed slot, which keeps that rule intact
 * for the next AddNew.
 */
#include "files/qvfileinfo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "text/qvstring.h"

QvFileInfo::QvFileInfo()
    : fileSizeInBytes(0),
      rsrcForkSizeInBytes(0),
      tModifiedTimeMillis(0),
      creationTimeMillis(0),
      isDirectory(false),
      isSymLinkOrReparsePoint(false),
      name(new QvString()),
      isBundlePackageDir(false),
      isAliasFile(false),
      isTimeMachineExclusion(false),
      numberOfLinks(1) {}

QvFileInfo::~QvFileInfo() {
    Clear();
    delete name;
    name = nullptr;
}

void QvFileInfo::Clear() {
    fileSizeInBytes = 0;
    rsrcForkSizeInBytes = 0;
    tModifiedTimeMillis = 0;
    creationTimeMillis = 0;
    isDirectory = false;
    isSymLinkOrReparsePoint = false;
    isBundlePackageDir = false;
    isAliasFile = false;
    isTimeMachineExclusion = false;
    numberOfLinks = 1;
    name->Clear();
}

QvFileInfoList::QvFileInfoList() : count(0), capacity(0), items(nullptr) {
    Grow(1);
}

QvFileInfoList::~QvFileInfoList() {
    for (int32_t i = 0; i < capacity; ++i) {
        delete items[i];
    }
    free(items);
}

namespace {

// With capacity 5 and n 6 this gives 5 + (1 / 50 + 1) * 50 = 55; with capacity 4005 and n 4006, 5
// + (4001 / 100000 + 1) * 100000 = 100005. The 64-bit result lets Grow compare it with INT32_MAX
// before narrowing.
int64_t NextCapacity(int32_t capacity, int32_t n) {
    if (n <= 5) {
        return 5;
    }
    int64_t step = capacity < 4000 ? 50 : capacity < 110000 ? 100000 : 5000000;
    return 5 + ((static_cast<int64_t>(n) - 5) / step + 1) * step;
}

}  // namespace

bool QvFileInfoList::Grow(int32_t n) {
    if (n <= capacity) {  // index n - 1 is already there
        return true;
    }
    int64_t newCapacity = NextCapacity(capacity, n);
    if (newCapacity > INT32_MAX) {
        return false;
    }
    if (newCapacity == capacity) {
        return true;
    }
    // Only the pointer array may move; the records stay at their addresses, so pointers from
    // AddNew survive a successful growth.
    void* grown = realloc(items, sizeof(QvFileInfo*) * static_cast<size_t>(newCapacity));
    bool ok = grown != nullptr;
    if (ok) {
        items = static_cast<QvFileInfo**>(grown);
        for (int64_t i = capacity; i < newCapacity; ++i) {
            items[i] = new (std::nothrow) QvFileInfo();
            if (items[i] == nullptr) {
                capacity = static_cast<int32_t>(i);  // the records made so far are owned
                ok = false;
                break;
            }
        }
    }
    // Deletes the old records too, so pointers handed out earlier are dead after this. When
    // realloc failed, items is still the valid old block and is the one to free.
    if (!ok) {
        for (int32_t i = 0; i < capacity; ++i) {
            delete items[i];
        }
        free(grown != nullptr ? grown : items);
        items = nullptr;
        count = 0;
        capacity = 0;
        return false;
    }
    capacity = static_cast<int32_t>(newCapacity);
    return true;
}

void QvFileInfoList::Reset() {
    count = 0;
}

QvFileInfo* QvFileInfoList::AddNew() {
    if (count == INT32_MAX || !Grow(count + 1)) {
        return nullptr;
    }
    return items[count++];
}

QvFileInfo* QvFileInfoList::GetAt(int32_t index) const {
    if (index < 0 || index >= count) {
        return nullptr;
    }
    return items[index];
}

void QvFileInfoList::RemoveAt(int32_t index) {
    if (index < 0 || index >= count) {
        return;
    }
    QvFileInfo* removed = items[index];
    // Removing index 1 of 4 records moves two pointers; removing the last moves none.
    std::memmove(&items[index], &items[index + 1],
                 sizeof(QvFileInfo*) * static_cast<size_t>(count - 1 - index));
    QvFileInfo* spare = new (std::nothrow) QvFileInfo();
    if (spare == nullptr) {
        // Out of memory: the removed record itself becomes the spare.
        removed->~QvFileInfo();
        new (removed) QvFileInfo();
        spare = removed;
        // Null makes the final delete do nothing, since this record lives on in the spare slot.
        removed = nullptr;
    }
    items[count - 1] = spare;
    --count;
    delete removed;
}
