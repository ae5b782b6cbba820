// The gamma-correct image resizer of the control panel, exported by name
// (C linkage) exactly as the control panel program exports it.
//
// Pictures are 24- or 32-bit device-independent bitmaps in memory, described
// by their information headers (qvbmpformat.h); only width, height and bit
// count are read. Rows are padded to a multiple of 4 bytes and both images
// must have the same row order (a negative height counts as its absolute
// value). Only the blue, green and red bytes of each pixel are read and
// written: the fourth byte of a 32-bit destination pixel is left as it was.
//
// Shrinking averages the covered source area in linear light; enlarging (and
// a same-size copy) filters with a Lanczos kernel of order 2 stretched by
// 1.25, also in linear light. Bytes are turned into light and back through
// two process-wide tables, built once on first use (thread-safe) and never
// freed: 256 floats (i / 255)^2.2 and 250,000 bytes, entry i being
// 255 x (i / 200,000)^(1 / 2.2) truncated (255 from 200,000 on).
//
// The maximum upscale is process-wide; the functions may be called from any
// thread, but the control panel calls them from its interface thread only.
#pragma once

#include <cstdint>

#include "qvbmpformat.h"

extern "C" {

// Sets the maximum upscale in percent (initially 100: never enlarge) and
// returns the value given.
__attribute__((visibility("default"))) int SetMaximumUpscale(int percent);

// The size of a sourceWidth x sourceHeight picture fitted into a boxWidth x
// boxHeight box: only biWidth and biHeight of the answer are set (the other
// fields keep their defaults for the caller to fill). A picture smaller than
// the box in both directions grows by at most the maximum upscale (and
// never past the box) when that is above 100; a picture that fits keeps its
// size; a larger one shrinks to fit, keeping its proportions. Any size of
// zero or below gives 0 x 0. Builds the tables when they are missing.
__attribute__((visibility("default"))) QvBitmapInfoHeader GetResizedImageInfo(
    int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight);

// Fills the destination pixels (a buffer the caller allocated for the
// destination header's width, height and bit count) from the source
// pixels. Does nothing when either picture has a width or height of zero,
// a bit count other than 24 or 32, or a null pixel pointer. Never reads
// outside the source rows nor writes outside the destination rows.
__attribute__((visibility("default"))) void ResizeImage(const uint8_t* sourcePixels,
                                                        QvBitmapInfoHeader sourceHeader,
                                                        uint8_t* destinationPixels,
                                                        QvBitmapInfoHeader destinationHeader);

}  // extern "C"

// The conversion tables, for tests: the linear light of a byte, and the
// byte of a linear-table index (0 to 249,999).
float QvResizerLinearOfByte(uint8_t value);
uint8_t QvResizerByteOfIndex(int32_t index);
