/*
 * Gives files their ids and keeps the record of them in two files: "qvfileids.dat", which lists
 * ids with paths, and a counter that holds the last id handed out in hexadecimal.
 * GetFileNameToQvFileIdHash loads the list into an index, ReadLastAssignedFileIdForProduction
 * supplies the number to count on from, and QvFileIdAssigner hands out new ids and writes both
 * files in batches. The rule behind it is that no id is used twice, so the counter is written
 * before the list lines it covers. A missing, damaged or doubtful counter is rebuilt from the ids
 * in use. Where those cannot all be read, the functions fail rather than guess.
 */
#include "fileids/qvfileids.h"

#include <cstdlib>
#include <cstring>

#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "fileids/qvfileidsformat.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "qvplatformprocess.h"
#include "system/qvsystem.h"
#include "text/qvcstring.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

using namespace qvfileids;

namespace {

// The recovery from the end of "qvfileids.dat" reads this much at most and
// looks at this many lines.
constexpr int32_t kTailWindowBytes = 10000;
constexpr int kTailLinesExamined = 10;
constexpr int64_t kSmallestRecoverableFile = 19;
// Id values handed to the index are carved out of blocks of this many.
constexpr int32_t kValuesPerBlock = 4096;
// 16 digits and the closing NUL, 17 bytes for each value.
constexpr int32_t kValueSize = kIdLength + 1;
constexpr int64_t kBytesPerMb = 1048576;
// A counter below this has handed out fewer ids than a first pass does:
// it is checked against the ids in use before it is counted on.
constexpr int64_t kSuspiciousLastId = 16;

void GetBackupFilePath(const char* name, QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append(kBackupFolder);
    path->AppendChar('\\');
    path->Append(name);
}

// The id that a line of "qvfileids.dat" begins with (after the "x" of a chunk
// line), or -1 when the line holds no 16 hexadecimal digits there.
int64_t IdAtStartOfLine(const char* line, int64_t length) {
    // A chunk line "x00000000000000a1" has its digits from position 1, any other line from
    // position 0.
    int64_t offset = (length > 0 && line[0] == kChunkLineMark) ? 1 : 0;
    if (length - offset < kIdLength) {
        return -1;
    }
    uint64_t id = 0;
    for (int i = 0; i < kIdLength; ++i) {
        int digit = QvHexDigitValue(line[offset + i]);
        if (digit < 0) {
            return -1;
        }
        id = id * 16 + static_cast<uint64_t>(digit);
    }
    // Clears the top bit so that the result cannot be negative, which callers would take for "no
    // id". Sixteen "f" digits give 0x7fffffffffffffff.
    return static_cast<int64_t>(id & 0x7fffffffffffffffULL);
}

// The id of one line of the end of "qvfileids.dat" as the recovery reads it:
// a trimmed line beginning "00" gives its first 16 characters, one beginning
// "x00" the 16 after the "x"; empty for any other line.
QvString RecoverableIdOfLine(const QvString& trimmedLine) {
    // Each id below 2 to the power of 56 begins with two zeros when written with 16 digits. A
    // short line gives fewer than 16 characters, so the caller still has to check the length and
    // the digits.
    if (trimmedLine.StartsWith("00")) {
        return trimmedLine.Substring(0, kIdLength);
    }
    if (trimmedLine.StartsWith("x00")) {
        return trimmedLine.Substring(1, kIdLength);
    }
    return QvString();
}

}  // namespace

void GetQvFileIdsDatPath(QvString* path) {
    GetBackupFilePath(kFileIdsName, path);
}

void GetLastAssignedFileIdPath(QvString* path) {
    GetBackupFilePath(kLastAssignedName, path);
}

int32_t BucketsForFileIdsOfSize(int64_t fileIdsBytes, int32_t smallCount, int32_t largeCount) {
    // Starts from the small or the large count, depending on the file's size, and is then raised
    // to one bucket for each kBytesPerIndexBucket bytes if that is more.
    int64_t buckets = fileIdsBytes >= kLargeFileIdsBytes ? largeCount : smallCount;
    if (fileIdsBytes / kBytesPerIndexBucket > buckets) {
        buckets = fileIdsBytes / kBytesPerIndexBucket;
    }
    // The cap is applied while the number still has 64 bits, so a very large file gives the
    // maximum and not a number cut off by the cast.
    return static_cast<int32_t>(
        buckets < QvHashTable::MaxBucketCount ? buckets : QvHashTable::MaxBucketCount);
}

