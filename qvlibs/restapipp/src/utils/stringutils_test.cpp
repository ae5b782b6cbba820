/*
 * Pins down the text helpers by exact results: each test feeds fixed literals to the static
 * functions and compares the whole output, so a change in any edge case shows up at once. The
 * conversion tests run both directions against each other. The test of hexadecimal numbers also
 * needs a sandbox, because a failed read is visible only as an added log record. The other tests
 * share no state and can run in any order.
 */
#include "utils/stringutils.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "restapipp_test_support.h"

namespace restapipp {
namespace {

TEST(StringUtilsTest, ConvertsBetweenUtf8AndUtf16BothWays) {
    // The last text is built with its length of 10 because a plain literal would end at the zero
    // byte; it shows that the conversion goes by size and not by terminator.
    const std::string texts[] = {"",
                                 "plain",
                                 "Zo\xc3\xab",
                                 "\xe6\x97\xa5\xe6\x9c\xac",
                                 "\xf0\x9f\x98\x80 emoji",
                                 std::string("nul\0inside", 10)};
    for (const std::string& text : texts) {
        EXPECT_EQ(StringUtils::WideToUtf8(StringUtils::Utf8ToWide(text)), text) << text;
    }
    // A code point above U+FFFF takes two UTF-16 units: these four bytes become the pair D83D
    // DE00, so one character in gives a wide text of length 2.
    EXPECT_EQ(StringUtils::Utf8ToWide("\xf0\x9f\x98\x80"), std::u16string(u"\U0001F600"));
    EXPECT_EQ(StringUtils::Utf8CStrToWide(nullptr), u"");
    EXPECT_EQ(StringUtils::WideCStrToUtf8(nullptr), "");
}

// A host file name need not be UTF-8: every byte string comes back from
// wide text as it went in, each byte that belongs to no valid sequence
// carried as U+DC00 plus the byte, and valid neighbours convert as usual.
TEST(StringUtilsTest, TextThatIsNotUtf8GoesThroughWideTextByteForByte) {
    // Each row is checked in both directions, so the wide form must be exactly what the bytes
    // give. The less obvious rows: ED A0 80 would decode to U+D800, which UTF-8 forbids, and F4 90
    // 80 80 to 0x110000, one beyond the last code point, so each of their bytes is carried singly.
    const struct {
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {"\xff", {char16_t(0xDCFF)}},
        {"\x80", {char16_t(0xDC80)}},
        {"bad\xff.txt", {u'b', u'a', u'd', char16_t(0xDCFF), u'.', u't', u'x', u't'}},
        {"\xc3", {char16_t(0xDCC3)}},                                  // cut short
        {"\xc3(", {char16_t(0xDCC3), u'('}},                           // continuation missing
        {"\xc0\xaf", {char16_t(0xDCC0), char16_t(0xDCAF)}},             // overlong "/"
        {"\xed\xa0\x80", {char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}},  // a surrogate
        {"\xf4\x90\x80\x80", {char16_t(0xDCF4), char16_t(0xDC90), char16_t(0xDC80), char16_t(0xDC80)}},
        {"\xff\xc3\xa9", {char16_t(0xDCFF), u'\u00e9'}},                 // then a valid "é"
        {"Zo\xc3\xab\x80", {u'Z', u'o', u'\u00eb', char16_t(0xDC80)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtils::Utf8ToWide(c.bytes), c.wide) << c.bytes;
        EXPECT_EQ(StringUtils::WideToUtf8(c.wide), c.bytes) << c.bytes;
    }
    // In ascending order no lead byte is followed by a continuation byte, so the upper 128 bytes
    // all travel as lone surrogates while the lower 128 convert as ASCII.
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte += static_cast<char>(byte);
    EXPECT_EQ(StringUtils::WideToUtf8(StringUtils::Utf8ToWide(everyByte)), everyByte);
}

// Wide text with a lone surrogate that no byte string gives is refused.
TEST(StringUtilsTest, RefusesWideTextWithALoneSurrogateThatCarriesNoByte) {
    // The values sit around the range that carries bytes: DC7F is just below DC80 and DD00 just
    // above DCFF. D800 is tried at the end of the text and before an ordinary letter, the two ways
    // a high surrogate can lack its partner.
    const std::u16string badUtf16[] = {std::u16string(1, char16_t(0xD800)),
                                       std::u16string(1, char16_t(0xDC00)),
                                       std::u16string(1, char16_t(0xDC7F)),
                                       std::u16string(1, char16_t(0xDD00)),
                                       std::u16string{char16_t(0xD800), u'a'}};
    for (const std::u16string& text : badUtf16) {
        EXPECT_THROW(StringUtils::WideToUtf8(text), std::range_error);
    }
}

TEST(StringUtilsTest, DumpsBytesAsSignExtendedHexadecimal) {
    // The expected text is written byte by byte and joined by the compiler to "4157f"; 0x05 adds a
    // single digit because nothing is padded.
    EXPECT_EQ(StringUtils::ToHexString("A\x05\x7f"),
              "41"
              "5"
              "7f");
    // 0xE9 is -23 as a signed byte, and widening to 32 bits fills the upper 24 bits with ones.
    EXPECT_EQ(StringUtils::ToHexString("\xe9"), "ffffffe9");
    EXPECT_EQ(StringUtils::ToHexString(""), "");
}

TEST(StringUtilsTest, ReadsHexadecimalNumbersAndLogsWhatItCannotRead) {
    RestapiSandbox sandbox;
    struct Case {
        const char* text;
        uint32_t value;
        bool logged;
    };
    // The fourth and sixth texts have no digit to read; "100000000" is 2 to the power of 32, the
    // first value that no longer fits 32 bits.
    const Case cases[] = {
        {"1f", 31, false}, {"0x1F", 31, false},    {"  ff zz", 255, false},
        {"zz", 0, true},   {"100000000", 0, true}, {"", 0, true},
    };
    for (const Case& c : cases) {
        // The log grows from case to case, so only the part beyond this length belongs to the call
        // under test.
        const std::string before = sandbox.AppLog();
        EXPECT_EQ(StringUtils::string_to_hex(c.text, 0), c.value) << c.text;
        const std::string added = sandbox.AppLog().substr(before.size());
        // Compared both ways: an unreadable text must add an ERROR record, and a readable one must
        // add none.
        EXPECT_EQ(added.find("ERROR") != std::string::npos, c.logged) << c.text << ": " << added;
    }
    EXPECT_NE(sandbox.AppLog().find(", exception: stoul argument out of range"), std::string::npos);
    EXPECT_NE(sandbox.AppLog().find(", exception: invalid stoul argument"), std::string::npos);
    // The text refused at 32 bits is an ordinary value here; the next one, a 1 with sixteen zeros,
    // is 2 to the power of 64 and just too large.
    EXPECT_EQ(StringUtils::string_to_unsigned_long_long("100000000", 0), 4294967296ULL);
    EXPECT_EQ(StringUtils::string_to_unsigned_long_long("1" + std::string(16, '0'), 0), 0u);
    EXPECT_NE(sandbox.AppLog().find("stoull argument out of range"), std::string::npos);
}

TEST(StringUtilsTest, PadsWithZerosAfterTheSign) {
    EXPECT_EQ(StringUtils::ToZeroPaddedString(7, 3), "007");
    EXPECT_EQ(StringUtils::ToZeroPaddedString(4321, 3), "4321");
    // The width counts the sign, so width 3 leaves room for one zero only.
    EXPECT_EQ(StringUtils::ToZeroPaddedString(-5, 3), "-05");
    EXPECT_EQ(StringUtils::ToZeroPaddedString(0, 0), "0");
}

TEST(StringUtilsTest, ReplacesLeftToRightWithoutReplacingItsOwnOutput) {
    EXPECT_EQ(StringUtils::ReplaceAll("a/b/c", "/", "\\/"), "a\\/b\\/c");
    // Three letters become six; a search that read its own replacements again would never come to
    // an end here.
    EXPECT_EQ(StringUtils::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(StringUtils::ReplaceAll("abc", "", "x"), "abc");
}

TEST(StringUtilsTest, SplitsKeepingEmptyPiecesButTheLast) {
    // The old entry must vanish, since Split clears the list; the regular expression form below
    // keeps its entry because it appends.
    std::vector<std::string> pieces = {"stale"};
    StringUtils::Split("a,,b,", ",", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b"}));
    StringUtils::Split("", ",", pieces);
    EXPECT_TRUE(pieces.empty());
    StringUtils::Split("a--b", "--", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));

    std::vector<std::string> regexPieces = {"kept"};
    // The blanks after the commas stay in the pieces; ParseDisplayDate splits with this same
    // expression and trims them afterwards.
    StringUtils::SplitByRegex("[,]", "Jan 5, 2021, 1:30 PM", regexPieces);
    EXPECT_EQ(regexPieces, (std::vector<std::string>{"kept", "Jan 5", " 2021", " 1:30 PM"}));
}

TEST(StringUtilsTest, DecodesKnownHtmlEntitiesOnce) {
    EXPECT_EQ(StringUtils::DecodeHtmlEntities("a &amp; b &#60;c&gt; &foo;"), "a & b <c> &foo;");
    // Only "&amp;" is decoded; the "&lt;" that arises from it must not be read again and turned
    // into "<".
    EXPECT_EQ(StringUtils::DecodeHtmlEntities("&amp;lt;"), "&lt;");
    EXPECT_EQ(StringUtils::DecodeHtmlEntities("&quot;&#39;&nbsp;&#33;"), "\"' !");
    EXPECT_EQ(StringUtils::DecodeHtmlEntities("no entity"), "no entity");
}

TEST(StringUtilsTest, GroupsDigitsByThousands) {
    EXPECT_EQ(StringUtils::AddThousandsSeparators("999"), "999");
    EXPECT_EQ(StringUtils::AddThousandsSeparators("1000"), "1,000");
    EXPECT_EQ(StringUtils::AddThousandsSeparators("7654321"), "7,654,321");
    // A length divisible by three must not get a separator in front of the first digit.
    EXPECT_EQ(StringUtils::AddThousandsSeparators("123456"), "123,456");
}

TEST(StringUtilsTest, ComparesWithoutRegardToCase) {
    EXPECT_EQ(StringUtils::CompareNoCase("Hello", "hELLO"), 0);
    // As raw bytes "B" (0x42) sorts before "a" (0x61); the result is negative only because both
    // are lowered first.
    EXPECT_LT(StringUtils::CompareNoCase("a", "B"), 0);
    EXPECT_EQ(StringUtils::ToLower("MiXeD"), "mixed");
}

TEST(StringUtilsTest, JoinsMessagePartsWithOneSpace) {
    EXPECT_EQ(MakeMessage("failed to delete file", std::string("C:\\a.txt")),
              "failed to delete file C:\\a.txt");
    EXPECT_EQ(MakeMessage("count", 3, "of", 4.5), "count 3 of 4.5");
    EXPECT_EQ(MakeMessage("alone"), "alone");
    // A typed pointer is needed so that the template takes its C string branch; the null adds no
    // text, but the space before it has already been written.
    const char* none = nullptr;
    EXPECT_EQ(MakeMessage("x", none), "x ");
}

TEST(StringUtilsTest, NamesTheJsonTextAndTheExceptionOfAParseFailure) {
    const std::runtime_error error("stdin:1:2: error: unexpected token found");
    EXPECT_EQ(StringUtils::MakeJsonParseErrorText("{x", error),
              "failed to parse json, json:{x, exception: stdin:1:2: error: unexpected token found");
    // Empty JSON text drops the whole ", json:" part, not just the text after it.
    EXPECT_EQ(StringUtils::MakeJsonParseErrorText("", error),
              "failed to parse json, exception: stdin:1:2: error: unexpected token found");
}

}  // namespace
}  // namespace restapipp
