#include "upload/qvdeflatesplit.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

#include "upload/qvdeflate.h"

namespace {

constexpr size_t kWindow = 32 << 10;

struct Deflated {
    QvDeflateOutcome outcome;
    std::string stream;
};

// The stream of `data` in `pieces` pieces, in a block of `capacity` bytes
// (by default the one QvDeflateInto's callers give: QvDeflateBound's).
Deflated DeflateInPieces(const std::string& data, size_t pieces, size_t limit = SIZE_MAX,
                         size_t capacity = 0) {
    if (capacity == 0) {
        capacity = QvDeflateBound(data.size());
    }
    std::string block(capacity, '\0');
    size_t length = 0;
    const QvDeflateOutcome outcome =
        QvDeflateInPieces(reinterpret_cast<const unsigned char*>(data.data()), data.size(), pieces,
                          limit, reinterpret_cast<unsigned char*>(block.data()), capacity, &length);
    block.resize(length);
    return {outcome, block};
}

// Words from a small vocabulary in a random order: text that deflate
// compresses by about 3 to 1, with matches at every distance.
std::string Text(size_t length, unsigned seed = 7) {
    static const char* const kWords[] = {"backup ", "volume ",  "upload\t",   "restore ",
                                         "0.1.2 ",  "2026-12 ", "engine\n",   "qvff ",
                                         "vault ",  "chunk ",   "done line ", "worker\n"};
    std::mt19937 generator(seed);
    std::string text;
    text.reserve(length + 16);
    while (text.size() < length) {
        text += kWords[generator() % (sizeof kWords / sizeof kWords[0])];
    }
    text.resize(length);
    return text;
}

std::string Noise(size_t length, unsigned seed = 11) {
    std::mt19937 generator(seed);
    std::string noise(length, '\0');
    for (char& c : noise) {
        c = static_cast<char>(generator());
    }
    return noise;
}

// What zlib's inflate makes of the stream, expecting `length` bytes and
// nothing after the stream's end.
std::string InflateWithZlib(const std::string& stream, size_t length) {
    std::string data(length + 1, '\0');
    uLongf written = data.size();
    uLong read = stream.size();
    if (uncompress2(reinterpret_cast<Bytef*>(data.data()), &written,
                    reinterpret_cast<const Bytef*>(stream.data()), &read) != Z_OK ||
        read != stream.size()) {
        return "<zlib: not one whole zlib stream>";
    }
    data.resize(written);
    return data;
}

std::string InflateWithLibdeflate(const std::string& stream, size_t length) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::string data(length + 1, '\0');
    size_t read = 0;
    size_t written = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        decompressor, stream.data(), stream.size(), data.data(), data.size(), &read, &written);
    libdeflate_free_decompressor(decompressor);
    if (result != LIBDEFLATE_SUCCESS || read != stream.size()) {
        return "<libdeflate: not one whole zlib stream>";
    }
    data.resize(written);
    return data;
}