// Returns an index from path to id, or null on failure. The index's ids, and the keys it keeps,
// point into *buffer, so the buffer must live as long as the index; the caller has to release
// both. When the list is missing, the index is empty and *buffer stays null, which is a success.
QvHashTable* GetFileNameToQvFileIdHash(char** buffer, int64_t* numBytes) {
    if (buffer == nullptr) {
        QvLog("GetFileNameToQvFileIdHash - bad arg 1, returning NULL");
        return nullptr;
    }
    if (numBytes == nullptr) {
        QvLog("GetFileNameToQvFileIdHash - bad arg 2, returning NULL");
        return nullptr;
    }
    *buffer = nullptr;
    *numBytes = 0;
    const unsigned pid = QvPlatformCurrentProcessId();
    const int64_t startMillis = GetCurrentGmtMillis();
    const int64_t startMb = QvSystem::GetProcessPagefileMegabytes();
    QvString path;
    GetQvFileIdsDatPath(&path);
    // Only a file seen missing has no ids: one that could not be looked at
    // or read may name every file ever sent, and an index without them would
    // give those files new ids.
    int64_t size = 0;
    const QvReadOutcome look = QvReadFileSize(path.GetCStr(), &size);
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: GetFileNameToQvFileIdHash processId=%u - qvfileids.dat could not be looked "
            "at, so returning NULL: %s",
            pid, path.GetCStr());
        return nullptr;
    }
    auto* index =
        new QvHashTable(BucketsForFileIdsOfSize(size, kIndexBuckets, kLargeIndexBuckets), nullptr);
    if (look == QvReadOutcome::kMissing) {
        QvLogPrintf(
            "GetFileNameToQvFileIdHash processId=%u - not findqvfileids.dat, so returning : %s",
            pid, path.GetCStr());
        return index;
    }
    int64_t count = 0;
    char* bytes =
        QvFile::ReadLargeFileIntoBuf_Slowly(path.GetCStr(), &count, "GetFileNameToQvFileIdHash");
    // A list that exists but gives no bytes is a failure, not an empty list, even when its size is
    // zero. Otherwise files sent before would get new ids.
    if (bytes == nullptr || count < 1) {
        QvLogPrintf(
            "ERROR: GetFileNameToQvFileIdHash processId=%u - failed to read any bytes of file so "
            "returning NULL fileName=%s",
            pid, path.GetCStr());
        free(bytes);
        delete index;
        return nullptr;
    }
    const int64_t readMillis = GetCurrentGmtMillis() - startMillis;
    char* lineStart = bytes;
    char* const end = bytes + count;
    // Takes only lines that end with an LF. A last line cut short is left out of the index, since
    // its path may be incomplete.
    for (char* lf = static_cast<char*>(memchr(lineStart, '\n', end - lineStart)); lf != nullptr;
         lf = static_cast<char*>(memchr(lineStart, '\n', end - lineStart))) {
        // Short lines are passed over before anything is written at the fixed offsets below.
        if (lf - lineStart > kLongestUnindexedLine) {
            // Splits the line in place. The separator after the 16 digits becomes a NUL, so
            // lineStart reads as the id, and the path begins at offset 17; the LF and a CR before
            // it become NULs to end the path.
            lineStart[kIdLength] = '\0';
            *lf = '\0';
            if (lf[-1] == '\r') {
                lf[-1] = '\0';
            }
            // Chunk lines name a part of a file, so they are not entered: a lookup by path must
            // give the file's own id.
            if (lineStart[0] != kChunkLineMark) {
                index->InsertKeepingKeyPointer(lineStart + kIdLength + 1, lineStart);
            }
        }
        lineStart = lf + 1;
    }
    const int64_t endMillis = GetCurrentGmtMillis();
    const int64_t totalMillis = endMillis - startMillis;
    const int64_t hashMillis = totalMillis - readMillis;
    QvLogPrintf(
        "GetFileNameToQvFileIdHash processId=%u - found and parsed out %d unique ids, "
        "numHashCollisions=%d, in numMillis=%lld (%lld seconds) from %lld MBytes of file: %s, "
        "numMillisToReadLargeFileFromDisk=%lld (%lld seconds) and CreatedHashNumMillis= %lld "
        "(%lld seconds), numMBytesStartMemSize=%lld, numMBytesEndMemSize=%lld",
        pid, index->GetCount(), index->GetCollisionCount(), static_cast<long long>(totalMillis),
        static_cast<long long>(totalMillis / 1000), static_cast<long long>(count / kBytesPerMb),
        path.GetCStr(), static_cast<long long>(readMillis),
        static_cast<long long>(readMillis / 1000), static_cast<long long>(hashMillis),
        static_cast<long long>(hashMillis / 1000), static_cast<long long>(startMb),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
    *buffer = bytes;
    *numBytes = count;
    return index;
}

// Recovers the last id from the end of the list, trying the newest line first. The result is
// without leading zeros: "00000000000000a1" gives "a1". On each failure *id is left empty, because
// it is cleared first and set only at the end.
bool GetLastAssignedFileIdFromLastLineInQvFileIdsFile(QvString* id) {
    if (id == nullptr) {
        QvLog("ERROR: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - bad argument is NULL");
        return false;
    }
    id->Clear();
    QvString path;
    GetQvFileIdsDatPath(&path);
    if (!QvFile::FileExists(path.GetCStr())) {
        QvLogPrintf(
            "ERROR: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat file does not "
            "exist here, bailing: %s",
            path.GetCStr());
        return false;
    }
    const int64_t size = QvFile::GetFileSizeInBytes(path.GetCStr());
    if (size < kSmallestRecoverableFile) {
        QvLogPrintf(
            "ERROR: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat file does not "
            "contain enough bytes=%lld, bailing: %s",
            static_cast<long long>(size), path.GetCStr());
        return false;
    }
    QvLogPrintf(
        "Entering GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat file contains "
        "numBytes=%lld, everything going well, filename: %s",
        static_cast<long long>(size), path.GetCStr());
    // A list of 25000 bytes is read from offset 15000; one below 10000 bytes is read whole.
    const int32_t wanted = size < kTailWindowBytes ? static_cast<int32_t>(size) : kTailWindowBytes;
    int32_t got = 0;
    char* window =
        QvFile::ReadNumBytesAtOffsetIntoBuf(path.GetCStr(), wanted, size - wanted, &got, nullptr);
    // A short read is refused, because the missing bytes would be the newest lines.
    if (window == nullptr || got < wanted) {
        free(window);
        QvLogPrintf(
            "ERROR: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat file could "
            "not "
            "read any bytes from: %s",
            path.GetCStr());
        return false;
    }
    QvString tail;
    tail.Set(window, got);
    free(window);
    QvLogPrintf(
        "GetLastAssignedFileIdFromLastLineInQvFileIdsFile -  successfully read the last %d bytes "
        "from end of qvfileids.dat file: %s",
        got, path.GetCStr());

    int32_t endMark = tail.FindCharReverse(tail.GetLength() - 1, '\n');
    // An append cut short leaves a last line without its LF. Its id was
    // recorded as handed out before the append began, so when that line holds
    // the whole id, it is the last one.
    QvString line = tail.Substring(endMark + 1, tail.GetLength());
    line.Trim();
    QvString candidate = RecoverableIdOfLine(line);
    // When the file ends with an LF, the line is empty and this test fails, so the search goes
    // back over the complete lines. So it does when the cut line does not hold a whole id.
    if (candidate.GetLength() == kIdLength && IsHexDigits(candidate.GetCStr())) {
        QvLogPrintf(
            "WARNING: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat ends in an "
            "unterminated line, taking its id, line=%s, fileName=%s",
            line.GetCStr(), path.GetCStr());
    } else {
        candidate.Clear();
        // Goes back one line in each round until a line gives an id. Blank or foreign lines are
        // skipped, up to ten examined in all.
        for (int examined = 1; candidate.IsEmpty(); ++examined) {
            // A line counts only if the LF before it is in the window too; without that LF its
            // beginning may have been cut off. The first line of the list is therefore not taken
            // here.
            int32_t startMark = endMark > 0 ? tail.FindCharReverse(endMark - 1, '\n') : -1;
            if (startMark < 0) {
                QvLogPrintf(
                    "ERROR: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat file "
                    "could find any <CR>, iter=%d, fileName=%s",
                    examined, path.GetCStr());
                return false;
            }
            line = tail.Substring(startMark + 1, endMark - startMark - 1);
            line.Trim();
            candidate = RecoverableIdOfLine(line);
            if (candidate.IsEmpty() && examined >= kTailLinesExamined) {
                QvLogPrintf(
                    "ERROR: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat file "
                    "walked off front without finding correct pattern, failing, fileName=%s",
                    path.GetCStr());
                return false;
            }
            // The LF before this line ends the line to be looked at next.
            endMark = startMark;
        }
        candidate.Trim();
        // A line that looked right but holds no whole id ends the recovery. Going on to an older
        // line would give a lower id, and the ids after it would be handed out again.
        if (candidate.GetLength() != kIdLength || !IsHexDigits(candidate.GetCStr())) {
            QvLogPrintf(
                "ERROR: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat last line "
                "badly formatted?  line=%s",
                line.GetCStr());
            return false;
        }
    }
    int32_t leadingZeros = 0;
    while (candidate.GetCharAt(leadingZeros) == '0') {
        ++leadingZeros;
    }
    candidate.Erase(0, leadingZeros);
    // Sixteen zeros leave nothing. Zero is not a usable last id here, since it would restart the
    // counting from 1.
    if (candidate.IsEmpty()) {
        QvLogPrintf(
            "ERROR: GetLastAssignedFileIdFromLastLineInQvFileIdsFile - qvfildids.dat last line "
            "badly formatted? line=%s",
            line.GetCStr());
        return false;
    }
    id->Set(&candidate);
    QvLogPrintf(
        "GetLastAssignedFileIdFromLastLineInQvFileIdsFile - SUCCESS, returning final qvfileid=%s",
        id->GetCStr());
    return true;
}

