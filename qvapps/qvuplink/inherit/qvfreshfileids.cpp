/*
 * Rebuilds the list of file ids from the done files and writes it in ascending order of id,
 * together with the highest id found. DoneFileScan takes the files line by line, enters ids into
 * one table for files and one for chunks, gathers governance instructions, and turns lines it must
 * reject into comments. A done file with such lines is replaced before the next one is opened, so
 * a later failure does not undo earlier replacements. After the last file the entries are placed
 * by id in a vector of pointers into the two tables, which therefore must not change until the
 * output is written.
 */
#include "inherit/qvfreshfileids.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "donefiles/qvdonebloat.h"
#include "donelines/qvdonelineparse.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvprocessid.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr char kName[] = "GenerateFreshQvFileIdsFromListOfQvDoneFiles";
// The fixed-position reads in Scan() rely on this length. The furthest is the version 5 sequence
// number, 5 characters from index 132, which ends before index 137. A lower limit, or a field
// placed further right, needs that sum checked again.
constexpr int32_t kShortestLine = 145;
constexpr int32_t kShortestVersion5Line = 217;
// Ids are valid from 1 to 100000000, both included. The upper bound also caps the memory for the
// slots, which grows with the highest id and not with the number of ids.
constexpr int64_t kLowestId = 1;
constexpr int64_t kHighestId = 100000000;
constexpr int32_t kRewriteReserve = 10485760;
// The buffer is written out once it exceeds 20 MiB but has 21 MiB reserved, so the entry that
// crosses the limit normally fits without a reallocation.
constexpr size_t kOutputFlushBytes = 20971520;
constexpr size_t kOutputReserve = 22020096;
constexpr int kSwapAttempts = 20;
constexpr int64_t kSwapSleepMillis = 200;

// Where a line's fields stand, by line version.
struct Layout {
    // The positions count from 0 at the start of the line. The type is one character, the sequence
    // number five hex digits and the id sixteen.
    int32_t chunkType;
    int32_t chunkSeq;
    int32_t primaryId;  // the file id of chunk types "0" and "1"
};
constexpr Layout kVersion4 = {81, 83, 8};
constexpr Layout kVersion5 = {129, 132, 111};

// Says how a rejected line is marked. The suffixes differ, so a commented-out line in a done file
// still shows which check turned it down.
struct Marker {
    const char* suffix;
    const char* why;  // the log line's head; null when the caller logs
};
constexpr Marker kTooShort = {"_purge_GenerateFreshQvFileIds1_",
                              "bad line too short, skipping and continuing: "};
constexpr Marker kVersion5TooShort = {"_purge_GenerateFreshQvFileIds2_",
                                      "bad line vers5, skipping and continuing: "};
constexpr Marker kBadVersion = {"_purge_GenerateFreshQvFileIds3_",
                                "bad line vers, skipping and continuing: "};
// The two range markers have no log text because Enter() has already logged the id by the time
// they are used.
constexpr Marker kPrimaryOutOfRange = {"_purge_GenerateFreshQvFileIds4_", nullptr};
constexpr Marker kChunkOutOfRange = {"_GenerateFreshQvFileIds5_", nullptr};

