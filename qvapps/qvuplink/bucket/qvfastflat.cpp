/*
 * Turns JSON listings of stored files into tab-separated FastFlat lines, sorts such lines by time
 * and reads them back. The converter appends one simple line per accepted entry, and the parser
 * takes the fields out again at the same fixed positions, so the two must change together. The
 * sort holds a whole file in memory and replaces the destination through a temporary file. The
 * line visitor runs the parser over a file and hands each parsed line to a callback; the
 * last-modified hash is filled that way and keeps the newest time per name.
 */
#include "bucket/qvfastflat.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr char kParseHead[] = "ERROR: R7_Parse_FastFlat_PullFileIdAndFileName";
// Converted lines gather in memory until they pass this many characters, so a long listing costs
// few appends and no large buffer.
constexpr int kConverterFlushSize = 100000;
// The sort keeps the whole file in memory plus one SortLine per line, hence a limit. It is
// decimal, and a file of exactly this size is still sorted.
constexpr int64_t kSortLimitBytes = 16000000000LL;
// A line below this length counts as holding no time. The time ends at position 21, so a line that
// passes needs no further bounds check.
constexpr int kSortShortLine = 105;
// The sorted file is written in pieces of this size.
constexpr size_t kSortWritePiece = 64 * 1024 * 1024;

// The time a last-modified field holds, or -1 when it holds none.
int64_t LastModifiedValue(const char* field) {
    int64_t value = 0;
    // A string shorter than 16 characters is no risk to the loop: its terminating null is no hex
    // digit, so it gives -1 before anything behind it is read.
    for (int i = 0; i < 16; ++i) {
        const char c = field[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        // Sixteen digits may reach the sign bit: such a field is no time.
        if (value > (INT64_MAX >> 4))
            return -1;
        // "7fffffffffffffff" comes out as INT64_MAX, while "8000000000000000" is refused at its
        // sixteenth digit, before the shift could overflow. So -1 cannot be the result of a valid
        // field.
        value = value * 16 + digit;
    }
    return value;
}

// A reply whose "files" is a list without entries, however it is spaced.
bool HasEmptyFilesList(const QvString& reply) {
    // With the last argument false, nlohmann reports bad JSON as a discarded value instead of
    // throwing; that value is no object, so a broken reply does not pass for an empty list.
    const nlohmann::json parsed =
        nlohmann::json::parse(reply.GetCStr(), reply.GetCStr() + reply.GetLength(), nullptr, false);
    if (!parsed.is_object())
        return false;
    const auto files = parsed.find("files");
    return files != parsed.end() && files->is_array() && files->empty();
}

// What a reply gives for a line must keep the line's form: the fixed
// positions hold only if the file id has its 83 characters, one line stays
// one line only if the name holds no line end, and the size is a number.
// R7 file ids are letters, digits, "_" and "-"; names hold no control
// characters.
bool IsFastFlatFileId(const QvString& fileId) {
    if (fileId.GetLength() != kFastFlatFileIdLength)
        return false;
    const char* text = fileId.GetCStr();
    return std::all_of(text, text + kFastFlatFileIdLength, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_' || c == '-';
    });
}

