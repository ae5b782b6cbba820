// Whole-buffer zlib compression for the writers that hold their bytes in one
// block: one zlib stream (RFC 1950) at zlib's default level (6), made by
// libdeflate, which any zlib inflater reads.
#pragma once

#include <cstddef>

enum class QvDeflateOutcome {
    kCompressed,  // *output holds the stream
    kOverLimit,   // the stream would not fit in the limit given
    kNoMemory,    // the compressor or the output block could not be allocated
};

// Deflates `length` bytes at `data` into a new C-heap block (the caller
// frees it) of at most `limit` bytes; with a limit at or above the stream's
// worst case the stream always fits. *output and *outputLength are null and
// 0 unless the outcome is kCompressed. Logs nothing.
QvDeflateOutcome QvDeflateWithin(const unsigned char* data, size_t length, size_t limit,
                                 unsigned char** output, size_t* outputLength);
