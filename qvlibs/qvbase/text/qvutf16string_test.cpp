/*
 * Checks QvUtf16String against fixed tables and against two small reference encoders written here,
 * so the expected values do not come from the code under test. The conversion tests build a
 * source, run a static conversion and compare units or bytes, the returned bool and the error
 * text. Texts are compared by their counted length, which lets zero units inside them show. The
 * remaining tests cover the size limits, null arguments, buffer growth and the editing methods.
 */
#include "text/qvutf16string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/qvstring.h"

namespace {

// Compared as a whole string, so any change to the converter's wording must be made here too.
const char* kInvalidSequence =
    "ERROR QvUtf16String::ConvertUtf8QvStringToUtf16, ConvertUTF8toUTF16 failed on invalid "
    "sequence";

// Copies by unit count instead of stopping at a zero unit. An empty string works as well, because
// GetBuffer never gives null.
std::u16string UnitsOf(const QvUtf16String& s) {
    return std::u16string(s.GetBuffer(), static_cast<size_t>(s.GetUnitCount()));
}

// Passes the length explicitly, so a NUL byte inside the text reaches the converter as data.
QvString Bytes(const std::string& bytes) {
    QvString s;
    s.Set(bytes.data(), static_cast<int32_t>(bytes.size()));
    return s;
}

// Reference UTF-8 encoder for the round-trip test.
void AppendUtf8(std::string* out, uint32_t cp) {
    // Does no range or surrogate check; the caller must pass a valid code point. U+20AC, for
    // example, takes the three-byte branch and gives E2 82 AC.
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Above U+FFFF the value less 0x10000 is split into two ten-bit halves. U+1F600 leaves 0xF600,
// whose halves 0x3D and 0x200 give D83D DE00.
void AppendUtf16(std::u16string* out, uint32_t cp) {
    if (cp < 0x10000) {
        *out += static_cast<char16_t>(cp);
    } else {
        *out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        *out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
}

// Converts utf8 both ways and checks every step against the references.
void ExpectRoundTrip(const std::string& utf8, const std::u16string& utf16) {
    QvString source = Bytes(utf8);
    QvUtf16String wide;
    // Starts non-empty so that the check for an empty error text proves the conversion cleared it.
    QvString error("stale");
    ASSERT_TRUE(QvUtf16String::ConvertUtf8QvStringToUtf16(&source, &wide, &error));
    ASSERT_STREQ(error.GetCStr(), "");
    // Prints only the first unit in hex, enough to find the batch that failed without dumping a
    // whole plane.
    ASSERT_TRUE(UnitsOf(wide) == utf16) << "first unit " << std::hex << int(utf16[0]);
    QvString back;
    ASSERT_TRUE(QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, &back, &error));
    ASSERT_STREQ(error.GetCStr(), "");
    ASSERT_TRUE(back.Equals(&source));
}

TEST(QvUtf16StringTest, EveryValidCodePointSurvivesTheRoundTrip) {
    // Short texts (the small work area), then whole planes (the large one).
    std::string utf8;
    std::u16string utf16;
    std::string planeUtf8;
    std::u16string planeUtf16;
    // Starts at 1 because a zero unit would end the UTF-8 text on the way back. An ASSERT failing
    // in ExpectRoundTrip leaves only that helper, so the loop goes on with the next batch.
    for (uint32_t cp = 1; cp <= 0x10FFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        AppendUtf8(&utf8, cp);
        AppendUtf16(&utf16, cp);
        AppendUtf8(&planeUtf8, cp);
        AppendUtf16(&planeUtf16, cp);
        // A batch holds at most 280 bytes before its last code point adds up to 4, so it never
        // exceeds 284 and stays under the 299-byte limit for short sources. The second condition
        // flushes the last, partly filled batch.
        if (utf8.size() > 280 || cp == 0x10FFFF) {
            ExpectRoundTrip(utf8, utf16);
            utf8.clear();
            utf16.clear();
        }
        // True at the last code point of each plane, U+10FFFF included, so nothing is left over. A
        // plane needs at most 262,144 bytes, far below the long-source limits.
        if ((cp & 0xFFFF) == 0xFFFF) {
            ExpectRoundTrip(planeUtf8, planeUtf16);
            planeUtf8.clear();
            planeUtf16.clear();
        }
    }
}

TEST(QvUtf16StringTest, Utf8ConvertsLenientlyAndFallsBackToLatin1) {
    struct Case {
        std::string utf8;
        std::u16string units;
        bool invalid;
    };
    // Overlong forms are rejected even though their bits decode: C0 AF would yield 0x2F. F4 90 80
    // 80 would yield 0x110000, one past the last code point. In the invalid rows each byte becomes
    // one unit. The last row needs the counted constructors, since a plain literal would stop at
    // its NUL.
    const Case cases[] = {
        {"A\xC3\xA9", u"A\u00E9", false},
        {"", u"", false},
        {"\xED\xA0\x80", std::u16string(1, char16_t{0xD800}), false},  // encoded surrogate
        {"\xF0\x9F\x98\x80", u"\U0001F600", false},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", false},
        {"\xC3\x28", u"\u00C3(", true},
        {"ab\xE2", u"ab\u00E2", true},                            // source exhausted
        {"\xC0\xAF", u"\u00C0\u00AF", true},                      // overlong
        {"\xE0\x80\xAF", u"\u00E0\u0080\u00AF", true},            // overlong
        {"\xF0\x8F\xBF\xBF", u"\u00F0\u008F\u00BF\u00BF", true},  // overlong
        {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080", true},  // past U+10FFFF
        {"\xF4\x70\x80\x80", u"\u00F4p\u0080\u0080", true},       // not a continuation
        {"\xF5\x80\x80\x80", u"\u00F5\u0080\u0080\u0080", true},
        {"\xF8\x88\x80\x80\x80", u"\u00F8\u0088\u0080\u0080\u0080", true},
        {"\x80", u"\u0080", true},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), false},  // counted NUL kept
    };
    for (const Case& c : cases) {
        QvString source = Bytes(c.utf8);
        QvUtf16String wide;
        QvString error("stale");
        // The result is true for invalid rows as well; only the error text separates them from
        // valid ones.
        EXPECT_TRUE(QvUtf16String::ConvertUtf8QvStringToUtf16(&source, &wide, &error));
        EXPECT_TRUE(UnitsOf(wide) == c.units) << c.utf8;
        // UnitsOf does not look past the counted units, so the terminator needs its own check.
        EXPECT_EQ(wide.GetBuffer()[wide.GetUnitCount()], 0);
        EXPECT_STREQ(error.GetCStr(), c.invalid ? kInvalidSequence : "") << c.utf8;
    }
}

TEST(QvUtf16StringTest, Utf16ConvertsUnitByUnitKeepingLoneSurrogates) {
    struct Case {
        std::u16string units;
        std::string utf8;
    };
    // The literal after ED B8 80 is split because the A would otherwise be read as another hex
    // digit of the escape.
    const Case cases[] = {
        {std::u16string(1, char16_t{0xD800}), "\xED\xA0\x80"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string{char16_t{0xDE00}, u'A'},
         "\xED\xB8\x80"
         "A"},
        {std::u16string{u'A', char16_t{0xD83D}}, "A\xED\xA0\xBD"},
        {std::u16string(u"A\0B", 3), "A"},  // a zero unit ends the text
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {u"", ""},
    };
    for (const Case& c : cases) {
        QvUtf16String wide;
        wide.Set(c.units.data(), static_cast<int32_t>(c.units.size()));
        QvString out("stale");
        QvString error("stale");
        EXPECT_TRUE(QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, &out, &error));
        EXPECT_EQ(std::string(out.GetCStr(), static_cast<size_t>(out.GetLength())), c.utf8);
        EXPECT_STREQ(error.GetCStr(), "");
    }
}