bool IsFastFlatFileName(const QvString& fileName) {
    const char* text = fileName.GetCStr();
    return std::none_of(text, text + fileName.GetLength(), [](char c) {
        // Without the cast, the bytes of UTF-8 names from 0x80 up would be negative where char is
        // signed and would be refused as control characters. The test also keeps tabs out, which
        // separate the fields.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A decimal number of bytes that fits in 64 bits.
bool IsFastFlatSize(const QvString& size) {
    const char* text = size.GetCStr();
    // Eighteen digits reach 999999999999999999, below the signed 64-bit limit of about 9.22e18.
    // Some nineteen-digit numbers would pass that limit, so the length alone decides.
    return size.GetLength() >= 1 && size.GetLength() <= 18 &&
           std::all_of(text, text + size.GetLength(), [](char c) { return c >= '0' && c <= '9'; });
}

// The reply's value that would not fit a simple line, or null when all do.
const char* ValueThatDoesNotFitTheLine(const QvString& fileId, const QvString& fileName,
                                       const QvString& size, const QvString& eventTime) {
    if (!IsFastFlatFileId(fileId))
        return "fileId";
    if (!IsFastFlatFileName(fileName))
        return "fileName";
    if (!IsFastFlatSize(size))
        return "size";
    // The time has to fill positions 8 to 21 exactly; one character more or less would shift the
    // file id and everything after it.
    if (eventTime.GetLength() != 14)
        return "uploadTimestamp";
    return nullptr;
}

// Logs the message even when the caller passes no error string, and returns false so that a caller
// can refuse a line in one return statement.
bool Reject(const QvString& message, QvString* error) {
    QvLog(&message);
    if (error != nullptr)
        error->Set(&message);
    return false;
}

// The size text and the name after it, from position `from` on: the size
// runs to the first tab (a line feed or the end stops the search).
bool SplitSizeAndName(const QvString& line, int32_t from, QvString* numFileBytes,
                      QvString* fileName) {
    // For "1234<tab>a.txt" the size becomes "1234" and the name "a.txt". Only the first tab
    // divides, so the name takes all the rest of the line. On false neither output has been
    // touched.
    for (int32_t i = from; i < line.GetLength(); ++i) {
        const char c = line.GetCharAt(i);
        if (c == '\n')
            return false;
        if (c == '\t') {
            numFileBytes->Set(line.GetCStr() + from, i - from);
            fileName->Set(line.GetCStr() + i + 1, line.GetLength() - i - 1);
            return true;
        }
    }
    return false;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An action other than these two still gets a line, marked '?', so the entry is not lost from the
// listing.
char ActionCharacter(const QvString& action) {
    if (action.Equals("upload"))
        return '+';
    if (action.Equals("hide"))
        return '-';
    return '?';
}

}  // namespace

// Takes one line apart by fixed positions, then by the first tab after the size. The outputs are
// valid only when it returns true: a refused line can leave some fields filled, and eventTime and
// numFileBytes are not cleared at the start, so they may still hold the previous line's values.
bool R7_Parse_FastFlat_PullFileIdAndFileName(const QvString& line, QvString* eventTime,
                                             QvString* fileId, QvString* fileName,
                                             QvString* lastModified, QvString* numFileBytes,
                                             bool* hadLastModifiedSuffix, QvString* error) {
    fileId->Clear();
    fileName->Clear();
    lastModified->Clear();
    if (line.GetLength() < kFastFlatMinSimpleLength)
        return Reject(QvString("%s too short a line to be a fastflat", kParseHead), error);
    *hadLastModifiedSuffix = line.GetCharAt(6) == '1';
    // Both kinds of line share this part: the suffix mark at 6, the time at 8 to 21 and the file
    // id at 23 to 105.
    eventTime->Set(line.GetCStr() + 8, 14);
    const char kind = line.GetCharAt(0);
    if (kind == 's') {
        fileId->Set(line.GetCStr() + 23, kFastFlatFileIdLength);
        // The size's tab lies beyond the last-modified field, so finding it
        // first keeps every read inside the line.
        if (!SplitSizeAndName(line, 124, numFileBytes, fileName)) {
            return Reject(QvString("%s - bad line vers_simple_line no <tab> after numFileBytes, "
                                   "return false: %s",
                                   kParseHead, line.GetCStr()),
                          error);
        }
        // These positions follow from the converter's format: the file id ends at 105, a tab
        // stands at 106, the 16 characters run from 107 to 122, another tab is at 123, and the
        // size starts at 124.
        lastModified->Set(line.GetCStr() + 107, 16);
        return true;
    }
    if (kind == 'v') {
        // The verbose form has its last-modified field at 196 to 211, far beyond what the check
        // for simple lines covers, so its own length check must come before the fixed reads.
        if (line.GetLength() < kFastFlatMinVerboseLength)
            return Reject(QvString("%s too short a line to be a verbose fastflat", kParseHead),
                          error);
        fileId->Set(line.GetCStr() + 23, kFastFlatFileIdLength);
        lastModified->Set(line.GetCStr() + 196, 16);
        if (!SplitSizeAndName(line, 215, numFileBytes, fileName)) {
            return Reject(QvString("%s - bad line vers_P2 no <tab> after numFileBytes, return "
                                   "false: %s",
                                   kParseHead, line.GetCStr()),
                          error);
        }
        return true;
    }
    return Reject(QvString("%s line does not start with supported character.  Line=%s", kParseHead,
                           line.GetCStr()),
                  error);
}

// Builds the name that carries the time: "photo.jpg" with "018de8c5a000" becomes
// "photo.jpg_#m018de8c5a000#.jpg". Repeating the extension keeps the file type visible at the end.
// The digits are appended up to their terminating null and are not checked here, so the caller
// must pass exactly twelve; the converter recognises the suffix by that length.
void R7_AppendLastModifiedSuffix(const QvString& name, const char* twelveHexDigits,
                                 QvString* storedName) {
    QvString extension;
    QvFile::GetShortFileExtensionWithDot(&name, &extension);
    storedName->Set(&name);
    storedName->Append("_#m");
    storedName->Append(twelveHexDigits);
    storedName->Append("#");
    storedName->Append(&extension);
}

// Entries that lack a field or fall outside the prefix are skipped and the rest go on; a value
// that would break the line format, or a failed append, ends the call with false. By then earlier
// pieces may already be in the output file, and lineCounter may include lines that never left the
// buffer. It is added to, not reset, so it can run over several replies.
bool R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(
    const QvString& reply, const QvString& outputFileName, const QvString& folderPrefix,
    bool* sawAtLeastOneFileThatDidNotMatchStartsWithPattern, int64_t* lineCounter,
    bool* sawNameWithoutLastModSuffix) {
    if (sawAtLeastOneFileThatDidNotMatchStartsWithPattern == nullptr) {
        QvLog("ERROR: sawAtLeastOneFileThatDidNotMatchStartsWithPattern_IS_NULL");
        return false;
    }
    *sawAtLeastOneFileThatDidNotMatchStartsWithPattern = false;
    QvStringVector objects;
    if (!QvFile::GetAllJsonSnippetsFromNamedList(&reply, "files", &objects)) {
        // An empty list also ends up here, because the search found no snippets. It counts as
        // success, with nothing appended and lineCounter unchanged.
        if (HasEmptyFilesList(reply)) {
            QvLog(
                "R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile - Json_list_name_files was "
                "the empty list, but valid");
            return true;
        }
        QvLog("ERROR: looked for Json_list_name_files and did not find it");
        return false;
    }
    QvString buffer;
    QvString fileId, action, fileName, size, uploadTimestamp, eventTime, extension;
    for (int32_t i = 0; i < objects.GetCount(); ++i) {
        const QvString& object = *objects.GetAt(i);
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&object, "fileId", &fileId)) {
            QvLogPrintf("ERROR: no fileId in this Json snippet: %s", object.GetCStr());
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&object, "action", &action)) {
            QvLogPrintf("ERROR: no val_action in this Json snippet: %s", object.GetCStr());
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&object, "fileName", &fileName)) {
            QvLogPrintf("ERROR: no fileName in this Json snippet: %s", object.GetCStr());
            continue;
        }
        // The prefix is compared before the suffix is cut off, and an entry outside it is no
        // error: the flag tells the caller that the listing has gone beyond the folder.
        if (!folderPrefix.IsEmpty() && !fileName.StartsWith(&folderPrefix)) {
            *sawAtLeastOneFileThatDidNotMatchStartsWithPattern = true;
            continue;
        }

        // The suffix: "_#m", 12 characters, then "#" and the short extension.
        const char* hints = "---";
        QvString lastModified(kFastFlatNoTime);
        QvFile::GetShortFileExtensionWithDot(&fileName, &extension);
        QvString pattern("#");
        pattern.Append(&extension);
        // For "photo.jpg_#m018de8c5a000#.jpg" the length is 29 and the pattern "#.jpg" has 5
        // characters, so the suffix starts at 29 - 5 - 15 = 9, just behind "photo.jpg". The 15 are
        // "_#m" and the twelve digits.
        const int32_t suffixStart = fileName.GetLength() - pattern.GetLength() - 15;
        // The length test comes first because suffixStart can be negative for short names. It asks
        // for more, not for equal, so a name that consists of nothing but a suffix is kept whole
        // and does not become empty.
        if (fileName.GetLength() > pattern.GetLength() + 15 && fileName.EndsWith(&pattern) &&
            std::memcmp(fileName.GetCStr() + suffixStart, "_#m", 3) == 0) {
            const char* digits = fileName.GetCStr() + suffixStart + 3;
            if (std::all_of(digits, digits + 12, IsHexDigit)) {
                // Four zeros widen the twelve digits to the 16 characters of the field, here
                // "0000018de8c5a000".
                lastModified.Set("0000");
                lastModified.Append(digits, 12);
                fileName.Erase(suffixStart, fileName.GetLength());
                hints = "--1";
            } else {
                // Such a name stays as it is, its apparent suffix included, and the line says that
                // it has no last-modified time.
                QvLogPrintf(
                    "ERROR: lastModified12digitStr in this fileName is not all hex digits: %s",
                    fileName.GetCStr());
            }
        }

        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&object, "size", &size)) {
            QvLogPrintf("ERROR: no size in this Json snippet: %s", object.GetCStr());
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&object, "uploadTimestamp",
                                                     &uploadTimestamp)) {
            QvLogPrintf("ERROR: no uploadTimestamp in this Json snippet: %s", object.GetCStr());
            continue;
        }
        GmtMillisToDateTimeStr(&eventTime, uploadTimestamp.ToInt64(0));
        // Only times from the year 2000 on are accepted, so a timestamp near zero, which would
        // give a date in 1970, costs the entry its line.
        if (eventTime.IsEmpty() || eventTime.GetCharAt(0) != '2') {
            QvLogPrintf("ERROR: uploadTimestamp in this Json snippet did not parse correctly: %s",
                        object.GetCStr());
            continue;
        }

        // Unlike a missing field, a value that does not fit refuses the whole listing. Written
        // out, it could shift the fixed positions or split one entry into two lines, and readers
        // would take the wrong text for a file id or name.
        const char* misfit = ValueThatDoesNotFitTheLine(fileId, fileName, size, eventTime);
        if (misfit != nullptr) {
            QvLogPrintf(
                "ERROR: R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile - the reply's %s does not "
                "fit a FastFlat line, refusing the listing: %s",
                misfit, object.GetCStr());
            return false;
        }
        // Every field before the size has a fixed width, which is what lets the parser and the
        // sort read by position. The name comes last because its length is free.
        buffer.AppendFormat("s\t%c\t%s\t%s\t%s\t%s\t%s\t%s\n", ActionCharacter(action), hints,
                            eventTime.GetCStr(), fileId.GetCStr(), lastModified.GetCStr(),
                            size.GetCStr(), fileName.GetCStr());
        ++*lineCounter;
        // The third hint is '1' only when a suffix was cut off. The flag is only ever set here,
        // never cleared, so the caller must initialise it.
        if (hints[2] == '-' && sawNameWithoutLastModSuffix != nullptr)
            *sawNameWithoutLastModSuffix = true;
        if (buffer.GetLength() > kConverterFlushSize) {
            if (!QvFile::AppendQvStringToFile(outputFileName.GetCStr(), &buffer)) {
                QvLogPrintf("ERROR: could not append to outputFileName_A: %s",
                            outputFileName.GetCStr());
                return false;
            }
            buffer.Clear();
        }
    }
    if (!QvFile::AppendQvStringToFile(outputFileName.GetCStr(), &buffer)) {
        QvLogPrintf("ERROR: could not append to outputFileName_B: %s", outputFileName.GetCStr());
        return false;
    }
    return true;
}

