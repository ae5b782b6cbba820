/*
 * Checks the hash and text helpers of QvUtil through their public functions, mostly with tables of
 * inputs and expected texts. Outputs often start with a marker such as "stale", a non-null pointer
 * or -1, so that a function which fails to reset them is noticed. Functions that use random values
 * are checked by range, length and round trip, not by exact text. Buffers returned through a
 * pointer belong to the test, which frees them. The logging test runs its calls under a log
 * capture and counts the lines they leave.
 */
#include "text/qvutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

// Builds the string from the stored length, so text after an embedded NUL takes part in the
// comparison.
std::string Str(const QvString& s) {
    return std::string(s.GetCStr(), static_cast<size_t>(s.GetLength()));
}

// Builds the result from the returned count, because the encoder writes no closing NUL, and frees
// the encoder's buffer after copying it.
std::string Base64(const std::string& input) {
    char* text = nullptr;
    // Starts at -1 so that a count left unset cannot pass for an empty result.
    int count = -1;
    EXPECT_TRUE(QvUtil::Base64Encode(input.data(), static_cast<int>(input.size()), &text, &count));
    std::string result(text, static_cast<size_t>(count));
    std::free(text);
    return result;
}

}  // namespace

// Nineteen groups of 3 bytes are 57 bytes and make 76 characters; the newline comes after them.
TEST(QvUtilTextTest, Base64BreaksLinesAfterEveryNineteenFullGroups) {
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("abc"), "YWJj");
    EXPECT_EQ(Base64("ab"), "YWI=");
    EXPECT_EQ(Base64("a"), "YQ==");
    // High bytes must be shifted as unsigned values. ff fe fd splits into the indexes 63, 63, 59
    // and 61, which also reaches the last letter of the alphabet.
    EXPECT_EQ(Base64("\xff\xfe\xfd"), "//79");
    std::string full(57, 'x');
    std::string encoded = Base64(full);
    // A full line gets its newline even when no data follows: 76 + 1 = 77.
    ASSERT_EQ(encoded.size(), 77u);
    EXPECT_EQ(encoded.back(), '\n');
    EXPECT_EQ(encoded.find('\n'), 76u);
    encoded = Base64(full + "y");
    // The 58th byte adds a padded group of 4 characters after the newline, 77 + 4 = 81, and no
    // second newline, as that group is not a full one.
    ASSERT_EQ(encoded.size(), 81u);
    EXPECT_EQ(encoded.substr(76), "\neQ==");
    std::string twoLines = Base64(std::string(114, 'x'));
    // Two full lines of 77 characters each, with the newlines at 76 and 153.
    EXPECT_EQ(twoLines.size(), 154u);
    EXPECT_EQ(twoLines[76], '\n');
    EXPECT_EQ(twoLines[153], '\n');
}

// The table covers the three outcomes: a space becomes a plus sign, control bytes, high bytes and
// reserved characters become lower-case percent codes, and the rest passes unchanged, 0x7F
// included.
TEST(QvUtilTextTest, UrlEncodingKeepsOnlyTheUnreservedBytes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b", "a+b"},
        {"&", "%26"},
        {"~", "%7e"},
        {"\xE9", "%e9"},
        {"\x01", "%01"},
        {"*-._!'\x7F", "*-._!'\x7F"},
        {"?<>+\"/\\%$,:;=@#[]^{}|`()",
         "%3f%3c%3e%2b%22%2f%5c%25%24%2c%3a%3b%3d%40%23%5b%5d%5e%7b%7d%7c%60%28%29"},
        {"AZaz09", "AZaz09"},
    };
    for (const Case& c : cases) {
        QvString out("stale");
        QvUtil::UrlEncode(c.in, &out);
        EXPECT_EQ(Str(out), c.out) << c.in;
    }
    QvString untouched("keep");
    // A null input returns before the output is cleared, so the earlier text must survive.
    QvUtil::UrlEncode(nullptr, &untouched);
    EXPECT_EQ(Str(untouched), "keep");
}

// A percent sign cut off by the end of the text stops the decoding, while a complete pair that is
// not hex is dropped and decoding goes on, so "a%zzb" gives "ab". The %00 case needs an expected
// string with an explicit length, as a plain literal would end at the NUL.
TEST(QvUtilTextTest, UrlDecodingKeepsWhatItDecodedBeforeAFault) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a+b%2Fc", "a b/c"},
        {"%41%4a%4A", "AJJ"},
        {"abc%", "abc"},
        {"abc%4", "abc"},
        {"a%zzb", "ab"},
        {"x%00y", std::string("x\0y", 3)},
        {"", ""},
    };
    for (const Case& c : cases) {
        QvString out("stale");
        QvUtil::UrlDecode(c.in, &out);
        EXPECT_EQ(Str(out), c.out) << c.in;
    }
}