// Looks at every line, chunk lines and an unterminated last one included, and does not rely on
// their order. Returns 0 when no line begins with an id.
int64_t GetHighestFileIdInFileIdsText(const char* text, int64_t length) {
    int64_t highest = 0;
    // Null text or a length of zero or less makes end equal to text, so the loop does not run.
    const char* end = text + (text != nullptr && length > 0 ? length : 0);
    for (const char* line = text; line < end;) {
        const char* lf = static_cast<const char*>(memchr(line, '\n', end - line));
        const char* lineEnd = lf != nullptr ? lf : end;
        // A line without an id gives -1, which cannot exceed the starting 0.
        int64_t id = IdAtStartOfLine(line, lineEnd - line);
        if (id > highest) {
            highest = id;
        }
        line = lineEnd + 1;
    }
    return highest;
}

// Finds the highest id in the done files' lines. False means that some of them could not be read;
// *highestOut is then 0 and must not be taken for "no ids in use".
bool GetHighestFileIdInDoneFiles(int64_t* highestOut) {
    *highestOut = 0;
    QvStringVector doneFiles;
    if (!GetListOfQvDoneFilesOnSystem(&doneFiles)) {
        // A folder that could not be listed may hold every id ever handed out.
        QvLog("ERROR: GetHighestFileIdInUse - could not list the done files");
        return false;
    }
    int64_t highest = 0;
    QvString line;
    QvString ids[3];
    QvString eventTime;
    QvString storedTime;
    for (int32_t i = 0; i < doneFiles.GetCount(); ++i) {
        QvDoneFileLineReader reader;
        QvString errorText;
        if (!reader.Open(doneFiles.GetAt(i), QvDoneFileLineReader::kPassCacheSize, &errorText)) {
            // Missing or seen to be empty, it names no id; one whose size
            // could not be read may name any.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(doneFiles.GetAt(i)->GetCStr(), &size);
            if (facts == QvReadOutcome::kMissing || (facts == QvReadOutcome::kRead && size == 0)) {
                continue;
            }
            QvLogPrintf(
                "ERROR: GetHighestFileIdInUse - could not open done file, err=%s, "
                "filename=%s",
                errorText.GetCStr(), doneFiles.GetAt(i)->GetCStr());
            return false;
        }
        while (reader.ReadLine(&line)) {
            const char* text = line.GetCStr();
            const bool version5 = text[0] == qvdone::kVersion5;
            // The length checks come before the reads at fixed offsets, so a line cut short is
            // passed over. Lines of versions other than 4 and 5 and governance lines are left out
            // too.
            if (line.GetLength() <= qvdone::kAnyVersionTooShort ||
                (!version5 && text[0] != qvdone::kVersion4) ||
                (version5 && line.GetLength() < qvdone::kVersion5MinimumLength) ||
                text[qvdone::kInstructionOffset] == qvdone::kGovernance) {
                continue;
            }
            // The two line versions keep the chunk type at different offsets, and the parser needs
            // it to find the ids.
            const char chunkType =
                text[version5 ? qvdone::kChunkTypeOffset : qvdone::kV4ChunkTypeOffset];
            FastParse_qvdone_LineForThreeFileIds(&line, text[0], text[qvdone::kInstructionOffset],
                                                 chunkType, &ids[0], &ids[1], &ids[2],
                                                 &eventTime, &storedTime);
            for (const QvString& id : ids) {
                // A line need not hold three ids. A place that is empty or filled with dashes
                // fails this test and is ignored.
                if (id.GetLength() == kIdLength && IsHexDigits(id.GetCStr())) {
                    const int64_t value = id.HexToInt64(0);
                    highest = value > highest ? value : highest;
                }
            }
        }
        // The loop above also ends on a read error, which looks like the end of the file. Without
        // this question the ids in the unread rest would be missing from the maximum.
        if (reader.StoppedEarly()) {
            QvLogPrintf("ERROR: GetHighestFileIdInUse - could not read done file to its end: %s",
                        doneFiles.GetAt(i)->GetCStr());
            return false;
        }
    }
    *highestOut = highest;
    return true;
}

// Takes the higher of the ids in the list and in the done files, because each may name ids the
// other lacks. As long as one of the two cannot be read, it returns false and *highestOut stays 0.
bool GetHighestFileIdInUse(int64_t* highestOut) {
    *highestOut = 0;
    QvString path;
    GetQvFileIdsDatPath(&path);
    int64_t highest = 0;
    int64_t size = 0;
    const QvReadOutcome facts = QvReadFileSize(path.GetCStr(), &size);
    if (facts == QvReadOutcome::kUnreadable) {
        // Ids it lists could be handed out again.
        QvLogPrintf("ERROR: GetHighestFileIdInUse - could not look at qvfileids.dat: %s",
                    path.GetCStr());
        return false;
    }
    // A missing list adds no ids; the done files alone decide then.
    if (facts == QvReadOutcome::kRead) {
        int64_t count = 0;
        char* bytes =
            QvFile::ReadLargeFileIntoBuf_Slowly(path.GetCStr(), &count, "GetHighestFileIdInUse");
        if (bytes == nullptr) {
            // Ids it lists could be handed out again.
            QvLogPrintf(
                "ERROR: GetHighestFileIdInUse - qvfileids.dat exists but could not be "
                "read: %s",
                path.GetCStr());
            return false;
        }
        highest = GetHighestFileIdInFileIdsText(bytes, count);
        free(bytes);
    }
    int64_t inDoneFiles = 0;
    if (!GetHighestFileIdInDoneFiles(&inDoneFiles)) {
        return false;
    }
    *highestOut = inDoneFiles > highest ? inDoneFiles : highest;
    return true;
}

