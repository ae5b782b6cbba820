/*
 * Computes SHA-1 through OpenSSL, as raw digest bytes or as hexadecimal text.
 */
#include "qvsha1.h"

#include <openssl/sha.h>

#include "qvstring.h"

void Sha1OfLargeBuffer(const unsigned char* buffer, int64_t length, unsigned char* digest) {
    if (digest == nullptr) {
        return;
    }
    // A negative length must stop here, because the cast to size_t would make it a huge count.
    if (length <= 0 || buffer == nullptr) {
        SHA1(nullptr, 0, digest);
        return;
    }
    SHA1(buffer, static_cast<size_t>(length), digest);
}

void QvSha1HexOfBytes(const unsigned char* buffer, size_t length, QvString* output) {
    if (output == nullptr) {
        return;
    }
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(length > 0 ? buffer : nullptr, length, digest);
    static const char kHex[] = "0123456789abcdef";
    char text[2 * SHA_DIGEST_LENGTH];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
        // High four bits first: 0xA7 becomes "a7". The text has no terminator, so Set gets its
        // length.
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    output->Set(text, 2 * SHA_DIGEST_LENGTH);
}
