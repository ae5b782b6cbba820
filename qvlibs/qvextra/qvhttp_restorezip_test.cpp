// The rules the archive download is made of: the block layout, the restore
// server's address, the host label check and the final name.
#include "qvhttp_restorezip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

constexpr int64_t kMiB = 1048576;

// The defaulted comparison lets a test hold two whole layouts against each other in one EXPECT_EQ.
struct Range {
    int64_t start;
    int64_t size;
    bool operator==(const Range& other) const = default;
};

// Runs the count and the fill together, as the table must have room for the counted blocks plus
// the spare entries. Only the counted blocks are returned. The entries behind them are checked
// here, so every test that calls this also checks the end mark; the last two spare entries are not
// looked at.
std::vector<Range> Layout(int64_t total) {
    const int32_t count = QvRestoreZipBlockCount(total);
    std::vector<QvDownloadBlock> blocks(static_cast<size_t>(count) + kQvRestoreZipBlockTableSpare);
    for (QvDownloadBlock& block : blocks)
        block.size = 77;  // stale values the fill must clear
    QvRestoreZipFillBlocks(total, blocks.data(), count);
    std::vector<Range> ranges;
    for (int32_t i = 0; i < count; ++i)
        ranges.push_back({blocks[i].start, blocks[i].size});
    // The end mark behind the last block, and the zeroed spare entries.
    for (int32_t i = count; i < count + kQvRestoreZipBlockTableSpare - 2; ++i)
        EXPECT_EQ(blocks[i].size, 0) << "total " << total << ", entry " << i;
    return ranges;
}

