// The chunk SHA-1 cache.
#include "donefiles/qvchunksha1cache.h"

#include <cstdlib>
#include <cstring>

#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

// Keeps a table from a chunk's file id to the text "SHA-1_date-time" of its current stored
// version, and fills it in two ways. A full build lists the done files, reads each line by line
// and passes every line to AddLine; a single new done line goes straight into the live table
// through UpdateChunkSha1CacheFromDoneLine. Both ways cut the line with ReadChunkFields and store
// through SetValue, so the texts have one form and an expiry can be matched by plain string
// comparison. The result depends on line order, because a later line replaces or expires what an
// earlier one set.
QvHashTable* global_hash_chunkQvFileIdToSha1_dateTime_RetainCache = nullptr;

namespace {

constexpr char kFunction[] = "ReadAllQvDoneFiles_BuildCacheOfAllLargeFileChunks_Sha1_and_Datetime";
constexpr int64_t kSlowFileMillis = 2000;
// 40 characters of SHA-1, 1 for "_" and 14 for YYYYMMDDhhmmss make 55.
constexpr int kValueLength = 55;  // SHA-1, "_", date-time

// Values are made with strdup, so the table has to release them with free and not with delete.
void FreeValue(void* value) { free(value); }

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The fields of one chunk line that the cache reads.
struct ChunkFields {
    char instruction = 0;
    QvString key;    // the chunk file id
    QvString value;  // SHA-1 "_" date-time, as a cache value
};

// Reads a version-5 (or version-4) chunk line; false for any other line.
bool ReadChunkFields(const QvString& line, ChunkFields* fields) {
    fields->instruction = line.GetCharAt(qvdone::kInstructionOffset);
    if (line.GetCharAt(0) == qvdone::kVersion5) {
        if (line.GetCharAt(qvdone::kChunkTypeOffset) != qvdone::kChunkPiece) {
            return false;
        }
        // A version-5 line holds date and time as two fields, which are joined here without a gap;
        // a version-4 line holds them as one. Both end as the same form, for example
        // "aaaa..._20240101010101".
        fields->key = line.Substring(qvdone::kStoredFileIdOffset, qvdone::kFileIdLength);
        fields->value = line.Substring(qvdone::kSha1Offset, qvdone::kSha1Length);
        fields->value.AppendChar('_');
        fields->value.Append(
            line.Substring(qvdone::kStoredDateOffset, qvdone::kDateLength).GetCStr());
        fields->value.Append(
            line.Substring(qvdone::kStoredTimeOffset, qvdone::kStoredTimeLength).GetCStr());
    } else {
        if (line.GetCharAt(qvdone::kV4ChunkTypeOffset) != qvdone::kChunkPiece) {
            return false;
        }
        fields->key = line.Substring(qvdone::kV4FileIdOffset, qvdone::kFileIdLength);
        fields->value = line.Substring(qvdone::kV4Sha1Offset, qvdone::kSha1Length);
        fields->value.AppendChar('_');
        fields->value.Append(
            line.Substring(qvdone::kV4EventTimeOffset, qvdone::kDateTimeLength).GetCStr());
    }
    // The length test refuses a line whose fields came out short. Of the id only the first
    // character is tested, which is enough to turn away a field that begins with "-".
    return fields->value.GetLength() == kValueLength && IsLowerHexDigit(fields->key.GetCharAt(0));
}

// Whether an expiry line expires the version that value names. A version-5
// line carries that version's SHA-1 and time; a version-4 line only the
// expired copy's time (at the SHA-1's place).
bool ExpiresValue(const QvString& line, const char* value) {
    if (line.GetCharAt(0) == qvdone::kVersion5) {
        ChunkFields fields;
        return ReadChunkFields(line, &fields) && strcmp(fields.value.GetCStr(), value) == 0;
    }
    const QvString expiredTime =
        line.Substring(qvdone::kV4ExpiredTimeOffset, qvdone::kDateTimeLength);
    // The length is tested first so that the pointer below stays inside the text. Skipping 40
    // characters and the "_" leaves the date-time, such as "20240101010101", to compare.
    return strlen(value) == kValueLength &&
           strcmp(value + qvdone::kSha1Length + 1, expiredTime.GetCStr()) == 0;
}

void SetValue(QvHashTable* cache, const QvString& key, const char* value) {
    // The table takes over the copy, so the caller's text may go away afterwards. When strdup
    // fails the cache stays as it was and nothing is reported, which is why AddLine looks a new
    // key up again.
    char* copy = strdup(value);
    if (copy != nullptr) {
        cache->Insert(key.GetCStr(), copy);
    }
}

// One line of a done file; false when an insertion failed.
bool AddLine(QvHashTable* cache, const QvString& line, const QvString& doneFile) {
    if (line.GetLength() <= qvdone::kAnyVersionTooShort) {
        return true;
    }
    const char version = line.GetCharAt(0);
    if (version == qvdone::kComment) {
        return true;
    }
    // The general length test above is too weak for version 5, whose fields reach further into the
    // line. A version-5 line cut to 200 characters is logged here and leaves the earlier value
    // standing.
    if (version == qvdone::kVersion5 && line.GetLength() <= qvdone::kVersion5TooShort) {
        QvLogPrintf("ERROR: %s - bad line versXTX, skipping_FFGG and continuing: %s", kFunction,
                    line.GetCStr());
        return true;
    }
    if (version != qvdone::kVersion5 && version != qvdone::kVersion4) {
        QvLogPrintf("ERROR: %s - bad line versNTX, skipping and continuing: %s", kFunction,
                    line.GetCStr());
        return true;
    }
    const char instruction = line.GetCharAt(qvdone::kInstructionOffset);
    // These instructions are passed over before any field is read, so they neither create a key
    // nor change one. For a dedup line this means the value goes on naming the copy that was
    // really stored.
    if (instruction == qvdone::kMinus || instruction == qvdone::kGovernance ||
        instruction == qvdone::kExpireZ || instruction == qvdone::kDedup) {
        return true;
    }
    ChunkFields fields;
    if (!ReadChunkFields(line, &fields)) {
        return true;
    }
    // The placeholder goes in first, so an id whose only line is an expiry still gets an entry.
    // Looking the key up again is also how a failed insertion is noticed.
    if (!cache->ContainsKey(fields.key.GetCStr())) {
        SetValue(cache, fields.key, kChunkSha1Placeholder);
        if (!cache->ContainsKey(fields.key.GetCStr())) {
            QvLogPrintf("ERROR: %s - after inserting an item in the Hash Table we couldn't find "
                        "it, bailing out!",
                        kFunction);
            return false;
        }
    }
    if (instruction == qvdone::kPlus || instruction == qvdone::kLargeFile) {
        SetValue(cache, fields.key, fields.value.GetCStr());
    } else if (instruction == qvdone::kExpire) {
        void* value = nullptr;
        // Only the version now held can be expired. If A was stored, then B, an expiry of A finds
        // B's text, does not match and changes nothing.
        if (cache->Lookup(fields.key.GetCStr(), &value) &&
            ExpiresValue(line, static_cast<const char*>(value))) {
            SetValue(cache, fields.key, kChunkSha1Placeholder);
        }
    } else {
        QvLogPrintf("ERROR: %s - ZWKR - bad line with unknown instr char: %s, filename=%s",
                    kFunction, line.GetCStr(), doneFile.GetCStr());
    }
    return true;
}

}  // namespace