// Accepts a text only if all of it, apart from blanks at the ends, is 1 to 16 hexadecimal digits
// with an optional "0x". "0x1F" and "1f" followed by a line end both give 31; "12 34", an empty
// text and a lone "0x" are refused. On false *id is 0.
bool ParseLastAssignedFileIdText(const QvString& text, int64_t* id) {
    *id = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const char* bytes = text.GetCStr();
    int32_t begin = 0;
    int32_t end = text.GetLength();
    while (begin < end && isBlank(bytes[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(bytes[end - 1])) {
        --end;
    }
    // The "0x" the counter's reading (QvString::HexToInt64) skips.
    if (end - begin > 2 && bytes[begin] == '0' &&
        (bytes[begin + 1] == 'x' || bytes[begin + 1] == 'X')) {
        begin += 2;
    }
    if (end - begin < 1 || end - begin > kIdLength) {
        return false;
    }
    uint64_t value = 0;
    for (int32_t i = begin; i < end; ++i) {
        const int digit = QvHexDigitValue(bytes[i]);
        if (digit < 0) {
            return false;  // a letter, a NUL byte, anything but a digit
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    // A larger value would turn negative in the signed result.
    if (value > 0x7fffffffffffffffULL) {
        return false;
    }
    *id = static_cast<int64_t>(value);
    return true;
}

// Tells a missing counter from an unusable one, since callers treat them differently. An empty
// file or one that holds no number counts as unreadable, and *id is 0 in both cases.
QvLastIdRead ReadLastAssignedFileIdNumber(int64_t* id) {
    *id = 0;
    QvString path;
    GetLastAssignedFileIdPath(&path);
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
    if (read == QvReadOutcome::kMissing) {
        return QvLastIdRead::kMissing;
    }
    if (read != QvReadOutcome::kRead || !ParseLastAssignedFileIdText(text, id)) {
        return QvLastIdRead::kUnreadable;
    }
    return QvLastIdRead::kRead;
}

bool LastAssignedFileIdMustBeRaised(QvLastIdRead read, int64_t lastId, int64_t highestInUse) {
    switch (read) {
        case QvLastIdRead::kMissing:
            // A missing counter is in order as long as no id has been handed out.
            return highestInUse > 0;
        case QvLastIdRead::kRead:
            // Equal is right as it is: the counter names the last id handed out, and the next one
            // is one higher.
            return highestInUse > lastId;
        case QvLastIdRead::kUnreadable:
            // There is no number to compare, so this answer does not say that the counter is high
            // enough.
            return false;
    }
    return false;
}

// Writes a temporary beside the counter and then moves it into place in one step, so a reader
// finds the old number or the new one, not half of one. The process id in the name keeps two
// processes from writing the same temporary. On failure the old counter stays.
bool WriteLastAssignedFileId(int64_t lastId) {
    QvString path;
    GetLastAssignedFileIdPath(&path);
    QvString temporary;
    temporary.Format("%s_%u.tmp", path.GetCStr(), QvPlatformCurrentProcessId());
    QvString text;
    text.SetHex64(lastId);
    if (QvFile::WriteQvStringToFile(temporary.GetCStr(), &text) &&
        QvFile::AtomicMove(&temporary, &path)) {
        return true;
    }
    QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
    return false;
}

namespace {

// A missing or unusable last-id file: the ids already in use decide, so no
// id is ever handed out twice.
bool RecordHighestFileIdInUse(const QvString& path, int64_t* lastId, bool* idsInUseUnread) {
    int64_t highest = 0;
    // This failure is marked in *idsInUseUnread, so the caller can tell it from a counter that
    // could not be written.
    if (!GetHighestFileIdInUse(&highest)) {
        *idsInUseUnread = true;
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - the ids in use could not all be read, "
            "so no id is handed out in this pass: %s",
            path.GetCStr());
        return false;
    }
    // The file is written before *lastId is set, so the caller does not count on from a number
    // that is not on disk. With no ids in use it records 0, and the first id will be 1.
    if (!WriteLastAssignedFileId(highest)) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - 1_failed to write out "
            "lastassignedfileid.dat file: %s",
            path.GetCStr());
        return false;
    }
    QvLogPrintf(
        "ProduceTodoListOfFilesToBeBackedUp - lastAssigned.dat file did not exist so created it: "
        "%s, with the highest file id in use=%llx",
        path.GetCStr(), static_cast<unsigned long long>(highest));
    *lastId = highest;
    return true;
}

}  // namespace

// Gives the number to count on from, by the state of the counter: missing or not a number, the
// highest id in use; below 16, checked against the ids in use; empty, recovered from the end of
// the list. False means that no id may be handed out. The failures that call
// EndEngineFromInsidePass count on that call not returning, as the code after it goes straight on.
bool ReadLastAssignedFileIdForProduction(QvLockHandle* lock, int64_t* lastId,
                                         bool* idsInUseUnread) {
    *lastId = 0;
    bool unread = false;
    // A caller that does not want this answer may pass null; the local stands in, so the code
    // below can write without asking.
    if (idsInUseUnread == nullptr) {
        idsInUseUnread = &unread;
    }
    *idsInUseUnread = false;
    QvString path;
    GetLastAssignedFileIdPath(&path);
    // One look decides: only a counter that is not there is made afresh,
    // and only one seen empty is recovered from the file-id list.
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
    if (read == QvReadOutcome::kMissing) {
        return RecordHighestFileIdInUse(path, lastId, idsInUseUnread);
    }
    if (read == QvReadOutcome::kRead && !text.IsEmpty()) {
        int64_t value = 0;
        if (ParseLastAssignedFileIdText(text, &value)) {
            if (value < kSuspiciousLastId) {
                // Fewer ids than a first pass hands out: a counter cut back
                // (restored from an old copy, written over) would hand out
                // ids in use again, whatever the number of done files.
                int64_t highest = 0;
                if (!GetHighestFileIdInUse(&highest)) {
                    *idsInUseUnread = true;
                    QvLogPrintf(
                        "ERROR: ProduceTodoListOfFilesToBeBackedUp - lastassignedfileid.dat is "
                        "suspiciously small and the ids in use could not all be read, so no id "
                        "is handed out in this pass: %s",
                        path.GetCStr());
                    return false;
                }
                // With a counter of 5 and a highest id in use of a0, the counter is raised to a0
                // and the next id is a1. A small counter with nothing above it is kept, as on a
                // new computer.
                if (highest > value) {
                    // The raised number must be on disk before it is used; otherwise the next run
                    // would start from the low one again.
                    if (!WriteLastAssignedFileId(highest)) {
                        QvLogPrintf(
                            "ERROR: ProduceTodoListOfFilesToBeBackedUp - could not raise "
                            "lastassignedfileid.dat to the highest file id in use=%llx: %s",
                            static_cast<unsigned long long>(highest), path.GetCStr());
                        return false;
                    }
                    QvLogPrintf(
                        "WARNING: ProduceTodoListOfFilesToBeBackedUp - lastassignedfileid.dat "
                        "held %llx, below the highest file id in use, raised it to %llx: %s",
                        static_cast<unsigned long long>(value),
                        static_cast<unsigned long long>(highest), path.GetCStr());
                    value = highest;
                }
            }
            *lastId = value;
            return true;
        }
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - lastassignedfileid.dat holds no "
            "hexadecimal number, taking the highest file id in use instead: %s",
            path.GetCStr());
        return RecordHighestFileIdInUse(path, lastId, idsInUseUnread);
    }
    QvLogPrintf(
        "ERROR: ProduceTodoListOfFilesToBeBackedUp - 3_failed to read even one byte from file: %s",
        path.GetCStr());
    // An empty file that was read goes on to the recovery below. A counter that could not be read
    // may hold the right number, so it is not replaced.
    if (read != QvReadOutcome::kRead) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - 4_failed to read even one byte from file "
            "which was larger than zero bytes so exiting for safety: %s",
            path.GetCStr());
        EndEngineFromInsidePass(lock, 1);
    }
    QvLogPrintf(
        "ERROR: ProduceTodoListOfFilesToBeBackedUp - 5_failed to read even one byte from file "
        "which is zero bytes - will attempt to recreate from last line in qvfileids.dat: %s",
        path.GetCStr());
    // The empty counter is moved aside, not overwritten. An older ".aside" file is removed first.
    QvString aside(&path);
    aside.Append(".aside");
    QvBestEffort(QvFile::DeleteFile(&aside), "the move after it replaces it");
    if (!QvFile::AtomicMove(&path, &aside)) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - 6_failed to atomic move from: %s to: "
            "%s.aside so exiting for safety.",
            path.GetCStr(), path.GetCStr());
        EndEngineFromInsidePass(lock, 1);
    }
    QvString recovered;
    // Uses the last line of the list instead of a search through the done files, which the other
    // branches make.
    if (!GetLastAssignedFileIdFromLastLineInQvFileIdsFile(&recovered)) {
        QvLog(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - 9_failed to recover last fileid from "
            "qvfileids.dat so exiting for safety.");
        EndEngineFromInsidePass(lock, 1);
    }
    if (!WriteLastAssignedFileId(recovered.HexToInt64(0))) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - after recover, 7_failed to write out so "
            "exiting, file we attempted to write was: %s",
            path.GetCStr());
        EndEngineFromInsidePass(lock, 1);
    }
    // Reads the new counter back from disk, so the number returned is the one a later run will
    // find.
    QvString again;
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &again) || again.IsEmpty()) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - after full recovery 8_failed to read even "
            "one byte AGAIN so EXITING.  Tried to read from_new_file: %s",
            path.GetCStr());
        EndEngineFromInsidePass(lock, 1);
    }
    *lastId = again.HexToInt64(0);
    return true;
}

