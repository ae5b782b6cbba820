// The qvff writer and checker (layout in qvffformat.h).
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "log/qvlog.h"
#include "text/qvheapblock.h"
#include "text/qvstring.h"
#include "text/qvutil.h"
#include "upload/qvdeflate.h"
#include "upload/qvffformat.h"
#include "upload/qvopenssl.h"
#include "upload/qvsecret.h"

namespace qvff {

uint32_t Crc(const unsigned char* bytes, size_t length) {
    return static_cast<uint32_t>(crc32_z(0, bytes, length)) ^ 0xFFFFFFFFu;
}

}  // namespace qvff

namespace {

using namespace qvff;

using Block = QvHeapBytes;

// A run of bytes the writer encrypts as part of one message.
struct QvBytePiece {
    const unsigned char* data;  // may be null when length is 0
    size_t length;
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Largest qvff a signed 32-bit length can describe.
constexpr int64_t kMaximumQvffLength = INT32_MAX;

const char* NameForLog(const QvString* fileName) {
    return fileName != nullptr ? fileName->GetCStr() : "";
}

bool EndsWithNoCase(const char* text, size_t length, const char* suffix) {
    const size_t suffixLength = strlen(suffix);
    if (suffixLength > length) {
        return false;
    }
    const char* tail = text + length - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

bool IsAlwaysCompressed(const QvString* fileName) {
    if (fileName == nullptr) {
        return false;
    }
    for (const char* extension : kAlwaysCompressExtensions) {
        if (EndsWithNoCase(fileName->GetCStr(), static_cast<size_t>(fileName->GetLength()),
                           extension)) {
            return true;
        }
    }
    return false;
}

// Header bytes 32 to 74 from the done line, or their defaults.
void WriteHeaderFields(unsigned char* header, const char* line, int32_t length) {
    memcpy(header + kFileIdOffset, kDefaultFileId, kFileIdLength);
    memcpy(header + kDateOffset, kDefaultDate, kDateLength);
    header[kChunkTypeOffset] = kDefaultChunkType;
    memcpy(header + kChunkSequenceOffset, kDefaultChunkSequence, kChunkSequenceLength);
    memcpy(header + kVaultDigitsOffset, kDefaultVaultDigits, kVaultDigitsLength);

    if (length > kDoneLineV5MinimumExclusive && line[0] == '5') {
        memcpy(header + kFileIdOffset, line + kDoneLineV5FileId, kFileIdLength);
        memcpy(header + kDateOffset, line + kDoneLineV5Date, 8);
        memcpy(header + kDateOffset + 8, line + kDoneLineV5Time, 6);
        header[kChunkTypeOffset] = static_cast<unsigned char>(line[kDoneLineV5ChunkType]);
        memcpy(header + kChunkSequenceOffset, line + kDoneLineV5ChunkSequence,
               kChunkSequenceLength);
        if (memcmp(line + kDoneLineV5VaultHigh, "0000", 4) == 0) {
            memcpy(header + kVaultDigitsOffset, line + kDoneLineV5VaultLow, 3);
            memcpy(header + kVaultDigitsOffset + 3, line + kDoneLineV5Tome, 4);
        } else {
            memcpy(header + kVaultDigitsOffset, kUnknownVaultDigits, kVaultDigitsLength);
        }
    } else if (length > kDoneLineV4MinimumExclusive && line[0] == '4') {
        memcpy(header + kFileIdOffset, line + kDoneLineV4FileId, kFileIdLength);
        memcpy(header + kDateOffset, line + kDoneLineV4Date, kDoneLineV4DateLength);
        header[kChunkTypeOffset] = static_cast<unsigned char>(line[kDoneLineV4ChunkType]);
        memcpy(header + kChunkSequenceOffset, line + kDoneLineV4ChunkSequence,
               kChunkSequenceLength);
        memcpy(header + kVaultDigitsOffset, line + kDoneLineV4VaultDigits, kVaultDigitsLength);
    }
}

// The payload's framing before the file's bytes: the done line's count,
// the line and its NUL, and the resource-fork block when there is one.
std::string BuildPayloadPrefix(const QvString* doneLine, const unsigned char* fork,
                               int32_t forkLength, const char* typeText) {
    const char* line = doneLine->GetCStr();
    size_t lineLength = static_cast<size_t>(doneLine->GetLength());
    if (lineLength >= 2 && line[lineLength - 2] == '\r' && line[lineLength - 1] == '\n') {
        lineLength -= 2;
    } else if (lineLength >= 1 && line[lineLength - 1] == '\n') {
        lineLength -= 1;
    }
    const bool hasFork = fork != nullptr && forkLength > 0;
    std::string prefix;
    prefix.reserve(lineLength + 64 + (hasFork ? static_cast<size_t>(forkLength) : 0));
    char digits[kLengthDigits + 1];
    snprintf(digits, sizeof digits, "%08x", static_cast<uint32_t>(lineLength + 1));
    prefix.append(digits, kLengthDigits);
    prefix.push_back('_');
    prefix.append(line, lineLength);
    prefix.push_back('\0');
    if (hasFork) {
        snprintf(digits, sizeof digits, "%08x", static_cast<uint32_t>(forkLength));
        prefix.append(digits, kLengthDigits);
        prefix.push_back('_');
        prefix.append(reinterpret_cast<const char*>(fork), static_cast<size_t>(forkLength));
        prefix.append(kForkTypeMarker);
        // The eight bytes as given (a type of four NULs keeps its creator).
        static const char kNoType[kForkTypeLength] = {};
        prefix.append(typeText != nullptr ? typeText : kNoType, kForkTypeLength);
        prefix.append(static_cast<size_t>(kForkPaddingLength), '\0');
        prefix.append(kForkEndMarker);
    }
    return prefix;
}

// AES-128-CBC of the pieces, in order, as one message, written at `output`.
bool EncryptPieces(const unsigned char* key, const unsigned char* iv, const QvBytePiece* pieces,
                   int pieceCount, unsigned char* output, size_t* outputLength) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) {
        return false;
    }
    constexpr size_t kChunk = 1u << 30;
    size_t written = 0;
    for (int i = 0; i < pieceCount; ++i) {
        const unsigned char* data = pieces[i].data;
        size_t left = pieces[i].length;
        while (left > 0) {
            const size_t chunk = left < kChunk ? left : kChunk;
            int produced = 0;
            if (EVP_EncryptUpdate(ctx.get(), output + written, &produced, data,
                                  static_cast<int>(chunk)) != 1) {
                return false;
            }
            written += static_cast<size_t>(produced);
            data += chunk;
            left -= chunk;
        }
    }
    int produced = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), output + written, &produced) != 1) {
        return false;
    }
    *outputLength = written + static_cast<size_t>(produced);
    return true;
}

}  // namespace