TEST(QvUtf16StringTest, ShortAndLongSourcesGiveTheSameText) {
    // 299 bytes is the longest short source and 300 the first long one. Two bytes form the final
    // character, so 299 bytes give 298 units with U+00E9 at index 297.
    for (size_t size : {299, 300}) {
        std::string text(size - 2, 'p');
        text += "\xC3\xA9";
        QvString source = Bytes(text);
        QvUtf16String wide;
        ASSERT_TRUE(QvUtf16String::ConvertUtf8QvStringToUtf16(&source, &wide, nullptr));
        EXPECT_EQ(wide.GetUnitCount(), static_cast<int32_t>(size - 1));
        EXPECT_EQ(wide.GetBuffer()[size - 2], 0xE9);
    }
}

TEST(QvUtf16StringTest, Utf8SourcesBeyondTwoMillionUnitsFallBackToTheirFirstBytes) {
    std::string text(2000000, 'a');
    text.replace(0, 2, "\xC3\xA9");  // one unit fewer than bytes: fits exactly
    QvString source = Bytes(text);
    QvUtf16String wide;
    QvString error;
    ASSERT_TRUE(QvUtf16String::ConvertUtf8QvStringToUtf16(&source, &wide, &error));
    EXPECT_EQ(wide.GetUnitCount(), 1999999);
    EXPECT_STREQ(error.GetCStr(), "");

    // The source is now 2,000,002 bytes, and its two-byte first character makes that one unit too
    // many. The fallback then widens bytes from the start, so unit 0 is the lead byte C3.
    source.Append("bb");  // 2,000,001 units
    ASSERT_TRUE(QvUtf16String::ConvertUtf8QvStringToUtf16(&source, &wide, &error));
    EXPECT_EQ(wide.GetUnitCount(), 2000000);
    EXPECT_EQ(wide.GetBuffer()[0], 0xC3);  // widened, not decoded
    // The input is valid UTF-8, yet exceeding the limit reports the same message as an invalid
    // sequence.
    EXPECT_STREQ(error.GetCStr(), kInvalidSequence);
}

