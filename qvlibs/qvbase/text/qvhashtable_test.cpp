/*
 * Checks two hash tables, QvHashTable and QvHashTable64, through their public calls: hash values
 * against zlib's CRC-32, visiting order, replacement, removal, and the move of nodes from a fixed
 * arena to the heap. Several tests use a single bucket so that all keys share one chain. Entries
 * copies a table into a vector in visiting order, which lets a test compare contents and order
 * together. RecordFree, passed as a table's free callback, appends to the shared g_freed, so a
 * test that reads that list clears it first.
 */
#include "text/qvhashtable.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Values are ints; the callback records what the table discards.
std::vector<int> g_freed;
// The value must point to an int that is still alive when the table lets go of it, which can be as
// late as the table's destructor. The tests that pass this callback therefore declare their ints
// before the table.
void RecordFree(void* value) {
    g_freed.push_back(*static_cast<int*>(value));
}

struct Entry {
    std::string key;
    void* value;
};

std::vector<Entry> Entries(const QvHashTable& table) {
    std::vector<Entry> entries;
    // The lambda captures nothing; the vector reaches it through userData. Keys are copied into
    // strings, while the values remain the caller's own pointers.
    table.ForEach(
        [](const char* key, void* value, void* userData) {
            static_cast<std::vector<Entry>*>(userData)->push_back({key, value});
        },
        &entries);
    return entries;
}

