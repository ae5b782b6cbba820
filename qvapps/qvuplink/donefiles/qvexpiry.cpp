// The rollback-aware expiry passes.
#include "donefiles/qvexpiry.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "donefiles/qvdonepasses.h"
#include "donefiles/qvexpiryreports.h"
#include "donelines/qvdonefileappend.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "donelines/qvdonelines.h"
#include "donelines/qvdonelinev4.h"
#include "donelines/qvdoneperiodnames.h"
#include "fileids/qvfileids.h"
#include "fileids/qvlargefilechunkids.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "qvversion.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Works out which stored file versions have left the retention window and turns each into an
// expire line. Both passes start in StartRun, fill ExpiryRun's keep table with version keys, add
// the sources of kept deduplicated versions, then walk the done files again and collect '+' lines
// whose key is not kept. The first pass fills keep through KeepByWindow, the second through
// DoneHashesLoader. That order is fixed, because a version missing from keep when
// FindVersionsToExpire runs is treated as expired. Only the first pass appends lines to a done
// file and renews the rollback statistics; the second just saves its lines to the reports.
constexpr char kOld[] = "RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter";
constexpr char kNew[] = "RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter_New";
constexpr char kStep1[] = "RollbackExpireStep1_LoadHashAHashBFromQvDoneVer5";
// The size of one large-file chunk, 10 MiB; ChunkCount divides by it to learn how many chunk
// numbers a file size implies.
constexpr int64_t kChunkBytes = 10485760;
// Upper bound for the chunk loops, so that a corrupt size field cannot make them run on. Chunk
// numbers up to this bound (hex 186a0) still fit the five digits ChunkKey writes.
constexpr int64_t kMaxChunks = 100000;
// Three days, in milliseconds.
constexpr int64_t kZStatsPeriodMillis = 259200000;
// Windows of this many days or fewer bypass both the once-a-day marker and the test for done files
// older than 30 days, so such a run goes ahead whenever it is called.
constexpr int kTestWindowDays = 24;
// The shortest version-4 line KeepDedupSources accepts; the other walks pass
// qvdone::kV4MinimumLength instead.
constexpr int32_t kV4MinimumForDedup = 179;
// Takes the place of a name file id that the index does not hold. It is 16 characters like a real
// id, because ComposeExpireBlock copies that field by fixed length and a shorter text would pull
// in the next field.
constexpr char kNoFileId[] = "---fail-find----";

// Frees the values of tables that own a QvString per entry. Tables used as plain sets store the
// number 1 cast to a pointer and must be given nullptr here instead.
void FreeQvStringValue(void* value) { delete static_cast<QvString*>(value); }

// The fields of one done line the passes read.
struct ParsedLine {
    // These four are read straight from fixed offsets, while the strings below are filled by the
    // field parser. One ParsedLine is reused for many lines, so its contents hold only until the
    // next Parse.
    char version = 0;
    char kind = 0;
    char hint = 0;
    char chunkType = 0;
    QvString nameId, storedId, chunkId, eventTime, storedTime;

    // The version has to be read first, since it decides at which offset the chunk type stands,
    // and the field parser in turn needs version, kind and chunk type.
    void Parse(const QvString* line) {
        version = line->GetCharAt(0);
        kind = line->GetCharAt(qvdone::kInstructionOffset);
        hint = line->GetCharAt(qvdone::kHintsOffset);
        chunkType = line->GetCharAt(version == qvdone::kVersion5 ? qvdone::kChunkTypeOffset
                                                                 : qvdone::kV4ChunkTypeOffset);
        FastParse_qvdone_LineForThreeFileIds(line, version, kind, chunkType, &nameId, &storedId,
                                             &chunkId, &eventTime, &storedTime);
    }
    // The line's own version key: the chunk file id, else the name's, else
    // the stored copy's id (the first of 16 characters), "_", the event time.
    void VersionKey(QvString* key) const {
        // An id counts as present only at its full length, so an empty field or a short
        // placeholder falls through to the next choice. A chunk line is therefore keyed by its
        // chunk and not by the large file it belongs to.
        const QvString* id = chunkId.GetLength() == qvdone::kFileIdLength ? &chunkId
                             : nameId.GetLength() == qvdone::kFileIdLength ? &nameId
                                                                            : &storedId;
        key->Set(id);
        key->AppendChar('_');
        key->Append(&eventTime);
    }
    // The key of the version that holds the content: the line's stored id and stored time.
    // KeepDedupSources uses it to reach the source of a deduplicated line, and
    // FindVersionsToExpire to look a '+' line up in keep, so it has to be spelled exactly like the
    // keys VersionKey builds.
    void StoredKey(QvString* key) const {
        key->Set(&storedId);
        key->AppendChar('_');
        key->Append(&storedTime);
    }
};

// The shared state of one run of either pass.
struct ExpiryRun {
    // Goes into the log lines; it points at one of the constants above and is not owned.
    const char* name = kOld;
    // Set for the second pass, which must leave the markers and the done files' lines as they are;
    // the shared functions test it before each such write.
    bool isNew = false;
    int days = 30;
    QvString runTime;
    // The run time minus the window, as date-time text; ExpiryRun::Older compares event times with
    // it.
    QvString cutoff;
    QvString uxe;
    // True when the current history setting ends in "z". Expire lines are then written with the z
    // kind, and earlier z lines count as already expired.
    bool zMode = false;
    // Listed once in StartRun, so the walks of one run go over the same files in the same order.
    // The order matters, because later lines override earlier ones.
    QvStringVector files;
    QvString hguid;
    QvString cluster;
    // A set of version keys (id, "_", time) that must not expire. Only presence counts; the values
    // are the number 1 and are not freed.
    QvHashTable keep{400000, nullptr};
    // Version key to the record ComposeExpireRecord built for it. The table owns the records.
    QvHashTable expire{100000, FreeQvStringValue};
    // 24 characters starting at "uxe", taken from the last matching governance line; stays empty
    // when the walk meets none.
    QvString latestInstruction;
    QvString instructionFile;
    // The name to file id index, loaded on first need (version-4 chunks).
    QvHashTable* nameIndex = nullptr;
    // Filled by the same call that returns nameIndex and kept for as long as the index is.
    char* nameIndexBuffer = nullptr;

    // The index goes before the buffer that was handed out with it. Both are still null in a run
    // that never needed the index, and deleting or freeing null does nothing.
    ~ExpiryRun() {
        delete nameIndex;
        free(nameIndexBuffer);
    }

    void LogError(const char* code, const QvString* line) const {
        QvLogPrintf("ERROR: %s - %s, skipping and continuing: %s", name, code, line->GetCStr());
    }
    // Date-time text of fixed width with the year first sorts in time order, so a string
    // comparison is enough. A time equal to the cut-off is not older and stays inside the window.
    bool Older(const ParsedLine& parsed) const {
        return QvStrcmp(parsed.eventTime.GetCStr(), cutoff.GetCStr()) < 0;
    }
};

// The length and version checks the passes share: true when the line takes
// part; comment lines are skipped silently, malformed ones with a log line.
bool LineTakesPart(const ExpiryRun& run, const QvString* line, const char* tooShort,
                   const char* otherVersion, const char* cutVersion5, int32_t v4Minimum) {
    int32_t length = line->GetLength();
    char version = line->GetCharAt(0);
    // This test comes before the one for comment lines, so a very short comment line is logged as
    // too short, while a longer one is passed over without a word.
    if (length <= qvdone::kAnyVersionTooShort) {
        run.LogError(tooShort, line);
        return false;
    }
    if (version == qvdone::kComment) {
        return false;
    }
    if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
        run.LogError(otherVersion, line);
        return false;
    }
    // The minimum depends on the version, and a line below it is dropped because the passes go on
    // to read fields at fixed offsets. The one message text serves both versions.
    if ((version == qvdone::kVersion5 && length < qvdone::kVersion5MinimumLength) ||
        (version == qvdone::kVersion4 && length < v4Minimum)) {
        run.LogError(cutVersion5, line);
        return false;
    }
    return true;
}

enum class Walk { kDone, kFailed };

