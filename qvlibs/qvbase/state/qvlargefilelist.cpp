// The large-file disk-copy list.
#include "state/qvlargefilelist.h"

#include <cstdint>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "state/qvinstallerdirs.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Keeps a text list of big files, one tab-separated record a line, and loads such a list into a
// hash table. The writer takes size and modification time from the disk, builds the leading
// columns once and appends them with the name, then a second time with the unescaped name if there
// is one. The reader takes lines apart by the same column layout and applies the same size floor,
// so a change to the record on one side needs the matching change on the other. Writer failures
// end in the log alone, while the reader also returns whether its result is complete.
constexpr char kStandingList[] = "qvlargefile_requirescopy.dat";
constexpr char kBackslashEscape[] = "_-backslash-_";
constexpr int64_t kSmallestListedSize = 10;
constexpr int32_t kReaderCacheBytes = 20000000;
constexpr int kNameTab = 4;              // the name follows the fourth tab
// Lower bound for the position of the fourth tab. Lines from the writer lie far above it: version,
// eight-digit date, a two-digit size and sixteen hexadecimal digits put that tab at index 30.
constexpr int kEarliestNameTabIndex = 10;

QvString StandingListPath() {
    return ReportsDirFilePath(kStandingList);
}

void LogWriter(bool error, const char* detail, const char* value) {
    QvLogPrintf("%sAddLargeFileNameToRequiresDiskChunkCopyList (processId=%u) - %s%s",
                error ? "ERROR: " : "", QvGetCurrentProcessId(), detail, value);
}

void LogReader(const char* detail, const char* value) {
    QvLogPrintf(
        "ERROR: ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable (processId=%u) - "
        "%s%s",
        QvGetCurrentProcessId(), detail, value);
}

