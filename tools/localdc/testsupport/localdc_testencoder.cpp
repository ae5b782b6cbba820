/*
 * Builds upload data for tests: done lines, encrypted qvff files and batches that join several of
 * them. A done line feeds the other two, which cut fields from it at fixed offsets, so its columns
 * must keep their widths. MakeTestQvff assembles the format step by step here, while MakeSuiteQvff
 * gets a file from the suite's own encoder. Both return an empty string on failure.
 */
#include "localdc_testencoder.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvdeployment.h"
#include "text/qvstring.h"
#include "upload/qvopenssl.h"

namespace {

// Pads with zeros to eight lowercase hex digits: 300 gives 0000012c.
std::string Hex8(size_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08zx", value);
    return text;
}

// Also cuts text that is longer than length, so the result has exactly that width.
std::string Pad(std::string text, size_t length, char fill) {
    text.resize(length, fill);
    return text;
}

}  // namespace

std::string TestUploadFileId(const QvTestDoneLineFields& f) {
    return "4_h" + f.hostGuid + "_f" + f.fileId + "_d" + f.date + "_m" + f.time + "_" + f.cvt;
}

// With a one-character instruction and a 14-digit event time, the upload file id starts at offset
// 23. An empty eventTime is replaced by date and time joined, and chunk type 5 alone gets a chunk
// file id other than a dash.
std::string MakeTestDoneLine(const QvTestDoneLineFields& f) {
    const std::string chunkFileId = f.chunkType == '5' ? "cf" + f.fileId : "-";
    const std::string eventTime = f.eventTime.empty() ? f.date + f.time : f.eventTime;
    return std::string("5\t") + f.instruction + "\t---\t" + eventTime + "\t" +
           TestUploadFileId(f) + "\tu01\t" + f.fileId + "\tk" + f.chunkType + "_n" +
           f.chunkSequence + "\t" + std::string(40, 'a') + "\t" +
           f.created + "\t" + f.modified + "\t" + chunkFileId + "\t" + std::to_string(f.size) +
           "\t" + f.fileName;
}

// Dashes fill the unused columns at full width, so the offsets match those of an ordinary done
// line. The real file id stands only in its own column, not inside the upload id.
std::string MakeTestMinusLine(const std::string& hostGuid, const std::string& fileId,
                              const std::string& eventTime, const std::string& fileName) {
    return "5\t-\t---\t" + eventTime + "\tr_h" + hostGuid + "_f" + std::string(16, '-') + "_d" +
           std::string(8, '-') + "_m" + std::string(6, '-') + "_c100_v-------_t----\tu--\t" + fileId +
           "\tk-_n-----\t" + std::string(40, '-') + "\t" + std::string(16, '-') + "\t" +
           std::string(16, '-') + "\t-\t0\t" + fileName;
}

