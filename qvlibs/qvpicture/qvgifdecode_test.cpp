/*
 * Checks the decoder against GIFs made by EncodeGif, comparing pixels, header fields and delays
 * with values worked out by hand. Broken input is made by cutting or patching the encoded bytes,
 * since the encoder refuses frames that do not fit. Small helpers build an input, which Encode
 * turns into bytes for either decoding function.
 */
#include "qvgifdecode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qvbmpformat.h"
#include "qvgifencode.h"

namespace {

// Six colours, so test indexes run from 0 to 5. Entries 3 and 4 have three different channel
// values, which makes a swapped channel order visible.
const std::vector<QvGifColour> kMap = {
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {200, 100, 50}, {255, 255, 255}};

// Leaves the position at 0, 0 and the delay at -1, so no graphic control extension is written
// before the image.
QvGifEncodeFrame WholeFrame(int32_t width, int32_t height, std::vector<uint8_t> indexes) {
    QvGifEncodeFrame frame;
    frame.width = width;
    frame.height = height;
    frame.indexes = std::move(indexes);
    return frame;
}

// A failed encoding is reported but does not stop the test, as ASSERT cannot be used in a function
// with a return value.
std::vector<uint8_t> Encode(const QvGifEncodeInput& input) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeGif(input, &bytes));
    return bytes;
}

QvGifEncodeInput OneImage(int32_t width, int32_t height, std::vector<uint8_t> indexes) {
    QvGifEncodeInput input;
    input.width = width;
    input.height = height;
    input.globalMap = kMap;
    input.frames.push_back(WholeFrame(width, height, std::move(indexes)));
    return input;
}

// Owns the block from GetBmpFromGif and releases it with free, also when an ASSERT leaves the test
// early. It must not be copied, or the same block would be freed twice.
struct BitmapBlock {
    uint8_t* data = nullptr;
    int32_t size = 0;
    ~BitmapBlock() { std::free(data); }
};

// A row is 3 x 3 = 9 bytes, padded to 12, so the block is 54 + 24 = 78 bytes.
TEST(QvGifDecodeTest, ThreeByTwoBecomesPaddedBottomUpBitmap) {
    const std::vector<uint8_t> gif = Encode(OneImage(3, 2, {0, 1, 2, 3, 4, 5}));
    BitmapBlock bmp;
    ASSERT_TRUE(GetBmpFromGif(gif.data(), static_cast<int32_t>(gif.size()), &bmp.data, &bmp.size));
    EXPECT_EQ(bmp.size, 54 + 12 * 2);
    EXPECT_EQ(bmp.data[0], 'B');
    EXPECT_EQ(bmp.data[1], 'M');
    uint32_t fileSize = 0, pixelOffset = 0;
    std::memcpy(&fileSize, bmp.data + 2, 4);
    std::memcpy(&pixelOffset, bmp.data + 10, 4);
    EXPECT_EQ(fileSize, 78u);
    EXPECT_EQ(pixelOffset, 54u);
    QvBitmapInfoHeader header;
    std::memcpy(&header, bmp.data + 14, sizeof header);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 3);
    EXPECT_EQ(header.biHeight, 2);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biSizeImage, 24u);
    // The bottom row (indexes 3, 4, 5) comes first, in blue, green, red order.
    const uint8_t* first = bmp.data + 54;
    // Index 3 is red 10, green 20, blue 30 and so is stored as 30, 20, 10; index 4 becomes 50,
    // 100, 200.
    const uint8_t expectedFirst[9] = {30, 20, 10, 50, 100, 200, 255, 255, 255};
    EXPECT_EQ(0, std::memcmp(first, expectedFirst, 9));
    const uint8_t* second = bmp.data + 54 + 12;
    const uint8_t expectedSecond[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    EXPECT_EQ(0, std::memcmp(second, expectedSecond, 9));
}

TEST(QvGifDecodeTest, InterlacedDecodesLikeItsPlainTwin) {
    std::vector<uint8_t> indexes;
    // Every row differs from its neighbours, so a row out of place shows.
    for (int row = 0; row < 19; ++row)
        for (int column = 0; column < 5; ++column) indexes.push_back(static_cast<uint8_t>((row * row + row + column) % 6));
    QvGifEncodeInput plain = OneImage(5, 19, indexes);
    QvGifEncodeInput interlaced = plain;
    // With 19 rows all four passes have work: they carry 3, 2, 5 and 9 rows.
    interlaced.frames[0].interlaced = true;
    const std::vector<uint8_t> plainBytes = Encode(plain);
    const std::vector<uint8_t> interlacedBytes = Encode(interlaced);
    // If the flag had no effect on the file, the comparison below would prove nothing.
    ASSERT_NE(plainBytes, interlacedBytes);
    BitmapBlock a, b;
    ASSERT_TRUE(GetBmpFromGif(plainBytes.data(), static_cast<int32_t>(plainBytes.size()), &a.data, &a.size));
    ASSERT_TRUE(GetBmpFromGif(interlacedBytes.data(), static_cast<int32_t>(interlacedBytes.size()), &b.data, &b.size));
    ASSERT_EQ(a.size, b.size);
    EXPECT_EQ(0, std::memcmp(a.data, b.data, static_cast<size_t>(a.size)));
}

TEST(QvGifDecodeTest, LocalMapColoursAnImageWithoutGlobalMap) {
    QvGifEncodeInput input;
    input.width = 2;
    input.height = 1;
    // The indexes are reversed, so the second map entry must come out first, as 60, 50, 40.
    QvGifEncodeFrame frame = WholeFrame(2, 1, {1, 0});
    frame.localMap = {{1, 2, 3}, {40, 50, 60}};
    input.frames.push_back(frame);
    const std::vector<uint8_t> gif = Encode(input);
    QvGifPicture picture;
    ASSERT_TRUE(ReadGifIntoPixelBuffer(gif.data(), static_cast<int32_t>(gif.size()), &picture));
    ASSERT_EQ(picture.frames.size(), 1u);
    const std::vector<uint8_t> expected = {60, 50, 40, 3, 2, 1};
    EXPECT_EQ(picture.frames[0].pixels, expected);
}

