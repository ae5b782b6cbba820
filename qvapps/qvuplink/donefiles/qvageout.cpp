// The age-out of one storage.
#include "donefiles/qvageout.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "donefiles/qvdonepasses.h"
#include "donefiles/qvdonerewrite.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvtodofile.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr int kStorageIdLength = 7;
// Stands in the storage field of version-4 lines when a vault is aged out, since a vault has no
// storage id of its own.
constexpr char kVaultStorageId[] = "9999999";
// How far the file times are moved back. A time must be above this value to be moved, so the
// result is 1 or more.
constexpr int64_t kTweakMillis = 2001;
// Both passes turn away shorter lines before they read anything at a fixed offset except the
// version character. For version-4 lines it is the only check of the length.
constexpr int32_t kShortestLine = 145;
// Used by the first pass only; the second pass measures version-5 lines against
// qvdone::kVersion5MinimumLength.
constexpr int32_t kShortestVersion5LineFirstPass = 215;
// Placeholder a slot holds from a large file's first chunk until the key of its meta line is
// stored.
constexpr char kEmptyMetaSlot[] = "0000000000000000_00000000000000";
constexpr int32_t kContentReserve = 10485760;

// What the references table holds for a key.
constexpr intptr_t kWholeFile = 0;
// These values are kept in the table's pointer itself and point to nothing, so the tables holding
// them have no free function. kWholeFile is 0 and reads as a null pointer, so whether a key is
// present must be asked with ContainsKey or Lookup and not judged by the value.
constexpr intptr_t kChunk = 5;
// Marks the key of a meta line in the tweak table. The second pass asks only whether a key is
// there, so the value makes no difference to it.
constexpr intptr_t kMetaLine = 1;

// The texts of one of the two entries; they differ in names and log texts
// only.
struct AgeOutTexts {
    const char* entry;        // the entry's name
    const char* firstPass;    // heads most messages of the first pass
    const char* nameParse;    // heads the first pass's name messages
    const char* secondPass;   // heads the second pass, midpoint and closing lines
    const char* tweakHead;    // heads the "lastMod went negative" message
    const char* creationHead; // heads the "fileCreate went negative" message
    const char* badKeyHead;   // "HealingDoOnlyOnce_Age_<kind>_"
    const char* idLabel;      // "qvstorageId=" or "qvcvt="
    const char* argumentText;
    // Said when the cvt built from the storage id has the wrong length; a vault id is not
    // converted, so only the storage entry gets there.
    const char* derivedText;
    const char* equivalentLabel;        // in the midpoint and TweakStruct lines
    const char* equivalentHistoryLabel; // in the failed history line
    const char* tooShortV5;
    const char* noName;
    const char* shortName;
    const char* badWholeKey;
    const char* badChunkKey;
    // This one and the next follow badKeyHead when a meta line's key has the wrong length: In when
    // the meta line itself lies in the storage being aged out, Out when only chunks of its file
    // do.
    const char* badMetaKeyIn;
    const char* badMetaKeyOut;
    const char* openCodeFirst;
    const char* openCodeSecond;
    // The four marks go into lines that the second pass comments out, one for each reason.
    const char* markTooShort;
    const char* markVersion;
    const char* markCutOff;
    const char* markDedup;
    // These five are printed with the line straight after them, so each ends in its own colon and
    // space. The texts given to LogLine do not, as LogLine adds that ending itself.
    const char* versionText;
    const char* cutOffText;
    const char* noIdText;
    const char* noTimeText;
    const char* dedupText;
};

// Filled by position, and every field has the same type: an entry put in the wrong place still
// compiles and sends the wrong text to the log. Change the struct and both tables together.
constexpr AgeOutTexts kStorageTexts = {
    "HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles",
    "HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneF",
    "HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDone",
    "HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDone",
    "HealingDoOnlyOnce_Age_qvstorageid_OutFrom",
    "HealingDoOnlyOnce_Age_qvstorageid_OutF",
    "HealingDoOnlyOnce_Age_qvstorageid_",
    "qvstorageId=",
    "bad argument qvstorageidIn not 7 digits: ",
    "bad corresponding_CVT not 19 digits: ",
    "qv_cvt_equiv=",
    "qv_cvt_equiv=",
    "bad line not starting '5' too Short_Wek",
    "bad line no numbytes and filename_P6Bek",
    "bad line Cek fileNAME too short",
    "bad_A_",
    "bad_B_",
    "bad_C_",
    "bad_Dek_",
    " Wek",
    " Xek",
    "_purge_Zek_",
    "_purge_Zrr_",
    "_purge_Zdd_",
    "_purge_Zpp_",
    "bad line versLek, skipping and continuing: ",
    "bad line versR, skipping_57kek and continuing: ",
    "bad line versLqzek, skipping and continuing: ",
    "bad line versLqxek, skipping and continuing: ",
    "E_ekYHPZ corrupted qv_done_ line could not parse dedup_ref: ",
};