// Calls take(line, path) for every line of every done file, in list order.
// A done file that cannot be opened is deleted when it is seen to be empty;
// one that is not, or could not be looked at, or a read that stops early,
// fails the walk.
template <typename Take>
Walk ForEachDoneLine(const ExpiryRun& run, const char* logName, Take&& take) {
    // Reused for each line: a callback gets a pointer whose text the next read replaces, so it
    // must copy what it wants to keep. The path stays valid as long as run.files.
    QvString line;
    QvString error;
    for (int32_t i = 0; i < run.files.GetCount(); ++i) {
        const QvString* path = run.files.GetAt(i);
        QvDoneFileLineReader reader;
        if (!reader.Open(path, QvDoneFileLineReader::kPassCacheSize, &error)) {
            QvLogPrintf("WARNING: %s, could not QvOpenFileReadOnly, err=%s, filename=%s", logName,
                        error.GetCStr(), path->GetCStr());
            // Only a file seen to be empty is deleted: one whose size could
            // not be read may hold records, and counts as not empty.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
            // A file that went away after the listing has nothing left to read and does not fail
            // the walk.
            if (facts == QvReadOutcome::kMissing) {
                continue;
            }
            if (facts == QvReadOutcome::kRead && size == 0) {
                QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
                continue;
            }
            QvLogPrintf("ERROR: %s, file was not zero length, filename=%s", logName,
                        path->GetCStr());
            return Walk::kFailed;
        }
        // The callback cannot end the walk. Callers that want to stop set a flag of their own and
        // ignore the remaining lines.
        while (reader.ReadLine(&line)) {
            take(&line, path);
        }
        // ReadLine gives false both at the end of a file and on a read that broke off; this tells
        // the two apart. Lines delivered before the break have already changed the caller's
        // tables, so after kFailed those tables are incomplete and must not be used to decide what
        // expires.
        if (reader.StoppedEarly()) {
            return Walk::kFailed;
        }
    }
    return Walk::kDone;
}

// The chunk key of a large file's chunk number: "5_", 5 hex digits, TAB,
// the large file's name.
void ChunkKey(int64_t number, const QvString* largeFileName, QvString* key) {
    key->Format("5_%05" PRIx64 "\t", static_cast<uint64_t>(number));
    key->Append(largeFileName);
}

// Rounds up: 0 bytes give 0 chunks, 10485760 give 1, 10485761 give 2, and 25000000 give 3.
int64_t ChunkCount(int64_t size) { return (size + kChunkBytes - 1) / kChunkBytes; }

// Pass A of the first pass: the keep set and the newest versions older than
// the window.
bool KeepByWindow(ExpiryRun& run, QvHashTable* largeChunkIds) {
    // File or chunk id to the time of its newest version from before the cut-off. Lines are taken
    // in list order and a later line for the same id takes the earlier one's place, so the order
    // of the done files decides what counts as newest.
    QvHashTable latestOld(400000, FreeQvStringValue);
    // Chunk id to the time of the chunk line last seen for it, inside the window or not.
    // Large-file lines read their chunks' times from here, so a chunk line has to come before the
    // large-file line that uses it.
    QvHashTable chunkTimes(100000, FreeQvStringValue);
    // Name ids that have had a large-file line before the cut-off. A '-' line is matched against
    // this set to learn whether chunks have to be dropped along with the name.
    QvHashTable oldLargeFiles(10000, nullptr);
    ParsedLine parsed;
    QvString key, chunkKey, dedup, chunkField, bytes, fileName;
    // Inserts a fresh copy of the time, because each table frees its own values; handing one
    // string to two tables would free it twice.
    auto setTime = [](QvHashTable* table, const QvString* id, const QvString* time) {
        table->Insert(id->GetCStr(), new QvString(time));
    };
    Walk walk = ForEachDoneLine(run, run.name, [&](const QvString* line, const QvString*) {
        if (!LineTakesPart(run, line, "bad line too short", "bad line versG", "bad line versGxTy",
                           qvdone::kV4MinimumLength)) {
            return;
        }
        char kind = line->GetCharAt(qvdone::kInstructionOffset);
        // Expire and governance lines store no version, so they say nothing about what the window
        // must keep.
        if (kind == qvdone::kGovernance || kind == qvdone::kExpire || kind == qvdone::kExpireZ) {
            return;
        }
        parsed.Parse(line);
        bool stored = kind == qvdone::kLargeFile || kind == qvdone::kPlus || kind == qvdone::kDedup;
        if (!stored && kind != qvdone::kMinus) {
            run.LogError("bad line instruction char", line);
            return;
        }
        // The four strings are shared by successive lines. When parsing fails, name and size are
        // cleared so that this line is not handled with those of the line before it.
        if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(line, &dedup, &chunkField,
                                                                          &bytes, &fileName)) {
            fileName.Clear();
            bytes.Clear();
        }
        if (!run.Older(parsed)) {
            // A deletion inside the window does not release the last version from before it: at
            // the cut-off the file still existed, and a rollback to that moment needs it.
            if (kind == qvdone::kMinus) {
                return;
            }
            // Versions inside the window are kept as soon as they are seen, whatever follows them.
            // For a large-file line this happens before its size is checked, so its own key is
            // kept even if its chunks cannot be worked out.
            parsed.VersionKey(&key);
            run.keep.Insert(key.GetCStr(), reinterpret_cast<void*>(1));
            if (parsed.chunkType == qvdone::kChunkPiece) {
                setTime(&chunkTimes, &parsed.chunkId, &parsed.eventTime);
            } else if (parsed.chunkType == qvdone::kChunkLargeFile) {
                if (bytes.IsEmpty()) {
                    QvLogPrintf("ERROR: %s - corrupted qv_done_ line with large file meta: %s",
                                run.name, line->GetCStr());
                    return;
                }
                int64_t count = ChunkCount(bytes.ToInt64(0));
                if (count > kMaxChunks) {
                    QvLogPrintf("ERROR: %s - Z_A_TOO_MANY_CHUNKS, line: %s", run.name,
                                line->GetCStr());
                    count = kMaxChunks;
                }
                // Keeps the chunk versions this large-file version is made of, with each chunk's
                // own time. With a 30-day window, a chunk stored 40 days ago and still used by a
                // version 5 days old is kept here under its 40-day-old time; judged by its own age
                // alone it could expire.
                for (int64_t n = 0; n < count; ++n) {
                    ChunkKey(n, &fileName, &chunkKey);
                    void* chunkId = nullptr;
                    if (!largeChunkIds->Lookup(chunkKey.GetCStr(), &chunkId)) {
                        QvLogPrintf("ERROR: %s - H_NO_CHUNK_FILE_ID, chunk=%" PRId64 ", line: %s",
                                    run.name, n, line->GetCStr());
                        // A number without an id in the index ends the search, whereas a chunk
                        // with an id but no time seen yet is only passed over, so the chunks after
                        // it are still kept.
                        break;
                    }
                    void* time = nullptr;
                    if (!chunkTimes.Lookup(static_cast<const char*>(chunkId), &time)) {
                        QvLogPrintf("ERROR: %s - F_bad_order, chunk=%" PRId64 ", line: %s",
                                    run.name, n, line->GetCStr());
                        continue;
                    }
                    key.Set(static_cast<const char*>(chunkId));
                    key.AppendChar('_');
                    key.Append(static_cast<QvString*>(time));
                    run.keep.Insert(key.GetCStr(), reinterpret_cast<void*>(1));
                }
            }
            return;
        }
        // Recorded before the lookup below, so that a large-file line already finds itself in the
        // set.
        if (parsed.chunkType == qvdone::kChunkLargeFile) {
            oldLargeFiles.Insert(parsed.nameId.GetCStr(), reinterpret_cast<void*>(1));
        }
        bool largeFile = oldLargeFiles.ContainsKey(parsed.nameId.GetCStr());
        // Deleted before the cut-off: the name and its chunks leave the table, and nothing from
        // before the window is kept through it unless a later line stores the file again.
        if (kind == qvdone::kMinus) {
            latestOld.Remove(parsed.nameId.GetCStr());
            // The loop does not rely on a size from the '-' line; it counts up from chunk 0 until
            // the index has no id for the next number.
            for (int64_t n = 0; largeFile && n <= kMaxChunks; ++n) {
                ChunkKey(n, &fileName, &chunkKey);
                void* chunkId = nullptr;
                if (!largeChunkIds->Lookup(chunkKey.GetCStr(), &chunkId)) {
                    break;
                }
                latestOld.Remove(static_cast<const char*>(chunkId));
            }
            return;
        }
        // An old chunk line only leaves its time behind. Whether the chunk is kept is settled by
        // the large-file line that follows, or by one inside the window.
        if (parsed.chunkType == qvdone::kChunkPiece) {
            setTime(&chunkTimes, &parsed.chunkId, &parsed.eventTime);
            return;
        }
        setTime(&latestOld, &parsed.nameId, &parsed.eventTime);
        if (!largeFile) {
            return;
        }
        int64_t count = ChunkCount(bytes.ToInt64(0));
        if (count > kMaxChunks) {
            QvLogPrintf("ERROR: %s - Z_B_TOO_MANY_CHUNKS, line: %s", run.name, line->GetCStr());
            count = kMaxChunks;
        }
        // Runs past the count the size gives, for as long as the index has an id and a time was
        // seen. With 25000000 bytes the count is 3: chunks 0 to 2 are expected and a missing time
        // among them is logged, while chunk 3 is remembered too if its time is known and otherwise
        // ends the loop quietly.
        for (int64_t n = 0; n <= kMaxChunks; ++n) {
            ChunkKey(n, &fileName, &chunkKey);
            void* chunkId = nullptr;
            if (!largeChunkIds->Lookup(chunkKey.GetCStr(), &chunkId)) {
                break;
            }
            void* time = nullptr;
            if (chunkTimes.Lookup(static_cast<const char*>(chunkId), &time)) {
                QvString chunkIdText(static_cast<const char*>(chunkId));
                setTime(&latestOld, &chunkIdText, static_cast<QvString*>(time));
            } else if (n >= count) {
                break;
            } else {
                QvLogPrintf("ERROR: %s - C2_bad order in qv_done_ file %s", run.name,
                            line->GetCStr());
            }
        }
    });
    // With part of the lines unread, keep would lack versions that are still needed, and the later
    // walk would expire them.
    if (walk == Walk::kFailed) {
        return false;
    }
    // Merged only after the last line, because until then a later '-' line or a newer old version
    // can still change an entry. What is left is the state of each file as it stood at the
    // cut-off.
    latestOld.ForEach(
        [](const char* id, void* time, void* keep) {
            QvString key(id);
            key.AppendChar('_');
            key.Append(static_cast<QvString*>(time));
            static_cast<QvHashTable*>(keep)->Insert(key.GetCStr(), reinterpret_cast<void*>(1));
        },
        &run.keep);
    return true;
}

