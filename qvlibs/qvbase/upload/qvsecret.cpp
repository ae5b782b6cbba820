/*
 * Zeroes a memory range through OpenSSL, leaving null or empty ranges alone.
 */
#include "upload/qvsecret.h"

#include <openssl/crypto.h>

void QvWipeSecret(void* bytes, size_t count) {
    if (bytes != nullptr && count > 0) {
        OPENSSL_cleanse(bytes, count);
    }
}
