// Dedup referrers of expunged chunks.
#include "donefiles/qvdedupreferrers.h"

#include <cinttypes>
#include <string>
#include <vector>

#include "donefiles/qvdonepasses.h"
#include "donefiles/qvdonerewrite.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Finds files whose deduplicated chunks point at a stored chunk that has since been expired, and
// purges their names from the done files. One walk over all done files builds a table of chunks
// and a table of names in memory and links a "=" chunk to the "+" chunk it names; a minus line
// takes links away, and an expire line turns the links still there into names to purge. The links
// depend on reading order, since a source has to be read before the line that refers to it. A
// marker file limits the whole pass to once in 11 days.
constexpr char kCheck[] = "CheckAndRemove_Dedupe_Referrers_of_expunged_chunks";
constexpr char kPass[] = "Read_qvdone_LookingForDedupeReferencesOfExpungedChunks";
constexpr int64_t kPeriodMillis = 11 * kOneDayMillis;

// One chunk line of kind "+" or "=". Owned by the chunk table.
struct DedupChunkEntry {
    char kind = '+';
    uint64_t chunkFileId = 0;
    int64_t eventTime = 0;
    uint64_t nameFileId = 0;
    // On a "+" entry: the "=" entries that name it as their stored copy.
    std::vector<DedupChunkEntry*> referrers;
    uint64_t storedFileId = 0;
    int64_t storedTime = 0;
};

// The chunk lines of one file name, in line order. Owned by the name table.
struct DedupNameEntry {
    QvString fileName;
    std::vector<DedupChunkEntry*> chunks;
};

// The table hands back a void pointer. The cast is needed because deleting through void would not
// run the destructor and would leak the referrers vector.
void FreeDedupChunkEntry(void* value) { delete static_cast<DedupChunkEntry*>(value); }
void FreeDedupNameEntry(void* value) { delete static_cast<DedupNameEntry*>(value); }

// The cast keeps all 64 bits, so an id with its top bit set is still printed as 16 hex digits: -1
// becomes ffffffffffffffff.
uint64_t HexId(const QvString* id) { return static_cast<uint64_t>(id->HexToInt64(0)); }

// Has to give the same text as the keys TakeChunkLine joins from the fields of the line, or
// lookups miss. Id 0xc0 and time 20240101010101 give 00000000000000c0_20240101010101.
void ComposeKey(uint64_t fileId, int64_t time, QvString* key) {
    key->Format("%016" PRIx64 "_%014" PRId64, fileId, time);
}

void LogLine(const char* text, const QvString* line) {
    QvLogPrintf("%s%s", text, line->GetCStr());
}

// What the pass keeps while it walks the done files.
class ReferrerWalk {
public:
    explicit ReferrerWalk(QvHashTable* names) : found_(names) {}

