// Random bytes from the host's cryptographic generator (stand-in for the
// CryptoAPI generator). There is no fallback to a guessable source: when the
// host cannot give random bytes the caller gets false and must not go on.
#pragma once

#include <cstddef>

// Fills `count` bytes at `buffer` with cryptographically strong random bytes
// (getrandom). Returns false, with the buffer's contents unspecified, when the
// host's generator fails or `buffer` is null while `count` is above 0.
// Any thread may call it.
bool QvHostGetRandomBytes(void* buffer, size_t count);

// Tests only: replaces the generator for this process; null restores the
// host's own. The replacement must be callable from any thread.
using QvRandomSource = bool (*)(void* buffer, size_t count);
void QvSetRandomSourceForTesting(QvRandomSource source);
