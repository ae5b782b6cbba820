#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log/qvlogcapture_test_support.h"
#include "qvrandom.h"
#include "qvsandbox.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "upload/qvff_test_support.h"
#include "upload/qvffformat.h"
#include "upload/qvopenssl.h"

namespace {

using namespace std::string_literals;
using qvfftest::DecodeQvff;
using qvfftest::DoneLineFields;
using qvfftest::MakeDoneLine;
using qvfftest::TestKeys;

std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator());
    }
    return bytes;
}

std::string TextBytes(size_t count) {
    std::string text;
    while (text.size() < count) {
        text += "The quick brown fox jumps over the lazy dog. ";
    }
    text.resize(count);
    return text;
}

// One qvff in a block of exactly its length, so a sanitizer sees any read
// past its end.
struct Qvff {
    std::vector<unsigned char> bytes;
    std::string sha1;
    bool made = false;
};

struct EncodeArgs {
    std::string data;
    std::string doneLine = "5_short_done_line";
    const char* fileName = nullptr;
    const std::string* fork = nullptr;
    const char* typeText = nullptr;
    int64_t* savedBytes = nullptr;
};

Qvff Encode(const EncodeArgs& args) {
    QvString line(args.doneLine.c_str());
    QvString name(args.fileName);
    unsigned char* result = nullptr;
    int32_t resultLength = -1;
    QvString sha1;
    Qvff out;
    out.made = QvOpenSSL::EncodeFileInRamToQvffFormat(
        reinterpret_cast<const unsigned char*>(args.data.data()),
        static_cast<int32_t>(args.data.size()),
        args.fork ? reinterpret_cast<const unsigned char*>(args.fork->data()) : nullptr,
        args.fork ? static_cast<int32_t>(args.fork->size()) : 0, args.typeText, qvfftest::kHostGuid,
        &line, args.fileName ? &name : nullptr, &TestKeys().publicPem, nullptr, nullptr, nullptr,
        &result, &resultLength, args.savedBytes, &sha1);
    if (out.made) {
        out.bytes.assign(result, result + resultLength);
        out.sha1 = sha1.GetCStr();
    }
    free(result);
    return out;
}

std::string Sha1Hex(const unsigned char* bytes, size_t length) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(bytes, length, digest);
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

bool Check(const std::vector<unsigned char>& bytes) {
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() + 1]);
    if (!bytes.empty()) {
        memcpy(exact.get(), bytes.data(), bytes.size());
    }
    return QvVault_CheckSanityQvffFormatInRam(exact.get(), static_cast<int32_t>(bytes.size()));
}

TEST(QvffWriterTest, DecodesBackToTheOriginalBytesAndDoneLine) {
    const std::string fork = "resource\0fork"s;
    // A long done line compresses by itself; incompressible files get a short
    // one so that their payload as a whole does not compress.
    const std::string longLine = MakeDoneLine({});
    const std::string shortLine = "5_short";
    struct Case {
        const char* label;
        std::string data;
        const char* fileName;
        const std::string* fork;
        const char* typeText;
        const std::string* doneLine;
        char expectedCompressedFlag;
    } cases[] = {
        {"tiny unlisted file is never compressed", "abc", "notes.bin", nullptr, nullptr, &longLine,
         '0'},
        {"tiny listed file is always compressed", "abc", "NOTES.TXT", nullptr, nullptr, &shortLine,
         '1'},
        {"empty file", "", nullptr, nullptr, nullptr, &longLine, '0'},
        {"compressible file", TextBytes(200000), "report.bin", nullptr, nullptr, &longLine, '1'},
        {"incompressible file", RandomBytes(70000, 1), "photo.jpg", nullptr, nullptr, &shortLine,
         '0'},
        {"incompressible listed file", RandomBytes(5000, 2), "data.Xml", nullptr, nullptr,
         &shortLine, '1'},
        {"no file name", TextBytes(5000), nullptr, nullptr, nullptr, &longLine, '1'},
        {"resource fork with type", TextBytes(3000), "a.doc", &fork, "TEXTMSWD", &longLine, '1'},
        {"resource fork without type", RandomBytes(3000, 3), "a.raw", &fork, nullptr, &shortLine,
         '0'},
        // The eight bytes go in as given, NULs and all.
        {"type of four NULs and a creator", RandomBytes(3000, 4), "a.raw", &fork, "\0\0\0\0ttxt",
         &shortLine, '0'},
        {"type with a NUL inside", RandomBytes(3000, 5), "a.raw", &fork, "TE\0Tttxt", &shortLine,
         '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EncodeArgs args;
        args.data = c.data;
        args.fileName = c.fileName;
        args.fork = c.fork;
        args.typeText = c.typeText;
        args.doneLine = *c.doneLine + "\r\n";
        Qvff qvff = Encode(args);
        ASSERT_TRUE(qvff.made);
        const size_t cipherLength = qvff.bytes.size() - qvff::kFrameOverhead;
        EXPECT_EQ(cipherLength % 16, 0u);
        EXPECT_EQ(qvff.bytes[qvff::kCompressedFlagOffset], c.expectedCompressedFlag);
        EXPECT_EQ(qvff.bytes[qvff::kForkFlagOffset], c.fork ? '2' : '_');

        auto decoded = DecodeQvff(qvff.bytes.data(), qvff.bytes.size(), TestKeys().privatePem);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.data, c.data);
        EXPECT_EQ(decoded.doneLine, *c.doneLine);
        if (c.fork) {
            EXPECT_EQ(decoded.fork, *c.fork);
            EXPECT_EQ(decoded.forkType,
                      c.typeText ? std::string(c.typeText, 8) : std::string(8, '\0'));
        }
        if (qvff.bytes.size() > qvff::kCheckerMinimumExclusive) {
            EXPECT_TRUE(Check(qvff.bytes));
        }
    }
}