// Control bytes without a short escape come out as a percent code, so 0x01 gives %01. The two
// UTF-8 bytes at the end must pass unchanged.
TEST(QvUtilTextTest, JsonEscapingUsesPercentForOtherControlBytes) {
    QvString out;
    QvUtil::JsonEscape("a\t/\x01\"\\\n\r\f\b\xC3\xA9", &out);
    EXPECT_EQ(Str(out), "a\\t\\/%01\\\"\\\\\\n\\r\\f\\b\xC3\xA9");
}

TEST(QvUtilTextTest, HexRoundTripsAndRefusesBadText) {
    QvString hex;
    const unsigned char bytes[] = {0x00, 0x0a, 0xff, 0x7f};
    QvUtil::HexEncode(bytes, 4, &hex);
    EXPECT_EQ(Str(hex), "000aff7f");
    // Null bytes with a positive count must still clear the text left by the call before.
    QvUtil::HexEncode(nullptr, 4, &hex);
    EXPECT_EQ(Str(hex), "");
    QvString withNul;
    // The explicit length keeps the NUL inside the string, and the encoder must write it as 00.
    withNul.Set("a\0b", 3);
    QvUtil::HexEncodeQvString(&withNul, &hex);
    EXPECT_EQ(Str(hex), "610062");

    struct Case {
        const char* hex;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},    {"0aFF", true, "\x0a\xff"}, {"abc", false, ""},
        {"zz", false, ""}, {"0g", false, ""},
    };
    for (const Case& c : cases) {
        // Both outputs start with values that a failing call has to replace with null and 0.
        unsigned char* decoded = reinterpret_cast<unsigned char*>(1);
        int count = -1;
        EXPECT_EQ(QvUtil::HexDecode(c.hex, &decoded, &count), c.ok) << c.hex;
        if (c.ok) {
            // An empty text is a success with a real buffer and a count of 0, so null marks
            // failure only.
            ASSERT_NE(decoded, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), static_cast<size_t>(count)),
                      c.bytes);
            // The decoder puts a NUL after the data and leaves it out of the count.
            EXPECT_EQ(decoded[count], 0);
            std::free(decoded);
        } else {
            EXPECT_EQ(decoded, nullptr);
            EXPECT_EQ(count, 0);
        }
        QvString out("stale");
        EXPECT_EQ(QvUtil::HexDecodeToQvString(c.hex, &out), c.ok);
        EXPECT_EQ(Str(out), c.bytes);
    }
}

