// GIF pictures as bitmaps, decoded from memory with giflib.
//
// The decoder keeps one canvas (the GIF's logical screen, as colour indexes,
// first filled with the background colour index) and draws each image onto
// it at its position; every image yields one frame: the whole canvas after
// that image, coloured through the image's local colour map or else the
// global one. Earlier images stay under later ones (no GIF disposal).
//
// Both functions read outside input: they never read past `length`, never
// crash or throw on a broken file, and answer false instead.
#pragma once

#include <cstdint>
#include <vector>

// One decoded frame: the whole canvas after one image.
struct QvGifFrame {
    std::vector<uint8_t> pixels;  // canvas width x height x 3 bytes, blue, green, red, top-down rows
    int32_t left = 0;             // the image that made it, on the logical screen
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t delayMilliseconds = 0;  // the Part's rule: 2000 for the first frame, 0 for later
                                    // ones, unless a graphic control extension set it
    int32_t delayHundredths = 0;    // the graphic control extension's own delay (0 without one)
};

struct QvGifPicture {
    int32_t width = 0;   // the logical screen
    int32_t height = 0;
    std::vector<QvGifFrame> frames;  // at most kMaxGifFrames
};

// Frames beyond this count (or beyond kMaxGifFrameBytes) are decoded, to
// reach the trailer, but not kept.
inline constexpr int kMaxGifFrames = 100;
// A logical screen larger than this many pixels is refused: the canvas and
// its frames are allocated from the screen size the file claims.
inline constexpr int64_t kMaxGifCanvasPixels = 32LL * 1024 * 1024;
// Frames are kept while their pixels add up to at most this many bytes; the
// first frame is always kept.
inline constexpr int64_t kMaxGifFrameBytes = 768LL * 1024 * 1024;

// Decodes every record of the GIF data up to the trailer. False (and
// `picture` empty) for data that are not a GIF, a broken file, an image
// that does not lie inside the logical screen, a screen over the size
// limit, a record of an unknown type, or a file that ends before its
// trailer. A colour index beyond its colour map, or an image without any
// colour map, is coloured black.
bool ReadGifIntoPixelBuffer(const uint8_t* data, int32_t length, QvGifPicture* picture);

// The first frame of the GIF data as a bitmap block (qvbmpformat.h): 54
// header bytes, then 24-bit bottom-up rows padded to 4 bytes. On success
// *bitmap is a new block from malloc that the caller frees with free(), and
// *size its length (54 + padded row x height). On failure both are set to
// null and 0: data shorter than 4 bytes or not beginning with "GIF", a
// broken GIF or one without frames, or no memory.
bool GetBmpFromGif(const uint8_t* data, int32_t length, uint8_t** bitmap, int32_t* size);