// Pass B: a kept deduplicated version keeps the version whose content it
// shares.
bool KeepDedupSources(ExpiryRun& run) {
    ParsedLine parsed;
    QvString key;
    // Needs the keep set of the earlier step to be complete, since a deduplicated line counts only
    // if its own version is in it. Skipping this walk would let the stored copy expire while a
    // kept version still depends on its content.
    Walk walk = ForEachDoneLine(run, run.name, [&](const QvString* line, const QvString*) {
        if (!LineTakesPart(run, line, "bad DUPLICATE line too short", "bad line versHkk",
                           "bad line versHjj", kV4MinimumForDedup)) {
            return;
        }
        if (line->GetCharAt(qvdone::kHintsOffset) != qvdone::kHintDedup ||
            line->GetCharAt(qvdone::kInstructionOffset) == qvdone::kGovernance) {
            return;
        }
        parsed.Parse(line);
        // The chunk lines of a large file are tested one by one, each with a source of its own, so
        // the large-file line adds nothing here.
        if (parsed.chunkType == qvdone::kChunkLargeFile) {
            return;
        }
        parsed.VersionKey(&key);
        if (!run.keep.ContainsKey(key.GetCStr())) {
            return;
        }
        // The source is kept whatever its age. For example, a version inside the window that
        // shares content stored long before the cut-off adds that old copy's key to keep.
        parsed.StoredKey(&key);
        run.keep.Insert(key.GetCStr(), reinterpret_cast<void*>(1));
    });
    return walk == Walk::kDone;
}

// Loads the name to file id index for version-4 chunk lines; false when it
// cannot be had.
bool LoadNameIndex(ExpiryRun& run) {
    // Loaded at most once per run; later version-4 chunk lines reuse the index.
    if (run.nameIndex != nullptr) {
        return true;
    }
    int64_t bytes = 0;
    run.nameIndex = GetFileNameToQvFileIdHash(&run.nameIndexBuffer, &bytes);
    // A result of fewer than 10 bytes is treated like none at all, since name ids looked up in it
    // would come out as failures.
    if (run.nameIndex == nullptr || bytes < 10) {
        QvLogPrintf("ERROR: Inside %s - GetFileNameToQvFileIdHash returned NULL or "
                    "numBytesInFileIdDatBuf=%lld, is too small so exiting",
                    run.name, static_cast<long long>(bytes));
        return false;
    }
    return true;
}

// What became of one line: kSkipped drops that line alone, kNoIndex has to end the pass.
// FindVersionsToExpire returns the same type for the whole walk, where its callers accept nothing
// but kDone.
enum class Conversion { kDone, kSkipped, kNoIndex };

// The expire record of a stored version: chunk type, TAB, sequence, TAB, cvt,
// TAB, name file id, TAB, event time, TAB, the line's tail from its chunk
// file id.
Conversion ComposeExpireRecord(ExpiryRun& run, const QvString* line, const ParsedLine& parsed,
                               QvString* record) {
    const char* text = line->GetCStr();
    // A time of the wrong length is replaced by 14 zeros, so that the field keeps the width
    // ComposeExpireBlock cuts out. A time made of 14 dashes passes unchanged and is recognised
    // there.
    QvString time(parsed.eventTime.GetLength() == qvdone::kDateTimeLength
                      ? parsed.eventTime.GetCStr()
                      : "00000000000000");
    if (parsed.version == qvdone::kVersion5) {
        record->Set(text + qvdone::kChunkTypeOffset, 1);
        record->AppendChar('\t');
        record->Append(text + qvdone::kChunkSequenceOffset, qvdone::kChunkSequenceLength);
        record->AppendChar('\t');
        record->Append(text + qvdone::kCvtOffset, qvdone::kCvtLength);
        record->AppendChar('\t');
        record->Append(text + qvdone::kFileNameFileIdOffset, qvdone::kFileIdLength);
        record->AppendChar('\t');
        record->Append(&time);
        record->AppendChar('\t');
        // Takes the rest of the line, tabs included. It can therefore only be the last field of
        // the record, which ComposeExpireBlock finds after the fifth tab.
        record->Append(text + qvdone::kChunkFileIdOffset);
        return Conversion::kDone;
    }
    QvString nameId;
    QvString tail;
    // For a whole file the id in a version-4 line is the file's own, so it becomes the name id and
    // the chunk field in the tail is just "-".
    if (parsed.chunkType == qvdone::kChunkWhole) {
        nameId.Set(text + qvdone::kV4FileIdOffset, qvdone::kFileIdLength);
        // In a version-4 chunk line the same offset holds the chunk's id instead. The file's own
        // id is not in the line and has to be looked up by name, which is why this branch alone
        // needs the index.
        tail.Set("-\t");
    } else if (parsed.chunkType == qvdone::kChunkPiece) {
        QvString dedup, chunkField, bytes, fileName;
        Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(line, &dedup, &chunkField,
                                                                      &bytes, &fileName);
        if (!LoadNameIndex(run)) {
            return Conversion::kNoIndex;
        }
        void* id = nullptr;
        nameId.Set(run.nameIndex->Lookup(fileName.GetCStr(), &id) ? static_cast<const char*>(id)
                                                                 : kNoFileId);
        tail.Set(qvdone::kChunkFileIdPrefix);
        tail.Append(text + qvdone::kV4FileIdOffset, qvdone::kFileIdLength);
        tail.AppendChar('\t');
    } else {
        run.LogError("bad myTmpChunkType_char_line_vers4", line);
        return Conversion::kSkipped;
    }
    tail.Append(text + qvdone::kV4ByteCountOffsetPlain);
    record->Set(text + qvdone::kV4ChunkTypeOffset, 1);
    record->AppendChar('\t');
    record->Append(text + qvdone::kV4ChunkSequenceOffset, qvdone::kChunkSequenceLength);
    record->AppendChar('\t');
    // Version-4 lines carry the vault and tome digits but no cluster number, so the field is put
    // together with this computer's. It must come out kCvtLength characters long, because
    // ComposeExpireBlock copies exactly that many.
    record->AppendFormat("c%s_v0000", run.cluster.GetCStr());
    record->Append(text + qvdone::kV4VaultLowOffset, qvdone::kV4VaultLowLength);
    record->Append("_t");
    record->Append(text + qvdone::kV4TomeOffset, qvdone::kV4TomeLength);
    record->AppendChar('\t');
    record->Append(&nameId);
    record->AppendChar('\t');
    record->Append(&time);
    record->AppendChar('\t');
    record->Append(&tail);
    return Conversion::kDone;
}