// Capital letters are refused, and the length must match exactly, so a field cut short by the end
// of its text fails here too.
bool IsLowerHex(std::string_view text, size_t length) {
    if (text.size() != length)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The copy into a string gives strtoull the terminating null that a string_view need not have. An
// id with its top bit set comes out negative, for example ffffffffffffffff as -1, and so fails
// InRange().
int64_t HexValue(std::string_view id) {
    return static_cast<int64_t>(strtoull(std::string(id).c_str(), nullptr, 16));
}

bool InRange(int64_t value) {
    return value >= kLowestId && value <= kHighestId;
}

// One table of ids: key (file name, or the chunk key) to the 16-character id.
using IdTable = std::unordered_map<std::string, std::string>;

// The governance instruction at the end of a "g" line; "" when none.
std::string GovernanceInstruction(std::string_view line) {
    auto endsWith = [&](std::string_view tail) {
        return line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail;
    };
    std::string text;
    // These tails have 9 characters, so the 26 taken are the tail and the 17 before it. They are
    // copied as they stand, which is why AddGovernance() has to check how they begin.
    for (const char* tail : {"_rb030d_g", "_rb365d_g", "_rb365z_g", "_rb002d_g", "_rb002z_g"}) {
        if (endsWith(tail) && line.size() >= 26) {
            text = std::string(line.substr(line.size() - 26));
            break;
        }
    }
    // The two older endings are translated into the 26-character form: "uxe", the 14 characters
    // before the ending, and a fixed tail. A line ending in "abcdefghijklmn_ur_on_g" gives
    // "uxeabcdefghijklmn_rb365z_g". With "_ur_off_g" the tail is "_rb030d_g", and 23 characters
    // are needed because that ending is one longer.
    if (text.empty() && endsWith("_ur_on_g") && line.size() >= 22) {
        text = "uxe" + std::string(line.substr(line.size() - 22, 14)) + "_rb365z_g";
    } else if (text.empty() && endsWith("_ur_off_g") && line.size() >= 23) {
        text = "uxe" + std::string(line.substr(line.size() - 23, 14)) + "_rb030d_g";
    } else if (text.empty()) {
        QvLogPrintf("skipping governance line as does not end in _ur_on_g or _ur_off_g: %.*s",
                    static_cast<int>(line.size()), line.data());
    }
    return text;
}

// Holds pointers to the caller's tables and history and owns none of them. One object serves the
// whole run, so an id from one done file is compared with those from earlier files. Only modified_
// belongs to a single file, and it must be reset before each, or one changed file would cause the
// following ones to be rewritten as well.
class DoneFileScan {
public:
    DoneFileScan(IdTable* primary, IdTable* chunks, QvString* history)
        : primary_(primary), chunks_(chunks), history_(history) {}

    // The line as it stays in the done file; sets modified_ when it changed.
    void Scan(QvString* line);
    bool modified() const { return modified_; }
    void ResetModified() { modified_ = false; }

private:
    // Logs first, so that the log shows the line as it was. The '#' overwrites the first
    // character, the version digit, rather than being put in front of it.
    void CommentOut(QvString* line, const Marker& marker) {
        if (marker.why != nullptr)
            QvLogPrintf("%s%s", marker.why, line->GetCStr());
        if (line->GetLength() > 0)
            line->SetCharAt(0, '#');
        line->Append(marker.suffix);
        modified_ = true;
    }
    // Enters id under key; false when the line must be commented out.
    bool Enter(IdTable* table, const std::string& key, const std::string& id, bool chunk);
    void AddGovernance(std::string_view line);

    IdTable* primary_;
    IdTable* chunks_;
    QvString* history_;
    bool modified_ = false;
};

bool DoneFileScan::Enter(IdTable* table, const std::string& key, const std::string& id,
                         bool chunk) {
    // Every id is range-checked, a second id of a key as much as the first:
    // id 0 or one beyond the range never reaches the file-id file.
    if (!InRange(HexValue(id))) {
        QvLogPrintf(
            "ERROR %s (chunkType=%s) - processId=%u, Invalid fileId Found=%s is not "
            "supported by dDd current code, comment out!",
            kName, chunk ? "5" : "0|1", QvGetCurrentProcessId(), id.c_str());
        return false;
    }
    // try_emplace leaves an existing entry alone and returns it, so the first id of a key, or the
    // same id repeated, needs nothing more.
    auto [found, inserted] = table->try_emplace(key, id);
    if (inserted || found->second == id)
        return true;
    const std::string old = found->second;
    // The smaller id wins, which makes the result independent of the order of files and lines. If
    // a name has 2a and later 1f, 1f replaces 2a; the other way round 1f stays. Either way the
    // result is true, so both lines remain in the done file.
    const bool newIsSmaller = HexValue(id) < HexValue(old);
    QvLogPrintf("%s%s, fileIdA=%s, fileIdB=%s, and it is for fileName=%s",
                chunk ? "kkkzzzB3 - found two fileIds for the same chunk, "
                      : "kkkzzzA3 - found two fileIds for the same filename, ",
                newIsSmaller ? "the fileIdB was smaller so using fileIdB, "
                             : "the fileIdA was smaller so using fileIdA, ",
                old.c_str(), id.c_str(), key.c_str());
    if (newIsSmaller)
        found->second = id;
    return true;
}

void DoneFileScan::AddGovernance(std::string_view line) {
    std::string text = GovernanceInstruction(line);
    if (text.size() <= 1)
        return;
    // Can only fail for text copied straight from the line, since the translated forms are built
    // with "uxe" in front.
    if (text.compare(0, 3, "uxe") != 0) {
        QvLogPrintf(
            "bad governance line ended in _ur_on_g or _ur_off_g, but did not start "
            "filename with \"_\": %.*s",
            static_cast<int>(line.size()), line.data());
        return;
    }
    text.resize(text.size() - 2);  // the final "_g"
    // Instructions are joined by commas in the order they are met. The history is added to and not
    // cleared, so whatever the caller passed in stays at its front.
    if (!history_->IsEmpty())
        history_->Append(",");
    history_->Append(text.c_str());
    QvLogPrintf(
        "governance distilled instruction=%s, with that added, the "
        "finalizedRollbackHistory=%s",
        text.c_str(), history_->GetCStr());
}

// Damage to the line as a whole (length, version) and ids out of range turn the line into a
// comment. A field that cannot be parsed is only logged, and the line stays as it is and
// contributes no id.
void DoneFileScan::Scan(QvString* line) {
    // A view into the line's own buffer. CommentOut() changes that buffer, so text must not be
    // used after it, and each call here is the last act of the method.
    const std::string_view text(line->GetCStr(), static_cast<size_t>(line->GetLength()));
    // Must come before the look at text[0] and the other fixed positions, which would otherwise
    // read past a short or empty line.
    if (text.size() < static_cast<size_t>(kShortestLine))
        return CommentOut(line, kTooShort);
    if (text[0] == '#')
        return;
    if (text[0] == '5' && text.size() < static_cast<size_t>(kShortestVersion5Line))
        return CommentOut(line, kVersion5TooShort);
    if (text[0] != '4' && text[0] != '5')
        return CommentOut(line, kBadVersion);
    const char instruction = text[2];
    // Leaves before the governance step, so a '-' line adds neither an instruction nor an id.
    if (instruction == '-')
        return;
    // Does not return: a governance line goes on and can enter an id like another line.
    if (instruction == 'g' && text.ends_with("_g"))
        AddGovernance(text);
    const Layout& layout = text[0] == '5' ? kVersion5 : kVersion4;
    const char chunkType = text[static_cast<size_t>(layout.chunkType)];
    if (chunkType == '-')
        return;
    if (chunkType != '0' && chunkType != '1' && chunkType != '5') {
        QvLogPrintf("bad line chunkType parsing, skipping and continuing: %s", line->GetCStr());
        return;
    }
    QvString dedup, chunkFileId, numBytes, fileName;
    if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(line, &dedup, &chunkFileId,
                                                                       &numBytes, &fileName)) {
        QvLogPrintf("bad line no numbytes and filename_JTUT, skipping and continuing: %s",
                    line->GetCStr());
        return;
    }
    if (fileName.GetLength() < 2) {
        QvLogPrintf("bad line fileNameB parsing, skipping and continuing: %s", line->GetCStr());
        return;
    }
    std::string_view id = text.substr(static_cast<size_t>(layout.primaryId), 16);
    // In version 5 the id of a chunk comes from the parsed chunk file id, not from the fixed
    // position, which serves types 0 and 1. Its first 2 characters are skipped and the next 16
    // taken, hence the minimum of 18.
    if (chunkType == '5' && text[0] == '5') {
        if (chunkFileId.GetLength() < 18) {
            QvLogPrintf(
                "bad chunkFileIdStr in processing line fileNameY parsing, skipping and "
                "continuing, chunkFileId: %s",
                chunkFileId.GetCStr());
            return;
        }
        id = std::string_view(chunkFileId.GetCStr() + 2, 16);
    } else if (chunkType == '5') {
        id = text.substr(static_cast<size_t>(kVersion4.primaryId), 16);
    }
    // Must precede Enter(): strtoull stops at the first character that is not a hex digit, so a
    // damaged id could otherwise pass the range check with a wrong value.
    if (!IsLowerHex(id, 16)) {
        QvLogPrintf("bad line fileId parsing, skipping and continuing: %s", line->GetCStr());
        return;
    }
    const std::string_view seq = text.substr(static_cast<size_t>(layout.chunkSeq), 5);
    if (!IsLowerHex(seq, 5)) {
        QvLogPrintf("bad line chunkSeqNum parsing, skipping and continuing: %s", line->GetCStr());
        return;
    }
    const bool chunk = chunkType == '5';
    // The sequence number is part of the key, so each chunk of a file has its own entry. Chunk
    // 0000a of photo.jpg gets the key "_5_0000a", a TAB and "photo.jpg". The output loop later
    // recognises chunks by this prefix and writes the key out unchanged.
    std::string key = chunk ? "_5_" + std::string(seq) + "\t" + fileName.GetCStr()
                            : std::string(fileName.GetCStr());
    if (!Enter(chunk ? chunks_ : primary_, key, std::string(id), chunk))
        CommentOut(line, chunk ? kChunkOutOfRange : kPrimaryOutOfRange);
}