// The writer stages the payload, deflates it and encrypts the chosen bytes
// in one block it then trims: every size around the edges of that (empty,
// the never-compressed sizes, a cipher block's edges, sizes where the stream
// is dropped or kept, large ones) decodes to exactly what went in, with a key
// block given as the engine gives it.
TEST(QvffWriterTest, RoundTripsEverySizeAroundTheWritersBoundaries) {
    unsigned char key[16];
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<unsigned char>(7 * i + 1);
        iv[i] = static_cast<unsigned char>(200 - i);
    }
    unsigned char* keyBlock = static_cast<unsigned char*>(malloc(32));
    memcpy(keyBlock, key, 16);
    memcpy(keyBlock + 16, iv, 16);
    int32_t keyBlockLength = 32;
    ASSERT_TRUE(QvOpenSSL::QvEncryptWithRSAPubKeyInPlace(&TestKeys().publicPem, &keyBlock,
                                                         &keyBlockLength));
    ASSERT_EQ(keyBlockLength, qvff::kKeyBlockLength);

    const std::string fork = "fork\0bytes"s;
    // "5_line" makes a payload of 16 + data bytes: sizes 0, 15 and 16 put the
    // plain payload on, just under and just over a cipher block's edge. A
    // resource-fork block (its padding of NULs) makes even a small payload
    // worth compressing.
    const std::string line = "5_line";
    struct Case {
        size_t size;
        bool text;
        bool withFork;
        const char* fileName;
        char expectedFlag;
    } cases[] = {
        {0, false, false, nullptr, '0'},       {1, false, false, nullptr, '0'},
        {10, true, false, nullptr, '0'},       {11, false, false, nullptr, '0'},
        {11, true, false, nullptr, '0'},       {15, false, false, "x.txt", '1'},
        {16, false, true, nullptr, '1'},       {17, true, true, "x.bin", '1'},
        {100, true, false, nullptr, '1'},      {100, false, false, nullptr, '0'},
        {4095, true, false, nullptr, '1'},     {4096, false, true, "x.jpg", '0'},
        {4097, false, false, "x.XML", '1'},    {65535, true, true, nullptr, '1'},
        {65536, false, false, nullptr, '0'},   {65537, true, false, nullptr, '1'},
        {1 << 20, false, false, nullptr, '0'}, {(1 << 20) + 1, true, true, "a.doc", '1'},
        {3000000, true, false, nullptr, '1'},
        // Past what the writer stages apart: staged in the qvff block itself.
        {13 << 20, false, true, nullptr, '0'}, {13 << 20, true, false, nullptr, '1'},
        // Deflated in pieces on several threads (given two usable processors).
        {32 << 20, true, false, nullptr, '1'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.text ? " text" : " random") +
                     (c.withFork ? " with fork " : " ") + (c.fileName ? c.fileName : "(no name)"));
        const std::string data =
            c.text ? TextBytes(c.size) : RandomBytes(c.size, static_cast<unsigned>(c.size));
        QvString doneLine(line.c_str());
        QvString name(c.fileName);
        unsigned char* result = nullptr;
        int32_t length = 0;
        QvString sha1;
        ASSERT_TRUE(QvOpenSSL::EncodeFileInRamToQvffFormat(
            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(data.size()),
            c.withFork ? reinterpret_cast<const unsigned char*>(fork.data()) : nullptr,
            c.withFork ? static_cast<int32_t>(fork.size()) : 0, "TEXTttxt", qvfftest::kHostGuid,
            &doneLine, c.fileName ? &name : nullptr, nullptr, key, iv, keyBlock, &result, &length,
            nullptr, &sha1));
        const std::vector<unsigned char> bytes(result, result + length);
        free(result);
        EXPECT_EQ(bytes[qvff::kCompressedFlagOffset], c.expectedFlag);
        EXPECT_EQ(memcmp(bytes.data() + qvff::kKeyBlockOffset, keyBlock, 256), 0);
        EXPECT_EQ(sha1.GetCStr(), Sha1Hex(bytes.data(), bytes.size()));
        const auto decoded = DecodeQvff(bytes.data(), bytes.size(), TestKeys().privatePem);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.doneLine, line);
        EXPECT_TRUE(decoded.data == data) << "the data differs";
        EXPECT_EQ(decoded.fork, c.withFork ? fork : "");
        if (bytes.size() > qvff::kCheckerMinimumExclusive) {
            EXPECT_TRUE(Check(bytes));
        }
    }
    free(keyBlock);
}

