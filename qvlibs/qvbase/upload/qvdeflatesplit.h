// Deflating a large buffer on several threads at once into the same kind of
// stream QvDeflateInto makes: one zlib stream (RFC 1950) at level 6, which
// every zlib inflater reads as it reads any other.
//
// The input is cut into pieces that are compressed side by side, each with
// the 32 KiB before it as its dictionary (so matches reach back across the
// cut as they would in one pass). Every piece but the last is made by zlib
// and ends with a sync flush (an empty stored block: byte-aligned, not the
// final block); the last piece is made by libdeflate, which is two to three
// times as fast per byte as zlib at the same level but takes no dictionary,
// so the last piece gets two and a half times the bytes of the others and
// its first 32 KiB find no matches behind them. The pieces are joined in order between one
// zlib header and the Adler-32 of the whole input. The stream depends only
// on the input and the number of pieces, never on the threads' timing.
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

// The smallest piece zlib makes (the last piece is 2.5 times as long): a
// thread's start and the piece's flush marker are lost in its work.
constexpr size_t kQvDeflateMinimumPiece = size_t{8} << 20;

// How many pieces a buffer of `length` bytes is deflated in when the
// process may run on `processors` processors: 1 (one call, no thread) below
// `splitThreshold` or with fewer than 2 processors, else as many as there
// are processors while each zlib piece keeps at least `minimumPiece` bytes.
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