// Pass C: what to expire, and the latest rollback instruction. kNoIndex
// when a version-4 chunk line needed the file-id index and it could not be
// had.
Conversion FindVersionsToExpire(ExpiryRun& run) {
    ParsedLine parsed;
    QvString key;
    QvString governance;
    bool noIndex = false;
    Walk walk = ForEachDoneLine(run, run.name, [&](const QvString* line, const QvString* path) {
        // Once the index has failed, the remaining lines are only read and dropped, as the
        // callback cannot stop the walk itself.
        if (noIndex || !LineTakesPart(run, line, "bad line versI", "bad line versJ",
                                      "bad line versZa, skipping_FF", qvdone::kV4MinimumLength)) {
            return;
        }
        char kind = line->GetCharAt(qvdone::kInstructionOffset);
        // Deletions have already had their effect on keep, so they need no handling here.
        if (kind == qvdone::kMinus) {
            return;
        }
        if (kind == qvdone::kGovernance) {
            // Works on a copy, because the call rewrites its argument in place and the line
            // belongs to the walk.
            governance.Set(line);
            Transmogrify_QvDoneGovernanceLineInPlaceForCompatibility(&governance);
            if (!governance.EndsWith("z_g") && !governance.EndsWith("d_g")) {
                return;
            }
            int32_t at = governance.Find(0, "g_rollback_change_uxe");
            if (at < 0) {
                run.LogError("unhandled XAEWRQHDF", line);
                return;
            }
            // The match begins with 18 characters before "uxe", so the 24 characters taken start
            // at "uxe" itself. Each further instruction overwrites the one before, which leaves
            // the last in file order.
            run.latestInstruction = governance.Substring(at + 18, 24);
            run.instructionFile.Set(path);
            return;
        }
        char chunkType = line->GetCharAt(line->GetCharAt(0) == qvdone::kVersion5
                                              ? qvdone::kChunkTypeOffset
                                              : qvdone::kV4ChunkTypeOffset);
        // Deduplicated lines and large-file lines have no stored copy of their own to expire.
        // Outside z mode, z lines are passed over as well, so versions marked only by them stay in
        // the table and come out again as plain expire lines.
        if (line->GetCharAt(qvdone::kHintsOffset) == qvdone::kHintDedup ||
            chunkType == qvdone::kChunkLargeFile || (kind == qvdone::kExpireZ && !run.zMode)) {
            return;
        }
        parsed.Parse(line);
        parsed.StoredKey(&key);
        // Id, "_" and time must have their full lengths, because ComposeExpireBlock later cuts the
        // key apart at fixed positions.
        if (key.GetLength() != qvdone::kVersionKeyLength) {
            run.LogError("bad line versHmm", line);
            return;
        }
        // Already expired by an earlier run, so the record its '+' line added is taken out again.
        // This depends on the '+' line standing before the expire line; a '+' line after it would
        // add the version anew.
        if (kind == qvdone::kExpire || kind == qvdone::kExpireZ) {
            run.expire.Remove(key.GetCStr());
            return;
        }
        if (kind != qvdone::kPlus) {
            run.LogError("bad line instruction char", line);
            return;
        }
        if (run.keep.ContainsKey(key.GetCStr())) {
            return;
        }
        // The expire table takes ownership at the insert below; on any other outcome the record is
        // deleted here.
        auto* record = new QvString();
        Conversion conversion = ComposeExpireRecord(run, line, parsed, record);
        if (conversion != Conversion::kDone) {
            delete record;
            noIndex = conversion == Conversion::kNoIndex;
            return;
        }
        run.expire.Insert(key.GetCStr(), record);
    });
    // Tested before the result of the walk, so that the first pass can tell a missing index, for
    // which it ends the engine, from a done file that could not be read.
    if (noIndex) {
        return Conversion::kNoIndex;
    }
    return walk == Walk::kDone ? Conversion::kDone : Conversion::kSkipped;
}

// The table's ForEach takes a callback without captures and one data pointer; this carries what
// the callback needs.
struct BlockContext {
    const ExpiryRun* run;
    QvString* block;
    char kind;
};

// One expire line per entry of the expire table, in its order.
void ComposeExpireBlock(const ExpiryRun& run, QvString* block) {
    block->Reserve(1048576, QvString::ReserveMode::Growing);
    BlockContext context{&run, block, run.zMode ? qvdone::kExpireZ : qvdone::kExpire};
    run.expire.ForEach(
        [](const char* key, void* value, void* data) {
            auto* context = static_cast<BlockContext*>(data);
            const QvString* record = static_cast<QvString*>(value);
            QvStringVector fields;
            // chunk type, sequence, cvt, name id, event time, tail
            int32_t starts[6];
            int32_t at = 0;
            for (int i = 0; i < 5; ++i) {
                starts[i] = at;
                at = record->FindChar(at, '\t') + 1;
            }
            starts[5] = at;
            const char* text = record->GetCStr();
            QvString eventTime = record->Substring(starts[4], 14);
            QvString* block = context->block;
            block->AppendFormat("5\t%c\t---\t%s\t4_h%s_f", context->kind,
                                context->run->runTime.GetCStr(), context->run->hguid.GetCStr());
            // Cuts the 31-character key by position: "00000000000000ab_20240131235959" gives the
            // id from 0 to 15, the date 20240131 from 17 and the time 235959 from 25, which come
            // out as "_f00000000000000ab_d20240131_m235959_".
            block->Append(key, 16);
            block->Append("_d");
            block->Append(key + 17, 8);
            block->Append("_m");
            block->Append(key + 25, 6);
            block->AppendChar('_');
            block->Append(text + starts[2], qvdone::kCvtLength);
            block->Append("\tu--\t");
            block->Append(text + starts[3], qvdone::kFileIdLength);
            block->Append("\tk");
            block->Append(text + starts[0], 1);
            block->Append("_n");
            block->Append(text + starts[1], qvdone::kChunkSequenceLength);
            block->AppendChar('\t');
            block->Append(qvdone::kDashes40);
            block->AppendChar('\t');
            block->Append(qvdone::kDashes16);
            block->AppendChar('\t');
            // A time of dashes has no moment to convert, so the 16-character field is filled with
            // dashes; otherwise it holds the milliseconds since the epoch as 16 hex digits.
            if (eventTime.GetCharAt(0) == '-') {
                block->Append(qvdone::kDashes16);
            } else {
                block->AppendHex64ZeroPadded(TimestampToGmtMillis(eventTime.GetCStr()), 16);
            }
            block->AppendChar('\t');
            block->Append(text + starts[5]);
            block->AppendChar('\n');
        },
        &context);
}

