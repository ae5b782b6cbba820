#include "qvimageresizer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class UpscaleGuard {
public:
    explicit UpscaleGuard(int percent) { SetMaximumUpscale(percent); }
    ~UpscaleGuard() { SetMaximumUpscale(100); }
};

TEST(QvImageResizerTest, FitsSizesIntoABox) {
    struct Case {
        int32_t sw, sh, bw, bh, upscale, w, h;
    };
    const Case cases[] = {
        {400, 200, 100, 100, 100, 100, 50},
        {50, 50, 100, 100, 100, 50, 50},
        {50, 50, 100, 100, 150, 75, 75},
        {50, 50, 100, 100, 300, 100, 100},
        {100, 50, 100, 100, 300, 100, 50},   // fits with one side equal: kept
        {100, 50, 100, 100, 100, 100, 50},
        {1000, 10, 300, 300, 100, 300, 3},
        {3, 1000, 300, 200, 100, 1, 200},    // 0.6 rounds up to 1
        {0, 10, 100, 100, 100, 0, 0},
        {10, 10, -1, 100, 100, 0, 0},
    };
    for (const Case& c : cases) {
        UpscaleGuard upscale(c.upscale);
        const QvBitmapInfoHeader header = GetResizedImageInfo(c.sw, c.sh, c.bw, c.bh);
        EXPECT_EQ(header.biWidth, c.w) << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
        EXPECT_EQ(header.biHeight, c.h) << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
    }
    EXPECT_EQ(SetMaximumUpscale(200), 200);
    SetMaximumUpscale(100);
}

TEST(QvImageResizerTest, TablesFollowTheirFormulas) {
    EXPECT_EQ(QvResizerLinearOfByte(0), 0.0f);
    EXPECT_EQ(QvResizerLinearOfByte(255), 1.0f);
    EXPECT_FLOAT_EQ(QvResizerLinearOfByte(128), static_cast<float>(std::pow(128 / 255.0, 2.2)));
    EXPECT_EQ(QvResizerByteOfIndex(0), 0);
    EXPECT_EQ(QvResizerByteOfIndex(199999), 254);
    EXPECT_EQ(QvResizerByteOfIndex(200000), 255);
    EXPECT_EQ(QvResizerByteOfIndex(249999), 255);
    EXPECT_EQ(QvResizerByteOfIndex(100000), 186);
}

// A bottom-up picture with its own row padding.
struct Image {
    int32_t width, height, bitCount;
    std::vector<uint8_t> pixels;
    Image(int32_t w, int32_t h, int bits, uint8_t fill = 0)
        : width(w), height(h), bitCount(bits),
          pixels(static_cast<size_t>(BmpRowBytes(w, bits) * h), fill) {}
    QvBitmapInfoHeader Header() const {
        QvBitmapInfoHeader header;
        header.biWidth = width;
        header.biHeight = height;
        header.biBitCount = static_cast<uint16_t>(bitCount);
        return header;
    }
    uint8_t* At(int32_t x, int32_t y) {
        return pixels.data() + y * BmpRowBytes(width, bitCount) + x * (bitCount / 8);
    }
    void Set(int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = At(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
};

void Resize(const Image& source, Image* destination) {
    ResizeImage(source.pixels.data(), source.Header(), destination->pixels.data(), destination->Header());
}

TEST(QvImageResizerTest, HalvingAUniformColourKeepsItUpToTheTablesTruncation) {
    // Black and white come back exactly. Other bytes come back one lower:
    // the light index and the gamma table both truncate, so the round trip
    // of a byte lands just below it.
    struct Case {
        uint8_t in, out;
    };
    const Case cases[] = {{0, 0}, {255, 255}, {17, 16}, {128, 127}, {240, 239}};
    for (const Case& c : cases) {
        Image source(8, 6, 24, c.in);
        Image half(4, 3, 24);
        Resize(source, &half);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint8_t* p = half.At(x, y);
                EXPECT_EQ(p[0], c.out) << int(c.in);
                EXPECT_EQ(p[2], c.out) << int(c.in);
            }
    }
}

TEST(QvImageResizerTest, HalvingACheckerboardGivesHalfTheLight) {
    Image source(6, 6, 24);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
            source.Set(x, y, v, v, v);
        }
    Image half(3, 3, 24);
    Resize(source, &half);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(half.At(x, y)[1], 186) << x << "," << y;
}

