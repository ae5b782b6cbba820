/*
 * Holds what is known about one volume, turns it into JSON, and keeps such records in a growing
 * list that can be sorted. The list stores pointers and owns the records: each slot below capacity
 * holds a constructed record, while only those below count are in use. Adding therefore just takes
 * the next spare, and removal puts a new spare at the end. Sorting moves the pointers and leaves
 * the records where they are.
 */
#include "volumes/qvvolumeinfo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "text/qvstring.h"

namespace {

// Copies at most width characters and then a terminator, so target needs width + 1 bytes. Longer
// text is cut without notice, and a null source gives an empty string.
void CopyBounded(char* target, const char* source, int width) {
    int i = 0;
    if (source != nullptr) {
        for (; i < width && source[i] != '\0'; ++i) {
            target[i] = source[i];
        }
    }
    target[i] = '\0';
}

void AppendJsonString(QvString* out, const QvString* text) {
    out->AppendChar('"');
    const char* p = text->GetCStr();
    for (int i = 0; i < text->GetLength(); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
            case '"':
                out->Append("\\\"");
                break;
            case '\\':
                out->Append("\\\\");
                break;
            case '\n':
                out->Append("\\n");
                break;
            case '\r':
                out->Append("\\r");
                break;
            case '\t':
                out->Append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out->AppendFormat("\\u%04x", c);
                } else {
                    out->AppendChar(static_cast<char>(c));
                }
        }
    }
    out->AppendChar('"');
}

// Begins with a comma, so a pair can never be the first in an object. That is why ToJson writes
// the mount point by hand before the others.
void AppendJsonPair(QvString* out, const char* key, bool value) {
    out->AppendFormat(",\"%s\":%s", key, value ? "true" : "false");
}

void AppendJsonPair(QvString* out, const char* key, int64_t value) {
    out->AppendFormat(",\"%s\":%llu", key, static_cast<unsigned long long>(value));
}

// qsort passes the address of an array slot, and the slot holds a pointer to the record, so there
// is one more level to follow.
const QvVolumeInfo* Deref(const void* p) {
    return *static_cast<const QvVolumeInfo* const*>(p);
}

const char* MountText(const QvVolumeInfo* v) {
    return (v == nullptr || v->mountPointPath == nullptr) ? "" : v->mountPointPath->GetCStr();
}

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

// The string must exist before the body runs, because Clear empties it and does not create it.
QvVolumeInfo::QvVolumeInfo() : mountPointPath(new QvString()) {
    Clear();
}

QvVolumeInfo::~QvVolumeInfo() {
    delete mountPointPath;
}

void QvVolumeInfo::Clear() {
    numBytesFreeOnVolume = 0;
    numBytesUsedOnVolume = 0;
    numBytesTotalOnVolume = 0;
    lastTimeVolumeWasSeenAttachedGmtMillis = 0;
    volumeIsCurrentlyConnected = false;
    volumeIsSelectedForBackup = false;
    CopyBounded(typeOfVolumeTwoCharCode, "un", kTypeCodeLength);
    volumeGuid[0] = '\0';
    associatedHostGuid[0] = '\0';
    mountPointPath->Clear();
    isSystemVolume = false;
    isWritable = false;
    isCaseSensitive = false;
    isCasePreserving = false;
    // The day counts start at -1, because 0 would be a real number of days.
    vol_defcon_level = -1;
    vol_last_seen_in_days = -1;
    vol_last_filelisted_in_days = -1;
    vol_last_file_pushed_in_days = -1;
    lastCheckGmtMillis = 0;
}

void QvVolumeInfo::SetTypeCode(const char* code) {
    CopyBounded(typeOfVolumeTwoCharCode, code, kTypeCodeLength);
}

void QvVolumeInfo::SetVolumeGuid(const char* guid) {
    CopyBounded(volumeGuid, guid, kVolumeGuidLength);
}

void QvVolumeInfo::SetAssociatedHostGuid(const char* guid) {
    CopyBounded(associatedHostGuid, guid, kHostGuidLength);
}

// The target keeps its own mount point string and gets only the text, so each record can delete
// its string. A null target or a copy onto itself changes nothing.
void QvVolumeInfo::CopyTo(QvVolumeInfo* target) const {
    if (target == nullptr || target == this) {
        return;
    }
    target->numBytesFreeOnVolume = numBytesFreeOnVolume;
    target->numBytesUsedOnVolume = numBytesUsedOnVolume;
    target->numBytesTotalOnVolume = numBytesTotalOnVolume;
    target->lastTimeVolumeWasSeenAttachedGmtMillis = lastTimeVolumeWasSeenAttachedGmtMillis;
    target->volumeIsCurrentlyConnected = volumeIsCurrentlyConnected;
    target->volumeIsSelectedForBackup = volumeIsSelectedForBackup;
    target->SetTypeCode(typeOfVolumeTwoCharCode);
    target->SetVolumeGuid(volumeGuid);
    target->SetAssociatedHostGuid(associatedHostGuid);
    target->mountPointPath->Set(mountPointPath);
    target->isSystemVolume = isSystemVolume;
    target->isWritable = isWritable;
    target->isCaseSensitive = isCaseSensitive;
    target->isCasePreserving = isCasePreserving;
    target->vol_defcon_level = vol_defcon_level;
    target->vol_last_seen_in_days = vol_last_seen_in_days;
    target->vol_last_filelisted_in_days = vol_last_filelisted_in_days;
    target->vol_last_file_pushed_in_days = vol_last_file_pushed_in_days;
    target->lastCheckGmtMillis = lastCheckGmtMillis;
}