// The start both passes share: the run's time and cut-off, the once-a-day
// marker, the done files and whether any is old enough. False when the pass
// ends here; *result is its answer then.
bool StartRun(ExpiryRun& run, int numDaysToPreserve, bool forceRunNow, const char* runTime,
              bool* result) {
    *result = false;
    run.days = numDaysToPreserve;
    // A given run time fixes both the cut-off and the times written into the lines; without one
    // the current GMT time is used.
    if (runTime != nullptr && runTime[0] != '\0') {
        run.runTime.Set(runTime);
    } else {
        GetGmtDateTimeStr(&run.runTime);
    }
    // Without the current history setting it is not known whether plain or z lines are due, so the
    // run ends before it has touched a marker.
    if (!QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&run.uxe, nullptr,
                                                                       nullptr)) {
        QvLogPrintf("ERROR: %s - QvRollback_GetMostCurrentFinalizedHistoryUxeString failed, "
                    "bailing out",
                    run.name);
        return false;
    }
    run.zMode = run.uxe.EndsWith("z");
    QvLogPrintf("%s - Entering with numDaysToPreserve=%d, %s, "
                "foreverRollbackOrMoreIsEnabledViaZlines=%sforceRunNow=%s",
                run.name, numDaysToPreserve, run.uxe.GetCStr(), run.zMode ? "TRUE, " : "FALSE, ",
                forceRunNow ? "TRUE" : "FALSE");
    QvString marker;
    GetDataFolderPath("qvbackup\\qvlastcheckforexpiredfiles.dat", &marker);
    // The answer is false here, although it is no error. The second pass reads this marker too and
    // cannot force a run, so for a window over 24 days it has to go before the first pass;
    // afterwards it would stop here for the rest of the 24 hours.
    if (PassRanWithinPeriod(&marker, kOneDayMillis) && !forceRunNow &&
        numDaysToPreserve > kTestWindowDays) {
        QvLogPrintf("%s - ran within within the last 24 hours, so skip this time.", run.name);
        return false;
    }
    // The expire lines carry this computer's host GUID and cluster number;
    // lines of their stand-ins would be taken for another computer's by the
    // consistency check, which purges every version of their names. Without
    // both the pass fails and stays due.
    QvString prefix;
    if (!QvUiUtil::Get9DigitClusterPrefixHguidStr(&prefix)) {
        QvLogPrintf(
            "ERROR: %s - the host GUID or cluster number of this computer could not be "
            "read from qvinstall.xml (prefix=%s), so nothing expires now",
            run.name, prefix.GetCStr());
        return false;
    }
    // Only the first pass uses up the daily slot. The marker is written before the walks, so a run
    // that fails later still counts for the day.
    if (!run.isNew) {
        WritePassMarkerNow(&marker);
    }
    if (!GetListOfQvDoneFilesOnSystem(&run.files)) {
        QvLogPrintf("ERROR: %s - the qv_done files could not be listed, so nothing expires now",
                    run.name);
        *result = false;
        return false;
    }
    // With nothing to expire the pass counts as successful, unlike the failures above.
    if (run.files.GetCount() == 0) {
        QvLogPrintf("%s - no qv_done files so returning", run.name);
        *result = true;
        return false;
    }
    int64_t runMillis = TimestampToGmtMillis(run.runTime.GetCStr());
    // The cast makes the multiplication 64 bits wide, as 30 days in milliseconds already exceed a
    // 32-bit int. A run at 20240331120000 with 30 days gives the cut-off 20240301120000.
    GmtMillisToDateTimeStr(&run.cutoff,
                           runMillis - static_cast<int64_t>(numDaysToPreserve) * kOneDayMillis);
    if (run.cutoff.GetCharAt(0) != '2') {
        QvLogPrintf("ERROR: %s - something SERIOUSLY wrong with this dateTimeStr: %s", run.name,
                    run.cutoff.GetCStr());
    }
    QvString oldEnough;
    GmtMillisToDateTimeStr(&oldEnough, runMillis - 30 * kOneDayMillis);
    bool anyOld = false;
    // Compares the eight date digits in each file name with the day 30 days before the run,
    // whatever the window. One earlier file is enough, and a path without the name prefix does not
    // count as old.
    for (int32_t i = 0; i < run.files.GetCount() && !anyOld; ++i) {
        const char* path = run.files.GetAt(i)->GetCStr();
        const char* prefix = strstr(path, qvdone::kNamePrefix);
        anyOld = prefix != nullptr &&
                 strncmp(prefix + qvdone::kNamePrefixLength, oldEnough.GetCStr(), 8) < 0;
    }
    if (!anyOld && numDaysToPreserve > kTestWindowDays) {
        QvLogPrintf("%s - no qv_done files older than 30 days so returning", run.name);
        *result = true;
        return false;
    }
    // Read after the prefix check above has passed, so the lines get this computer's own values.
    // The cluster number is also needed later to build records from version-4 lines.
    QvUiUtil::GetHguidWithFallback(&run.hguid);
    QvUiUtil::GetClusterNum(&run.cluster);
    return true;
}

// The done file that takes the lines of a run: today's, rounded down to the
// file of its period.
void TargetDoneFile(const ExpiryRun& run, const char* logHead, QvString* target) {
    GetQvDoneFolder(target);
    target->AppendChar('\\');
    target->Append(qvdone::kNamePrefix);
    target->Append(run.runTime.GetCStr(), 8);
    target->Append(qvdone::kNameSuffix);
    // A copy of the name before rounding, needed for the log lines alone, because the rounding
    // changes target in place.
    QvString before(target);
    if (RoundDownQvDoneFileNameToReasonableOddDayInPlace(target)) {
        QvLogPrintf("%srounded_down_x qv_done_ name day from: %s, to: %s", logHead,
                    before.GetCStr(), target->GetCStr());
    } else {
        QvLogPrintf("%sdid_not_round_down_x qv_done_ name day from: %s", logHead,
                    before.GetCStr());
    }
}

// The whole lines of block that fit into room bytes.
int32_t WholeLinesWithin(const QvString* block, int64_t room) {
    // One past the last newline inside room, or 0 if not even the first line fits. For the block
    // "ab\ncdef\n", a room of 5 gives 3 and a room of 8 gives 8.
    int32_t end = 0;
    for (int32_t at = 0; at < block->GetLength() && at < room; ++at) {
        if (block->GetCharAt(at) == '\n') {
            end = at + 1;
        }
    }
    return end;
}

// A marker that is missing, unreadable or not exactly 14 characters after trimming counts as
// stale, so the statistics are renewed.
bool ZStatsMarkerIsFresh(const QvString* marker) {
    QvString text;
    if (!QvFile::ReadFileIntoQvString(marker->GetCStr(), &text)) {
        return false;
    }
    text.Trim();
    if (text.GetLength() != qvdone::kDateTimeLength) {
        return false;
    }
    // Checked in both directions: a marker dated more than three days ahead, as after a clock was
    // set back, counts as stale too and cannot hold the statistics up until that date.
    int64_t distance = GetCurrentGmtMillis() - TimestampToGmtMillis(text.GetCStr());
    return distance < kZStatsPeriodMillis && distance > -kZStatsPeriodMillis;
}

// The marker replaced whole through a temporary of this writer's own, which
// a write or move that fails takes away again: the next pass finds the
// statistics due once more.
void WriteZStatsMarker(const QvString* marker) {
    QvString now;
    GetGmtDateTimeStr(&now);
    QvFile::ReplaceDetails details;
    if (QvFile::ReplaceFileThroughTemporary(marker, &now, 1, 10, 50, nullptr, &details) !=
        QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf(
            "ERROR: the zero-bytes statistics marker %s could not be written through "
            "%s, %s",
            marker->GetCStr(), details.temporary.c_str(), details.why.c_str());
    }
}

// kReady can come with an empty block, when nothing expires but the statistics are due; callers
// therefore test the block before they save or append it.
enum class ExpireBlock { kNothingNew, kTooBig, kReady };

// The expire lines of a run, composed into *block for the done file *target.
// kNothingNew when there are none and the zero-bytes statistics are fresh
// (the pass that writes renews them otherwise); kTooBig when the block would
// take the done file past maxNumBytes: the whole lines that fit are saved to
// the reports (and appended to the done file by the pass that writes), and
// the pause is logged for the caller to carry out.
ExpireBlock ComposeExpireBlockOfRun(const ExpiryRun& run, int64_t start, QvString* block,
                                    QvString* target) {
    const char* head = run.isNew ? "qvuplink_new - " : "qvuplink - ";
    QvString zMarker;
    GetDataFolderPath("qvreports\\qvtrack_zbytes_lastrun.txt", &zMarker);
    if (run.expire.GetCount() == 0 && ZStatsMarkerIsFresh(&zMarker)) {
        QvLogPrintf("%s - found no lines to eXpire, bailing out now, totMilliSec=%lld", run.name,
                    static_cast<long long>(GetCurrentGmtMillis() - start));
        return ExpireBlock::kNothingNew;
    }
    // The second pass leaves the marker alone, otherwise the first pass would find the statistics
    // fresh although nobody had written them.
    if (!run.isNew) {
        WriteZStatsMarker(&zMarker);
    }
    ComposeExpireBlock(run, block);
    TargetDoneFile(run, head, target);
    int64_t size = QvFile::GetFileSizeInBytes(target);
    // The limit applies to the done file as it would be after the append, so even a small block is
    // refused once the file is nearly full.
    if (size + block->GetLength() <= maxNumBytes) {
        return ExpireBlock::kReady;
    }
    // Leaves 100 bytes spare and bothers with a part only above 4000. A file 10000 bytes below the
    // limit gets whole lines within 9900 bytes; one 4100 below leaves exactly 4000 and gets none.
    int64_t room = maxNumBytes - size - 100;
    if (room > 4000) {
        // Cut at a line end, because half an expire line in the done file would be read as a
        // malformed record later.
        int32_t part = WholeLinesWithin(block, room);
        QvLogPrintf("ERROR %sin_eXpire_lines_A appending firstPartofNbytes=%d", head, part);
        SaveReportsBlockOfeXpireLinesForQvDone(block->GetCStr(), part, run.isNew ? "New" : "Old",
                                               run.isNew);
        if (!run.isNew) {
            AppendBytesToDoneFile(target->GetCStr(), block->GetCStr(), part);
        }
    }
    QvLogPrintf(
        "ERROR %sPAUSING_D_in_eXpire_lines because qv_done_too_big, "
        "numBytesOrig=%lld, wantToAdd_x_LineBytes=%d",
        head, static_cast<long long>(size), block->GetLength());
    QvLogPrintf("%s - Simulating_Pause_Button_with_hard_coded_arg_D = 4", run.name);
    return ExpireBlock::kTooBig;
}

