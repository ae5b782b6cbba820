// SHA-1 digests of buffers of any size (64-bit lengths).
#pragma once

#include <cstdint>

// The 20-byte SHA-1 digest of the first `length` bytes at `buffer` (a length
// of 0 or less, or a null buffer, gives the digest of no bytes). Nothing when
// `digest` is null. Any thread may call it.
void Sha1OfLargeBuffer(const unsigned char* buffer, int64_t length, unsigned char* digest);

#include <cstddef>
#include <string>

// A SHA-1 digest of data handed in pieces (a file streamed through a
// buffer). One thread at a time; not copyable.
class QvSha1Stream {
public:
    QvSha1Stream();
    ~QvSha1Stream();
    QvSha1Stream(const QvSha1Stream&) = delete;
    QvSha1Stream& operator=(const QvSha1Stream&) = delete;

    // Adds count bytes at data (nothing for a count of 0).
    void Update(const void* data, size_t count);
    // The 40 lower-case hexadecimal digits of the digest of everything
    // added; the stream starts again empty afterwards.
    std::string FinishHex();

private:
    void* context_;
};
