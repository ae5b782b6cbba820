#include "localdc_qvff.h"

#include <libdeflate.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace qvffformat {

uint32_t Crc(const uint8_t* bytes, size_t length) {
    return libdeflate_crc32(0, bytes, length) ^ 0xFFFFFFFFu;
}

}  // namespace qvffformat

void QvLocalDcBytes::Resize(size_t size) {
    if (size == 0) {
        bytes_.reset();
        size_ = 0;
        return;
    }
    char* moved = static_cast<char*>(std::realloc(bytes_.get(), size));
    if (moved == nullptr)
        throw std::bad_alloc();
    (void)bytes_.release();  // realloc has freed or kept it
    bytes_.reset(moved);
    size_ = size;
}

using namespace qvffformat;

// The private key, and the key blocks it has opened: a client seals one key
// and IV for a whole pass, so most qvffs carry a block opened before, and the
// RSA step is most of the cost of decoding a small file.
struct QvLocalDcQvffDecoder::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }

    static constexpr size_t kMostOpenedBlocks = 64;
    std::mutex mutex;
    std::map<std::string, std::string> opened;  // key block -> key and IV
};

namespace {

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

struct PkeyContext {
    EVP_PKEY_CTX* ctx;
    explicit PkeyContext(EVP_PKEY* key) : ctx(EVP_PKEY_CTX_new(key, nullptr)) {}
    ~PkeyContext() { EVP_PKEY_CTX_free(ctx); }
};

bool IsLowerHex(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

uint64_t ReadHex(const char* text, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[i];
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

// Inflates one zlib stream a piece at a time, never past the output limit
// the caller sets for each step, so a small body cannot make the data centre
// hold more than the file it claims to carry.
class BoundedInflater {
public:
    BoundedInflater(const uint8_t* in, size_t length) : inLeft_(length) {
        stream_.next_in = const_cast<Bytef*>(in);
        initialized_ = inflateInit(&stream_) == Z_OK;
        ready_ = initialized_;
    }
    ~BoundedInflater() {
        if (initialized_)
            inflateEnd(&stream_);
    }
    BoundedInflater(const BoundedInflater&) = delete;
    BoundedInflater& operator=(const BoundedInflater&) = delete;

    // Inflates into *out until it holds `limit` bytes or the stream ends.
    // False when the stream is broken or its input ran out first.
    bool InflateUpTo(size_t limit, QvLocalDcBytes* out) {
        while (ready_ && !ended_ && produced_ < limit) {
            if (produced_ == out->size()) {
                // Room for what the input left likely inflates to (a payload
                // seldom shrinks to a quarter), so most payloads take one
                // step.
                size_t grown =
                    std::max({out->size() * 2, size_t(64 * 1024), produced_ + 4 * inLeft_});
                out->Resize(std::min(grown, limit));
            }
            uInt inPiece = static_cast<uInt>(std::min<size_t>(inLeft_, 1u << 30));
            uInt outPiece = static_cast<uInt>(std::min<size_t>(out->size() - produced_, 1u << 30));
            stream_.avail_in = inPiece;
            stream_.next_out = reinterpret_cast<Bytef*>(out->data() + produced_);
            stream_.avail_out = outPiece;
            int rc = inflate(&stream_, Z_NO_FLUSH);
            inLeft_ -= inPiece - stream_.avail_in;
            produced_ += outPiece - stream_.avail_out;
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && stream_.avail_out == 0)) {
                ready_ = false;  // broken stream, or its input ran out mid-stream
            }
        }
        out->Resize(produced_);
        return ready_;
    }
    bool Ended() const { return ended_; }
    size_t InputLeft() const { return inLeft_; }

private:
    z_stream stream_{};
    size_t inLeft_;
    size_t produced_ = 0;
    bool initialized_ = false;
    bool ready_ = false;  // false once the stream proved broken
    bool ended_ = false;
};

// The byte count a version-5 done line declares (data plus resource fork):
// the decimal digits before the TAB that follows the chunk file id ("-", or
// 18 characters on a chunk line). False when the line declares none.
bool DeclaredFileBytes(std::string_view line, uint64_t* bytes) {
    if (line.size() < 130 || line[0] != '5')
        return false;
    size_t pos = 214 + (line[129] == '5' ? 18 : 1);
    size_t digits = 0;
    *bytes = 0;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos, ++digits) {
        // Beyond the largest payload the exact value no longer matters.
        *bytes = std::min<uint64_t>(*bytes * 10 + static_cast<uint64_t>(line[pos] - '0'),
                                    kMaxPayloadSize);
    }
    return digits > 0 && pos < line.size() && line[pos] == '\t';
}

