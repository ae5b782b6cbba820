// Whole-buffer zlib compression for the writers that hold their bytes in one
// block: one zlib stream (RFC 1950) at zlib's default level (6), made by
// libdeflate, which any zlib inflater reads. A buffer of 32 MiB or more is
// deflated on several threads at once into the same kind of stream
// (upload/qvdeflatesplit.h).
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

// The worst case of the stream of `length` bytes: a block of this many bytes
// always holds it. 0 when this thread has no compressor (no memory).
size_t QvDeflateBound(size_t length);

// The same stream as QvDeflateWithin's, written at `output`, a block of
// `capacity` bytes the caller owns (at least QvDeflateBound(length), which
// must not overlap the input). *outputLength is the stream's length when
// the outcome is kCompressed, else 0; the block's bytes are then undefined.
QvDeflateOutcome QvDeflateInto(const unsigned char* data, size_t length, size_t limit,
                               unsigned char* output, size_t capacity, size_t* outputLength);

// The raw deflate stream (RFC 1951, as a zip entry holds it) of `length`
// bytes at the same level, in a new C-heap block (the caller frees it) of
// *outputLength bytes; kNoMemory (and null, 0) when the compressor or the
// block could not be allocated. Logs nothing.
QvDeflateOutcome QvRawDeflate(const unsigned char* data, size_t length, unsigned char** output,
                              size_t* outputLength);
