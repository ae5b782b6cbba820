// QvHashTable and QvHashTable64: text keys to untyped values, built for tables
// of millions of keys.
//
// - The bucket count is fixed when the table is made; there is no rehashing.
//   Choose it for the expected number of keys: chains grow without limit.
// - Bucket selection is a CRC-32 of the key (QvHashTable::KeyHash,
//   QvHashTable64::KeyHash64).
// - Nodes and their keys are carved out of one block (the arena) while it
//   has room, else allocated one by one. An arena node takes the node, then
//   its key and terminator, rounded up to the node's alignment (8 bytes in
//   the 64-bit build); it goes there only when at least 5 bytes stay free
//   after it. Arena space of removed entries comes back only with RemoveAll.
// - Keys are byte strings compared exactly (case-sensitive) and must not hold
//   NUL bytes. A null key counts as the empty key. Values are opaque: the
//   table never reads them. It passes values it discards (replaced, removed,
//   destroyed) to the value-free callback given at construction, if any.
// - If even the fallback bucket array cannot be had, the table is unusable
//   but safe: insertions do nothing, lookups fail, counts are 0. A node that
//   cannot be allocated is not inserted. Nothing is logged or thrown.
// - No lock: one thread per table. KeyHash and KeyHash64 are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvhash {

// One entry. Storage kinds: 0 node and key in one heap block, 1 node in the
// arena (key copied right after it, or the caller's for
// InsertKeepingKeyPointer), 2 node on the heap with the caller's key.
struct Node {
    const char* key;
    Node* next;
    void* value;
    int32_t kind;
    int32_t keyLength;
};

using ValueFreeCallback = void (*)(void* value);

// The state shared by both tables; Count is the width of their counts.
template <typename Count>
struct Table {
    Count bucketCount = 0;
    Count entryCount = 0;
    Count insertCount = 0;
    Count collisionCount = 0;
    Node** buckets = nullptr;
    ValueFreeCallback valueFree = nullptr;  // null: values are not freed
    char* name = nullptr;
    char* arena = nullptr;
    Count arenaSize = 0;
    Count arenaUsed = 0;
    bool allNodesInArena = true;
    // Precomputed from bucketCount so that picking a bucket needs no division.
    uint64_t bucketReciprocal = 0;
};

}  // namespace qvhash

class QvHashTable {
public:
    using ValueFreeCallback = qvhash::ValueFreeCallback;
    using ForEachCallback = void (*)(const char* key, void* value, void* userData);

    static constexpr int32_t MaxBucketCount = 50000000;
    static constexpr int32_t FallbackBucketCount = 100000;
    // Arena bytes per bucket, and the arena's bounds.
    static constexpr int64_t ArenaBytesPerBucket = sizeof(void*) == 8 ? 124 : 92;
    static constexpr int64_t MinArenaSize = 4000;
    static constexpr int64_t MaxArenaSize = 100000000;

    // bucketCount is cut to MaxBucketCount; below 1 counts as 1. If the
    // bucket array cannot be had, FallbackBucketCount is tried. valueFree may
    // be null.
    QvHashTable(int32_t bucketCount, ValueFreeCallback valueFree);
    QvHashTable(const QvHashTable&) = delete;
    QvHashTable& operator=(const QvHashTable&) = delete;
    // Passes every value to the callback, then releases all storage.
    virtual ~QvHashTable();

    // Number of keys present; 0 when the table has no buckets.
    int32_t GetCount() const { return table_.buckets != nullptr ? table_.entryCount : 0; }

    // Inserts or replaces; the key is copied. On a replace the old value (if
    // not null) goes to the callback and the counts do not change.
    void Insert(const char* key, void* value);
    // The same for keyLength bytes at key (need not be terminated); nothing
    // for a negative length or a null key with a positive length.
    void InsertWithKeyLen(const char* key, int32_t keyLength, void* value);
    // The same without copying the key: the caller keeps the key alive and
    // unchanged as long as the entry exists. On a replace the entry keeps its
    // old key pointer.
    void InsertKeepingKeyPointer(const char* key, void* value);

    // False when the table has no buckets or value is null. Otherwise *value
    // is set to null, then to the key's value when the key is present (true).
    bool Lookup(const char* key, void** value) const;
    bool ContainsKey(const char* key) const;

    // Removes the key's entries, passing each value (null included) to the
    // callback. A missing key changes nothing.
    void Remove(const char* key);
    // Removes every entry (values to the callback), resets the counts and
    // makes the whole arena free again.
    void RemoveAll();

    // Calls callback once per entry: bucket by bucket from bucket 0, each
    // chain newest first. The callback must not change the table.
    void ForEach(ForEachCallback callback, void* userData) const;

    // Replaces the stored copy of the label; null removes it.
    void SetName(const char* name);
    // The label, or null.
    const char* GetName() const { return table_.name; }

    // Figures for tests, benchmarks and reports.
    int32_t GetBucketCount() const { return table_.bucketCount; }
    int32_t GetInsertCount() const { return table_.insertCount; }
    int32_t GetCollisionCount() const { return table_.collisionCount; }
    int32_t GetArenaSize() const { return table_.arenaSize; }
    int32_t GetArenaUsed() const { return table_.arenaUsed; }
    bool AreAllNodesInArena() const { return table_.allNodesInArena; }

    // CRC-32 of the bytes (reflected polynomial 0xEDB88320, initial value
    // 0xFFFFFFFF, no final inversion). The bucket is this modulo the count.
    static uint32_t KeyHash(const char* key, size_t length);

private:
    qvhash::Table<int32_t> table_;
};

// The same design with 64-bit counts and a 64-bit key hash, for tables beyond
// 2^31 buckets. Values are never freed by the table.
class QvHashTable64 {
public:
    // No limit in the 64-bit build.
    static constexpr int64_t MaxBucketCount = sizeof(void*) == 8 ? INT64_MAX : 50000000;
    static constexpr int64_t FallbackBucketCount = 100000;
    static constexpr int64_t MaxArenaSize = sizeof(void*) == 8 ? 6000000000LL : 100000000LL;

    explicit QvHashTable64(int64_t bucketCount);
    QvHashTable64(const QvHashTable64&) = delete;
    QvHashTable64& operator=(const QvHashTable64&) = delete;
    virtual ~QvHashTable64();

    void Insert(const char* key, void* value);
    void InsertWithKeyLen(const char* key, int64_t keyLength, void* value);

    // 0 when the table has no buckets.
    int64_t GetNumEntries() const { return table_.buckets != nullptr ? table_.entryCount : 0; }
    int64_t GetNumCollisions() const {
        return table_.buckets != nullptr ? table_.collisionCount : 0;
    }
    int64_t GetBucketCount() const { return table_.bucketCount; }
    int64_t GetArenaSize() const { return table_.arenaSize; }

    // (A with its top bit cleared) * 2^32 + B, where A and B are the CRC-32
    // (as KeyHash) of the bytes at even and at odd positions.
    static uint64_t KeyHash64(const char* key, size_t length);

private:
    qvhash::Table<int64_t> table_;
};