QvHashTable* CreateChunkSha1Cache() { return new QvHashTable(kChunkSha1CacheBuckets, FreeValue); }

bool DiscardChunkSha1RetainCache() {
    if (global_hash_chunkQvFileIdToSha1_dateTime_RetainCache == nullptr) {
        return false;
    }
    delete global_hash_chunkQvFileIdToSha1_dateTime_RetainCache;
    global_hash_chunkQvFileIdToSha1_dateTime_RetainCache = nullptr;
    return true;
}

bool ReadAllQvDoneFiles_BuildCacheOfAllLargeFileChunks_Sha1_and_Datetime(QvHashTable* cache) {
    if (cache == nullptr) {
        return false;
    }
    const int64_t start = GetCurrentGmtMillis();
    QvStringVector doneFiles;
    if (!GetListOfQvDoneFilesOnSystem(&doneFiles)) {
        return false;
    }
    const int64_t listingMillis = GetCurrentGmtMillis() - start;
    int64_t readingMillis = 0;
    for (int32_t i = 0; i < doneFiles.GetCount(); ++i) {
        const QvString* doneFile = doneFiles.GetAt(i);
        // A done file seen to be empty names no chunk (and the reader opens
        // no empty file); one whose size could not be read may name any.
        int64_t size = 0;
        // A size that cannot be read falls through to the open below, whose failure ends the build
        // instead of silently leaving out the file's chunks.
        const QvReadOutcome facts = QvReadFileSize(doneFile->GetCStr(), &size);
        if (facts == QvReadOutcome::kMissing || (facts == QvReadOutcome::kRead && size == 0)) {
            continue;
        }
        const int64_t fileStart = GetCurrentGmtMillis();
        QvFastFileReader reader;
        QvString error;
        if (!reader.QvOpenFileReadOnly(doneFile->GetCStr(), &error)) {
            QvLogPrintf("ERROR: %s,  could not QvOpenFileReadOnly H, err=%s, filename=%s",
                        kFunction, error.GetCStr(), doneFile->GetCStr());
            return false;
        }
        QvString line;
        while (reader.QvReadOneLine(&line, &error)) {
            // On this and the other failures the cache is left partly filled, so it must not be
            // used.
            if (!AddLine(cache, line, *doneFile)) {
                return false;
            }
        }
        reader.QvCloseFile();
        // An unread expiry line would leave its chunk version looking stored.
        if (reader.QvStoppedEarly()) {
            QvLogPrintf("ERROR: %s, could not read done file to its end, err=%s, filename=%s",
                        kFunction, error.GetCStr(), doneFile->GetCStr());
            return false;
        }
        const int64_t fileMillis = GetCurrentGmtMillis() - fileStart;
        readingMillis += fileMillis;
        if (fileMillis > kSlowFileMillis) {
            QvLogPrintf("INTERESTING: %s processId=%u, took %lld millis which is greater than 2 "
                        "seconds to read and parse filename=%s",
                        kFunction, QvPlatformCurrentProcessId(),
                        static_cast<long long>(fileMillis), doneFile->GetCStr());
        }
    }
    QvLogPrintf("Leaving %s processId=%u, took %lld millis to read %d qv_done files.  Adding up "
                "the individual reads tookMillis=%lld, and listing the qv_done files took "
                "timeMillis=%lld",
                kFunction, QvPlatformCurrentProcessId(),
                static_cast<long long>(GetCurrentGmtMillis() - start), doneFiles.GetCount(),
                static_cast<long long>(readingMillis), static_cast<long long>(listingMillis));
    return true;
}

void UpdateChunkSha1CacheFromDoneLine(const QvString* line) {
    QvHashTable* cache = global_hash_chunkQvFileIdToSha1_dateTime_RetainCache;
    if (cache == nullptr || line == nullptr || line->GetCharAt(0) != qvdone::kVersion5 ||
        line->GetLength() <= qvdone::kVersion5TooShort) {
        return;
    }
    ChunkFields fields;
    // Only "+" lines count here, while the full build also takes "!" lines. A dedup line leaves
    // the current value in place.
    if (ReadChunkFields(*line, &fields) && fields.instruction == qvdone::kPlus) {
        SetValue(cache, fields.key, fields.value.GetCStr());
    }
}
