// SHA-1 digests of buffers of any size (64-bit lengths).
#pragma once

#include <cstdint>

// The 20-byte SHA-1 digest of the first `length` bytes at `buffer` (a length
// of 0 or less, or a null buffer, gives the digest of no bytes). Nothing when
// `digest` is null. Any thread may call it.
void Sha1OfLargeBuffer(const unsigned char* buffer, int64_t length, unsigned char* digest);
