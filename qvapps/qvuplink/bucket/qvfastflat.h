// FastFlat: the bucket tools' text list of file versions, one line per
// version, fixed-width fields separated by tabs, then the size and the name.
//
// Simple line ("s"), positions from 0:
//   0 "s"  2 action ("+" stored, "-" hide marker, "?" other)  4 hints ("--1"
//   when the stored name carried a last-modified suffix, else "---")
//   8 event time (GMT YYYYMMDDhhmmss)  23 file id (83)  107 last modified
//   ("0000" and 12 hex digits, or 16 "-")  124 size, tab, name to the end
// Verbose line ("v"): the first five fields, then "u--", 16 "-",
//   "k0_n00000", the content SHA-1 (40), creation (16 hex), last modified
//   (16 hex, position 196), "-", and from 215 the size, tab, name.
// A line beginning with "#" is a header.
//
// Last-modified suffix: a stored name is the file's name, "_#m", its
// last-modified milliseconds as 12 lower-case hex digits, "#" and its short
// extension ("pics/dog.jpg_#m00000000abcd#.jpg").
#pragma once

#include <cstdint>
#include <functional>

#include "text/qvstring.h"

class QvHashTable;

inline constexpr int kFastFlatFileIdLength = 83;
inline constexpr int kFastFlatMinSimpleLength = 108;
inline constexpr int kFastFlatMinVerboseLength = 217;
inline constexpr char kFastFlatNoTime[] = "----------------";  // 16 "-"

// Parses one line (without its line end) into the event time, file id, file
// name, last-modified field and size text, and whether the stored name had a
// suffix (character 6 is "1"). False with *error (and a log line) for a line
// too short for its kind, without a tab after the size, or of another kind.
// Never reads past the line's end.
bool R7_Parse_FastFlat_PullFileIdAndFileName(const QvString& line, QvString* eventTime,
                                             QvString* fileId, QvString* fileName,
                                             QvString* lastModified, QvString* numFileBytes,
                                             bool* hadLastModifiedSuffix, QvString* error);

// Appends one simple line per file object of an R7 file-list reply to the
// file (through a buffer of about 100,000 characters), stripping the
// last-modified suffix into the last-modified field. Names outside the
// folder prefix (when not empty) are skipped and set
// *sawAtLeastOneFileThatDidNotMatchStartsWithPattern (required: false and a
// log line without it). *lineCounter grows by one per line;
// *sawNameWithoutLastModSuffix (may be null) is set when a line has hints
// "---". True on success, the empty list included; false when the reply has
// no "files" list or the file cannot be appended to, and false (logged,
// naming the value, and nothing more of the reply appended) when a value
// would not keep the line's form: a "fileId" that is not 83 letters, digits,
// "_" or "-", a "fileName" holding a control character (a line feed would
// make two lines), a "size" that is not a decimal number, or an
// "uploadTimestamp" whose time does not take 14 characters. A file object
// missing one of its values is skipped (logged), as before.
bool R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(
    const QvString& reply, const QvString& outputFileName, const QvString& folderPrefix,
    bool* sawAtLeastOneFileThatDidNotMatchStartsWithPattern, int64_t* lineCounter,
    bool* sawNameWithoutLastModSuffix);

// Sorts the lines of a FastFlat file by event time, ascending or descending,
// into the destination (which may be the source), replacing it in one move.
// Lines of equal time keep their order; lines too short to hold a time
// (headers) come first (ascending) or last (descending). A last line
// without its line feed is kept and written with one.
bool R7_sort_FastFlat_byEventTime(const QvString& sourceFileName, const QvString& destFileName,
                                  bool ascending);

// The compare functions of that sort over two NUL-terminated lines: the
// 14 characters of the event time decide; an empty or missing line, then a
// line shorter than 105 characters (logged), sorts first (the reverse
// function reverses every result, so such lines sort last).
int sortTimeOrder_FastFlat_LinesCallBack(const char* line1, const char* line2);
int sortReverseTimeOrder_FastFlat_LinesCallBack(const char* line1, const char* line2);

// The number of line-feed bytes in the buffer (0 when empty or null).
int64_t CountNewlinesInBuffer(const char* buffer, int64_t length);

// The fields of one parsed line.
struct QvFastFlatFields {
    QvString line;
    QvString eventTime;
    QvString fileId;
    QvString fileName;
    QvString lastModified;
    QvString numFileBytes;
    bool hadLastModifiedSuffix = false;
};

// Reads a FastFlat file through a 40,000,000-byte cache and hands every
// "s" or "v" line of at least 108 characters that the parser takes to
// visit, which returns false to stop. Header and shorter lines are passed
// over; a line of another kind is logged ("ERROR:
// R7_Read_FastFlat_FileIntoLastModHash - bad line, skipping and continuing:
// " and the line) and passed over, as is a line the parser refuses. A last
// line without its line feed is a line too. False with *openError when the
// file cannot be opened or read to its end (logged), or when visit stopped.
bool R7_ForEachParsedFastFlatLine(const QvString& fileName, QvString* openError,
                                  const std::function<bool(const QvFastFlatFields&)>& visit);

// A last-modified hash: file name to a malloc'ed 17-byte value (the 16
// characters of the last-modified field and a NUL), freed by the table.
QvHashTable* R7_NewLastModHash(int32_t bucketCount);

// Orders two last-modified fields (16 characters: "0000" and 12 hex digits
// of either case, or 16 "-") by the time they hold; a field that is not all
// hex digits comes before every time. Negative, zero or positive.
int R7_CompareLastModifiedFields(const char* a, const char* b);

// Adds one entry per file name of a FastFlat file, keeping for each name the
// greatest last-modified field (by value; dashes never replace digits).
// Short, header and unparsable lines are skipped. False when the file cannot
// be opened or read to its end, or memory runs out: the hash then lacks
// names and newer versions the rest of the file holds.
bool R7_Read_FastFlat_FileIntoLastModHash(const QvString& fileName, QvHashTable* hash);

// The stored name of a file: its name and, unless suppressed, "_#m", the
// last-modified milliseconds as at least 12 lower-case hex digits, "#" and
// the name's short extension.
void R7_AppendLastModifiedSuffix(const QvString& name, const char* twelveHexDigits,
                                 QvString* storedName);
