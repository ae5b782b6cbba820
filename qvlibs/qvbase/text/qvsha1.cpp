#include "text/qvsha1.h"

#include <openssl/sha.h>

void Sha1OfLargeBuffer(const unsigned char* buffer, int64_t length, unsigned char* digest) {
    if (digest == nullptr) {
        return;
    }
    if (length <= 0 || buffer == nullptr) {
        SHA1(nullptr, 0, digest);
        return;
    }
    SHA1(buffer, static_cast<size_t>(length), digest);
}