// AgeOut recognises a vault by the address of this table, so the table itself must be passed and
// not a copy.
constexpr AgeOutTexts kVaultTexts = {
    "HealingDoOnlyOnce_Age_qvcvt_OutFromQvDoneFiles",
    "HealingDoOnlyOnce_Age_qvcvt_OutFromQvDoneF",
    "HealingDoOnlyOnce_Age_qvcvt_OutFromQvDone",
    "HealingDoOnlyOnce_Age_qvcvt_OutFromQvDoneFiles",
    "HealingDoOnlyOnce_Age_qvcvt_OutFrom",
    "HealingDoOnlyOnce_Age_qvcvt_OutF",
    "HealingDoOnlyOnce_Age_qvcvt_",
    "qvcvt=",
    "bad argument qvcvtIn not 19 digits: ",
    "bad corresponding_qvstorageId not 7 digits: ",
    "qvstorageId_equiv=",
    "qvstoargeId_equiv=",
    "bad line not starting '5' too Short_RTQWk",
    "bad line no numbytes and filename_QWXP6B",
    "bad line C fileNAME too short",
    "bad_ppp_",
    "bad_B_",
    "bad_C_",
    "bad_pp55_",
    " W",
    " X",
    "_purge_Qaa_",
    "_purge_Qcc_",
    "_purge_Qbb_",
    "_purge_Qdd_",
    "bad line versL, skipping and continuing: ",
    "bad line versR, skipping_FxF457k and continuing: ",
    "bad line versLqz, skipping and continuing: ",
    "bad line versLqx, skipping and continuing: ",
    "E_YHPZ corrupted qv_done_ line could not parse dedup_ref: ",
};

// One instruction: the storage in both forms, and the instruction's names.
struct Instruction {
    const AgeOutTexts* texts;
    QvString id;        // as passed in: storage id or vault target id
    QvString storageId; // what a version-4 line's storage field must hold
    QvString cvt;       // what a version-5 line's cvt must hold
    QvString dateTime;
    QvString equivalent;  // the other form, as the log lines name it
};

void LogLine(const char* head, const char* text, const QvString* line) {
    QvLogPrintf("ERROR: %s - %s, skipping and continuing: %s", head, text, line->GetCStr());
}

// Appends "<date-time>_<suffix>" and LF to the history file.
bool AppendHistory(const Instruction& instruction, const char* suffix) {
    QvString path;
    GetDataFolderPath("qvreports\\qv_aged_last.txt", &path);
    // The suffix tells how far a run came: "00" at its start, "0" when nothing refers to the
    // storage, "99999" when the tweak table came out empty, otherwise the number of lines tweaked.
    // A run that ended early in another way leaves only its "00" line.
    QvString text(&instruction.dateTime);
    text.AppendChar('_');
    text.Append(suffix);
    text.AppendChar('\n');
    return QvFile::AppendQvStringToFile(path.GetCStr(), &text);
}

// The two versions keep this field at different offsets. Anything that is not version 5 is read as
// version 4, so callers check the version and the length first.
char ChunkTypeOf(const QvString* line) {
    return line->GetCharAt(line->GetCharAt(0) == qvdone::kVersion5 ? qvdone::kChunkTypeOffset
                                                                    : qvdone::kV4ChunkTypeOffset);
}

// Whether a stored line records a version in the storage being aged out.
bool InStorage(const QvString* line, const Instruction& instruction) {
    // Only lines that record a version can be in the storage. An expire line never counts,
    // although the first pass does act on it.
    char kind = line->GetCharAt(qvdone::kInstructionOffset);
    if (kind != qvdone::kPlus && kind != qvdone::kDedup && kind != qvdone::kLargeFile) {
        return false;
    }
    if (line->GetCharAt(0) == qvdone::kVersion5) {
        return strncmp(line->GetCStr() + qvdone::kCvtOffset, instruction.cvt.GetCStr(),
                       qvdone::kCvtLength) == 0;
    }
    // When a vault is aged out the value compared here is 9999999 whatever id was passed in, so
    // version-4 lines of vaults are not told apart by their id.
    return strncmp(line->GetCStr() + qvdone::kV4StorageIdOffset, instruction.storageId.GetCStr(),
                   kStorageIdLength) == 0;
}

// The tables the first pass fills.
struct References {
    // "<stored file id>_<stored time>" of a live version in the storage: 0 a
    // whole file, 5 a chunk.
    QvHashTable live{200000, nullptr};
    // A chunk's file id to its file name (owned copies).
    QvHashTable chunkNames{50000, FreeHashTableItem};
    // A large file with a chunk in the storage to the key of its meta line
    // (owned 31-character slots).
    QvHashTable metaSlots{10000, FreeHashTableItem};
};