TEST(QvffWriterTest, FramesTheQvffExactly) {
    EncodeArgs args;
    args.data = RandomBytes(1000, 4);
    Qvff qvff = Encode(args);
    ASSERT_TRUE(qvff.made);
    const std::vector<unsigned char>& b = qvff.bytes;
    const size_t n = b.size();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "qvff320_");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 32), qvfftest::kHostGuid);
    EXPECT_EQ(std::string(b.begin() + 75, b.begin() + 80), "_n___");
    EXPECT_EQ(std::string(b.end() - 10, b.end() - 4), "qqvend");
    // The CRC is the standard CRC-32 of everything before it, inverted.
    const uint32_t standard = static_cast<uint32_t>(crc32_z(0, b.data(), n - 4));
    const uint32_t stored = b[n - 4] | b[n - 3] << 8 | b[n - 2] << 16 | uint32_t(b[n - 1]) << 24;
    EXPECT_EQ(stored, standard ^ 0xFFFFFFFFu);
    // ... which is the hash tables' CRC of the same bytes.
    EXPECT_EQ(stored, QvHashTable::KeyHash(reinterpret_cast<const char*>(b.data()), n - 4));
    // The SHA-1 text is that of the whole qvff.
    unsigned char digest[20];
    SHA1(b.data(), n, digest);
    char hex[41];
    for (int i = 0; i < 20; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    EXPECT_EQ(qvff.sha1, hex);
}

TEST(QvffWriterTest, TakesHeaderFieldsFromLongVersionFiveDoneLines) {
    DoneLineFields bigVault;
    bigVault.vaultHigh = "0001";
    DoneLineFields shortLine;
    shortLine.length = 213;
    DoneLineFields versionFour;
    versionFour.version = '4';
    struct Case {
        const char* label;
        DoneLineFields fields;
        std::string expected;  // header bytes 32..74
    } cases[] = {
        {"version 5", DoneLineFields{},
         "00000000deadbeef"
         "20260314151617"
         "7"
         "00012"
         "0420815"},
        {"vault of 1,000 or more", bigVault,
         "00000000deadbeef"
         "20260314151617"
         "7"
         "00012"
         "-------"},
        {"213 characters", shortLine,
         "0000000000000000"
         "20140101050607"
         "0"
         "00000"
         "0000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EncodeArgs args;
        args.data = "x";
        args.doneLine = MakeDoneLine(c.fields);
        Qvff qvff = Encode(args);
        ASSERT_TRUE(qvff.made);
        EXPECT_EQ(std::string(qvff.bytes.begin() + 32, qvff.bytes.begin() + 75), c.expected);
    }

    // A version-4 line keeps the last seven date characters at their default.
    std::string v4(150, '.');
    v4[0] = '4';
    v4.replace(8, 16, "abcdefabcdef0123");
    v4.replace(25, 7, "2025111");
    v4[81] = 'T';
    v4.replace(83, 5, "00099");
    v4.replace(89, 7, "1234567");
    EncodeArgs args;
    args.data = "x";
    args.doneLine = v4;
    Qvff qvff = Encode(args);
    ASSERT_TRUE(qvff.made);
    EXPECT_EQ(std::string(qvff.bytes.begin() + 32, qvff.bytes.begin() + 75),
              "abcdefabcdef0123"
              "20251111050607"
              "T"
              "00099"
              "1234567");
}

TEST(QvffWriterTest, LineEndsDoNotChangeThePayload) {
    const std::string line = MakeDoneLine({});
    for (const char* ending : {"", "\n", "\r\n"}) {
        EncodeArgs args;
        args.data = "payload bytes";
        args.doneLine = line + ending;
        Qvff qvff = Encode(args);
        ASSERT_TRUE(qvff.made);
        auto decoded = DecodeQvff(qvff.bytes.data(), qvff.bytes.size(), TestKeys().privatePem);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.doneLine, line);
        EXPECT_EQ(decoded.data, "payload bytes");
    }
}

