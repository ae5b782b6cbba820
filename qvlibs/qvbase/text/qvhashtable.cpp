/*
 * Implements two chained hash tables on shared templates; they differ in count width, hash and
 * size limits. Construction allocates a fixed bucket array and one arena. An insertion hashes the
 * key and searches its chain, then either replaces the value or links a new node, from the arena
 * or the heap, at the chain's head. Each node's kind and the table's allNodesInArena flag decide
 * what has to be freed singly later. Insertions, lookups and removals must all pick buckets
 * through BucketOf, or entries could no longer be found.
 */
#include "text/qvhashtable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "text/qvcstring.h"

using qvhash::Node;
using qvhash::Table;
using qvhash::ValueFreeCallback;

namespace {

// Tables of the reflected CRC-32 polynomial for slicing by 8 bytes, built at
// compile time: table 0 is the standard byte-at-a-time table, table k gives
// the effect of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) {
            // Each round shifts out one bit and folds in the polynomial when that bit was 1; eight
            // rounds process one byte.
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        tables[0][i] = c;
    }
    for (int k = 1; k < 8; k++) {
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t previous = tables[k - 1][i];
            // Extends the previous table's effect by one zero byte, so the tables must be filled
            // in rising order of k.
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();

inline uint32_t CrcByte(uint32_t crc, unsigned char byte) {
    return kCrc[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// CRC-32 register after the bytes, from the initial value 0xFFFFFFFF, eight
// bytes per step. Keys are short, so this beats a general-purpose routine
// tuned for long buffers.
[[gnu::always_inline]] inline uint32_t Crc32NotInverted(const unsigned char* p, size_t length) {
    // The loop below takes the first key byte from the low bits of a loaded word, which holds only
    // in this byte order.
    static_assert(std::endian::native == std::endian::little, "slicing assumes little-endian");
    uint32_t crc = 0xFFFFFFFFu;
    for (; length >= 8; p += 8, length -= 8) {
        uint32_t low;
        uint32_t high;
        // memcpy is used because a key may start at any address, aligned or not.
        memcpy(&low, p, 4);
        memcpy(&high, p + 4, 4);
        // The register is 32 bits wide, so it combines with the first four bytes only.
        low ^= crc;
        // A byte's table number is the count of bytes after it in this step: the first has seven
        // after it and uses table 7, the last uses table 0.
        crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^
              kCrc[4][low >> 24] ^ kCrc[3][high & 0xFF] ^ kCrc[2][(high >> 8) & 0xFF] ^
              kCrc[1][(high >> 16) & 0xFF] ^ kCrc[0][high >> 24];
    }
    // Handles the last 0 to 7 bytes, which is the whole key when it is shorter than 8. An empty
    // key skips both loops and gives 0xFFFFFFFF.
    for (; length > 0; p++, length--) {
        crc = CrcByte(crc, *p);
    }
    return crc;
}

// A node and its copied key fill this many bytes of the arena: rounded up so
// that the next node is aligned.
int64_t ArenaBytesFor(int64_t keyLength, bool keepKeyPointer) {
    // In the 64-bit build a node is 32 bytes, so a copied 3-byte key needs 32 + 4 = 36, rounded up
    // to 40.
    const int64_t bytes = static_cast<int64_t>(sizeof(Node)) + (keepKeyPointer ? 0 : keyLength + 1);
    const int64_t align = alignof(Node);
    return (bytes + align - 1) / align * align;
}

// The arena keeps at least this many bytes free after the last node.
constexpr int64_t kArenaSlack = 5;

template <typename Count>
uint64_t BucketOf(const Table<Count>& t, const char* key, size_t length) {
    if constexpr (sizeof(Count) == 4) {
        // hash % bucketCount, computed by multiplication (Lemire's fastmod,
        // exact for 32-bit operands).
        const uint64_t fraction =
            t.bucketReciprocal *
            Crc32NotInverted(reinterpret_cast<const unsigned char*>(key), length);
        // The wrapped 64-bit product holds the fractional part of hash / bucketCount, and scaling
        // it by bucketCount gives the remainder. For hash 23 and 10 buckets the fraction is about
        // 0.3, which gives bucket 3.
        return static_cast<uint64_t>(
            (static_cast<unsigned __int128>(fraction) * static_cast<uint32_t>(t.bucketCount)) >>
            64);
    } else {
        return QvHashTable64::KeyHash64(key, length) % static_cast<uint64_t>(t.bucketCount);
    }
}

template <typename Count>
void Construct(Table<Count>* t, int64_t bucketCount, int64_t maxBuckets, int64_t fallbackBuckets,
               int64_t maxArena, ValueFreeCallback valueFree) {
    t->valueFree = valueFree;
    bucketCount = std::clamp<int64_t>(bucketCount, 1, maxBuckets);
    // calloc matters here: a zeroed slot is an empty chain.
    t->buckets = static_cast<Node**>(calloc(static_cast<size_t>(bucketCount), sizeof(Node*)));
    if (t->buckets == nullptr) {
        bucketCount = fallbackBuckets;
        t->buckets = static_cast<Node**>(calloc(static_cast<size_t>(bucketCount), sizeof(Node*)));
    }
    if (t->buckets == nullptr) {
        return;  // unusable: every count stays 0
    }
    t->bucketCount = static_cast<Count>(bucketCount);
    // This is 2^64 / bucketCount rounded up. For one bucket the sum wraps to 0, which still
    // selects bucket 0, the only one.
    t->bucketReciprocal = UINT64_MAX / static_cast<uint64_t>(bucketCount) + 1;
    const int64_t perBucket = QvHashTable::ArenaBytesPerBucket;
    // Comparing by division avoids overflowing the product when a 64-bit bucket count is very
    // large. At 124 bytes per bucket, 10 buckets give 1240, which the next line raises to 4000.
    int64_t arenaSize = bucketCount > maxArena / perBucket ? maxArena : bucketCount * perBucket;
    arenaSize = std::clamp<int64_t>(arenaSize, QvHashTable::MinArenaSize, maxArena);
    t->arena = static_cast<char*>(malloc(static_cast<size_t>(arenaSize)));
    // A missing arena is not fatal: its size stays 0 and nodes go to the heap.
    t->arenaSize = t->arena != nullptr ? static_cast<Count>(arenaSize) : 0;
}

inline bool KeyMatches(const Node* node, const char* key, int64_t length) {
    return node->keyLength == length && memcmp(node->key, key, static_cast<size_t>(length)) == 0;
}

template <typename Count>
void InsertNode(Table<Count>* t, const char* key, int64_t length, void* value,
                bool keepKeyPointer) {
    // The upper limit exists because a node stores its key length in 32 bits.
    if (t->buckets == nullptr || length < 0 || length > INT32_MAX) {
        return;
    }
    if (key == nullptr) {
        key = "";
        length = 0;
    }
    Node** head = &t->buckets[BucketOf(*t, key, static_cast<size_t>(length))];
    for (Node* node = *head; node != nullptr; node = node->next) {
        if (KeyMatches(node, key, length)) {
            // A null old value is skipped here, but the removal paths pass null on, so a callback
            // must accept it.
            if (node->value != nullptr && t->valueFree != nullptr) {
                t->valueFree(node->value);
            }
            node->value = value;
            return;
        }
    }

    const int64_t bytes = ArenaBytesFor(length, keepKeyPointer);
    Node* node;
    // The sum is widened to 64 bits so that it cannot overflow a 32-bit count. With a 4000-byte
    // arena and 40-byte entries, the 99th fits (3920 + 40 + 5 = 3965), while the 100th would need
    // 4005 and goes to the heap.
    if (t->arena != nullptr && int64_t{t->arenaUsed} + bytes + kArenaSlack <= t->arenaSize) {
        node = reinterpret_cast<Node*>(t->arena + t->arenaUsed);
        t->arenaUsed += static_cast<Count>(bytes);
        node->kind = 1;
    } else {
        // Once cleared, the flag stays cleared even after RemoveAll, so later bulk removals walk
        // the chains.
        t->allNodesInArena = false;
        const size_t heapBytes =
            sizeof(Node) + (keepKeyPointer ? 0 : static_cast<size_t>(length) + 1);
        node = static_cast<Node*>(malloc(heapBytes));
        if (node == nullptr) {
            return;
        }
        node->kind = keepKeyPointer ? 2 : 0;
    }
    if (keepKeyPointer) {
        node->key = key;
    } else {
        // The copy starts right behind the node, in the length + 1 bytes reserved for it in either
        // kind of storage.
        char* copy = reinterpret_cast<char*>(node + 1);
        memcpy(copy, key, static_cast<size_t>(length));
        copy[length] = '\0';
        node->key = copy;
    }
    node->keyLength = static_cast<int32_t>(length);
    node->value = value;
    node->next = *head;
    // Counts insertions into an occupied bucket, not equal hashes: three keys in one bucket count
    // as two collisions.
    if (*head != nullptr) {
        t->collisionCount++;
    }
    *head = node;
    t->entryCount++;
    t->insertCount++;
}

void ReleaseNode(Node* node) {
    // Arena nodes lie inside one larger block, so passing one to free would corrupt the heap.
    if (node->kind != 1) {
        free(node);  // kind 0 holds its key in the same block
    }
}

template <typename Count>
void RemoveAllNodes(Table<Count>* t) {
    if (t->buckets == nullptr) {
        return;
    }
    // With no callback and no heap nodes, the chains hold nothing to release, so clearing the
    // bucket array is enough.
    if (t->valueFree == nullptr && t->allNodesInArena) {
        memset(t->buckets, 0, static_cast<size_t>(t->bucketCount) * sizeof(Node*));
    } else {
        for (Count b = 0; b < t->bucketCount; b++) {
            for (Node* node = t->buckets[b]; node != nullptr;) {
                // The successor is read first because the node may be freed below.
                Node* next = node->next;
                if (t->valueFree != nullptr) {
                    t->valueFree(node->value);
                }
                ReleaseNode(node);
                node = next;
            }
            t->buckets[b] = nullptr;
        }
    }
    // Later insertions overwrite the arena from its start, so key pointers obtained before this
    // call must not be used afterwards.
    t->arenaUsed = 0;
    t->entryCount = 0;
    t->insertCount = 0;
    t->collisionCount = 0;
}

template <typename Count>
void Destroy(Table<Count>* t) {
    // The walk has to come before the arena is freed, since the chains run through it. It is
    // skipped when freeing the blocks alone releases everything.
    if (t->buckets != nullptr && (t->valueFree != nullptr || !t->allNodesInArena)) {
        RemoveAllNodes(t);
    }
    free(t->arena);
    free(t->buckets);
    free(t->name);
    t->arena = nullptr;
    t->buckets = nullptr;
    t->name = nullptr;
}

}  // namespace

// ---- QvHashTable ----

uint32_t QvHashTable::KeyHash(const char* key, size_t length) {
    return Crc32NotInverted(reinterpret_cast<const unsigned char*>(key), length);
}

QvHashTable::QvHashTable(int32_t bucketCount, ValueFreeCallback valueFree) {
    Construct(&table_, bucketCount, MaxBucketCount, FallbackBucketCount, MaxArenaSize, valueFree);
}

QvHashTable::~QvHashTable() {
    Destroy(&table_);
}

void QvHashTable::Insert(const char* key, void* value) {
    InsertNode(&table_, key, QvStrlen(key), value, false);
}

void QvHashTable::InsertWithKeyLen(const char* key, int32_t keyLength, void* value) {
    // InsertNode would turn a null key into the empty key whatever the length, so this combination
    // is stopped here.
    if (key == nullptr && keyLength > 0) {
        return;
    }
    InsertNode(&table_, key, keyLength, value, false);
}

void QvHashTable::InsertKeepingKeyPointer(const char* key, void* value) {
    InsertNode(&table_, key, QvStrlen(key), value, true);
}

bool QvHashTable::Lookup(const char* key, void** value) const {
    if (table_.buckets == nullptr || value == nullptr) {
        return false;
    }
    *value = nullptr;
    if (key == nullptr) {
        key = "";
    }
    const size_t length = strlen(key);
    for (const Node* node = table_.buckets[BucketOf(table_, key, length)]; node != nullptr;
         node = node->next) {
        if (KeyMatches(node, key, static_cast<int64_t>(length))) {
            *value = node->value;
            return true;
        }
    }
    return false;
}

bool QvHashTable::ContainsKey(const char* key) const {
    void* ignored;
    return Lookup(key, &ignored);
}

void QvHashTable::Remove(const char* key) {
    if (table_.buckets == nullptr) {
        return;
    }
    if (key == nullptr) {
        key = "";
    }
    const size_t length = strlen(key);
    int32_t removed = 0;
    // link addresses the pointer that leads to the current node, either the bucket slot or the
    // previous node's next, so removing the first node needs no special case. After an unlink it
    // already leads to the successor.
    for (Node** link = &table_.buckets[BucketOf(table_, key, length)]; *link != nullptr;) {
        Node* node = *link;
        if (!KeyMatches(node, key, static_cast<int64_t>(length))) {
            link = &node->next;
            continue;
        }
        *link = node->next;
        if (table_.valueFree != nullptr) {
            table_.valueFree(node->value);
        }
        ReleaseNode(node);
        removed++;
    }
    // Only the entry count goes down; the insert and collision counts keep growing until
    // RemoveAll.
    table_.entryCount = std::max(0, table_.entryCount - removed);
}

void QvHashTable::RemoveAll() {
    RemoveAllNodes(&table_);
}

void QvHashTable::ForEach(ForEachCallback callback, void* userData) const {
    if (table_.buckets == nullptr || callback == nullptr) {
        return;
    }
    for (int32_t b = 0; b < table_.bucketCount; b++) {
        for (const Node* node = table_.buckets[b]; node != nullptr; node = node->next) {
            callback(node->key, node->value, userData);
        }
    }
}

void QvHashTable::SetName(const char* name) {
    // The old label is freed before the new one is copied, so name must not be the pointer GetName
    // returned.
    free(table_.name);
    table_.name = name != nullptr ? QvStrdup(name) : nullptr;
}

// ---- QvHashTable64 ----

uint64_t QvHashTable64::KeyHash64(const char* key, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(key);
    uint32_t even = 0xFFFFFFFFu;
    uint32_t odd = 0xFFFFFFFFu;
    size_t i = 0;
    // Writing the test as i + 1 < length avoids subtracting from a zero length. For "abc", 'a' and
    // 'c' go into even and 'b' into odd.
    for (; i + 1 < length; i += 2) {
        even = CrcByte(even, bytes[i]);
        odd = CrcByte(odd, bytes[i + 1]);
    }
    if (i < length) {
        even = CrcByte(even, bytes[i]);
    }
    // Clearing the top bit keeps the result below 2^63. A one-byte key leaves odd at its initial
    // value, so only the upper half varies.
    return (static_cast<uint64_t>(even & 0x7FFFFFFFu) << 32) + odd;
}

QvHashTable64::QvHashTable64(int64_t bucketCount) {
    // Without a callback, replacing an entry or destroying the table leaves the values to their
    // owner.
    Construct(&table_, bucketCount, MaxBucketCount, FallbackBucketCount, MaxArenaSize, nullptr);
}

QvHashTable64::~QvHashTable64() {
    Destroy(&table_);
}

void QvHashTable64::Insert(const char* key, void* value) {
    InsertNode(&table_, key, QvStrlen(key), value, false);
}

void QvHashTable64::InsertWithKeyLen(const char* key, int64_t keyLength, void* value) {
    if (key == nullptr && keyLength > 0) {
        return;
    }
    InsertNode(&table_, key, keyLength, value, false);
}