bool QvOpenSSL::EncodeFileInRamToQvffFormat(
    const unsigned char* data, int32_t dataLength, const unsigned char* resourceFork,
    int32_t resourceForkLength, const char* typeText, const char* hostGuid,
    const QvString* doneLine, const QvString* fileName, const QvString* publicKeyPem,
    const unsigned char* key, const unsigned char* iv, const unsigned char* keyBlock,
    unsigned char** resultBuffer, int32_t* resultLength, int64_t* savedBytes, QvString* sha1Hex) {
    if (resultBuffer == nullptr || resultLength == nullptr) {
        QvLog("ERROR: EncodeFileInRamToQvffFormat - bad params");
        return false;
    }
    *resultBuffer = nullptr;
    *resultLength = 0;
    if (data == nullptr) {
        return false;
    }
    if (dataLength > kMaximumDataLength) {
        QvLogPrintf(
            "ERROR: EncodeFileInRamToQvffFormat - too big, numBytes=%d, maxNumBytes=%lld, "
            "fileName: %s",
            dataLength, static_cast<long long>(kMaximumDataLength), NameForLog(fileName));
        return false;
    }
    const bool keyBlockParamsBad = keyBlock != nullptr && (key == nullptr || iv == nullptr);
    const bool publicKeyMissing = keyBlock == nullptr && publicKeyPem == nullptr;
    if (dataLength < 0 || hostGuid == nullptr ||
        strnlen(hostGuid, kHostGuidLength) < static_cast<size_t>(kHostGuidLength) ||
        doneLine == nullptr || keyBlockParamsBad || publicKeyMissing) {
        QvLog("ERROR: EncodeFileInRamToQvffFormat - bad params");
        return false;
    }

    unsigned char aesKey[kAesKeyLength];
    unsigned char aesIv[kAesKeyLength];
    if (key != nullptr) {
        memcpy(aesKey, key, kAesKeyLength);
    } else if (!GenRandomBuff(aesKey)) {
        QvLog("ERROR: EncodeFileInRamToQvffFormat - no random key, not encrypting");
        return false;
    }
    if (iv != nullptr) {
        memcpy(aesIv, iv, kAesKeyLength);
    } else if (!GenRandomBuff(aesIv)) {
        QvLog("ERROR: EncodeFileInRamToQvffFormat - no random IV, not encrypting");
        return false;
    }

    const std::string prefix =
        BuildPayloadPrefix(doneLine, resourceFork, resourceForkLength, typeText);
    const QvBytePiece plain[2] = {
        {reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size()},
        {data, static_cast<size_t>(dataLength)}};
    const size_t payloadLength = prefix.size() + static_cast<size_t>(dataLength);

    // Compression: always for the listed types, never for tiny files, else
    // only when it saves at least kMinimumSaving bytes: an opportunistic
    // stream gets a block of the size that would pay and is dropped when it
    // does not fit there.
    // The payload is compressed whole, from one block that lives only as
    // long as the compression.
    const bool always = IsAlwaysCompressed(fileName);
    Block compressed;
    size_t compressedLength = 0;
    if (always || dataLength > kNeverCompressAtOrBelow) {
        QvDeflateOutcome outcome = QvDeflateOutcome::kNoMemory;
        Block payload(static_cast<unsigned char*>(malloc(payloadLength)));
        if (payload) {
            memcpy(payload.get(), prefix.data(), prefix.size());
            if (dataLength > 0) {
                memcpy(payload.get() + prefix.size(), data, static_cast<size_t>(dataLength));
            }
            const size_t limit = always ? SIZE_MAX : payloadLength - kMinimumSaving;
            unsigned char* stream = nullptr;
            outcome = QvDeflateWithin(payload.get(), payloadLength, limit, &stream,
                                      &compressedLength);
            compressed.reset(stream);
        }
        if (always && !compressed) {
            QvLogPrintf("ERROR: EncodeFileInRamToQvffFormat - compress failed: %s",
                        NameForLog(fileName));
            return false;
        }
        if (outcome == QvDeflateOutcome::kNoMemory) {
            QvLogPrintf("ERROR: EncodeFileInRamToQvffFormat - opportunistic_compress failed: %s",
                        NameForLog(fileName));
        } else if (compressed && !always && savedBytes != nullptr) {
            *savedBytes += static_cast<int64_t>(payloadLength - compressedLength);
        }
    }
    const QvBytePiece packed[1] = {{compressed.get(), compressedLength}};
    const QvBytePiece* toEncrypt = compressed ? packed : plain;
    const int pieceCount = compressed ? 1 : 2;
    const size_t clearLength = compressed ? compressedLength : payloadLength;

    const size_t cipherLength = (clearLength / kAesBlockLength + 1) * kAesBlockLength;
    const size_t qvffLength = cipherLength + kFrameOverhead;
    if (qvffLength > static_cast<size_t>(kMaximumQvffLength)) {
        QvLogPrintf(
            "ERROR: EncodeFileInRamToQvffFormat - too big, numBytes=%d, maxNumBytes=%lld, "
            "fileName: %s",
            dataLength, static_cast<long long>(kMaximumDataLength), NameForLog(fileName));
        return false;
    }
    Block qvffBlock(static_cast<unsigned char*>(malloc(qvffLength)));
    if (!qvffBlock) {
        QvLogPrintf(
            "ERROR: EncodeFileInRamToQvffFormat - malloc %zu bytes for final file in RAM "
            "failed: %s",
            qvffLength, NameForLog(fileName));
        return false;
    }
    unsigned char* out = qvffBlock.get();

    memcpy(out, kHeadMarker, kMarkerLength);
    out[kCompressedFlagOffset] = compressed ? kCompressedFlag : kPlainFlag;
    out[kForkFlagOffset] =
        (resourceFork != nullptr && resourceForkLength > 0) ? kForkFlag : kNoForkFlag;
    memcpy(out + kHostGuidOffset, hostGuid, kHostGuidLength);
    WriteHeaderFields(out, doneLine->GetCStr(), doneLine->GetLength());
    memcpy(out + kHeaderConstantOffset, kHeaderConstant, 5);

    if (keyBlock != nullptr) {
        memcpy(out + kKeyBlockOffset, keyBlock, kKeyBlockLength);
    } else {
        int32_t keyLength = 2 * kAesKeyLength;
        unsigned char* keyAndIv = static_cast<unsigned char*>(malloc(keyLength));
        if (keyAndIv == nullptr) {
            QvLog("ERROR: EncodeFileInRamToQvffFormat - QvEncryptWithRSAPubKeyInPlace error");
            return false;
        }
        memcpy(keyAndIv, aesKey, kAesKeyLength);
        memcpy(keyAndIv + kAesKeyLength, aesIv, kAesKeyLength);
        QvLog(
            "INFO: QVU_C14: EncodeFileInRamToQvffFormat: about to call "
            "QvEncryptWithRSAPubKeyInPlace");
        const bool encrypted = QvEncryptWithRSAPubKeyInPlace(publicKeyPem, &keyAndIv, &keyLength);
        // The key block holds exactly the output of a 2048-bit key.
        if (!encrypted || keyLength != kKeyBlockLength) {
            QvWipeSecret(keyAndIv, encrypted ? keyLength : 2 * kAesKeyLength);
            free(keyAndIv);
            QvLog("ERROR: EncodeFileInRamToQvffFormat - QvEncryptWithRSAPubKeyInPlace error");
            return false;
        }
        QvLog(
            "INFO: QVU_C15: EncodeFileInRamToQvffFormat: successfully called "
            "QvEncryptWithRSAPubKeyInPlace");
        memcpy(out + kKeyBlockOffset, keyAndIv, kKeyBlockLength);
        free(keyAndIv);
    }

    size_t written = 0;
    const bool encrypted =
        EncryptPieces(aesKey, aesIv, toEncrypt, pieceCount, out + kCiphertextOffset, &written);
    QvWipeSecretObject(&aesKey);
    QvWipeSecretObject(&aesIv);
    if (!encrypted || written != cipherLength) {
        QvLogPrintf(
            "ERROR: EncodeFileInRamToQvffFormat -  QvOpenSSL::QvEncryptAES128 for "
            "compressed path: %s",
            NameForLog(fileName));
        return false;
    }
    compressed.reset();

    unsigned char* tail = out + kCiphertextOffset + cipherLength;
    memcpy(tail, kTailMarker, kMarkerLength);
    const uint32_t crc = Crc(out, qvffLength - kCrcLength);
    tail[6] = static_cast<unsigned char>(crc);
    tail[7] = static_cast<unsigned char>(crc >> 8);
    tail[8] = static_cast<unsigned char>(crc >> 16);
    tail[9] = static_cast<unsigned char>(crc >> 24);

    if (sha1Hex != nullptr) {
        QvUtil::Sha1HexOfLargeBuffer(out, sha1Hex, static_cast<int64_t>(qvffLength));
    }
    *resultBuffer = qvffBlock.release();
    *resultLength = static_cast<int32_t>(qvffLength);
    return true;
}