// lastId is the last id already in use: after 0xff the first one handed out is "0000000000000100".
QvFileIdAssigner::QvFileIdAssigner(int64_t lastId) : lastId_(lastId) {
    // Room for a whole batch of lines, so the queue rarely grows.
    queue_.Reserve(10490760, QvString::ReserveMode::Exact);
}

// The ids given out through AssignNewFileId lie in these blocks, so they must not be used once the
// assigner is gone. Lines still queued are not written here; WritePending has to be called before.
QvFileIdAssigner::~QvFileIdAssigner() {
    for (int32_t i = 0; i < blockCount_; ++i) {
        free(blocks_[i]);
    }
    free(blocks_);
}

// Returns room for one 17-byte id, or null when memory runs out. A block holds 4096 of them, 69632
// bytes. Growing moves only the table of block pointers, not the blocks, so ids given out earlier
// stay where they are.
char* QvFileIdAssigner::NewIdValue() {
    if (blockCount_ == 0 || usedInLastBlock_ == kValuesPerBlock) {
        auto** grown = static_cast<char**>(realloc(blocks_, sizeof(char*) * (blockCount_ + 1)));
        if (grown == nullptr) {
            return nullptr;
        }
        // Stored at once, because the old table is no longer valid after realloc, even if the next
        // allocation fails.
        blocks_ = grown;
        blocks_[blockCount_] = static_cast<char*>(malloc(kValuesPerBlock * kValueSize));
        if (blocks_[blockCount_] == nullptr) {
            return nullptr;
        }
        // Counted only when the block exists, so the destructor frees real blocks only.
        ++blockCount_;
        usedInLastBlock_ = 0;
    }
    return blocks_[blockCount_ - 1] + kValueSize * usedInLastBlock_++;
}

// The tag shows in the log which caller failed. The count of unwritten ids goes back to zero only
// on success, so after a failure the write is still due.
bool QvFileIdAssigner::WriteLastId(const char* failureTag) {
    if (WriteLastAssignedFileId(lastId_)) {
        idsSinceLastIdWritten_ = 0;
        return true;
    }
    QvString path;
    GetLastAssignedFileIdPath(&path);
    QvLogPrintf(
        "ERROR: ProduceTodoListOfFilesToBeBackedUp - %s failed to write out lastAssignedFileId "
        "file: %s",
        failureTag, path.GetCStr());
    return false;
}

