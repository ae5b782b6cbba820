// The internal consistency check of the done files and its expire-line
// cleanup.
#include "donefiles/qvconsistencycheck.h"

#include <cstdlib>
#include <cstring>

#include "donefiles/qvchunksha1cache.h"
#include "donefiles/qvdonebloat.h"
#include "donefiles/qvdonepasses.h"
#include "donefiles/qvdonerewrite.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Replays the done files' lines in list order against a small model of each large file, and
// collects the file names and large-file lines that contradict it. ScanFile feeds ScanLine, which
// cuts a line into member fields; ApplyRule then updates the name's record or condemns the name.
// After the last file, AnalyseLargeFiles looks for chunks that are missing. What was condemned is
// purged from the done files, and only then does CleanUpExpireLines read the same files again and
// comment out expire lines that have no stored copy before them. A read failure during the scan
// ends the run before anything is purged.
constexpr char kName[] = "InternalConsistencyCheckOfQvDone";
constexpr int64_t kPeriodMillis = 3 * kOneDayMillis;
constexpr int32_t kMinimumLength = 146;
// A large file is counted in chunks of 10 MiB; CheckOneLargeFileRecord derives the expected number
// of chunks from this.
constexpr int64_t kChunkBytes = 10485760;
// Exactly 20 chunks of 10485760 bytes, which is what kInitialSlots covers. Only a local file above
// this size needs a larger first allocation.
constexpr int64_t kLargeLocalFile = 209715200;
constexpr int32_t kInitialSlots = 20;
// Sizes a slot array may grow to. The last step equals kMaximumSlots, so a sequence number below
// that limit finds a step above itself.
constexpr int32_t kSlotSteps[] = {20, 100, 200, 402, 902, 400002};
constexpr int32_t kMaximumSlots = 400002;
// A 14-character date-time and its NUL.
constexpr int32_t kSlotBytes = 15;
// 14 characters, so that with the NUL it fills a slot exactly. Its first character is not "2",
// which is how the analysis tells it from a stored chunk's date-time.
constexpr char kExpiredSlot[] = "xxxxxxxxxxxxxx";
// 16 characters, to fit fileId. It begins with "u", which is no hex digit, so
// CheckOneLargeFileRecord can see that no real id ever replaced it.
constexpr char kUnknownFileId[] = "unknown_so_far__";
constexpr char kFileMarker[] = "XYXBXXX_FILE_NAME: ";
constexpr char kLineMarker[] = "XYXBXXX_FULL_LINE: ";

int64_t g_logHashKeyCounter = 0;

// What the check knows of one file name that has had a chunk line.
struct LargeFileRecord {
    char fileId[17] = {};
    char dateTime[15] = {};
    bool live = true;
    bool large = true;
    int64_t size = -1;
    int32_t highestSeq = -1;
    int32_t slotCount = 0;
    char* slots = nullptr;  // slotCount * kSlotBytes
    bool metaSeen = false;
};

// The slots come from calloc or realloc and the record from new, so each needs its own kind of
// release.
void FreeLargeFileRecord(void* value) {
    auto* record = static_cast<LargeFileRecord*>(value);
    if (record != nullptr) {
        free(record->slots);
        delete record;
    }
}

