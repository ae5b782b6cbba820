/*
 * Fits a picture size into a box and resamples bitmap pixels to a given size. ResizeImage checks
 * both headers with Describe; if either axis shrinks, AreaAverage does the work, otherwise Filter
 * does. Both turn bytes into linear light through the shared tables, sum weighted pixels as floats
 * and return to bytes through GammaByte. The upscale limit is the one mutable global: it affects
 * GetResizedImageInfo but not ResizeImage, which follows the sizes in its headers.
 */
#include "qvimageresizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kGammaScale = 200000;
// Must stay above kGammaScale, because the table is filled up to and including that index.
constexpr int32_t kGammaTableSize = 250000;
constexpr float kPi = 3.141593f;
// Distances are divided by this, so the kernel reaches 2.5 source pixels to each side instead of
// 2: 2.5 / 1.25 = 2, where it falls to zero.
constexpr float kLanczosStretch = 1.25f;

std::atomic<int32_t> g_maximumUpscale{100};

struct Tables {
    float linear[256];
    std::vector<uint8_t> gamma;

    Tables() : gamma(kGammaTableSize, 255) {
        for (int i = 0; i < 256; ++i) {
            linear[i] = static_cast<float>(std::pow(i / 255.0, 2.2));
        }
        for (int32_t i = 0; i <= kGammaScale; ++i) {
            gamma[i] = static_cast<uint8_t>(
                255.0 * std::pow(static_cast<double>(i) / kGammaScale, 1.0 / 2.2));
        }
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

// Takes light already multiplied by kGammaScale. Index and table entry both truncate, so byte 128
// gives an index near 43,904 and comes back as 127.
uint8_t GammaByte(const Tables& tables, float scaled) {
    // The table's headroom absorbs what rounding carries above full light;
    // the clamp only keeps a wild value from reading outside it.
    int32_t index = static_cast<int32_t>(scaled);
    if (index < 0) index = 0;
    if (index >= kGammaTableSize) index = kGammaTableSize - 1;
    return tables.gamma[index];
}

struct Piece {
    int32_t index;  // source column (or row) of the piece
    float weight;
};

// Cuts the span [start, end) into pieces at whole source positions; a piece
// that rounding would place at or past `limit` is counted to the last one.
void CutSpan(float start, float end, int32_t base, int32_t limit, std::vector<Piece>* pieces) {
    pieces->clear();
    float h = start;
    while (h < end) {
        // floor(h + 1) moves on even when h is whole, where rounding h up would loop forever. The
        // span 2.5 to 5 gives position 2 with weight 0.5, then 3 and 4 with weight 1.
        const float next = std::floor(h + 1.0f);
        const float weight = std::min(end - h, next - h);
        int32_t index = base + static_cast<int32_t>(h);
        if (index >= limit) index = limit - 1;
        if (index < 0) index = 0;
        pieces->push_back({index, weight});
        h = next;
    }
}

struct Picture {
    const uint8_t* source = nullptr;
    uint8_t* target = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int bytesPerPixel = 0;
    int64_t rowBytes = 0;
};

// Each destination pixel is the mean of the source rectangle it covers. Column pieces are the same
// for every row, so they are cut once. A growing axis also works: at a ratio of 0.5 a span covers
// half a pixel, and dividing by its length restores the full value.
void AreaAverage(const Tables& tables, const Picture& src, const Picture& dst, float rx, float ry) {
    // Column pieces of every destination column, from a running sum.
    struct Column {
        std::vector<Piece> pieces;
        float length;
    };
    std::vector<Column> columns(static_cast<size_t>(dst.width));
    float edge = 0.0f;
    for (int32_t i = 0; i < dst.width; ++i) {
        const float start = edge;
        edge = edge + rx;
        CutSpan(start, edge, 0, src.width, &columns[i].pieces);
        // From here on index is a byte offset in the row, not a column.
        for (Piece& piece : columns[i].pieces) piece.index *= src.bytesPerPixel;
        // Taken from the rounded edges rather than from rx, so that it matches the sum of the
        // weights.
        columns[i].length = edge - start;
    }

    std::vector<Piece> rows;
    std::vector<const uint8_t*> rowStarts;
    for (int32_t g = 0; g < dst.height; ++g) {
        // The whole part becomes the base and the span keeps the fraction. With 7 rows into 3, row
        // 2 starts at 4.67: m is 4, and the span 0.67 to 3 takes a third of row 4 and all of rows
        // 5 and 6.
        const int32_t m = static_cast<int32_t>(static_cast<float>(g) * ry);
        const float start = static_cast<float>(g) * ry - static_cast<float>(m);
        const float end = static_cast<float>(g + 1) * ry - static_cast<float>(m);
        CutSpan(start, end, m, src.height, &rows);
        const float rowLength = end - start;
        rowStarts.clear();
        for (const Piece& row : rows) rowStarts.push_back(src.source + row.index * src.rowBytes);

        uint8_t* out = dst.target + g * dst.rowBytes;
        for (int32_t i = 0; i < dst.width; ++i) {
            const Column& column = columns[i];
            float blue = 0.0f, green = 0.0f, red = 0.0f;
            for (size_t r = 0; r < rows.size(); ++r) {
                const float wr = rows[r].weight;
                const uint8_t* line = rowStarts[r];
                for (const Piece& piece : column.pieces) {
                    const uint8_t* pixel = line + piece.index;
                    blue += tables.linear[pixel[0]] * piece.weight * wr;
                    green += tables.linear[pixel[1]] * piece.weight * wr;
                    red += tables.linear[pixel[2]] * piece.weight * wr;
                }
            }
            // Divides by the covered area and scales to a table index in one step. Halving a black
            // and white checkerboard sums 2 over an area of 4, giving index 100,000 and byte 186.
            const float factor = static_cast<float>(kGammaScale) / (column.length * rowLength);
            out[0] = GammaByte(tables, blue * factor);
            out[1] = GammaByte(tables, green * factor);
            out[2] = GammaByte(tables, red * factor);
            out += dst.bytesPerPixel;
        }
    }
}

struct Taps {
    int32_t first = 0;
    std::vector<float> weights;
};

// Lanczos-2 weights, stretched by 1.25, of every destination position.
std::vector<Taps> FilterTaps(int32_t destinationSize, int32_t sourceSize, float ratio) {
    std::vector<Taps> all(static_cast<size_t>(destinationSize));
    for (int32_t k = 0; k < destinationSize; ++k) {
        // Maps the centre of the destination pixel, not its edge. Enlarging 4 to 8, position 0
        // lands at 0.25 and uses sources 0 to 2; position 7 lands at 3.75 and uses 1 to 3.
        const float v = (static_cast<float>(k) + 0.5f) * ratio;
        const int32_t first = std::max(static_cast<int32_t>(v) - 2, 0);
        const int32_t last = std::min(sourceSize, static_cast<int32_t>(std::ceil(v + 2.0f)));
        Taps& taps = all[k];
        taps.first = first;
        float sum = 0.0f;
        for (int32_t j = first; j < last; ++j) {
            const float x = (static_cast<float>(j) + 0.5f - v) / kLanczosStretch;
            float weight = 1.0f;
            // At the centre the formula would be 0 / 0; the kernel's limit there is 1.
            if (x != 0.0f) {
                const float px = kPi * x;
                weight = 2.0f * std::sin(px) * std::sin(px / 2.0f) / (px * px);
            }
            taps.weights.push_back(weight);
            sum += weight;
        }
        if (sum != 0.0f) {
            // Weights that add up to 1 keep flat areas at their brightness and make up for taps
            // cut off at the border.
            for (float& weight : taps.weights) weight /= sum;
        }
    }
    return all;
}

void Filter(const Tables& tables, const Picture& src, const Picture& dst, float rx, float ry) {
    const std::vector<Taps> columns = FilterTaps(dst.width, src.width, rx);
    const std::vector<Taps> rows = FilterTaps(dst.height, src.height, ry);
    for (int32_t g = 0; g < dst.height; ++g) {
        const Taps& rowTaps = rows[g];
        uint8_t* out = dst.target + g * dst.rowBytes;
        for (int32_t k = 0; k < dst.width; ++k) {
            const Taps& columnTaps = columns[k];
            float blue = 0.0f, green = 0.0f, red = 0.0f;
            for (size_t r = 0; r < rowTaps.weights.size(); ++r) {
                const uint8_t* line = src.source + (rowTaps.first + static_cast<int64_t>(r)) * src.rowBytes;
                float rowBlue = 0.0f, rowGreen = 0.0f, rowRed = 0.0f;
                for (size_t c = 0; c < columnTaps.weights.size(); ++c) {
                    const uint8_t* pixel =
                        line + (columnTaps.first + static_cast<int64_t>(c)) * src.bytesPerPixel;
                    const float wc = columnTaps.weights[c];
                    rowBlue += tables.linear[pixel[0]] * wc;
                    rowGreen += tables.linear[pixel[1]] * wc;
                    rowRed += tables.linear[pixel[2]] * wc;
                }
                const float wr = rowTaps.weights[r];
                blue += wr * rowBlue;
                green += wr * rowGreen;
                red += wr * rowRed;
            }
            // The kernel is negative between 1 and 2, so sums beside a sharp edge can fall below 0
            // or rise above 1.
            auto clamp = [](float value) { return std::min(std::max(value, 0.0f), 1.0f); };
            out[0] = GammaByte(tables, clamp(blue) * kGammaScale);
            out[1] = GammaByte(tables, clamp(green) * kGammaScale);
            out[2] = GammaByte(tables, clamp(red) * kGammaScale);
            out += dst.bytesPerPixel;
        }
    }
}

bool Describe(const uint8_t* pixels, const QvBitmapInfoHeader& header, Picture* picture) {
    if (pixels == nullptr || (header.biBitCount != 24 && header.biBitCount != 32)) return false;
    // INT32_MIN is refused because its absolute value does not fit in 32 bits.
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) return false;
    picture->width = header.biWidth;
    picture->height = std::abs(header.biHeight);
    picture->bytesPerPixel = header.biBitCount / 8;
    picture->rowBytes = BmpRowBytes(header.biWidth, header.biBitCount);
    return true;
}

}  // namespace

