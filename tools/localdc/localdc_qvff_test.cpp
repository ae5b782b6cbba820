/*
 * Builds qvffs with the test encoder, feeds them to the decoder and compares either the recovered
 * parts or the reason of the refusal. The fixture loads the development private key into a fresh
 * decoder for each test, so opened key blocks and host key sources do not carry over from one test
 * to the next. Damage cases patch bytes at fixed offsets of a good qvff and then store a matching
 * CRC, since otherwise the CRC check would answer before the deeper checks are reached. The
 * remaining tests pin down key selection, the line-length boundary of the header rule and the
 * limit on inflation.
 */
#include "localdc_qvff.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "localdc_devkey.h"
#include "localdc_testencoder.h"

// The tables below name only the encoder inputs a case changes; g++ 12 warns
// about the members left to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The fixed seed makes each run see the same bytes, so a failure repeats. Such bytes hardly
// compress.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Rewrites the stored CRC after a test has changed bytes on purpose, so the
// change reaches the checks behind the CRC.
void FixCrc(std::string* qvff) {
    // The sum covers all but the last four bytes, so the string must hold at least four; with
    // fewer the subtraction would wrap around.
    uint32_t crc =
        qvffformat::Crc(reinterpret_cast<const uint8_t*>(qvff->data()), qvff->size() - 4);
    // Low byte first, the order in which Decode reads it back: a CRC of 0x11223344 is stored as 44
    // 33 22 11.
    for (int i = 0; i < 4; ++i)
        (*qvff)[qvff->size() - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

// Makes a new RSA pair and hands out only its public half as PEM. The private half is freed here,
// so a key block sealed with the result matches no key a decoder could hold.
std::string OtherPublicKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text has to be copied before BIO_free.
    std::string pem(data, length);
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

class QvffDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a bad key shows up once,
        // here, and not as a failed decode in each test.
        ASSERT_TRUE(decoder_.LoadPrivateKey(QvLocalDcDevelopmentPrivateKeyPem(), nullptr));
    }

    bool Decode(const std::string& qvff, QvLocalDcQvff* out, QvLocalDcFailure* failure = nullptr) {
        return decoder_.Decode(reinterpret_cast<const uint8_t*>(qvff.data()), qvff.size(), out,
                               failure);
    }

    QvLocalDcQvffDecoder decoder_;
};