// The most bytes a payload may inflate to, from its done line (without the
// length prefix): the prefix and the line, then at most the declared file
// bytes (and the resource-fork frame). A line that declares no size (no line
// of a done file lacks one) allows a small payload only. *why says which.
size_t PayloadLimit(std::string_view line, bool hasResourceFork, std::string* why) {
    uint64_t declared = 0;
    if (!DeclaredFileBytes(line, &declared)) {
        if (why != nullptr)
            *why = "its done line declares no size";
        return kUndeclaredSizePayloadLimit;
    }
    if (why != nullptr)
        *why = "its done line declares " + std::to_string(declared) + " file bytes";
    return kLinePrefixSize + line.size() + 1 + (hasResourceFork ? kResourceForkFrameSize : 0) +
           declared;
}

// Inflates a compressed payload within the size its done line declares,
// step by step, so that it never holds more than that; gives the reason of
// every refusal.
bool InflatePayloadBounded(std::string_view compressed, bool hasResourceFork, QvLocalDcBytes* out,
                           QvLocalDcFailure* failure) {
    out->Resize(0);  // the inflater grows it step by step from nothing
    BoundedInflater inflater(reinterpret_cast<const uint8_t*>(compressed.data()),
                             compressed.size());
    bool ok = inflater.InflateUpTo(kLinePrefixSize, out);
    if (ok && !inflater.Ended()) {
        const uint64_t lineSpace = IsLowerHex(out->data(), 8) ? ReadHex(out->data(), 8) : 0;
        if (lineSpace < 1 || lineSpace > kMaxDoneLineLength + 1) {
            return Refuse(failure, "bad_payload",
                          "payload does not start with the length of a done line");
        }
        ok = inflater.InflateUpTo(kLinePrefixSize + lineSpace, out);
        if (ok && !inflater.Ended()) {
            std::string why;
            const size_t limit = PayloadLimit(out->View().substr(kLinePrefixSize, lineSpace - 1),
                                              hasResourceFork, &why);
            ok = inflater.InflateUpTo(limit + 1, out);
            if (ok && out->size() > limit) {
                return Refuse(
                    failure, "decompress_failed",
                    "payload inflates beyond " + std::to_string(limit) + " bytes (" + why + ")");
            }
        }
    }
    if (!ok || !inflater.Ended())
        return Refuse(failure, "decompress_failed", "payload is not one complete zlib stream");
    if (inflater.InputLeft() != 0)
        return Refuse(failure, "decompress_failed", "bytes follow the end of the zlib stream");
    return true;
}

// One libdeflate decompressor for each thread that decodes.
struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

// The whole payload in one call, into room for what most payloads inflate
// to. True only when the call gives one complete stream with no byte after
// it, and what it gives is a payload the bounded inflation accepts as well:
// a length prefix, more than the done line, and no more than the line
// declares. Anything else is for the bounded inflation to answer.
bool InflatePayloadWhole(std::string_view compressed, bool hasResourceFork, QvLocalDcBytes* out) {
    thread_local Decompressor decompressor;
    if (decompressor.d == nullptr)
        return false;
    const size_t room =
        std::min(kMaxPayloadSize + 1, std::max<size_t>(256 * 1024, 8 * compressed.size()));
    try {
        out->Resize(room);
    } catch (const std::bad_alloc&) {
        return false;  // the bounded inflation needs less
    }
    size_t read = 0;
    size_t produced = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.d, compressed.data(), compressed.size(),
                                      out->data(), room, &read, &produced) != LIBDEFLATE_SUCCESS ||
        read != compressed.size() || produced <= kLinePrefixSize || !IsLowerHex(out->data(), 8)) {
        return false;
    }
    const uint64_t lineSpace = ReadHex(out->data(), 8);
    if (lineSpace < 1 || lineSpace > kMaxDoneLineLength + 1 ||
        produced <= kLinePrefixSize + lineSpace ||
        produced > PayloadLimit(out->View().substr(kLinePrefixSize, lineSpace - 1), hasResourceFork,
                                nullptr)) {
        return false;
    }
    out->Resize(produced);
    return true;
}

