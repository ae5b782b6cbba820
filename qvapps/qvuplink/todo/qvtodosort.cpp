#include "todo/qvtodosort.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvtodofile.h"
#include "pass/qvvolbackupstats.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "system/qvsystem.h"
#include "text/qvcstring.h"
#include "text/qvhashtable.h"
#include "text/qvtime.h"
#include "todo/qvfilesremaining.h"

namespace {

// The front slots: slot 0 for the interrupted large file, 1 to 98 for the
// first file of each drive.
constexpr int32_t kFrontSlots = 100;
// Drives fill slots 1 to 98 at most, so they stay below slot 100, where the sorted lines begin.
constexpr int kMostDrives = 98;
constexpr int kLargeFileNameMinimum = 6;

constexpr int64_t kSmallestSortedBytes = 40;
// Also keeps the byte count well inside the int32_t that holds the buffer's length.
constexpr int64_t kLargestSortedBytes = 900000000;
constexpr int64_t kMostSortedFiles = 9000000;
constexpr int64_t kLargestDeferredSize = 104857600;
// Slots are counted with the 100 front slots included, so at most the first 999900 sorted lines
// are looked at for duplicates.
constexpr int32_t kLastDeferrableSlot = 999999;
// Counts the front slots too: paths are reported for the 100 front slots and the first 1000 sorted
// positions, and emptied slots among them are not made up for.
constexpr int32_t kNamedSlots = 1100;
// Bounds the text held in memory while writing: it is appended to the twin as soon as it exceeds
// 50 MB.
constexpr int32_t kTodoFlushBytes = 52428800;
constexpr int32_t kWriteLogEvery = 100000;
// The path for the order lies after the first TAB from the size's start up
// to this position; names for the report and the matches are taken after
// the first TAB from kFirstNameTab on.
constexpr int kLastOrderTab = 59;
constexpr int kFirstNameTab = qvtodo::kSizeOffset + 1;
constexpr int64_t kBytesPerMb = 1048576;

// One todo line in the sort: its size and the line itself (its LF replaced
// by a NUL in the buffer); an empty slot has no line.
struct SortEntry {
    int64_t size;
    // Points into the sorter's buffer and is not owned, so it is valid only as long as that
    // buffer. Null marks a slot that was never filled or whose line has moved elsewhere.
    const char* line;
};

// The path that orders lines of equal size, or null when the line has no TAB
// from the size's start to position 59.
const char* PathForOrder(const char* line) {
    // The test for NUL ends the scan at the line's own end, so a line shorter than 60 characters
    // is not read into its neighbour.
    for (int i = qvtodo::kSizeOffset; i <= kLastOrderTab && line[i] != '\0'; ++i) {
        if (line[i] == '\t') {
            return line + i + 1;
        }
    }
    return nullptr;
}

// The path after the first TAB from position 39 on, or null.
const char* PathForNames(const char* line) {
    // The search starts at a fixed offset without looking at the length, so this may be given only
    // lines that passed the shortest-line check in SplitIntoEntries.
    const char* tab = strchr(line + kFirstNameTab, '\t');
    return tab != nullptr ? tab + 1 : nullptr;
}

// By size as a signed number, then by path as signed bytes. A line without
// a path for the order sorts as if its path were empty, which keeps the
// order consistent.
bool EntryBefore(const SortEntry& a, const SortEntry& b) {
    // Comparing numbers puts size 9 before size 10, which a comparison of the text would reverse.
    // Both lines must be non-null, since equal sizes lead to reading them.
    if (a.size != b.size) {
        return a.size < b.size;
    }
    const char* pathA = PathForOrder(a.line);
    const char* pathB = PathForOrder(b.line);
    return QvStrcmp(pathA != nullptr ? pathA : "", pathB != nullptr ? pathB : "") < 0;
}

// The decimal number at text; 0 when there is none.
int64_t DecimalAt(const char* text) {
    int64_t value = 0;
    QvParseDecimal(text, &value);
    return value;
}

// "size_extension": the key under which files of one size and one extension
// meet.
void ComposeDuplicateKey(const SortEntry& entry, QvString* key) {
    // A 2048-byte file whose extension comes back as ".jpg" gets the key "2048_jpg". Neither name
    // nor content takes part, so equal keys only suggest a duplicate.
    key->SetInt64(entry.size);
    key->AppendChar('_');
    const char* path = PathForOrder(entry.line);
    if (path == nullptr) {
        // Lines of one size without a path share this key, so they count as duplicates of each
        // other.
        key->Append("qv_err_357");
        return;
    }
    QvString pathText(path);
    QvString extension;
    // A missing extension, or one that is just the dot, becomes ".none". The append below skips
    // the dot, so such a file of 2048 bytes gets "2048_none".
    if (!QvFile::GetShortFileExtensionWithDot(&pathText, &extension) || extension.GetLength() < 2) {
        extension.Set(".none");
    }
    key->Append(extension.GetCStr() + 1);
}

// Gives about two buckets per slot between a floor and a ceiling: 5000 slots get 10000, 5001 get
// 10002, and from 1000000 slots on it stays at 2000000, which also keeps the doubling inside
// int32_t.
int32_t DuplicateKeyBuckets(int64_t slots) {
    if (slots <= 5000) {
        return 10000;
    }
    return slots <= 1000000 ? static_cast<int32_t>(2 * slots) : 2000000;
}

// The sort's working state: the todo file in one buffer, the entries over
// it and the lines moved to the end.
class TodoSorter {
public:
    explicit TodoSorter(const QvTodoSortInput* input) : input_(input) {}
    // Releases everything on each early return from Run. After a full run the buffer and entries
    // are already null, and free accepts null.
    ~TodoSorter() {
        free(buffer_);
        free(entries_);
        free(endList_);
    }

