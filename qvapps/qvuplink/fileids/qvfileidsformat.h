// The two file-id files of the folder "qvbackup" in the data folder.
//
// "qvfileids.dat": one line per id handed out, each ended by LF (readers also
// accept CR LF), appended in the order the ids were handed out:
//
//   path line   16 lower-case hex digits (the id, zero-padded), TAB, the full
//               path exactly as the file list gives it
//   chunk line  "x", the 16-digit id, "_", the chunk's name
//
// "qvlastassignedfileid.dat": the highest id handed out so far, lower-case
// hex without leading zeros and without a line end ("0" when none was).
//
// The rule every writer keeps: no id in "qvfileids.dat" is greater than the
// value in "qvlastassignedfileid.dat". Writers record the new last id first
// and append the lines that use it afterwards.
#pragma once

#include <cstdint>

namespace qvfileids {

inline constexpr char kBackupFolder[] = "qvbackup";
inline constexpr char kFileIdsName[] = "qvfileids.dat";
inline constexpr char kLastAssignedName[] = "qvlastassignedfileid.dat";

inline constexpr int kIdLength = 16;
inline constexpr char kPathSeparator = '\t';
inline constexpr char kChunkLineMark = 'x';
inline constexpr char kChunkSeparator = '_';

// A path line is entered into the name to file id index only when it is
// longer than this (id, separator and at least one character of path).
inline constexpr int kLongestUnindexedLine = 17;

// Tables keyed by the file ids or paths of "qvfileids.dat" (the name to
// file id index, the last-modified index of a production) get at least this
// many buckets, or the large count for a file of kLargeFileIdsBytes or more,
// and in any case one bucket per kBytesPerIndexBucket bytes of the file,
// so that a table keeps about one entry per bucket however many ids there
// are (a line takes more bytes than that).
inline constexpr int32_t kIndexBuckets = 1000000;
inline constexpr int32_t kLargeIndexBuckets = 10000000;
inline constexpr int64_t kLargeFileIdsBytes = 1024000001;
inline constexpr int64_t kBytesPerIndexBucket = 64;

}  // namespace qvfileids
