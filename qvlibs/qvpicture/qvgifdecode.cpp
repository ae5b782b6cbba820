/*
 * Walks a GIF's records with giflib and turns them into coloured frames, and the first of those
 * into a bitmap block. Images are painted one after another into a single canvas of colour
 * indexes, which is coloured into a separate pixel buffer for a frame that is kept. A graphic
 * control extension comes before its image, so its delay is held until that image arrives.
 * GetBmpFromGif runs the whole decoding first and then flips and pads the first frame's rows.
 */
#include "qvgifdecode.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "qvbmpformat.h"

namespace {

// The read cursor that giflib hands back through UserData. Position stays between 0 and length,
// and the reader must outlive the giflib handle.
struct MemoryReader {
    const uint8_t* data;
    int32_t length;
    int32_t position;
};

// Copies at most what is left and returns that number: with length 10, position 8 and count 5 it
// returns 2, then 0. giflib takes a short read as an error, which is how truncated data ends the
// decoding.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (count <= 0) return 0;
    int32_t left = reader->length - reader->position;
    int32_t n = count < left ? count : left;
    if (n > 0) {
        std::memcpy(out, reader->data + reader->position, static_cast<size_t>(n));
        reader->position += n;
    }
    return n;
}

// Lets the unique_ptr close the handle on every return path. The close error is dropped, since the
// result is decided by then.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Reads the image's rows into the canvas at its place: the four interlace
// passes for an interlaced image, else row by row.
bool ReadImageRows(GifFileType* gif, std::vector<uint8_t>* canvas, int32_t canvasWidth) {
    const GifImageDesc& image = gif->Image;
    // Writes straight into the canvas without a bounds check, so the caller must first have
    // checked that the image lies inside the screen.
    auto readRow = [&](int32_t row) {
        uint8_t* line = canvas->data() +
                        static_cast<size_t>(image.Top + row) * static_cast<size_t>(canvasWidth) +
                        image.Left;
        // giflib delivers lines in stream order; the row number only decides where the line lands.
        return DGifGetLine(gif, line, image.Width) == GIF_OK;
    };
    if (image.Interlace) {
        // For a height of 10 the passes place rows 0 8, then 4, then 2 6, then 1 3 5 7 9, so each
        // row is filled exactly once.
        static const int32_t kStart[4] = {0, 4, 2, 1};
        static const int32_t kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int32_t row = kStart[pass]; row < image.Height; row += kStep[pass]) {
                if (!readRow(row)) return false;
            }
        }
        return true;
    }
    for (int32_t row = 0; row < image.Height; ++row) {
        if (!readRow(row)) return false;
    }
    return true;
}

// Colours the whole canvas through the current image's map, so pixels left by earlier images are
// looked up in this map too, not in the one they were drawn with.
void ColourCanvas(const std::vector<uint8_t>& canvas, const ColorMapObject* map,
                  std::vector<uint8_t>* pixels) {
    pixels->resize(canvas.size() * 3);
    uint8_t* out = pixels->data();
    // Without a map the count is 0, so every index takes the black branch and the map is never
    // dereferenced.
    const int count = map != nullptr ? map->ColorCount : 0;
    for (uint8_t index : canvas) {
        if (index < count) {
            const GifColorType& colour = map->Colors[index];
            out[0] = colour.Blue;
            out[1] = colour.Green;
            out[2] = colour.Red;
        } else {
            out[0] = out[1] = out[2] = 0;
        }
        out += 3;
    }
}

}  // namespace

