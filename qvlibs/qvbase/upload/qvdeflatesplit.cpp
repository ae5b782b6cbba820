#include "upload/qvdeflatesplit.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

// zlib's default level, as the one-call stream uses it.
constexpr int kLevel = 6;
// Raw deflate (no zlib header or trailer of its own) with zlib's default
// window (32 KiB) and memory level.
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;
constexpr size_t kWindow = size_t{32} << 10;
// The zlib header zlib and libdeflate both write at level 6: deflate with a
// 32 KiB window, no dictionary, the default level.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9c};
constexpr size_t kTrailerLength = 4;
// The last piece is made by libdeflate, two to three times as fast per
// byte as zlib: it takes kLastPieceShares bytes for every kZlibPieceShares
// of a zlib piece, so that all pieces end at about the same time.
constexpr size_t kZlibPieceShares = 2;
constexpr size_t kLastPieceShares = 5;
// The sync flush's empty stored block (3 bits, up to 7 bits of padding,
// 4 bytes), which zlib's worst case leaves out, and some room to spare.
constexpr size_t kFlushRoom = 16;
// zlib takes at most this many bytes per call (its counts are 32-bit).
constexpr size_t kMostPerCall = size_t{1} << 30;

struct ZlibStreamEnd {
    void operator()(z_stream* stream) const {
        deflateEnd(stream);
        delete stream;
    }
};
using ZlibStream = std::unique_ptr<z_stream, ZlibStreamEnd>;

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// One piece: its input, the room it is written into, and what it gave.
struct Piece {
    const unsigned char* input = nullptr;
    size_t length = 0;
    size_t dictionaryLength = 0;  // bytes just before `input` it is primed with
    unsigned char* room = nullptr;
    size_t roomLength = 0;
    ZlibStream zlib;  // null for the last piece
    size_t written = 0;
    uint32_t adler = 1;
    bool made = false;
};

// The length of each zlib piece when `length` bytes are cut in `count`
// pieces (the last piece takes the rest).
size_t ZlibPieceLength(size_t length, size_t count) {
    const size_t shares = (count - 1) * kZlibPieceShares + kLastPieceShares;
    return length / shares * kZlibPieceShares + length % shares * kZlibPieceShares / shares;
}

ZlibStream StartZlibPiece() {
    ZlibStream stream(new (std::nothrow) z_stream{});
    if (!stream) {
        return nullptr;
    }
    if (deflateInit2(stream.get(), kLevel, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        delete stream.release();  // deflateEnd is not for a stream whose start failed
        return nullptr;
    }
    return stream;
}

// A zlib piece: primed with the bytes before it, its input fed in calls of
// at most kMostPerCall bytes, the last call with a sync flush. The piece is
// made only when zlib took all of its input and had room left after the
// flush (so the flush was written whole).
void DeflateZlibPiece(Piece* piece) {
    z_stream* stream = piece->zlib.get();
    if (piece->dictionaryLength > 0 &&
        deflateSetDictionary(stream, piece->input - piece->dictionaryLength,
                             static_cast<uInt>(piece->dictionaryLength)) != Z_OK) {
        return;
    }
    const unsigned char* next = piece->input;
    size_t left = piece->length;
    stream->next_out = piece->room;
    stream->avail_out = static_cast<uInt>(piece->roomLength);
    for (;;) {
        const size_t take = left < kMostPerCall ? left : kMostPerCall;
        const bool lastCall = take == left;
        stream->next_in = const_cast<unsigned char*>(next);
        stream->avail_in = static_cast<uInt>(take);
        const int result = deflate(stream, lastCall ? Z_SYNC_FLUSH : Z_NO_FLUSH);
        if (result != Z_OK || stream->avail_in != 0) {
            return;
        }
        next += take;
        left -= take;
        if (lastCall) {
            break;
        }
    }
    if (stream->avail_out == 0) {
        return;
    }
    piece->written = piece->roomLength - stream->avail_out;
    piece->adler = libdeflate_adler32(1, piece->input, piece->length);
    piece->made = true;
}

// The last piece: libdeflate's raw deflate, its final block the stream's.
void DeflateLastPiece(Piece* piece, libdeflate_compressor* compressor) {
    piece->written = libdeflate_deflate_compress(compressor, piece->input, piece->length,
                                                 piece->room, piece->roomLength);
    piece->adler = libdeflate_adler32(1, piece->input, piece->length);
    piece->made = piece->written > 0;
}

// Cuts `length` bytes into `count` pieces, the last of kLastPieceShares
// shares, the others of kZlibPieceShares each, and gives each zlib piece a zlib
// stream and every piece its room in `output` after the zlib header: false
// when a stream could not be started or the rooms and the trailer do not
// fit in `capacity`.
bool PlanPieces(const unsigned char* data, size_t length, size_t count, unsigned char* output,
                size_t capacity, libdeflate_compressor* compressor, std::vector<Piece>* pieces) {
    pieces->resize(count);
    const size_t share = ZlibPieceLength(length, count);
    size_t at = 0;
    size_t roomAt = sizeof kZlibHeader;
    for (size_t index = 0; index < count; ++index) {
        Piece& piece = (*pieces)[index];
        const bool last = index + 1 == count;
        piece.input = data + at;
        piece.length = last ? length - at : share;
        piece.dictionaryLength = at < kWindow ? at : kWindow;
        if (last) {
            piece.roomLength = libdeflate_deflate_compress_bound(compressor, piece.length);
        } else {
            piece.zlib = StartZlibPiece();
            if (!piece.zlib) {
                return false;
            }
            piece.roomLength = deflateBound(piece.zlib.get(), piece.length) + kFlushRoom;
            if (piece.roomLength > UINT_MAX) {
                return false;
            }
        }
        if (piece.roomLength > capacity || roomAt > capacity - piece.roomLength) {
            return false;
        }
        piece.room = output + roomAt;
        roomAt += piece.roomLength;
        at += piece.length;
    }
    return roomAt <= capacity && capacity - roomAt >= kTrailerLength;
}

}  // namespace

