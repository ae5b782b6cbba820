// QvFileInfo: the record of one file or folder that the file-fact queries
// fill; QvFileInfoList: the owning list a directory listing fills.
//
// Records are used through pointers and not copied; one thread at a time.
#pragma once

#include <cstdint>

class QvString;

class QvFileInfo {
public:
    // Every field at its default and a new, empty name string.
    QvFileInfo();
    virtual ~QvFileInfo();
    QvFileInfo(const QvFileInfo&) = delete;
    QvFileInfo& operator=(const QvFileInfo&) = delete;

    // Every field back to its default; the name string stays and is emptied.
    void Reset();

    int64_t fileSizeInBytes;      // 0 for a folder
    int64_t rsrcForkSizeInBytes;  // always 0 here
    int64_t tModifiedTimeMillis;  // last write, GMT milliseconds
    int64_t creationTimeMillis;
    bool isDirectory;
    bool isSymLinkOrReparsePoint;
    QvString* name;               // owned, never null: the whole path the facts belong to
    bool isBundlePackageDir;      // always false here
    bool isAliasFile;             // always false here
    bool isTimeMachineExclusion;  // always false here
    int32_t numberOfLinks;        // 1 unless the file has further hard links
};

// Owning list of file records. Every slot below the capacity holds a
// constructed record, so AddNew hands out a reused record that may still hold
// the values of its previous use: fillers reset it or set every field.
class QvFileInfoList {
public:
    QvFileInfoList();  // count 0, capacity 5, five constructed records
    virtual ~QvFileInfoList();
    QvFileInfoList(const QvFileInfoList&) = delete;
    QvFileInfoList& operator=(const QvFileInfoList&) = delete;

    // True when the capacity allows index n - 1; grows to 5, then by 50 below
    // 4,000, by 100,000 below 110,000 and by 5,000,000 beyond. When growing
    // fails the list is left empty without an array and the result is false.
    bool Grow(int32_t n);
    // Count 0; the records stay allocated for reuse.
    void Reset();
    // The record at index count, after which count grows by one; null when
    // the list cannot grow. The record is not reset.
    QvFileInfo* AddNew();
    // The record at index, or null outside 0 to count - 1.
    QvFileInfo* GetAt(int32_t index) const;
    // Removes and deletes the record at index; the records above move down
    // and a fresh record fills the freed spare slot.
    void RemoveAt(int32_t index);
    int32_t GetCount() const { return count; }

    int32_t count;
    int32_t capacity;
    QvFileInfo** items;
};