// The z lines since the latest instruction and their bytes. False
// when a done file could not be read.
bool CountZLines(const ExpiryRun& run, int64_t* count, int64_t* bytesTotal) {
    *count = 0;
    *bytesTotal = 0;
    // Listed again: the z lines of this run may have started a new file.
    QvStringVector files;
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLogPrintf("ERROR: %s - the qv_done files could not be listed to count the z lines",
                    run.name);
        return false;
    }
    int32_t first = -1;
    // Runs to the end without stopping, so the last match would win. The comparison needs this
    // listing to spell the path just as the one at the start of the run did.
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        if (files.GetAt(i)->Equals(&run.instructionFile)) {
            first = i;
        }
    }
    // Answers true with both totals at zero: the statistics are still written, just without z
    // lines.
    if (first < 0) {
        QvLogPrintf("ERROR: %s - could not find qv_done file with final instruction, fName=%s",
                    run.name, run.instructionFile.GetCStr());
        return true;
    }
    // The text a governance line must end with to be the very instruction found by
    // FindVersionsToExpire.
    QvString ending(&run.latestInstruction);
    ending.Append(qvdone::kGovernanceSuffix);
    // Lives outside the file loop, so counting goes on through the files after the one with the
    // instruction. In that first file, z lines above the instruction are left out.
    bool counting = false;
    QvString line, error, dedup, chunkField, bytes, fileName;
    for (int32_t i = first; i < files.GetCount(); ++i) {
        QvDoneFileLineReader reader;
        // Stricter than ForEachDoneLine: a file that cannot be opened fails the count even if it
        // is empty, since a total with a gap would be written as if it were complete.
        if (!reader.Open(files.GetAt(i), QvDoneFileLineReader::kPassCacheSize, &error)) {
            QvLogPrintf("ERROR: %s - could not open qv_done file counting zLines: %s", run.name,
                        files.GetAt(i)->GetCStr());
            return false;
        }
        while (reader.ReadLine(&line)) {
            if (line.GetCharAt(0) != qvdone::kVersion5) {
                continue;
            }
            char kind = line.GetCharAt(qvdone::kInstructionOffset);
            if (kind == qvdone::kGovernance && line.EndsWith(&ending)) {
                if (counting) {
                    QvLogPrintf("ERROR: %s - we were already counting zLines, then we found it "
                                "turned on again!",
                                run.name);
                }
                counting = true;
                continue;
            }
            if (!counting || kind != qvdone::kExpireZ) {
                continue;
            }
            if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(
                    &line, &dedup, &chunkField, &bytes, &fileName)) {
                QvLogPrintf("ERROR: %s - bad z_line versZXYT trouble parsing with %s", run.name,
                            line.GetCStr());
                continue;
            }
            ++*count;
            *bytesTotal += bytes.ToInt64(0);
        }
        if (reader.StoppedEarly()) {
            return false;
        }
    }
    return true;
}

// One chunk line, or the marker a
// large-file line leaves in its file's chunk list.
struct ChunkRecord {
    // The instruction of the line: stored, deduplicated, or large-file for the marker that closes
    // one version in a chunk list.
    char kind = qvdone::kPlus;
    uint64_t chunkFileId = 0;
    int64_t eventTime = 0;
    // Kept on '+' records: how many deduplicated chunk lines point at this chunk, less those
    // released by '-' lines.
    int32_t referenceCount = 0;
    // Together with storedTime, the key of the record that holds the content; SourceOf looks it up
    // in the same format Key writes.
    uint64_t storedFileId = 0;
    int64_t storedTime = 0;

    // Writes the numbers back as padded text, so id 0xab and time 20240131235959 give
    // "00000000000000ab_20240131235959". FindVersionsToExpire compares such keys with text taken
    // from the lines, so padding and lower-case digits must match what the lines contain.
    void Key(QvString* key) const {
        key->Format("%016" PRIx64 "_%014" PRId64, chunkFileId, eventTime);
    }
};

using ChunkList = std::vector<ChunkRecord*>;
// Deletes the list alone. The records in it belong to the loader's owned_ and may also be in
// records_.
void FreeChunkList(void* value) { delete static_cast<ChunkList*>(value); }

// Reads every done line into the two tables of the new pass: hash A keeps
// each version newer than the cut-off, hash B the latest older version of
// each file not recorded as deleted.
class DoneHashesLoader {
public:
    // Keeps references to the run and both tables, which must outlive it. The caller passes
    // run.keep as hash A, so versions inside the window are kept directly.
    DoneHashesLoader(ExpiryRun& run, QvHashTable* hashA, QvHashTable* hashB)
        : run_(run), hashA_(hashA), hashB_(hashB) {}

    // False when a file holds a line of version 4 or cannot be read.
    bool Load() {
        bool version4 = false;
        Walk walk = ForEachDoneLine(run_, kStep1, [&](const QvString* line, const QvString*) {
            // After the first version-4 line the others are ignored. The tables are then only
            // partly filled, and the false answer tells the caller not to use them.
            if (!version4) {
                TakeLine(line, &version4);
            }
        });
        return walk == Walk::kDone && !version4;
    }

private:
    void LogLine(const char* text, const QvString* line) {
        QvLogPrintf("ERROR: %s%s%s", kStep1, text, line->GetCStr());
    }

    void TakeLine(const QvString* line, bool* version4) {
        int32_t length = line->GetLength();
        char version = line->GetCharAt(0);
        if (length <= qvdone::kAnyVersionTooShort) {
            LogLine(" - bad line too short, skipping and continuing: ", line);
            return;
        }
        if (version == qvdone::kComment) {
            return;
        }
        if (version == qvdone::kVersion4) {
            LogLine(" - Ver4 line found, bail out for safety : ", line);
            *version4 = true;
            return;
        }
        if (version != qvdone::kVersion5) {
            LogLine(" - bad line versG, skipping and continuing: ", line);
            return;
        }
        if (length < qvdone::kVersion5MinimumLength) {
            LogLine(" - bad line versGxTy, skipping and continuing: ", line);
            return;
        }
        char kind = line->GetCharAt(qvdone::kInstructionOffset);
        // Expire and governance lines end up here too: they are skipped as in KeepByWindow, but
        // with a log line.
        if (kind != qvdone::kLargeFile && kind != qvdone::kPlus && kind != qvdone::kMinus &&
            kind != qvdone::kDedup) {
            LogLine(" - bad line instructionChar, skipping and continuing: ", line);
            return;
        }
        parsed_.Parse(line);
        bool older = run_.Older(parsed_);
        if (kind == qvdone::kMinus) {
            // A deletion inside the window is ignored for the same reason as in KeepByWindow: the
            // file still existed at the cut-off.
            if (older) {
                TakeMinusLine(line);
            }
            return;
        }
        // Chunk type and instruction have to agree. The large-file instruction goes with the
        // large-file type and no other; a line that mixes them is logged and dropped.
        switch (parsed_.chunkType) {
            case qvdone::kChunkPiece:
                if (kind == qvdone::kLargeFile) {
                    LogLine(" - bad line chunkTypeChar-5, skipping and continuing: ", line);
                    return;
                }
                TakeChunkLine(line, kind, older);
                return;
            case qvdone::kChunkLargeFile:
                if (kind != qvdone::kLargeFile) {
                    LogLine(" - bad line chunkTypeChar-1, skipping and continuing: ", line);
                    return;
                }
                TakeLargeFileLine(line, older);
                return;
            case qvdone::kChunkWhole:
                if (kind == qvdone::kLargeFile) {
                    LogLine(" - bad line chunkTypeChar-0, skipping and continuing: ", line);
                    return;
                }
                KeepOrRemember(&parsed_.nameId, &parsed_.eventTime, older);
                return;
            default:
                LogLine(" - bad line chunkTypeChar, skipping and continuing: ", line);
                return;
        }
    }