TEST(QvImageResizerTest, ThirtyTwoBitDestinationKeepsItsFourthByte) {
    Image source(5, 4, 24, 255);
    for (const auto& sizes : {std::pair<int, int>{3, 2}, std::pair<int, int>{9, 7}}) {
        Image destination(sizes.first, sizes.second, 32, 0xAB);
        Resize(source, &destination);
        for (int y = 0; y < destination.height; ++y)
            for (int x = 0; x < destination.width; ++x) {
                EXPECT_EQ(destination.At(x, y)[3], 0xAB);
                EXPECT_GE(destination.At(x, y)[0], 254);  // the filter's weights sum to just under 1
            }
    }
}

TEST(QvImageResizerTest, EnlargingReachesTheLastSourceColumnAndRow) {
    Image source(4, 4, 24);
    source.Set(3, 2, 0, 0, 255);  // the last column
    source.Set(1, 3, 255, 0, 0);  // the last row
    Image large(8, 8, 24);
    Resize(source, &large);
    EXPECT_GT(large.At(7, 5)[2], 100);
    EXPECT_GT(large.At(3, 7)[0], 100);
    EXPECT_EQ(large.At(0, 0)[2], 0);
}

TEST(QvImageResizerTest, SameSizeGoesThroughTheFilter) {
    Image source(3, 3, 24);
    source.Set(1, 1, 255, 255, 255);
    Image copy(3, 3, 24);
    Resize(source, &copy);
    // Softened, not a byte copy: the bright pixel spreads a little.
    EXPECT_LT(copy.At(1, 1)[0], 255);
    EXPECT_GT(copy.At(1, 1)[0], 150);
}

TEST(QvImageResizerTest, LastDownscaledRowAveragesItsWholeSpan) {
    // 7 rows into 3: the last destination row covers source rows 4.67 to 7.
    Image source(1, 7, 24);
    for (int y = 0; y < 7; ++y) source.Set(0, y, 0, 0, y >= 5 ? 255 : 0);
    Image small(1, 3, 24);
    Resize(source, &small);
    // Linear light of the span: (0.33 x 0 + 2 x 1) / 2.33 = 0.857.
    const double linear = 2.0 / (7.0 / 3.0);
    const int expected = static_cast<int>(255 * std::pow(linear, 1 / 2.2));
    EXPECT_NEAR(small.At(0, 2)[2], expected, 1);
    EXPECT_EQ(small.At(0, 0)[2], 0);
}

TEST(QvImageResizerTest, OddRatiosStayInsideTheSource) {
    // Sizes whose running column sum rounds past the source's width; exact
    // buffers let the address sanitizer see any read outside them.
    for (int32_t sw : {7, 13, 99, 101, 333}) {
        for (int32_t dw : {3, 6, 7, 11, 50}) {
            Image source(sw, 5, 24, 255);
            Image destination(dw, 2, 24);
            Resize(source, &destination);
            EXPECT_GE(destination.At(dw - 1, 1)[1], 254) << sw << " to " << dw;  // float sums
        }
    }
}

TEST(QvImageResizerTest, IgnoresPicturesItCannotDescribe) {
    Image source(4, 4, 24, 7);
    Image destination(2, 2, 24, 1);
    QvBitmapInfoHeader wrongBits = destination.Header();
    wrongBits.biBitCount = 8;
    ResizeImage(source.pixels.data(), source.Header(), destination.pixels.data(), wrongBits);
    QvBitmapInfoHeader empty = destination.Header();
    empty.biWidth = 0;
    ResizeImage(source.pixels.data(), source.Header(), destination.pixels.data(), empty);
    ResizeImage(nullptr, source.Header(), destination.pixels.data(), destination.Header());
    EXPECT_EQ(destination.At(1, 1)[0], 1);
}

}  // namespace

#include <dlfcn.h>

namespace {

// A program that links the resizer with its symbols exported (as the
// control panel does) offers the three functions by their plain names.
TEST(QvImageResizerTest, ExportsAreFoundByName) {
    using SetFn = int (*)(int);
    using InfoFn = QvBitmapInfoHeader (*)(int32_t, int32_t, int32_t, int32_t);
    auto set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "SetMaximumUpscale"));
    auto info = reinterpret_cast<InfoFn>(dlsym(RTLD_DEFAULT, "GetResizedImageInfo"));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(dlsym(RTLD_DEFAULT, "ResizeImage"), nullptr);
    EXPECT_EQ(set(150), 150);
    EXPECT_EQ(info(50, 50, 100, 100).biWidth, 75);
    set(100);
}

}  // namespace