// ---- Sorting ------------------------------------------------------------------

int64_t CountNewlinesInBuffer(const char* buffer, int64_t length) {
    if (buffer == nullptr || length <= 0)
        return 0;
    int64_t count = 0;
    const char* at = buffer;
    const char* end = buffer + length;
    // After a line feed at the very end, the remaining length is zero, memchr finds nothing, and
    // the loop stops without reading past the buffer.
    while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
        ++count;
        ++at;
    }
    return count;
}

namespace {

// The ascending comparison; name is the function's for its log lines.
int CompareByEventTime(const char* line1, const char* line2, const char* name) {
    // Null and empty lines count as equal to each other and come before all others. Next come
    // lines too short to hold a time; only two full lines are compared by the 14 characters from
    // position 8.
    const bool empty1 = line1 == nullptr || line1[0] == '\0';
    const bool empty2 = line2 == nullptr || line2[0] == '\0';
    if (empty1 || empty2)
        return empty1 == empty2 ? 0 : (empty1 ? -1 : 1);
    if (std::strlen(line1) < kSortShortLine) {
        QvLogPrintf("ERROR: %s invalid too short line_1 in file: ", name);
        QvLog(line1);
        return -1;
    }
    if (std::strlen(line2) < kSortShortLine) {
        QvLogPrintf("ERROR: %s invalid too short line_2 in file: %s", name, line2);
        return 1;
    }
    return std::memcmp(line1 + 8, line2 + 8, 14);
}

// One line of the file being sorted: where it starts, its length, and its
// event time as two big-endian numbers (so comparing them compares the 14
// characters bytewise).
struct SortLine {
    uint64_t timeHigh;
    uint64_t timeLow;
    const char* text;
    int64_t length;
};

uint64_t BigEndian(const char* bytes, int count) {
    uint64_t value = 0;
    // The cast keeps a byte from 0x80 up from being sign-extended, which would overwrite the bytes
    // already shifted in.
    for (int i = 0; i < count; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The move may fail while another process holds the destination open, so it is tried twelve times
// with a sleep between tries. The first nine failures stay silent. When all fail, the destination
// has not been replaced and the temporary file remains.
bool ReplaceDestination(const QvString& temporary, const QvString& destination) {
    for (int attempt = 1; attempt <= 12; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &destination))
            return true;
        if (attempt >= 10)
            QvLogPrintf(
                "ERROR: R7_sort_FastFlat_byEventTime - could not atomically replace file: %s",
                destination.GetCStr());
        if (attempt < 12)
            QvSleep(500);
    }
    return false;
}

}  // namespace