size_t QvDeflatePieceCount(size_t length, int processors, size_t splitThreshold,
                           size_t minimumPiece) {
    if (length < splitThreshold || processors < 2 || minimumPiece == 0) {
        return 1;
    }
    size_t count = static_cast<size_t>(processors);
    while (count > 1 && ZlibPieceLength(length, count) < minimumPiece) {
        --count;
    }
    return count;
}

QvDeflateOutcome QvDeflateInPieces(const unsigned char* data, size_t length, size_t pieceCount,
                                   size_t limit, unsigned char* output, size_t capacity,
                                   size_t* outputLength) {
    *outputLength = 0;
    if (pieceCount < 2) {
        return QvDeflateOutcome::kNoMemory;
    }
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(kLevel));
    std::vector<Piece> pieces;
    if (!compressor ||
        !PlanPieces(data, length, pieceCount, output, capacity, compressor.get(), &pieces)) {
        return QvDeflateOutcome::kNoMemory;
    }

    // Pieces 0 .. n-2 on threads of their own, the last here. A thread that
    // cannot be started leaves its piece unmade.
    std::vector<std::thread> threads;
    threads.reserve(pieceCount - 1);
    for (size_t index = 0; index + 1 < pieceCount; ++index) {
        try {
            threads.emplace_back(DeflateZlibPiece, &pieces[index]);
        } catch (const std::exception&) {
            break;
        }
    }
    if (threads.size() + 1 == pieceCount) {
        DeflateLastPiece(&pieces.back(), compressor.get());
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Piece& piece : pieces) {
        if (!piece.made) {
            return QvDeflateOutcome::kNoMemory;
        }
    }

    // Each piece moves down to follow the one before it; then the trailer.
    memcpy(output, kZlibHeader, sizeof kZlibHeader);
    size_t end = sizeof kZlibHeader;
    uLong adler = 1;
    for (const Piece& piece : pieces) {
        if (piece.room != output + end) {
            memmove(output + end, piece.room, piece.written);
        }
        end += piece.written;
        adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length));
    }
    output[end] = static_cast<unsigned char>(adler >> 24);
    output[end + 1] = static_cast<unsigned char>(adler >> 16);
    output[end + 2] = static_cast<unsigned char>(adler >> 8);
    output[end + 3] = static_cast<unsigned char>(adler);
    end += kTrailerLength;
    if (end > limit) {
        return QvDeflateOutcome::kOverLimit;
    }
    *outputLength = end;
    return QvDeflateOutcome::kCompressed;
}