uint32_t PublishedCrc32(const std::string& bytes) {
    // The 0 starts a new checksum. An empty string gives 0, whose complement is 0xFFFFFFFF.
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(QvHashTableTest, BucketHashIsTheComplementOfThePublishedCrc32) {
    EXPECT_EQ(QvHashTable::KeyHash("", 0), 0xFFFFFFFFu);
    // 0xCBF43926 is the well-known CRC-32 check value for these nine digits.
    EXPECT_EQ(QvHashTable::KeyHash("123456789", 9), ~0xCBF43926u);
    // The second key's bytes above 0x7F would expose a hash that sign-extends its chars.
    std::vector<std::string> keys = {"C:\\Users\\ann\\doc.txt", "\xC3\xA9\xFF"};
    for (int length = 0; length < 40; length++) {  // every tail length of the 8-byte steps
        std::string key;
        for (int i = 0; i < length; i++) {
            // The cast keeps the low byte, so keys also contain high bytes and zeros: at length
            // 34, i = 6 gives 6 * 37 + 34 = 256, a zero byte. The hash must go by the length it is
            // given and not stop at a NUL.
            key += static_cast<char>(i * 37 + length);
        }
        keys.push_back(key);
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(QvHashTable::KeyHash(key.data(), key.size()), ~PublishedCrc32(key)) << key;
        // The 64-bit hash: CRCs of the even and the odd bytes side by side.
        std::string even;
        std::string odd;
        for (size_t i = 0; i < key.size(); i++) {
            (i % 2 == 0 ? even : odd) += key[i];
        }
        // "abcde" splits into "ace" and "bd". The even half fills the upper 32 bits with its top
        // bit cleared, so the result stays below 2^63. A one-byte key has an empty odd half, which
        // gives 0xFFFFFFFF in the lower bits.
        const uint64_t expected =
            (uint64_t{~PublishedCrc32(even) & 0x7FFFFFFFu} << 32) + ~PublishedCrc32(odd);
        EXPECT_EQ(QvHashTable64::KeyHash64(key.data(), key.size()), expected) << key;
    }
}

TEST(QvHashTableTest, ForEachVisitsBucketsInTheOrderOfTheirCrcRemainder) {
    // The counts range from one chain for all 301 keys to far more buckets than keys. The empty
    // key lands in bucket 0, 3, 295 and 4968153 in turn.
    for (int32_t buckets : {1, 7, 1000, 4999999}) {
        QvHashTable table(buckets, nullptr);
        std::vector<std::string> keys = {""};  // its bucket: 0xFFFFFFFF modulo the count
        for (int i = 0; i < 300; i++) {
            keys.push_back("C:\\data\\file" + std::to_string(i * 7919));
        }
        for (const std::string& key : keys) {
            table.Insert(key.c_str(), nullptr);
        }
        // Expected: by bucket, and within a bucket newest first.
        std::vector<std::pair<uint32_t, int>> order;
        for (int i = 0; i < static_cast<int>(keys.size()); i++) {
            const uint32_t hash = QvHashTable::KeyHash(keys[i].data(), keys[i].size());
            // Negating the index makes an ascending sort put later insertions first: keys 3 and 8
            // in one bucket sort as -8, -3. The comparison below negates it back.
            order.push_back({hash % static_cast<uint32_t>(buckets), -i});
        }
        std::sort(order.begin(), order.end());
        std::vector<Entry> entries = Entries(table);
        ASSERT_EQ(entries.size(), keys.size());
        for (size_t i = 0; i < order.size(); i++) {
            EXPECT_EQ(entries[i].key, keys[static_cast<size_t>(-order[i].second)])
                << buckets << " buckets, entry " << i;
        }
    }
}

TEST(QvHashTableTest, InsertingAKeyAgainReplacesItsValue) {
    g_freed.clear();
    int first = 1;
    int second = 2;
    {
        QvHashTable table(100, RecordFree);
        table.Insert("key", &first);
        table.Insert("key", &second);
        // A replace adds neither to the entries nor to the insertions, and the old value goes to
        // the callback at once.
        EXPECT_EQ(table.GetCount(), 1);
        EXPECT_EQ(table.GetInsertCount(), 1);
        EXPECT_EQ(g_freed, std::vector<int>{1});
        void* value = nullptr;
        EXPECT_TRUE(table.Lookup("key", &value));
        EXPECT_EQ(value, &second);
        // Storing null passes the old value 2 to the callback; the entry stays, with nothing to
        // free.
        table.Insert("key", nullptr);
        table.Insert("key", &first);  // a null old value is not passed on
        EXPECT_EQ(g_freed, (std::vector<int>{1, 2}));
    }
    EXPECT_EQ(g_freed, (std::vector<int>{1, 2, 1}));  // the destructor frees the last value
}

TEST(QvHashTableTest, KeysSharingABucketAreCountedAsCollisionsAndBothFound) {
    QvHashTable table(1, nullptr);
    int a = 1;
    int b = 2;
    table.Insert("alpha", &a);
    table.Insert("beta", &b);
    // The first key finds the only bucket empty, so just the second one counts.
    EXPECT_EQ(table.GetCollisionCount(), 1);
    EXPECT_EQ(table.GetCount(), 2);
    void* value;
    EXPECT_TRUE(table.Lookup("alpha", &value));
    EXPECT_EQ(value, &a);
    EXPECT_TRUE(table.Lookup("beta", &value));
    EXPECT_EQ(value, &b);
    // Newest first within a chain.
    std::vector<Entry> entries = Entries(table);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "beta");
    EXPECT_EQ(entries[1].key, "alpha");
}

TEST(QvHashTableTest, LookupAnswersOnlyForKeysPresent) {
    QvHashTable table(64, nullptr);
    int v = 7;
    // Only the first 3 bytes form the key, so the entry is "abc".
    table.InsertWithKeyLen("abcdef", 3, &v);
    void* value = &v;
    EXPECT_TRUE(table.Lookup("abc", &value));
    EXPECT_EQ(value, &v);
    EXPECT_FALSE(table.Lookup("abcdef", &value));
    // A miss writes null to the output: value still pointed at v from the hit before.
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(table.Lookup("ab", &value));
    EXPECT_FALSE(table.Lookup("ABC", &value));
    // Without an output pointer Lookup answers false even for a present key; ContainsKey is the
    // call that asks for presence alone.
    EXPECT_FALSE(table.Lookup("abc", nullptr));
    EXPECT_TRUE(table.ContainsKey("abc"));
    EXPECT_FALSE(table.ContainsKey("abcd"));
    table.Insert(nullptr, &v);  // the empty key
    EXPECT_TRUE(table.ContainsKey(""));
    EXPECT_TRUE(table.ContainsKey(nullptr));
}

