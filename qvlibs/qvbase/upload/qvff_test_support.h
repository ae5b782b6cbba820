// Test support for the upload formats: a key pair made once per test run,
// version-5 done lines with chosen fields, and a decoder of qvffs written
// only for the tests (the client itself never decodes a qvff).
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text/qvstring.h"
#include "upload/qvffformat.h"
#include "upload/qvopenssl.h"

namespace qvfftest {

// Makes qvff test input and takes finished qvffs apart again. TestKeys supplies the key pair,
// whose private half DecodeQvff needs, and MakeDoneLine lays chosen fields out at the columns from
// which a version-5 done line is read. DecodeQvff undoes the format from the outside in: RSA
// yields the AES key and IV, these yield the payload, Inflate expands it when the header flag says
// so, and the length counts split it. A failed step ends the decoding with its reason in `error`.
struct KeyPair {
    QvString publicPem;
    QvString privatePem;
};

// One RSA-2048 key pair for the whole test run (key generation is slow).
inline const KeyPair& TestKeys() {
    static const KeyPair* keys = [] {
        // Never deleted, so the reference TestKeys returns stays valid until the process ends. The
        // static's initializer runs once, even when several threads ask for the keys at the same
        // time.
        auto* made = new KeyPair;
        if (!QvGenRSAPubPrivKeyPair(&made->publicPem, &made->privatePem)) {
            abort();
        }
        return made;
    }();
    return *keys;
}

// 24 characters, as kHostGuidLength asks; a different length would shift every later field in the
// done line.
inline constexpr char kHostGuid[] = "0123456789abcdef01234567";

// Each default is exactly as wide as its column. MakeDoneLine joins the fields without padding, so
// a wider or narrower value moves the fields behind it off their positions.
struct DoneLineFields {
    std::string fileId = "00000000deadbeef";
    std::string date = "20260314";
    std::string time = "151617";
    std::string vaultHigh = "0000";  // characters 93..96
    std::string vaultLow = "042";    // 97..99
    std::string tome = "0815";       // 102..105
    char chunkType = '7';
    std::string chunkSequence = "00012";
    // Above kDoneLineV5MinimumExclusive (213), so the header fields count as present; 213 or less
    // makes a line too short for them.
    size_t length = 240;
    char version = '5';
};

// A version-5 done line whose upload file id and chunk column hold `fields`.
inline std::string MakeDoneLine(const DoneLineFields& fields) {
    // At least 140 characters at first, so that both replacements below fit (the second ends at
    // 136); the last resize then cuts the line to the length asked for, fields included.
    std::string line(fields.length < 140 ? 140 : fields.length, 'x');
    line[0] = fields.version;
    std::string fguid = "4_h" + std::string(kHostGuid) + "_f" + fields.fileId + "_d" + fields.date +
                        "_m" + fields.time + "_" + "v00000" + fields.vaultHigh + fields.vaultLow +
                        "__" + fields.tome;
    // From 23, "4_h" and the 24-character GUID reach 49 and "_f" takes 50 and 51, so the file id
    // lands at 52, the date at 70, the time at 80, the vault digits at 93 and 97 and the tome at
    // 102, as the kDoneLineV5 constants expect.
    line.replace(23, fguid.size(), fguid);
    // 'k' at 128 puts the chunk type at 129, and "_n" puts the sequence at 132 to 136.
    line.replace(128, 9, "k" + std::string(1, fields.chunkType) + "_n" + fields.chunkSequence);
    line.resize(fields.length);
    return line;
}

// Filled as decoding proceeds: when `ok` is false, `error` names the failed step and the members
// set before it keep their values. `ok` covers decryption and payload framing; DecodeQvff does not
// compare the head and tail markers or the CRC.
struct DecodedQvff {
    bool ok = false;
    std::string error;
    bool compressed = false;
    bool hasFork = false;
    size_t clearLength = 0;  // the decrypted bytes: the deflate stream when compressed
    std::string header;      // bytes 0..79
    std::string doneLine;
    std::string fork;
    std::string forkType;
    std::string data;
};

// Inflates one zlib stream in 64 KiB steps. `*ok` is true only when the stream reached its end and
// used up the input, so a truncated stream or bytes after its end give false, along with whatever
// was inflated until then.
inline std::string Inflate(const std::string& input, bool* ok) {
    *ok = false;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return "";
    }
    std::string output;
    std::vector<unsigned char> window(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = window.data();
        stream.avail_out = static_cast<uInt>(window.size());
        result = inflate(&stream, Z_NO_FLUSH);
        output.append(reinterpret_cast<char*>(window.data()), window.size() - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&stream);
    *ok = result == Z_STREAM_END && stream.avail_in == 0;
    return output;
}

// Decodes a qvff with the private key: RSA-decrypts the key block, AES-128-
// CBC-decrypts the ciphertext, inflates it when flagged and splits the
// payload into done line, resource fork and data.
inline DecodedQvff DecodeQvff(const unsigned char* qvffBytes, size_t length,
                              const QvString& privatePem) {
    using namespace qvff;
    DecodedQvff out;
    // 346 bytes of frame plus one cipher block, 362 in all: CBC padding makes even the shortest
    // ciphertext 16 bytes long.
    if (length < static_cast<size_t>(kFrameOverhead + kAesBlockLength)) {
        out.error = "too short";
        return out;
    }
    out.header.assign(reinterpret_cast<const char*>(qvffBytes), kHeaderLength);
    out.compressed = qvffBytes[kCompressedFlagOffset] == kCompressedFlag;
    out.hasFork = qvffBytes[kForkFlagOffset] == kForkFlag;

    BIO* bio = BIO_new_mem_buf(privatePem.GetCStr(), -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_PKEY_CTX* rsa = EVP_PKEY_CTX_new(key, nullptr);
    unsigned char keyAndIv[512];
    size_t keyLength = sizeof keyAndIv;
    const bool rsaOk = rsa != nullptr && EVP_PKEY_decrypt_init(rsa) > 0 &&
                       EVP_PKEY_CTX_set_rsa_padding(rsa, RSA_PKCS1_PADDING) > 0 &&
                       EVP_PKEY_decrypt(rsa, keyAndIv, &keyLength, qvffBytes + kKeyBlockOffset,
                                        kKeyBlockLength) > 0;
    EVP_PKEY_CTX_free(rsa);
    EVP_PKEY_free(key);
    // A key block can decrypt to some other length, so success alone is not enough: the AES step
    // reads the key from bytes 0 to 15 and the IV from 16 to 31.
    if (!rsaOk || keyLength != 32) {
        out.error = "key block does not decrypt to 32 bytes";
        return out;
    }

    const size_t cipherLength = length - kFrameOverhead;
    // One block more than the ciphertext, the room OpenSSL asks for when decrypting with padding
    // on.
    std::string clear(cipherLength + kAesBlockLength, '\0');
    EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
    int part = 0;
    int last = 0;
    const bool aesOk =
        EVP_DecryptInit_ex(aes, EVP_aes_128_cbc(), nullptr, keyAndIv, keyAndIv + 16) == 1 &&
        EVP_DecryptUpdate(aes, reinterpret_cast<unsigned char*>(clear.data()), &part,
                          qvffBytes + kCiphertextOffset, static_cast<int>(cipherLength)) == 1 &&
        EVP_DecryptFinal_ex(aes, reinterpret_cast<unsigned char*>(clear.data()) + part, &last) == 1;
    EVP_CIPHER_CTX_free(aes);
    if (!aesOk) {
        out.error = "ciphertext does not decrypt";
        return out;
    }
    // Drops the spare room and the padding. A 112-byte ciphertext of 100 bytes gives 96 from the
    // update, which holds the last block back, and 4 from the final call.
    clear.resize(static_cast<size_t>(part + last));
    out.clearLength = clear.size();
    if (out.compressed) {
        bool inflated = false;
        clear = Inflate(clear, &inflated);
        if (!inflated) {
            out.error = "payload does not inflate";
            return out;
        }
    }

    size_t at = 0;
    // Reads a count of 8 hex digits and its '_' and moves `at` the 9 characters past them; when
    // the frame does not fit, `at` stays put.
    auto readCount = [&](size_t* count) {
        if (clear.size() < at + kLengthDigits + 1 || clear[at + kLengthDigits] != '_') {
            return false;
        }
        *count = std::stoul(clear.substr(at, kLengthDigits), nullptr, 16);
        at += kLengthDigits + 1;
        return true;
    };
    size_t lineCount = 0;
    // The count includes the closing NUL, so it is at least 1: "00000006_" precedes a 5-character
    // line and its NUL. Testing for 0 first keeps `lineCount - 1` from wrapping round.
    if (!readCount(&lineCount) || lineCount < 1 || clear.size() < at + lineCount ||
        clear[at + lineCount - 1] != '\0') {
        out.error = "bad done line frame";
        return out;
    }
    out.doneLine = clear.substr(at, lineCount - 1);
    at += lineCount;
    if (out.hasFork) {
        size_t forkCount = 0;
        // What follows the fork's bytes: "_R_", type, padding and "_F_", 38 bytes. For a fork of 5
        // bytes the type starts 8 bytes after `at`, "_F_" 40 after it and the file's data 43 after
        // it.
        const size_t blockTail = 3 + kForkTypeLength + kForkPaddingLength + 3;
        if (!readCount(&forkCount) || clear.size() < at + forkCount + blockTail ||
            clear.compare(at + forkCount, 3, kForkTypeMarker) != 0 ||
            clear.compare(at + forkCount + blockTail - 3, 3, kForkEndMarker) != 0) {
            out.error = "bad resource fork frame";
            return out;
        }
        out.fork = clear.substr(at, forkCount);
        out.forkType = clear.substr(at + forkCount + 3, kForkTypeLength);
        at += forkCount + blockTail;
    }
    out.data = clear.substr(at);
    out.ok = true;
    return out;
}

}  // namespace qvfftest