// An empty text passes, so the reader tests for emptiness first. A sign or a blank fails.
bool AllDigits(const QvString& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text.GetCharAt(i) < '0' || text.GetCharAt(i) > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

void AddLargeFileNameToRequiresDiskChunkCopyList(const char* largeFname,
                                                 const char* listFileName) {
    if (largeFname == nullptr) {
        LogWriter(true, "bad NULL argument largeFname=NULL", "");
        return;
    }
    QvString name(largeFname);
    // The reader drops names shorter than two characters as well, so such a line would be of no
    // use in the list.
    if (name.GetLength() < 2) {
        LogWriter(true, "bad argument too short of a filename, largeFname=", largeFname);
        return;
    }
    QvString unescaped;
    // Stays empty unless the marker occurs in the name. Its emptiness later decides both whether a
    // second path is tried and whether a second line is written.
    if (name.Find(0, kBackslashEscape) >= 0) {
        unescaped.Set(&name);
        unescaped.ReplaceAll(0, kBackslashEscape, "\\");
    }
    // The name as given is measured first. The unescaped path is looked at only when this one has
    // fewer than 10 bytes, so a listable file under the given name supplies the facts for both
    // lines.
    int64_t size = QvFile::GetFileSizeInBytes(largeFname);
    int64_t modMillis = QvFile::GetModTimeMillis(largeFname);
    if (size < kSmallestListedSize) {
        if (unescaped.IsEmpty()) {
            QvString detail;
            detail.Format("%s numBytesInFile=%lld, largeFname=",
                          QvFile::FileExists(largeFname) ? "file exists but" : "file does not exist,",
                          static_cast<long long>(size));
            LogWriter(true, detail.GetCStr(), largeFname);
            return;
        }
        int64_t unescapedSize = QvFile::GetFileSizeInBytes(&unescaped);
        if (unescapedSize < kSmallestListedSize) {
            QvString detail;
            detail.Format("found _-backslash-_ escaping in filename, %s=%lld, Unescaped_largeFname=",
                          QvFile::FileExists(largeFname)
                              ? "file exists but numBytesInFile"
                              : "file does not exist, numBytesInUnescapedFile",
                          static_cast<long long>(unescapedSize));
            LogWriter(true, detail.GetCStr(), unescaped.GetCStr());
            return;
        }
        // Size and time change over together. Otherwise the record would pair the size of one path
        // with the time of the other.
        size = unescapedSize;
        modMillis = QvFile::GetModTimeMillis(&unescaped);
        LogWriter(false,
                  "found _-backslash-_ escaping in filename, and that was the real file on disk, "
                  "Unescaped_largeFname=",
                  unescaped.GetCStr());
    }
    QvString list = listFileName != nullptr ? QvString(listFileName) : StandingListPath();
    QvString date;
    GetGmtDateStr(&date);
    QvString columns;
    // A file of 1234 bytes on 29 February 2024 gives "2", "20240229" and "1234", each followed by
    // a tab. The time and a last tab come next, so that a name can simply be appended.
    columns.Format("2\t%s\t%lld\t", date.GetCStr(), static_cast<long long>(size));
    columns.AppendHex64ZeroPadded(modMillis, 16);
    columns.AppendChar('\t');

    // The name goes last because it may itself contain tabs. The reader takes everything after the
    // fourth tab as the name.
    QvString line(&columns);
    line.Append(&name);
    line.AppendChar('\n');
    if (QvFile::AppendQvStringToFile(list.GetCStr(), &line)) {
        LogWriter(false, "added to requires copy list, largeFname=", largeFname);
    } else {
        QvString detail;
        detail.Format("append to file failed for largeFname=%s, reportFileName=", largeFname);
        LogWriter(true, detail.GetCStr(), list.GetCStr());
    }
    // Reached after a failed first append too: the two lines are written independently, and one
    // may be in the list without the other.
    if (unescaped.IsEmpty()) {
        return;
    }
    line.Set(&columns);
    line.Append(&unescaped);
    line.AppendChar('\n');
    if (QvFile::AppendQvStringToFile(list.GetCStr(), &line)) {
        LogWriter(false,
                  "detected _-backslash-_ escaping, so added unescaped version to copy list also, "
                  "unescaped_largeFname=",
                  unescaped.GetCStr());
    } else {
        LogWriter(true,
                  "detected _-backslash-_ escaping, BUT FAILED to add unescaped version to copy "
                  "list also, unescaped_largeFname=",
                  unescaped.GetCStr());
    }
}

bool ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable(
    QvHashTable* table, QvString* fileNameOfLargestFileThatRequiresDiskCopyRet,
    uint64_t* sizeOfLargestFileRet, const char* listFileName) {
    if (table == nullptr) {
        LogReader("bad NULL argument largeFReadListOfLargeFileNamesThatRequiresDiskChunkCopy_"
                  "intoHashTable=NULL",
                  "");
        return false;
    }
    if (fileNameOfLargestFileThatRequiresDiskCopyRet == nullptr || sizeOfLargestFileRet == nullptr) {
        LogReader("bad NULL argument fileNameOfLargestFileThatRequiresDiskCopyRet=NULL", "");
        return false;
    }
    QvString* largestName = fileNameOfLargestFileThatRequiresDiskCopyRet;
    // Both results are reset before the list is looked at, so an absent or empty list leaves an
    // empty name and size 0 and nothing from an earlier call.
    largestName->Clear();
    *sizeOfLargestFileRet = 0;
    QvString path = listFileName != nullptr ? QvString(listFileName) : StandingListPath();
    // One look at the list: a list whose facts could not be had may name
    // files, and taking it for an empty one would let them be read live.
    int64_t listBytes = 0;
    const QvReadOutcome looked = QvReadFileSize(path.GetCStr(), &listBytes);
    if (looked == QvReadOutcome::kUnreadable) {
        LogReader("report file could not be looked at, fileName=", path.GetCStr());
        return false;
    }
    // A missing list and one of zero bytes both mean that no file is listed, which is a success.
    // The table is left as the caller passed it.
    if (looked == QvReadOutcome::kMissing || listBytes == 0) {
        return true;
    }
    QvFastFileReader reader;
    reader.QvSetRamCacheSize(kReaderCacheBytes, nullptr);
    if (!reader.QvOpenFileReadOnly(path.GetCStr(), nullptr)) {
        LogReader("report file exists but fastFileReader could not open it, fileName=",
                  path.GetCStr());
        return false;
    }
    QvString line;
    QvString error;
    QvStringVector pieces;
    // The loop ends at the end of the list and also when reading breaks off. QvStoppedEarly tells
    // the two apart afterwards.
    while (reader.QvReadOneLine(&line, &error)) {
        QvString::SplitIntoStringVector(&line, '\t', &pieces);
        const char* skipped = nullptr;
        int32_t nameTab = -1;
        // Finds the fourth tab in the line itself, starting at index 0 and going on behind each
        // tab found. The split pieces can't supply the name, since a name with a tab in it is
        // spread over several of them. With fewer than four tabs nameTab ends as -1.
        for (int tab = 0; tab < kNameTab; ++tab) {
            nameTab = line.FindChar(nameTab + 1, '\t');
            if (nameTab < 0) {
                break;
            }
        }
        uint64_t size = 0;
        // The order of these tests matters: the count protects the column accesses, and the
        // emptiness and digit tests come before the conversion to a number. The first test that
        // fails names the reason, and size is set only once column 2 has proved to be digits.
        if (pieces.GetCount() < 5) {
            skipped = "bad line does not contain enough <tab> separated columns, SKIPPING_OVER_A oneLine=";
        } else if (pieces.GetAt(0)->IsEmpty()) {
            skipped = "bad line column 0 did not contain any digits, SKIPPING_OVER_B oneLine=";
        } else if (!pieces.GetAt(0)->StartsWith("2")) {
            skipped = "bad line column 0 did not correct lineVersion=2, SKIPPING_OVER_C oneLine=";
        } else if (pieces.GetAt(2)->IsEmpty()) {
            skipped = "bad line column 2 did not contain any digits, SKIPPING_OVER_D oneLine=";
        } else if (!AllDigits(*pieces.GetAt(2))) {
            skipped = "bad line column 2 contained something, but not all base 10 digits, "
                      "SKIPPING_OVER_E oneLine=";
        } else if ((size = static_cast<uint64_t>(pieces.GetAt(2)->ToInt64(0))) <
                   static_cast<uint64_t>(kSmallestListedSize)) {
            // A size of 9 is dropped here and 10 is kept, the same floor the writer applies.
            skipped = "suspicious line column 2 contained size that was very small, "
                      "SKIPPING_OVER_F oneLine=";
        } else if (nameTab < kEarliestNameTabIndex) {
            // In a line with the columns 2, 1, 10 and 1 the fourth tab is at index 8, below the
            // bound of 10, so the line is dropped although it has five columns.
            skipped = "bad line column 4th <tab> not found or incorrect, SKIPPING_OVER_G oneLine=";
        } else if (line.GetLength() - nameTab - 1 < 2) {
            skipped = "bad line too short filename, SKIPPING_OVER_I oneLine=";
        }
        if (skipped != nullptr) {
            // A bad line costs only itself: it is logged, reading goes on, and the function can
            // still return true.
            LogReader(skipped, line.GetCStr());
            continue;
        }
        QvString name = line.Substring(nameTab + 1, line.GetLength());
        table->Insert(name.GetCStr(), reinterpret_cast<void*>(1));
        // Strictly greater, so the first of several equal sizes keeps its place. A name listed
        // twice is one key in the table, but each of its lines competes here with its own size.
        if (size > *sizeOfLargestFileRet) {
            *sizeOfLargestFileRet = size;
            largestName->Set(&name);
        }
    }
    reader.QvCloseFile();
    // A large file the unread rest names would be read live, not copied.
    if (reader.QvStoppedEarly()) {
        LogReader("report file could not be read to its end, ", error.GetCStr());
        // The table and both results already hold what was read up to the break. A caller that
        // gets false must not take them for the whole list.
        return false;
    }
    return true;
}