// strncpy writes no NUL when the text fills the room, so the last byte is set by hand. Longer text
// is cut: a 17-byte field keeps 16 characters.
void CopyField(char* destination, size_t room, const QvString* value) {
    strncpy(destination, value->GetCStr(), room - 1);
    destination[room - 1] = '\0';
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The check's state during one run.
class ConsistencyRun {
public:
    ConsistencyRun() {
        QvFile::GetQvDataDir(&reportPath_);
        reportPath_.Append("qvreports");
        QvBestEffort(QvFile::MakeSureDirectoryExists(reportPath_.GetCStr()),
                     "a write into it says when it is missing");
        reportPath_.Append("\\qv_done_internal_consistency.dat");
        GetGmtDateStr(&today_);
    }

    // False when the check must end at once (a done file it cannot read, no
    // memory for a record).
    bool ScanFile(const QvString* path, bool testPrefix, const QvString* ownPrefix) {
        QvDoneFileLineReader reader;
        QvString error;
        if (!reader.Open(path, QvDoneFileLineReader::kPassCacheSize, &error)) {
            QvLogPrintf("WARNING: %s, could not QvOpenFileReadOnly V, err=%s, filename=%s", kName,
                        error.GetCStr(), path->GetCStr());
            // Only a file seen to be empty is deleted: one whose size could
            // not be read may hold records, and counts as not empty.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
            // There are three outcomes. A file with content or of unknown size ends the check, an
            // empty file is deleted and passed over, and a missing one is just passed over.
            if (facts == QvReadOutcome::kUnreadable || size != 0) {
                QvLogPrintf("ERROR: %s, file was not zero length, filename=%s", kName,
                            path->GetCStr());
                return false;
            }
            if (facts == QvReadOutcome::kRead) {
                QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
            }
            return true;
        }
        simpleName_.Set(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(path));
        QvString line;
        while (reader.ReadLine(&line)) {
            if (!ScanLine(&line, path, testPrefix, ownPrefix)) {
                // False reaches the caller, which then ends the whole run without purging.
                return false;
            }
        }
        // Lines that were not read could hold chunks or deletions. Going on without them would
        // make sound names look inconsistent and have them purged.
        return !reader.StoppedEarly();
    }

    void AnalyseLargeFiles() {
        largeFiles_.ForEach(
            [](const char* name, void* value, void* self) {
                // The walk may add to names_ but does not change largeFiles_, the table being
                // walked.
                static_cast<ConsistencyRun*>(self)->CheckOneLargeFileRecord(
                    name, static_cast<LargeFileRecord*>(value));
            },
            this);
    }

    // The tables stay owned by the run, so it has to outlive the purge that uses them.
    QvHashTable& CondemnedNames() { return names_; }
    QvHashTable& CondemnedMetaKeys() { return metaKeys_; }
    const QvString& ReasonTag() const { return reasonTag_; }
    const QvString& ClusterMismatchText() const { return clusterText_; }

private:
    bool ScanLine(const QvString* line, const QvString* path, bool testPrefix,
                  const QvString* ownPrefix) {
        int32_t length = line->GetLength();
        char version = line->GetCharAt(0);
        if (length < kMinimumLength) {
            QvLogPrintf("ERROR: %s - bad line too short, skipping and continuing: %s", kName,
                        line->GetCStr());
            return true;
        }
        if (version == qvdone::kComment) {
            return true;
        }
        if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
            QvLogPrintf("ERROR: %s - bad line versK, skipping and continuing, fileName=%s, "
                        "oneLine=%s",
                        kName, path->GetCStr(), line->GetCStr());
            return true;
        }
        bool v5 = version == qvdone::kVersion5;
        if (v5 && length < qvdone::kVersion5MinimumLength) {
            QvLogPrintf("ERROR: %s - bad line versR, skipping_FF and continuing: %s", kName,
                        line->GetCStr());
            return true;
        }
        char instruction = line->GetCharAt(qvdone::kInstructionOffset);
        if (instruction == qvdone::kGovernance || instruction == qvdone::kExpireZ) {
            return true;
        }
        char chunkType =
            line->GetCharAt(v5 ? qvdone::kChunkTypeOffset : qvdone::kV4ChunkTypeOffset);
        // Fills the member fields that the rules below read. They are overwritten by the next
        // line, so whatever must last is copied into a record or a table.
        FastParse_qvdone_LineForThreeFileIds(line, version, instruction, chunkType, &fileId_,
                                             &storedId_, &chunkId_, &eventTime_, &storedTime_);
        if (instruction != qvdone::kExpire) {
            storedTime_.Clear();  // E, the expire time, only on "x" lines
        }
        seqText_ = line->Substring(v5 ? qvdone::kChunkSequenceOffset
                                      : qvdone::kV4ChunkSequenceOffset,
                                   qvdone::kChunkSequenceLength);
        if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(
                line, &dedup_, &chunkField_, &bytes_, &fileName_)) {
            QvLogPrintf("ERROR: %s - bad line no numbytes and filename, skipping and continuing: "
                        "%s",
                        kName, line->GetCStr());
            return true;
        }
        if (fileName_.GetLength() <= 1) {
            QvLogPrintf("ERROR: %s - bad line filename too short, skipping and continuing: %s",
                        kName, line->GetCStr());
            return true;
        }
        if (bytes_.IsEmpty()) {
            QvLogPrintf("ERROR: %s - bad line numBytesStr too short, skipping and continuing: %s",
                        kName, line->GetCStr());
            return true;
        }
        // One condemnation is enough, because the purge works by name. Skipping the name's later
        // lines also keeps them from adding further reports or changing its record.
        if (names_.ContainsKey(fileName_.GetCStr())) {
            return true;
        }
        // A mismatch has already condemned the name, so the line is done with, but the scan goes
        // on with the next one.
        if (testPrefix && !TestClusterPrefix(line, v5, ownPrefix)) {
            return true;
        }
        return ApplyRule(line, v5, instruction, chunkType);
    }

    // False when the line was condemned for another computer's prefix.
    bool TestClusterPrefix(const QvString* line, bool v5, const QvString* ownPrefix) {
        QvString prefix;
        if (v5) {
            // Builds nine characters out of two fields: three of cluster, the first five of the
            // host GUID and then its seventh, leaving out the sixth. Cluster "001" and a GUID
            // starting "abcdefg" give "001abcdeg". The caller's own prefix has to be made in the
            // same way for the comparison to hold.
            prefix = line->Substring(qvdone::kCvtClusterOffset, 3);
            prefix.Append(line->GetCStr() + qvdone::kHostGuidOffset, 5);
            prefix.AppendChar(line->GetCharAt(qvdone::kHostGuidOffset + 6));
        } else {
            prefix = line->Substring(qvdone::kV4ClusterPrefixOffset, qvdone::kClusterPrefixLength);
        }
        // A prefix of the wrong length condemns nothing, but the text set here still makes the run
        // write the cluster summary at its end.
        if (prefix.GetLength() != qvdone::kClusterPrefixLength) {
            clusterText_.Format("%s_not_nine_%s", today_.GetCStr(), simpleName_.GetCStr());
            return true;
        }
        // The two fixed texts are accepted on any computer; other prefixes must equal this
        // computer's own.
        if (prefix.Equals("---------") || prefix.Equals("rwxrwxrwx") || prefix.Equals(ownPrefix)) {
            return true;
        }
        // Counts names rather than lines, since a condemned name's later lines do not get this
        // far. The text is replaced each time, so the summary shows the final count with the last
        // mismatch.
        ++mismatchCount_;
        clusterText_.Format("%s_mismatch_%lld_%s_%s", today_.GetCStr(),
                            static_cast<long long>(mismatchCount_), prefix.GetCStr(),
                            simpleName_.GetCStr());
        names_.Insert(fileName_.GetCStr(), reinterpret_cast<void*>(1));
        reasonTag_.Set("MismatchHguid");
        QvString details;
        details.Format(" - MismatchHguid - stats_portal_err: %s, XYXBXYX_FILE_NAME: %s"
                       "XYXBXYX_FULL_LINE: %s",
                       clusterText_.GetCStr(), fileName_.GetCStr(), line->GetCStr());
        WriteReport(&details);
        return false;
    }

    // The rule of the line's chunk type and instruction. False when the check
    // must end (no memory for a record).
    bool ApplyRule(const QvString* line, bool v5, char instruction, char chunkType) {
        // For these rules "!", "+" and "=" are alike: each says that the file or chunk is present,
        // whether it was sent or found as a duplicate.
        bool plus = instruction == qvdone::kLargeFile || instruction == qvdone::kPlus ||
                    instruction == qvdone::kDedup;
        bool minus = instruction == qvdone::kMinus;
        bool expire = instruction == qvdone::kExpire;
        if (!plus && !minus && !expire) {
            CondemnUnknown(line);
            return true;
        }
        void* value = nullptr;
        // Null means that no chunk line for the name has been taken in so far, or that its record
        // was removed by an expire line. Names that were only ever stored whole have no record.
        auto* record = largeFiles_.Lookup(fileName_.GetCStr(), &value)
                           ? static_cast<LargeFileRecord*>(value)
                           : nullptr;
        switch (chunkType) {
            // A whole-file line matters only when the name already has a record, that is, when it
            // was a large file before. It must keep the same file id; the record then stops being
            // "large", which exempts it from the chunk analysis.
            case qvdone::kChunkWhole:
                if (plus && record != nullptr) {
                    if (!fileId_.Equals(record->fileId)) {
                        QvString details;
                        details.Format("%s %s ", fileId_.GetCStr(), record->fileId);
                        Condemn("DiffFileId", " - DetectedDifferentFileId_InstructionPlus: ",
                                &details, line);
                    }
                    CopyField(record->dateTime, sizeof(record->dateTime), &eventTime_);
                    record->large = false;
                    record->live = true;
                    record->size = bytes_.ToInt64(0);
                } else if (minus) {
                    Condemn("InvalidPlusMinus", " - InvalidCombo - ChunkTypePlus_InstructionMinus: ",
                            nullptr, line);
                } else if (expire && record != nullptr && storedId_.Equals(record->fileId) &&
                           storedTime_.Equals(record->dateTime)) {
                    if (record->large) {
                        Condemn("InvalidXmeta",
                                " - InvalidExpireMeta - ChunkTypeZero_InstructionX: ", nullptr,
                                line);
                    } else {
                        largeFiles_.Remove(fileName_.GetCStr());
                    }
                }
                return true;
            // The large-file line closes a group, so its chunk lines must come first. The sequence
            // chunk, chunk, large-file line is accepted. A large-file line with no record condemns
            // the name, and a second one with no chunk line in between condemns only that line.
            case qvdone::kChunkLargeFile:
                if (minus) {
                    Condemn("InvalidOneMinus", " - InvalidCombo - ChunkTypeOne_InstructionMinus: ",
                            nullptr, line);
                } else if (expire) {
                    Condemn("InvalidOneX", " - InvalidExpireMeta - ChunkTypeOne_InstructionX: ",
                            nullptr, line);
                } else if (record == nullptr) {
                    Condemn("InvalidMetaFirst",
                            " - InvalidOrder_MetaLineFirst - ChunkTypeOne_InstructionPlus: ",
                            nullptr, line);
                } else if (record->metaSeen) {
                    CondemnMetaWithoutChunks(line);
                } else {
                    // From here on the record describes this version: its id replaces the unknown
                    // one of a version-4 chunk, and its size sets how many chunks the analysis
                    // expects.
                    CopyField(record->fileId, sizeof(record->fileId), &fileId_);
                    CopyField(record->dateTime, sizeof(record->dateTime), &eventTime_);
                    record->large = true;
                    record->live = true;
                    record->size = bytes_.ToInt64(0);
                    record->metaSeen = true;
                }
                return true;
            case qvdone::kChunkPiece:
                if (minus) {
                    Condemn("InvalidFiveMinus",
                            " - InvalidCombo - ChunkTypeFive_InstructionMinus: ", nullptr, line);
                    return true;
                }
                if (expire) {
                    ExpireChunk(line, record);
                    return true;
                }
                if (record == nullptr) {
                    record = CreateRecord(v5);
                    // Without a record the model would be incomplete, so lack of memory ends the
                    // check instead of skipping the line.
                    if (record == nullptr) {
                        return false;
                    }
                }
                // A chunk line opens a new group, so the next large-file line is legitimate again.
                // "live" is left alone: after a deletion it takes a large-file or whole-file line
                // to bring the name back.
                record->metaSeen = false;
                CopyField(record->dateTime, sizeof(record->dateTime), &eventTime_);
                return RecordChunk(line, record);
            case qvdone::kChunkNone:
                if (plus) {
                    Condemn("InvalidMinusPlus", " - InvalidCombo - ChunkTypeMinus_InstructionPlus: ",
                            nullptr, line);
                } else if (expire) {
                    Condemn("InvalidMinusX", " - InvalidCombo - ChunkTypeMinus_InstructionX: ",
                            nullptr, line);
                } else if (record != nullptr && fileId_.Equals(record->fileId)) {
                    record->live = false;
                    CopyField(record->dateTime, sizeof(record->dateTime), &eventTime_);
                } else if (record != nullptr) {
                    QvString details;
                    details.Format("%s %s ", fileId_.GetCStr(), record->fileId);
                    Condemn("MinusMinusDiffFileId",
                            " - DetectedDifferentFileId_InstructionMinus: ", &details, line);
                }
                return true;
            default:
                CondemnUnknown(line);
                return true;
        }
    }

    LargeFileRecord* CreateRecord(bool v5) {
        auto* record = new LargeFileRecord;
        // A version-4 chunk line starts the record with the unknown id, which stays until a
        // large-file line supplies the real one.
        CopyField(record->fileId, sizeof(record->fileId),
                  v5 ? &fileId_ : static_cast<const QvString*>(&unknownFileId_));
        record->slotCount = kInitialSlots;
        // The local file's present size is only a hint that saves later growth; RecordChunk
        // enlarges the array when it proves too small. A file of 1073741824 bytes gives 102 + 1 =
        // 103 slots.
        int64_t localSize = QvFile::GetFileSizeInBytes(&fileName_);
        if (localSize > kLargeLocalFile) {
            int64_t slots = localSize / kChunkBytes + 1;
            record->slotCount = static_cast<int32_t>(slots < kMaximumSlots ? slots : kMaximumSlots);
        }
        // The zero fill has a meaning: a slot whose first byte is 0 is a chunk that has not been
        // seen.
        record->slots = static_cast<char*>(calloc(record->slotCount, kSlotBytes));
        if (record->slots == nullptr) {
            QvLogPrintf("ERROR - %s - bail - could not malloc chunkType 5 instruction +, B", kName);
            delete record;
            return nullptr;
        }
        largeFiles_.Insert(fileName_.GetCStr(), record);
        void* value = nullptr;
        // The record is read back to find out whether the insertion worked, and the caller gets
        // the pointer the table holds.
        if (!largeFiles_.Lookup(fileName_.GetCStr(), &value)) {
            QvLogPrintf("ERROR - %s - bail - after insert could not find chunkType 5 instr +, C",
                        kName);
            return nullptr;
        }
        return static_cast<LargeFileRecord*>(value);
    }

    bool RecordChunk(const QvString* line, LargeFileRecord* record) {
        // The sequence text is hexadecimal, so one ending in "19" with zeros before it is chunk
        // 25.
        int64_t seq = seqText_.HexToInt64(0);
        // slotCount does not exceed kMaximumSlots, so this accepts 0 to 400001. A number outside
        // that range condemns the name before it can be used as an index.
        if (seq < 0 || (seq >= record->slotCount && seq >= kMaximumSlots)) {
            QvString details;
            details.Format("seqNum: %s", seqText_.GetCStr());
            Condemn("InvalidSeqNum", " - InvalidSeqNum - ChunkTypeFive_InstructionPlus: ",
                    &details, line);
            return true;
        }
        // The highest number is never lowered, not even when a newer version of the file has fewer
        // chunks. The analysis therefore asks for at least the expected count, not for an equal
        // one.
        if (seq > record->highestSeq) {
            record->highestSeq = static_cast<int32_t>(seq);
        }
        if (seq >= record->slotCount) {
            int32_t grown = 0;
            // Takes the first step above seq. With 20 slots, chunk 25 grows the array to 100. As
            // seq is at least slotCount here, the new size is larger than the old one, which the
            // subtraction below relies on.
            for (int32_t step : kSlotSteps) {
                if (step > seq) {
                    grown = step;
                    break;
                }
            }
            // The result goes into a separate pointer because a failed realloc leaves the old
            // block valid. The record still owns that block and frees it later.
            char* slots = static_cast<char*>(realloc(record->slots,
                                                     static_cast<size_t>(grown) * kSlotBytes));
            if (slots == nullptr) {
                QvLogPrintf("ERROR - %s - bail - could not realloc chunkType 5 instruction +, D",
                            kName);
                return false;
            }
            // realloc does not clear what it adds. Without this, leftover bytes could pass for a
            // date-time or for a bad record.
            memset(slots + static_cast<size_t>(record->slotCount) * kSlotBytes, 0,
                   static_cast<size_t>(grown - record->slotCount) * kSlotBytes);
            record->slots = slots;
            record->slotCount = grown;
        }
        // A newer copy of the chunk overwrites the older date-time, and also the mark of an
        // expired one, so a chunk stored again counts as present.
        char* slot = record->slots + seq * kSlotBytes;
        strncpy(slot, eventTime_.GetCStr(), kSlotBytes - 1);
        slot[kSlotBytes - 1] = '\0';
        return true;
    }

    void ExpireChunk(const QvString* line, LargeFileRecord* record) {
        if (record == nullptr) {
            Condemn("FiveXnoLfile", " - InvalidExpireChunk - ChunkTypeFive_InstructionX: ",
                    nullptr, line);
            return;
        }
        // An expiry that names the large file's own id together with its current time would expire
        // the file's entry by way of a chunk line, so the name is condemned.
        if ((storedId_.Equals(record->fileId) || chunkId_.Equals(record->fileId)) &&
            storedTime_.Equals(record->dateTime)) {
            Condemn("FiveXchunkVsMeta", " - InvalidExpireMeta2 - ChunkTypeFive_InstructionX: ",
                    nullptr, line);
            return;
        }
        int64_t seq = seqText_.HexToInt64(0);
        // The bounds are tested before the slot is touched, as seq comes straight from the line. A
        // number above highestSeq refers to a chunk that no earlier line stored.
        if (seq >= 0 && seq <= record->highestSeq && seq < record->slotCount &&
            record->slots != nullptr) {
            char* slot = record->slots + seq * kSlotBytes;
            // The slot is marked only while it still holds the expired copy's time. If it has
            // moved on to 20240202020202, an expiry of 20240101010101 belongs to an older copy and
            // changes nothing.
            if (storedTime_.Equals(slot)) {
                // sizeof includes the NUL, so this writes the full 15 bytes of the slot.
                memcpy(slot, kExpiredSlot, sizeof(kExpiredSlot));
            }
            return;
        }
        const char* text = " - InvalidExpireNullChunkSeq - ChunkTypeFive_InstructionX: ";
        // These tests only pick the wording of the report; the name is condemned in each case. The
        // text set first remains when the number was in range but there was no slot array.
        if (seq > record->highestSeq) {
            text = " - InvalidExpireTooHighChunkSeq - ChunkTypeFive_InstructionX: ";
        } else if (seq < 0) {
            text = " - InvalidExpireNegChunkSeq - ChunkTypeFive_InstructionX: ";
        } else if (seq >= record->slotCount) {
            text = " - InvalidExpireOutBoundsChunkSeq - ChunkTypeFive_InstructionX: ";
        }
        Condemn("FiveXseqOutBounds", text, nullptr, line);
    }

    void CondemnMetaWithoutChunks(const QvString* line) {
        QvString key;
        // The key names one version, as in "0000000000000b00_20240101010101". The file name stays
        // out of names_, so the purge is asked for this version alone and the name's other lines
        // go on being checked.
        key.Format("%s_%s", fileId_.GetCStr(), eventTime_.GetCStr());
        metaKeys_.Insert(key.GetCStr(), reinterpret_cast<void*>(1));
        QvString details;
        details.Format(" - Invalid_MetaLineNoChild - ChunkTypeOne_InstructionMeta: "
                       "XYXCXXX_FILE_NAME: %sXYXCXXX_FULL_LINE: %s",
                       fileName_.GetCStr(), line->GetCStr());
        WriteReport(&details);
        // The chunk cache was built from done files that are about to be rewritten. Dropping it
        // now makes the next large-file preparation build it again from what they then say.
        if (DiscardChunkSha1RetainCache()) {
            QvLog("INFO - qv_done_ INCONSISTENCY_FOUND - Invalid_MetaLineNoChild - Cleaned up "
                  "global_hash_chunkQvFileIdToSha1_dateTime_RetainCache");
        }
    }

    void CondemnUnknown(const QvString* line) {
        names_.Insert(fileName_.GetCStr(), reinterpret_cast<void*>(1));
        reasonTag_.Set("InvalidUnknownUnknown");
        QvString details;
        details.Format(" - InvalidCombo - ChunkTypeUNKNOWN_InstructionUNKNOWN: %s%s, %s%s",
                       kFileMarker, fileName_.GetCStr(), kLineMarker, line->GetCStr());
        WriteReport(&details);
    }

    // Condemns the current name: reason tag, and a report line made of the
    // reason text, the details and the name and line markers.
    void Condemn(const char* tag, const char* reasonText, const QvString* details,
                 const QvString* line) {
        CondemnName(fileName_.GetCStr(), tag, reasonText, details, line->GetCStr());
    }

    void CondemnName(const char* name, const char* tag, const char* reasonText,
                     const QvString* details, const char* line) {
        names_.Insert(name, reinterpret_cast<void*>(1));
        // Each condemnation replaces the tag, so the summary carries the last reason beside the
        // number of all condemned names. The report file keeps every reason.
        reasonTag_.Set(tag);
        QvString text(reasonText);
        text.Append(details);
        text.Append(kFileMarker);
        text.Append(name);
        text.Append(kLineMarker);
        text.Append(line);
        WriteReport(&text);
    }

    void WriteReport(const QvString* text) {
        QvString now;
        GetGmtDateTimeStr(&now);
        QvString reportLine(&now);
        reportLine.Append(text);
        // The log copy is taken before the line end is added, which only the report file needs.
        QvString logLine("ERROR - qv_done_ INCONSISTENCY_FOUND - ");
        logLine.Append(&reportLine);
        QvLog(&logLine);
        reportLine.AppendChar('\n');
        QvBestEffort(QvFile::AppendQvStringToFile(reportPath_.GetCStr(), &reportLine),
                     "a report line nobody reads back");
    }

    void CheckOneLargeFileRecord(const char* name, const LargeFileRecord* record) {
        // A deleted name or one now stored whole needs no complete set of chunks.
        if (!record->live || !record->large) {
            return;
        }
        // Holds for a name whose version-4 chunk lines were not followed by an accepted large-file
        // line.
        if (!IsHexDigit(record->fileId[0])) {
            CondemnName(name, "NoParseMeta",
                        " - NeverParsedMetaLineFromQvDone - AfterQvdoneLargeFileAnalysis: ",
                        nullptr, "unknown");
            return;
        }
        if (record->highestSeq < 0) {
            CondemnName(
                name, "NoChunksSeen",
                " - NotOneChunkSeenAfterLastMetaLineFromQvDone - AfterQvdoneLargeFileAnalysis: ",
                nullptr, "unknown");
            return;
        }
        // Size -1 means that chunks were seen but no large-file line has closed them, so the
        // number to expect is unknown and the name is left alone.
        if (record->size <= 0) {
            return;
        }
        // Rounds up, so a partly filled last chunk counts: 21000000 bytes give 3 chunks, while
        // exactly 20971520 give 2.
        int64_t chunks = (record->size + kChunkBytes - 1) / kChunkBytes;
        QvString details;
        // Chunk numbers start at 0, so 3 chunks need a highest number of at least 2. The slot
        // count is tested as well because the loop reads that many slots.
        if (record->slots != nullptr && record->highestSeq >= chunks - 1 &&
            record->slotCount >= chunks) {
            for (int64_t i = 0; i < chunks; ++i) {
                unsigned char first = static_cast<unsigned char>(record->slots[i * kSlotBytes]);
                // A stored date-time begins with the "2" of its year. An empty slot gives 0 and an
                // expired one gives "x", reported as 0x78; both mean that the file could not be
                // put together again.
                if (first == '2') {
                    continue;
                }
                if (first != 0) {
                    details.Format(" - BadBadBadChunkRecord hexAsciiVal=0x%02x - "
                                   "AfterQvdoneLargeFileAnalysis: ",
                                   first);
                } else {
                    details.Set(" - MissingChunkRecord - AfterQvdoneLargeFileAnalysis: ");
                }
                details.AppendFormat("chunkSeq=%lld, highestChunkSeqSeen=%d, fileIdOfLargeFile=%s, "
                                     "dateTimeOfLargeFile=%s, ",
                                     static_cast<long long>(i), record->highestSeq, record->fileId,
                                     record->dateTime);
                CondemnName(name, "MissChunk", "", &details, "unknown");
                // One missing chunk condemns the whole name, so the remaining slots need no look.
                return;
            }
            return;
        }
        // Reached only when a condition above failed. The order of these tests decides which
        // reason is reported.
        if (record->slots == nullptr) {
            CondemnName(name, "NullChunkRec",
                        " - NullArrayOfChunkRecords - AfterQvdoneLargeFileAnalysis: ", nullptr,
                        "unknown");
        } else if (record->highestSeq < chunks - 1) {
            details.Format("totNumChunk=%lld, highestChunkSeqSeen=%d, ",
                           static_cast<long long>(chunks), record->highestSeq);
            CondemnName(name, "NotEnoughSeen",
                        " - NotEnoughChunkRecordsSeen - AfterQvdoneLargeFileAnalysis: ", &details,
                        "unknown");
        } else {
            details.Format("totNumChunk=%lld, numChunkAllocated=%d, ",
                           static_cast<long long>(chunks), record->slotCount);
            CondemnName(name, "NotEnoughAlloc",
                        " - NotEnoughChunkRecordsAllocated - AfterQvdoneLargeFileAnalysis: ",
                        &details, "unknown");
        }
    }

    // This table and metaKeys_ serve as sets: the stored 1 is a mere mark, so they have no
    // function to free values. largeFiles_ owns its records and frees them through
    // FreeLargeFileRecord.
    QvHashTable names_{10000, nullptr};
    QvHashTable metaKeys_{10000, nullptr};
    QvHashTable largeFiles_{100000, FreeLargeFileRecord};
    QvString reasonTag_;
    QvString clusterText_;
    int64_t mismatchCount_ = 0;
    QvString reportPath_;
    QvString today_;
    QvString simpleName_;
    const QvString unknownFileId_{kUnknownFileId};
    QvString fileId_, storedId_, chunkId_, eventTime_, storedTime_;
    QvString seqText_, dedup_, chunkField_, bytes_, fileName_;
};

