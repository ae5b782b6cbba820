// The done-file index: a short text digest of one done file that travels,
// zipped, inside every pushed combined file, and whose SHA-1 and zipped size
// the file check reports.
//
// The text, lines ended by LF:
//   header (111 bytes): "# qvindex_sha1_" + SHA-1 of the body (40 hex) + "__"
//                       + "qv_done_sha1_" + SHA-1 of the qvff of the done file
//   body: one line per complete version-5 or version-4 done line, in file
//         order, or "# intentionally_empty" when there is none.
// Index line of a version-5 line: its first 179 characters (through the TAB
// after the SHA-1), the chunk file id ("-" or the 18 characters), TAB, the
// byte count, TAB, the file name's extension in lower case ("." when it has
// none), LF. Of a version-4 line: its first 97 characters, "." or the 31
// characters of the dedup reference at 141, TAB, the byte count, TAB, the
// extension, LF. Times and file names are not carried.
#pragma once

#include <cstdint>

class QvString;

namespace qvindex {

inline constexpr char kHeaderTemplate[] =
    "# qvindex_sha1_0000000000000000000000000000000000000000__"
    "qv_done_sha1_0000000000000000000000000000000000000000\n";
inline constexpr int kHeaderLength = 111;
inline constexpr int kBodySha1Offset = 15;
inline constexpr int kQvffSha1Offset = 70;
inline constexpr int kSha1Length = 40;
inline constexpr char kEmptyBody[] = "# intentionally_empty\n";
// A done line qualifies when, without its LF, it is at least this long and
// is of version 4, or of version 5 and at least kVersion5MinimumLength long.
inline constexpr int kMinimumLength = 143;
inline constexpr int kVersion5MinimumLength = 216;
// Characters of a version-5 line copied as they stand (offsets 0 to 178).
inline constexpr int kVersion5CopiedLength = 179;
// Characters of a version-4 line copied as they stand (offsets 0 to 96).
inline constexpr int kVersion4CopiedLength = 97;
// Where a version-4 line's search for the TAB before its byte count starts.
inline constexpr int kVersion4SizeSearchPlain = 143;
inline constexpr int kVersion4SizeSearchDedup = 174;
// The names of the zip entry.
inline constexpr char kPushEntryPrefix[] = "qv_index_";
inline constexpr char kFileCheckEntryName[] = "qv_index_20080101.dat";

}  // namespace qvindex

// Builds the index of the doneLength bytes at doneBytes, writes qvffSha1 (40
// hex digits) into its header, and zips it in memory as the single entry
// entryName dated modTimeMillis. The same inputs give the same zipped bytes.
// On success: *zippedIndexRet a new malloc'ed block the caller frees,
// *zippedLengthRet its length, *indexSha1Ret the SHA-1 of the body in 40
// lower-case hex digits; true. The outs are reset at entry (none may be
// null, else logged and false). A done line that is cut off, or too short
// for the fields its kind needs, gives no index line.
bool CreateInRamQvIndexFileFromInRamQvDoneFile(const unsigned char* doneBytes, int32_t doneLength,
                                               const QvString* qvffSha1, const QvString* entryName,
                                               unsigned char** zippedIndexRet,
                                               int32_t* zippedLengthRet, QvString* indexSha1Ret,
                                               int64_t modTimeMillis);

// CreateInRamQvIndexFileFromInRamQvDoneFile without its closing log line:
// the milliseconds it took go to *millisRet, for LogQvIndexFileCreated on
// the thread that keeps the result (a build made ahead on a thread of its
// own and then dropped leaves no line).
bool CreateInRamQvIndexFileUnlogged(const unsigned char* doneBytes, int32_t doneLength,
                                    const QvString* qvffSha1, const QvString* entryName,
                                    unsigned char** zippedIndexRet, int32_t* zippedLengthRet,
                                    QvString* indexSha1Ret, int64_t modTimeMillis,
                                    int64_t* millisRet);
// "Leaving CreateInRamQvIndexFileFromInRamQvDoneFile (processId=..) -
// numBytesInQvIndex=.., totMilliSec=..".
void LogQvIndexFileCreated(int32_t zippedLength, int64_t millis);

// The index text itself (header and body, header SHA-1s filled in) and the
// SHA-1 of its body; for the zip step and for tests.
void BuildQvIndexText(const unsigned char* doneBytes, int32_t doneLength,
                      const QvString* qvffSha1, QvString* indexText, QvString* indexSha1);
