#include "upload/qvdeflatesplit.h"

#include <libdeflate.h>
#include <zlib.h>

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
// Raw deflate (no zlib header or trailer of its own) with a 32 KiB window.
constexpr int kRawWindowBits = -15;
// The zlib header zlib and libdeflate both write at level 6: deflate with a
// 32 KiB window, no dictionary, the default level.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9c};
constexpr size_t kTrailerLength = 4;
// What a piece grows by when its end is made joinable: the stored block's
// 3 header bits with their padding, and its 4 length bytes.
constexpr size_t kJoinRoom = 1 + 4;
constexpr unsigned char kEmptyStoredBlockLengths[4] = {0x00, 0x00, 0xff, 0xff};
// What a piece's room may fall short of its worst case (see PlanPieces).
constexpr size_t kShavableRoom = 32;
// What the block scan inflates into at a time (the bytes are not kept).
constexpr size_t kScanChunk = size_t{64} << 10;
// zlib takes at most this many bytes per call (its counts are 32-bit).
constexpr size_t kMostPerCall = size_t{1} << 30;

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// One piece: its input, the room it is written into, and what it gave.
struct Piece {
    const unsigned char* input = nullptr;
    size_t length = 0;
    unsigned char* room = nullptr;
    size_t roomLength = 0;
    Compressor compressor;
    bool last = false;
    size_t written = 0;
    uint32_t adler = 1;
    bool made = false;
};

// Where the last block of a raw deflate stream begins and where it ends, in
// bits from the stream's start, found by inflating the stream block by
// block (the inflated bytes are dropped): the inflater stops after each
// block, its final one included, with the bits of the last byte it took
// that it has not used. False when the stream cannot be read to its end.
bool FindLastBlock(const unsigned char* stream, size_t length, uint64_t* lastStart,
                   uint64_t* lastEnd) {
    z_stream inflater{};
    if (inflateInit2(&inflater, kRawWindowBits) != Z_OK) {
        return false;
    }
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kScanChunk]);
    const unsigned char* next = stream;
    size_t left = length;
    uint64_t taken = 0;
    *lastStart = 0;
    bool found = false;
    while (chunk && !found) {
        const size_t give = left < kMostPerCall ? left : kMostPerCall;
        inflater.next_in = const_cast<unsigned char*>(next);
        inflater.avail_in = static_cast<uInt>(give);
        inflater.next_out = chunk.get();
        inflater.avail_out = static_cast<uInt>(kScanChunk);
        const int result = inflate(&inflater, Z_BLOCK);
        const size_t used = give - inflater.avail_in;
        next += used;
        left -= used;
        taken += used;
        if (result != Z_OK) {
            break;  // an error, or no progress: the stream ends before its final block
        }
        if ((inflater.data_type & 128) != 0) {  // just after a block
            const uint64_t at = taken * 8 - static_cast<uint64_t>(inflater.data_type & 7);
            if ((inflater.data_type & 64) != 0) {  // the final one
                *lastEnd = at;
                found = true;
            } else {
                *lastStart = at;
            }
        }
    }
    inflateEnd(&inflater);
    return found;
}

// Makes a piece's raw stream one that the next piece's can follow: its last
// block is no longer the final one, and an empty stored block after it (as
// a sync flush writes) brings the stream to a whole byte. The room must
// hold kJoinRoom bytes past the stream.
bool MakeJoinable(Piece* piece) {
    uint64_t lastStart = 0;
    uint64_t lastEnd = 0;
    if (!FindLastBlock(piece->room, piece->written, &lastStart, &lastEnd) ||
        lastEnd > uint64_t{piece->written} * 8) {
        return false;
    }
    unsigned char* bytes = piece->room;
    bytes[lastStart / 8] &= static_cast<unsigned char>(~(1u << (lastStart % 8)));  // BFINAL
    // The stored block's header (three 0 bits: not final, stored) and the
    // padding to the next byte are all zero bits.
    const size_t endByte = static_cast<size_t>(lastEnd / 8);
    const unsigned bitsUsed = static_cast<unsigned>(lastEnd % 8);
    size_t at = endByte;
    if (bitsUsed > 0) {
        bytes[endByte] &= static_cast<unsigned char>((1u << bitsUsed) - 1);
        at = endByte + 1;
    }
    if (bitsUsed == 0 || bitsUsed > 5) {
        bytes[at++] = 0;  // the header takes a byte of its own, or runs into one
    }
    if (at + sizeof kEmptyStoredBlockLengths > piece->roomLength) {
        return false;
    }
    memcpy(bytes + at, kEmptyStoredBlockLengths, sizeof kEmptyStoredBlockLengths);
    piece->written = at + sizeof kEmptyStoredBlockLengths;
    return true;
}