// The strdup copy belongs to the table from here on, which frees it through FreeHashTableItem. A
// string literal must therefore not be inserted directly.
void SetMetaSlot(QvHashTable* slots, const QvString* fileName, const char* key) {
    slots->Insert(fileName->GetCStr(), strdup(key));
}

// The first pass over one done file: what in it refers to the storage.
// False when a done file that is not empty could not be opened or read to
// its end: references in its unread part would be missed.
bool FindReferences(const QvString* path, const Instruction& instruction, References* found) {
    const AgeOutTexts& t = *instruction.texts;
    QvDoneFileLineReader reader;
    QvString error;
    if (!reader.Open(path, 0, &error)) {
        QvLogPrintf("WARNING: %s,  could not QvOpenFileReadOnly%s, err=%s, filename=%s", t.entry,
                    t.openCodeFirst, error.GetCStr(), path->GetCStr());
        // Only a file seen to be empty is deleted: one whose size could
        // not be read may hold records, and counts as not empty.
        int64_t size = 0;
        const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
        // A file that was listed but has gone since holds no reference, so the pass can go on.
        if (facts == QvReadOutcome::kMissing) {
            return true;
        }
        if (facts == QvReadOutcome::kRead && size == 0) {
            QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
            return true;
        }
        QvLogPrintf("ERROR: %s,  file was not zero length, filename=%s", t.firstPass,
                    path->GetCStr());
        // Makes AgeOut stop with no marker written, so a later run tries the instruction again.
        return false;
    }
    QvString line, nameId, storedId, chunkId, eventTime, storedTime;
    QvString dedup, chunkField, bytes, fileName, key;
    while (reader.ReadLine(&line)) {
        char version = line.GetCharAt(0);
        // Comes before the length check because a comment may be short without being a bad line.
        if (version == qvdone::kComment) {
            continue;
        }
        // The length is checked before the instruction character and the other fields are read at
        // their fixed offsets.
        if (line.GetLength() < kShortestLine) {
            LogLine(t.firstPass, "bad line", &line);
            continue;
        }
        if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
            LogLine(t.firstPass, "bad line not starting with '4' or '5'", &line);
            continue;
        }
        if (version == qvdone::kVersion5 && line.GetLength() < kShortestVersion5LineFirstPass) {
            LogLine(t.firstPass, t.tooShortV5, &line);
            continue;
        }
        char kind = line.GetCharAt(qvdone::kInstructionOffset);
        // Expire lines are let through as well, because they cancel a version that was recorded
        // before them.
        if (kind != qvdone::kPlus && kind != qvdone::kDedup && kind != qvdone::kLargeFile &&
            kind != qvdone::kExpire) {
            continue;
        }
        char chunkType = ChunkTypeOf(&line);
        FastParse_qvdone_LineForThreeFileIds(&line, version, kind, chunkType, &nameId, &storedId,
                                             &chunkId, &eventTime, &storedTime);
        key.Set(&storedId);
        key.AppendChar('_');
        key.Append(&storedTime);
        if (kind == qvdone::kExpire) {
            // Lines are taken in reading order, so an expire removes the version recorded earlier,
            // and a later line with the same key can put it back. It does so whichever storage the
            // line names. The entries in chunkNames and metaSlots stay, without effect, because
            // CopyIntoTweakStruct starts from the keys in live.
            found->live.Remove(key.GetCStr());
            continue;
        }
        if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(&line, &dedup,
                                                                           &chunkField, &bytes,
                                                                           &fileName)) {
            LogLine(t.nameParse, t.noName, &line);
            continue;
        }
        if (fileName.GetLength() <= 1) {
            LogLine(t.nameParse, t.shortName, &line);
            continue;
        }
        // Worked out before the branch for meta lines, where it only selects the log text: a meta
        // line may lie in another storage than its chunks.
        bool inStorage = InStorage(&line, instruction);
        if (chunkType == qvdone::kChunkLargeFile) {
            // The meta line of a large file with chunks in the storage: its
            // key is formed as the second pass forms it, so it is tweaked
            // along with the chunks.
            void* slot = nullptr;
            // A slot exists only once a chunk of this file was found in the storage. A meta line
            // read before its chunks finds none and is passed over, so the order of the lines
            // matters here.
            if (!found->metaSlots.Lookup(fileName.GetCStr(), &slot)) {
                continue;
            }
            key.Set(&nameId);
            key.AppendChar('_');
            key.Append(&eventTime);
            // An id or a time that did not parse shows up as a wrong length. Such a key is logged
            // and kept out of the table.
            if (key.GetLength() != qvdone::kVersionKeyLength) {
                QvLogPrintf("ERROR: %s%sfileIdDate=%s, oneLine=%s", t.badKeyHead,
                            inStorage ? t.badMetaKeyIn : t.badMetaKeyOut, key.GetCStr(),
                            line.GetCStr());
                continue;
            }
            SetMetaSlot(&found->metaSlots, &fileName, key.GetCStr());
            continue;
        }
        // What remains are whole files and chunks in the storage being aged out; other chunk types
        // have no key to tweak.
        if (!inStorage || (chunkType != qvdone::kChunkWhole && chunkType != qvdone::kChunkPiece)) {
            continue;
        }
        bool chunk = chunkType == qvdone::kChunkPiece;
        if (key.GetLength() != qvdone::kVersionKeyLength) {
            QvLogPrintf("ERROR: %s%sfileIdDate=%s, oneLine=%s", t.badKeyHead,
                        chunk ? t.badChunkKey : t.badWholeKey, key.GetCStr(), line.GetCStr());
            continue;
        }
        found->live.Insert(key.GetCStr(), reinterpret_cast<void*>(chunk ? kChunk : kWholeFile));
        if (chunk) {
            // Keyed by the file id alone, which is the part of the key before the "_". The table
            // owns the copied name.
            found->chunkNames.InsertWithKeyLen(key.GetCStr(), qvdone::kFileIdLength,
                                               strdup(fileName.GetCStr()));
            // Opens the slot that lets a later meta line of this file be recognised. Every chunk
            // writes the placeholder again, so the meta line is expected after the file's chunks.
            SetMetaSlot(&found->metaSlots, &fileName, kEmptyMetaSlot);
        }
    }
    // ReadLine ends the loop in the same way at the end of the file and after a read error; this
    // is where the two are told apart.
    return !reader.StoppedEarly();
}