bool InflatePayload(std::string_view compressed, bool hasResourceFork, QvLocalDcBytes* out,
                    QvLocalDcFailure* failure) {
    return InflatePayloadWhole(compressed, hasResourceFork, out) ||
           InflatePayloadBounded(compressed, hasResourceFork, out, failure);
}

// The payload: "%08x" (done line length + 1), "_", the done line, NUL, the
// optional resource-fork block, the file's bytes.
bool ParsePayload(QvLocalDcQvff* out, QvLocalDcFailure* failure) {
    const std::string_view p = out->Payload();
    if (p.size() < kLinePrefixSize + 1 || !IsLowerHex(p.data(), 8) || p[8] != '_') {
        return Refuse(failure, "bad_payload", "payload does not start with the done line's length");
    }
    uint64_t lineSpace = ReadHex(p.data(), 8);
    if (lineSpace < 1 || lineSpace > p.size() - kLinePrefixSize) {
        return Refuse(failure, "bad_payload", "done line length runs past the payload");
    }
    size_t pos = kLinePrefixSize;
    out->doneLine.assign(p, pos, lineSpace - 1);
    pos += lineSpace - 1;
    if (p[pos] != '\0')
        return Refuse(failure, "bad_payload", "done line is not followed by NUL");
    pos += 1;
    if (out->hasResourceFork) {
        if (p.size() - pos < 9 || !IsLowerHex(p.data() + pos, 8) || p[pos + 8] != '_') {
            return Refuse(failure, "bad_payload",
                          "resource fork block does not start with its length");
        }
        uint64_t forkLength = ReadHex(p.data() + pos, 8);
        pos += 9;
        const size_t tail = kResourceForkFrameSize - 9;  // "_R_", type, 24 NUL, "_F_"
        if (forkLength < 1 || forkLength > p.size() - pos || p.size() - pos - forkLength < tail) {
            return Refuse(failure, "bad_payload", "resource fork block runs past the payload");
        }
        out->resourceForkOffset = pos;
        out->resourceForkLength = forkLength;
        pos += forkLength;
        static const char kZeros[24] = {};
        if (p.compare(pos, 3, "_R_") != 0 || std::memcmp(p.data() + pos + 11, kZeros, 24) != 0 ||
            p.compare(pos + 35, 3, "_F_") != 0) {
            return Refuse(failure, "bad_payload",
                          "resource fork block has no \"_R_\"/\"_F_\" frame");
        }
        out->resourceForkType.assign(p, pos + 3, 8);
        pos += tail;
    }
    out->dataOffset = pos;
    return true;
}

// The header fields of a qvff.
struct HeaderFields {
    std::string fileId = kDefaultFileId;
    std::string dateTime = kDefaultDateTime;
    char chunkType = '0';
    std::string sequence = kDefaultChunkSequence;
    std::string vaultTome = kDefaultVaultTome;
};

// The fields a version-5 done line of 137 characters or more carries.
HeaderFields FieldsOfDoneLine(const std::string& line) {
    HeaderFields f;
    f.fileId = line.substr(52, 16);
    f.dateTime = line.substr(70, 8) + line.substr(80, 6);
    f.chunkType = line[129];
    f.sequence = line.substr(132, 5);
    f.vaultTome =
        line.compare(93, 4, "0000") == 0 ? line.substr(97, 3) + line.substr(102, 4) : "-------";
    return f;
}

// The first header field that differs from *want, or false when none does.
bool HeaderDiffers(const QvLocalDcQvff& q, const HeaderFields& want, std::string* detail) {
    struct Field {
        const char* name;
        std::string got;
        std::string want;
    } fields[] = {
        {"file id", q.fileId, want.fileId},
        {"date and time", q.dateTime, want.dateTime},
        {"chunk type", std::string(1, q.chunkType), std::string(1, want.chunkType)},
        {"chunk sequence", q.chunkSequence, want.sequence},
        {"vault and tome", q.vaultTome, want.vaultTome},
    };
    for (const Field& f : fields) {
        if (f.got != f.want) {
            *detail = std::string("header ") + f.name + " \"" + f.got +
                      "\" differs from the done line's \"" + f.want + "\"";
            return true;
        }
    }
    return false;
}