int sortTimeOrder_FastFlat_LinesCallBack(const char* line1, const char* line2) {
    return CompareByEventTime(line1, line2, "sortTimeOrder_FastFlat_LinesCallBack");
}

// Negating the ascending result also turns round the special cases, so empty and short lines come
// last here.
int sortReverseTimeOrder_FastFlat_LinesCallBack(const char* line1, const char* line2) {
    return -CompareByEventTime(line1, line2, "sortReverseTimeOrder_FastFlat_LinesCallBack");
}

// Sorts a listing into destFileName, which is touched only by the final move; a failure before it
// leaves an older sorted listing in place. Lines of equal time keep their order in both
// directions.
bool R7_sort_FastFlat_byEventTime(const QvString& sourceFileName, const QvString& destFileName,
                                  bool ascending) {
    // A listing whose size could not be had is no empty one: it is never
    // published as an empty sorted listing.
    int64_t size = 0;
    const QvReadOutcome look = QvReadFileSize(sourceFileName.GetCStr(), &size);
    if (look == QvReadOutcome::kMissing) {
        QvLogPrintf("ERROR: R7_sort_FastFlat_byEventTime - orig file does not exist: %s",
                    sourceFileName.GetCStr());
        return false;
    }
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: R7_sort_FastFlat_byEventTime - could not look at orig file: %s",
                    sourceFileName.GetCStr());
        return false;
    }
    if (size > kSortLimitBytes) {
        QvLogPrintf(
            "ERROR: R7_sort_FastFlat_byEventTime - orig file is more than 16 GBytes, this "
            "function is not designed for that.  NumBytes=%lld, fileName: %s",
            static_cast<long long>(size), sourceFileName.GetCStr());
        return false;
    }
    int64_t count = 0;
    // An empty file gets a one-byte buffer, so that a null pointer below means only a failed read.
    // Both ways of getting the buffer must suit the std::free that releases it.
    char* buffer = size > 0 ? QvFile::ReadLargeFileIntoBuf(sourceFileName.GetCStr(), &count)
                            : static_cast<char*>(std::calloc(1, 1));
    // A count that differs from the size seen before means a partial read or a file that changed
    // meanwhile. Sorting it could drop lines unnoticed, so it is handled as a failed read.
    if (buffer != nullptr && count != size) {
        std::free(buffer);
        buffer = nullptr;
    }
    if (buffer == nullptr) {
        QvLogPrintf(
            "ERROR: R7_sort_FastFlat_byEventTime - orig file exists and is %lld bytes, but we "
            "could not read it for some reason. fileName=%s",
            static_cast<long long>(size), sourceFileName.GetCStr());
        return false;
    }
    // Frees the buffer on every return from here on. The SortLine entries point into it, so it has
    // to live until the last line is written.
    struct Freer {
        char* p;
        ~Freer() { std::free(p); }
    } freer{buffer};

    // A last line without its line feed is a line too.
    const bool unfinishedLast = count > 0 && buffer[count - 1] != '\n';
    // "a<LF>b" has one line feed but two lines; "a<LF>b<LF>" has two of each.
    const int64_t numLines = CountNewlinesInBuffer(buffer, count) + (unfinishedLast ? 1 : 0);
    if (numLines <= 1) {
        QvLogPrintf(
            "R7_sort_FastFlat_byEventTime - zero or one line in the file, not actually sorting: "
            "%s",
            sourceFileName.GetCStr());
        // The content is copied as it stands, so a single line without its line feed stays without
        // one; the sorting path below ends every line with a line feed.
        const QvString temporary(QvString("%s.tmp.txt", destFileName.GetCStr()));
        QvBestEffort(QvFile::DeleteFile(&temporary), "the write after it empties it");
        if (!QvFile::WriteFileToDisk(temporary.GetCStr(), buffer, static_cast<int32_t>(count)) ||
            !ReplaceDestination(temporary, destFileName)) {
            QvLogPrintf(
                "ERROR: R7_sort_FastFlat_byEventTime - could not write out small dest file "
                "name: %s",
                destFileName.GetCStr());
            return false;
        }
        return true;
    }

    std::vector<SortLine> lines;
    try {
        // Room for all lines is reserved up front. The short lines inserted later fit into it too,
        // so the array is not reallocated while the whole file is also in memory.
        lines.reserve(static_cast<size_t>(numLines));
    } catch (...) {
        QvLogPrintf(
            "ERROR: R7_sort_FastFlat_byEventTime - could not allocate linePtrs for "
            "numLinesInFile: %lld",
            static_cast<long long>(numLines));
        return false;
    }
    // Lines too short to hold a time keep their order and gather at the
    // start (ascending) or the end (descending), as the compare functions
    // place them; the others are sorted stably by their time.
    std::vector<SortLine> shortLines;
    const char* start = buffer;
    const char* end = buffer + count;
    while (start < end) {
        const char* feed = static_cast<const char*>(std::memchr(start, '\n', end - start));
        const char* lineEnd = feed != nullptr ? feed : end;
        SortLine line{0, 0, start, lineEnd - start};
        if (line.length < kSortShortLine) {
            // Empty lines are kept among the short ones but not logged.
            if (line.length > 0) {
                QvLogPrintf("ERROR: %s invalid too short line_1 in file: ",
                            ascending ? "sortTimeOrder_FastFlat_LinesCallBack"
                                      : "sortReverseTimeOrder_FastFlat_LinesCallBack");
                QvString text;
                text.Set(start, static_cast<int32_t>(line.length));
                QvLog(&text);
            }
            shortLines.push_back(line);
        } else {
            // For the time "20240229123456" the first number holds "20240229" and the second
            // "123456". Comparing two integers spares the sort a memcmp into the large buffer at
            // each step.
            line.timeHigh = BigEndian(start + 8, 8);
            line.timeLow = BigEndian(start + 16, 6);
            lines.push_back(line);
        }
        start = lineEnd + 1;
    }
    // The lines were counted and split in two separate passes. If the totals differ, nothing is
    // written, so a listing with lost or invented lines does not replace the destination.
    if (static_cast<int64_t>(lines.size() + shortLines.size()) != numLines) {
        QvLogPrintf("ERROR: R7_sort_FastFlat_byEventTime - problem with numLinesInFile: %lld",
                    static_cast<long long>(numLines));
        return false;
    }
    if (ascending) {
        std::stable_sort(lines.begin(), lines.end(), [](const SortLine& a, const SortLine& b) {
            return a.timeHigh != b.timeHigh ? a.timeHigh < b.timeHigh : a.timeLow < b.timeLow;
        });
        lines.insert(lines.begin(), shortLines.begin(), shortLines.end());
    } else {
        // Sorting with the opposite comparison, not reversing an ascending result, keeps lines of
        // equal time in their file order.
        std::stable_sort(lines.begin(), lines.end(), [](const SortLine& a, const SortLine& b) {
            return a.timeHigh != b.timeHigh ? a.timeHigh > b.timeHigh : a.timeLow > b.timeLow;
        });
        lines.insert(lines.end(), shortLines.begin(), shortLines.end());
    }

    const QvString temporary(QvString("%s.tmp.txt", destFileName.GetCStr()));
    // The sorted lines are appended to it: stale lines would stay in front.
    if (!QvFile::ForceDeleteFile(temporary.GetCStr())) {
        QvLogPrintf(
            "ERROR: R7_sort_FastFlat_byEventTime - could not delete the stale temporary "
            "file: %s",
            temporary.GetCStr());
        return false;
    }
    std::string piece;
    // A piece is flushed only after the line that takes it past the limit, so it can exceed the
    // limit by one line. The extra 65536 bytes let it do so without reallocating, unless that line
    // is longer still.
    piece.reserve(kSortWritePiece + 65536);
    auto flush = [&]() {
        if (!QvFile::AppendLargeBufToFile(temporary.GetCStr(), piece.data(),
                                          static_cast<int64_t>(piece.size()))) {
            QvLogPrintf(
                "ERROR: R7_sort_FastFlat_byEventTime - could not append to temporary file: %s",
                temporary.GetCStr());
            return false;
        }
        piece.clear();
        return true;
    };
    for (const SortLine& line : lines) {
        piece.append(line.text, static_cast<size_t>(line.length));
        piece.push_back('\n');
        if (piece.size() > kSortWritePiece && !flush())
            return false;
    }
    // Writes what is left below the limit. This must happen before the move, which would otherwise
    // publish a listing without its last lines.
    if (!piece.empty() && !flush())
        return false;
    return ReplaceDestination(temporary, destFileName);
}

