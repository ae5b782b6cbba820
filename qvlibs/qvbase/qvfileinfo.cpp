/*
 * Keeps file records in an array of pointers whose slots are all constructed up to the capacity,
 * so refilling a list after Reset allocates no records until it needs more room. AddNew gets that
 * room from Grow, RemoveAt keeps the freed slot filled, and the destructor therefore deletes by
 * capacity, not by count.
 */
#include "qvfileinfo.h"

#include <climits>
#include <cstdlib>

#include "qvstring.h"

QvFileInfo::QvFileInfo() : name(new QvString()) {
    Reset();
}

QvFileInfo::~QvFileInfo() {
    Reset();
    delete name;
}

void QvFileInfo::Reset() {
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

bool QvFileInfoList::Grow(int32_t n) {
    if (n < capacity) {
        return true;
    }
    int64_t newCapacity = 5;
    if (n > 5) {
        int64_t step = capacity < 4000 ? 50 : capacity < 110000 ? 100000 : 5000000;
        // Rounds up to 5 plus whole steps, and always past n: with capacity 5, Grow(6) gives 55,
        // and Grow(55) then gives 105.
        newCapacity = 5 + (static_cast<int64_t>(n - 5) / step + 1) * step;
    }
    if (newCapacity > INT_MAX) {
        newCapacity = INT_MAX;
    }
    void* grown = realloc(items, static_cast<size_t>(newCapacity) * sizeof(QvFileInfo*));
    // A failed realloc leaves the old block allocated, so its records and the block are released
    // here; record pointers handed out earlier become invalid.
    if (grown == nullptr) {
        for (int32_t i = 0; i < capacity; ++i) {
            delete items[i];
        }
        free(items);
        items = nullptr;
        count = 0;
        capacity = 0;
        return false;
    }
    items = static_cast<QvFileInfo**>(grown);
    for (int64_t i = capacity; i < newCapacity; ++i) {
        items[i] = new QvFileInfo();
    }
    capacity = static_cast<int32_t>(newCapacity);
    return true;
}

void QvFileInfoList::Reset() {
    count = 0;
}

QvFileInfo* QvFileInfoList::AddNew() {
    if (count == INT_MAX || !Grow(count + 1)) {
        return nullptr;
    }
    return items[count++];
}

QvFileInfo* QvFileInfoList::GetAt(int32_t index) const {
    return (index >= 0 && index < count) ? items[index] : nullptr;
}

void QvFileInfoList::RemoveAt(int32_t index) {
    if (index < 0 || index >= count) {
        return;
    }
    QvFileInfo* removed = items[index];
    for (int32_t i = index; i < count - 1; ++i) {
        items[i] = items[i + 1];
    }
    // After the shift the last pointer also sits one slot lower, or is the removed record itself;
    // a fresh record keeps two slots from owning the same one.
    items[count - 1] = new QvFileInfo();
    --count;
    delete removed;
}
