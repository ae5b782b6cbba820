// Writing GIF files with giflib's encoder: the skin generator draws the
// suite's pictures with it at build time, and tests make their fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QvGifColour {
    uint8_t red = 0, green = 0, blue = 0;
};

struct QvGifEncodeFrame {
    int32_t left = 0, top = 0, width = 0, height = 0;  // on the logical screen
    std::vector<uint8_t> indexes;      // width x height colour indexes, top-down rows
    std::vector<QvGifColour> localMap; // empty: the global map colours the image
    int32_t delayHundredths = -1;      // -1: no graphic control extension
    bool interlaced = false;           // rows written in the four interlace passes
};

struct QvGifEncodeInput {
    int32_t width = 0, height = 0;           // the logical screen
    std::vector<QvGifColour> globalMap;      // empty: no global map
    int backgroundIndex = 0;
    std::vector<QvGifEncodeFrame> frames;
    bool loopForever = false;                // a NETSCAPE2.0 loop extension after the screen
};

// The GIF file as bytes; false on a frame that does not fit the screen, a
// colour map of more than 256 entries, or an encoder failure.
bool EncodeGif(const QvGifEncodeInput& input, std::vector<uint8_t>* bytes);