    void Run();

private:
    bool ReadTodoFile();
    bool SplitIntoEntries();
    void MoveInterruptedLargeFileToFront();
    bool MoveFirstFileOfEachDriveToFront();
    void DeferLikelyDuplicates();
    bool WriteNewOrder(QvString* names);
    bool Flush(QvString* text, const char* failureTag, bool always);

    // Borrowed from the caller, and must outlive the sorter. The drive table it points to is
    // changed during the run.
    const QvTodoSortInput* input_;
    char* buffer_ = nullptr;
    int32_t bufferBytes_ = 0;
    SortEntry* entries_ = nullptr;
    // With 500 lines this is 600, and the lines occupy slots 100 to 599. It does not shrink when
    // lines are moved out, so loops up to it must skip null lines.
    int64_t slots_ = 0;  // front slots + lines
    // Holds borrowed pointers into the buffer, in the order the lines were deferred. It stays null
    // until the first duplicate is found.
    const char** endList_ = nullptr;
    int64_t endCount_ = 0;
};

bool TodoSorter::ReadTodoFile() {
    buffer_ = QvFile::ReadFileIntoBuf(input_->todoPath->GetCStr(), &bufferBytes_);
    // The size is tested again on what was really read, as Run's earlier check only asked the file
    // system.
    if (buffer_ == nullptr || bufferBytes_ < kSmallestSortedBytes) {
        QvLogPrintf(
            "ERROR - SortPhaseAfterTodoListOfFiles - qv_todo_ file not successfully read off of "
            "disk, bailing: %s",
            input_->todoPath->GetCStr());
        return false;
    }
    const int64_t room = kFrontSlots + numFilesSched + kFrontSlots;
    // The zeroed memory makes each slot start with a null line, which is how unused front slots
    // are recognised and skipped when writing.
    entries_ = static_cast<SortEntry*>(calloc(static_cast<size_t>(room), sizeof(SortEntry)));
    if (entries_ == nullptr) {
        QvLogPrintf(
            "ERROR - SortPhaseAfterTodoListOfFiles - could not malloc memory for sortableArray, "
            "numBytes=%lld",
            static_cast<long long>(room * static_cast<int64_t>(sizeof(SortEntry))));
        return false;
    }
    return true;
}

bool TodoSorter::SplitIntoEntries() {
    slots_ = kFrontSlots;
    char* lineStart = buffer_;
    char* const end = buffer_ + bufferBytes_;
    // The search is bounded by the bytes left, not by a terminator. Text after the last LF never
    // becomes an entry, so an unfinished last line shows up as a wrong count below.
    for (char* lf = static_cast<char*>(memchr(lineStart, '\n', end - lineStart)); lf != nullptr;
         lf = static_cast<char*>(memchr(lineStart, '\n', end - lineStart))) {
        *lf = '\0';
        const int64_t length = lf - lineStart;
        if (length < qvtodo::kShortestLine) {
            QvLogPrintf(
                "ERROR - SortPhaseAfterTodoListOfFiles - lenOfCurLine too short in qv_todo, "
                "numBytes=%lld, bailing out of sort.",
                static_cast<long long>(length));
            return false;
        }
        if (lineStart[0] != qvtodo::kLineVersion) {
            QvLogPrintf(
                "ERROR - SortPhaseAfterTodoListOfFiles - line does not start with '1' in qv_todo, "
                "line=%s, bailing out of sort.",
                lineStart);
            return false;
        }
        // Tested before the store, so the entries cannot outgrow the array sized from
        // numFilesSched: with 3 files scheduled, a fourth line ends the sort.
        if (slots_ - kFrontSlots >= numFilesSched) {
            QvLogPrintf(
                "ERROR - SortPhaseAfterTodoListOfFiles - unexpected we found too many lines in "
                "qv_todo, expected=%lld, just passed that many, bailing out of sort.",
                static_cast<long long>(numFilesSched));
            return false;
        }
        entries_[slots_++] = SortEntry{DecimalAt(lineStart + qvtodo::kSizeOffset), lineStart};
        lineStart = lf + 1;
    }
    if (slots_ - kFrontSlots != numFilesSched) {
        QvLogPrintf(
            "ERROR - SortPhaseAfterTodoListOfFiles - unexpected we found WRONG NUMBER of lines in "
            "qv_todo, expected=%lld, instead found %lld, bailing out of sort.",
            static_cast<long long>(numFilesSched), static_cast<long long>(slots_));
        return false;
    }
    return true;
}

// Scans the sorted lines for the name saved for a half-sent file and moves the first match to slot
// 0. It runs before the drive step, so that line's old slot is already empty and the drive is
// represented by another file if it has one.
void TodoSorter::MoveInterruptedLargeFileToFront() {
    QvString name;
    if (GetFileNameOfTheCurrentLargeFileThatIsHalfTransmitted(&name) &&
        name.GetLength() >= kLargeFileNameMinimum) {
        for (int64_t i = kFrontSlots; i < slots_; ++i) {
            const char* line = entries_[i].line;
            // Each TAB from the name position on is tried, and the whole rest of the line after it
            // must equal the name exactly, including case.
            for (const char* tab = strchr(line + kFirstNameTab, '\t'); tab != nullptr;
                 tab = strchr(tab + 1, '\t')) {
                if (strcmp(tab + 1, name.GetCStr()) == 0) {
                    entries_[0] = entries_[i];
                    entries_[i].line = nullptr;
                    QvLogPrintf(
                        "SortPhaseAfterTodoListOfFiles - moved restartable large file to front of "
                        "todo list, filename=%s",
                        name.GetCStr());
                    return;
                }
            }
        }
    }
    QvLog("SortPhaseAfterTodoListOfFiles - found_no_restartable_large_file");
}

// Pulls up one line for each known drive root, so that every drive with a matching line gets a
// file sent early. As the lines are already sorted, that is the drive's smallest file still in
// place. False means too many drives and ends the sort; fewer than two drives is a success with
// nothing moved.
bool TodoSorter::MoveFirstFileOfEachDriveToFront() {
    QvHashTable* roots = input_->driveRoots;
    const int32_t driveCount = roots != nullptr ? roots->GetCount() : 0;
    if (driveCount < 2) {
        QvLog(
            "SortPhaseAfterTodoListOfFiles - we found only one top level mount point in qv_todo, "
            "so not pulling any others up to the top.");
        return true;
    }
    if (driveCount > kMostDrives) {
        QvLogPrintf(
            "ERROR - SortPhaseAfterTodoListOfFiles - unexpected we found WAY TOO MANY top mount "
            "points in qv_todo=%d, bailing out of sort for safety.",
            driveCount);
        return false;
    }
    int32_t nextFront = 1;
    for (int64_t i = kFrontSlots; i < slots_; ++i) {
        if (entries_[i].line == nullptr) {
            continue;
        }
        const char* path = PathForNames(entries_[i].line);
        // The tests run left to right and stop at the first mismatch, so a path shorter than three
        // characters is not read past its end. Paths that do not begin like "d:\" represent no
        // drive.
        if (path == nullptr || path[0] == '\0' || path[1] != ':' || path[2] != '\\') {
            continue;
        }
        // Lower-cased to serve as the lookup key: a path starting "D:\" looks for "d:\".
        const char root[4] = {QvToLowerAscii(path[0]), ':', '\\', '\0'};
        if (!roots->ContainsKey(root)) {
            continue;
        }
        entries_[nextFront++] = entries_[i];
        entries_[i].line = nullptr;
        // Removing the root makes later files of that drive fail the lookup, so no drive takes two
        // slots and nextFront cannot pass driveCount. It uses up the caller's table.
        roots->Remove(root);
        if (roots->GetCount() == 0) {
            QvLogPrintf(
                "SortPhaseAfterTodoListOfFiles - we found %d top level mount points in qv_todo, "
                "and it took until line %lld in the qv_todo_ file to find an example of each one",
                driveCount, static_cast<long long>(i));
            break;
        }
    }
    return true;
}

void TodoSorter::DeferLikelyDuplicates() {
    QvHashTable seen(DuplicateKeyBuckets(slots_), nullptr);
    QvString key;
    const int64_t last = std::min<int64_t>(slots_ - 1, kLastDeferrableSlot);
    for (int64_t i = kFrontSlots; i <= last; ++i) {
        const SortEntry& entry = entries_[i];
        if (entry.line == nullptr || entry.size > kLargestDeferredSize) {
            continue;
        }
        ComposeDuplicateKey(entry, &key);
        if (!seen.ContainsKey(key.GetCStr())) {
            seen.Insert(key.GetCStr(), nullptr);
            continue;
        }
        if (endList_ == nullptr) {
            // Sized for all lines at once: a slot is visited once and can add one pointer, so the
            // list never needs to grow.
            endList_ = static_cast<const char**>(malloc(sizeof(char*) * (slots_ - kFrontSlots)));
            if (endList_ == nullptr) {
                return;  // without room for the end list the order stays as sorted
            }
        }
        // The pointer must be saved before the slot is emptied, because entry refers to that same
        // slot and would then read null.
        endList_[endCount_++] = entry.line;
        entries_[i].line = nullptr;
    }
}

// Appends the text to the temporary twin when it has grown past the flush
// size (or always); false (logged with the tag) when that fails.
bool TodoSorter::Flush(QvString* text, const char* failureTag, bool always) {
    if (!always && text->GetLength() <= kTodoFlushBytes) {
        return true;
    }
    if (!QvFile::AppendQvStringToFile(input_->temporaryPath->GetCStr(), text)) {
        QvLogPrintf(
            "ERROR: SortPhaseAfterTodoListOfFiles - %s failed append lines to qv_todo tmp file: %s",
            failureTag, input_->temporaryPath->GetCStr());
        return false;
    }
    text->Clear();
    return true;
}

bool TodoSorter::WriteNewOrder(QvString* names) {
    QvString text;
    auto appendLine = [&](const char* line, bool named) {
        text.Append(line);
        // Puts back the LF that splitting replaced with a NUL.
        text.AppendChar('\n');
        const char* path = named ? PathForNames(line) : nullptr;
        if (path != nullptr) {
            names->Append(path);
            names->Append("\r\n");
        }
    };
    for (int64_t slot = 0; slot < slots_; ++slot) {
        if (slot > 0 && slot % kWriteLogEvery == 0) {
            QvLogPrintf("SortPhaseAfterTodoListOfFiles - write out qv_todo_ tmp i=%lld",
                        static_cast<long long>(slot));
        }
        if (entries_[slot].line == nullptr) {
            continue;
        }
        appendLine(entries_[slot].line, slot < kNamedSlots);
        if (!Flush(&text, "XX_1", false)) {
            return false;
        }
    }
    for (int64_t k = 0; k < endCount_; ++k) {
        // Deferred lines count as positions after the last slot, so they are named only in short
        // lists: with slots_ at 600, the first 500 of them are.
        appendLine(endList_[k], slots_ + k < kNamedSlots);
        if (!Flush(&text, "XX_3", false)) {
            return false;
        }
    }
    // The last flush is forced, since the remaining text is usually below the flush size. It is
    // skipped when the loop's own flush has just emptied the text.
    return text.IsEmpty() || Flush(&text, "YY", true);
}

// The order of steps matters: the moves rely on sorted lines, and the deferral must see which
// slots they emptied. The twin is checked just before it is first appended to.
void TodoSorter::Run() {
    const unsigned pid = QvPlatformCurrentProcessId();
    const int64_t sortStart = GetCurrentGmtMillis();
    const QvString& todo = *input_->todoPath;
    if (!QvFile::FileExists(todo.GetCStr())) {
        QvLogPrintf(
            "SortPhaseAfterTodoListOfFiles - no qv_todo_ file exists so skipping SortPhase: %s",
            todo.GetCStr());
        return;
    }
    const int64_t todoBytes = QvFile::GetFileSizeInBytes(todo.GetCStr());
    if (todoBytes < kSmallestSortedBytes || numFilesSched < 2) {
        QvLogPrintf(
            "SortPhaseAfterTodoListOfFiles - qv_todo_ file too small (%lld bytes) or "
            "numFilesInTodo too little (%lld files) so skipping SortPhase as not interesting: %s",
            static_cast<long long>(todoBytes), static_cast<long long>(numFilesSched),
            todo.GetCStr());
        return;
    }
    if (todoBytes > kLargestSortedBytes || numFilesSched > kMostSortedFiles) {
        QvLogPrintf(
            "WARNING - SortPhaseAfterTodoListOfFiles - qv_todo_ file too large (%lld MBytes which "
            "is more than 900 MBytes) or numFilesInTodo too many (%lld files) so skipping "
            "SortPhase as too difficult: %s",
            static_cast<long long>(todoBytes / 1000000), static_cast<long long>(numFilesSched),
            todo.GetCStr());
        return;
    }
    QvLogPrintf(
        "SortPhaseAfterTodoListOfFiles - starting SortPhase with qv_todo_ file of size %lld MBytes "
        "and numFilesInTodo of %lld files in %s",
        static_cast<long long>(todoBytes / 1000000), static_cast<long long>(numFilesSched),
        todo.GetCStr());
    if (!ReadTodoFile() || !SplitIntoEntries()) {
        return;
    }
    // Only the filled range is sorted. The front slots still have null lines, which the comparison
    // would dereference; for the same reason the range cannot be sorted again once lines have been
    // moved out.
    std::sort(entries_ + kFrontSlots, entries_ + slots_, EntryBefore);
    MoveInterruptedLargeFileToFront();
    if (!MoveFirstFileOfEachDriveToFront()) {
        return;
    }
    DeferLikelyDuplicates();
    // The new order is appended to the twin: one a killed run left (or one
    // the disk would not show) would put its stale lines first.
    QvFileInfo twinFacts;
    const QvReadOutcome twin = QvReadFacts(input_->temporaryPath->GetCStr(), &twinFacts);
    if (twin == QvReadOutcome::kRead) {
        QvLogPrintf(
            "ERROR - SortPhaseAfterTodoListOfFiles - unexpected qv_todo tmp file already exists, "
            "so "
            "bailing from sort: %s",
            input_->temporaryPath->GetCStr());
        return;
    }
    if (twin == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR - SortPhaseAfterTodoListOfFiles - could not look at the qv_todo tmp file, so "
            "bailing from sort: %s",
            input_->temporaryPath->GetCStr());
        return;
    }
    QvString names;
    if (!WriteNewOrder(&names)) {
        return;
    }
    // The twin was written above; only one seen to be missing is not moved.
    if (QvReadFacts(input_->temporaryPath->GetCStr(), &twinFacts) != QvReadOutcome::kMissing) {
        MoveIntoPlaceWithRetries(input_->temporaryPath, &todo,
                                 "WARNING: SortPhase could not move qv_todo_ to final file ",
                                 "ERROR: SortPhase full failure to move qv_todo_ to final file: ");
    }
    FinishFilesRemainingText(&names, numFilesSched);
    WriteOutToDisk_ForGui_FilesRemaining(&names);
    // Freed here and not left to the destructor, so that the end memory figure in the log below is
    // taken without them. The end list still points into the buffer and must not be read from here
    // on.
    free(buffer_);
    buffer_ = nullptr;
    free(entries_);
    entries_ = nullptr;
    const int64_t now = GetCurrentGmtMillis();
    const int64_t total = now - input_->productionStartMillis;
    const int64_t sortMillis = now - sortStart;
    QvLogPrintf(
        "Leaving ProduceTodoListOfFilesToBeBackedUp - processId=%u - clientVersTiming = %s, "
        "end_to_end function took %lld milliseconds (%lld seconds) to complete.  "
        "numFilesSched=%lld (%lld MB), TotFilesSelectedForBackup=%lld (%lld MB), the final sort "
        "portion took %lld milliseconds (%lld seconds) to complete.  numFileLinesSorted=%lld, "
        "numMBytesStartMemSize=%lld, numMBytesPeakMemSize=%lld, numMBytesEndMemSize=%lld",
        pid, kQvClientVersion, static_cast<long long>(total), static_cast<long long>(total / 1000),
        static_cast<long long>(numFilesSched), static_cast<long long>(numBytesSched / kBytesPerMb),
        static_cast<long long>(input_->filesSelected),
        static_cast<long long>(input_->bytesSelected / kBytesPerMb),
        static_cast<long long>(sortMillis), static_cast<long long>(sortMillis / 1000),
        static_cast<long long>(numFilesSched), static_cast<long long>(input_->startMemoryMb),
        static_cast<long long>(input_->peakMemoryMb),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
}

}  // namespace

