/*
 * Writes a GIF through giflib into the caller's vector: screen, optional loop extension, then for
 * each frame an optional delay extension, the image descriptor and the rows. This order is the
 * file's order, because the bytes are appended as giflib produces them. One flag carries a failure
 * past the remaining steps to the single close at the end, where a failed result is emptied.
 */
#include "qvgifencode.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>

namespace {

// UserData is the caller's vector. Returning the full count tells giflib that the write succeeded.
int WriteToVector(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

struct MapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapFreer>;

// giflib wants a power of two entries; unused entries are black.
MapPtr MakeMap(const std::vector<QvGifColour>& colours) {
    // Null also means no map to giflib, so EncodeGif checks for more than 256 colours itself
    // instead of relying on this result.
    if (colours.empty() || colours.size() > 256) return nullptr;
    // Six colours give 2, 4, 8; a single colour still gets a map of two.
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    std::vector<GifColorType> entries(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size(); ++i) {
        entries[i] = GifColorType{colours[i].red, colours[i].green, colours[i].blue};
    }
    // giflib copies the entries, so the local vector may go away.
    return MapPtr(GifMakeMapObject(size, entries.data()));
}

}  // namespace

bool EncodeGif(const QvGifEncodeInput& input, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (input.globalMap.size() > 256) return false;
    int error = 0;
    GifFileType* gif = EGifOpen(bytes, WriteToVector, &error);
    if (gif == nullptr) return false;
    bool ok = true;
    // Selects GIF89, which the extensions belong to. It must precede the screen descriptor, as the
    // version is written with it.
    EGifSetGifVersion(gif, true);
    MapPtr global = input.globalMap.empty() ? nullptr : MakeMap(input.globalMap);
    if (EGifPutScreenDesc(gif, input.width, input.height, 8, input.backgroundIndex, global.get()) != GIF_OK) {
        ok = false;
    }
    if (ok && input.loopForever) {
        static const GifByteType kName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        // Sub-block number 1 and a 16-bit loop count of 0, which means endless.
        static const GifByteType kLoop[] = {1, 0, 0};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, sizeof kName, kName) == GIF_OK &&
             EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    for (const QvGifEncodeFrame& frame : input.frames) {
        if (!ok) break;
        // The index count must match exactly, because putRow reads width bytes per row without a
        // check of its own.
        if (frame.left < 0 || frame.top < 0 || frame.width <= 0 || frame.height <= 0 ||
            frame.left + frame.width > input.width || frame.top + frame.height > input.height ||
            frame.indexes.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) ||
            frame.localMap.size() > 256) {
            ok = false;
            break;
        }
        // Comes before the image it applies to, low byte first: 300 is written as 44, 1.
        if (frame.delayHundredths >= 0) {
            GifByteType control[4] = {0, static_cast<GifByteType>(frame.delayHundredths & 0xFF),
                                      static_cast<GifByteType>((frame.delayHundredths >> 8) & 0xFF), 0};
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
            if (!ok) break;
        }
        MapPtr local = frame.localMap.empty() ? nullptr : MakeMap(frame.localMap);
        ok = EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                              local.get()) == GIF_OK;
        if (!ok) break;
        auto putRow = [&](int32_t row) {
            auto* line = const_cast<GifPixelType*>(frame.indexes.data() +
                                                   static_cast<size_t>(row) * static_cast<size_t>(frame.width));
            return EGifPutLine(gif, line, frame.width) == GIF_OK;
        };
        // An interlaced image stores its rows in pass order, so they must be handed over in that
        // order; the decoder uses the same start and step tables.
        if (frame.interlaced) {
            static const int32_t kStart[4] = {0, 4, 2, 1};
            static const int32_t kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && ok; ++pass) {
                for (int32_t row = kStart[pass]; row < frame.height && ok; row += kStep[pass]) ok = putRow(row);
            }
        } else {
            for (int32_t row = 0; row < frame.height && ok; ++row) ok = putRow(row);
        }
    }
    // Runs after a failure too, since it releases the handle. It also writes the trailer, so the
    // bytes are not a complete file before this call.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    if (!ok) bytes->clear();
    return ok;
}