// Works on a local result that is moved to the caller only at the trailer, so a failure halfway
// never exposes partial frames.
bool ReadGifIntoPixelBuffer(const uint8_t* data, int32_t length, QvGifPicture* picture) {
    *picture = QvGifPicture();
    if (data == nullptr || length <= 0) return false;
    MemoryReader reader{data, length, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadFromMemory, &error));
    if (!gif) return false;

    const int32_t width = gif->SWidth;
    const int32_t height = gif->SHeight;
    // Must come before the canvas is allocated. The product is taken in 64 bits because 65535 x
    // 65535 does not fit in 32.
    if (width < 0 || height < 0 ||
        static_cast<int64_t>(width) * static_cast<int64_t>(height) > kMaxGifCanvasPixels) {
        return false;
    }
    std::vector<uint8_t> canvas(static_cast<size_t>(width) * static_cast<size_t>(height),
                                static_cast<uint8_t>(gif->SBackGroundColor));
    QvGifPicture result;
    result.width = width;
    result.height = height;
    // The pending delay for the next image. This start value reaches the first frame unless an
    // extension replaces it.
    int32_t nextDelayMilliseconds = 2000;
    int32_t nextDelayHundredths = 0;
    int64_t keptBytes = 0;

    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) != GIF_OK) return false;
            const GifImageDesc& image = gif->Image;
            // Guards the unchecked writes in ReadImageRows. GIF stores these fields in 16 bits, so
            // the sums cannot overflow an int.
            if (image.Left < 0 || image.Top < 0 || image.Width < 0 || image.Height < 0 ||
                image.Left + image.Width > width || image.Top + image.Height > height) {
                return false;
            }
            // Done even for a frame that will not be kept, because the compressed data must be
            // consumed to reach the next record.
            if (!ReadImageRows(gif.get(), &canvas, width)) return false;
            const int64_t frameBytes = static_cast<int64_t>(canvas.size()) * 3;
            // Frames of one picture are equally large, so once one exceeds the byte limit the
            // later ones do too, and the kept frames are an unbroken run from the start. At the
            // largest canvas a frame takes 96 MiB, so 8 fit into 768 MiB.
            if (static_cast<int>(result.frames.size()) < kMaxGifFrames &&
                (result.frames.empty() || keptBytes + frameBytes <= kMaxGifFrameBytes)) {
                keptBytes += frameBytes;
                QvGifFrame frame;
                ColourCanvas(canvas, image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap,
                             &frame.pixels);
                frame.left = image.Left;
                frame.top = image.Top;
                frame.width = image.Width;
                frame.height = image.Height;
                frame.delayMilliseconds = nextDelayMilliseconds;
                frame.delayHundredths = nextDelayHundredths;
                result.frames.push_back(std::move(frame));
            }
            // Resets the delay after each image, kept or not, so it cannot carry over to the next
            // one.
            nextDelayMilliseconds = 0;
            nextDelayHundredths = 0;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return false;
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4) {
                // block[0] is the length; the Part's bytes 2 and 3 are block[2], block[3].
                const int32_t hundredths = block[3] * 256 + block[2];
                nextDelayHundredths = hundredths;
                nextDelayMilliseconds = hundredths * 10;
            }
            // Reads the remaining sub-blocks of any extension until giflib returns null; otherwise
            // the next record type would be read from the middle of the extension.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return false;
            }
        } else if (type == TERMINATE_RECORD_TYPE) {
            *picture = std::move(result);
            return true;
        } else {
            return false;
        }
    }
}

bool GetBmpFromGif(const uint8_t* data, int32_t length, uint8_t** bitmap, int32_t* size) {
    *bitmap = nullptr;
    *size = 0;
    if (data == nullptr || length < 4 || std::memcmp(data, "GIF", 3) != 0) return false;
    QvGifPicture picture;
    if (!ReadGifIntoPixelBuffer(data, length, &picture) || picture.frames.empty()) return false;
    // Releases the other frames before the block is allocated. The reference below is taken
    // afterwards, since resizing could invalidate it.
    picture.frames.resize(1);
    const QvGifFrame& frame = picture.frames[0];

    const int32_t rowBytes = BmpRowBytes24(picture.width);
    const int64_t imageSize = static_cast<int64_t>(rowBytes) * picture.height;
    if (imageSize + kBmpPixelOffset > INT32_MAX) return false;
    // Zeroed memory supplies the reserved header fields and the row padding, neither of which is
    // written later.
    auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(imageSize) + kBmpPixelOffset, 1));
    if (block == nullptr) return false;

    const uint32_t fileSize = static_cast<uint32_t>(imageSize + kBmpPixelOffset);
    const uint32_t pixelOffset = kBmpPixelOffset;
    block[0] = 'B';
    block[1] = 'M';
    // memcpy, because offset 2 is not aligned for a 32-bit number. The bytes go out in the
    // machine's own order, which must be little-endian to match the format.
    std::memcpy(block + 2, &fileSize, 4);
    std::memcpy(block + 10, &pixelOffset, 4);
    QvBitmapInfoHeader header;
    header.biWidth = picture.width;
    header.biHeight = picture.height;
    header.biSizeImage = static_cast<uint32_t>(imageSize);
    std::memcpy(block + kBmpInfoHeaderOffset, &header, sizeof header);

    const size_t lineBytes = static_cast<size_t>(picture.width) * 3;
    // Turns top-down rows into bottom-up ones. For a 3 x 2 picture, row 0 goes to slot 1 at offset
    // 54 + 12 = 66, and 9 of its 12 bytes are copied.
    for (int32_t row = 0; row < picture.height; ++row) {
        const uint8_t* source = frame.pixels.data() + static_cast<size_t>(row) * lineBytes;
        uint8_t* target = block + kBmpPixelOffset +
                          static_cast<size_t>(picture.height - 1 - row) * static_cast<size_t>(rowBytes);
        std::memcpy(target, source, lineBytes);
    }
    *bitmap = block;
    *size = static_cast<int32_t>(fileSize);
    return true;
}