// Adds the queued lines to the end of the list. On failure the queue is emptied and false
// returned, so the caller must stop handing out ids. atTheEnd changes only the wording of the log.
bool QvFileIdAssigner::AppendQueuedLines(bool atTheEnd) {
    QvString path;
    GetQvFileIdsDatPath(&path);
    if (!unterminatedTailChecked_) {
        // A line left unterminated by an append that was cut short would run
        // into the first new line: end it first. A last byte that could not
        // be looked at may be that line's: nothing is appended then.
        int64_t size = 0;
        const QvReadOutcome facts = QvReadFileSize(path.GetCStr(), &size);
        int32_t got = 0;
        char* last = size > 0 ? QvFile::ReadNumBytesAtOffsetIntoBuf(path.GetCStr(), 1, size - 1,
                                                                    &got, nullptr)
                              : nullptr;
        if (facts == QvReadOutcome::kUnreadable || (size > 0 && (last == nullptr || got != 1))) {
            free(last);
            QvLogPrintf(
                "ERROR: ProduceTodoListOfFilesToBeBackedUp - could not read the end of "
                "qvfileids.dat, so appending none of these numFileIds=%d lines: %s",
                queuedLines_, path.GetCStr());
            queue_.Clear();
            return false;
        }
        // One look is enough for this assigner, as the lines it appends itself end with an LF.
        unterminatedTailChecked_ = true;
        if (last != nullptr && got == 1 && last[0] != '\n') {
            QvLogPrintf(
                "WARNING: ProduceTodoListOfFilesToBeBackedUp - qvfileids.dat ends in an "
                "unterminated line, ending it before appending: %s",
                path.GetCStr());
            // The LF goes in front of the queued lines, so the cut line is ended by the same
            // append that adds the new ones.
            queue_.Insert(0, "\n");
        }
        free(last);
    }
    if (QvFile::AppendQvStringToFile(path.GetCStr(), &queue_)) {
        queue_.Clear();
        queuedLines_ = 0;
        return true;
    }
    if (atTheEnd) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - 969 failed to append to this "
            "fileIdDatFileName: %s,A7A_failed to append these numFileIds=%d lines: %s",
            path.GetCStr(), queuedLines_, queue_.GetCStr());
    } else {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - 767 failed to append to this "
            "fileIdDatFileName: %s, severalLinesQvFileIdsCount: %d, size of "
            "severalLinesForQvFileIdFile: %d, is appropriate to modify file: %s%s",
            path.GetCStr(), queuedLines_, queue_.GetLength(),
            QvFile::IsPlainRegularFile(path.GetCStr()) ? "true" : "false", queue_.GetCStr());
    }
    queue_.Clear();
    return false;
}

// Hands out the next id for a path: raises the counter, enters the id in the index and queues its
// line for the list. On false *id is not set and the pass must not go on assigning. The id belongs
// to the assigner; the caller must not free it.
bool QvFileIdAssigner::AssignNewFileId(const QvString* path, QvHashTable* index, const char** id) {
    ++lastId_;
    ++idsSinceLastIdWritten_;
    // The counter is not written for each id, so the file may lag behind by up to kBatch ids until
    // the next write or WritePending. lastId_ is already raised here, so the number written covers
    // the id handed out now.
    if (idsSinceLastIdWritten_ > kBatch && !WriteLastId("567")) {
        return false;
    }
    char* value = NewIdValue();
    // Any result but 16 characters is a failure, since the lines of the list need the id at a
    // fixed width. 0xa1 becomes "00000000000000a1".
    if (value == nullptr || snprintf(value, kValueSize, "%016llx",
                                     static_cast<unsigned long long>(lastId_)) != kIdLength) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - 6 failed to malloc 17 bytes for "
            "fileName: %s",
            path->GetCStr());
        return false;
    }
    // Entered at once, before its line is on disk, so the same path met again through this index
    // finds its id.
    index->Insert(path->GetCStr(), value);
    queue_.Append(value, kIdLength);
    queue_.AppendChar(kPathSeparator);
    queue_.Append(path);
    queue_.AppendChar('\n');
    ++queuedLines_;
    // Both counts pass kBatch by the same rule, and the counter was written further up. When they
    // run together, the list does not get ahead of the counter.
    if (queuedLines_ > kBatch && !AppendQueuedLines(false)) {
        return false;
    }
    *id = value;
    return true;
}

// Writes what the last batch left over and must be called after the last AssignNewFileId. The
// counter goes first: if the append then fails, some numbers are lost, but none is handed out
// twice. With nothing pending it returns true and writes nothing.
bool QvFileIdAssigner::WritePending() {
    if (idsSinceLastIdWritten_ > 0 && !WriteLastId("5Y5Y")) {
        return false;
    }
    return queuedLines_ == 0 || AppendQueuedLines(true);
}

// ---- Reading and repairing the last assigned id ----------------------------

namespace {

// 19 attempts with 200 ms between them, 3.6 seconds of waiting at most.
constexpr int kRepairReadAttempts = 19;
// MoveForRepair pauses after its last attempt too, so a move that keeps failing takes 22 times 200
// ms, 4.4 seconds.
constexpr int kRepairMoveAttempts = 22;
constexpr int64_t kRepairPauseMillis = 200;
// Used for each of the swap's three steps: 22 attempts with 21 pauses of 250 ms, 5.25 seconds of
// waiting for one step.
constexpr int kSwapAttempts = 22;
constexpr int64_t kSwapPauseMillis = 250;

// Moves source over destination in up to kRepairMoveAttempts attempts, each
// announced by attemptLine and the attempt number.
bool MoveForRepair(const QvString& source, const QvString& destination, const char* attemptLine) {
    for (int attempt = 0; attempt < kRepairMoveAttempts; ++attempt) {
        QvLogPrintf("%s%d", attemptLine, attempt);
        if (QvFile::AtomicMove(&source, &destination)) {
            return true;
        }
        QvSleep(kRepairPauseMillis);
    }
    return false;
}

}  // namespace