TEST(QvUtf16StringTest, Utf8OutputBeyondFourMillionBytesFails) {
    // Each euro sign takes 3 bytes, so 1,333,333 of them give 3,999,999. One more would need
    // 4,000,002, past the limit of 4,000,000.
    std::u16string euros(1333333, u'\u20AC');
    QvUtf16String wide;
    wide.Set(euros.data(), static_cast<int32_t>(euros.size()));
    QvString out;
    QvString error;
    ASSERT_TRUE(QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, &out, &error));
    EXPECT_EQ(out.GetLength(), 3999999);

    wide.Append(u"\u20AC", 1);
    EXPECT_FALSE(QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, &out, &error));
    // The destination still held the earlier result, so this shows that a failure empties it.
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_STREQ(error.GetCStr(),
                 "ERROR QvUtf16String::ConvertUtf16QvStringToUtf8, ConvertUTF16toUTF8 failed");
}

TEST(QvUtf16StringTest, MissingDestinationFailsWithTheDirectionsMessage) {
    QvString source("x");
    QvUtf16String wide;
    QvString error;
    EXPECT_FALSE(QvUtf16String::ConvertUtf8QvStringToUtf16(&source, nullptr, &error));
    EXPECT_STREQ(error.GetCStr(), "ERROR QvUtf16String::ConvertUtf8QvStringToUtf16, NULL src arg");
    EXPECT_FALSE(QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, nullptr, &error));
    EXPECT_STREQ(error.GetCStr(), "ERROR QvUtf16String::ConvertUtf16QvStringToUtf8, NULL src arg");
    // With the error text null too, the failure must be reported by the result alone.
    EXPECT_FALSE(QvUtf16String::ConvertUtf8QvStringToUtf16(&source, nullptr, nullptr));
    // A missing source converts as the empty text.
    EXPECT_TRUE(QvUtf16String::ConvertUtf8QvStringToUtf16(nullptr, &wide, nullptr));
    EXPECT_TRUE(wide.IsEmpty());
}