extern "C" int SetMaximumUpscale(int percent) {
    g_maximumUpscale.store(percent);
    return percent;
}

extern "C" QvBitmapInfoHeader GetResizedImageInfo(int32_t sourceWidth, int32_t sourceHeight,
                                                  int32_t boxWidth, int32_t boxHeight) {
    GetTables();
    QvBitmapInfoHeader header;
    if (sourceWidth <= 0 || sourceHeight <= 0 || boxWidth <= 0 || boxHeight <= 0) return header;
    const float sx = static_cast<float>(boxWidth) / static_cast<float>(sourceWidth);
    const float sy = static_cast<float>(boxHeight) / static_cast<float>(sourceHeight);
    const int32_t maximumUpscale = g_maximumUpscale.load();
    float s;
    // Growth needs both sides strictly smaller. For 50 x 50 in 100 x 100, a limit of 150 gives
    // min(1.5, 2, 2) and so 75 x 75, while 300 stops at the box.
    if (sourceWidth < boxWidth && sourceHeight < boxHeight && maximumUpscale > 100) {
        s = std::min({static_cast<float>(maximumUpscale) / 100.0f, sx, sy});
    } else if (sourceWidth <= boxWidth && sourceHeight <= boxHeight) {
        s = 1.0f;
    } else {
        s = sy > sx ? sx : sy;
    }
    const float width = static_cast<float>(sourceWidth) * s;
    const float height = static_cast<float>(sourceHeight) * s;
    header.biWidth = static_cast<int32_t>(std::floor(static_cast<double>(width) + 0.5));
    header.biHeight = static_cast<int32_t>(std::floor(static_cast<double>(height) + 0.5));
    return header;
}