bool QvVault_CheckSanityQvffFormatInRam(const unsigned char* buffer, int32_t length) {
    if (buffer == nullptr) {
        QvLog("ERROR: QvVault_CheckSanityQvffFormatInRam -  NULL Qvff");
        return false;
    }
    if (length <= kCheckerMinimumExclusive) {
        QvLogPrintf("ERROR: QvVault_CheckSanityQvffFormatInRam -  not enough size of Qvff : %d",
                    length);
        return false;
    }
    if (memcmp(buffer, kHeadMarker, kMarkerLength) != 0) {
        QvLogPrintf("ERROR: QvVault_CheckSanityQvffFormatInRam -  No Qvff head marker - %.7s",
                    reinterpret_cast<const char*>(buffer));
        return false;
    }
    if (memcmp(buffer + length - kTrailerLength, kTailMarker, kMarkerLength) != 0) {
        QvLogPrintf("ERROR: QvVault_CheckSanityQvffFormatInRam -  No Qvff tail marker - %.5s",
                    reinterpret_cast<const char*>(buffer));
        return false;
    }
    const unsigned char* stored = buffer + length - kCrcLength;
    const uint32_t storedCrc =
        static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8 |
        static_cast<uint32_t>(stored[2]) << 16 | static_cast<uint32_t>(stored[3]) << 24;
    const uint32_t currentCrc = Crc(buffer, static_cast<size_t>(length - kCrcLength));
    if (storedCrc != currentCrc) {
        QvLogPrintf(
            "ERROR: QvVault_CheckSanityQvffFormatInRam -  CRC error org:%04u CRC error "
            "cur:%04u",
            storedCrc, currentCrc);
        return false;
    }
    return true;
}