// The steps depend on their order, because the growth rule is chosen by the capacity the previous
// step left, not by the requested size.
TEST(QvUtf16StringTest, CapacityFollowsItsOwnPolicy) {
    QvUtf16String s;
    EXPECT_EQ(s.GetCapacity(), 220);
    EXPECT_TRUE(s.Reserve(201));
    EXPECT_EQ(s.GetCapacity(), 220);
    EXPECT_TRUE(s.Reserve(219));
    EXPECT_EQ(s.GetCapacity(), 240);
    EXPECT_TRUE(s.Reserve(999));
    // Works out to 1,020: 802 / 20 is 40 whole steps of 20 on top of 220. That exceeds 999, so the
    // next call uses the larger margin.
    EXPECT_EQ(s.GetCapacity(), 220 + 20 * ((1000 - 198) / 20));
    EXPECT_TRUE(s.Reserve(2000));  // capacity above 999: c + 1,002
    EXPECT_EQ(s.GetCapacity(), 3002);
    EXPECT_TRUE(s.Reserve(20000));
    EXPECT_EQ(s.GetCapacity(), 21002);  // 3,002 is still below 10,000
    EXPECT_TRUE(s.Reserve(30000));      // above 9,999: c + 100,002
    EXPECT_EQ(s.GetCapacity(), 130002);
}

TEST(QvUtf16StringTest, SetAndAppendKeepTheTextTerminated) {
    QvUtf16String s;
    s.Set(u"abc", 3);
    EXPECT_TRUE(UnitsOf(s) == u"abc");
    EXPECT_EQ(s.GetLength(), 6);
    s.Set(u"abc", 0);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetBuffer()[0], 0);
    // The literal has only three units, so the count must be refused before anything is read.
    s.Set(u"abc", QvUtf16String::MaxSetUnits);
    EXPECT_TRUE(s.IsEmpty());
    s.Set(nullptr, 3);
    EXPECT_TRUE(s.IsEmpty());

    s.SetFromUtf8("\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(UnitsOf(s) == u"\u00E9t\u00E9");
    s.AppendUtf8(" \xE2\x82\xAC");
    EXPECT_TRUE(UnitsOf(s) == u"\u00E9t\u00E9 \u20AC");
    s.AppendUtf8(nullptr);
    s.Append(u"x", 0);
    EXPECT_EQ(s.GetUnitCount(), 5);
    // Each pass doubles the text, from 5 units to 1,280. The source pointer lies in the buffer
    // being grown, so Append must still find the units after the buffer moves.
    for (int i = 0; i < 8; i++) {
        s.Append(s.GetBuffer(), s.GetUnitCount());  // its own text, across reallocations
    }
    EXPECT_EQ(s.GetUnitCount(), 5 * 256);
    // 1,275 is 1,280 less 5, the start of the last copy.
    EXPECT_TRUE(UnitsOf(s).substr(1275) == u"\u00E9t\u00E9 \u20AC");
    EXPECT_EQ(s.GetBuffer()[1280], 0);
    s.SetFromUtf8(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(QvUtf16StringTest, EraseRemovesUnitsAndKeepsTheTerminator) {
    struct Case {
        int32_t index;
        int32_t count;
        std::u16string left;
    };
    // An index equal to the length counts as outside the text, and a negative count must not move
    // anything.
    const Case cases[] = {
        {2, 100, u"ab"},   // cut to what follows the index
        {5, 1, u"abcde"},  // index at the end: nothing
        {1, 2, u"ade"},   {0, 5, u""}, {-1, 1, u"abcde"}, {0, 0, u"abcde"}, {4, -3, u"abcde"},
    };
    for (const Case& c : cases) {
        QvUtf16String s;
        s.Set(u"abcde", 5);
        s.Erase(c.index, c.count);
        EXPECT_TRUE(UnitsOf(s) == c.left) << c.index << "," << c.count;
        EXPECT_EQ(s.GetBuffer()[s.GetUnitCount()], 0);
    }
    QvUtf16String empty;
    // This string has a buffer but no units, so even index 0 is outside.
    empty.Erase(0, 1);
    EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