TEST(QvffWriterTest, CountsBytesSavedOnlyWhenCompressionIsKept) {
    int64_t saved = 5;
    EncodeArgs args;
    args.savedBytes = &saved;
    args.data = RandomBytes(4096, 5);
    ASSERT_TRUE(Encode(args).made);
    EXPECT_EQ(saved, 5);

    args.data = TextBytes(100000);
    Qvff qvff = Encode(args);
    ASSERT_TRUE(qvff.made);
    EXPECT_EQ(qvff.bytes[qvff::kCompressedFlagOffset], '1');
    // Saved = payload - compressed; the payload is the 100,000 bytes after
    // the done line's frame (its count, the line and its NUL).
    const auto decoded = DecodeQvff(qvff.bytes.data(), qvff.bytes.size(), TestKeys().privatePem);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const int64_t payload = qvff::kLengthDigits + 1 + 17 + 1 + 100000;  // "5_short_done_line"
    EXPECT_EQ(saved - 5, payload - static_cast<int64_t>(decoded.clearLength));

    // A listed type is compressed even when that makes it bigger, and that is
    // no saving.
    saved = 0;
    args.fileName = "x.pdf";
    args.data = RandomBytes(4096, 6);
    ASSERT_TRUE(Encode(args).made);
    EXPECT_EQ(saved, 0);
}

TEST(QvffWriterTest, UsesAGivenKeyBlockWithoutThePublicKey) {
    unsigned char key[16];
    unsigned char iv[16];
    unsigned char keyBlock[256];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<unsigned char>(i);
        iv[i] = static_cast<unsigned char>(100 + i);
    }
    for (int i = 0; i < 256; ++i) {
        keyBlock[i] = static_cast<unsigned char>(255 - i);
    }
    QvString line("5_line");
    const unsigned char data[] = "hello";
    unsigned char* result = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(QvOpenSSL::EncodeFileInRamToQvffFormat(
        data, 5, nullptr, 0, nullptr, qvfftest::kHostGuid, &line, nullptr, nullptr, key, iv,
        keyBlock, &result, &length, nullptr, nullptr));
    EXPECT_EQ(memcmp(result + qvff::kKeyBlockOffset, keyBlock, 256), 0);
    // The ciphertext is AES-128-CBC under exactly that key and IV.
    std::string payload = "00000007_5_line";
    payload.push_back('\0');
    payload += "hello";
    unsigned char expected[64];
    int32_t expectedLength = 0;
    ASSERT_TRUE(QvOpenSSL::QvEncryptAES128(
        key, iv, reinterpret_cast<const unsigned char*>(payload.data()),
        static_cast<int32_t>(payload.size()), expected, &expectedLength));
    ASSERT_EQ(length, expectedLength + qvff::kFrameOverhead);
    EXPECT_EQ(memcmp(result + qvff::kCiphertextOffset, expected, expectedLength), 0);
    free(result);
}

bool FailingRandomSource(void*, size_t) {
    return false;
}