    // Parses the line into the member strings and passes it on by its kind. The Take methods below
    // read those members instead of parsing again, so they are valid only for the line just
    // parsed. The caller has already checked version and length.
    void TakeLine(const QvString* line) {
        char kind = line->GetCharAt(qvdone::kInstructionOffset);
        char chunkType = line->GetCharAt(qvdone::kChunkTypeOffset);
        // These two kinds play no part in references and leave before the cost of parsing.
        if (kind == qvdone::kGovernance || kind == qvdone::kExpireZ) {
            return;
        }
        FastParse_qvdone_LineForThreeFileIds(line, qvdone::kVersion5, kind, chunkType, &nameId_,
                                             &storedId_, &chunkId_, &eventTime_, &storedTime_);
        if (kind == qvdone::kPlus || kind == qvdone::kDedup || kind == qvdone::kLargeFile) {
            TakeStoredLine(line, kind, chunkType);
        } else if (kind == qvdone::kMinus) {
            TakeMinusLine(line);
        } else if (kind == qvdone::kExpire) {
            TakeExpireLine(line);
        } else {
            LogLine("ERROR: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - bad line "
                    "instructionChar, skipping and continuing: ",
                    line);
        }
    }

private:
    // Only chunk pieces of kind "+" or "=" are recorded. Lines of whole files and of large files
    // are just checked for a fitting kind, so no reference is followed from or to them.
    void TakeStoredLine(const QvString* line, char kind, char chunkType) {
        if (chunkType == qvdone::kChunkPiece) {
            if (kind == qvdone::kLargeFile) {
                LogLine("ERROR: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - bad line "
                        "chunkTypeChar-5, skipping and continuing: ",
                        line);
                return;
            }
            TakeChunkLine(line, kind);
        } else if (chunkType == qvdone::kChunkLargeFile) {
            if (kind != qvdone::kLargeFile) {
                LogLine("ERROR: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - bad line "
                        "chunkTypeChar-1, skipping and continuing: ",
                        line);
            }
        } else if (chunkType == qvdone::kChunkWhole) {
            if (kind == qvdone::kLargeFile) {
                LogLine("ERROR: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - bad line "
                        "chunkTypeChar-0, skipping and continuing: ",
                        line);
            }
        } else {
            LogLine("ERROR: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - bad line "
                    "chunkTypeChar, skipping and continuing: ",
                    line);
        }
    }

    void TakeChunkLine(const QvString* line, char kind) {
        // The key is the chunk id with the event time, because the same chunk id may be stored
        // again at another time, and an expire line refers to one of these copies.
        QvString key(&chunkId_);
        key.AppendChar('_');
        key.Append(&eventTime_);
        void* value = nullptr;
        DedupChunkEntry* entry = nullptr;
        if (chunks_.Lookup(key.GetCStr(), &value)) {
            LogLine("WARNING: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - found "
                    "duplicated oneQvChunkId_dateTime on hash_chunkId_QvChunkInfo, overwrite and "
                    "continuing: ",
                    line);
            // Reuses the entry instead of replacing it, since name entries and referrer lists may
            // already point at it.
            entry = static_cast<DedupChunkEntry*>(value);
        } else {
            entry = new DedupChunkEntry;
            chunks_.Insert(key.GetCStr(), entry);
        }
        entry->kind = kind;
        entry->chunkFileId = HexId(&chunkId_);
        entry->eventTime = eventTime_.ToInt64(0);
        entry->nameFileId = HexId(&nameId_);
        // Links gathered for the earlier line are dropped. This also keeps the rule that only "+"
        // entries have referrers when a repeated key changes its kind to "=".
        entry->referrers.clear();
        entry->storedFileId = HexId(&storedId_);
        entry->storedTime = storedTime_.ToInt64(0);

        // The name is parsed once for a name id, at its first chunk; later chunks of the same file
        // only add their pointer.
        if (!names_.Lookup(nameId_.GetCStr(), &value)) {
            auto* name = new DedupNameEntry;
            QvString dedup, chunkField, bytes;
            Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(line, &dedup, &chunkField,
                                                                          &bytes, &name->fileName);
            names_.Insert(nameId_.GetCStr(), name);
            value = name;
        }
        // An exact repeat of a "=" line lists its entry twice here and twice among the referrers.
        // TakeMinusLine erases one link per listing, so both go.
        static_cast<DedupNameEntry*>(value)->chunks.push_back(entry);

        if (kind != qvdone::kDedup) {
            return;
        }
        // The stored id and stored time of a "=" line equal the chunk id and event time of the "+"
        // line it refers to. With stored id 00000000000000c0 and stored time 20240101010101, the
        // lookup finds the "+" chunk c0 of that moment.
        QvString source(&storedId_);
        source.AppendChar('_');
        source.Append(&storedTime_);
        // A source that has not been read so far leaves the entry without a link, so an expire
        // line of that source will not report this file on account of this line.
        if (!chunks_.Lookup(source.GetCStr(), &value)) {
            return;
        }
        auto* stored = static_cast<DedupChunkEntry*>(value);
        // Links go one step deep: a "=" entry cannot serve as a source. This also keeps an entry
        // that names itself from becoming its own referrer.
        if (stored->kind != qvdone::kPlus) {
            LogLine("Warning: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - source chunk "
                    "type is not '+', skip and continuing: ",
                    line);
            return;
        }
        stored->referrers.push_back(entry);
    }