// The writer takes the header fields from a version-5 done line longer than
// 213 characters counted with its line end, and leaves the defaults for
// every other line. The payload carries the line without its end, so a line
// of 212 or 213 characters may have been either (212 + "\r\n", 213 + "\n" or
// "\r\n" were longer; the bare line was not): both forms are accepted there.
// Version-4 lines are not checked.
bool CheckHeaderAgainstDoneLine(const QvLocalDcQvff& q, QvLocalDcFailure* failure) {
    const std::string& line = q.doneLine;
    if (!line.empty() && line[0] == '4' && line.size() > 141)
        return true;
    const bool version5 = !line.empty() && line[0] == '5';
    std::string detail;
    if (version5 && line.size() > 213) {
        if (!HeaderDiffers(q, FieldsOfDoneLine(line), &detail))
            return true;
    } else if (version5 && line.size() >= 212) {
        std::string ignored;
        if (!HeaderDiffers(q, HeaderFields(), &detail) ||
            !HeaderDiffers(q, FieldsOfDoneLine(line), &ignored)) {
            return true;
        }
    } else if (!HeaderDiffers(q, HeaderFields(), &detail)) {
        return true;
    }
    return Refuse(failure, "header_mismatch", detail);
}

}  // namespace

QvLocalDcQvffDecoder::QvLocalDcQvffDecoder() = default;
QvLocalDcQvffDecoder::~QvLocalDcQvffDecoder() = default;