// What CopyIntoTweakStruct works on.
struct TweakCopy {
    // Reused for each key, so that the callback needs no new string per call. The three tables are
    // borrowed from AgeOut.
    QvString scratch;
    const QvHashTable* chunkNames;
    const QvHashTable* metaSlots;
    QvHashTable* tweak;
};

// Moves one reference into the table of keys to tweak; a chunk brings its
// large file's meta line along.
void CopyIntoTweakStruct(const char* key, void* value, void* userData) {
    auto* copy = static_cast<TweakCopy*>(userData);
    copy->tweak->Insert(key, value);
    if (reinterpret_cast<intptr_t>(value) != kChunk) {
        return;
    }
    copy->scratch.Set(key, qvdone::kFileIdLength);
    void* name = nullptr;
    void* slot = nullptr;
    // Two steps lead to the meta line: file id to file name, then file name to the key in its
    // slot. If either is missing, the chunk's own key is still in the table.
    if (copy->chunkNames->Lookup(copy->scratch.GetCStr(), &name) &&
        copy->metaSlots->Lookup(static_cast<const char*>(name), &slot)) {
        copy->tweak->Insert(static_cast<const char*>(slot), reinterpret_cast<void*>(kMetaLine));
    }
}

int32_t TweakBucketCount(int32_t references) {
    // Sized by the number of live references: 9,999 give 10,000 buckets, 10,000 give 100,000, and
    // from 100,000 on it is 200,000. Keys of meta lines come on top and are not counted.
    if (references < 10000) {
        return 10000;
    }
    return references < 100000 ? 100000 : 200000;
}

// Moves a 16-digit hexadecimal time at offset 2,001 ms back; false (the line
// unchanged) when it is not above 2,001.
bool MoveTimeBack(QvString* line, int32_t offset) {
    QvString field = line->Substring(offset, qvdone::kTimeHexLength);
    int64_t time = field.HexToInt64(0);
    // Checked before the subtraction, so the time can become neither zero nor negative. 2,001 is
    // refused and 2,002 becomes 1.
    if (time <= kTweakMillis) {
        return false;
    }
    char text[qvdone::kTimeHexLength + 1];
    // Padded with zeros to 16 digits, so the field keeps its width and all later offsets in the
    // line stay valid: 00000000000007d2 becomes 0000000000000001.
    snprintf(text, sizeof(text), "%016" PRIx64, static_cast<uint64_t>(time - kTweakMillis));
    line->ReplaceRange(offset, qvdone::kTimeHexLength, text);
    return true;
}