    // After a minus line the file no longer counts as a user of the chunks it refers to, so a
    // later expire line of such a chunk does not report it. The entries stay in the tables, and
    // chunk lines of the same name read afterwards link anew.
    void TakeMinusLine(const QvString* line) {
        void* value = nullptr;
        if (!names_.Lookup(nameId_.GetCStr(), &value)) {
            return;
        }
        QvString source;
        for (DedupChunkEntry* entry : static_cast<DedupNameEntry*>(value)->chunks) {
            // The "+" chunks of the file are left alone, as other files may still refer to them.
            if (entry->kind != qvdone::kDedup) {
                continue;
            }
            ComposeKey(entry->storedFileId, entry->storedTime, &source);
            void* found = nullptr;
            if (!chunks_.Lookup(source.GetCStr(), &found)) {
                QvLogPrintf("ERROR: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - "
                            "cannot lookup Value [%s] on hash_chunkId_QvChunkInfoSmall, skip and "
                            "continuing: %s",
                            source.GetCStr(), line->GetCStr());
                continue;
            }
            std::vector<DedupChunkEntry*>& referrers =
                static_cast<DedupChunkEntry*>(found)->referrers;
            for (auto it = referrers.begin(); it != referrers.end(); ++it) {
                if (*it == entry) {
                    referrers.erase(it);
                    // Erasing invalidates the iterator, so the loop has to end here. One link is
                    // removed per listed entry.
                    break;
                }
            }
        }
    }

    // Looks up the expired copy and condemns the names of the files still linked to it. A chunk
    // without referrers adds nothing, which is the normal case of an expiry.
    void TakeExpireLine(const QvString* line) {
        QvString key(&storedId_);
        key.AppendChar('_');
        key.Append(&storedTime_);
        void* value = nullptr;
        // An expire line of something that is not a recorded chunk, such as a whole file, ends
        // here without a message.
        if (!chunks_.Lookup(key.GetCStr(), &value)) {
            return;
        }
        auto* expunged = static_cast<DedupChunkEntry*>(value);
        if (expunged->kind != qvdone::kPlus) {
            LogLine("ERROR: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - x line bad "
                    "line chunkTypeChar, continue: ",
                    line);
            return;
        }
        QvString nameKey;
        for (DedupChunkEntry* referrer : expunged->referrers) {
            // Formats the id back to 16 hex digits, to match the name id text under which
            // TakeChunkLine stored the name.
            nameKey.Format("%016" PRIx64, referrer->nameFileId);
            void* found = nullptr;
            if (!names_.Lookup(nameKey.GetCStr(), &found)) {
                continue;
            }
            const QvString& fileName = static_cast<DedupNameEntry*>(found)->fileName;
            // The table serves as a set of names. The value 1 is only a mark and not an address,
            // so the caller's table must not have a function that frees its values.
            found_->Insert(fileName.GetCStr(), reinterpret_cast<void*>(1));
            QvLogPrintf(
                "ERROR: Read_qvdone_LookingForDedupeReferencesOfExpungedChunks - fid:%016" PRIx64
                " org-chunkId:%016" PRIx64 " org-dcenterid:%016" PRIx64
                " org-dcenterDate:%014" PRId64 " ref-chunkId:%016" PRIx64
                " ref-dcenterid:%016" PRIx64 " ref-dcenterDate:%014" PRId64
                " - referring the expuned file : %s",
                referrer->nameFileId, expunged->chunkFileId, expunged->storedFileId,
                expunged->storedTime, referrer->chunkFileId, referrer->storedFileId,
                referrer->storedTime, fileName.GetCStr());
            QvLogPrintf("Org qv_done : %s", line->GetCStr());
        }
    }