namespace {

// The RSA private key of a PEM text, or null.
EVP_PKEY* ReadRsaPrivateKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pkey =
        bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (pkey != nullptr && EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

}  // namespace

bool QvLocalDcQvffDecoder::LoadPrivateKey(const std::string& pem, std::string* error) {
    EVP_PKEY* pkey = ReadRsaPrivateKey(pem);
    if (pkey == nullptr) {
        if (error != nullptr)
            *error = "no RSA private key in the PEM text";
        return false;
    }
    key_ = std::make_unique<Key>();
    key_->pkey = pkey;
    return true;
}

void QvLocalDcQvffDecoder::SetHostKeySource(
    std::function<std::string(const std::string& hguid)> source) {
    hostKeySource_ = std::move(source);
}

QvLocalDcQvffDecoder::Key* QvLocalDcQvffDecoder::KeyFor(const std::string& hguid) const {
    const std::string pem = hostKeySource_ ? hostKeySource_(hguid) : std::string();
    if (pem.empty())
        return key_.get();
    std::lock_guard<std::mutex> lock(hostKeysMutex_);
    auto& [knownPem, key] = hostKeys_[hguid];
    if (key == nullptr || knownPem != pem) {
        EVP_PKEY* pkey = ReadRsaPrivateKey(pem);
        if (pkey == nullptr) {
            hostKeys_.erase(hguid);
            return key_.get();
        }
        key = std::make_shared<Key>();
        key->pkey = pkey;
        knownPem = pem;
    }
    // Keys are never dropped while the decoder lives, so the pointer stays good.
    return key.get();
}

bool QvLocalDcQvffDecoder::OpenKeyBlock(Key& key, const uint8_t* block,
                                        unsigned char* keyAndIv) const {
    const std::string sealed(reinterpret_cast<const char*>(block), kKeyBlockSize);
    {
        std::lock_guard<std::mutex> lock(key.mutex);
        auto known = key.opened.find(sealed);
        if (known != key.opened.end()) {
            std::memcpy(keyAndIv, known->second.data(), known->second.size());
            return true;
        }
    }
    size_t keyAndIvLength = kKeyBlockSize;
    PkeyContext pctx(key.pkey);
    if (pctx.ctx == nullptr || EVP_PKEY_decrypt_init(pctx.ctx) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx.ctx, RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(pctx.ctx, keyAndIv, &keyAndIvLength, block, kKeyBlockSize) <= 0 ||
        keyAndIvLength != 32) {
        return false;
    }
    std::lock_guard<std::mutex> lock(key.mutex);
    if (key.opened.size() >= Key::kMostOpenedBlocks)
        key.opened.clear();
    key.opened.emplace(sealed, std::string(reinterpret_cast<const char*>(keyAndIv), 32));
    return true;
}

bool QvLocalDcQvffDecoder::Decode(const uint8_t* bytes, size_t length, QvLocalDcQvff* out,
                                  QvLocalDcFailure* failure) const {
    *out = QvLocalDcQvff();
    if (bytes == nullptr || length < kOverhead + 16) {
        return Refuse(failure, "bad_qvff_format",
                      "qvff of " + std::to_string(length) + " bytes is too short");
    }
    const char* text = reinterpret_cast<const char*>(bytes);
    const size_t cipherLength = length - kOverhead;
    if (std::memcmp(text, kHeadMarker, 6) != 0)
        return Refuse(failure, "bad_qvff_format", "no head marker");
    if (std::memcmp(text + length - kTrailerSize, kTailMarker, 6) != 0) {
        return Refuse(failure, "bad_qvff_format", "no tail marker");
    }
    uint32_t stored = uint32_t(bytes[length - 4]) | uint32_t(bytes[length - 3]) << 8 |
                      uint32_t(bytes[length - 2]) << 16 | uint32_t(bytes[length - 1]) << 24;
    uint32_t computed = Crc(bytes, length - 4);
    if (stored != computed) {
        return Refuse(
            failure, "crc_failed",
            "stored CRC " + std::to_string(stored) + ", computed " + std::to_string(computed));
    }
    if (cipherLength % 16 != 0) {
        return Refuse(failure, "bad_qvff_format", "ciphertext length is not a multiple of 16");
    }
    if ((text[6] != '0' && text[6] != '1') || (text[7] != '2' && text[7] != '_') ||
        std::memcmp(text + 75, kHeaderFiller, 5) != 0) {
        return Refuse(failure, "bad_qvff_format", "malformed header flags");
    }
    out->compressed = text[6] == '1';
    out->hasResourceFork = text[7] == '2';
    out->hostGuid.assign(text + 8, 24);
    out->fileId.assign(text + 32, 16);
    out->dateTime.assign(text + 48, 14);
    out->chunkType = text[62];
    out->chunkSequence.assign(text + 63, 5);
    out->vaultTome.assign(text + 68, 7);

    Key* key = KeyFor(out->hostGuid);
    if (key == nullptr)
        return Refuse(failure, "key_block_failed", "the data centre has no private key");
    unsigned char keyAndIv[kKeyBlockSize];
    if (!OpenKeyBlock(*key, bytes + kHeaderSize, keyAndIv)) {
        return Refuse(failure, "key_block_failed",
                      "the key block does not open with the data centre's key");
    }

    // A compressed payload is inflated from a block of its own; a stored one
    // is decrypted into its place.
    std::unique_ptr<unsigned char[]> compressedPlain;
    if (out->compressed)
        compressedPlain.reset(new unsigned char[cipherLength]);
    else
        out->payload.Resize(cipherLength);
    int updateLength = 0, finalLength = 0;
    {
        CipherContext c;
        const uint8_t* in = bytes + kCiphertextOffset;
        auto* outBytes = out->compressed ? compressedPlain.get()
                                         : reinterpret_cast<unsigned char*>(out->payload.data());
        bool ok = c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_128_cbc(), nullptr,
                                                         keyAndIv, keyAndIv + 16) == 1;
        size_t done = 0;
        while (ok && done < cipherLength) {
            int piece = cipherLength - done > (1u << 30) ? (1 << 30)
                                                         : static_cast<int>(cipherLength - done);
            int written = 0;
            ok = EVP_DecryptUpdate(c.ctx, outBytes + updateLength, &written, in + done, piece) == 1;
            updateLength += written;
            done += piece;
        }
        ok = ok && EVP_DecryptFinal_ex(c.ctx, outBytes + updateLength, &finalLength) == 1;
        OPENSSL_cleanse(keyAndIv, sizeof keyAndIv);
        if (!ok)
            return Refuse(failure, "decrypt_failed", "ciphertext does not decrypt (bad padding)");
    }
    const size_t plainLength = static_cast<size_t>(updateLength) + finalLength;
    if (out->compressed) {
        if (!InflatePayload(
                std::string_view(reinterpret_cast<const char*>(compressedPlain.get()), plainLength),
                out->hasResourceFork, &out->payload, failure)) {
            return false;
        }
    } else {
        out->payload.Resize(plainLength);
    }
    if (!ParsePayload(out, failure))
        return false;
    return CheckHeaderAgainstDoneLine(*out, failure);
}