// The second pass over one done file: tweaks the lines whose key is in the
// table, comments out malformed ones. Adds the lines tweaked to *tweaked
// when the file was rewritten.
QvDoneRewriteResult TweakDoneFile(const QvString* path, const Instruction& instruction,
                                  const QvHashTable* tweak, int64_t* tweaked) {
    const AgeOutTexts& t = *instruction.texts;
    // An empty file that cannot be opened is deleted, the same choice the first pass makes.
    const QvDoneRewriteOp op = {t.secondPass, t.openCodeSecond,
                                QvUnopenableDoneFile::kDeleteWhenEmpty,
                                "successfully tweaked qv_done_ file: ", 1, kContentReserve};
    QvString nameId, storedId, chunkId, eventTime, storedTime;
    QvString dedup, chunkField, bytes, fileName, key;
    int64_t linesTweaked = 0;
    // Passes a line on as it is. The false means that this line gives no reason to rewrite the
    // file, but it must still be appended, because the new file is built from content alone.
    auto copy = [](const QvString* line, QvString* content) {
        content->Append(line);
        content->AppendChar('\n');
        return false;
    };
    // Called for each line of the file. It appends what shall stand in the line's place and
    // returns whether that change makes the file worth rewriting. Malformed lines are commented
    // out and not dropped, so their text stays in the file.
    auto decide = [&](const QvString* line, QvString* content) {
        // The comment takes the empty line's place only if some other line causes the rewrite.
        if (line->IsEmpty()) {
            content->Append(" # HealingCommentLine\n");
            return false;
        }
        char version = line->GetCharAt(0);
        if (line->GetLength() < kShortestLine) {
            LogLine(t.secondPass, "bad line too short", line);
            AppendCommentedOutLine(content, line, t.markTooShort, nullptr);
            return true;
        }
        if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
            QvLogPrintf("ERROR: %s - %s%s", t.secondPass, t.versionText, line->GetCStr());
            AppendCommentedOutLine(content, line, t.markVersion, nullptr);
            return true;
        }
        if (version == qvdone::kVersion5 && line->GetLength() < qvdone::kVersion5MinimumLength) {
            // A cut-off line is marked, but alone it does not make the file
            // worth rewriting.
            QvLogPrintf("ERROR: %s - %s%s", t.secondPass, t.cutOffText, line->GetCStr());
            AppendCommentedOutLine(content, line, t.markCutOff, nullptr);
            return false;
        }
        // Governance lines are passed on before any id is parsed, so they are never tweaked or
        // commented out.
        char kind = line->GetCharAt(qvdone::kInstructionOffset);
        if (kind == qvdone::kGovernance) {
            return copy(line, content);
        }
        FastParse_qvdone_LineForThreeFileIds(line, version, kind, ChunkTypeOf(line), &nameId,
                                             &storedId, &chunkId, &eventTime, &storedTime);
        // Must give the same keys as FindReferences. Versions are entered there under the stored
        // id, meta lines under the name id, so the stored id is tried first and the name id is the
        // fallback. The time below follows the same order.
        if (storedId.GetLength() == qvdone::kFileIdLength) {
            key.Set(&storedId);
        } else if (nameId.GetLength() == qvdone::kFileIdLength) {
            key.Set(&nameId);
        } else {
            // A line without a usable id is logged but kept as it is, unlike the malformed lines
            // above. The same holds for one without a usable time.
            QvLogPrintf("ERROR: %s - %s%s", t.secondPass, t.noIdText, line->GetCStr());
            return copy(line, content);
        }
        key.AppendChar('_');
        if (storedTime.GetLength() == qvdone::kDateTimeLength) {
            key.Append(&storedTime);
        } else if (eventTime.GetLength() == qvdone::kDateTimeLength) {
            key.Append(&eventTime);
        } else {
            QvLogPrintf("ERROR: %s - %s%s", t.secondPass, t.noTimeText, line->GetCStr());
            return copy(line, content);
        }
        // The first pass only skips a line that fails here; this pass comments it out and has the
        // file rewritten.
        if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(line, &dedup,
                                                                           &chunkField, &bytes,
                                                                           &fileName)) {
            QvLogPrintf("ERROR: %s - %s%s", t.secondPass, t.dedupText, line->GetCStr());
            AppendCommentedOutLine(content, line, t.markDedup, nullptr);
            return true;
        }
        // Neither the storage nor the kind of the line is looked at again; the keys alone decide.
        // The second half also catches a line whose own key is not in the table but whose dedup
        // field points to a version that is.
        bool referred = tweak->ContainsKey(key.GetCStr()) ||
                        (dedup.GetLength() == qvdone::kDedupRefLength &&
                         tweak->ContainsKey(dedup.GetCStr()));
        if (!referred) {
            return copy(line, content);
        }
        QvLogPrintf("%s - tweaking line with qvFileId_dateTime=%s, from filename=%s", t.secondPass,
                    key.GetCStr(), path->GetCStr());
        bool v5 = version == qvdone::kVersion5;
        // Works on a copy, so the untouched line can still be written when the modification time
        // cannot be moved.
        QvString tweakedLine(line);
        if (!MoveTimeBack(&tweakedLine, v5 ? qvdone::kModTimeOffset : qvdone::kV4ModTimeOffset)) {
            QvLogPrintf("ERROR - %s - could not tweaking line with qvFileId_dateTime=%s, because "
                        "lastMod went negative, from filename=%s",
                        t.tweakHead, key.GetCStr(), path->GetCStr());
            return copy(line, content);
        }
        // A creation time that is too small does not stop the tweak: the line goes on with its
        // modification time already moved.
        if (!MoveTimeBack(&tweakedLine,
                          v5 ? qvdone::kCreationTimeOffset : qvdone::kV4CreationTimeOffset)) {
            QvLogPrintf("WARNING - %s - could not tweaking fileCreation qvFileId_dateTime=%s, "
                        "because fileCreate went negative, from filename=%s",
                        t.creationHead, key.GetCStr(), path->GetCStr());
        }
        int32_t last = v5 ? qvdone::kSha1LastCharOffset : qvdone::kV4Sha1LastCharOffset;
        char sha1Last = tweakedLine.GetCharAt(last);
        // The last hash digit is replaced by one that is sure to differ: f becomes e, anything
        // else becomes f, so "3a" ends up as "3f". A "-" in that place is left alone.
        if (sha1Last != '-') {
            tweakedLine.SetCharAt(last, sha1Last == 'f' ? 'e' : 'f');
        }
        ++linesTweaked;
        // copy returns false, so the negation reports a line that does call for a rewrite.
        return !copy(&tweakedLine, content);
    };
    QvDoneRewriteResult result = RewriteDoneFileLineByLine(op, path, decide);
    // Counted only when the rewritten file has taken effect, so lines of a failed rewrite do not
    // reach the total or the history.
    if (result == QvDoneRewriteResult::kRewritten) {
        *tweaked += linesTweaked;
    }
    return result;
}