// Moves the rewritten text of one done file into place through its
// temporary; false when the temporary could not be written or moved in (the
// done file then keeps its old lines and the run ends).
bool RewriteDoneFile(const QvString* doneFile, QvString* text) {
    // Keeps the done file from being replaced by one of zero length.
    if (text->IsEmpty())
        text->Set("# _GenerateFreshQvFileIds_ empty\n");
    // The temporary lies beside the done file, so the move stays within one directory.
    QvString temp(doneFile);
    temp.Append(".tmp");
    if (!QvFile::WriteQvStringToFile(temp.GetCStr(), text)) {
        // The done file keeps its old lines, which the outputs would not
        // match: the run fails and the next one reads the file again.
        QvLogPrintf("could not write tmp qv_done_ file so bailing: %s", temp.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&temp), "clean-up of our temporary");
        return false;
    }
    if (!QvFile::AtomicMoveWithRetries(&temp, doneFile, kSwapAttempts, kSwapSleepMillis)) {
        QvLogPrintf("could not swap in tmp qv_done_ file so bailing: %s", doneFile->GetCStr());
        return false;
    }
    QvLogPrintf("successfully migrated qv_done_ file: %s", doneFile->GetCStr());
    AddFakeBloatLinesToQvDoneFile(doneFile, 1);
    QvString marker;
    QvFile::GetQvDataDir(&marker);
    marker.Append("qvreports\\qvstat_ibsModifiedQvDoneFile.dat");
    // A flag that at least one done file was changed. It is created once and then left alone.
    // Failing to create it is only logged, because the new done file is already in place.
    if (!QvFile::FileExists(&marker) && !QvFile::WriteFileToDisk(marker.GetCStr(), "1", 1)) {
        QvLogPrintf("could not create qvstat_ibsModifiedQvDoneFile in qvreport : %s  err=%u",
                    marker.GetCStr(), QvFileSystem::LastError());
    }
    return true;
}