// The two buffers must not overlap, because destination rows are written while source rows are
// still being read.
extern "C" void ResizeImage(const uint8_t* sourcePixels, QvBitmapInfoHeader sourceHeader,
                            uint8_t* destinationPixels, QvBitmapInfoHeader destinationHeader) {
    Picture src, dst;
    if (!Describe(sourcePixels, sourceHeader, &src) ||
        !Describe(destinationPixels, destinationHeader, &dst)) {
        return;
    }
    src.source = sourcePixels;
    dst.target = destinationPixels;
    const Tables& tables = GetTables();
    const float rx = static_cast<float>(src.width) / static_cast<float>(dst.width);
    const float ry = static_cast<float>(src.height) / static_cast<float>(dst.height);
    // One shrinking axis is enough to average both. Equal sizes go through Filter, which softens
    // slightly rather than copying.
    if (rx > 1.0f || ry > 1.0f) {
        AreaAverage(tables, src, dst, rx, ry);
    } else {
        Filter(tables, src, dst, rx, ry);
    }
}

float QvResizerLinearOfByte(uint8_t value) { return GetTables().linear[value]; }

uint8_t QvResizerByteOfIndex(int32_t index) {
    // Answers 0 outside the table, unlike GammaByte, which moves such an index to the nearest end.
    if (index < 0 || index >= kGammaTableSize) return 0;
    return GetTables().gamma[index];
}