// The first four blocks hold up to 10 MiB, later ones up to 40 MiB, and the last takes what is
// left. So 100 MiB becomes 4 x 10, then 40, then 20. The sizes on and just past a boundary show
// that an exact fit adds no empty block, while one more byte opens a new one.
TEST(QvRestoreZipBlocksTest, CutsArchivesIntoTenAndFortyMebibyteBlocks) {
    const struct {
        int64_t total;
        std::vector<Range> blocks;
    } cases[] = {
        {1, {{0, 1}}},
        {10 * kMiB, {{0, 10 * kMiB}}},
        {10 * kMiB + 1, {{0, 10 * kMiB}, {10 * kMiB, 1}}},
        {25 * kMiB, {{0, 10 * kMiB}, {10 * kMiB, 10 * kMiB}, {20 * kMiB, 5 * kMiB}}},
        {40 * kMiB,
         {{0, 10 * kMiB}, {10 * kMiB, 10 * kMiB}, {20 * kMiB, 10 * kMiB}, {30 * kMiB, 10 * kMiB}}},
        {40 * kMiB + 1,
         {{0, 10 * kMiB},
          {10 * kMiB, 10 * kMiB},
          {20 * kMiB, 10 * kMiB},
          {30 * kMiB, 10 * kMiB},
          {40 * kMiB, 1}}},
        {80 * kMiB,
         {{0, 10 * kMiB},
          {10 * kMiB, 10 * kMiB},
          {20 * kMiB, 10 * kMiB},
          {30 * kMiB, 10 * kMiB},
          {40 * kMiB, 40 * kMiB}}},
        {100 * kMiB,
         {{0, 10 * kMiB},
          {10 * kMiB, 10 * kMiB},
          {20 * kMiB, 10 * kMiB},
          {30 * kMiB, 10 * kMiB},
          {40 * kMiB, 40 * kMiB},
          {80 * kMiB, 20 * kMiB}}},
        // No size at all: one block of 10 MiB, which the download refuses.
        {0, {{0, 10 * kMiB}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Layout(c.total), c.blocks) << "total " << c.total;
}

TEST(QvRestoreZipBlocksTest, BlocksOfALargeArchiveFollowEachOtherToItsEnd) {
    // More than 4 GiB, so that starts and sizes cut to 32 bits would show up as a break in the
    // chain.
    const int64_t total = int64_t(5) * 1024 * kMiB + 12345;
    const std::vector<Range> blocks = Layout(total);
    // The total divided by 40 MiB is 128, which makes 132 blocks: four of 10 MiB, 127 of 40 MiB
    // and one of 12345 bytes.
    ASSERT_EQ(blocks.size(), static_cast<size_t>(total / (40 * kMiB) + 4));
    int64_t next = 0;
    for (const Range& block : blocks) {
        // Each block must start where the one before it ended, so no byte is skipped or fetched
        // twice.
        EXPECT_EQ(block.start, next);
        next += block.size;
    }
    EXPECT_EQ(next, total);
}

// A label has 1 to 63 letters, digits or hyphens, with no hyphen at either end. Dots, slashes, at
// signs, colons and question marks have a meaning of their own in a URL, so a host holding one is
// turned down.
TEST(QvRestoreZipServerTest, AcceptsOnlyOneDnsLabelAsServerHost) {
    const struct {
        std::string host;
        bool accepted;
    } cases[] = {
        {"ca001", true},
        {"r-7", true},
        {"X9", true},
        {"evil.example", false},
        {"a/b", false},
        {"user@evil", false},
        {"evil:8443", false},
        {"x?y=", false},
        {"-start", false},
        {"end-", false},
        {"", false},
        {"a b", false},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QvIsDnsLabel(c.host.c_str()), c.accepted) << c.host;
    EXPECT_FALSE(QvIsDnsLabel(nullptr));
}

// What gets replaced need not be a single label: "ul.01" is five characters with a dot among them
// and goes as a whole, and "www" goes despite having three. The scheme is kept. A URL that matches
// no rule, such as one with an upper-case scheme, comes back unchanged.
TEST(QvRestoreZipServerTest, PutsTheServerHostInPlaceOfTheFirstHostLabel) {
    const struct {
        const char* apiUrl;
        const char* url;
    } cases[] = {
        {"https://ca001.quorvane.com/", "https://rs042.quorvane.com/"},
        {"http://ul.01.quorvane.com/", "http://rs042.quorvane.com/"},
        {"https://www.quorvane.com/", "https://rs042.quorvane.com/"},
        {"http://www.quorvane.com/", "http://rs042.quorvane.com/"},
        // A first label of other than five characters matches no rule.
        {"https://ca01.quorvane.com/", "https://ca01.quorvane.com/"},
        {"https://cax0001.quorvane.com/", "https://cax0001.quorvane.com/"},
        {"HTTPS://ca001.quorvane.com/", "HTTPS://ca001.quorvane.com/"},
    };
    for (const auto& c : cases) {
        const QvString apiUrl(c.apiUrl);
        QvString url;
        QvComposeRestoreServerUrl(&apiUrl, "rs042", &url);
        EXPECT_STREQ(url.GetCStr(), c.url) << c.apiUrl;
    }
}

TEST(QvRestoreZipFinalNameTest, NumbersANameThatIsTakenWithoutOverwriting) {
    QvSandbox sandbox;
    const QvString folder("C:\\Users\\ann\\Desktop");
    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\ann\\Desktop\\restore.zip", "old"));
    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\ann\\Desktop\\restore(1).zip", "older"));
    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\ann\\Desktop\\README", "x"));
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"fresh.zip", "C:\\Users\\ann\\Desktop\\fresh.zip"},
        {"restore.zip", "C:\\Users\\ann\\Desktop\\restore(2).zip"},
        {"README", "C:\\Users\\ann\\Desktop\\README(1)"},
    };
    for (const auto& c : cases) {
        const QvString name(c.name);
        QvString path;
        EXPECT_TRUE(QvChooseRestoreArchivePath(&folder, &name, &path));
        EXPECT_STREQ(path.GetCStr(), c.path);
    }
}

// The move into the chosen name replaces what is there: a name whose facts
// the disk refused may be a user's file, and is never chosen.
TEST(QvRestoreZipFinalNameTest, ANameThatCouldNotBeLookedAtIsNeverChosen) {
    QvSandbox sandbox;
    const QvString folder("C:\\Users\\ann\\Desktop");
    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\ann\\Desktop\\restore.zip", "old"));
    // The first pass refuses the wanted name itself, the second the first numbered one, which is
    // reached because restore.zip exists. In both the call fails instead of going on to the next
    // number.
    for (const char* refused : {"restore.zip", "restore(1).zip"}) {
        // Made anew in each pass, so only one name is refused at a time.
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf(refused, 1, 5);
        const QvString name("restore.zip");
        QvString path;
        EXPECT_FALSE(QvChooseRestoreArchivePath(&folder, &name, &path)) << refused;
    }
}

}  // namespace