void SortPhaseAfterTodoListOfFiles(const QvTodoSortInput* input) {
    TodoSorter sorter(input);
    sorter.Run();
}

bool GetFileNameOfTheCurrentLargeFileThatIsHalfTransmitted(QvString* name) {
    const unsigned pid = QvPlatformCurrentProcessId();
    if (name == nullptr) {
        QvLog("ERROR: GetFileNameOfTheCurrentLargeFileThatIsHalfTransmitted - bad NULL arg");
        return false;
    }
    name->Clear();
    QvString state;
    GetTodoFolder(&state);
    state.Append("qvcurrentlargefile");
    QvBestEffort(QvFile::MakeSureDirectoryExists(state.GetCStr()),
                 "a write into it says when it is missing");
    state.Append("\\currentlargefile.xml");
    if (!QvFile::FileExists(state.GetCStr())) {
        return false;
    }
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(state.GetCStr(), "qvfname", &value)) {
        QvLogPrintf(
            "ERROR: GetFileNameOfTheCurrentLargeFileThatIsHalfTransmitted - found existing "
            "currentlargefile.xml file, no qvfname, procid=%u, currentlargefile.xml=%s",
            pid, state.GetCStr());
        return false;
    }
    // Names of one or two characters are refused here. The sort asks for at least six, so names of
    // three to five are returned but not looked for there.
    if (value.GetLength() <= 2) {
        QvLogPrintf(
            "WARNING: GetFileNameOfTheCurrentLargeFileThatIsHalfTransmitted - found existing "
            "currentlargefile.xml file, qvfname too short, procid=%u, qvfname=%s, "
            "currentlargefile.xml=%s",
            pid, value.GetCStr(), state.GetCStr());
        return false;
    }
    name->Set(&value);
    return true;
}