TEST(QvffFormatTest, CrcIsStandardCrc32WithoutFinalInversion) {
    // These nine digits are the customary check input of CRC-32, whose standard result is
    // 0xCBF43926. XOR with all ones takes the final inversion back, which leaves 0x340BC6D9.
    const std::string check = "123456789";
    EXPECT_EQ(qvffformat::Crc(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0xCBF43926u ^ 0xFFFFFFFFu);
}

// The encoder uses the public key of qvdeployment.h and the decoder the
// private key kept with the local data centre: every round trip below also
// proves the two halves belong together.
TEST_F(QvffDecoderTest, RecoversOriginalBytesDoneLineAndHeader) {
    QvTestDoneLineFields fields;
    // The header keeps three vault digits and four tome digits: the four digits before "123" are
    // zero, so FieldsOfDoneLine joins "123" and "0042" into "1230042".
    fields.cvt = "0000000000123_t0042";
    fields.chunkType = 'c';
    fields.chunkSequence = "00007";
    const std::string v5 = MakeTestDoneLine(fields);
    // 300003 bytes are more than the 262144 bytes of room InflatePayloadWhole gives so small a
    // compressed input, so this case falls through to the bounded inflation.
    const std::string bigData = std::string(300000, 'z') + "end";
    QvTestDoneLineFields bigFields = fields;
    bigFields.size = static_cast<int64_t>(bigData.size());
    const std::string bigV5 = MakeTestDoneLine(bigFields);
    const std::string forkData = RandomBytes(5000, 3);
    QvTestDoneLineFields forkFields = fields;
    // The declared size counts the data and the resource fork together, here 5000 + 4 for "fork".
    // PayloadLimit adds the 47 bytes of the fork's frame by itself, so they must not be counted
    // here.
    forkFields.size = static_cast<int64_t>(forkData.size()) + 4;
    const std::string forkV5 = MakeTestDoneLine(forkFields);
    QvTestDoneLineFields bigVault = fields;
    // Vault 1123 needs a fourth digit: the four characters compared with "0000" are now "0001",
    // and the header shows dashes.
    bigVault.cvt = "0000000001123_t0042";

    // The wanted header values are written out as literals where possible, so the cases do not
    // merely repeat the decoder's own slicing of the line. Short lines such as "x" must leave the
    // defaults in the header, and wantDoneLine is the line without its line end.
    struct Case {
        const char* name;
        QvTestQvffInput input;
        std::string wantDoneLine;
        std::string wantFileId, wantDateTime, wantSequence, wantVaultTome;
        char wantChunkType;
    } cases[] = {
        {"short line keeps the defaults",
         {.data = "abc", .doneLine = "3 short line\n"},
         "3 short line",
         "0000000000000000",
         "20140101050607",
         "00000",
         "0000000",
         '0'},
        {"empty done line",
         {.data = "", .doneLine = ""},
         "",
         "0000000000000000",
         "20140101050607",
         "00000",
         "0000000",
         '0'},
        {"version-5 line with CR LF fills the header",
         {.data = RandomBytes(100000, 1), .doneLine = v5 + "\r\n"},
         v5,
         fields.fileId,
         "20260305141516",
         "00007",
         "1230042",
         'c'},
        {"vault of 1000 or more gives dashes",
         {.data = "x", .doneLine = MakeTestDoneLine(bigVault)},
         MakeTestDoneLine(bigVault),
         fields.fileId,
         "20260305141516",
         "00007",
         "-------",
         'c'},
        {"compressed payload",
         {.data = bigData, .doneLine = bigV5, .compress = true},
         bigV5,
         fields.fileId,
         "20260305141516",
         "00007",
         "1230042",
         'c'},
        {"resource fork",
         {.data = "data fork",
          .doneLine = "x",
          .resourceFork = RandomBytes(12, 2),
          .resourceForkType = "TEXTttxt"},
         "x",
         "0000000000000000",
         "20140101050607",
         "00000",
         "0000000",
         '0'},
        {"compressed resource fork",
         {.data = forkData, .doneLine = forkV5, .compress = true, .resourceFork = "fork"},
         forkV5,
         fields.fileId,
         "20260305141516",
         "00007",
         "1230042",
         'c'},
        {"compressed with a line that declares no size",
         {.data = RandomBytes(5000, 4), .doneLine = "x", .compress = true},
         "x",
         "0000000000000000",
         "20140101050607",
         "00000",
         "0000000",
         '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string qvff = MakeTestQvff(c.input);
        ASSERT_FALSE(qvff.empty());
        QvLocalDcQvff out;
        QvLocalDcFailure failure;
        // An ASSERT leaves the whole test, so the cases after a failed one do not run; out would
        // hold nothing worth comparing.
        ASSERT_TRUE(Decode(qvff, &out, &failure)) << failure.reason << ": " << failure.detail;
        EXPECT_EQ(out.Data(), c.input.data);
        EXPECT_EQ(out.doneLine, c.wantDoneLine);
        EXPECT_EQ(out.hostGuid, c.input.hostGuid);
        EXPECT_EQ(out.compressed, c.input.compress);
        EXPECT_EQ(out.hasResourceFork, !c.input.resourceFork.empty());
        // Without a fork the offset and length stay 0, so ResourceFork() is an empty view and
        // equals the empty input.
        EXPECT_EQ(out.ResourceFork(), c.input.resourceFork);
        if (!c.input.resourceFork.empty()) {
            // The type field takes 8 bytes in the frame even when the case names none; it then
            // reads back as eight NULs.
            std::string type =
                c.input.resourceForkType.empty() ? std::string(8, '\0') : c.input.resourceForkType;
            EXPECT_EQ(out.resourceForkType, type);
        }
        EXPECT_EQ(out.fileId, c.wantFileId);
        EXPECT_EQ(out.dateTime, c.wantDateTime);
        EXPECT_EQ(out.chunkType, c.wantChunkType);
        EXPECT_EQ(out.chunkSequence, c.wantSequence);
        EXPECT_EQ(out.vaultTome, c.wantVaultTome);
    }
}

TEST_F(QvffDecoderTest, RefusesDamagedFilesWithTheReasonThatFits) {
    const std::string v5 = MakeTestDoneLine({});
    const std::string good = MakeTestQvff({.data = RandomBytes(2000, 4), .doneLine = v5});
    ASSERT_FALSE(good.empty());
    const size_t cipher = qvffformat::kCiphertextOffset;
    // Each case names the first check that should stop it. Decode tests length, markers, CRC,
    // block alignment and header flags, then key block, padding, payload and header fields, so a
    // case must leave all earlier checks satisfied. "cut short" keeps 361 bytes, one fewer than
    // the least accepted: 346 of overhead plus one 16-byte block.
    struct Case {
        const char* name;
        std::function<std::string()> make;
        const char* reason;
    } cases[] = {
        {"one flipped ciphertext bit",
         [&] {
             std::string q = good;
             // The CRC is deliberately left stale here, as it is the check under test.
             q[cipher + 40] ^= 1;
             return q;
         },
         "crc_failed"},
        {"standard CRC-32 stored instead",
         [&] {
             std::string q = good;
             // zlib's crc32 applies the final inversion, so this value is the complement of the
             // one the format stores and differs from it in all 32 bits.
             uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(q.data()), q.size() - 4);
             for (int i = 0; i < 4; ++i)
                 q[q.size() - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
             return q;
         },
         "crc_failed"},
        {"cut short", [&] { return good.substr(0, 361); }, "bad_qvff_format"},
        {"tail cut off",
         [&] {
             // Drops the 10-byte trailer and the last 6 ciphertext bytes, then puts the trailer
             // back. Both markers and the CRC are then right, and only the ciphertext length, no
             // longer a multiple of 16, is wrong.
             std::string q = good.substr(0, good.size() - 16);
             q += good.substr(good.size() - 10);
             FixCrc(&q);
             return q;
         },
         "bad_qvff_format"},
        {"no head marker",
         [&] {
             std::string q = good;
             q[0] = 'Q';
             FixCrc(&q);
             return q;
         },
         "bad_qvff_format"},
        {"no tail marker",
         [&] {
             std::string q = good;
             // The trailer is 10 bytes long, so this is the first character of the tail marker.
             q[q.size() - 10] = 'Q';
             FixCrc(&q);
             return q;
         },
         "bad_qvff_format"},
        {"bad compression flag",
         [&] {
             std::string q = good;
             q[6] = '7';
             FixCrc(&q);
             return q;
         },
         "bad_qvff_format"},
        {"key block damaged",
         [&] {
             std::string q = good;
             // The key block spans bytes 80 to 335, so this hits its byte 20.
             q[100] ^= 0x55;
             FixCrc(&q);
             return q;
         },
         "key_block_failed"},
        {"for another key",
         [&] {
             // The encoder makes this file whole with a right CRC, so no FixCrc is needed; only
             // the key block cannot be opened.
             std::string q =
                 MakeTestQvff({.data = "x", .doneLine = v5, .publicKeyPem = OtherPublicKey()});
             return q;
         },
         "key_block_failed"},
        {"padding damaged",
         [&] {
             // In CBC the last plaintext block is XORed with the block
             // before it: setting the top bit of that block's last byte
             // turns the padding length into 0x81 or more, never valid.
             std::string q = good;
             // Counts back over the 10-byte trailer and the final 16-byte block to the last byte
             // of the block before it.
             q[q.size() - 10 - 16 - 1] ^= 0x80;
             FixCrc(&q);
             return q;
         },
         "decrypt_failed"},
        {"first block damaged",
         [&] {
             std::string q = good;
             // Garbles the first 16 plaintext bytes, where the done line's length stands. The
             // padding at the far end is untouched, so decryption succeeds and ParsePayload is the
             // one to refuse.
             q[cipher] ^= 0x55;
             FixCrc(&q);
             return q;
         },
         "bad_payload"},
        {"claims compression it lacks",
         [&] {
             std::string q = good;
             // The plaintext begins with the length digits, and '0' (0x30) cannot begin a zlib
             // stream, so both inflation paths turn it down.
             q[6] = '1';
             FixCrc(&q);
             return q;
         },
         "decompress_failed"},
        {"claims a resource fork it lacks",
         [&] {
             std::string q = good;
             // ParsePayload now expects a fork length and "_" right after the done line's NUL, but
             // finds the random file bytes.
             q[7] = '2';
             FixCrc(&q);
             return q;
         },
         "bad_payload"},
        {"header file id differs from the done line",
         [&] {
             std::string q = good;
             // Byte 40 lies in the file id at 32 to 47. Choosing between '8' and '9' guarantees a
             // changed character whatever stood there.
             q[40] = q[40] == '9' ? '8' : '9';
             FixCrc(&q);
             return q;
         },
         "header_mismatch"},
        {"header date differs from the done line",
         [&] {
             std::string q = good;
             // The last digit of the seconds: the date and time take bytes 48 to 61.
             q[61] = q[61] == '9' ? '8' : '9';
             FixCrc(&q);
             return q;
         },
         "header_mismatch"},
    };
    for (const Case& c : cases) {
        QvLocalDcQvff out;
        QvLocalDcFailure failure;
        // EXPECT lets the remaining cases run after a failure, and the file is built only here,
        // inside its own case.
        EXPECT_FALSE(Decode(c.make(), &out, &failure)) << c.name;
        EXPECT_EQ(failure.reason, c.reason) << c.name << ": " << failure.detail;
    }
}

// A key block opened once is remembered, but only that block: a block that
// differs in one byte must still be opened, and refused.
TEST_F(QvffDecoderTest, KeyBlockOpenedBeforeOpensAgainAndADamagedOneStillFails) {
    const std::string line = MakeTestDoneLine({});
    const std::string good = MakeTestQvff({.data = RandomBytes(3000, 9), .doneLine = line});
    ASSERT_FALSE(good.empty());
    QvLocalDcQvff first;
    QvLocalDcQvff again;
    ASSERT_TRUE(Decode(good, &first));
    // The second decode finds the 256-byte block in the key's map of opened blocks and copies the
    // key and IV from there, without an RSA step.
    ASSERT_TRUE(Decode(good, &again));
    EXPECT_EQ(first.Payload(), again.Payload());

    // The first and last byte of the key block (80 and 335), so a lookup that compared only part
    // of the block would be noticed.
    for (size_t at : {size_t{qvffformat::kHeaderSize}, size_t{qvffformat::kHeaderSize} + 255}) {
        std::string damaged = good;
        damaged[at] ^= 0x01;
        FixCrc(&damaged);
        QvLocalDcQvff out;
        QvLocalDcFailure failure;
        EXPECT_FALSE(Decode(damaged, &out, &failure)) << at;
        EXPECT_EQ(failure.reason, "key_block_failed") << at;
    }
}

// A computer registered with a key pair of its own encrypts for its own
// public key: its uploads open with the private key it gave, any other
// computer's still with the data centre's.
TEST_F(QvffDecoderTest, AComputersUploadsOpenWithTheKeyItGave) {
    EVP_PKEY* pair = EVP_RSA_gen(2048);
    ASSERT_NE(pair, nullptr);
    auto pemOf = [&](bool privateHalf) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (privateHalf) {
            // With no cipher given the PEM is written unencrypted, as the decoder reads it without
            // a password.
            PEM_write_bio_PrivateKey(bio, pair, nullptr, nullptr, 0, nullptr, nullptr);
        } else {
            PEM_write_bio_PUBKEY(bio, pair);
        }
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, length);
        BIO_free(bio);
        return pem;
    };
    const std::string privatePem = pemOf(true);
    const std::string publicPem = pemOf(false);
    EVP_PKEY_free(pair);
    // Exactly 24 characters, the width of the header field that Decode passes to the key source.
    const std::string own = "ownkey0123456789abcdefAB";
    // The source refers to locals of this test, so it may be called only while the body runs. An
    // empty answer makes KeyFor fall back to the data centre's key.
    decoder_.SetHostKeySource(
        [&](const std::string& hguid) { return hguid == own ? privatePem : std::string(); });

    const std::string line = MakeTestDoneLine({});
    QvLocalDcQvff out;
    QvLocalDcFailure failure;
    EXPECT_TRUE(
        Decode(MakeTestQvff(
                   {.data = "mine", .doneLine = line, .hostGuid = own, .publicKeyPem = publicPem}),
               &out, &failure))
        << failure.detail;
    EXPECT_EQ(out.Data(), "mine");
    EXPECT_TRUE(Decode(MakeTestQvff({.data = "theirs", .doneLine = line}), &out));
    EXPECT_EQ(out.Data(), "theirs");
    // Encrypted for the data centre while the computer has a key of its own.
    EXPECT_FALSE(
        Decode(MakeTestQvff({.data = "x", .doneLine = line, .hostGuid = own}), &out, &failure));
    // KeyFor settles on one key, and Decode does not try the data centre's after the computer's
    // own has failed.
    EXPECT_EQ(failure.reason, "key_block_failed");
}

