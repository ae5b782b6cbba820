// SHA-1 text of a buffer of any size, for the upload formats.
#pragma once

#include <cstddef>
#include <cstdint>

class QvString;

// The 40 lower-case hexadecimal characters of the SHA-1 of `length` bytes at
// `buffer` into `output`; nothing when `output` is null.
void QvSha1HexOfBytes(const unsigned char* buffer, size_t length, QvString* output);