// Rebuilds the counter from the ids in use. The new one is written to a temporary and read back
// first; only then is the old one set aside and the new one moved into place. Until the old
// counter is set aside, a failure leaves it where it was.
bool TryHardToFix_qvlastassignedfileid_dat() {
    QvString lastAssigned;
    GetLastAssignedFileIdPath(&lastAssigned);
    QvString temporary(&lastAssigned);
    temporary.Append(".tmp");
    QvBestEffort(QvFile::DeleteFile(&temporary), "the look after it says whether it is gone");
    // This look decides, not the result of the deletion, because there is often no old temporary
    // to delete.
    if (QvFile::FileExists(&temporary)) {
        QvLogPrintf("ERROR TryHardToFix_qvlastassignedfileid_dat (processId=%u) FAIL_SPECTACULAR "
                    "temp files still in place bailing",
                    QvPlatformCurrentProcessId());
        return false;
    }
    // Every id that was ever handed out: those the done files record and
    // those "qvfileids.dat" lists, chunk ids and ids still waiting in a todo
    // list or a large file's staged chunk lines included.
    int64_t highestInUse = 0;
    if (!GetHighestFileIdInUse(&highestInUse)) {
        QvLogPrintf(
            "ERROR TryHardToFix_qvlastassignedfileid_dat (processId=%u) the ids in use "
            "could not all be read, bailing",
            QvPlatformCurrentProcessId());
        return false;
    }
    QvString highest;
    highest.SetHex64(highestInUse);
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &highest)) {
        QvLogPrintf("ERROR: TryHardToFix_qvlastassignedfileid_dat - tmp_qvlastassignedfileid.dat "
                    "file did not exist, bailing: %s",
                    temporary.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        return false;
    }
    QvString contents;
    // The old counter is not touched until the new one is known to be readable, so a file that
    // cannot be opened for a moment is tried again.
    for (int attempt = 0;; ++attempt) {
        if (QvFile::ReadFileIntoQvString(temporary.GetCStr(), &contents) && !contents.IsEmpty()) {
            break;
        }
        QvLogPrintf("ERROR: TryHardToFix_qvlastassignedfileid_dat - failed to read even one byte "
                    "from tmp file, iteration=%d, fileName=%s",
                    attempt, temporary.GetCStr());
        if (attempt + 1 >= kRepairReadAttempts) {
            QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
            return false;
        }
        QvSleep(kRepairPauseMillis);
    }
    // The text read back goes into the log only; the file itself is what gets moved.
    contents.Trim();
    QvLogPrintf("TryHardToFix_qvlastassignedfileid_dat - good_progress, "
                "tmpLastAssignedContents=%s, tmpFileName=%s",
                contents.GetCStr(), temporary.GetCStr());
    QvString aside;
    aside.Format("%s_%u.aside", lastAssigned.GetCStr(), QvPlatformCurrentProcessId());
    // The old counter goes aside before the new one replaces it; one that
    // could not be looked at is not replaced without its copy.
    QvFileInfo facts;
    const QvReadOutcome look = QvReadFacts(lastAssigned.GetCStr(), &facts);
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: TryHardToFix_qvlastassignedfileid_dat - could not look at "
            "qvlastassignedfileid.dat, not replacing it fileName=%s",
            lastAssigned.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        return false;
    }
    // A missing counter has nothing to set aside, and the new one goes straight into place.
    if (look == QvReadOutcome::kRead) {
        if (!MoveForRepair(lastAssigned, aside,
                           "TryHardToFix_qvlastassignedfileid_dat - attempting to move aside "
                           "qvlastassignedfileid.dat iteration=")) {
            QvLogPrintf("ERROR: TryHardToFix_qvlastassignedfileid_dat - could not move aside "
                        "qvlastassignedfileid.dat after 20 iterations fileName=%s",
                        lastAssigned.GetCStr());
            QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
            return false;
        }
        QvLogPrintf("TryHardToFix_qvlastassignedfileid_dat - success moving aside fileName=%s",
                    lastAssigned.GetCStr());
    }
    // If this move fails after the one before it succeeded, no counter is in place and the old one
    // is in the aside file. ReadLastAssignedFileIdForProduction makes a missing counter afresh
    // from the ids in use.
    if (!MoveForRepair(temporary, lastAssigned,
                       "TryHardToFix_qvlastassignedfileid_dat - attempting to move new "
                       "qvlastassignedfileid.dat file into place iteration=")) {
        QvLogPrintf("ERROR: TryHardToFix_qvlastassignedfileid_dat - could not move new "
                    "qvlastassignedfileid.dat after 20 iterations fileName=%s",
                    lastAssigned.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        return false;
    }
    QvLogPrintf("SUCCESS TryHardToFix_qvlastassignedfileid_dat - fully SUCCESSFUL at repairing "
                "the qvlastassignedfileid.dat%s",
                lastAssigned.GetCStr());
    return true;
}

// Gives the counter's text, without blanks at its ends, and true only if it is a number that can
// be counted on. Damaged or too low, the counter is repaired on the way. On false *out must not be
// used.
bool ReadLastAssignedFileId_File(QvString* out) {
    if (out == nullptr) {
        return false;
    }
    out->Clear();
    QvString path;
    GetLastAssignedFileIdPath(&path);
    // A missing counter is not repaired here and leaves no line in the log.
    if (!QvFile::FileExists(&path)) {
        return false;
    }
    int64_t parsed = 0;
    // Read as bytes, so that a NUL byte in the file is seen.
    const bool read = QvReadWholeFile(path.GetCStr(), out) == QvReadOutcome::kRead &&
                      !out->IsEmpty();
    const bool number = read && ParseLastAssignedFileIdText(*out, &parsed);
    if (!number) {
        if (read) {
            // Letters or the NUL bytes of a power cut: counting on from them
            // would hand out ids in use again.
            QvLogPrintf("ERROR: ReadLastAssignedFileId_File - file holds no hexadecimal number, "
                        "attempting to fix fileLoc=%s",
                        path.GetCStr());
        } else {
            QvLogPrintf("ERROR: ReadLastAssignedFileId_File - failed to read even one byte from "
                        "file, attempting to fix fileLoc=%s",
                        path.GetCStr());
        }
        // The answer is false even when the repair worked: the repaired number is seen by the next
        // call.
        const bool repaired = TryHardToFix_qvlastassignedfileid_dat();
        QvLogPrintf("After attempting to fix qvlastassignedfileid.dat fileName=%s, repairResult=%s",
                    path.GetCStr(), repaired ? "TRUE_repair" : "FALSE_fail_repair");
        out->Clear();
        return false;
    }
    out->Trim();
    // 16 is "10" in the file. Only the values 0 to 15 need the closer look, which reads the list
    // and the done files.
    if (parsed >= kSuspiciousLastId) {
        return true;
    }
    QvLogPrintf("SUSPICIOUS: ReadLastAssignedFileId_File - too few bytes from file, examining "
                "closer fileLoc=%s, numBytesInFile=%lld",
                path.GetCStr(), static_cast<long long>(QvFile::GetFileSizeInBytes(&path)));
    QvStringVector doneFiles;
    if (!GetListOfQvDoneFilesOnSystem(&doneFiles)) {
        // A folder that could not be listed may hold any number of done
        // files: neither the tiny counter nor a repair is taken from a guess.
        QvLogPrintf(
            "ERROR: ReadLastAssignedFileId_File - could not list the done files, so "
            "neither keeping nor repairing the tiny counter fileLoc=%s",
            path.GetCStr());
        out->Clear();
        return false;
    }
    // Few done files are no reason to keep it: ids may be in use that no
    // done file names yet ("qvfileids.dat", a todo list, a large file).
    int64_t highest = 0;
    if (!GetHighestFileIdInUse(&highest)) {
        QvLogPrintf(
            "ERROR: ReadLastAssignedFileId_File - the ids in use could not all be read, so "
            "neither keeping nor repairing the tiny counter fileLoc=%s",
            path.GetCStr());
        out->Clear();
        return false;
    }
    // A counter of 5 is kept when the highest id in use is 3 or 5. With a0 in use it is repaired,
    // because the next id, 6, might already belong to a file.
    if (highest <= parsed) {
        QvLogPrintf("ReadLastAssignedFileId_File - qvlastassignedfileid.dat fileName=%s, is "
                    "suspiciously small (less than 16 fileids assigned) but allowing it because "
                    "no file id in use is above it, num_qv_done_files=%d",
                    path.GetCStr(), doneFiles.GetCount());
        return true;
    }
    QvLogPrintf("ReadLastAssignedFileId_File - qvlastassignedfileid.dat fileName=%s, is "
                "suspiciously small (less than 16 fileids assigned) SO_ATTEMPTING_REPAIR because "
                "num_qv_done_files=%d",
                path.GetCStr(), doneFiles.GetCount());
    const bool repaired = TryHardToFix_qvlastassignedfileid_dat();
    QvLogPrintf("After attempting to fix qvlastassignedfileid.dat fileName=%s, repairResult=%s",
                path.GetCStr(), repaired ? "TRUE_repair" : "FALSE_fail_repair");
    if (!repaired) {
        QvLog("ERROR ReadLastAssignedFileId_File - failed so returning false");
        return false;
    }
    // *out still holds the low number from before the repair, so the file is read again.
    out->Clear();
    if (QvReadWholeFile(path.GetCStr(), out) != QvReadOutcome::kRead) {
        out->Clear();
    }
    out->Trim();
    // The repaired text must pass the same check as any other before it is returned.
    if (out->IsEmpty() || !ParseLastAssignedFileIdText(*out, &parsed)) {
        QvLogPrintf("ERROR: ReadLastAssignedFileId_File - failed TO_READ_AFTER_REPAIR not even one "
                    "byte read from file, bailing: %s",
                    path.GetCStr());
        out->Clear();
        return false;
    }
    QvLogPrintf("ReadLastAssignedFileId_File - successfully read %d bytes after being repaired so "
                "returning this fileId=%s, from this fileLoc=%s",
                out->GetLength(), out->GetCStr(), path.GetCStr());
    return true;
}