// c2 92 is the UTF-8 form of the single character U+0092, so two bytes turn into one underscore.
// The accented letter must stay, and without a replacement the result is false.
TEST(QvUtilTextTest, UnsafeCharactersBecomeUnderscores) {
    struct Case {
        std::string in;
        bool replaced;
        std::string out;
    } cases[] = {
        {"Bob's Wi-Fi", true, "Bob_s Wi-Fi"},
        {"a\"b`c\td", true, "a_b_c_d"},
        {"x\xC2\x92y", true, "x_y"},
        {"Caf\xC3\xA9 Net", false, "Caf\xC3\xA9 Net"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        QvString text;
        text.Set(c.in.data(), static_cast<int32_t>(c.in.size()));
        EXPECT_EQ(QvUtil::ReplaceUnsafeCharsWithUnderscore(&text), c.replaced) << c.in;
        EXPECT_EQ(Str(text), c.out) << c.in;
    }
}

// The ampersands that the escapes bring in must not be escaped again.
TEST(QvUtilTextTest, XmlEscapingWritesTheFiveEntities) {
    EXPECT_EQ(XmlEscapeStdString("a\"b&c'd<e>f"), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
}

TEST(QvUtilHashTest, Sha1TextsMatchKnownDigests) {
    QvString hex;
    QvUtil::Sha1HexOfBuffer("abc", 3, &hex);
    EXPECT_EQ(Str(hex), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Zero and negative lengths must both give the SHA-1 of no bytes, although the pointer is
    // valid.
    QvUtil::Sha1HexOfBuffer("abc", 0, &hex);
    EXPECT_EQ(Str(hex), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    QvUtil::Sha1HexOfBuffer("abc", -5, &hex);
    EXPECT_EQ(Str(hex), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    std::string large(100000, 'q');
    QvString whole;
    QvString pieces;
    QvUtil::Sha1HexOfLargeBuffer(large.data(), &whole, static_cast<int64_t>(large.size()));
    // The pieces are 60,000 and 40,000 bytes of the same letter, so joined they equal the whole
    // buffer of 100,000.
    QvUtil::Sha1HexOfBufferWithSuffix(large.data(), 60000, large.data(), 40000, nullptr, &pieces);
    EXPECT_EQ(Str(whole), Str(pieces));

    QvString plain;
    QvUtil::Sha1HexOfBufferWithSuffix("abc", 3, nullptr, 0, nullptr, &plain);
    EXPECT_EQ(Str(plain), "a9993e364706816aba3e25717850c26c9cd0d89d");
    QvString suffixed;
    QvString joined;
    QvUtil::Sha1HexOfBufferWithSuffix("ab", 2, "cd", 2, "12345678", &suffixed);
    QvUtil::Sha1HexOfBuffer("abcd12345678", 12, &joined);
    EXPECT_EQ(Str(suffixed), Str(joined));

    unsigned char digest[20];
    Sha1OfBuffer("abc", 3, digest);
    // The first and last raw bytes must agree with the hex digest above, which begins with a9 and
    // ends with 9d.
    EXPECT_EQ(digest[0], 0xa9);
    EXPECT_EQ(digest[19], 0x9d);
}

TEST(QvUtilHashTest, SanityCodeIsFourHexCharactersOfTheSha1) {
    QvString code;
    QvString empty;
    QvUtil::MakeQvSanityCode(&empty, &code);
    // SHA-1 of nothing begins da39a3ee: its 2nd, 4th, 6th and 8th characters.
    EXPECT_EQ(Str(code), "a93e");
    QvString text("hguid-1234");
    QvUtil::MakeQvSanityCode(&text, &code);
    ASSERT_EQ(code.GetLength(), 4);
    // Only the form is checked here: four lower-case hex characters.
    EXPECT_EQ(std::string(code.GetCStr()).find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Covers a range that crosses zero, a range of one value, and one wider than the generator, where
// the 15-bit draw keeps the result at 32,767 or less.
TEST(QvUtilHashTest, RandomValuesStayInTheirRange) {
    for (int i = 0; i < 200; ++i) {
        int value = QvUtil::RandomIntInRange(-3, 4);
        EXPECT_GE(value, -3);
        EXPECT_LE(value, 4);
        EXPECT_EQ(QvUtil::RandomIntInRange(7, 7), 7);
        EXPECT_LE(QvUtil::RandomIntInRange(0, 1000000), 32767);
    }
    QvString hex;
    QvUtil::RandomHexString(32, &hex);
    EXPECT_EQ(hex.GetLength(), 32);
    EXPECT_EQ(std::string(hex.GetCStr()).find_first_not_of("0123456789abcdef"), std::string::npos);
    // A negative count must empty the string that still holds the 32 characters.
    QvUtil::RandomHexString(-1, &hex);
    EXPECT_TRUE(hex.IsEmpty());
}

TEST(QvUtilHashTest, HostGuidCarriesItsTimeInTheEvenPositions) {
    EXPECT_EQ(GetGmtMillisEmbeddedInHguid("0x0x0x0x0x0x0x0x0x0x0x0x"), 0);
    // Positions 0 and 2 hold "0a", the lowest byte, hence 10. The two lines after it have 23 and
    // 25 characters and are refused for their length.
    EXPECT_EQ(GetGmtMillisEmbeddedInHguid("0_a_0_0_0_0_0_0_0_0_0_0_"), 10);
    EXPECT_EQ(GetGmtMillisEmbeddedInHguid("0_a_0_0_0_0_0_0_0_0_0_0"), 0);
    EXPECT_EQ(GetGmtMillisEmbeddedInHguid("0_a_0_0_0_0_0_0_0_0_0_0__"), 0);
    EXPECT_EQ(GetGmtMillisEmbeddedInHguid(nullptr), 0);
    // 1709210096000 = 0x018DF4DC5180, written little-endian: 80 51 dc f4 8d 01.
    EXPECT_EQ(GetGmtMillisEmbeddedInHguid("8z0z5z1zdzczfz4z8zdz0z1z"), 1709210096000LL);
}

TEST(QvUtilHashTest, MethodBRoundTripsAndDiffersEachTime) {
    // The values cover no data, an embedded NUL, and 300 bytes of 0xff, which wrap the table index
    // and run past position 256.
    const std::string values[] = {"", "x", std::string("with\0nul", 8), std::string(300, '\xff'),
                                  "C:\\Users\\ann"};
    for (const std::string& value : values) {
        QvString first;
        QvString second;
        QvUtil::QvEncryptMethodB(value.data(), static_cast<int32_t>(value.size()), &first);
        QvUtil::QvEncryptMethodB(value.data(), static_cast<int32_t>(value.size()), &second);
        // Fifteen bytes of padding and two hex characters per byte: the empty value gives 30
        // characters, the 300-byte value 630.
        EXPECT_EQ(first.GetLength(), static_cast<int32_t>(2 * (value.size() + 15)));
        unsigned char* decoded = nullptr;
        int32_t length = -1;
        ASSERT_TRUE(QvUtil::QvDecryptMethodB(&first, &decoded, &length));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), static_cast<size_t>(length)),
                  value);
        EXPECT_EQ(decoded[length], 0);
        std::free(decoded);
        if (!value.empty()) {
            ASSERT_TRUE(QvUtil::QvDecryptMethodB(&second, &decoded, &length));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), static_cast<size_t>(length)),
                      value);
            std::free(decoded);
        }
    }
    // Fifteen identical inputs still make distinct texts (the random padding).
    std::set<std::string> texts;
    for (int i = 0; i < 15; ++i) {
        QvString text;
        QvUtil::QvEncryptMethodB("same", 4, &text);
        texts.insert(Str(text));
    }
    // Asks only for more than one distinct text, since single random draws may coincide.
    EXPECT_GT(texts.size(), 1u);
}

TEST(QvUtilHashTest, MethodBRefusesTextsThatAreTooShortOrNotHex) {
    // The 28-digit text is valid hex but gives only 14 bytes, one fewer than the padding alone
    // needs. The others have an odd length, no bytes at all, or no hex digits.
    for (const char* text : {"abc", "0123456789012345678901234567", "", "zz"}) {
        QvString input(text);
        unsigned char* decoded = reinterpret_cast<unsigned char*>(1);
        int32_t length = -1;
        EXPECT_FALSE(QvUtil::QvDecryptMethodB(&input, &decoded, &length)) << text;
        EXPECT_EQ(decoded, nullptr);
        EXPECT_EQ(length, 0);
    }
    // Null outputs must be refused before anything is written through them.
    EXPECT_FALSE(QvUtil::QvDecryptMethodB(nullptr, nullptr, nullptr));
}

TEST(QvUtilTextTest, DecodingFaultsAreLoggedWithTheSystemTexts) {
    QvSandbox sandbox;
    // The capture has to exist before the calls below for their lines to be counted.
    QvLogCapture capture(sandbox);
    QvString out;
    QvUtil::UrlDecode("abc%", &out);
    QvUtil::UrlDecode("abc%4", &out);
    QvUtil::UrlDecode("a%zzb", &out);
    unsigned char* bytes = nullptr;
    int count = 0;
    QvUtil::HexDecode("abc", &bytes, &count);
    // Both failing HexDecode calls leave bytes null, so there is nothing to free before the
    // pointer is used again.
    QvUtil::HexDecode("zz", &bytes, &count);
    // Valid hex for two bytes, so the failure comes from the length check and not from HexDecode.
    QvString shortText("0011");
    int32_t length = 0;
    QvUtil::QvDecryptMethodB(&shortText, &bytes, &length);
    QvUtil::QvEncryptMethodB("x", 1, nullptr);
    EXPECT_EQ(capture.CountLines("ERROR in QvUtil::UrlDecode, trailing % at end of string"), 1);
    EXPECT_EQ(capture.CountLines("ERROR in QvUtil::UrlDecode, trailing %char at end of string=%4"),
              1);
    EXPECT_EQ(capture.CountLines(
                  "ERROR in QvUtil::UrlDecode, %xy sequence was not all hex chars in string=%zz"),
              1);
    EXPECT_EQ(capture.CountLines("ERROR: QvUtil::HexDecode, odd number of hex chars, failing"), 1);
    EXPECT_EQ(capture.CountLines("ERROR: QvUtil::QvDecryptMethodB bad length A after decrypt"), 1);
    EXPECT_EQ(capture.CountLines("ERROR: QvUtil::QvEncryptMethodB NULL return buf"), 1);
    // "zz" fails without a line: six lines in all.
    std::string text = capture.Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
}