    // Inside the window each version gets a key of its own in hash A; before it, hash B holds one
    // time per id, which a later line replaces. Overwrites key_, so neither argument may refer to
    // it.
    void KeepOrRemember(const QvString* id, const QvString* time, bool older) {
        if (older) {
            hashB_->Insert(id->GetCStr(), new QvString(time));
            return;
        }
        key_.Set(id);
        key_.AppendChar('_');
        key_.Append(time);
        hashA_->Insert(key_.GetCStr(), reinterpret_cast<void*>(1));
    }

    ChunkList* ListOf(const QvString* nameId, bool create) {
        void* value = nullptr;
        if (lists_.Lookup(nameId->GetCStr(), &value)) {
            return static_cast<ChunkList*>(value);
        }
        // Large-file and '-' lines pass false, so that for a file without chunk lines they get
        // null and leave no empty list behind.
        if (!create) {
            return nullptr;
        }
        auto* list = new ChunkList;
        lists_.Insert(nameId->GetCStr(), list);
        return list;
    }

    // Finds a record only if its chunk line has already been read. It leaves the source's key in
    // key_, which callers have to rebuild if they still need their own.
    ChunkRecord* SourceOf(const ChunkRecord* record) {
        key_.Format("%016" PRIx64 "_%014" PRId64, record->storedFileId, record->storedTime);
        void* value = nullptr;
        return records_.Lookup(key_.GetCStr(), &value) ? static_cast<ChunkRecord*>(value)
                                                        : nullptr;
    }

    void TakeChunkLine(const QvString* line, char kind, bool older) {
        // Each record is a separate allocation, so the raw pointers in records_ and lists_ stay
        // valid when owned_ grows.
        owned_.push_back(std::make_unique<ChunkRecord>());
        ChunkRecord* record = owned_.back().get();
        record->kind = kind;
        record->chunkFileId = static_cast<uint64_t>(parsed_.chunkId.HexToInt64(0));
        record->eventTime = parsed_.eventTime.ToInt64(0);
        record->storedFileId = static_cast<uint64_t>(parsed_.storedId.HexToInt64(0));
        record->storedTime = parsed_.storedTime.ToInt64(0);
        record->Key(&key_);
        records_.Insert(key_.GetCStr(), record);
        ListOf(&parsed_.nameId, true)->push_back(record);
        // Counts one more user of the stored chunk. A source not read yet is passed over without a
        // message; one that is not a '+' record is logged.
        if (kind == qvdone::kDedup) {
            ChunkRecord* source = SourceOf(record);
            if (source != nullptr && source->kind == qvdone::kPlus) {
                ++source->referenceCount;
            } else if (source != nullptr) {
                LogLine(" - cannot lookup oneQvDatacenterId_dateTime on "
                        "hash_chunkId_QvChunkInfoSmall, skip and continuing: ",
                        line);
            }
        }
        // Only chunks inside the window are settled here. An older one waits in its file's list
        // until a large-file line or a '-' line decides about it.
        if (!older) {
            // Built again because SourceOf may have replaced key_ with the key of the source.
            record->Key(&key_);
            hashA_->Insert(key_.GetCStr(), reinterpret_cast<void*>(1));
        }
    }

    void TakeLargeFileLine(const QvString* line, bool older) {
        KeepOrRemember(&parsed_.nameId, &parsed_.eventTime, older);
        ChunkList* list = ListOf(&parsed_.nameId, false);
        if (list == nullptr) {
            LogLine(" - NULL vector_QvLargeFileChunkInfo : ", line);
            return;
        }
        QvString id, time;
        // Goes back from the newest chunk to the marker of the previous version, so just the
        // chunks written for this version are taken. With c0, c1, marker, c2 in the list, only c2
        // is handled now; c0 and c1 were handled at the marker. The age of the large-file line
        // decides, so an old chunk of a version inside the window goes into hash A.
        for (auto it = list->rbegin(); it != list->rend() && (*it)->kind != qvdone::kLargeFile;
             ++it) {
            id.Format("%016" PRIx64, (*it)->chunkFileId);
            time.Format("%014" PRId64, (*it)->eventTime);
            KeepOrRemember(&id, &time, older);
        }
        // The marker that stops the walk above at the next large-file line of this name. It is not
        // entered in records_, so SourceOf never returns it.
        owned_.push_back(std::make_unique<ChunkRecord>());
        owned_.back()->kind = qvdone::kLargeFile;
        owned_.back()->eventTime = parsed_.eventTime.ToInt64(0);
        list->push_back(owned_.back().get());
    }

    void TakeMinusLine(const QvString* line) {
        hashB_->Remove(parsed_.nameId.GetCStr());
        ChunkList* list = ListOf(&parsed_.nameId, false);
        if (list == nullptr) {
            return;
        }
        QvString id;
        // Goes through the whole list, not just the latest version, because hash B may still hold
        // chunks from earlier versions of the file. Markers match neither branch.
        for (ChunkRecord* record : *list) {
            if (record->kind == qvdone::kPlus) {
                // With a count of 0 or 1 the chunk leaves hash B; with 3 it goes to 2 and the
                // chunk stays, since other deduplicated lines still point at it.
                if (record->referenceCount <= 1) {
                    record->referenceCount = 0;
                    id.Format("%016" PRIx64, record->chunkFileId);
                    hashB_->Remove(id.GetCStr());
                } else {
                    --record->referenceCount;
                }
            } else if (record->kind == qvdone::kDedup) {
                ChunkRecord* source = SourceOf(record);
                if (source == nullptr) {
                    LogLine(" - cannot lookup oneQvDatacenterId_dateTime on "
                            "hash_chunkId_QvChunkInfoSmall for '-', skip and continuing: ",
                            line);
                } else if (source->kind != qvdone::kPlus) {
                    LogLine(" - chunkInst of pQvLargeFileChunkInfoSmallOfDedupedSource is not '+' "
                            "on hash_chunkId_QvChunkInfoSmall, skip and continuing: ",
                            line);
                } else {
                    // The deleted file no longer uses the shared chunk, so its source loses one
                    // reference. The source's entry in hash B is left alone here.
                    --source->referenceCount;
                }
            }
        }
    }

    ExpiryRun& run_;
    QvHashTable* hashA_;
    QvHashTable* hashB_;
    ParsedLine parsed_;
    QvString key_;
    // Declared before the two tables, so it is destroyed after them and their raw pointers never
    // outlive the records.
    std::vector<std::unique_ptr<ChunkRecord>> owned_;
    QvHashTable records_{100000, nullptr};
    QvHashTable lists_{10000, FreeChunkList};
};

}  // namespace

