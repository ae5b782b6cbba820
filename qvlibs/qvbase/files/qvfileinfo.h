// The record of one file or folder that the file-fact queries fill and the
// directory listing produces, and the owning list a listing fills.
#pragma once

#include <cstdint>

class QvString;

class QvFileInfo {
public:
    // Every field at its default and a new, empty name string.
    QvFileInfo();
    // Sets the fields back to their defaults and deletes the name.
    virtual ~QvFileInfo();
    QvFileInfo(const QvFileInfo&) = delete;
    QvFileInfo& operator=(const QvFileInfo&) = delete;

    // Every field back to its default and the name emptied (kept allocated).
    void Clear();

    // True for a record of a plain file that may be changed in place: not a
    // folder, link, reparse point or alias, and exactly one link. False for
    // null.
    static bool IsAppropriateToModifyFile(const QvFileInfo* info);

    int64_t fileSizeInBytes;      // 0 for a folder
    int64_t rsrcForkSizeInBytes;  // always 0 here
    int64_t tModifiedTimeMillis;  // last write, GMT milliseconds
    int64_t creationTimeMillis;   // GMT milliseconds
    bool isDirectory;
    bool isSymLinkOrReparsePoint;  // a symbolic link or junction (mount point)
    QvString* name;                // the whole path; owned, never null
    bool isBundlePackageDir;       // always false here
    bool isAliasFile;              // always false here
    bool isTimeMachineExclusion;   // always false here
    int32_t numberOfLinks;         // 1
};

// Owning list of file records: every slot below the capacity holds a
// constructed record the list owns, so AddNew hands out a record that may
// still hold the values of its previous use; fillers set every field they
// publish. Used by one thread at a time.
class QvFileInfoList {
public:
    QvFileInfoList();  // count 0, capacity 5, five constructed records
    // Deletes every record below the capacity (spares included).
    virtual ~QvFileInfoList();
    QvFileInfoList(const QvFileInfoList&) = delete;
    QvFileInfoList& operator=(const QvFileInfoList&) = delete;

    // True when the capacity allows index n - 1 (nothing to do when n is not
    // above the capacity, so the sixth record grows a list of 5 to 55 and the
    // fifty-sixth grows it to 105). Growing makes the capacity
    // 5 when n <= 5, else the smallest 5 + k * step above n, where step is 50
    // while the capacity is below 4,000, 100,000 while it is below 110,000 and
    // 5,000,000 beyond; new slots get constructed records. When memory runs
    // out the list is left empty without an array (count and capacity 0) and
    // the result is false; a capacity beyond 32 bits gives false and leaves
    // the list as it was.
    bool Grow(int32_t n);
    // Count 0; the records stay allocated for reuse.
    void Reset();
    // The record at index count, after which count grows by one; null when
    // the list cannot grow. The record is not cleared.
    QvFileInfo* AddNew();
    // The record at index, or null outside 0 to count - 1.
    QvFileInfo* GetAt(int32_t index) const;
    // Removes and deletes the record at index; those above move down one and
    // a new record fills the freed spare slot. Nothing outside 0 to count - 1.
    void RemoveAt(int32_t index);
    // Removes every record whose name is empty, begins with "\" or lies on a
    // network drive (QvFile::IsRemoteOrUncPath), logging "WARNING: skipping
    // mounted folder: " + its name for each; the others keep their order.
    void RemoveNetworkFolders();

    int32_t GetCount() const { return count; }

    int32_t count;
    int32_t capacity;
    QvFileInfo** items;  // C heap (realloc)
};