TEST(QvffWriterTest, RefusesBadArgumentsAndFailsClosedWithoutRandomBytes) {
    const unsigned char data[] = "0123456789abcdef";
    QvString line("5_line");
    const QvString* pub = &TestKeys().publicPem;
    unsigned char key[16] = {};
    unsigned char block[256] = {};
    struct Case {
        const char* label;
        const unsigned char* data;
        int32_t length;
        const char* hostGuid;
        const QvString* doneLine;
        const QvString* publicKey;
        const unsigned char* key;
        const unsigned char* keyBlock;
    } cases[] = {
        {"no data", nullptr, 4, qvfftest::kHostGuid, &line, pub, nullptr, nullptr},
        {"too big", data, 2147283649, qvfftest::kHostGuid, &line, pub, nullptr, nullptr},
        {"negative length", data, -1, qvfftest::kHostGuid, &line, pub, nullptr, nullptr},
        {"no host GUID", data, 4, nullptr, &line, pub, nullptr, nullptr},
        {"short host GUID", data, 4, "abc", &line, pub, nullptr, nullptr},
        {"no done line", data, 4, qvfftest::kHostGuid, nullptr, pub, nullptr, nullptr},
        {"no key and no public key", data, 4, qvfftest::kHostGuid, &line, nullptr, nullptr,
         nullptr},
        {"key block without key", data, 4, qvfftest::kHostGuid, &line, pub, nullptr, block},
        {"key block without IV", data, 4, qvfftest::kHostGuid, &line, pub, key, block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        unsigned char* result = reinterpret_cast<unsigned char*>(1);
        int32_t length = 99;
        EXPECT_FALSE(QvOpenSSL::EncodeFileInRamToQvffFormat(
            c.data, c.length, nullptr, 0, nullptr, c.hostGuid, c.doneLine, nullptr, c.publicKey,
            c.key, nullptr, c.keyBlock, &result, &length, nullptr, nullptr));
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(length, 0);
    }

    QvSetRandomSourceForTesting(FailingRandomSource);
    unsigned char* result = nullptr;
    int32_t length = 0;
    EXPECT_FALSE(QvOpenSSL::EncodeFileInRamToQvffFormat(
        data, 16, nullptr, 0, nullptr, qvfftest::kHostGuid, &line, nullptr, pub, nullptr, nullptr,
        nullptr, &result, &length, nullptr, nullptr));
    EXPECT_EQ(result, nullptr);
    unsigned char buffer[16];
    EXPECT_FALSE(GenRandomKeyAndIv(buffer, buffer));
    QvSetRandomSourceForTesting(nullptr);
    EXPECT_TRUE(GenRandomKeyAndIv(buffer, buffer));
}

TEST(QvffWriterTest, RefusesAPublicKeyThatIsNotTwoThousandFortyEightBits) {
    // A 1024-bit key gives a 128-byte key block that would not fill the
    // format's 256 bytes.
    EVP_PKEY* small = EVP_RSA_gen(1024);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, small);
    char* pem = nullptr;
    long pemLength = BIO_get_mem_data(bio, &pem);
    QvString smallPem;
    smallPem.Set(pem, static_cast<int32_t>(pemLength));
    BIO_free(bio);
    EVP_PKEY_free(small);

    QvString line("5_line");
    const unsigned char data[] = "abc";
    unsigned char* result = nullptr;
    int32_t length = 0;
    EXPECT_FALSE(QvOpenSSL::EncodeFileInRamToQvffFormat(
        data, 3, nullptr, 0, nullptr, qvfftest::kHostGuid, &line, nullptr, &smallPem, nullptr,
        nullptr, nullptr, &result, &length, nullptr, nullptr));
    EXPECT_EQ(result, nullptr);
}

TEST(QvffCheckerTest, AcceptsWriterOutputAndRefusesEveryTruncationOrAlteredByte) {
    EncodeArgs args;
    args.data = RandomBytes(300, 7);
    Qvff qvff = Encode(args);
    ASSERT_TRUE(qvff.made);
    ASSERT_TRUE(Check(qvff.bytes));
    for (size_t cut = 0; cut < qvff.bytes.size(); ++cut) {
        std::vector<unsigned char> truncated(qvff.bytes.begin(), qvff.bytes.begin() + cut);
        ASSERT_FALSE(Check(truncated)) << "truncated to " << cut;
    }
    for (size_t i = 0; i < qvff.bytes.size(); i += 7) {
        std::vector<unsigned char> altered = qvff.bytes;
        altered[i] ^= 0x20;
        ASSERT_FALSE(Check(altered)) << "byte " << i;
    }
    EXPECT_FALSE(QvVault_CheckSanityQvffFormatInRam(nullptr, 1000));
}