    QvHashTable* found_;
    // Both tables free their entries when the walk is destroyed. The pointers between entries own
    // nothing, so it does not matter which table goes first.
    QvHashTable chunks_{100000, FreeDedupChunkEntry};
    QvHashTable names_{10000, FreeDedupNameEntry};
    QvString nameId_, storedId_, chunkId_, eventTime_, storedTime_;
};

}  // namespace

// Returns true only if the table holds at least one name at the end. False also covers a null
// table, a failed or empty listing and a file that could not be read to its end, so it does not
// prove that there are no such references. The table should come in empty, because names already
// in it are counted as findings.
bool Read_qvdone_LookingForDedupeReferencesOfExpungedChunks(
    QvHashTable* fileNamesToPurgeFromQvDoneRet, QvLockHandle* lock) {
    if (fileNamesToPurgeFromQvDoneRet == nullptr) {
        QvLogPrintf("ERROR: %s, NULL fileNamesToPurgeFromQvDoneRet", kPass);
        return false;
    }
    int64_t start = GetCurrentGmtMillis();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    QvStringVector files;
    if (!GetListOfQvDoneFilesOnSystem(&files) || files.GetCount() == 0) {
        QvLogPrintf("ERROR: %s - no qv_done_ files could be listed", kPass);
        return false;
    }
    int64_t peakMegabytes = startMegabytes;
    {
        // The walk lives in this block so that its tables, which can grow large, are freed before
        // the function goes on.
        ReferrerWalk walk(fileNamesToPurgeFromQvDoneRet);
        QvString line;
        for (int32_t i = 0; i < files.GetCount(); ++i) {
            const QvString* path = files.GetAt(i);
            QvDoneFileLineReader reader;
            QvString error;
            if (!reader.Open(path, 0, &error)) {
                QvLogPrintf("WARNING: %s, could not QvOpenFileReadOnly L, err=%s, filename=%s",
                            kPass, error.GetCStr(), path->GetCStr());
                // Only a file seen to be empty is deleted: one whose size could
                // not be read may hold records, and counts as not empty.
                int64_t size = 0;
                const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
                // The file disappeared between the listing and the attempt to open it, so there is
                // nothing to read and nothing to delete.
                if (facts == QvReadOutcome::kMissing) {
                    continue;
                }
                if (facts == QvReadOutcome::kRead && size == 0) {
                    QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
                    continue;
                }
                QvLogPrintf("ERROR: %s,  file was not zero length, filename=%s", kPass,
                            path->GetCStr());
                QvLogPrintf("ERROR: %s,  file was not zero length, filename=%s bailing out to try "
                            "to let qvuplink settle.... exiting...",
                            kPass, path->GetCStr());
                EndEngineFromInsidePass(lock, 1);
            }
            while (reader.ReadLine(&line)) {
                int32_t length = line.GetLength();
                // The order of the tests matters: the empty line is caught before its first
                // character is read, and a line of up to 144 characters is reported whatever its
                // version. From 145 on, other versions are passed over without a message, and
                // version 5 still has to be longer than its own limit.
                if (length == 0) {
                    QvLogPrintf("ERROR: %s - bad line length 0, skipping and continuing: ", kPass);
                } else if (length <= 144) {
                    QvLogPrintf("ERROR: %s - bad line too short, skipping and continuing: %s",
                                kPass, line.GetCStr());
                } else if (line.GetCharAt(0) != qvdone::kVersion5) {
                    continue;
                } else if (length <= qvdone::kVersion5TooShort) {
                    QvLogPrintf("ERROR: %s - bad line versV, skipping_FF and continuing: %s",
                                kPass, line.GetCStr());
                } else {
                    // TakeLine reads characters at fixed offsets and parses fixed fields, so only
                    // lines that passed the length tests may get here.
                    walk.TakeLine(&line);
                }
            }
            if (reader.StoppedEarly()) {
                // Without the rest of the file a referrer cannot be told.
                fileNamesToPurgeFromQvDoneRet->RemoveAll();
                return false;
            }
        }
        // Measured inside the block, while the tables of the walk still exist; after it the figure
        // would miss the memory they took.
        peakMegabytes = QvSystem::GetProcessPagefileMegabytes();
    }
    int32_t count = fileNamesToPurgeFromQvDoneRet->GetCount();
    // The seconds in the log are rounded down: 1999 ms are shown as 1 second.
    int64_t millis = GetCurrentGmtMillis() - start;
    QvString figures;
    figures.Format("in numMillis=%lld (%lld seconds), numMBytesStartMemSize=%lld, "
                   "numMBytesPeakMemSize=%lld",
                   static_cast<long long>(millis), static_cast<long long>(millis / 1000),
                   static_cast<long long>(startMegabytes), static_cast<long long>(peakMegabytes));
    if (count >= 1) {
        QvLogPrintf("ERROR - %s - found expunged fileName with ref files : %d files - %s", kPass,
                    count, figures.GetCStr());
    } else {
        QvLogPrintf("%s - no duplication of fileID/fileName %s", kPass, figures.GetCStr());
    }
    return count >= 1;
}

