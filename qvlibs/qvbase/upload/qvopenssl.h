// Encryption of backed-up data and the two upload formats built on it.
//
// Every file version leaves the computer as a qvff (qvffformat.h): its done
// line and bytes, compressed when that pays, encrypted with AES-128-CBC under
// a random key and IV; the key and IV travel RSA-encrypted with the data
// centre's public key. Small files travel as several qvffs packed into one
// vault batch (vaultbatchformat.h).
//
// Conventions of this header: buffers handed out are blocks of the C heap
// that the caller frees with free(); every failure is a false (or null)
// result and one log line; nothing throws. No function keeps state between
// calls, so all may run on any thread (one buffer per thread).
#pragma once

#include <cstdint>
#include <functional>

class QvString;

// Makes a 2048-bit RSA key pair (exponent 65537). Both outputs are emptied
// first; on success `publicKeyPem` holds the SubjectPublicKeyInfo PEM text and
// `privateKeyPem` the unencrypted PKCS #1 PEM text. False, with both outputs
// empty, on any failure; false with no log line when an output is null.
bool QvGenRSAPubPrivKeyPair(QvString* publicKeyPem, QvString* privateKeyPem);

// Fills the 16 bytes at `buffer` from the host's cryptographic generator.
// False (and a log line) when the generator fails: the bytes are then not fit
// for a key and the caller must not encrypt with them. There is no fallback.
bool GenRandomBuff(unsigned char* buffer);

// GenRandomBuff on the 16-byte key, then on the 16-byte IV; false when
// either fails.
bool GenRandomKeyAndIv(unsigned char* key, unsigned char* iv);

// Encrypts the 16-byte `key` then the 16-byte `iv` with the RSA public key in
// `publicKeyPem` (as QvOpenSSL::QvEncryptWithRSAPubKeyInPlace) into the key
// block of a qvff: qvff::kKeyBlockLength bytes at `keyBlock`, exactly what a
// 2048-bit key gives. The writer of every qvff and every caller that makes a
// block ahead for it go through here. False (logged) when the encryption
// fails or gives a block of another length (a key of another size): nothing
// is written to `keyBlock` then. `encryptedLength` may be null; when set it
// receives the length the key gave, 0 when the encryption failed.
bool QvEncryptQvffKeyBlock(const QvString* publicKeyPem, const unsigned char* key,
                           const unsigned char* iv, unsigned char* keyBlock,
                           int32_t* encryptedLength);

class QvOpenSSL {
public:
    // AES-128-CBC with PKCS #7 padding of `inputLength` bytes at `input` into
    // `output`, which must hold inputLength + 16 bytes. On success
    // *outputLength is the ciphertext length (inputLength rounded up to the
    // next multiple of 16, always 1 to 16 bytes more). False, with
    // *outputLength untouched, on a negative length, a null argument (input
    // may be null when inputLength is 0) or an OpenSSL failure.
    static bool QvEncryptAES128(const unsigned char* key, const unsigned char* iv,
                                const unsigned char* input, int32_t inputLength,
                                unsigned char* output, int32_t* outputLength);

    // Encrypts the *dataLength bytes at *data with the RSA public key in
    // `publicKeyPem` (SubjectPublicKeyInfo PEM; a PKCS #1 "RSA PUBLIC KEY" text
    // is refused), PKCS #1 v1.5 padding. On success the old block is freed,
    // *data is a new block the caller owns and *dataLength its length (the
    // modulus size); the old block is wiped before it is freed. On failure the
    // caller's block and length are untouched.
    // The data must be shorter than the modulus size minus 11 bytes.
    static bool QvEncryptWithRSAPubKeyInPlace(const QvString* publicKeyPem, unsigned char** data,
                                              int32_t* dataLength);

