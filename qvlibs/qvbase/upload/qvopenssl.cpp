// RSA and AES primitives over OpenSSL's libcrypto, and the random key source.
#include "upload/qvopenssl.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <memory>

#include "log/qvlog.h"
#include "qvrandom.h"
#include "text/qvstring.h"
#include "upload/qvsecret.h"

namespace {

// Makes RSA key pairs as PEM text, draws random AES keys and IVs, and encrypts with AES-128-CBC or
// with an RSA public key. The public functions return false on failure, and the failing step is
// logged except when QvGenRSAPubPrivKeyPair gets a null pointer. OpenSSL objects sit in
// unique_ptrs, so an early return frees them. For a qvff's key block, the key and IV must be drawn
// and used for AES before the RSA step, which wipes and replaces the buffer it is given.
constexpr int kRsaBits = 2048;
constexpr unsigned kRsaExponent = 65537;
// Serves for both an AES-128 key and a CBC IV, which are 16 bytes each.
constexpr int kRandomBlockSize = 16;
// Room the RSA output block keeps beyond the modulus size.
constexpr int kRsaOutputSlack = 9989;

// These deleters let unique_ptr call the matching OpenSSL free function; a plain delete would be
// wrong for objects that OpenSSL allocates.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Returns null on any failure and logs nothing; QvGenRSAPubPrivKeyPair does the logging.
PkeyPtr GenerateRsaKey() {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kRsaBits) <= 0) {
        return nullptr;
    }
    // The set1 call below copies the number, so it stays owned here and is freed on the failure
    // path and the normal one alike. BN_free accepts null.
    BIGNUM* exponent = BN_new();
    if (exponent == nullptr || BN_set_word(exponent, kRsaExponent) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent) <= 0) {
        BN_free(exponent);
        return nullptr;
    }
    BN_free(exponent);
    // Must start as null: EVP_PKEY_keygen then allocates the key, which the returned PkeyPtr owns.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
        return nullptr;
    }
    return PkeyPtr(key);
}

// Moves everything pending in `bio` into `output`; false when nothing was
// pending or the read fell short.
bool DrainBio(BIO* bio, QvString* output) {
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text has to be taken before BIO_reset
    // empties it. The reset lets the same BIO carry the next PEM text without the previous one in
    // front.
    long pending = BIO_get_mem_data(bio, &data);
    if (pending <= 0 || data == nullptr) {
        return false;
    }
    output->Set(data, static_cast<int32_t>(pending));
    (void)BIO_reset(bio);
    return output->GetLength() == pending;
}

}  // namespace

// Writes the private key, then the public key, through one memory BIO that DrainBio empties in
// between. Both strings are cleared at the start and again as needed on failure, so a caller never
// gets half a pair.
bool QvGenRSAPubPrivKeyPair(QvString* publicKeyPem, QvString* privateKeyPem) {
    if (publicKeyPem == nullptr || privateKeyPem == nullptr) {
        return false;
    }
    publicKeyPem->Clear();
    privateKeyPem->Clear();

    PkeyPtr key = GenerateRsaKey();
    if (!key) {
        QvLog("ERROR: QvGenRSAPubPrivKeyPair could not create rsa keys");
        return false;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        QvLog("ERROR: QvGenRSAPubPrivKeyPair could not create memory BIO");
        return false;
    }
    // Writes the PKCS #1 form ("RSA PRIVATE KEY"); with no cipher given, the PEM text is not
    // encrypted.
    if (PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                             nullptr) != 1) {
        QvLog("ERROR: QvGenRSAPubPrivKeyPair err writing PRIV bio");
        return false;
    }
    if (!DrainBio(bio.get(), privateKeyPem)) {
        privateKeyPem->Clear();
        QvLog("ERROR: QvGenRSAPubPrivKeyPair err reading bio buffer for private key");
        return false;
    }
    // Writes the SubjectPublicKeyInfo form ("PUBLIC KEY"), the one QvEncryptWithRSAPubKeyInPlace
    // accepts.
    if (PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
        privateKeyPem->Clear();
        QvLog("ERROR: QvGenRSAPubPrivKeyPair err writing PUB bio");
        return false;
    }
    if (!DrainBio(bio.get(), publicKeyPem)) {
        privateKeyPem->Clear();
        publicKeyPem->Clear();
        QvLog("ERROR: QvGenRSAPubPrivKeyPair err reading bio buffer for public key");
        return false;
    }
    return true;
}

// Fills exactly kRandomBlockSize bytes, so `buffer` must have room for 16.
bool GenRandomBuff(unsigned char* buffer) {
    if (buffer == nullptr || !QvHostGetRandomBytes(buffer, kRandomBlockSize)) {
        QvLog("ERROR: GenRandomBuff got error in CryptGenRandom");
        return false;
    }
    return true;
}

// The IV is drawn only once the key has been. After false the key may already be filled, but the
// pair must not be used.
bool GenRandomKeyAndIv(unsigned char* key, unsigned char* iv) {
    return GenRandomBuff(key) && GenRandomBuff(iv);
}