// Both inflaters give the input back, whatever the cuts: pieces shorter than
// the window, a piece starting just before, at and after 32 KiB (the first
// with a whole window behind it), empty pieces (fewer bytes than
// pieces), and noise that deflate stores rather than compresses.
TEST(QvDeflatePiecesTest, EveryInflaterReadsTheInputBack) {
    struct Case {
        const char* name;
        size_t length;
        size_t pieces;
        bool noise;
    } cases[] = {
        {"empty", 0, 2, false},
        {"fewer bytes than pieces", 3, 4, false},
        {"tiny pieces", 1000, 3, false},
        {"second piece starts before 32 KiB", 3 * kWindow - 3, 2, false},
        {"second piece starts at 32 KiB", 3 * kWindow, 2, false},
        {"second piece starts after 32 KiB", 3 * kWindow + 3, 2, false},
        {"pieces of a few windows", 700 * 1024 + 5, 4, false},
        {"many pieces", 1 << 20, 7, false},
        {"noise", 600 * 1024 + 1, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = c.noise ? Noise(c.length) : Text(c.length);
        // Room for the worst cases of pieces this small (the bound of the
        // whole covers pieces of a few hundred KiB and more).
        const Deflated deflated =
            DeflateInPieces(data, c.pieces, SIZE_MAX, QvDeflateBound(c.length) + 1024);
        ASSERT_EQ(deflated.outcome, QvDeflateOutcome::kCompressed);
        EXPECT_TRUE(InflateWithZlib(deflated.stream, data.size()) == data);
        EXPECT_TRUE(InflateWithLibdeflate(deflated.stream, data.size()) == data);
    }
}

// The same input in the same number of pieces gives the same bytes, run
// after run, whichever thread ends first.
TEST(QvDeflatePiecesTest, TheStreamDependsOnlyOnTheInputAndThePieces) {
    const std::string data = Text(900 * 1024, 3);
    const Deflated first = DeflateInPieces(data, 4);
    for (int run = 0; run < 3; ++run) {
        const Deflated again = DeflateInPieces(data, 4);
        ASSERT_EQ(again.outcome, QvDeflateOutcome::kCompressed);
        EXPECT_TRUE(again.stream == first.stream) << "run " << run;
    }
}

// A piece's last block may end at any bit of its last byte, and the block
// that leads into the next piece is laid out differently for each: with its
// header in that byte's free bits (1 to 5 bits used), on a byte of its own
// (none used) or running over into the next byte (6 or 7 used). Inputs of
// many lengths and kinds end the pieces at every one of those bits.
TEST(QvDeflatePiecesTest, APieceJoinsTheNextWhereverItsLastBlockEnds) {
    for (size_t length = 5000; length < 5000 + 64 * 37; length += 37) {
        for (const bool noise : {false, true}) {
            SCOPED_TRACE(testing::Message() << length << (noise ? " noisy" : " text") << " bytes");
            const std::string data = noise ? Noise(length, static_cast<unsigned>(length))
                                           : Text(length, static_cast<unsigned>(length));
            const Deflated deflated =
                DeflateInPieces(data, 3, SIZE_MAX, QvDeflateBound(length) + 1024);
            ASSERT_EQ(deflated.outcome, QvDeflateOutcome::kCompressed);
            ASSERT_TRUE(InflateWithZlib(deflated.stream, data.size()) == data);
            ASSERT_TRUE(InflateWithLibdeflate(deflated.stream, data.size()) == data);
        }
    }
}

TEST(QvDeflatePiecesTest, LimitAndCapacityGiveTheOneCallOutcomes) {
    const std::string data = Text(300 * 1024);
    const Deflated whole = DeflateInPieces(data, 3);
    ASSERT_EQ(whole.outcome, QvDeflateOutcome::kCompressed);
    const size_t length = whole.stream.size();

    const Deflated atLimit = DeflateInPieces(data, 3, length);
    EXPECT_EQ(atLimit.outcome, QvDeflateOutcome::kCompressed);
    EXPECT_TRUE(atLimit.stream == whole.stream);

    const Deflated overLimit = DeflateInPieces(data, 3, length - 1);
    EXPECT_EQ(overLimit.outcome, QvDeflateOutcome::kOverLimit);
    EXPECT_TRUE(overLimit.stream.empty());

    // A block short of the pieces' worst cases: the caller deflates in one
    // call instead.
    const Deflated cramped = DeflateInPieces(data, 3, SIZE_MAX, length + 64);
    EXPECT_EQ(cramped.outcome, QvDeflateOutcome::kNoMemory);
    EXPECT_TRUE(cramped.stream.empty());
    // So is the whole's bound for fewer bytes than pieces, whose fixed costs
    // the pieces pay each.
    const Deflated few = DeflateInPieces(Text(3), 4);
    EXPECT_EQ(few.outcome, QvDeflateOutcome::kNoMemory);
    EXPECT_TRUE(few.stream.empty());
}

// The block QvDeflateInto's callers give (QvDeflateBound's) holds the
// pieces' worst cases, also for noise, once pieces are a few hundred KiB
// (the split ones are at least 8 MiB).
TEST(QvDeflatePiecesTest, QvDeflateBoundHoldsThePieces) {
    const std::string data = Noise(2 << 20);
    const Deflated deflated = DeflateInPieces(data, 4, SIZE_MAX, QvDeflateBound(data.size()));
    ASSERT_EQ(deflated.outcome, QvDeflateOutcome::kCompressed);
    EXPECT_TRUE(InflateWithLibdeflate(deflated.stream, data.size()) == data);
}

TEST(QvDeflatePiecesTest, OnlyLargeBuffersAreSplitAndEachPieceStaysLarge) {
    constexpr size_t kMiB = 1 << 20;
    struct Case {
        size_t length;
        int processors;
        size_t pieces;
    } cases[] = {
        {18 * 1000 * 1000, 4, 1},                             // a medium file
        {32 * kMiB - 1, 4, 1},                                // just below the threshold
        {32 * kMiB, 4, 4},                                    // 8 MiB each
        {32 * kMiB - 1, 64, 1},   {40 * kMiB, 8, 5},          // 8 MiB each (6 pieces: 6.7 MiB)
        {76 * 1000 * 1000, 4, 4},                             // 18.1 MiB each
        {76 * 1000 * 1000, 1, 1},                             // one processor: one call
        {76 * 1000 * 1000, 2, 2}, {76 * 1000 * 1000, 64, 9},  // 8.1 MiB each (10 pieces: 7.2 MiB)
        {1000 * kMiB, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, " << c.processors << " cpus");
        EXPECT_EQ(QvDeflatePieceCount(c.length, c.processors), c.pieces);
    }
}

}  // namespace