// ---- The last-modified hash ---------------------------------------------------

int R7_CompareLastModifiedFields(const char* a, const char* b) {
    // A field that holds no time gives -1 and so is older than any real time; two such fields are
    // equal. Both arguments are compared as numbers, so upper and lower case digits match.
    const int64_t left = LastModifiedValue(a);
    const int64_t right = LastModifiedValue(b);
    return left < right ? -1 : left > right ? 1 : 0;
}

QvHashTable* R7_NewLastModHash(int32_t bucketCount) {
    // The hash releases its values with std::free, so they must come from malloc, as those of the
    // reader below do.
    return new QvHashTable(bucketCount, [](void* value) { std::free(value); });
}

// Calls visit for each line that parses. False means the file could not be opened or read to its
// end, or that visit itself returned false; in the last case openError is not set, so a caller
// that needs to tell them apart must keep its own flag.
bool R7_ForEachParsedFastFlatLine(const QvString& fileName, QvString* openError,
                                  const std::function<bool(const QvFastFlatFields&)>& visit) {
    QvFastFileReader reader;
    reader.QvSetRamCacheSize(QvFastFileReader::kDefaultCacheSize, openError);
    if (!reader.QvOpenFileReadOnly(fileName.GetCStr(), openError))
        return false;
    // The same fields are reused for each line, so visit must copy whatever it wants to keep.
    QvFastFlatFields f;
    QvString error;
    // The second call supplies a last line that has no line feed, which QvReadOneLine does not
    // return.
    while (reader.QvReadOneLine(&f.line, &error) || reader.QvTakeUnfinishedLastLine(&f.line)) {
        if (f.line.GetLength() < kFastFlatMinSimpleLength || f.line.GetCharAt(0) == '#')
            continue;
        const char kind = f.line.GetCharAt(0);
        if (kind != 's' && kind != 'v') {
            QvLogPrintf(
                "ERROR: R7_Read_FastFlat_FileIntoLastModHash - bad line, skipping and "
                "continuing: %s",
                f.line.GetCStr());
            continue;
        }
        // A line the parser refuses names no file: it is left out.
        if (!R7_Parse_FastFlat_PullFileIdAndFileName(f.line, &f.eventTime, &f.fileId, &f.fileName,
                                                     &f.lastModified, &f.numFileBytes,
                                                     &f.hadLastModifiedSuffix, nullptr))
            continue;
        if (!visit(f))
            return false;
    }
    // The loop ends in the same way at the end of the file and at a read error. Without this
    // check, a half-read listing would pass for a complete one.
    if (reader.QvStoppedEarly()) {
        QvLogPrintf("ERROR: R7_ForEachParsedFastFlatLine - %s", error.GetCStr());
        if (openError != nullptr)
            openError->Set(&error);
        return false;
    }
    return true;
}