// The suite's writer takes the header fields from a version-5 line longer
// than 213 characters counted with its line end, strips only "\r\n" or
// "\n", and may compress any payload; the data centre must accept every
// such qvff however the line ends.
TEST_F(QvffDecoderTest, AcceptsTheSuiteWritersQvffForEveryLineLengthAndEnd) {
    const std::string data = "a small file that compresses";
    QvTestDoneLineFields fields;
    fields.size = static_cast<int64_t>(data.size());
    const std::string full = MakeTestDoneLine(fields);
    const struct {
        std::string text;
        const char* name;
    } ends[] = {{"", "no line end"}, {"\n", "LF"}, {"\r\n", "CR LF"}, {"\r", "a lone CR"}};
    // Lengths on both sides of the 213-character limit: 211 stays within it even with CR LF, while
    // 212 passes it only with CR LF (214) and 213 with any end. A payload line of 212 or 213
    // characters no longer shows which it was, so the decoder has to accept both header forms.
    for (size_t length : {211, 212, 213, 214, 240}) {
        for (const auto& end : ends) {
            // A line cut to 214 characters or fewer has lost its size, which starts at index 215
            // or later, so a compressed payload falls under the limit for undeclared sizes.
            const std::string line = full.substr(0, length);
            SCOPED_TRACE(std::to_string(length) + " characters and " + end.name);
            const std::string qvff = MakeSuiteQvff(data, line + end.text);
            ASSERT_FALSE(qvff.empty());
            QvLocalDcQvff out;
            QvLocalDcFailure failure;
            if (!Decode(qvff, &out, &failure)) {
                ADD_FAILURE() << failure.reason << ": " << failure.detail;
                continue;
            }
            // A lone CR is not a line end to the writer; it stays in the done line and counts
            // towards its length.
            EXPECT_EQ(out.doneLine, end.text == "\r" ? line + "\r" : line);
            EXPECT_EQ(out.Data(), data);
            // States the writer's rule with the line end counted: 212 + LF is 213 and keeps the
            // defaults, 212 + CR LF is 214 and takes the fields.
            const bool fieldsFromLine = line.size() + end.text.size() > 213;
            EXPECT_EQ(out.fileId, fieldsFromLine ? fields.fileId : "0000000000000000");
        }
    }
}

