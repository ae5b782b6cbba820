// The in-memory bitmap of the window programs: a Windows device-independent
// bitmap, 24 bits per pixel, as a whole bitmap-file image in one block.
//
//   offset 0   file header, 14 bytes: "BM", file size (54 + image size),
//              two reserved 16-bit zeros, pixel offset (54)
//   offset 14  information header, 40 bytes (QvBitmapInfoHeader)
//   offset 54  the pixels: rows of width x 3 bytes in blue, green, red
//              order, each padded to a multiple of 4 bytes; with a positive
//              height the picture's last row comes first (bottom-up)
//
// All numbers are little-endian. The GIF decoder writes these blocks, the
// skin pictures and the image resizer read them.
#pragma once

#include <cstdint>

// The Windows BITMAPINFOHEADER, field for field (40 bytes).
struct QvBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // positive: bottom-up rows; negative: top-down
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 24;
    uint32_t biCompression = 0;  // BI_RGB
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(QvBitmapInfoHeader) == 40, "the information header is 40 bytes");

inline constexpr int kBmpFileHeaderSize = 14;
inline constexpr int kBmpInfoHeaderSize = 40;
inline constexpr int kBmpPixelOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize;  // 54
inline constexpr int kBmpInfoHeaderOffset = kBmpFileHeaderSize;

// The length of one 24-bit row as the GIF decoder and the skin pictures pad
// it: width x 3 + 3, rounded down to a multiple of 4.
inline int32_t BmpRowBytes24(int32_t width) { return (width * 3 + 3) & ~3; }

// The length of one row of the given bit count, rounded up to a multiple of
// 4 (the resizer's rule; equal to BmpRowBytes24 for 24 bits).
inline int64_t BmpRowBytes(int32_t width, int bitCount) {
    return ((static_cast<int64_t>(width) * (bitCount / 8)) + 3) & ~static_cast<int64_t>(3);
}
