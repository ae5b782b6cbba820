/*
 * Computes SHA-1 through OpenSSL, in one call or in pieces; the stream's context carries the state
 * from one Update to the next until FinishHex reads it out.
 */
#include "text/qvsha1.h"

#include <openssl/evp.h>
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

QvSha1Stream::QvSha1Stream() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha1(), nullptr);
}

QvSha1Stream::~QvSha1Stream() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void QvSha1Stream::Update(const void* data, size_t count) {
    if (count > 0) {
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, count);
    }
}

std::string QvSha1Stream::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = static_cast<EVP_MD_CTX*>(context_);
    EVP_DigestFinal_ex(context, digest, &length);
    // After the final call OpenSSL accepts no more updates on a context until it is initialised
    // again.
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first, so 0x0a gives "0a".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}