// A small upload must not make the data centre hold a large file: a
// compressed payload inflates only as far as its done line's byte count.
TEST_F(QvffDecoderTest, RefusesAPayloadThatInflatesBeyondItsDeclaredSize) {
    const std::string zeros(4 * 1024 * 1024, '\0');
    QvTestDoneLineFields truthful, understated;
    truthful.size = static_cast<int64_t>(zeros.size());
    understated.size = 1000;
    // A payload that inflates less steeply than zeros, at and one byte past
    // its declared size.
    std::string text;
    // Stops just past 200000 bytes, so that the payload fits the 262144 bytes of room that
    // InflatePayloadWhole offers at least. The 4 MiB of zeros do not fit and go through the
    // bounded inflation, so accepted cases cover both paths.
    for (int i = 0; text.size() < 200000; ++i)
        text += std::to_string(i * 7919 % 100003) + (i % 3 == 0 ? " words\n" : " ");
    QvTestDoneLineFields exact, oneShort;
    exact.size = static_cast<int64_t>(text.size());
    // The payload is now one byte over its limit; the bounded inflation asks for limit + 1 bytes
    // precisely to see that byte.
    oneShort.size = exact.size - 1;
    // In the last case the data alone fills the 16 MiB allowed without a declared size; the 9-byte
    // prefix, "x" and the NUL carry the payload 11 bytes beyond it.
    struct Case {
        const char* name;
        QvTestQvffInput input;
        bool accepted;
    } cases[] = {
        {"declared size", {.data = zeros, .doneLine = MakeTestDoneLine(truthful)}, true},
        {"understated size", {.data = zeros, .doneLine = MakeTestDoneLine(understated)}, false},
        {"text of its declared size", {.data = text, .doneLine = MakeTestDoneLine(exact)}, true},
        {"text one byte beyond its declared size",
         {.data = text, .doneLine = MakeTestDoneLine(oneShort)},
         false},
        {"understated size with a resource fork",
         {.data = zeros, .doneLine = MakeTestDoneLine(understated), .resourceFork = "fork"},
         false},
        {"no declared size, small payload", {.data = zeros, .doneLine = "x"}, true},
        {"no declared size, large payload",
         {.data = std::string(qvffformat::kUndeclaredSizePayloadLimit, '\0'), .doneLine = "x"},
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.input.compress = true;
        const std::string qvff = MakeTestQvff(c.input);
        ASSERT_FALSE(qvff.empty());
        // Keeps the premise true: the upload itself is small, so a refusal cannot come from its
        // own size.
        ASSERT_LT(qvff.size(), 100000u);
        QvLocalDcQvff out;
        QvLocalDcFailure failure;
        EXPECT_EQ(Decode(qvff, &out, &failure), c.accepted) << failure.detail;
        // A refusal by the one-call inflation leaves failure untouched, so after a success the
        // reason must still be empty.
        EXPECT_EQ(failure.reason, c.accepted ? "" : "decompress_failed");
        if (c.accepted) {
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print strings of several
            // megabytes on a mismatch.
            EXPECT_TRUE(out.Data() == c.input.data);
        }
    }
}

TEST_F(QvffDecoderTest, LoadPrivateKeyRefusesTextWithoutRsaKey) {
    // A decoder of its own, as the fixture's already holds a key and could open the file below.
    QvLocalDcQvffDecoder decoder;
    std::string error;
    EXPECT_FALSE(decoder.LoadPrivateKey(
        "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", &error));
    EXPECT_FALSE(error.empty());
    QvLocalDcQvff out;
    QvLocalDcFailure failure;
    std::string qvff = MakeTestQvff({.data = "x", .doneLine = "x"});
    // A refused PEM text leaves no key behind, so KeyFor returns null and Decode must refuse a
    // well-formed qvff instead of using that pointer.
    EXPECT_FALSE(
        decoder.Decode(reinterpret_cast<const uint8_t*>(qvff.data()), qvff.size(), &out, &failure));
}

}  // namespace