// Returns true only after a purge. A run skipped because of the marker, a read that failed and a
// search without findings all return false.
bool CheckAndRemove_Dedupe_Referrers_of_expunged_chunks(bool forceItToRun, QvLockHandle* lock) {
    (void)forceItToRun;
    int64_t start = GetCurrentGmtMillis();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    QvLogPrintf("%s - Entering function, numMBytesStartMemSize=%lld forceItToRun=false", kCheck,
                static_cast<long long>(startMegabytes));
    QvString marker;
    GetDataFolderPath("qvreports\\qvstat_lastcheck_qvdone_dedup_expunged_references.dat", &marker);
    if (PassRanWithinPeriod(&marker, kPeriodMillis)) {
        QvLogPrintf("%s - ran within within the last 11 days, so skip this time.", kCheck);
        return false;
    }
    // Written before the search, so a pass that ends the engine halfway is not tried again at the
    // next start but only after the period has passed.
    WritePassMarkerNow(&marker);
    // There is no free function because the values are bare marks; freeing them would crash.
    QvHashTable names(100000, nullptr);
    bool found = Read_qvdone_LookingForDedupeReferencesOfExpungedChunks(&names, lock);
    QvString took;
    DurationText(GetCurrentGmtMillis() - start, &took);
    if (!found) {
        QvLogPrintf(
            "%s - no_expunged_referrence, took %s to run, numMBytesStartMemSize=%lld, "
            "numMBytesEndMemSize=%lld",
            kCheck, took.GetCStr(), static_cast<long long>(startMegabytes),
            static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
        return false;
    }
    QvLogPrintf("ERROR: %s - FOUND_EXPUNGED_REFERENCES, took %s to run and will attempt to repair",
                kCheck, took.GetCStr());
    // Written before the purge, so the finding is on record even if the purge does not get to its
    // end.
    WriteTodayIntoReportFile("qvstat_last_ref_expunged_chunks.txt");
    // The versions these files recorded point at content the data centre no
    // longer holds: purging their names makes the next pass send them again.
    PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock);
    // Counts from the same start as the first duration, so this figure covers the search and the
    // purge together.
    DurationText(GetCurrentGmtMillis() - start, &took);
    QvLogPrintf(
        "Leaving %s - repaired qv_done_, all the repairs took %s, numMBytesStartMemSize=%lld, "
        "numMBytesEndMemSize=%lld",
        kCheck, took.GetCStr(), static_cast<long long>(startMegabytes),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
    return true;
}