// The expire-line cleanup: comments out expire lines without a plus line
// of their stored copy before them. False when the phase ended early.
bool CleanUpExpireLines(const QvStringVector* files) {
    // One set serves all files, because a copy is often expired in a later done file than the one
    // that recorded it.
    QvHashTable plusKeys(10000000, nullptr);
    bool modifiedAny = false;
    int64_t start = GetCurrentGmtMillis();
    constexpr char kErrorHead[] = "ERROR: InternalConsistencyCheckOfQvDone - ";
    QvString nameId, storedId, chunkId, eventTime, storedTime;
    QvString line;
    QvString content;
    for (int32_t i = 0; i < files->GetCount(); ++i) {
        const QvString* path = files->GetAt(i);
        QvDoneFileLineReader reader;
        QvString error;
        if (!reader.Open(path, QvDoneFileLineReader::kPassCacheSize, &error)) {
            QvLogPrintf("ERROR: %s BAILING OUT, could not QvOpenFileReadOnly Vkk, err=%s, "
                        "filename=%s",
                        kName, error.GetCStr(), path->GetCStr());
            // Only a file seen to be empty is deleted: one whose size could
            // not be read may hold records, and counts as not empty.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
            if (facts == QvReadOutcome::kUnreadable || size != 0) {
                QvLogPrintf("ERROR: %s BAILING OUT, file was not zero length, filename=%s", kName,
                            path->GetCStr());
            } else if (facts == QvReadOutcome::kRead) {
                QvLogPrintf("ERROR: %s BAILING OUT, file_is_zero length so deleting, filename=%s",
                            kName, path->GetCStr());
                QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
            }
            // A file that cannot be opened ends the phase. Its plus lines would be unknown, and
            // expire lines in later files would wrongly be commented out. Files rewritten before
            // this point stay rewritten.
            return false;
        }
        // The file's new text is gathered from all its lines, changed or not, but is written only
        // when at least one of them was changed.
        content.Clear();
        bool modified = false;
        while (reader.ReadLine(&line)) {
            int32_t length = line.GetLength();
            char version = line.GetCharAt(0);
            const char* marker = nullptr;
            if (version == qvdone::kComment) {
                // copied below
            } else if (length < kMinimumLength) {
                QvLogPrintf("%sbad_line_Xa too short, commenting out and continuing: %s",
                            kErrorHead, line.GetCStr());
                // A marked line is kept as a comment rather than dropped, so its text can still be
                // read in the file.
                marker = "_purge_Xa_";
            } else if (version == qvdone::kVersion5 && length < qvdone::kVersion5MinimumLength) {
                QvLogPrintf("%sbad line vers_Xb, commenting_Xb and continuing: %s", kErrorHead,
                            line.GetCStr());
                marker = "_purge_Xb_";
            } else if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
                QvLogPrintf("%sbad line vers_Xhi, qv_doneName=%s, commenting_Xhi and continuing: "
                            "%s",
                            kErrorHead, path->GetCStr(), line.GetCStr());
                marker = "_purge_Xhi_";
            } else {
                char instruction = line.GetCharAt(qvdone::kInstructionOffset);
                char chunkType = line.GetCharAt(version == qvdone::kVersion5
                                                    ? qvdone::kChunkTypeOffset
                                                    : qvdone::kV4ChunkTypeOffset);
                // These lines are copied as they stand and neither add a key nor use one up. That
                // includes plus and expire lines that carry the dedup hint or belong to a large
                // file's own entry.
                bool unexamined = instruction == qvdone::kLargeFile ||
                                  instruction == qvdone::kMinus || instruction == qvdone::kDedup ||
                                  instruction == qvdone::kGovernance ||
                                  instruction == qvdone::kExpireZ ||
                                  line.GetCharAt(qvdone::kHintsOffset) == qvdone::kHintDedup ||
                                  chunkType == qvdone::kChunkLargeFile;
                if (!unexamined) {
                    if (instruction != qvdone::kPlus && instruction != qvdone::kExpire) {
                        QvLogPrintf("%sbad line vers_Xd, BAILING_OUT on this because we do not "
                                    "understand: %s",
                                    kErrorHead, line.GetCStr());
                        // An unknown instruction ends the phase before this file is rewritten, so
                        // the file stays as it was.
                        return false;
                    }
                    FastParse_qvdone_LineForThreeFileIds(&line, version, instruction, chunkType,
                                                         &nameId, &storedId, &chunkId, &eventTime,
                                                         &storedTime);
                    // Plus and expire lines meet in a key made of the stored copy's id and time,
                    // such as "0000000000000c01_20240101010101". A key of another length is logged
                    // and its line is kept, since nothing can be concluded from it.
                    QvString key(&storedId);
                    key.AppendChar('_');
                    key.Append(&storedTime);
                    if (key.GetLength() != qvdone::kVersionKeyLength) {
                        QvLogPrintf("%sbad_len_missing_fileid_datetime_Yj, should not occur: %s, "
                                    "full_line: %s",
                                    kErrorHead, key.GetCStr(), line.GetCStr());
                    } else if (instruction == qvdone::kPlus) {
                        if (plusKeys.ContainsKey(key.GetCStr())) {
                            QvLogPrintf("%sbad double_plus_fileid_datetime_Xe, should not occur: "
                                        "%s, full_line: %s",
                                        kErrorHead, key.GetCStr(), line.GetCStr());
                        }
                        plusKeys.Insert(key.GetCStr(), reinterpret_cast<void*>(1));
                    } else if (plusKeys.ContainsKey(key.GetCStr())) {
                        // An expire line uses its plus line up. A second expiry of the same copy
                        // then finds no key and is commented out, unless a new plus line came in
                        // between.
                        plusKeys.Remove(key.GetCStr());
                    } else {
                        QvLogPrintf("%spurge_Xg_no_orig_file_ vers_Xg, qv_doneName=%s, "
                                    "commenting_Xg and continuing: %s",
                                    kErrorHead, path->GetCStr(), line.GetCStr());
                        marker = "_purge_Xg_no_orig_file_";
                    }
                }
            }
            if (marker == nullptr) {
                content.Append(&line);
                content.AppendChar('\n');
            } else {
                AppendCommentedOutLine(&content, &line, marker, nullptr);
                modified = true;
            }
        }
        // The gathered text lacks whatever was not read. Writing it back would cut the file's end
        // off, so the phase stops with this file unchanged.
        if (reader.StoppedEarly()) {
            return false;
        }
        // The call stands on the left of the "||" on purpose: with the flag first, a file already
        // modified would skip the call and lose its unfinished last line.
        modified = AppendUnfinishedLastLine(&reader, &content, kName) || modified;
        // The reader lets go of the file before the swap puts a new one in its place.
        reader.Close();
        if (!modified) {
            continue;
        }
        // A done file of zero length is taken as holding nothing and is deleted by both passes, so
        // a comment line is written instead.
        if (content.IsEmpty()) {
            content.Set("# InternalConsistencyCheckOfQvDone_x_mod\n");
        }
        QvString tmpPath(path);
        tmpPath.Append(qvdone::kTemporarySuffix);
        QvDoneSwapResult result = SwapInRewrittenDoneFile(path, &content);
        if (result == QvDoneSwapResult::kWriteFailed) {
            QvLogPrintf("ERROR: %s - could not write tmp qv_done_ file so bailing: %s", kName,
                        tmpPath.GetCStr());
            // The old file is still in place when the write failed, and its keys have been
            // collected, so the next files can be handled as usual.
            continue;
        }
        if (result == QvDoneSwapResult::kMoveFailed) {
            QvLogPrintf("ERROR: %s - could not swap in tmp qv_done_ file so BAILING_OUT: %s",
                        kName, tmpPath.GetCStr());
            // After a failed swap the state of the done file is uncertain, so no further file is
            // touched.
            return false;
        }
        QvLogPrintf("%s - successfully tweaked_for_x qv_done_ file: %s", kName, path->GetCStr());
        AddFakeBloatLinesToQvDoneFile(path, 1);
        modifiedAny = true;
        QvLogPrintf("%s - x_char_cleanup phase, modified qv_done: %s", kName, path->GetCStr());
    }
    QvLogPrintf("%s - ending_x_char_cleanup phase, %s, it took x_totMilliSec=%lld", kName,
                modifiedAny ? "WARNING_for_x_check - we_modified at least one qv_done_ file"
                            : "for_x_check we did not modify any qv_done_ files",
                static_cast<long long>(GetCurrentGmtMillis() - start));
    return true;
}