std::string MakeTestQvff(const QvTestQvffInput& in) {
    // The header fields come from the line as given, its line end counted.
    const std::string& givenLine = in.doneLine;
    std::string line = in.doneLine;
    // The two-character ending is tested first; otherwise its carriage return would stay in the
    // line. One line end at most is removed.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        line.resize(line.size() - 2);
    } else if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }

    // The length counts the closing zero byte: a line of 220 characters gets the prefix 000000dd,
    // which is 221.
    std::string payload = Hex8(line.size() + 1) + "_" + line + std::string(1, '\0');
    const bool fork = !in.resourceFork.empty();
    if (fork) {
        std::string type =
            in.resourceForkType.empty() ? std::string(8, '\0') : Pad(in.resourceForkType, 8, '\0');
        payload += Hex8(in.resourceFork.size()) + "_" + in.resourceFork + "_R_" + type +
                   std::string(24, '\0') + "_F_";
    }
    payload += in.data;
    if (in.compress) {
        // compressBound gives the worst-case size; compress then sets size to the bytes really
        // written, and the buffer is cut to that. The done line and any resource fork are packed
        // along with the data.
        uLongf size = compressBound(payload.size());
        std::string packed(size, '\0');
        if (compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(payload.data()), payload.size()) != Z_OK) {
            return "";
        }
        packed.resize(size);
        payload.swap(packed);
    }

    // Header fields from a long version-5 done line, else the defaults.
    std::string fileId = "0000000000000000", dateTime = "20140101050607", sequence = "00000",
                vaultTome = "0000000";
    char chunkType = '0';
    // Offset 52 is 23 for the start of the upload id plus 29 for the file id within it; date and
    // time follow at 70 and 80.
    if (!line.empty() && line[0] == '5' && givenLine.size() > 213) {
        fileId = line.substr(52, 16);
        dateTime = line.substr(70, 8) + line.substr(80, 6);
        chunkType = line[129];
        sequence = line.substr(132, 5);
        // With c100_v0000123_t0042 at offset 87, the first four vault digits are 0000, so the
        // field becomes 123 plus 0042, or 1230042. Any other start gives seven dashes.
        vaultTome =
            line.compare(93, 4, "0000") == 0 ? line.substr(97, 3) + line.substr(102, 4) : "-------";
    }
    // The defaults have the same widths as the cut fields, so the header is 80 bytes either way.
    std::string out = std::string("qvff32") + (in.compress ? "1" : "0") + (fork ? "2" : "_") +
                      Pad(in.hostGuid, 24, '?') + fileId + dateTime + chunkType + sequence +
                      vaultTome + "_n___";

    // The first 16 bytes are the AES key and the last 16 the IV. They are new for each call, so
    // equal input gives different files.
    unsigned char keyIv[32];
    if (RAND_bytes(keyIv, sizeof keyIv) != 1)
        return "";
    const std::string pem =
        in.publicKeyPem.empty() ? kQvDevelopmentDataCenterPublicKeyPem : in.publicKeyPem;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr)
        return "";
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    unsigned char block[512];
    size_t blockLength = sizeof block;
    // The RSA block must be 256 bytes, so a key of any size but 2048 bits ends in an empty result.
    bool ok = pctx != nullptr && EVP_PKEY_encrypt_init(pctx) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0 &&
              EVP_PKEY_encrypt(pctx, block, &blockLength, keyIv, sizeof keyIv) > 0 &&
              blockLength == 256;
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    if (!ok)
        return "";
    out.append(reinterpret_cast<char*>(block), 256);

    const size_t cipherOffset = out.size();
    // CBC padding adds 1 to 16 bytes: a payload of 100 becomes 112, and one of 96 also becomes
    // 112. dst is taken after this resize because growing the string can move its buffer.
    out.resize(cipherOffset + payload.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + cipherOffset);
    ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keyIv, keyIv + 16) == 1 &&
         EVP_EncryptUpdate(ctx, dst, &n1, reinterpret_cast<const unsigned char*>(payload.data()),
                           static_cast<int>(payload.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, dst + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return "";
    out.resize(cipherOffset + n1 + n2);
    out += "qqvend";
    // The XOR undoes the final inversion zlib applies. For the text 123456789, crc32 gives
    // cbf43926 and the stored value is 340bc6d9, written lowest byte first as d9 c6 0b 34.
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data()), out.size())) ^
        0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out;
}

std::string MakeSuiteQvff(const std::string& data, const std::string& doneLine,
                          const std::string& hostGuid) {
    QvString line;
    line.Append(doneLine.data(), static_cast<int32_t>(doneLine.size()));
    QvString fileName("report.bin");
    QvString publicKey(kQvDevelopmentDataCenterPublicKeyPem);
    unsigned char* result = nullptr;
    int32_t length = 0;
    if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(data.size()),
            nullptr, 0, nullptr, hostGuid.c_str(), &line, &fileName, &publicKey, nullptr, nullptr,
            nullptr, &result, &length, nullptr, nullptr)) {
        return "";
    }
    // The encoder's buffer is copied before it is released with free.
    std::string qvff(reinterpret_cast<char*>(result), length);
    std::free(result);
    return qvff;
}

// doneLines needs an entry for each file, in the same order, and each line must reach past offset
// 52.
std::string MakeTestBatch(const std::string& batchFguid, const std::vector<std::string>& qvffs,
                          const std::vector<std::string>& doneLines) {
    size_t sum = 0;
    for (const std::string& q : qvffs)
        sum += q.size();
    char count[8];
    std::snprintf(count, sizeof count, "%04zx", qvffs.size());
    // The total covers the whole batch. The 131 bytes are 28 of fixed header text, an 83-character
    // batchFguid and the 20-byte digest; each table entry adds 16 + 8 + 20 = 44. Two files of 1000
    // and 500 bytes give 1719, written 000006b7.
    std::string out = std::string("qv_many_files_2") + "0" + batchFguid + count +
                      Hex8(131 + 44 * qvffs.size() + sum);
    for (size_t i = 0; i < qvffs.size(); ++i) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(qvffs[i].data()), qvffs[i].size(), digest);
        out += doneLines[i].substr(23 + 29, 16) + Hex8(qvffs[i].size()) +
               std::string(reinterpret_cast<char*>(digest), 20);
    }
    // This digest covers the header and table but not the files, whose own digests are in the
    // table.
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(out.data()), out.size(), digest);
    out.append(reinterpret_cast<char*>(digest), 20);
    for (const std::string& q : qvffs)
        out += q;
    return out;
}