// A frame with the given length whose ciphertext is filler, and its CRC.
std::vector<unsigned char> Frame(size_t length, bool standardCrc) {
    std::vector<unsigned char> b(length, 'c');
    memcpy(b.data(), "qvff32", 6);
    memcpy(b.data() + length - 10, "qqvend", 6);
    uint32_t crc = static_cast<uint32_t>(crc32_z(0, b.data(), length - 4));
    if (!standardCrc) {
        crc ^= 0xFFFFFFFFu;
    }
    for (int i = 0; i < 4; ++i) {
        b[length - 4 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
    return b;
}

TEST(QvffCheckerTest, KnowsItsMinimumAndTheInvertedCrc) {
    EXPECT_FALSE(Check(Frame(466, false)));
    EXPECT_TRUE(Check(Frame(467, false)));
    EXPECT_FALSE(Check(Frame(467, true)));

    // A small file makes a qvff the checker refuses as too short.
    EncodeArgs args;
    args.data = "abcd";
    args.doneLine = "";
    Qvff qvff = Encode(args);
    ASSERT_TRUE(qvff.made);
    EXPECT_EQ(qvff.bytes.size(), 362u);
    EXPECT_FALSE(Check(qvff.bytes));
}

TEST(QvOpenSSLTest, AesPadsToTheNextBlock) {
    unsigned char key[16] = {1};
    unsigned char iv[16] = {2};
    unsigned char input[33] = {};
    unsigned char output[64];
    for (int32_t length : {0, 1, 15, 16, 17, 32}) {
        int32_t outputLength = -1;
        ASSERT_TRUE(QvOpenSSL::QvEncryptAES128(key, iv, input, length, output, &outputLength));
        EXPECT_EQ(outputLength, (length / 16 + 1) * 16) << length;
    }
    int32_t untouched = -7;
    EXPECT_FALSE(QvOpenSSL::QvEncryptAES128(key, iv, input, -1, output, &untouched));
    EXPECT_EQ(untouched, -7);
}

TEST(QvOpenSSLTest, RsaEncryptsWithSubjectPublicKeyInfoOnly) {
    unsigned char* data = static_cast<unsigned char*>(malloc(32));
    memset(data, 0x5a, 32);
    int32_t length = 32;
    ASSERT_TRUE(QvOpenSSL::QvEncryptWithRSAPubKeyInPlace(&TestKeys().publicPem, &data, &length));
    EXPECT_EQ(length, 256);

    // PKCS #1 "RSA PUBLIC KEY" text, garbage and no key at all are refused,
    // and the caller keeps its block and length.
    BIO* in = BIO_new_mem_buf(TestKeys().publicPem.GetCStr(), -1);
    EVP_PKEY* key = PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    OSSL_ENCODER_CTX* encoder =
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
    unsigned char* pem = nullptr;
    size_t pemLength = 0;
    ASSERT_EQ(OSSL_ENCODER_to_data(encoder, &pem, &pemLength), 1);
    QvString pkcs1;
    pkcs1.Set(reinterpret_cast<char*>(pem), static_cast<int32_t>(pemLength));
    ASSERT_TRUE(pkcs1.StartsWith("-----BEGIN RSA PUBLIC KEY-----"));
    OPENSSL_free(pem);
    OSSL_ENCODER_CTX_free(encoder);
    EVP_PKEY_free(key);
    QvString garbage("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    free(data);
    const QvString* refusedKeys[] = {&pkcs1, &garbage, nullptr};
    for (const QvString* refused : refusedKeys) {
        SCOPED_TRACE(refused != nullptr ? refused->GetCStr() : "null");
        QvSandbox sandbox;
        QvLogCapture capture(sandbox);
        // 32 bytes, as the suite encrypts: only the key's form can fail.
        unsigned char* block = static_cast<unsigned char*>(malloc(32));
        memset(block, 0x5a, 32);
        unsigned char* before = block;
        int32_t blockLength = 32;
        EXPECT_FALSE(QvOpenSSL::QvEncryptWithRSAPubKeyInPlace(refused, &block, &blockLength));
        EXPECT_EQ(block, before);
        EXPECT_EQ(blockLength, 32);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 32), std::string(32, 0x5a));
        EXPECT_EQ(capture.CountLines(
                      "ERROR: QvEncryptWithRSAPubKeyInPlace could not PEM_read_bio_RSA_PUBKEY bio"),
                  1)
            << capture.Text();
        free(block);
    }
}

TEST(QvOpenSSLTest, KeyPairNeedsBothOutputs) {
    QvString pub("stale");
    EXPECT_FALSE(QvGenRSAPubPrivKeyPair(&pub, nullptr));
    EXPECT_FALSE(QvGenRSAPubPrivKeyPair(nullptr, &pub));
    EXPECT_TRUE(TestKeys().publicPem.StartsWith("-----BEGIN PUBLIC KEY-----"));
    EXPECT_TRUE(TestKeys().privatePem.StartsWith("-----BEGIN RSA PRIVATE KEY-----"));
}

}  // namespace