void WriteSummaryFile(const char* name, const QvString* text) {
    QvString path;
    GetDataFolderPath("qvreports\\", &path);
    path.Append(name);
    // The summary replaces the one from the previous run, unlike the report file, which is
    // appended to.
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&path, text, 1, 3, 100),
                 "a report nobody reads back");
}

}  // namespace

// Has the shape ForEach expects of a callback; userData carries the label printed before the
// number and the key.
void LogHashKeyBeforePurge(const char* key, void* value, void* userData) {
    (void)value;
    ++g_logHashKeyCounter;
    QvLogPrintf("%s %lld %s", userData != nullptr ? static_cast<const char*>(userData) : "",
                static_cast<long long>(g_logHashKeyCounter), key != nullptr ? key : "");
}

// Called once before both listings, so the numbers run on from the file names into the large-file
// keys.
void ResetLogHashKeyBeforePurgeCounter() { g_logHashKeyCounter = 0; }

void InternalConsistencyCheckOfQvDone(QvLockHandle* lock) {
    QvLogPrintf("%s - Entering", kName);
    int64_t start = GetCurrentGmtMillis();
    QvString marker;
    GetDataFolderPath("qvreports\\qvstat_lastcheck_qvdone_issues.dat", &marker);
    if (PassRanWithinPeriod(&marker, kPeriodMillis)) {
        QvLogPrintf("%s - ran within within the last three days, so skip this time.", kName);
        return;
    }
    // The marker is written before the work starts, so a run that ends early also waits out the
    // three days before the next attempt.
    WritePassMarkerNow(&marker);
    QvStringVector files;
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLogPrintf("ERROR: %s - the qv_done files could not be listed, so nothing is checked",
                    kName);
        return;
    }
    if (files.GetCount() == 0) {
        QvLogPrintf("%s - no qv_done files so returning", kName);
        return;
    }
    // Without this computer's host GUID and cluster number as the install
    // file holds them, the prefix would match no line and condemn every
    // name: the cluster-and-host test is left out then.
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvString ownPrefix;
    const bool prefixKnown = QvUiUtil::Get9DigitClusterPrefixHguidStr(&ownPrefix);
    // The prefix contains part of the host GUID, so a placeholder or wrongly sized GUID makes it
    // useless even when the prefix itself has nine characters.
    bool testPrefix = !hguid.Equals(qvdone::kPlaceholderHostGuid) &&
                      hguid.GetLength() == qvdone::kHostGuidLength &&
                      ownPrefix.GetLength() == qvdone::kClusterPrefixLength;
    if (!testPrefix) {
        QvLogPrintf("ERROR: %s - no usable host GUID of this computer (hguid=%s, prefix=%s), so "
                    "not testing the cluster_plus_hguid of the lines",
                    kName, hguid.GetCStr(), ownPrefix.GetCStr());
    } else if (!prefixKnown) {
        testPrefix = false;
        QvLogPrintf("ERROR: %s - the cluster number of this computer could not be read from "
                    "qvinstall.xml (prefix=%s), so not testing the cluster_plus_hguid of the lines",
                    kName, ownPrefix.GetCStr());
    }

    ConsistencyRun run;
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        if (!run.ScanFile(files.GetAt(i), testPrefix, &ownPrefix)) {
            // Leaves before the purge and the expire-line cleanup: conclusions drawn from only
            // some of the files must not remove lines.
            return;
        }
    }
    // Has to wait for the last file, because chunks and deletions of one name may be spread over
    // several done files.
    run.AnalyseLargeFiles();

    if (!run.ClusterMismatchText().IsEmpty()) {
        WriteSummaryFile("qvstat_cluster_plus_inconsist.txt", &run.ClusterMismatchText());
        QvLogPrintf("ERROR: %s - cluster_plus_hguid_NOT_consistent: %s", kName,
                    run.ClusterMismatchText().GetCStr());
    } else {
        QvLogPrintf("%s - good - cluster_plus_hguid all consistent.", kName);
    }
    QvHashTable& names = run.CondemnedNames();
    QvHashTable& metaKeys = run.CondemnedMetaKeys();
    if (names.GetCount() > 0 || metaKeys.GetCount() > 0) {
        QvLogPrintf("%s - INCONSISTENT_QV_DONE - found %d filenames and %d meta lines we are going "
                    "to remove from qv_done file, milliSecSoFar=%lld",
                    kName, names.GetCount(), metaKeys.GetCount(),
                    static_cast<long long>(GetCurrentGmtMillis() - start));
        // Builds one line from the date and the parts that apply, for example
        // "20240101_3_MissChunk_2_InvalidMetaNoChild".
        QvString summary;
        GetGmtDateStr(&summary);
        if (names.GetCount() > 0) {
            summary.AppendFormat("_%d_%s", names.GetCount(), run.ReasonTag().GetCStr());
        }
        if (metaKeys.GetCount() > 0) {
            summary.AppendFormat("_%d_InvalidMetaNoChild", metaKeys.GetCount());
        }
        WriteSummaryFile("qvstat_last_qv_done_inconsist.txt", &summary);
        ResetLogHashKeyBeforePurgeCounter();
        static const char kLabel[] =
            "AboutToCallPurgeFileNames_from_InternalConsistencyCheckOfQvDone_MostlyAroundLargeFiles";
        static const char kMetaLabel[] =
            "AboutToCallPurgeFileNames_from_InternalConsistencyCheckOfQvDone_MostlyAroundLargeFiles_"
            "Meta";
        if (names.GetCount() > 0) {
            names.ForEach(LogHashKeyBeforePurge, const_cast<char*>(kLabel));
        }
        if (metaKeys.GetCount() > 0) {
            metaKeys.ForEach(LogHashKeyBeforePurge, const_cast<char*>(kMetaLabel));
        }
        // Both sets go into a single call; the names and the single versions were written to the
        // log above, before their lines are removed.
        PurgeFileNamesFromAllQvDoneFiles(&names, &metaKeys, nullptr, lock);
    } else {
        QvLogPrintf("%s - SUCCESS - qv_done_ all healthy", kName);
    }
    QvLogPrintf("Almost_done_with_%s - totMilliSec=%lld", kName,
                static_cast<long long>(GetCurrentGmtMillis() - start));
    QvLogPrintf("%s - starting_x_char_cleanup phase", kName);
    // Runs even when nothing was condemned. It comes after the purge so that its keys are built
    // from the lines that remain.
    if (CleanUpExpireLines(&files)) {
        QvLogPrintf("Leaving_%s - totMilliSec=%lld", kName,
                    static_cast<long long>(GetCurrentGmtMillis() - start));
    }
}
