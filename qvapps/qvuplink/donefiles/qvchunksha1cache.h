// The engine-wide cache from large-file chunk ids to the SHA-1 and date-time
// of each chunk's newest stored version, so that a large file's preparation
// leaves out every chunk that is stored unchanged. The large-file preparation
// builds it from the done files when there is none; the large-file sending
// keeps it current as a large file's chunk lines reach its done file. A pass
// that rewrites done files discards it, so it is built again from what the
// done files now say. Main thread only.
#pragma once

class QvHashTable;
class QvString;

// Bucket count of the cache.
inline constexpr int kChunkSha1CacheBuckets = 400000;
// The value of a chunk id that has no version to dedup against: 40 "x" (no
// SHA-1 ever equals them), "_" and a date-time. 55 characters like a value.
inline constexpr char kChunkSha1Placeholder[] =
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx_20080101010101";

// None until the large-file preparation builds it; owned by the engine.
// Keys: chunk file ids (16 lower-case hex digits); values: malloc'ed texts
// SHA-1 (40), "_", YYYYMMDDhhmmss, freed by the table.
extern QvHashTable* global_hash_chunkQvFileIdToSha1_dateTime_RetainCache;

// An empty table fit to be the cache (kChunkSha1CacheBuckets buckets, values
// freed with free). The caller owns it.
QvHashTable* CreateChunkSha1Cache();

// Deletes the cache (when there is one) and sets it to none; true when there
// was one.
bool DiscardChunkSha1RetainCache();

// Fills cache from every done file, oldest first: for each chunk line (chunk
// type "5") of a stored version ("+" or "!") the chunk id's value becomes its
// SHA-1 and date-time, a later line replacing an earlier one; an expiry line
// ("x") of the version a value names turns it into the placeholder; dedup
// lines ("=") never become a value. Bad lines are logged and skipped. False
// when a done file cannot be opened or read to its end, or an insertion
// fails; the caller then discards the cache.
bool ReadAllQvDoneFiles_BuildCacheOfAllLargeFileChunks_Sha1_and_Datetime(QvHashTable* cache);

// Makes the cache (when there is one) name the version that one version-5
// chunk done line of a stored chunk ("+") records: its chunk id, SHA-1, date
// and time, as a fresh build would. Any other line changes nothing.
void UpdateChunkSha1CacheFromDoneLine(const QvString* line);
