#include "localdc_qvff.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstring>

namespace qvffformat {

uint32_t Crc(const uint8_t* bytes, size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) {
        uInt piece = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
}

}  // namespace qvffformat

using namespace qvffformat;

struct QvLocalDcQvffDecoder::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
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

bool Inflate(const uint8_t* in, size_t inLength, std::string* out, QvLocalDcFailure* failure) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return Refuse(failure, "decompress_failed", "inflateInit failed");
    out->resize(inLength * 4 + 4096 < kMaxPayloadSize ? inLength * 4 + 4096 : kMaxPayloadSize);
    stream.next_in = const_cast<Bytef*>(in);
    size_t produced = 0;
    size_t inLeft = inLength;
    int rc = Z_OK;
    while (true) {
        if (produced == out->size()) {
            if (out->size() >= kMaxPayloadSize) {
                inflateEnd(&stream);
                return Refuse(failure, "decompress_failed",
                              "payload inflates beyond the size limit");
            }
            out->resize(out->size() * 2 < kMaxPayloadSize ? out->size() * 2 : kMaxPayloadSize);
        }
        uInt inPiece = inLeft > (1u << 30) ? (1u << 30) : static_cast<uInt>(inLeft);
        size_t room = out->size() - produced;
        uInt outPiece = room > (1u << 30) ? (1u << 30) : static_cast<uInt>(room);
        stream.avail_in = inPiece;
        stream.next_out = reinterpret_cast<Bytef*>(out->data() + produced);
        stream.avail_out = outPiece;
        rc = inflate(&stream, Z_NO_FLUSH);
        inLeft -= inPiece - stream.avail_in;
        produced += outPiece - stream.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;
        if (rc == Z_BUF_ERROR && stream.avail_out != 0)
            break;  // input ran out mid-stream
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        return Refuse(failure, "decompress_failed", "payload is not one complete zlib stream");
    }
    if (inLeft != 0)
        return Refuse(failure, "decompress_failed", "bytes follow the end of the zlib stream");
    out->resize(produced);
    return true;
}

// The payload: "%08x" (done line length + 1), "_", the done line, NUL, the
// optional resource-fork block, the file's bytes.
bool ParsePayload(QvLocalDcQvff* out, QvLocalDcFailure* failure) {
    const std::string& p = out->payload;
    if (p.size() < 10 || !IsLowerHex(p.data(), 8) || p[8] != '_') {
        return Refuse(failure, "bad_payload", "payload does not start with the done line's length");
    }
    uint64_t lineSpace = ReadHex(p.data(), 8);
    if (lineSpace < 1 || lineSpace > p.size() - 9) {
        return Refuse(failure, "bad_payload", "done line length runs past the payload");
    }
    size_t pos = 9;
    out->doneLine.assign(p, pos, lineSpace - 1);
    pos += lineSpace - 1;
    if (p[pos] != '\0')
        return Refuse(failure, "bad_payload", "done line is not followed by NUL");
    pos += 1;
    if (out->doneLine.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return Refuse(failure, "bad_payload", "done line holds a line end or NUL");
    }
    if (out->hasResourceFork) {
        if (p.size() - pos < 9 || !IsLowerHex(p.data() + pos, 8) || p[pos + 8] != '_') {
            return Refuse(failure, "bad_payload",
                          "resource fork block does not start with its length");
        }
        uint64_t forkLength = ReadHex(p.data() + pos, 8);
        pos += 9;
        const size_t tail = 3 + 8 + 24 + 3;  // "_R_", type, 24 NUL, "_F_"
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

// The header fields a done line dictates: taken from version-5 lines longer
// than 213 characters; version-4 lines are not checked; every other line
// leaves the defaults.
bool CheckHeaderAgainstDoneLine(const QvLocalDcQvff& q, QvLocalDcFailure* failure) {
    const std::string& line = q.doneLine;
    std::string fileId = kDefaultFileId, dateTime = kDefaultDateTime,
                sequence = kDefaultChunkSequence, vaultTome = kDefaultVaultTome;
    char chunkType = '0';
    if (!line.empty() && line[0] == '4' && line.size() > 141)
        return true;
    if (!line.empty() && line[0] == '5' && line.size() > 213) {
        fileId = line.substr(52, 16);
        dateTime = line.substr(70, 8) + line.substr(80, 6);
        chunkType = line[129];
        sequence = line.substr(132, 5);
        vaultTome =
            line.compare(93, 4, "0000") == 0 ? line.substr(97, 3) + line.substr(102, 4) : "-------";
    }
    struct Field {
        const char* name;
        const std::string& got;
        std::string want;
    } fields[] = {
        {"file id", q.fileId, fileId},
        {"date and time", q.dateTime, dateTime},
        {"chunk type", std::string(1, q.chunkType), std::string(1, chunkType)},
        {"chunk sequence", q.chunkSequence, sequence},
        {"vault and tome", q.vaultTome, vaultTome},
    };
    for (const Field& f : fields) {
        if (f.got != f.want) {
            return Refuse(failure, "header_mismatch",
                          std::string("header ") + f.name + " \"" + f.got +
                              "\" differs from the done line's \"" + f.want + "\"");
        }
    }
    return true;
}

}  // namespace

QvLocalDcQvffDecoder::QvLocalDcQvffDecoder() = default;
QvLocalDcQvffDecoder::~QvLocalDcQvffDecoder() = default;

bool QvLocalDcQvffDecoder::LoadPrivateKey(const std::string& pem, std::string* error) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pkey =
        bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
        EVP_PKEY_free(pkey);
        if (error != nullptr)
            *error = "no RSA private key in the PEM text";
        return false;
    }
    key_ = std::make_unique<Key>();
    key_->pkey = pkey;
    return true;
}

bool QvLocalDcQvffDecoder::Decode(const uint8_t* bytes, size_t length, QvLocalDcQvff* out,
                                  QvLocalDcFailure* failure) const {
    *out = QvLocalDcQvff();
    if (key_ == nullptr)
        return Refuse(failure, "key_block_failed", "the data centre has no private key");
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

    unsigned char keyAndIv[kKeyBlockSize];
    size_t keyAndIvLength = sizeof keyAndIv;
    {
        PkeyContext pctx(key_->pkey);
        if (pctx.ctx == nullptr || EVP_PKEY_decrypt_init(pctx.ctx) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(pctx.ctx, RSA_PKCS1_PADDING) <= 0 ||
            EVP_PKEY_decrypt(pctx.ctx, keyAndIv, &keyAndIvLength, bytes + kHeaderSize,
                             kKeyBlockSize) <= 0 ||
            keyAndIvLength != 32) {
            return Refuse(failure, "key_block_failed",
                          "the key block does not open with the data centre's key");
        }
    }

    std::string plain(cipherLength, '\0');
    int updateLength = 0, finalLength = 0;
    {
        CipherContext c;
        const uint8_t* in = bytes + kCiphertextOffset;
        auto* outBytes = reinterpret_cast<unsigned char*>(plain.data());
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
    plain.resize(static_cast<size_t>(updateLength) + finalLength);

    if (out->compressed) {
        if (!Inflate(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), &out->payload,
                     failure)) {
            return false;
        }
    } else {
        out->payload = std::move(plain);
    }
    if (!ParsePayload(out, failure))
        return false;
    return CheckHeaderAgainstDoneLine(*out, failure);
}