// Records that the instruction was carried out: the single character "1".
void WriteOnceMarker(const QvString* marker) {
    QvString one("1");
    // AgeOut looks only at whether this file exists, not at its content. If it cannot be written,
    // the failure is logged and a later run carries out the instruction again.
    if (!QvFile::WriteQvStringToFile(marker->GetCStr(), &one)) {
        QvLogPrintf("ERROR: could not write age-out marker: %s", marker->GetCStr());
    }
}

// Whether text has as many bytes as pattern and each byte fits the
// pattern's at the same place: '9' a digit, 'a' an ASCII letter or digit,
// any other byte itself.
bool HasForm(const char* text, const char* pattern) {
    if (text == nullptr) {
        return false;
    }
    // Needs no length check beforehand: the zero byte at the end of a short text fits no place in
    // the pattern, so the loop stops there and never reads past it.
    for (; *pattern != '\0'; ++text, ++pattern) {
        const unsigned char c = static_cast<unsigned char>(*text);
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool fits = *pattern == '9'   ? digit
                          : *pattern == 'a' ? digit || letter
                                            : c == static_cast<unsigned char>(*pattern);
        if (!fits) {
            return false;
        }
    }
    // Reached when the whole pattern fitted; anything left over means that the text is too long.
    return *text == '\0';
}