// The ids of both tables placed at their own index (one pointer each, to
// the table entry: key and id), the primary table's first; an index taken
// twice keeps its first occupant. A chunk entry's key begins "_5_"; a file
// name never does.
using Slot = const IdTable::value_type*;

// Each entry goes straight to the index equal to its id, which sorts without comparing. If a file
// and a chunk both have id 2a, the file keeps the slot and the chunk is logged and left out of the
// output. Between two entries of the same table the hash table's iteration order decides.
void PlaceIds(const IdTable& table, std::vector<Slot>* slots) {
    for (const IdTable::value_type& entry : table) {
        const int64_t value = HexValue(entry.second);
        if (value < 0 || value >= static_cast<int64_t>(slots->size()))
            continue;
        Slot& slot = (*slots)[static_cast<size_t>(value)];
        if (slot != nullptr) {
            QvLogPrintf(
                "ERROR: Function_CollectSortedFileIdsFromHashElem - overwrite error: %s, "
                "fileName=%s",
                entry.second.c_str(), entry.first.c_str());
            continue;
        }
        // Points at the entry inside the table. Such pointers survive a rehash but not an erase or
        // clear.
        slot = &entry;
    }
}

}  // namespace

// Returns true only after both outputs are written. The id list is appended to, so anything
// already at freshFileIdsPath stays in front of the new lines. The history is extended as the
// files are read, and a run that fails later does not take those additions back.
bool GenerateFreshQvFileIdsFromListOfQvDoneFiles(const QvStringVector* doneFiles,
                                                 const QvString* freshFileIdsPath,
                                                 const QvString* lastAssignedPath,
                                                 QvString* finalizedRollbackHistory) {
    if (doneFiles == nullptr || freshFileIdsPath == nullptr || lastAssignedPath == nullptr ||
        finalizedRollbackHistory == nullptr) {
        return false;
    }
    if (doneFiles->GetCount() == 0) {
        QvLog("GenerateFreshQvFileIdsFromListOfQvDoneFiles - called zero qv_done_");
        return false;
    }
    const unsigned pid = QvGetCurrentProcessId();
    const int64_t start = GetCurrentGmtMillis();
    QvLogPrintf(
        "Entering %s - processId=%u, numQvDoneFilesToRead=%d, "
        "amIinheritingAs64bitProcess=%s, fresh_qvfileids filename=%s",
        kName, pid, doneFiles->GetCount(), sizeof(void*) == 8 ? "TRUE64" : "FALSE32",
        freshFileIdsPath->GetCStr());
    IdTable primary;
    IdTable chunks;
    primary.reserve(400000);
    chunks.reserve(400000);
    DoneFileScan scan(&primary, &chunks, finalizedRollbackHistory);
    QvFastFileReader reader;
    QvString rewrite;
    QvString line;
    QvString error;
    for (int32_t i = 0; i < doneFiles->GetCount(); ++i) {
        const QvString* doneFile = doneFiles->GetAt(i);
        if (!reader.QvOpenFileReadOnly(doneFile->GetCStr(), &error)) {
            QvLogPrintf(
                "WARNING: GenerateFreshQvFileIdsFromListOfQvDoneFiles, could not "
                "QvOpenFileReadOnly W, err=%s %s",
                error.GetCStr(), doneFile->GetCStr());
            // Only a file seen to be empty is deleted; one whose size could
            // not be read may hold records, and ids it names would be
            // missing from the outputs: the run fails as for a file that
            // could not be read to its end.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(doneFile->GetCStr(), &size);
            // A file that no longer exists has no ids to lose, so the run goes on.
            if (facts == QvReadOutcome::kMissing)
                continue;
            if (facts == QvReadOutcome::kRead && size == 0) {
                QvBestEffort(QvFile::DeleteFile(doneFile), "an empty done file holds nothing");
                continue;
            }
            QvLogPrintf(" file was not zero length, filename=%s", doneFile->GetCStr());
            QvLogPrintf("ERROR: %s - processId=%u, could not read done file, so bailing: %s",
                        kName, pid, doneFile->GetCStr());
            return false;
        }
        // The whole text is collected for every file, since whether a rewrite is needed is known
        // only after the last line.
        rewrite.Clear();
        rewrite.EnsureCapacity(kRewriteReserve);
        scan.ResetModified();
        // A last line without its line feed is a line too: its id counts, and
        // a rewrite keeps it (with a line feed).
        while (reader.QvReadOneLine(&line, &error) || reader.QvTakeUnfinishedLastLine(&line)) {
            // Scan() may change the line in place, so it must run before the line is appended to
            // the rewrite.
            scan.Scan(&line);
            rewrite.Append(&line);
            rewrite.Append("\n");
        }
        // The file is closed before RewriteDoneFile() moves another over it; on Windows an open
        // handle can block that.
        reader.QvCloseFile();
        // Ids of the unread part would be missing from the outputs, and a
        // rewrite would cut the done file short: the run fails, the done file
        // stays as it is, and the next run reads it again.
        if (reader.QvStoppedEarly()) {
            QvLogPrintf(
                "ERROR: %s - processId=%u, could not read done file to its end, so "
                "bailing without rewriting it: %s, err=%s",
                kName, pid, doneFile->GetCStr(), error.GetCStr());
            return false;
        }
        if (scan.modified() && !RewriteDoneFile(doneFile, &rewrite))
            return false;
    }
    const int64_t parsed = GetCurrentGmtMillis() - start;
    QvLogPrintf("%s - processId=%u, finished parsing qv_dones for fileIds which took %" PRId64
                " ms (%" PRId64 " s)",
                kName, pid, parsed, parsed / 1000);

    // Runs on over both tables, so the second log line gives the overall maximum. With no ids it
    // stays 0: ten empty slots are made, nothing is appended to the list, and "0" is written as
    // the last assigned id.
    int64_t maxFileIdFound = 0;
    for (const IdTable* table : {&primary, &chunks}) {
        for (const auto& [key, id] : *table)
            maxFileIdFound = std::max(maxFileIdFound, HexValue(id));
        QvLogPrintf("%s - processId=%u, maxFileIdFound=%" PRIx64, kName, pid,
                    static_cast<uint64_t>(maxFileIdFound));
    }
    // The size follows the highest id, not the number of entries. The largest permitted id,
    // 100000000, needs 100000010 pointers, about 800 MB in a 64-bit process, so a failed
    // allocation is handled as an ordinary failure.
    std::vector<Slot> slots;
    try {
        slots.resize(static_cast<size_t>(maxFileIdFound) + 10);
    } catch (const std::bad_alloc&) {
        QvLogPrintf("%s - processId=%u, mallocFailD failed to allocate numBytes=%" PRId64
                    " is too big bBb for this computer's RAM to handle, failing!",
                    kName, pid, (maxFileIdFound + 10) * static_cast<int64_t>(sizeof(Slot)));
        return false;
    }
    // The order matters: files are placed first, so they win over chunks with the same id.
    PlaceIds(primary, &slots);
    PlaceIds(chunks, &slots);

    std::string output;
    output.reserve(kOutputReserve);
    int64_t appended = 0;
    // Empties the buffer and counts its bytes only after a successful append. A failure ends the
    // run and leaves the pieces already appended in the file.
    auto flush = [&](const char* which) {
        const QvString piece(output.data(), static_cast<int32_t>(output.size()));
        if (!QvFile::AppendQvStringToFile(freshFileIdsPath->GetCStr(), &piece)) {
            QvLogPrintf(
                "%s - processId=%u, failed to %s to outputQvFileIds so bailing, "
                "outputFn=%s",
                kName, pid, which, freshFileIdsPath->GetCStr());
            return false;
        }
        appended += static_cast<int64_t>(output.size());
        output.clear();
        return true;
    };
    for (const Slot slot : slots) {
        if (slot == nullptr)
            continue;
        const auto& [key, id] = *slot;
        // A chunk with id 2a gives "x000000000000002a_5_0000a", a TAB and the name; a file gives
        // "000000000000002a", a TAB and the name. The leading x tells the two apart.
        if (key.starts_with("_5_")) {
            // key: "_5_", the chunk sequence number, a TAB and the file name.
            output += 'x';
            output += id;
            output += key;
        } else {
            output += id;
            output += '\t';
            output += key;
        }
        output += '\n';
        if (output.size() > kOutputFlushBytes && !flush("appendA"))
            return false;
    }
    if (!output.empty() && !flush("appendB"))
        return false;
    // The slots go first because they point into the tables.
    slots.clear();
    primary.clear();
    chunks.clear();

    // The number is written without leading zeros, 2a and not the 16-digit form. At most 16 digits
    // and the null have to fit.
    char hex[24];
    snprintf(hex, sizeof(hex), "%" PRIx64, static_cast<uint64_t>(maxFileIdFound));
    // Written last, so a run that fails earlier leaves the previous last assigned id untouched.
    if (!QvFile::WriteFileToDisk(lastAssignedPath->GetCStr(), hex,
                                 static_cast<int32_t>(strlen(hex)))) {
        QvLogPrintf("%s - processId=%u, failed to append to outputFile so bailing, outputFn=%s",
                    kName, pid, freshFileIdsPath->GetCStr());
        return false;
    }
    const int64_t took = GetCurrentGmtMillis() - start;
    QvLogPrintf("Leaving %s - processId=%u, very successful generate took %" PRId64 " ms (%" PRId64
                " s), numBytesInFreshQvFileIds=%" PRId64 " %s",
                kName, pid, took, took / 1000, appended, freshFileIdsPath->GetCStr());
    return true;
}