TEST(QvHashTableTest, ArenaSizeFollowsTheBucketCountWithinItsBounds) {
    struct Case {
        int32_t buckets;
        int32_t arenaSize;
        int32_t bucketCount;
    };
    // The size has a floor of 4000 bytes and a ceiling of 100000000; in between it is buckets
    // times ArenaBytesPerBucket. A request for 0 buckets gives 1, and one for 60000000 is cut to
    // 50000000.
    const Case cases[] = {
        {10, 4000, 10},
        {0, 4000, 1},
        {500000, static_cast<int32_t>(500000 * QvHashTable::ArenaBytesPerBucket), 500000},
        {1000000, 100000000, 1000000},
        {60000000, 100000000, 50000000},
    };
    for (const Case& c : cases) {
        QvHashTable table(c.buckets, nullptr);
        EXPECT_EQ(table.GetArenaSize(), c.arenaSize) << c.buckets;
        EXPECT_EQ(table.GetBucketCount(), c.bucketCount) << c.buckets;
    }
}

TEST(QvHashTableTest, NodesFillTheArenaThenGoToTheHeapUntilRemoveAll) {
    QvHashTable table(1, nullptr);  // arena of 4,000 bytes
    ASSERT_EQ(table.GetArenaSize(), 4000);
    char key[16];
    int inArena = 0;
    // The flag is read before each insertion, so the loop ends right after the first node that
    // missed the arena. The key buffer is reused, which works only because Insert copies the text.
    for (; table.AreAllNodesInArena(); inArena++) {
        snprintf(key, sizeof(key), "k%04d", inArena);
        table.Insert(key, nullptr);
    }
    // If k0100 were the first on the heap, the loop would leave 101 and this would give 100, the
    // number of nodes in the arena.
    inArena--;  // the last insertion went to the heap
    // All keys have five characters, so their nodes are equally large and the used bytes divide
    // evenly.
    const int32_t nodeBytes = table.GetArenaUsed() / inArena;
    EXPECT_EQ(table.GetArenaUsed() % inArena, 0);
    EXPECT_LT(table.GetArenaUsed() + nodeBytes + 5,
              4000 + 1 + nodeBytes);            // the next would not fit
    EXPECT_LE(table.GetArenaUsed() + 5, 4000);  // the last one did
    EXPECT_EQ(table.GetCount(), inArena + 1);
    for (int i = 0; i <= inArena; i++) {
        snprintf(key, sizeof(key), "k%04d", i);
        EXPECT_TRUE(table.ContainsKey(key)) << key;
    }
    table.RemoveAll();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.GetArenaUsed(), 0);
    EXPECT_FALSE(table.ContainsKey("k0000"));
    table.Insert("k0000", nullptr);
    EXPECT_EQ(table.GetArenaUsed(), nodeBytes);  // the arena is used again from its start
    EXPECT_FALSE(table.AreAllNodesInArena());    // the flag keeps its value
}

TEST(QvHashTableTest, KeysOfEveryLengthStayIntactInArenaAndHeap) {
    QvHashTable table(10, nullptr);
    std::map<std::string, int> expected;
    static int values[300];
    for (int length = 0; length < 300; length++) {
        std::string key;
        for (int i = 0; i < length; i++) {
            // Gives characters from '!' to 'z' and no NUL, so c_str() passes the whole key. The
            // differing lengths keep the 300 keys distinct.
            key += static_cast<char>('!' + (i * 7 + length) % 90);
        }
        values[length] = length;
        table.Insert(key.c_str(), &values[length]);
        expected[key] = length;
    }
    EXPECT_FALSE(table.AreAllNodesInArena());  // 300 keys of up to 299 bytes outgrow 4,000 bytes
    EXPECT_EQ(table.GetCount(), 300);
    for (const auto& [key, length] : expected) {
        void* value = nullptr;
        ASSERT_TRUE(table.Lookup(key.c_str(), &value)) << key.size();
        EXPECT_EQ(*static_cast<int*>(value), length);
    }
    std::vector<Entry> entries = Entries(table);
    ASSERT_EQ(entries.size(), 300u);
    for (const Entry& entry : entries) {
        EXPECT_EQ(expected.at(entry.key), *static_cast<int*>(entry.value));
    }
}