// Padding always adds 1 to 16 bytes, so `output` needs room for inputLength rounded up to the next
// multiple of 16 above it: 100 bytes become 112, 96 also become 112, and 0 become 16. The room is
// not checked here. `*outputLength` is set only on success.
bool QvOpenSSL::QvEncryptAES128(const unsigned char* key, const unsigned char* iv,
                                const unsigned char* input, int32_t inputLength,
                                unsigned char* output, int32_t* outputLength) {
    if (key == nullptr || iv == nullptr || output == nullptr || outputLength == nullptr ||
        inputLength < 0 || (input == nullptr && inputLength > 0)) {
        QvLog("ERROR: QvOpenSSL::QvEncryptAES128, bad arguments, failing encrypt");
        return false;
    }
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) {
        QvLog(
            "ERROR: QvOpenSSL::QvEncryptAES128, EVP_EncryptInit threw an init error, failing "
            "encrypt");
        return false;
    }
    int updateLength = 0;
    // Empty input skips the update, and the final call alone writes one block of padding.
    if (inputLength > 0 &&
        EVP_EncryptUpdate(ctx.get(), output, &updateLength, input, inputLength) != 1) {
        QvLog(
            "ERROR: QvOpenSSL::QvEncryptAES128, EVP_EncryptUpdate threw an encrypt error, "
            "failing encrypt");
        return false;
    }
    int finalLength = 0;
    // Continues where the update stopped: of 100 bytes the update writes 96, and the last 4 with
    // their padding make the final 16.
    if (EVP_EncryptFinal_ex(ctx.get(), output + updateLength, &finalLength) != 1) {
        QvLog(
            "ERROR: QvOpenSSL::QvEncryptAES128, EVP_EncryptFinal threw an encrypt final error, "
            "failing encrypt");
        return false;
    }
    *outputLength = updateLength + finalLength;
    return true;
}

// `*data` must be a malloc block, because success frees it and puts a new malloc block in its
// place, which the caller then owns. On failure `*data` and `*dataLength` are unchanged. PKCS #1
// padding takes 11 bytes, so a 2048-bit key encrypts at most 245 bytes, always into 256.
bool QvOpenSSL::QvEncryptWithRSAPubKeyInPlace(const QvString* publicKeyPem, unsigned char** data,
                                              int32_t* dataLength) {
    if (data == nullptr || dataLength == nullptr || *dataLength < 0 ||
        (*data == nullptr && *dataLength > 0)) {
        QvLog("ERROR: QvEncryptWithRSAPubKeyInPlace bad arguments");
        return false;
    }
    const char* pem = publicKeyPem != nullptr ? publicKeyPem->GetCStr() : "";
    BioPtr bio(BIO_new_mem_buf(pem, -1));
    if (!bio) {
        QvLog("ERROR: QvEncryptWithRSAPubKeyInPlace could not create memory BIO");
        return false;
    }
    // Only the SubjectPublicKeyInfo form ("PUBLIC KEY"): OpenSSL's own PUBKEY
    // reader also takes a PKCS #1 "RSA PUBLIC KEY", which the suite refuses.
    unsigned char* der = nullptr;
    long derLength = 0;
    PkeyPtr key;
    if (PEM_bytes_read_bio(&der, &derLength, nullptr, PEM_STRING_PUBLIC, bio.get(), nullptr,
                           nullptr) == 1) {
        // d2i_PUBKEY moves the pointer it is given, so it gets a copy and `der` still holds the
        // address to free.
        const unsigned char* cursor = der;
        key.reset(d2i_PUBKEY(nullptr, &cursor, derLength));
        OPENSSL_free(der);
    }
    bio.reset();
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        // Empties this thread's OpenSSL error queue, so that a later call which inspects it does
        // not find the errors of this parse.
        ERR_clear_error();
        QvLog("ERROR: QvEncryptWithRSAPubKeyInPlace could not PEM_read_bio_RSA_PUBKEY bio");
        return false;
    }
    // For a 2048-bit key this is 256 + 9989 = 10245 bytes; the ciphertext fills only the first
    // 256.
    const int blockSize = EVP_PKEY_get_size(key.get()) + kRsaOutputSlack;
    unsigned char* encrypted = static_cast<unsigned char*>(malloc(blockSize));
    if (encrypted == nullptr) {
        QvLogPrintf("ERROR: QvOpenSSL::QvEncryptWithRSAPubKeyInPlace, could not malloc: %d bytes",
                    blockSize);
        return false;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // Goes in as the block's capacity and comes back as the length of the ciphertext.
    size_t encryptedLength = static_cast<size_t>(blockSize);
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), encrypted, &encryptedLength, *data,
                         static_cast<size_t>(*dataLength)) <= 0) {
        QvLog("ERROR: RSA_public_encrypt returned err -1");
        // Only the new block is released; the plaintext still belongs to the caller, unwiped.
        free(encrypted);
        return false;
    }
    // The plaintext is key material: wipe it before its block goes back.
    QvWipeSecret(*data, static_cast<size_t>(*dataLength));
    free(*data);
    *data = encrypted;
    *dataLength = static_cast<int32_t>(encryptedLength);
    return true;
}
