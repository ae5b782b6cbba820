// The chunk SHA-1 cache built from the done files.
#include "donefiles/qvchunksha1cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "text/qvhashtable.h"

namespace {

using qvdonetest::ChunkLine;
using qvdonetest::Line;

constexpr char kChunk[] = "0000000000000c01";
constexpr char kLarge[] = "0000000000000b00";
constexpr char kShaA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kShaB[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// A chunk line of kChunk stored at date-time time with content sha1.
std::string Chunk(const char* sha1, const std::string& time, const std::string& hints = "---") {
    Line line = ChunkLine(kChunk, kLarge, 1);
    line.sha1 = sha1;
    line.storedTime = line.eventTime = time;
    line.hints = hints;
    return line.Compose();
}

// The same line turned into an expiry line.
std::string Expired(std::string line) {
    line[2] = 'x';
    return line;
}

class QvChunkSha1CacheTest : public qvdonetest::DoneFilesTest {
protected:
    // The cache built from the done files; "" when it has no value for the
    // chunk, "failed" when the build failed.
    std::string Built() {
        std::unique_ptr<QvHashTable> cache(CreateChunkSha1Cache());
        if (!ReadAllQvDoneFiles_BuildCacheOfAllLargeFileChunks_Sha1_and_Datetime(cache.get())) {
            return "failed";
        }
        void* value = nullptr;
        return cache->Lookup(kChunk, &value) ? static_cast<const char*>(value) : "";
    }
};

TEST_F(QvChunkSha1CacheTest, HoldsTheNewestStoredVersionOfEachChunk) {
    const std::string a = std::string(kShaA) + "_20240101010101";
    const std::string b = std::string(kShaB) + "_20240202020202";
    struct Case {
        const char* name;
        std::vector<std::string> older;
        std::vector<std::string> newer;
        std::string value;
    } cases[] = {
        {"later file wins", {Chunk(kShaA, "20240101010101")}, {Chunk(kShaB, "20240202020202")}, b},
        {"expiry of that version", {Chunk(kShaA, "20240101010101")},
         {Expired(Chunk(kShaA, "20240101010101"))}, kChunkSha1Placeholder},
        {"expiry of another version", {Chunk(kShaA, "20240101010101")},
         {Expired(Chunk(kShaB, "20240202020202"))}, a},
        {"stored again after expiry",
         {Chunk(kShaA, "20240101010101"), Expired(Chunk(kShaA, "20240101010101"))},
         {Chunk(kShaA, "20240101010101")}, a},
        {"a dedup line is never a value", {Chunk(kShaA, "20240101010101")},
         {Chunk(kShaB, "20240202020202", "d--")}, a},
        {"a line of 140 characters", {Chunk(kShaA, "20240101010101")},
         {Chunk(kShaB, "20240202020202").substr(0, 140)}, a},
        {"a cut version-5 line", {Chunk(kShaA, "20240101010101")},
         {Chunk(kShaB, "20240202020202").substr(0, 200)}, a},
    };
    for (const Case& c : cases) {
        WriteDoneFile("qv_done_20240101_0.dat", c.older);
        WriteDoneFile("qv_done_20240201_0.dat", c.newer);
        EXPECT_EQ(c.value, Built()) << c.name;
    }
    EXPECT_TRUE(Logged("bad line versXTX, skipping_FFGG and continuing: " +
                       Chunk(kShaB, "20240202020202").substr(0, 200)));
}

TEST_F(QvChunkSha1CacheTest, OnlyChunkLinesOfStoredVersionsWithProperIdsEnter) {
    Line whole;  // a file that is no chunk
    whole.sha1 = kShaA;
    std::string dashId = Chunk(kShaA, "20240101010101");
    dashId.replace(52, 1, "-");
    WriteDoneFile("qv_done_20240101_0.dat",
                  {whole.Compose(), dashId, Chunk(kShaA, "20240101010101", "d--")});
    std::unique_ptr<QvHashTable> cache(CreateChunkSha1Cache());
    ASSERT_TRUE(ReadAllQvDoneFiles_BuildCacheOfAllLargeFileChunks_Sha1_and_Datetime(cache.get()));
    EXPECT_EQ(0, cache->GetCount());
    EXPECT_FALSE(Logged("ZWKR"));
}

// A done file whose size could not be read is not taken for an empty one,
// which names no chunk: its chunks would be missing from the cache.
TEST_F(QvChunkSha1CacheTest, ADoneFileThatCannotBeOpenedFailsTheBuild) {
    struct Case {
        const char* what;
        void (*fault)(QvFaultyFileSystem*);
        const char* logged;
    } cases[] = {
        {"open refused",
         [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "qv_done_20240101_0.dat"); },
         "could not QvOpenFileReadOnly H, err=ERROR: open to read failed"},
        {"size could not be read",
         [](QvFaultyFileSystem* f) { f->FailFactsOf("qv_done_20240101_0.dat", 1000); },
         "could not QvOpenFileReadOnly H, err=ERROR: file exists, but its size could not be "
         "read"},
    };
    WriteDoneFile("qv_done_20240101_0.dat", {Chunk(kShaA, "20240101010101")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvFaultyFileSystem faults;
        c.fault(&faults);
        EXPECT_EQ("failed", Built());
        EXPECT_TRUE(Logged(c.logged));
    }
}

// Reads that fail after 1 MiB: the expiry line beyond them is never read, so
// the chunk version would look stored still and new chunks would be left out
// as equal to it. The build fails instead, and no chunk is pre-deduplicated.
TEST_F(QvChunkSha1CacheTest, ADoneFileThatCannotBeReadToItsEndFailsTheBuild) {
    std::vector<std::string> lines = {Chunk(kShaA, "20240101010101")};
    Line other;  // lines of other files, for bulk
    while (lines.size() < 6000) {
        lines.push_back(other.Compose());
    }
    lines.push_back(Expired(Chunk(kShaA, "20240101010101")));
    WriteDoneFile("qv_done_20240101_0.dat", lines);
    ASSERT_EQ(kChunkSha1Placeholder, Built());
    QvFaultyFileSystem faults;
    faults.FailReadsOfAfterBytes("qv_done_20240101_0.dat", 1 << 20);
    EXPECT_EQ("failed", Built());
    EXPECT_TRUE(
        Logged("could not read done file to its end, err=ERROR: could not read on after "
               "byte"));
}

TEST_F(QvChunkSha1CacheTest, AStoredChunkLineUpdatesTheProcessCache) {
    global_hash_chunkQvFileIdToSha1_dateTime_RetainCache = CreateChunkSha1Cache();
    for (const std::string& text :
         {Chunk(kShaA, "20240101010101"), Chunk(kShaB, "20240202020202", "d--")}) {
        QvString line(text.c_str());
        UpdateChunkSha1CacheFromDoneLine(&line);
    }
    void* value = nullptr;
    ASSERT_TRUE(global_hash_chunkQvFileIdToSha1_dateTime_RetainCache->Lookup(kChunk, &value));
    EXPECT_EQ(std::string(kShaA) + "_20240101010101", static_cast<const char*>(value));
    EXPECT_TRUE(DiscardChunkSha1RetainCache());
}

}  // namespace
