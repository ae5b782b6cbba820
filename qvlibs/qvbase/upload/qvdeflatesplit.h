// Deflating a large buffer on several threads at once into the same kind of
// stream QvDeflateInto makes: one zlib stream (RFC 1950) at level 6, which
// every zlib inflater reads as it reads any other.
//
// The input is cut into pieces of equal length that libdeflate compresses
// side by side, each as a raw deflate stream of its own (so the first
// 32 KiB of a piece find no matches in the piece before it). Every piece but
// the last is then made to lead into the next: its final block is marked as
// not final and an empty stored block follows it, as a sync flush writes,
// which ends the piece on a whole byte (the block boundaries are found by
// inflating the piece, a small share of deflating it). The pieces are joined
// in order between one zlib header and the Adler-32 of the whole input. The
// stream depends only on the input and the number of pieces, never on the
// threads' timing.
//
// QvDeflateInto (upload/qvdeflate.h) takes this path for buffers of at least
// kQvDeflateSplitThreshold bytes; everything smaller keeps its one-call
// stream. The functions here are for it, its tests and its benchmark.
#pragma once

#include <cstddef>

#include "upload/qvdeflate.h"

// The smallest buffer split into pieces; the medium files and the chunks of
// large files, which the engine encodes several at a time, stay below it.
constexpr size_t kQvDeflateSplitThreshold = size_t{32} << 20;

// The smallest piece: a thread's start, the scan of the piece's blocks and
// its joining block are lost in its work.
constexpr size_t kQvDeflateMinimumPiece = size_t{8} << 20;

// How many pieces a buffer of `length` bytes is deflated in when the
// process may run on `processors` processors: 1 (one call, no thread) below
// `splitThreshold` or with fewer than 2 processors, else as many as there
// are processors while each piece keeps at least `minimumPiece` bytes.
size_t QvDeflatePieceCount(size_t length, int processors,
                           size_t splitThreshold = kQvDeflateSplitThreshold,
                           size_t minimumPiece = kQvDeflateMinimumPiece);

// Deflates `length` bytes at `data` in `pieceCount` pieces (at least 2),
// pieces 0 to pieceCount-2 on threads of their own and the last on the
// calling thread, into `output`, a block of `capacity` bytes that must not
// overlap the input. Outcomes as QvDeflateInto's: kCompressed with
// *outputLength the stream's length; kOverLimit when the stream is longer
// than `limit`; kNoMemory when the pieces could not be made (a compressor or
// a thread could not be started, or `capacity` is short of the pieces'
// worst cases, which QvDeflateBound(length) covers for pieces of
// kQvDeflateMinimumPiece): the caller then deflates in one call. The block's
// bytes are undefined unless kCompressed. Logs nothing.
QvDeflateOutcome QvDeflateInPieces(const unsigned char* data, size_t length, size_t pieceCount,
                                   size_t limit, unsigned char* output, size_t capacity,
                                   size_t* outputLength);