void QvVolumeInfo::ToJson(QvString* output) const {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    output->Append("{\"mountPointPath\":");
    AppendJsonString(output, mountPointPath);
    AppendJsonPair(output, "numBytesFreeOnVolume", numBytesFreeOnVolume);
    AppendJsonPair(output, "numBytesUsedOnVolume", numBytesUsedOnVolume);
    AppendJsonPair(output, "numBytesTotalOnVolume", numBytesTotalOnVolume);
    AppendJsonPair(output, "volumeIsCurrentlyConnected", volumeIsCurrentlyConnected);
    AppendJsonPair(output, "volumeIsSelectedForBackup", volumeIsSelectedForBackup);
    AppendJsonPair(output, "isSystemVolume", isSystemVolume);
    AppendJsonPair(output, "isWritable", isWritable);
    AppendJsonPair(output, "isCaseSensitive", isCaseSensitive);
    AppendJsonPair(output, "isCasePreserving", isCasePreserving);
    output->AppendChar('}');
}

QvVolumeInfoList::QvVolumeInfoList() : count(0), capacity(0), items(nullptr) {
    Grow(1);
}

QvVolumeInfoList::~QvVolumeInfoList() {
    // Runs to capacity, not count, because the spares behind the used records are owned too.
    for (int32_t i = 0; i < capacity; ++i) {
        delete items[i];
    }
    free(items);
}

// Makes room for n records and constructs the new slots at once. When realloc fails the list
// deletes its records and ends up empty, so pointers handed out earlier are no longer valid.
bool QvVolumeInfoList::Grow(int32_t n) {
    if (n < capacity) {
        return true;
    }
    // The steps are 5, 15, 25 and so on: n = 6 gives 1 / 10 * 10 + 15 = 15, and n = 15 gives 10 /
    // 10 * 10 + 15 = 25.
    int32_t newCapacity = n <= 5 ? 5 : (n - 5) / 10 * 10 + 15;
    void* grown = realloc(items, sizeof(QvVolumeInfo*) * static_cast<size_t>(newCapacity));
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
    items = static_cast<QvVolumeInfo**>(grown);
    for (int32_t i = capacity; i < newCapacity; ++i) {
        items[i] = new (std::nothrow) QvVolumeInfo();
        if (items[i] == nullptr) {
            // Keep every slot below capacity constructed.
            capacity = i;
            if (count > capacity) {
                count = capacity;
            }
            return false;
        }
    }
    capacity = newCapacity;
    return true;
}

void QvVolumeInfoList::Reset() {
    // The records stay constructed as spares and keep their values.
    count = 0;
}

// Returns null when there is no room. The list keeps ownership. After Reset a record comes back
// with its old values, so a caller who needs the defaults calls Clear.
QvVolumeInfo* QvVolumeInfoList::AddNew() {
    if (count == INT32_MAX || !Grow(count + 1)) {
        return nullptr;
    }
    return items[count++];
}

QvVolumeInfo* QvVolumeInfoList::GetAt(int32_t index) const {
    if (index < 0 || index >= count) {
        return nullptr;
    }
    return items[index];
}

void QvVolumeInfoList::RemoveAt(int32_t index) {
    if (index < 0 || index >= count) {
        return;
    }
    QvVolumeInfo* removed = items[index];
    // With 4 records and index 1, the 4 - 1 - 1 = 2 pointers behind it move down by one. The freed
    // last slot then gets the spare, so no slot is left empty or doubled.
    memmove(&items[index], &items[index + 1],
            sizeof(QvVolumeInfo*) * static_cast<size_t>(count - 1 - index));
    QvVolumeInfo* spare = new (std::nothrow) QvVolumeInfo();
    if (spare == nullptr) {
        // Out of memory: the removed record itself becomes the spare.
        removed->~QvVolumeInfo();
        new (removed) QvVolumeInfo();
        spare = removed;
        removed = nullptr;
    }
    items[count - 1] = spare;
    --count;
    delete removed;
}

int CompareVolumeInfoByMountPoint(const void* a, const void* b) {
    return Sign(QvStricmp(MountText(Deref(a)), MountText(Deref(b))));
}

// Connected volumes come first, then those selected for backup, and only equal flags leave it to
// the mount point, compared without regard to case.
int CompareVolumeInfoByFlagsThenMountPoint(const void* a, const void* b) {
    const QvVolumeInfo* va = Deref(a);
    const QvVolumeInfo* vb = Deref(b);
    if (va != nullptr && vb != nullptr) {
        if (va->volumeIsCurrentlyConnected != vb->volumeIsCurrentlyConnected) {
            return va->volumeIsCurrentlyConnected ? -1 : 1;
        }
        if (va->volumeIsSelectedForBackup != vb->volumeIsSelectedForBackup) {
            return va->volumeIsSelectedForBackup ? -1 : 1;
        }
    }
    return CompareVolumeInfoByMountPoint(a, b);
}

void SortVolumeInfoList(QvVolumeInfoList* list, int (*compare)(const void*, const void*)) {
    if (list == nullptr || list->count < 2) {
        return;
    }
    // Only the used slots are sorted. qsort does not promise to keep the order of records that
    // compare as equal.
    qsort(list->items, static_cast<size_t>(list->count), sizeof(QvVolumeInfo*), compare);
}