// Fills the hash with the newest last-modified field for each name. Entries already in the hash
// take part, so several listings can be read into one. When it returns false, the entries added so
// far remain.
bool R7_Read_FastFlat_FileIntoLastModHash(const QvString& fileName, QvHashTable* hash) {
    QvString error;
    bool outOfMemory = false;
    const bool read =
        R7_ForEachParsedFastFlatLine(fileName, &error, [&](const QvFastFlatFields& f) {
            void* stored = nullptr;
            if (hash->Lookup(f.fileName.GetCStr(), &stored) && stored != nullptr) {
                // A newer time overwrites the 16 characters in place, so the entry needs no new
                // allocation and its terminating null stays. An equal or older time changes
                // nothing, so the order of the lines does not matter.
                if (R7_CompareLastModifiedFields(f.lastModified.GetCStr(),
                                                 static_cast<const char*>(stored)) > 0)
                    std::memcpy(stored, f.lastModified.GetCStr(), 16);
                return true;
            }
            // Sixteen characters of the field and the terminating null.
            char* value = static_cast<char*>(std::malloc(17));
            if (value == nullptr) {
                QvLog("ERROR: R7_Read_FastFlat_FileIntoLastModHash malloc 17, 1");
                outOfMemory = true;
                return false;
            }
            std::memcpy(value, f.lastModified.GetCStr(), 16);
            value[16] = '\0';
            hash->Insert(f.fileName.GetCStr(), value);
            return true;
        });
    // A failed allocation also makes the visitor return false, but has logged its own message; the
    // flag keeps it from being reported as a read error as well.
    if (!read && !outOfMemory)
        QvLogPrintf(
            "ERROR: R7_Read_FastFlat_FileIntoLastModHash,  could not "
            "QvOpenFileReadOnly_FastFlat or read it whole, err=%s, filename=%s",
            error.GetCStr(), fileName.GetCStr());
    return read;
}