bool RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter(int numDaysToPreserve,
                                                                      bool forceRunNow,
                                                                      int* numItemsExpiredRet,
                                                                      const char* runTime) {
    if (numItemsExpiredRet == nullptr) {
        QvLogPrintf("ERROR - %s - bad NULL param numItemsExpiredRet, bailing out...", kOld);
        return false;
    }
    *numItemsExpiredRet = 0;
    int64_t start = GetCurrentGmtMillis();
    ExpiryRun run;
    bool result = false;
    // False means the run is already over, not that it failed; the answer in result says which.
    if (!StartRun(run, numDaysToPreserve, forceRunNow, runTime, &result)) {
        return result;
    }
    {
        // Chunk key to chunk id, needed by KeepByWindow alone; the enclosing block frees it before
        // the next walks build their own tables.
        QvHashTable largeChunkIds(100000, FreeHashTableItem);
        if (!LoadExistingLargeFileQvChunkFileIds(
                &largeChunkIds, "RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter")) {
            QvLogPrintf("%s - failed to LoadExistingLargeFileQvChunkFileIds so exiting", kOld);
            // The failure is recorded before the engine is ended, because the code after this
            // point counts on the call not coming back.
            MarkPassFailed(kFileIdsNotRead);
            EndEngineFromInsidePass(nullptr, 1);
        }
        if (!KeepByWindow(run, &largeChunkIds)) {
            return false;
        }
    }
    if (!KeepDedupSources(run)) {
        return false;
    }
    Conversion found = FindVersionsToExpire(run);
    // Handled apart from the other failures: without the file ids the engine is ended, while an
    // unreadable done file only makes this pass answer false.
    if (found == Conversion::kNoIndex) {
        MarkPassFailed(kFileIdsNotRead);
        EndEngineFromInsidePass(nullptr, 1);
    }
    if (found != Conversion::kDone) {
        return false;
    }

    QvString block;
    QvString target;
    ExpireBlock composed = ComposeExpireBlockOfRun(run, start, &block, &target);
    if (composed == ExpireBlock::kNothingNew) {
        return true;
    }
    // Too large for the done file: the lines that fit have already been written, so the pass
    // pauses the program and ends it with code 0. If it went on, the whole block would be appended
    // as well.
    if (composed == ExpireBlock::kTooBig) {
        SimulatePauseButtonInGui(kPauseInternalClientProblem);
        EndEngineFromInsidePass(nullptr, 0);
    }
    CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(&target, block.GetLength(),
                                                                      kOld);
    // Empty when only the statistics are due; the append is then skipped and the pass goes on to
    // them.
    if (!block.IsEmpty()) {
        // The report is saved before the append, so the lines can still be looked up there if the
        // append fails.
        SaveReportsBlockOfeXpireLinesForQvDone(block.GetCStr(), block.GetLength(), "Old", false);
        if (AppendLinesToDoneFile(target.GetCStr(), &block)) {
            *numItemsExpiredRet = run.expire.GetCount();
        } else {
            // Lines that never reached the done file expired nothing: the
            // caller must not take the window as applied.
            QvLogPrintf("ERROR: %s - could not append eXpire lines to: %s", kOld,
                        target.GetCStr());
            return false;
        }
    }
    QvLogPrintf("Almost finished with %s - clientVersTiming=%s, eXpiredNumFiles=%d, "
                "totMilliSec=%lld",
                kOld, kQvClientVersion, *numItemsExpiredRet,
                static_cast<long long>(GetCurrentGmtMillis() - start));

    int64_t zLines = 0;
    int64_t zBytes = 0;
    QvString writtenAt;
    if (!run.latestInstruction.IsEmpty() && run.zMode) {
        // Runs after the append so that the z lines just written are counted. A false answer from
        // here on leaves the expire lines in the done file and the number of expired items set for
        // the caller.
        if (!CountZLines(run, &zLines, &zBytes)) {
            return false;
        }
        QvString text(qvdone::kGovernanceHistoryPrefix);
        // Skips the three letters "uxe" to reach the 14-digit time of the instruction.
        text.Append(run.latestInstruction.GetCStr() + 3, qvdone::kDateTimeLength);
        text.Append(qvdone::kGovernanceHistorySuffix);
        QvString summary;
        CreateVer5_GovernanceLineForQvDoneFile("urs", &text, zBytes, &summary);
        // A line this short cannot hold the event time that is cut out of it next, so it is not
        // appended.
        if (summary.GetLength() < 24) {
            QvLogPrintf("ERROR: %s - BAILING_OUT_S could not compose the rollback history "
                        "summary line",
                        kOld);
            return false;
        }
        // The statistics take their time from the summary line itself, so both carry the same
        // moment. Without a summary line the current time is used further down.
        writtenAt = summary.Substring(qvdone::kEventTimeOffset, qvdone::kDateTimeLength);
        if (!AppendLinesToDoneFile(target.GetCStr(), &summary)) {
            QvLogPrintf("ERROR: %s - could not append the rollback history summary line to: %s",
                        kOld, target.GetCStr());
            return false;
        }
    } else if (run.latestInstruction.IsEmpty() && run.zMode) {
        QvLogPrintf("ERROR: %s - etYQ_1zxz found no rollback instruction in the qv_done files",
                    kOld);
    }
    if (writtenAt.IsEmpty()) {
        GetGmtDateTimeStr(&writtenAt);
    }
    QvString instruction(run.latestInstruction.IsEmpty() ? "none"
                                                        : run.latestInstruction.GetCStr());
    QvString stats;
    ComposeRollbackStatsXml(&writtenAt, &instruction, zLines, zBytes, &stats);
    // The history is updated only with statistics that were written, so it gets no entry the
    // statistics file lacks.
    if (WriteRollbackStatsXml(&stats)) {
        MergeZbytesEntryIntoHistoryFile(&stats);
    }
    int64_t millis = GetCurrentGmtMillis() - start;
    QvLogPrintf("VERY_SUCCESSFUL finish to %s - eXpiredNumFiles=%d, numZLines=%lld, "
                "totBytesOnZLines=%lld, totMilliSec=%lld (%lld seconds, %lld minutes)",
                kOld, *numItemsExpiredRet, static_cast<long long>(zLines),
                static_cast<long long>(zBytes), static_cast<long long>(millis),
                static_cast<long long>(millis / 1000), static_cast<long long>(millis / 60000));
    return true;
}

// Works out the same kind of expire lines by the in-memory method, but appends nothing: its lines
// go to the reports, and the number it returns counts what it found, not what was expired.
bool RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter_New(
    int numDaysToPreserve, int* numItemsExpiredRet, const char* runTime) {
    if (numItemsExpiredRet == nullptr) {
        QvLogPrintf("ERROR - %s - bad NULL param numItemsExpiredRet, bailing out...", kNew);
        return false;
    }
    *numItemsExpiredRet = 0;
    int64_t start = GetCurrentGmtMillis();
    ExpiryRun run;
    run.name = kNew;
    run.isNew = true;
    bool result = false;
    if (!StartRun(run, numDaysToPreserve, false, runTime, &result)) {
        return result;
    }
    // DoneHashesLoader handles version-5 lines only, so this is asked before any table is built.
    // The -4 left in the global tells this outcome from a real count of lines.
    if (DoIHaveLineVers4QvDoneLines(nullptr, QvDoneFilesLock::kHeld)) {
        QvLogPrintf("WARNING: %s  qv_done_ has Version 4 lines  skip for old logic steps", kNew);
        global_comparedExpiredLineCount = -4;
        return false;
    }
    {
        QvHashTable latestOld(400000, FreeQvStringValue);
        // Declared after latestOld and so destroyed before the table it points to.
        DoneHashesLoader loader(run, &run.keep, &latestOld);
        if (!loader.Load()) {
            QvLogPrintf("Leaving %s YNXP", kNew);
            return false;
        }
        // Hash B is merged after the whole load, when later '-' lines have had their effect, so
        // that keep is complete before the two walks below.
        latestOld.ForEach(
            [](const char* id, void* time, void* keep) {
                QvString key(id);
                key.AppendChar('_');
                key.Append(static_cast<QvString*>(time));
                static_cast<QvHashTable*>(keep)->Insert(key.GetCStr(),
                                                        reinterpret_cast<void*>(1));
            },
            &run.keep);
    }
    // The same two walks as in the first pass. Here a missing file-id index only makes the pass
    // answer false and does not end the engine.
    if (!KeepDedupSources(run) || FindVersionsToExpire(run) != Conversion::kDone) {
        return false;
    }
    QvString block;
    QvString target;
    ExpireBlock composed = ComposeExpireBlockOfRun(run, start, &block, &target);
    // Nothing new counts as success. A block that is too big counts as failure, but without the
    // pause, as this pass has no done file to protect.
    if (composed != ExpireBlock::kReady) {
        return composed == ExpireBlock::kNothingNew;
    }
    if (!block.IsEmpty()) {
        SaveReportsBlockOfeXpireLinesForQvDone(block.GetCStr(), block.GetLength(), "New", true);
    }
    *numItemsExpiredRet = run.expire.GetCount();
    int64_t millis = GetCurrentGmtMillis() - start;
    QvLogPrintf("Almost finished with %s - clientVersTiming=%s, eXpiredNumFiles=%d, "
                "totMilliSec=%lld",
                kNew, kQvClientVersion, *numItemsExpiredRet, static_cast<long long>(millis));
    QvLogPrintf("VERY_SUCCESSFUL finish to %s - clientVers=%s, eXpiredNumFiles=%d, "
                "totMilliSec=%lld",
                kNew, kQvClientVersion, *numItemsExpiredRet, static_cast<long long>(millis));
    return true;
}
