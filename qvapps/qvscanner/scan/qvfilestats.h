// The file statistics: counts and bytes of the files selected for backup in
// ten file categories plus "other" and "everything", and their file
// filestats.xml in the "qvscanners" folder, which the upload engine, the
// control panel and the installer read.
//
// filestats.xml (lines ended by "\n"):
//   <?xml version="1.0" encoding="UTF-8"?>
//   <filestats>
//   <progress good_for_installer="true" totally_final="true" />
//   <info datetime="..." aonlinename="..." plat="win32" osdetail="..." hguid="..."
//         ahguid="..." ahguidcreated="YYYYMMDD" docsnum="..." docstotbytes="..." ... />
//   </filestats>
// (the info element on one line; "false" twice in the working copy).
#pragma once

#include <cstdint>

class QvHashTable;
class QvString;

// The categories in the order an extension is looked up; the ten file sets
// come first, in the order of their extension tables.
enum QvFileCategory {
    kCategoryDocs,
    kCategorySpreadsheets,
    kCategoryPresentations,
    kCategoryFinancial,
    kCategoryPictures,
    kCategoryMusic,
    kCategoryVideo,
    kCategoryEmail,
    kCategoryZips,
    kCategoryBrowserFavorites,
    kCategoryOther,
    kCategoryEverything,
    kNumFileCategories,
};
inline constexpr int kNumFileSets = kCategoryOther;
inline constexpr int kExtensionTableBuckets = 500;

// The statistics counters (signed 64-bit, 0 at start) and the ten extension
// tables, one per file set, keyed by lower-cased extension. One thread.
struct QvFileStats {
    QvFileStats();  // zero counters, ten empty tables
    ~QvFileStats();
    QvFileStats(const QvFileStats&) = delete;
    QvFileStats& operator=(const QvFileStats&) = delete;

    // Counts one selected file of size bytes: everything, then the first file
    // set (in category order) whose table holds its lower-cased extension (the
    // text after the last "." of the path, when no separator follows that dot
    // and it is not the last character), else other.
    void CountSelectedFile(const char* path, int32_t pathLength, int64_t size);

    int64_t numFiles[kNumFileCategories];
    int64_t numBytes[kNumFileCategories];
    QvHashTable* extensionTables[kNumFileSets];
};

// The file-set name of a category ("docs", ..., "browserfavorites").
const char* FileSetNameOfCategory(int category);

// Fills the extension tables from the "filesetdef" elements of qvinfo.xml
// (at most 150; each extensions value lower-cased and split at "," into
// trimmed pieces, or one untrimmed piece without a comma). Definitions whose
// name is not one of the ten file-set names (case-sensitive) are ignored.
// Failures are logged. Never empties the tables.
void ParseQvInfoForFileSetHashes(QvFileStats* stats);

// Writes the counters to path through path + ".tmp" (up to 9 moves, 500 ms
// apart); final sets both progress attributes to "true" and logs the info
// element. Failures are logged; the previous file then stays.
void WriteFileStatsOut(const QvFileStats& stats, const char* path, bool final);

// Sets every counter whose attribute the file holds (a malformed number reads
// as 0); a missing or unreadable file changes nothing.
void ReadFileStatsIn(QvFileStats* stats, const char* path);
