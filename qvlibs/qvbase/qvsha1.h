// SHA-1 over buffers of any size (64-bit lengths).
#pragma once

#include <cstddef>
#include <cstdint>

class QvString;

// The 20-byte SHA-1 digest of the first `length` bytes at `buffer` (a length
// of 0 or less gives the digest of no bytes). Nothing when `digest` is null.
void Sha1OfLargeBuffer(const unsigned char* buffer, int64_t length, unsigned char* digest);

// The 40 lower-case hexadecimal characters of the SHA-1 of `length` bytes at
// `buffer` into `output`; nothing when `output` is null.
void QvSha1HexOfBytes(const unsigned char* buffer, size_t length, QvString* output);