// One piece: libdeflate's raw deflate of its bytes; every piece but the
// last is then made joinable.
void DeflatePiece(Piece* piece) {
    piece->written =
        libdeflate_deflate_compress(piece->compressor.get(), piece->input, piece->length,
                                    piece->room, piece->roomLength - kJoinRoom);
    piece->adler = libdeflate_adler32(1, piece->input, piece->length);
    piece->made = piece->written > 0 && (piece->last || MakeJoinable(piece));
}

// The length of each piece but the last when `length` bytes are cut in
// `count` pieces (the last takes the rest).
size_t PieceLength(size_t length, size_t count) {
    return length / count;
}

// Cuts `length` bytes into `count` pieces and gives each its compressor and
// its room in `output` after the zlib header: false when a compressor could
// not be made or the rooms and the trailer do not fit in `capacity`. Each
// room is the piece's worst case, less up to kShavableRoom bytes when the
// worst cases together come that close to the capacity: the bound of the
// whole (QvDeflateBound) counts the fixed end of a stream once, the pieces'
// bounds once each, and libdeflate's worst case keeps far more than that in
// hand (it fails cleanly in any case, and the caller deflates in one call).
bool PlanPieces(const unsigned char* data, size_t length, size_t count, unsigned char* output,
                size_t capacity, std::vector<Piece>* pieces) {
    pieces->resize(count);
    const size_t share = PieceLength(length, count);
    size_t at = 0;
    size_t needed = sizeof kZlibHeader + kTrailerLength;
    for (size_t index = 0; index < count; ++index) {
        Piece& piece = (*pieces)[index];
        piece.last = index + 1 == count;
        piece.input = data + at;
        piece.length = piece.last ? length - at : share;
        piece.compressor.reset(libdeflate_alloc_compressor(kLevel));
        if (!piece.compressor) {
            return false;
        }
        piece.roomLength =
            libdeflate_deflate_compress_bound(piece.compressor.get(), piece.length) + kJoinRoom;
        if (piece.roomLength > capacity || needed > 2 * capacity) {
            return false;  // far beyond: and the sum below cannot overflow
        }
        needed += piece.roomLength;
        at += piece.length;
    }
    const size_t excess = needed > capacity ? needed - capacity : 0;
    if (excess > count * kShavableRoom) {
        return false;
    }
    const size_t shaved = (excess + count - 1) / count;
    size_t roomAt = sizeof kZlibHeader;
    for (Piece& piece : *pieces) {
        if (piece.roomLength <= shaved + kJoinRoom) {
            return false;
        }
        piece.roomLength -= shaved;
        piece.room = output + roomAt;
        roomAt += piece.roomLength;
    }
    return true;
}

}  // namespace

size_t QvDeflatePieceCount(size_t length, int processors, size_t splitThreshold,
                           size_t minimumPiece) {
    if (length < splitThreshold || processors < 2 || minimumPiece == 0) {
        return 1;
    }
    size_t count = static_cast<size_t>(processors);
    while (count > 1 && PieceLength(length, count) < minimumPiece) {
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
    std::vector<Piece> pieces;
    if (!PlanPieces(data, length, pieceCount, output, capacity, &pieces)) {
        return QvDeflateOutcome::kNoMemory;
    }

    // Pieces 0 .. n-2 on threads of their own, the last here. A thread that
    // cannot be started leaves its piece unmade.
    std::vector<std::thread> threads;
    threads.reserve(pieceCount - 1);
    for (size_t index = 0; index + 1 < pieceCount; ++index) {
        try {
            threads.emplace_back(DeflatePiece, &pieces[index]);
        } catch (const std::exception&) {
            break;
        }
    }
    if (threads.size() + 1 == pieceCount) {
        DeflatePiece(&pieces.back());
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
