#include "upload/qvdeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

// The qvff writer keeps an opportunistic stream only when it is at least
// this many bytes shorter than the payload.
constexpr size_t kMinimumSaving = 10;

struct Deflated {
    QvDeflateOutcome outcome;
    std::string stream;
};

Deflated Deflate(const std::string& data, size_t limit) {
    unsigned char* output = nullptr;
    size_t length = 0;
    Deflated result{QvDeflateWithin(reinterpret_cast<const unsigned char*>(data.data()),
                                    data.size(), limit, &output, &length),
                    std::string()};
    if (output != nullptr) {
        result.stream.assign(reinterpret_cast<char*>(output), length);
        free(output);
    }
    return result;
}

// Bytes whose stream is exactly `saving` bytes shorter than they are:
// random bytes (which do not compress) followed by a run of one byte (which
// does), the run lengthened until the saving is reached.
std::string BytesThatSave(size_t saving) {
    for (unsigned seed = 1; seed < 50; ++seed) {
        std::mt19937 generator(seed);
        std::string random(2000, '\0');
        for (char& c : random) {
            c = static_cast<char>(generator());
        }
        for (size_t run = 0; run < 400; ++run) {
            const std::string data = random + std::string(run, 'a');
            const Deflated whole = Deflate(data, SIZE_MAX);
            if (whole.outcome == QvDeflateOutcome::kCompressed &&
                whole.stream.size() + saving == data.size()) {
                return data;
            }
        }
    }
    return "";
}

std::string Inflate(const std::string& stream, size_t length) {
    std::string data(length, '\0');
    uLongf written = length;
    if (uncompress(reinterpret_cast<Bytef*>(data.data()), &written,
                   reinterpret_cast<const Bytef*>(stream.data()), stream.size()) != Z_OK) {
        return "<not a zlib stream>";
    }
    data.resize(written);
    return data;
}

// A stream is kept when it saves at least kMinimumSaving bytes, also when it
// comes within a few bytes of the limit (libdeflate wants room beyond it).
TEST(QvDeflateTest, KeepsEveryStreamThatFitsTheLimitAndNoOther) {
    struct Case {
        size_t saving;
        bool kept;
    } cases[] = {{9, false}, {10, true}, {17, true}, {18, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saving);
        const std::string data = BytesThatSave(c.saving);
        ASSERT_FALSE(data.empty()) << "no input found that saves exactly that much";
        const Deflated kept = Deflate(data, data.size() - kMinimumSaving);
        if (!c.kept) {
            EXPECT_EQ(kept.outcome, QvDeflateOutcome::kOverLimit);
            EXPECT_TRUE(kept.stream.empty());
            continue;
        }
        ASSERT_EQ(kept.outcome, QvDeflateOutcome::kCompressed);
        EXPECT_EQ(kept.stream.size(), data.size() - c.saving);
        EXPECT_EQ(Inflate(kept.stream, data.size()), data);
    }
}

TEST(QvDeflateTest, ALimitOfNothingRefusesEvenTheEmptyInput) {
    EXPECT_EQ(Deflate("", 0).outcome, QvDeflateOutcome::kOverLimit);
    const Deflated empty = Deflate("", SIZE_MAX);
    ASSERT_EQ(empty.outcome, QvDeflateOutcome::kCompressed);
    EXPECT_EQ(Inflate(empty.stream, 0), "");
}

}  // namespace