TEST(QvHashTableTest, RemoveTakesOutOnlyTheKeyAndFreesItsValue) {
    g_freed.clear();
    int values[3] = {0, 1, 2};
    QvHashTable table(1, RecordFree);
    table.Insert("a", &values[0]);
    table.Insert("b", &values[1]);
    table.Insert("c", &values[2]);
    table.Remove("missing");
    EXPECT_EQ(table.GetCount(), 3);
    EXPECT_TRUE(g_freed.empty());
    // The single chain runs c, b, a, so b has a neighbour on both sides and its removal must join
    // c to a.
    table.Remove("b");
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(g_freed, std::vector<int>{1});
    EXPECT_FALSE(table.ContainsKey("b"));
    EXPECT_TRUE(table.ContainsKey("a"));
    EXPECT_TRUE(table.ContainsKey("c"));
    EXPECT_EQ(table.GetInsertCount(), 3);  // unchanged by removal
    table.RemoveAll();
    // RemoveAll frees in chain order, newest first: 2 for c, then 0 for a.
    EXPECT_EQ(g_freed, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(table.GetCollisionCount(), 0);
}

TEST(QvHashTableTest, KeptKeyPointersAreNotCopied) {
    QvHashTable tiny(1, nullptr);
    static const char* keys[] = {"one", "two", "three"};
    // The table keeps pointers into these strings, so they must stay in place. A growing vector
    // could move short strings and leave those pointers dangling.
    std::string many[200];
    for (const char* key : keys) {
        tiny.InsertKeepingKeyPointer(key, nullptr);
    }
    for (int i = 0; i < 200; i++) {  // more than the arena holds: heap nodes too
        many[i] = "key" + std::to_string(i);
        tiny.InsertKeepingKeyPointer(many[i].c_str(), &many[i]);
    }
    EXPECT_FALSE(tiny.AreAllNodesInArena());
    std::string again("one");
    int v = 0;
    tiny.InsertKeepingKeyPointer(again.c_str(), &v);  // a replace keeps the first pointer
    EXPECT_EQ(tiny.GetCount(), 203);
    bool sawFirstPointer = false;
    tiny.ForEach(
        [](const char* key, void*, void* userData) {
            // Compares addresses, not text: again holds the same characters elsewhere. keys is
            // static, so the lambda can read it without a capture.
            if (key == keys[0]) {
                *static_cast<bool*>(userData) = true;
            }
        },
        &sawFirstPointer);
    EXPECT_TRUE(sawFirstPointer);
    void* value;
    EXPECT_TRUE(tiny.Lookup("key199", &value));
    EXPECT_EQ(value, &many[199]);
}

TEST(QvHashTableTest, ForEachOnAnEmptyTableCallsNothing) {
    QvHashTable table(10, nullptr);
    EXPECT_TRUE(Entries(table).empty());
    table.SetName("empty");
    EXPECT_STREQ(table.GetName(), "empty");
    table.SetName(nullptr);
    EXPECT_EQ(table.GetName(), nullptr);
}

TEST(QvHashTable64Test, CountsEntriesAndCollisionsWithoutABucketLimit) {
    QvHashTable64 table(1);
    table.Insert("a", nullptr);
    table.Insert("b", nullptr);
    table.Insert("a", nullptr);
    table.InsertWithKeyLen("cde", 1, nullptr);
    // The keys are a, b and c. The second "a" is a replace and counts neither as an entry nor as a
    // collision.
    EXPECT_EQ(table.GetNumEntries(), 3);
    EXPECT_EQ(table.GetNumCollisions(), 2);
    EXPECT_EQ(table.GetArenaSize(), 4000);

    // Needs 64-bit pointers: 60000000 * 124 is 7440000000 bytes before the cut. The bucket count
    // stays whole here, where QvHashTable stops at 50000000.
    if (sizeof(void*) == 8) {
        QvHashTable64 big(60000000);
        EXPECT_EQ(big.GetBucketCount(), 60000000);
        EXPECT_EQ(big.GetArenaSize(), QvHashTable64::MaxArenaSize);  // 124 bytes each, cut
        big.Insert("x", nullptr);
        EXPECT_EQ(big.GetNumEntries(), 1);
    }
}

}  // namespace