// Replaces the counter with a new file of the same content, by way of a temporary and an atomic
// move. A failure is only logged, and the old counter stays in place. The number is read at the
// start and put back at the end, so no one may raise the counter in between: the older number
// would come back.
void OpportunisticallyAtomicSwap_qvlastassignedfileid_dat() {
    QvLog("Entering OpportunisticallyAtomicSwap_qvlastassignedfileid_dat");
    QvString path;
    GetLastAssignedFileIdPath(&path);
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf("OpportunisticallyAtomicSwap_qvlastassignedfileid_dat - no file exists at "
                    "fileLoc=%s, returning quietly",
                    path.GetCStr());
        return;
    }
    QvString contents;
    // A null buffer means the read failed, perhaps only for a moment, so it is tried again after a
    // pause.
    for (int attempt = 0;; ++attempt) {
        int32_t count = 0;
        char* bytes = QvFile::ReadFileIntoBuf(path.GetCStr(), &count);
        if (bytes != nullptr) {
            contents.Set(bytes, count);
            free(bytes);
            break;
        }
        if (attempt + 1 >= kSwapAttempts) {
            QvLogPrintf("ERROR: OpportunisticallyAtomicSwap_qvlastassignedfileid_dat problems "
                        "reading qvlastassignedfileid.dat fileLoc=%s, more than 20 attempts, "
                        "giving up",
                        path.GetCStr());
            return;
        }
        QvLogPrintf("WARNING: OpportunisticallyAtomicSwap_qvlastassignedfileid_dat problems "
                    "reading qvlastassignedfileid.dat iter=%d, fileLoc=%s, waiting a quarter "
                    "second then trying again",
                    attempt, path.GetCStr());
        QvSleep(kSwapPauseMillis);
    }
    contents.Trim();
    // Counts what is left after trimming: "ff" is left alone, "100" is swapped. This also keeps an
    // empty or blank counter from being copied.
    if (contents.GetLength() <= 2) {
        QvLog("WARNING: OpportunisticallyAtomicSwap_qvlastassignedfileid_dat "
              "qvlastassignedfileid.dat less than 3 chars long, not swapping");
        return;
    }
    QvString temporary;
    temporary.Format("%s_%u.tmp", path.GetCStr(), QvPlatformCurrentProcessId());
    // Each attempt writes the whole text again under the same name, so nothing of a failed attempt
    // is built on.
    for (int attempt = 0;; ++attempt) {
        if (QvFile::WriteQvStringToFile(temporary.GetCStr(), &contents)) {
            break;
        }
        if (attempt + 1 >= kSwapAttempts) {
            QvLogPrintf("ERROR: OpportunisticallyAtomicSwap_qvlastassignedfileid_dat problems "
                        "writing tmp_qvlastassignedfileid.dat fileLoc=%s, more than 20 attempts, "
                        "giving up",
                        temporary.GetCStr());
            return;
        }
        QvLogPrintf("WARNING: OpportunisticallyAtomicSwap_qvlastassignedfileid_dat problems "
                    "writing tmp_qvlastassignedfileid.dat iter=%d, fileLoc=%s, waiting a quarter "
                    "second then trying again",
                    attempt, temporary.GetCStr());
        QvSleep(kSwapPauseMillis);
    }
    // Until this move succeeds the counter has not been touched. Giving up removes the temporary
    // and leaves the old file in use.
    for (int attempt = 0;; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &path)) {
            break;
        }
        if (attempt + 1 >= kSwapAttempts) {
            QvLogPrintf("ERROR: OpportunisticallyAtomicSwap_qvlastassignedfileid_dat problems "
                        "AtomicSwap tmp_qvlastassignedfileid.dat fileLoc=%s, more than 20 "
                        "attempts, giving up",
                        temporary.GetCStr());
            QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
            return;
        }
        QvLogPrintf("WARNING: OpportunisticallyAtomicSwap_qvlastassignedfileid_dat problems "
                    "AtomicSwap tmp_qvlastassignedfileid.dat iter=%d, fileLoc=%s, waiting a "
                    "quarter second then trying again",
                    attempt, temporary.GetCStr());
        QvSleep(kSwapPauseMillis);
    }
    QvLogPrintf("OpportunisticallyAtomicSwap_qvlastassignedfileid_dat successfully AtomicSwap "
                "qvlastassignedfileid.dat, fileLoc=%s",
                path.GetCStr());
}