// Carries out one instruction at most once. It checks the arguments and the marker, reads every
// done file to collect the live references, turns them into the table of keys to tweak and then
// rewrites the files that hold such lines. The marker is written only when the work is complete or
// there is nothing to do, so other exits leave the instruction open. False therefore does not mean
// failure alone: it is also the result when the marker exists or no line was changed.
bool AgeOut(const AgeOutTexts& texts, const char* idIn, const char* dateTimeIn) {
    if (idIn == nullptr || dateTimeIn == nullptr) {
        QvLogPrintf("ERROR - %s - bad NULL argument.", texts.entry);
        return false;
    }
    Instruction instruction;
    instruction.texts = &texts;
    instruction.id.Set(idIn);
    instruction.dateTime.Set(dateTimeIn);
    bool vault = &texts == &kVaultTexts;
    // The id and the date-time name the marker file: nothing but their
    // documented form may reach that name.
    if (vault ? !IsAgeOutVaultTargetId(idIn) : !IsAgeOutStorageId(idIn)) {
        QvLogPrintf("ERROR - %s - %s%s", texts.entry, texts.argumentText, idIn);
        return false;
    }
    if (vault) {
        // A vault id already has the form of a cvt and is used unchanged.
        instruction.cvt.Set(&instruction.id);
        instruction.storageId.Set(kVaultStorageId);
        instruction.equivalent.Set(kVaultStorageId);
        QvLogPrintf("%s - qv_cvt is part of a vault, no_qvstorageid: %s", texts.entry, idIn);
    } else {
        QvString cluster;
        QvUiUtil::GetClusterNum(&cluster);
        instruction.storageId.Set(&instruction.id);
        // The id is split after its third character: with cluster 001 and id 1234567 the cvt is
        // c001_v0000123_t4567.
        instruction.cvt.Format("c%s_v0000%.3s_t%s", cluster.GetCStr(), idIn, idIn + 3);
        instruction.equivalent.Set(&instruction.cvt);
        // The id is known to have 7 characters by now, so only the cluster number can make the
        // length wrong; it has to be 3 characters long.
        if (instruction.cvt.GetLength() != qvdone::kCvtLength) {
            QvLogPrintf("ERROR - %s - %s%s", texts.entry, texts.derivedText,
                        instruction.cvt.GetCStr());
            return false;
        }
    }
    if (!IsAgeOutDateTime(dateTimeIn)) {
        QvLogPrintf("ERROR - %s - bad argument instructionDateTimeIn not 14 digits: %s",
                    texts.entry, dateTimeIn);
        return false;
    }
    const char* id = instruction.id.GetCStr();
    const char* dateTime = instruction.dateTime.GetCStr();
    QvString reports;
    GetDataFolderPath("qvreports", &reports);
    QvString marker(&reports);
    // For id 1234567 and date-time 20240229123456 the name is qv_aged_1234567_20240229123456.txt.
    // The same storage can thus be aged out again under another date-time.
    marker.AppendFormat("\\qv_aged_%s_%s.txt", id, dateTime);
    if (QvFile::FileExists(&marker)) {
        QvLogPrintf("Entering %s - already aged out %s%s, instructionDateTime=%s so returning "
                    "without doing anything.",
                    texts.entry, texts.idLabel, id, dateTime);
        return false;
    }
    QvBestEffort(QvFile::MakeSureDirectoryExists(reports.GetCStr()),
                 "a write into it says when it is missing");
    // Written before the work starts, so a run that breaks off still leaves a trace. The history
    // is a report only: when it cannot be written, the age-out goes on.
    if (!AppendHistory(instruction, "00")) {
        QvLogPrintf("ERROR %s - failed to append initial report for aged out %s%s, "
                    "instructionDateTime=%s",
                    texts.entry, texts.idLabel, id, dateTime);
    }
    if (vault) {
        QvLogPrintf("Entering %s - PERFORMING_AGE_OUT_qvcvt for qvcvt=%s, "
                    "qvstorageid_equivalent=%s, instructionDateTime=%s",
                    texts.entry, id, kVaultStorageId, dateTime);
    } else {
        QvLogPrintf("Entering %s - PERFORMING_AGE_OUT for qvstorageId=%s, qv_cvt_equivalent=%s, "
                    "instructionDateTime=%s",
                    texts.entry, id, instruction.cvt.GetCStr(), dateTime);
    }
    int64_t start = GetCurrentGmtMillis();

    QvStringVector files;
    // Without the list it is unknown what refers to the storage, so no marker is written and a
    // later run tries again.
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLogPrintf("ERROR: %s - the qv_done_ files could not be listed, so nothing is aged out",
                    texts.entry);
        return false;
    }
    QvLogPrintf("%s - found %d qv_done_ files to migrate", texts.entry, files.GetCount());
    // Has to succeed before the first done file is read or changed; otherwise the run ends with
    // every done file as it was.
    if (!RemoveEveryTodoFileBeforeARewrite(texts.entry)) {
        // Nothing is recorded as done: the next run looks again.
        return false;
    }

    // Declared outside the block so that it outlives the tables of the first pass, which are freed
    // at the block's end, before the second pass starts.
    std::unique_ptr<QvHashTable> tweak;
    {
        References found;
        // All files are read into the same tables before one of them is changed. A version
        // recorded in one file may be expired in another, and a chunk's meta line may stand in
        // another file than the chunk.
        for (int32_t i = 0; i < files.GetCount(); ++i) {
            if (!FindReferences(files.GetAt(i), instruction, &found)) {
                // Nothing is recorded as done: the next run looks again.
                QvLogPrintf(
                    "ERROR: Leaving %s - a done file could not be read whole, so nothing "
                    "is aged out of %s%s now, instructionDateTime=%s",
                    texts.entry, texts.idLabel, id, dateTime);
                return false;
            }
        }
        // Nothing refers to the storage any more, so the instruction counts as carried out and the
        // marker is written although no file was touched.
        if (found.live.GetCount() == 0) {
            QvLogPrintf("Leaving %s - did not find any references still using %s%s, "
                        "instructionDateTime=%s so returning without doing anything.",
                        texts.entry, texts.idLabel, id, dateTime);
            if (!AppendHistory(instruction, "0")) {
                QvLogPrintf("ERROR %s - failed to write easy exit report for aged out %s%s, "
                            "instructionDateTime=%s",
                            texts.entry, texts.idLabel, id, dateTime);
            }
            WriteOnceMarker(&marker);
            return false;
        }
        tweak = std::make_unique<QvHashTable>(TweakBucketCount(found.live.GetCount()), nullptr);
        TweakCopy copy{QvString(), &found.chunkNames, &found.metaSlots, tweak.get()};
        found.live.ForEach(CopyIntoTweakStruct, &copy);
    }
    // There were live references, yet no key arrived in the table. The marker is written here too,
    // so this instruction is not tried again.
    if (tweak->GetCount() == 0) {
        QvLogPrintf("ERROR - Leaving %s - something went wrong copying into TweakStruct %s%s, "
                    "%s%s, instructionDateTime=%s so returning without doing anything.",
                    texts.secondPass, texts.idLabel, id, texts.equivalentLabel,
                    instruction.equivalent.GetCStr(), dateTime);
        if (!AppendHistory(instruction, "99999")) {
            QvLogPrintf("ERROR %s - failed to write error exit report for aged out %s%s, "
                        "%s%s, instructionDateTime=%s",
                        texts.entry, texts.idLabel, id, texts.equivalentHistoryLabel,
                        instruction.equivalent.GetCStr(), dateTime);
        }
        WriteOnceMarker(&marker);
        return false;
    }
    int64_t midMillis = GetCurrentGmtMillis() - start;
    QvLogPrintf("MidPoint - %s - all prepped TweakStruct with %d qvfileids to tweak, during "
                "age_out for %s%s, %s%s, instructionDateTime=%s, midTimeElapsedMillis=%lld "
                "(%lld seconds)",
                texts.secondPass, tweak->GetCount(), texts.idLabel, id, texts.equivalentLabel,
                instruction.equivalent.GetCStr(), dateTime, static_cast<long long>(midMillis),
                static_cast<long long>(midMillis / 1000));
    QvString sent;
    GetDataFolderPath("qvbackup\\qvdatacenter\\qv_sent", &sent);
    QvBestEffort(QvFile::MakeSureDirectoryExists(sent.GetCStr()),
                 "a write into it says when it is missing");

    int64_t tweaked = 0;
    bool anyRewritten = false;
    bool complete = true;
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        switch (TweakDoneFile(files.GetAt(i), instruction, tweak.get(), &tweaked)) {
            // Ends the run at once, with no final history line and no marker. Files earlier in the
            // list may already be rewritten, and the return value tells the caller so.
            case QvDoneRewriteResult::kMoveFailed:
                // Not finished: the instruction stays to be carried out.
                return anyRewritten;
            // The remaining files are still worked through, but the marker is held back, so a
            // later run takes up the instruction again.
            case QvDoneRewriteResult::kWriteFailed:
                complete = false;
                break;
            case QvDoneRewriteResult::kRewritten:
                anyRewritten = true;
                break;
            // Neither result keeps the marker from being written.
            case QvDoneRewriteResult::kUnchanged:
            case QvDoneRewriteResult::kSkipped:
                break;
        }
    }
    // The table is not needed after the last file, so it is freed before the closing reports.
    tweak.reset();
    int64_t millis = GetCurrentGmtMillis() - start;
    QvLogPrintf("Leaving %s - all finished, tweaked %lld lines in qvdone files, during age_out "
                "for %s%s, instructionDateTime=%s, totMilliSec=%lld (%lld seconds)",
                texts.secondPass, static_cast<long long>(tweaked), texts.idLabel, id, dateTime,
                static_cast<long long>(millis), static_cast<long long>(millis / 1000));
    QvString count;
    // With 17 tweaked lines the history line is "20240229123456_17".
    count.Format("%lld", static_cast<long long>(tweaked));
    if (!AppendHistory(instruction, count.GetCStr())) {
        QvLogPrintf("ERROR %s - failed to append final modified report for aged out %s%s, "
                    "instructionDateTime=%s",
                    texts.entry, texts.idLabel, id, dateTime);
    }
    if (complete) {
        WriteOnceMarker(&marker);
    }
    // False also after a complete run in which no line was changed.
    return tweaked > 0;
}

}  // namespace

bool HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(const char* qvstorageidIn,
                                                          const char* instructionDateTimeIn) {
    return AgeOut(kStorageTexts, qvstorageidIn, instructionDateTimeIn);
}

bool HealingDoOnlyOnce_Age_qvcvt_OutFromQvDoneFiles(const char* qvcvtIn,
                                                    const char* instructionDateTimeIn) {
    return AgeOut(kVaultTexts, qvcvtIn, instructionDateTimeIn);
}

bool IsAgeOutStorageId(const char* text) {
    // Letters are accepted as well as digits, but there must be exactly seven characters.
    return HasForm(text, "aaaaaaa");
}

bool IsAgeOutVaultTargetId(const char* text) {
    // The letters c, v and t and the underscores stand for themselves, each 9 for any digit:
    // c001_v0000123_t4567 fits, an upper-case C does not.
    return HasForm(text, "c999_v9999999_t9999");
}

bool IsAgeOutDateTime(const char* text) {
    // Checks for fourteen digits and not for a real date: a month of 13 passes.
    return HasForm(text, "99999999999999");
}