TEST(QvGifDecodeTest, RefusesDataThatIsNotAGif) {
    const std::vector<uint8_t> gif = Encode(OneImage(1, 1, {0}));
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> notGif = gif;
    notGif[0] = 'X';
    // The cases fail at different points. Three bytes fall under the length check, eight end
    // inside the 13-byte header and screen descriptor, and the file without its last byte decodes
    // its image completely but never reaches the trailer.
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {'G', 'I', 'F'}},
        {"wrong magic", notGif},
        {"cut before the trailer", std::vector<uint8_t>(gif.begin(), gif.end() - 1)},
        {"cut in the header", std::vector<uint8_t>(gif.begin(), gif.begin() + 8)},
    };
    for (const Case& c : cases) {
        BitmapBlock bmp;
        // Starts with values that are neither null nor 0, to show that failure resets both. The
        // made-up address must be gone before the destructor passes it to free.
        bmp.data = reinterpret_cast<uint8_t*>(1);
        bmp.size = 7;
        EXPECT_FALSE(GetBmpFromGif(c.data.data(), static_cast<int32_t>(c.data.size()), &bmp.data, &bmp.size))
            << c.name;
        EXPECT_EQ(bmp.data, nullptr) << c.name;
        EXPECT_EQ(bmp.size, 0) << c.name;
    }
}

TEST(QvGifDecodeTest, RefusesAnImageOutsideTheLogicalScreen) {
    std::vector<uint8_t> gif = Encode(OneImage(4, 4, std::vector<uint8_t>(16, 1)));
    // The image descriptor follows the 13-byte screen and the 8-entry map.
    const size_t descriptor = 13 + 8 * 3;
    // Makes sure the offset 37 really holds the image separator before the next byte is patched.
    // The six colours were rounded up to 8 map entries.
    ASSERT_EQ(gif[descriptor], 0x2C);
    gif[descriptor + 1] = 1;  // left 1: 1 + 4 > 4
    QvGifPicture picture;
    EXPECT_FALSE(ReadGifIntoPixelBuffer(gif.data(), static_cast<int32_t>(gif.size()), &picture));
    EXPECT_TRUE(picture.frames.empty());
}

// Covers the three delay cases: no extension on the first image gives 2000, one with 300
// hundredths gives 3000, and none on a later image gives 0. The single-pixel images also show that
// the canvas carries over.
TEST(QvGifDecodeTest, FramesKeepTheCanvasAndTheirDelays) {
    QvGifEncodeInput input = OneImage(2, 2, {0, 0, 0, 0});
    QvGifEncodeFrame second;
    second.left = 1;
    second.top = 1;
    second.width = 1;
    second.height = 1;
    second.indexes = {2};
    second.delayHundredths = 300;  // 3 s: both delay bytes are used
    input.frames.push_back(second);
    QvGifEncodeFrame third = second;
    third.left = 0;
    third.top = 0;
    third.indexes = {1};
    // Undoes the delay copied from the second frame, so that the third has no extension.
    third.delayHundredths = -1;
    input.frames.push_back(third);
    const std::vector<uint8_t> gif = Encode(input);
    QvGifPicture picture;
    ASSERT_TRUE(ReadGifIntoPixelBuffer(gif.data(), static_cast<int32_t>(gif.size()), &picture));
    ASSERT_EQ(picture.frames.size(), 3u);
    EXPECT_EQ(picture.frames[0].delayMilliseconds, 2000);
    EXPECT_EQ(picture.frames[1].delayMilliseconds, 3000);
    EXPECT_EQ(picture.frames[1].delayHundredths, 300);
    EXPECT_EQ(picture.frames[2].delayMilliseconds, 0);
    // The third frame still shows the second image (blue) under its own (green).
    const std::vector<uint8_t> expected = {0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0};
    EXPECT_EQ(picture.frames[2].pixels, expected);
    EXPECT_EQ(picture.frames[1].left, 1);
    EXPECT_EQ(picture.frames[1].width, 1);
}

TEST(QvGifDecodeTest, KeepsAtMostAHundredFrames) {
    QvGifEncodeInput input = OneImage(1, 1, {0});
    // Makes 121 images in total. Decoding still succeeds, and the images past the limit are just
    // not kept.
    for (int i = 0; i < 120; ++i) input.frames.push_back(WholeFrame(1, 1, {static_cast<uint8_t>(i % 6)}));
    const std::vector<uint8_t> gif = Encode(input);
    QvGifPicture picture;
    ASSERT_TRUE(ReadGifIntoPixelBuffer(gif.data(), static_cast<int32_t>(gif.size()), &picture));
    EXPECT_EQ(picture.frames.size(), static_cast<size_t>(kMaxGifFrames));
}

TEST(QvGifDecodeTest, RefusesAScreenOverTheSizeLimit) {
    std::vector<uint8_t> gif = Encode(OneImage(1, 1, {0}));
    // Bytes 6 to 9 hold the screen's width and height. The product, 4294836225 pixels, is far
    // above the limit of 33554432, so the file is refused before a canvas is allocated.
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // a 65535 x 65535 screen
    QvGifPicture picture;
    EXPECT_FALSE(ReadGifIntoPixelBuffer(gif.data(), static_cast<int32_t>(gif.size()), &picture));
}

}  // namespace
