// The qvff writer and checker (layout in qvffformat.h).
#include <libdeflate.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "log/qvlog.h"
#include "qvlargebuffer.h"
#include "text/qvheapblock.h"
#include "text/qvstring.h"
#include "text/qvutil.h"
#include "upload/qvdeflate.h"
#include "upload/qvffformat.h"
#include "upload/qvopenssl.h"
#include "upload/qvsecret.h"

namespace qvff {

uint32_t Crc(const unsigned char* bytes, size_t length) {
    // libdeflate's CRC-32 is zlib's, made with the processor's carry-less
    // multiply where there is one.
    return libdeflate_crc32(0, bytes, length) ^ 0xFFFFFFFFu;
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
class QvPayloadPrefix {
public:
    QvPayloadPrefix(const QvString* doneLine, const unsigned char* fork, int32_t forkLength,
                    const char* typeText)
        : line_(doneLine->GetCStr()),
          lineLength_(static_cast<size_t>(doneLine->GetLength())),
          fork_(fork),
          forkLength_(fork != nullptr && forkLength > 0 ? static_cast<size_t>(forkLength) : 0),
          typeText_(typeText) {
        if (lineLength_ >= 2 && line_[lineLength_ - 2] == '\r' && line_[lineLength_ - 1] == '\n') {
            lineLength_ -= 2;
        } else if (lineLength_ >= 1 && line_[lineLength_ - 1] == '\n') {
            lineLength_ -= 1;
        }
    }

    bool HasFork() const { return forkLength_ > 0; }

    size_t Length() const {
        size_t length = kLengthDigits + 1 + lineLength_ + 1;
        if (HasFork()) {
            length += kLengthDigits + 1 + forkLength_ + kForkBlockTail;
        }
        return length;
    }

    // Writes the Length() bytes at `out`.
    void WriteTo(unsigned char* out) const {
        out = PutCount(out, lineLength_ + 1);
        out = Put(out, line_, lineLength_);
        *out++ = '\0';
        if (HasFork()) {
            out = PutCount(out, forkLength_);
            out = Put(out, fork_, forkLength_);
            out = Put(out, kForkTypeMarker, sizeof kForkTypeMarker - 1);
            // The eight bytes as given (a type of four NULs keeps its creator).
            static const char kNoType[kForkTypeLength] = {};
            out = Put(out, typeText_ != nullptr ? typeText_ : kNoType, kForkTypeLength);
            memset(out, 0, kForkPaddingLength);
            out += kForkPaddingLength;
            Put(out, kForkEndMarker, sizeof kForkEndMarker - 1);
        }
    }

private:
    static constexpr size_t kForkBlockTail = (sizeof kForkTypeMarker - 1) + kForkTypeLength +
                                             kForkPaddingLength + (sizeof kForkEndMarker - 1);

    static unsigned char* Put(unsigned char* out, const void* bytes, size_t length) {
        if (length > 0) {
            memcpy(out, bytes, length);
        }
        return out + length;
    }

    // `count` as kLengthDigits lower-case hex digits and '_'.
    static unsigned char* PutCount(unsigned char* out, size_t count) {
        static const char kHex[] = "0123456789abcdef";
        auto value = static_cast<uint32_t>(count);
        for (int i = kLengthDigits - 1; i >= 0; --i) {
            out[i] = static_cast<unsigned char>(kHex[value & 0xF]);
            value >>= 4;
        }
        out[kLengthDigits] = '_';
        return out + kLengthDigits + 1;
    }

    const char* line_;
    size_t lineLength_;
    const unsigned char* fork_;
    size_t forkLength_;
    const char* typeText_;
};

struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// AES-128-CBC as fetched once for the process: looking it up by name on
// every file costs more than encrypting a small one.
const EVP_CIPHER* Aes128Cbc() {
    static const std::unique_ptr<EVP_CIPHER, CipherFree> fetched(
        EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    return fetched ? fetched.get() : EVP_aes_128_cbc();
}

// One cipher context per thread, kept for the thread's life; it holds no
// key between calls (see EncryptPieces).
EVP_CIPHER_CTX* ThreadCipherContext() {
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    return ctx.get();
}

// AES-128-CBC of the pieces, in order, as one message, written at `output`;
// a piece may lie exactly where its ciphertext goes (in place), not partly.
bool EncryptPieces(const unsigned char* key, const unsigned char* iv, const QvBytePiece* pieces,
                   int pieceCount, unsigned char* output, size_t* outputLength) {
    EVP_CIPHER_CTX* ctx = ThreadCipherContext();
    if (ctx == nullptr) {
        return false;
    }
    bool ok = EVP_EncryptInit_ex2(ctx, Aes128Cbc(), key, iv, nullptr) == 1;
    constexpr size_t kChunk = 1u << 30;
    size_t written = 0;
    for (int i = 0; ok && i < pieceCount; ++i) {
        const unsigned char* data = pieces[i].data;
        size_t left = pieces[i].length;
        while (ok && left > 0) {
            const size_t chunk = left < kChunk ? left : kChunk;
            int produced = 0;
            ok = EVP_EncryptUpdate(ctx, output + written, &produced, data,
                                   static_cast<int>(chunk)) == 1;
            written += static_cast<size_t>(produced);
            data += chunk;
            left -= chunk;
        }
    }
    int produced = 0;
    ok = ok && EVP_EncryptFinal_ex(ctx, output + written, &produced) == 1;
    // Resetting wipes the key schedule; the context itself stays for the
    // next file.
    EVP_CIPHER_CTX_reset(ctx);
    *outputLength = written + static_cast<size_t>(produced);
    return ok;
}

struct HeapFree {
    void operator()(unsigned char* block) const { free(block); }
};

// Payloads whose staging and stream together fit in this many bytes are
// made in the thread's scratch block (a 10 MB chunk of a large file, and
// everything smaller): touching new pages costs about as much as deflating
// them, and a pass encodes many payloads of similar sizes.
constexpr size_t kThreadScratchLimit = 24u << 20;

// The thread's scratch block of at least `length` bytes (at most
// kThreadScratchLimit), kept for the thread's life; null when it cannot
// grow. Its bytes are undefined.
unsigned char* ThreadScratch(size_t length) {
    thread_local std::unique_ptr<unsigned char, HeapFree> block;
    thread_local size_t capacity = 0;
    if (length > capacity) {
        block.reset();
        capacity = 0;
        // Grown in steps, so that a run of slowly growing payloads does not
        // reallocate every time.
        size_t grown = length + length / 4;
        if (grown > kThreadScratchLimit) {
            grown = length;
        }
        block.reset(static_cast<unsigned char*>(qvhost::AllocateLargeBuffer(grown)));
        if (!block) {
            return nullptr;
        }
        capacity = grown;
    }
    return block.get();
}

// Whether the arguments can make a qvff: data within the build's maximum,
// a whole host GUID and a done line, and either a key block with its key
// and IV or a public key to make one. False (logged) otherwise.
bool EncodeArgumentsAreGood(int32_t dataLength, const char* hostGuid, const QvString* doneLine,
                            const QvString* fileName, const QvString* publicKeyPem,
                            const unsigned char* key, const unsigned char* iv,
                            const unsigned char* keyBlock) {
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
    return true;
}

// The AES key and IV of one qvff, wiped when it goes.
struct QvAesSecret {
    unsigned char key[kAesKeyLength];
    unsigned char iv[kAesKeyLength];
    ~QvAesSecret() { QvWipeSecretObject(this); }
};

// The caller's key and IV, or random ones where the caller gave none. False
// (logged) when no random bytes could be drawn: nothing may be encrypted
// then.
bool TakeOrDrawAesSecret(const unsigned char* key, const unsigned char* iv, QvAesSecret* secret) {
    if (key != nullptr) {
        memcpy(secret->key, key, kAesKeyLength);
    } else if (!GenRandomBuff(secret->key)) {
        QvLog("ERROR: EncodeFileInRamToQvffFormat - no random key, not encrypting");
        return false;
    }
    if (iv != nullptr) {
        memcpy(secret->iv, iv, kAesKeyLength);
    } else if (!GenRandomBuff(secret->iv)) {
        QvLog("ERROR: EncodeFileInRamToQvffFormat - no random IV, not encrypting");
        return false;
    }
    return true;
}

// What one qvff encrypts, and the block it is written into.
struct QvQvffPlan {
    Block block;             // the qvff's block; made early only for a large staged payload
    size_t blockLength = 0;  // its allocated length, which may exceed the qvff's
    const unsigned char* staged = nullptr;  // the payload staged whole, when it was
    const unsigned char* stream = nullptr;  // its deflate stream, when that is kept
    size_t clearLength = 0;                 // the bytes to encrypt
    QvHeapBytes framing;                    // the framing made apart, for a payload not staged
    QvBytePiece pieces[2] = {};
    int pieceCount = 0;

    bool Compressed() const { return stream != nullptr; }
};

// Compression: always for the listed types, never for tiny files, else
// only when it saves at least kMinimumSaving bytes.
//
// A payload that may be compressed is staged whole and deflated next to
// it. Up to kThreadScratchLimit both live in the thread's scratch block,
// whose pages are already the process's, and the qvff block is then
// allocated at its final size. A larger payload gets one block laid out
// as [header and key block][room for the ciphertext][trailer][payload]:
// the stream is written where its ciphertext goes and encrypted there in
// place (or, when it is dropped, the staged payload is encrypted there),
// and the block is cut to the qvff's length. A stream never reaches the
// staged payload: the room holds the stream's worst case and the plain
// payload's ciphertext.
//
// False (logged) only when a listed type could not be compressed; a failed
// opportunistic compression is logged and the payload goes plain.
bool CompressPayloadWhenChosen(const QvPayloadPrefix& prefix, const unsigned char* data,
                               int32_t dataLength, const QvString* fileName, int64_t* savedBytes,
                               QvQvffPlan* plan) {
    const size_t prefixLength = prefix.Length();
    const size_t payloadLength = prefixLength + static_cast<size_t>(dataLength);
    plan->clearLength = payloadLength;
    const bool always = IsAlwaysCompressed(fileName);
    if (!always && dataLength <= kNeverCompressAtOrBelow) {
        return true;
    }
    QvDeflateOutcome outcome = QvDeflateOutcome::kNoMemory;
    const size_t bound = QvDeflateBound(payloadLength);
    unsigned char* stagedAt = nullptr;
    unsigned char* streamAt = nullptr;
    if (bound > 0 && payloadLength + bound <= kThreadScratchLimit) {
        stagedAt = ThreadScratch(payloadLength + bound);
        streamAt = stagedAt != nullptr ? stagedAt + payloadLength : nullptr;
    } else if (bound > 0) {
        const size_t room = (bound > payloadLength ? bound : payloadLength) + kAesBlockLength;
        plan->blockLength = kCiphertextOffset + room + kTrailerLength + payloadLength;
        // Huge pages where the host has them: a payload this size would
        // otherwise take tens of thousands of page faults.
        plan->block.reset(
            static_cast<unsigned char*>(qvhost::AllocateLargeBuffer(plan->blockLength)));
        if (plan->block) {
            stagedAt = plan->block.get() + plan->blockLength - payloadLength;
            streamAt = plan->block.get() + kCiphertextOffset;
        }
    }
    if (stagedAt != nullptr) {
        prefix.WriteTo(stagedAt);
        if (dataLength > 0) {
            memcpy(stagedAt + prefixLength, data, static_cast<size_t>(dataLength));
        }
        plan->staged = stagedAt;
        const size_t limit = always ? SIZE_MAX : payloadLength - kMinimumSaving;
        size_t streamLength = 0;
        outcome = QvDeflateInto(stagedAt, payloadLength, limit, streamAt, bound, &streamLength);
        if (outcome == QvDeflateOutcome::kCompressed) {
            plan->stream = streamAt;
            plan->clearLength = streamLength;
        }
    }
    if (always && plan->stream == nullptr) {
        QvLogPrintf("ERROR: EncodeFileInRamToQvffFormat - compress failed: %s",
                    NameForLog(fileName));
        return false;
    }
    if (outcome == QvDeflateOutcome::kNoMemory) {
        QvLogPrintf("ERROR: EncodeFileInRamToQvffFormat - opportunistic_compress failed: %s",
                    NameForLog(fileName));
    } else if (plan->stream != nullptr && !always && savedBytes != nullptr) {
        *savedBytes += static_cast<int64_t>(payloadLength - plan->clearLength);
    }
    return true;
}

// What is encrypted (the stream, or the staged payload, or, for a file too
// small to compress or with no memory to stage it, the framing made apart
// followed by the caller's bytes), and the qvff block of qvffLength bytes
// unless the staging made it already. False (logged) when memory for either
// could not be had.
bool AllocateQvffBlock(const QvPayloadPrefix& prefix, const unsigned char* data, int32_t dataLength,
                       size_t qvffLength, const QvString* fileName, QvQvffPlan* plan) {
    const size_t prefixLength = prefix.Length();
    if (plan->Compressed()) {
        plan->pieces[plan->pieceCount++] = {plan->stream, plan->clearLength};
    } else if (plan->staged != nullptr) {
        plan->pieces[plan->pieceCount++] = {plan->staged,
                                            prefixLength + static_cast<size_t>(dataLength)};
    } else {
        plan->framing.reset(static_cast<unsigned char*>(malloc(prefixLength)));
        if (plan->framing) {
            prefix.WriteTo(plan->framing.get());
        }
        plan->pieces[plan->pieceCount++] = {plan->framing.get(), prefixLength};
        plan->pieces[plan->pieceCount++] = {data, static_cast<size_t>(dataLength)};
    }
    if (!plan->block) {
        plan->blockLength = qvffLength;
        plan->block.reset(static_cast<unsigned char*>(malloc(plan->blockLength)));
    }
    if (!plan->block || (plan->pieceCount == 2 && !plan->framing)) {
        QvLogPrintf(
            "ERROR: EncodeFileInRamToQvffFormat - malloc %zu bytes for final file in RAM "
            "failed: %s",
            qvffLength, NameForLog(fileName));
        return false;
    }
    return true;
}

// The 80-byte header: marker, compression and fork flags, host GUID, the
// fields from the done line (or their defaults) and the constant.
void WriteQvffHeader(unsigned char* out, bool compressed, bool hasFork, const char* hostGuid,
                     const QvString* doneLine) {
    memcpy(out, kHeadMarker, kMarkerLength);
    out[kCompressedFlagOffset] = compressed ? kCompressedFlag : kPlainFlag;
    out[kForkFlagOffset] = hasFork ? kForkFlag : kNoForkFlag;
    memcpy(out + kHostGuidOffset, hostGuid, kHostGuidLength);
    WriteHeaderFields(out, doneLine->GetCStr(), doneLine->GetLength());
    memcpy(out + kHeaderConstantOffset, kHeaderConstant, 5);
}

// The key block at its offset: the caller's, or the key and IV encrypted
// with the public key. False (logged) when that encryption fails.
bool WriteKeyBlock(unsigned char* out, const unsigned char* keyBlock, const QvString* publicKeyPem,
                   const QvAesSecret& secret) {
    if (keyBlock != nullptr) {
        memcpy(out + kKeyBlockOffset, keyBlock, kKeyBlockLength);
        return true;
    }
    QvLog(
        "INFO: QVU_C14: EncodeFileInRamToQvffFormat: about to call "
        "QvEncryptWithRSAPubKeyInPlace");
    if (!QvEncryptQvffKeyBlock(publicKeyPem, secret.key, secret.iv, out + kKeyBlockOffset,
                               nullptr)) {
        QvLog("ERROR: EncodeFileInRamToQvffFormat - QvEncryptWithRSAPubKeyInPlace error");
        return false;
    }
    QvLog(
        "INFO: QVU_C15: EncodeFileInRamToQvffFormat: successfully called "
        "QvEncryptWithRSAPubKeyInPlace");
    return true;
}

// The trailer after cipherLength bytes of ciphertext: the end marker and
// the CRC of everything before it, little-endian.
void WriteQvffTrailer(unsigned char* out, size_t cipherLength, size_t qvffLength) {
    unsigned char* tail = out + kCiphertextOffset + cipherLength;
    memcpy(tail, kTailMarker, kMarkerLength);
    const uint32_t crc = Crc(out, qvffLength - kCrcLength);
    tail[6] = static_cast<unsigned char>(crc);
    tail[7] = static_cast<unsigned char>(crc >> 8);
    tail[8] = static_cast<unsigned char>(crc >> 16);
    tail[9] = static_cast<unsigned char>(crc >> 24);
}

}  // namespace

bool QvEncryptQvffKeyBlock(const QvString* publicKeyPem, const unsigned char* key,
                           const unsigned char* iv, unsigned char* keyBlock,
                           int32_t* encryptedLength) {
    if (encryptedLength != nullptr) {
        *encryptedLength = 0;
    }
    int32_t length = 2 * qvff::kAesKeyLength;
    auto* keyAndIv = static_cast<unsigned char*>(malloc(length));
    if (keyAndIv == nullptr) {
        QvLog("ERROR: QvEncryptQvffKeyBlock could not allocate the key and IV");
        return false;
    }
    memcpy(keyAndIv, key, qvff::kAesKeyLength);
    memcpy(keyAndIv + qvff::kAesKeyLength, iv, qvff::kAesKeyLength);
    const bool encrypted = QvOpenSSL::QvEncryptWithRSAPubKeyInPlace(publicKeyPem, &keyAndIv, &length);
    if (!encrypted) {
        // The block still holds the key and IV in clear.
        QvWipeSecret(keyAndIv, 2 * qvff::kAesKeyLength);
        free(keyAndIv);
        return false;
    }
    if (encryptedLength != nullptr) {
        *encryptedLength = length;
    }
    // Only what a 2048-bit key gives fills the block; a longer block cut to
    // fit, or a shorter one padded, could never be decrypted.
    const bool fits = length == qvff::kKeyBlockLength;
    if (fits) {
        memcpy(keyBlock, keyAndIv, qvff::kKeyBlockLength);
    } else {
        QvLogPrintf(
            "ERROR: QvEncryptQvffKeyBlock - the public key gives a key block of %d bytes, the "
            "upload file holds %d",
            length, qvff::kKeyBlockLength);
    }
    free(keyAndIv);
    return fits;
}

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
    if (data == nullptr || !EncodeArgumentsAreGood(dataLength, hostGuid, doneLine, fileName,
                                                   publicKeyPem, key, iv, keyBlock)) {
        return false;
    }
    QvAesSecret secret;
    if (!TakeOrDrawAesSecret(key, iv, &secret)) {
        return false;
    }
    const QvPayloadPrefix prefix(doneLine, resourceFork, resourceForkLength, typeText);
    QvQvffPlan plan;
    if (!CompressPayloadWhenChosen(prefix, data, dataLength, fileName, savedBytes, &plan)) {
        return false;
    }
    const size_t cipherLength = (plan.clearLength / kAesBlockLength + 1) * kAesBlockLength;
    const size_t qvffLength = cipherLength + kFrameOverhead;
    if (qvffLength > static_cast<size_t>(kMaximumQvffLength)) {
        QvLogPrintf(
            "ERROR: EncodeFileInRamToQvffFormat - too big, numBytes=%d, maxNumBytes=%lld, "
            "fileName: %s",
            dataLength, static_cast<long long>(kMaximumDataLength), NameForLog(fileName));
        return false;
    }
    if (!AllocateQvffBlock(prefix, data, dataLength, qvffLength, fileName, &plan)) {
        return false;
    }
    unsigned char* out = plan.block.get();
    WriteQvffHeader(out, plan.Compressed(), prefix.HasFork(), hostGuid, doneLine);
    if (!WriteKeyBlock(out, keyBlock, publicKeyPem, secret)) {
        return false;
    }
    size_t written = 0;
    const bool encrypted = EncryptPieces(secret.key, secret.iv, plan.pieces, plan.pieceCount,
                                         out + kCiphertextOffset, &written);
    if (!encrypted || written != cipherLength) {
        QvLogPrintf(
            "ERROR: EncodeFileInRamToQvffFormat -  QvOpenSSL::QvEncryptAES128 for "
            "compressed path: %s",
            NameForLog(fileName));
        return false;
    }
    WriteQvffTrailer(out, cipherLength, qvffLength);

    if (sha1Hex != nullptr) {
        QvUtil::Sha1HexOfLargeBuffer(out, sha1Hex, static_cast<int64_t>(qvffLength));
    }
    // Cutting the staged payload and the unused room off the block's end
    // moves nothing.
    if (plan.blockLength > qvffLength) {
        if (auto* cut = static_cast<unsigned char*>(realloc(plan.block.get(), qvffLength))) {
            plan.block.release();
            plan.block.reset(cut);
        }
    }
    *resultBuffer = plan.block.release();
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
