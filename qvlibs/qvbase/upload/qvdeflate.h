// zlib compression of a buffer given in pieces, for writers that would
// otherwise copy their pieces into one block first.
#pragma once

#include <cstddef>

struct QvBytePiece {
    const unsigned char* data;  // may be null when length is 0
    size_t length;
};

// Deflates the pieces, in order, as one zlib stream (RFC 1950) at zlib's
// default level. Returns a new C-heap block (the caller frees it) and its
// length in *outputLength, or null (and 0) on failure, with a log line.
unsigned char* QvDeflatePieces(const QvBytePiece* pieces, int pieceCount, size_t* outputLength);
