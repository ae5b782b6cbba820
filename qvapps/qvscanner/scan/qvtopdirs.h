// The top-directory list: every volume selected for backup cut into its root,
// the folders directly below it and the folders one level further down, in
// path order; the scan pass lists them one by one, saving its progress in
// topdirs.xml after each. Also the file form of the list and the check that
// its volumes are still mounted.
//
// topdirs.xml (and its working copy topdirs.xml.future), lines ended by "\n":
//   <?xml version="1.0" encoding="UTF-8" ?>
//   <contents>
//   <stats numtopdirs="3" num_times_mount_points_verified="1" millis_to_produce="12"
//          next_to_index="0" gmt_millis="0000018de9a1c2f0" gmt_datetime="20240229123456" />
//   <dir num="0" vguid="v..." secs_to_scan="0" path="0C:\" />
//   ...
//   </contents>
// (each element on one line).
#pragma once

#include <cstdint>

#include "text/qvstringvector.h"

struct QvScanState;
class QvVolumeInfo;

// The most entries a list holds (the size of secondsToScanEachDir).
inline constexpr int32_t kMaxTopDirs = 100000;

// Kinds of entry: the first character of an entry's text.
inline constexpr char kTopDirRoot = '0';         // a drive root: its own files
inline constexpr char kTopDirFirstLevel = '1';   // a folder below the root: its own files
inline constexpr char kTopDirSecondLevel = '2';  // a folder below a '1': its whole tree

struct TopDirs {
    TopDirs();  // empty; secondsToScanEachDir null until AllocateSeconds
    ~TopDirs();
    TopDirs(const TopDirs&) = delete;
    TopDirs& operator=(const TopDirs&) = delete;

    // Allocates secondsToScanEachDir, zeroed; false when memory ran out.
    bool AllocateSeconds();
    // Empties both vectors and sets the counts and times to 0 (the seconds
    // are kept).
    void Reset();
    // Adds an entry with an empty GUID; false (nothing added) when the list
    // is full.
    bool AddEntry(char kind, const QvString& directory);
    int32_t GetCount() const { return entries.GetCount(); }
    // The entry's directory (its text after the kind character); "" outside.
    const char* DirectoryAt(int32_t index) const;
    // Empties the text and GUID of every entry whose GUID equals guid
    // (case-sensitive), so that the pass skips them and the file leaves them
    // out.
    void ClearEntriesOfVolume(const QvString& guid);

    int32_t numTopDirs;
    int32_t nextDirToIndex;
    int32_t numTimesMountPointsVerified;
    // Volumes the last build left out because their root could not be
    // listed (not kept in the file).
    int32_t volumesLeftOut;
    int64_t millisToProduce;
    int64_t gmtMillis;
    QvStringVector entries;         // kind character + directory ending in "\"
    QvStringVector volumeGuids;     // parallel; empty: skip the entry
    int32_t* secondsToScanEachDir;  // kMaxTopDirs entries, owned
};

// Rebuilds the list from the volumes selected for backup (those not connected
// are left out with a warning, those whose root cannot be listed with an
// error and a count in volumesLeftOut); the entries of the elevated volume (when
// elevated is true) come first. False when no selected volume is connected:
// the run is to end (logged).
bool ScanDiskAndCreateTopDirsListInRam(TopDirs* list, bool elevated,
                                       const QvVolumeInfo* elevatedVolume);

// Fills the list from the file; false when it does not exist or cannot be
// read (missing attributes are logged and count as 0). Entries without a GUID
// in the file take the GUID of the first selected volume whose mount point
// begins them, else an empty one.
bool ReadTopDirsXmlFile(const char* path, TopDirs* list);

// Writes the list to path through path + ".tmp" (up to 5 moves, 1 s apart);
// entries with an empty text or GUID are left out. False when the
// temporary file could not be written or every move failed (the file at
// path is then as it was, and the temporary file is removed).
bool WriteTopDirsXmlFile(const char* path, const TopDirs& list);

// Checks that the volume of every entry is still attached (a fixed drive with
// the same GUID and a mount point that begins the entry); the entries of a
// volume that is not lose their text and GUID and its working list is
// deleted. With a trigger (the folder whose listing failed) the check runs
// only when some entry begins the trigger. True when nothing changed.
bool VerifyMountPointsAndCorrectTopDirs(QvScanState& state, TopDirs* list, const char* trigger);

// Drops a volume from the pass: empties its entries and deletes its working
// list (its list name for directory + ".future").
void DropVolumeFromTopDirs(TopDirs* list, const QvString& guid, const QvString& directory);
