// Volume records: the suite's in-memory record of one volume and the owning
// list of such records. Every file that holds volume facts is written field
// by field by its own code; these records are never serialised whole except
// as the diagnostic JSON of QvVolumeInfo::ToJson.
#pragma once

#include <cstdint>

class QvString;

class QvVolumeInfo {
public:
    static constexpr int kTypeCodeLength = 2;
    static constexpr int kVolumeGuidLength = 28;
    static constexpr int kHostGuidLength = 24;

    // A record with every field at its constructed value (see Clear) and a new,
    // empty mount-point string owned by the record.
    QvVolumeInfo();
    virtual ~QvVolumeInfo();
    QvVolumeInfo(const QvVolumeInfo&) = delete;
    QvVolumeInfo& operator=(const QvVolumeInfo&) = delete;

    // Every field back to its constructed value: counts and times 0, flags
    // false, type "un", empty GUIDs, alert values -1. The mount-point string
    // object stays and is emptied.
    void Clear();

    // Copies every field into target; the texts are bounded by their widths and
    // the mount point is copied into the target's own string object. A null
    // target or a copy onto itself does nothing.
    void CopyTo(QvVolumeInfo* target) const;

    // Empties output and writes one JSON object without blanks: mountPointPath,
    // the three byte counts and six flags, in that order. Null does nothing.
    void ToJson(QvString* output) const;

    // Bounded copies into the text fields; null counts as empty.
    void SetTypeCode(const char* code);
    void SetVolumeGuid(const char* guid);
    void SetAssociatedHostGuid(const char* guid);

    int64_t numBytesFreeOnVolume;
    int64_t numBytesUsedOnVolume;
    int64_t numBytesTotalOnVolume;
    int64_t lastTimeVolumeWasSeenAttachedGmtMillis;
    bool volumeIsCurrentlyConnected;
    bool volumeIsSelectedForBackup;
    char typeOfVolumeTwoCharCode[kTypeCodeLength + 1];
    char volumeGuid[kVolumeGuidLength + 1];
    char associatedHostGuid[kHostGuidLength + 1];
    QvString* mountPointPath;  // owned, never null
    bool isSystemVolume;
    bool isWritable;
    bool isCaseSensitive;
    bool isCasePreserving;
    int32_t vol_defcon_level;
    int32_t vol_last_seen_in_days;
    int32_t vol_last_filelisted_in_days;
    int32_t vol_last_file_pushed_in_days;
    int64_t lastCheckGmtMillis;
};

// Owning list of volume records. Every slot below the capacity holds a
// constructed record, so AddNew hands out a reused record that may still hold
// the values of its previous use: fillers clear it or set every field.
class QvVolumeInfoList {
public:
    QvVolumeInfoList();  // count 0, capacity 5, five constructed records
    virtual ~QvVolumeInfoList();
    QvVolumeInfoList(const QvVolumeInfoList&) = delete;
    QvVolumeInfoList& operator=(const QvVolumeInfoList&) = delete;

    // True when the capacity allows index n - 1; grows to 5, 15, 25, ... and
    // fills the new slots with constructed records. When growing fails the list
    // is left empty without an array and the result is false.
    bool Grow(int32_t n);
    // Count 0; the records stay allocated for reuse.
    void Reset();
    // The record at index count, after which count grows by one; null when the
    // list cannot grow. The record is not cleared.
    QvVolumeInfo* AddNew();
    // The record at index, or null outside 0 to count - 1.
    QvVolumeInfo* GetAt(int32_t index) const;
    // Removes and deletes the record at index; the records above move down and
    // a fresh record fills the freed spare slot. Nothing outside the items.
    void RemoveAt(int32_t index);

    int32_t GetCount() const { return count; }

    int32_t count;
    int32_t capacity;
    QvVolumeInfo** items;
};

// qsort comparators over QvVolumeInfo* items (arguments point to record
// pointers). By mount point ignoring ASCII case, ascending.
int CompareVolumeInfoByMountPoint(const void* a, const void* b);
// Connected first, then selected for backup first, then by mount point.
int CompareVolumeInfoByFlagsThenMountPoint(const void* a, const void* b);

// Sorts the list's items in place with one of the comparators above.
void SortVolumeInfoList(QvVolumeInfoList* list, int (*compare)(const void*, const void*));