    // Writes one qvff of a file version held in memory.
    //   data, dataLength: the file's bytes (data required).
    //   resourceFork, resourceForkLength: optional second stream; written only
    //     when the pointer is set and the length is above 0.
    //   typeText: 8 bytes for the resource-fork block, taken as they are (NULs
    //   included; the pointer must reach 8 bytes), or null for eight NULs.
    //   hostGuid: the 24-character host GUID (required).
    //   doneLine: the version's done line (required); header fields are taken
    //     from it when it is a long enough version-5 (or version-4) line.
    //   fileName: decides whether the payload is always, never or
    //     opportunistically compressed; may be null.
    //   publicKeyPem: encrypts the key and IV when no keyBlock is given.
    //   key, iv: 16 bytes each, drawn at random when null.
    //   keyBlock: 256 bytes made earlier for this key and IV, or null; when
    //     given, key and iv must be given too.
    //   resultBuffer, resultLength: set to null and 0 first; on success the
    //     qvff (caller frees it) and its length.
    //   savedBytes: when set, increased by what opportunistic compression saved.
    //   sha1Hex: when set, receives the SHA-1 text of the whole qvff.
    // False when the qvff could not be made; nothing is left allocated then.
    static bool EncodeFileInRamToQvffFormat(const unsigned char* data, int32_t dataLength,
                                            const unsigned char* resourceFork,
                                            int32_t resourceForkLength, const char* typeText,
                                            const char* hostGuid, const QvString* doneLine,
                                            const QvString* fileName, const QvString* publicKeyPem,
                                            const unsigned char* key, const unsigned char* iv,
                                            const unsigned char* keyBlock,
                                            unsigned char** resultBuffer, int32_t* resultLength,
                                            int64_t* savedBytes, QvString* sha1Hex);

    // Packs `qvffCount` qvffs into one vault batch for the upload file id
    // `batchFguid83` (83 characters). `doneLines[i]` is the version-5 done
    // line of qvff i, whose file id goes into the entry table. `hostGuid24`
    // is checked for its 24 characters but not written. Returns a new block
    // holding the batch and its length in *totalLength, or null (and
    // *totalLength 0 when the pointer is set) when an argument is refused.
    static unsigned char* QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
        const char* hostGuid24, const char* batchFguid83, unsigned char* const* qvffs,
        const int32_t* qvffLengths, QvString* const* doneLines, int32_t qvffCount,
        int32_t* totalLength);

    // The same batch written into a block of exactly its length that
    // obtain(length) gives (null: none to be had), so that it is made where
    // it is sent from. True with the length in *totalLength; the block stays
    // the caller's whatever the result. A null block is not logged here.
    static bool QvVault_Compose_QvVaultBatchUploadFormat_IntoBlock(
        const char* hostGuid24, const char* batchFguid83, unsigned char* const* qvffs,
        const int32_t* qvffLengths, QvString* const* doneLines, int32_t qvffCount,
        const std::function<unsigned char*(int32_t)>& obtain, int32_t* totalLength);

    // Retargets a composed batch in place to the 19-character vault target id
    // `newCvtIn` (bytes 80 to 98) and recomputes the header SHA-1. False, with
    // the batch unchanged, when the buffer is not a batch whose header and
    // entry table lie inside `length` bytes.
    static bool QvVault_EditCvtIn_QvVaultBatchUploadFormat(unsigned char* batch, int32_t length,
                                                           const QvString* newCvtIn);
};

// True when `length` bytes at `buffer` have the qvff frame: head and tail
// markers and the CRC. Reads nothing outside the buffer; changes nothing.
bool QvVault_CheckSanityQvffFormatInRam(const unsigned char* buffer, int32_t length);

// True when `length` bytes at `buffer` are a well-formed vault batch: header,
// entry table and its SHA-1, and every qvff passing the qvff check, filling
// the buffer exactly. Reads nothing outside the buffer; changes nothing.
bool QvVault_CheckSanityBatchFormatInRam(const unsigned char* buffer, int32_t length);
