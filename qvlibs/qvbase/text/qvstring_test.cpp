/*
 * Pins down what callers of QvString can observe: buffer growth, number conversion, formatting,
 * searching, comparing and editing. Many tests are tables, where a local struct lists inputs with
 * expected results and a loop runs the rows through the same calls. Capacity counts the byte of
 * the terminating NUL, so 15 holds 14 bytes of text. Exact capacities and indexes are asserted, so
 * a change to the growth steps or to the treatment of null and out-of-range arguments needs the
 * numbers here changed with it.
 */
#include "text/qvstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using Mode = QvString::ReserveMode;

// A string whose capacity is exactly `capacity` (at least 26), holding "x".
QvString WithCapacity(int32_t capacity) {
    QvString s("x");
    // An exact reservation adds 11 to the bytes asked for, so asking for capacity - 11 lands on
    // capacity itself. Below 26 this breaks down: a request of 14 already fits the 15 of a new
    // string and changes nothing.
    EXPECT_TRUE(s.EnsureCapacity(capacity - 11));
    EXPECT_EQ(s.GetCapacity(), capacity);
    return s;
}

TEST(QvStringTest, NewStringIsEmptyWithRoomForFourteenBytes) {
    QvString s;
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), 15);
    EXPECT_STREQ(s.GetCStr(), "");
    EXPECT_TRUE(s.IsEmpty());
    // The cast picks the constructor for C text, since a bare nullptr would fit the one taking a
    // QvString pointer as well.
    QvString fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.GetCapacity(), 15);
    EXPECT_STREQ(fromNull.GetCStr(), "");
}

// The source of a move must stay a working empty string: GetCStr still returns terminated text,
// and a later Append starts from length 0.
TEST(QvStringTest, MovedFromStringReadsAsEmptyAndCanBeReused) {
    QvString a("hello");
    QvString b(std::move(a));
    EXPECT_STREQ(b.GetCStr(), "hello");
    EXPECT_STREQ(a.GetCStr(), "");  // NOLINT: reading a moved-from string is part of the contract
    a.Append("again");
    EXPECT_STREQ(a.GetCStr(), "again");
}

// The step added to a growing request depends on the capacity held before, not on the size asked
// for. From 9999, a request of 10000 gives 10000 + 1000 + 1 = 11001; from 10000 the same request
// gives 10000 + 100000 + 1 = 110001. Starting below 1000, the results 35, 55, 75 and 1015 are 15
// plus a multiple of 20. Exact requests get 11 extra, as in 15 + 11 = 26.
TEST(QvStringTest, CapacityFollowsTheTiersOfTheCurrentCapacity) {
    struct Case {
        int32_t capacity;  // 15 means a new string
        int64_t needed;
        Mode mode;
        int32_t expected;
    };
    const Case cases[] = {
        {15, 14, Mode::Growing, 15},  // fits already
        {15, 15, Mode::Growing, 35},
        {15, 15, Mode::Exact, 26},
        {15, 35, Mode::Growing, 55},
        {26, 54, Mode::Growing, 75},
        {26, 999, Mode::Growing, 1015},
        {1000, 1005, Mode::Growing, 2006},
        {9999, 10000, Mode::Growing, 11001},
        {10000, 10000, Mode::Growing, 110001},
        {399999, 400000, Mode::Growing, 500001},
        {400000, 400000, Mode::Growing, 10400001},
        {20000000, 20000000, Mode::Growing, 40000001},
        {60000000, 60000000, Mode::Growing, 160000001},
        {1000, 5000, Mode::Exact, 5011},
    };
    for (const Case& c : cases) {
        QvString s = c.capacity == 15 ? QvString() : WithCapacity(c.capacity);
        // Text is stored before growing so that the last check proves the bytes survive a move to
        // a new block. Four bytes fit the capacities in the table, so Set leaves the capacity
        // under test alone.
        s.Set("keep");
        ASSERT_TRUE(s.Reserve(c.needed, c.mode)) << c.capacity << " " << c.needed;
        EXPECT_EQ(s.GetCapacity(), c.expected) << c.capacity << " " << c.needed;
        EXPECT_STREQ(s.GetCStr(), "keep");
    }
}

// Set reserves exactly while appending reserves with growth, so the same 15 bytes end at 26 by Set
// and at 35 by 14 bytes plus AppendChar.
TEST(QvStringTest, AssignmentAndAppendGrowAsTheCapacityPolicySays) {
    QvString s;
    s.Set("123456789012345");
    EXPECT_EQ(s.GetCapacity(), 26);

    QvString t;
    t.Set("12345678901234");
    EXPECT_EQ(t.GetCapacity(), 15);
    t.AppendChar('5');
    EXPECT_EQ(t.GetCapacity(), 35);
    EXPECT_STREQ(t.GetCStr(), "123456789012345");

    QvString u = WithCapacity(1000);
    u.Set(std::string(1000, 'a').c_str());  // exact: 1011 would fit, 1000 does not
    EXPECT_EQ(u.GetCapacity(), 1011);
    // 990 bytes and the NUL fit into 1000, so Set keeps that capacity. Appending 15 makes 1005,
    // which no longer fits, and the step for a capacity of 1000 gives 1005 + 1000 + 1 = 2006.
    QvString v = WithCapacity(1000);
    v.Set(std::string(990, 'a').c_str());
    v.Append("bbbbbbbbbbbbbbb");
    EXPECT_EQ(v.GetCapacity(), 2006);
    EXPECT_EQ(v.GetLength(), 1005);
}

// Fourteen characters and the NUL use up all 15 bytes, so the fifteenth character is the first to
// need a larger block.
TEST(QvStringTest, AppendCharFillsTheBufferBeforeGrowing) {
    QvString s;
    for (int i = 0; i < 14; i++) {
        s.AppendChar('a');
    }
    EXPECT_EQ(s.GetCapacity(), 15);
    s.AppendChar('b');
    EXPECT_EQ(s.GetCapacity(), 35);
    EXPECT_EQ(s.GetLength(), 15);
    EXPECT_STREQ(s.GetCStr(), "aaaaaaaaaaaaaab");
}

// A refused request changes neither text nor capacity, so a caller can go on with the string it
// had.
TEST(QvStringTest, RequestBeyondTheMaximumFailsAndLeavesTheTextUnchanged) {
    QvString s("unchanged");
    // A growing request is refused even five below the maximum, because the extra room it adds
    // counts against the limit.
    EXPECT_FALSE(s.Reserve(int64_t{QvString::MaxCapacity} - 5, Mode::Growing));
    // The size has to stay 64 bits wide until it is checked: cut to 32 bits, 1 << 40 would become
    // 0 and seem to fit.
    EXPECT_FALSE(s.Reserve(int64_t{1} << 40, Mode::Exact));
    EXPECT_FALSE(s.EnsureCapacity(-1));
    EXPECT_STREQ(s.GetCStr(), "unchanged");
    EXPECT_EQ(s.GetCapacity(), 15);
}

TEST(QvStringTest, CountedFormsCarryNulBytesThatSearchesStopAt) {
    const char bytes[] = {'a', '\0', 'b', 'c'};
    QvString s;
    s.Set(bytes, 4);
    EXPECT_EQ(s.GetLength(), 4);
    EXPECT_EQ(s.GetCharAt(2), 'b');
    EXPECT_EQ(s.Find(0, "bc"), -1);  // searching stops at the first NUL
    QvString same;
    same.Set(bytes, 4);
    EXPECT_TRUE(s.Equals(&same));
    // The strings now differ only at index 3, behind the NUL at index 1, so Equals must compare
    // the full length and not stop where C string functions do.
    same.SetCharAt(3, 'x');
    EXPECT_FALSE(s.Equals(&same));
    s.Append(bytes, 2);
    EXPECT_EQ(s.GetLength(), 6);
    // A negative count empties the string instead of being taken as a huge size.
    s.Set(bytes, -1);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(QvStringTest, CharAccessOutsideTheTextIsIgnored) {
    QvString s("aBc");
    EXPECT_EQ(s.GetCharAt(-1), '\0');
    EXPECT_EQ(s.GetCharAt(3), '\0');
    EXPECT_EQ(s.GetCharAtLower(1), 'b');
    EXPECT_EQ(s.GetCharAtLower(5), '\0');
    // Index 3 equals the length and is the place of the terminating NUL. A write there would lose
    // the terminator, so it is ignored just as a negative index is.
    s.SetCharAt(3, 'x');
    s.SetCharAt(-1, 'x');
    s.SetCharAt(0, 'z');
    EXPECT_STREQ(s.GetCStr(), "zBc");
}

TEST(QvStringTest, ParsesDecimalAndHexTextWithTheDefaultForNonNumbers) {
    struct Case {
        const char* text;
        int64_t decimal;  // ToInt64(-7)
        int64_t hex;      // HexToInt64(-7)
    };
    // Parsing stops at the first character that is no digit of the base, and the default comes
    // back only when no digit was read. "0x1F" is 0 in decimal because the x ends it, and "0x" is
    // 0 in hex because its zero counts. "+" has no digit and leading blanks are not skipped, so
    // "+" and " 5" both give -7.
    const Case cases[] = {
        {"-12abc", -12, -0x12abc}, {"+", -7, -7},   {"abc", -7, 0xabc}, {"", -7, -7},
        {"0x1F", 0, 31},           {"0X1f", 0, 31}, {"-ff", -7, -255},  {"0x", 0, 0},
        {"xyz", -7, -7},           {" 5", -7, -7},  {"+42", 42, 0x42},
    };
    for (const Case& c : cases) {
        QvString s(c.text);
        EXPECT_EQ(s.ToInt64(-7), c.decimal) << c.text;
        EXPECT_EQ(s.HexToInt64(-7), c.hex) << c.text;
    }
    // The text is 2^64 + 1, which leaves 1 in 64 bits; the next one is 2^32 + 1, which leaves 1 in
    // the low 32.
    EXPECT_EQ(QvString("18446744073709551617").ToInt64(-1), 1);  // wraps around
    EXPECT_EQ(QvString("4294967297").ToInt(-1), 1);              // low 32 bits
    EXPECT_EQ(QvString("-2147483648").ToInt(-1), INT32_MIN);
    EXPECT_EQ(QvString("q").ToInt(-1), -1);
    // Sixteen f digits set all 64 bits, which reads as -1 in two's complement.
    EXPECT_EQ(QvString("ffffffffffffffff").HexToInt64(0), -1);
}

TEST(QvStringTest, NumbersBecomeTextAsPrintfWould) {
    struct Case {
        // Lambdas without captures convert to this plain function pointer, which lets each row
        // carry its own call.
        void (*make)(QvString*);
        const char* expected;
    };
    // The padding width counts the sign, so -5 at width 4 is "-005". It is also only a minimum:
    // 12345 at width 3 keeps all its digits. Negative values print in hex as their unsigned 64-bit
    // pattern.
    const Case cases[] = {
        {[](QvString* s) { s->SetInt(-2147483647 - 1); }, "-2147483648"},
        {[](QvString* s) { s->SetInt64(INT64_MIN); }, "-9223372036854775808"},
        {[](QvString* s) { s->SetInt64ZeroPadded(-5, 4); }, "-005"},
        {[](QvString* s) { s->SetInt64ZeroPadded(12345, 3); }, "12345"},
        {[](QvString* s) { s->SetHex64(-1); }, "ffffffffffffffff"},
        {[](QvString* s) { s->SetHex64(0xABC); }, "abc"},
        {[](QvString* s) { s->SetHex64ZeroPadded(255, 4); }, "00ff"},
        {[](QvString* s) { s->SetFloat(1.5f, 2); }, "1.50"},
        {[](QvString* s) { s->SetFloat(0.1f, 6); }, "0.100000"},
        {[](QvString* s) { s->SetFloat(-2.0f, 0); }, "-2"},
        {[](QvString* s) {
             s->Set("n=");
             s->AppendUInt(4294967295u);
             s->AppendChar(' ');
             s->AppendInt(-3);
             s->AppendChar(' ');
             s->AppendInt64(INT64_MAX);
             s->AppendChar(' ');
             s->AppendInt64ZeroPadded(7, 3);
             s->AppendChar(' ');
             s->AppendHex64ZeroPadded(-2, 2);
             s->AppendChar(' ');
             // 3.25 is exact in binary, so one decimal is a tie, and it goes to the even digit:
             // "3.2", not "3.3".
             s->AppendFloat(3.25f, 1);
         },
         "n=4294967295 -3 9223372036854775807 007 fffffffffffffffe 3.2"},
    };
    for (const Case& c : cases) {
        // Starting with text proves that the Set calls replace old content instead of adding to
        // it.
        QvString s("previous text");
        c.make(&s);
        EXPECT_STREQ(s.GetCStr(), c.expected);
    }
}

// Oversized requests are cut, not refused: width 500 yields 99 characters, and 2000 decimals yield
// 499, here "1." and 497 zeros.
TEST(QvStringTest, NumberTextLimitsHold) {
    QvString s;
    s.SetInt64ZeroPadded(1, 500);
    EXPECT_EQ(s.GetLength(), 99);
    s.SetFloat(1.0f, 2000);
    EXPECT_EQ(s.GetLength(), 499);
    EXPECT_TRUE(s.StartsWith("1.000"));
}

TEST(QvStringTest, FormatsTextsOfAnyLengthIncludingItsOwnText) {
    std::string big(100000, 'q');
    QvString s("%s|%d", big.c_str(), 42);
    EXPECT_EQ(s.GetLength(), 100003);
    EXPECT_TRUE(s.EndsWith("q|42"));

    s.Format("<%s>", "a");
    EXPECT_STREQ(s.GetCStr(), "<a>");
    // The arguments must be read in full before the buffer is changed or moved, or the second "%s"
    // could see text already overwritten.
    s.AppendFormat("%s%s", s.GetCStr(), s.GetCStr());  // arguments read the string itself
    EXPECT_STREQ(s.GetCStr(), "<a><a><a>");
    // Offset 3 skips the first "<a>", so the argument is the tail of the very text being replaced.
    s.Format("%s", s.GetCStr() + 3);
    EXPECT_STREQ(s.GetCStr(), "<a><a>");
    s.AppendFormat("%s", big.c_str());
    EXPECT_EQ(s.GetLength(), 100006);
    s.Format(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(QvStringTest, SearchesReturnTheIndexOrMinusOne) {
    // The slashes are at 1 and 5, the backslash at 3, "abc" at 6 to 8 and "ABC" at 9 to 11; the
    // length is 12.
    QvString s("a/b\\c/abcABC");
    EXPECT_EQ(s.FindChar(0, '/'), 1);
    EXPECT_EQ(s.FindChar(2, '/'), 5);
    // A start at the length or below zero finds nothing and is not clamped. The terminating NUL
    // does not count as a character to be found either.
    EXPECT_EQ(s.FindChar(12, 'a'), -1);
    EXPECT_EQ(s.FindChar(-1, 'a'), -1);
    EXPECT_EQ(s.FindChar(0, '\0'), -1);
    EXPECT_TRUE(s.ContainsChar('\\'));
    EXPECT_FALSE(s.ContainsChar('z'));
    EXPECT_EQ(s.FindCharReverse(11, '/'), 5);
    // The reverse search begins at the given index and walks down, so from 4 the slash at 5 is not
    // seen.
    EXPECT_EQ(s.FindCharReverse(4, '/'), 1);
    EXPECT_EQ(s.FindCharReverse(0, '/'), -1);
    EXPECT_EQ(s.FindCharReverse(12, '/'), -1);
    EXPECT_EQ(s.Find(0, "abc"), 6);
    EXPECT_EQ(s.Find(7, "abc"), -1);
    EXPECT_EQ(s.Find(0, ""), -1);
    EXPECT_EQ(s.Find(0, static_cast<const char*>(nullptr)), -1);
    QvString pattern("c/");
    EXPECT_EQ(s.Find(0, &pattern), 4);
    EXPECT_EQ(s.Find(0, static_cast<const QvString*>(nullptr)), -1);
    EXPECT_EQ(s.FindNoCase("ABC"), 6);
    // The match at 8 joins the c of "abc" to the A of "ABC".
    EXPECT_EQ(s.FindNoCase("cA"), 8);
    EXPECT_EQ(s.FindNoCase(""), -1);
    EXPECT_EQ(s.FindLastSlash(), 5);
    EXPECT_EQ(QvString("none").FindLastSlash(), -1);
    EXPECT_EQ(QvString().Find(0, "a"), -1);
    EXPECT_EQ(QvString().FindNoCase("a"), -1);
}

// Null is unequal in the Equals family, yet as a prefix or suffix it counts as empty text, which
// matches.
TEST(QvStringTest, ComparisonsTreatNullAsTheContractSays) {
    QvString s("Hello");
    QvString same("Hello");
    QvString lower("hello");
    // Typed null variables choose between the overloads for QvString pointers and for C text,
    // where a bare nullptr would be ambiguous.
    const QvString* none = nullptr;
    const char* noText = nullptr;
    EXPECT_TRUE(s.Equals(&same));
    EXPECT_TRUE(s.IsSameAs(&same));
    EXPECT_FALSE(s.Equals(&lower));
    EXPECT_TRUE(s.EqualsNoCase(&lower));
    EXPECT_TRUE(s.EqualsNoCase("HELLO"));
    EXPECT_FALSE(s.EqualsNoCase("HELL"));
    EXPECT_TRUE(s.Equals("Hello"));
    EXPECT_FALSE(s.Equals("Hello!"));
    EXPECT_FALSE(s.Equals(none));
    EXPECT_FALSE(s.Equals(noText));
    EXPECT_FALSE(s.EqualsNoCase(none));
    EXPECT_FALSE(s.EqualsNoCase(noText));
    EXPECT_TRUE(QvString().Equals(""));

    EXPECT_TRUE(s.StartsWith(""));
    EXPECT_TRUE(s.StartsWith(noText));
    EXPECT_TRUE(s.StartsWith(none));
    EXPECT_TRUE(s.StartsWith("He"));
    EXPECT_FALSE(s.StartsWith("he"));
    EXPECT_TRUE(s.StartsWithNoCase("hE"));
    EXPECT_TRUE(s.StartsWithNoCase(&lower));
    EXPECT_FALSE(s.StartsWith("Hello, world"));
    EXPECT_TRUE(s.EndsWith(noText));
    EXPECT_TRUE(s.EndsWith(none));
    EXPECT_TRUE(s.EndsWith("llo"));
    EXPECT_FALSE(s.EndsWith("LLO"));
    EXPECT_TRUE(s.EndsWithNoCase("LLO"));
    // A suffix longer than the text must fail before its start is worked out: 5 - 6 would point in
    // front of the buffer.
    EXPECT_FALSE(s.EndsWith("xHello"));
    EXPECT_TRUE(s.EndsWith(&same));
    EXPECT_TRUE(QvString().StartsWith(""));
    EXPECT_FALSE(QvString().EndsWith("a"));
}

// The bytes 0xC3 0x89 form one UTF-8 letter, and folding them singly could damage it, so only
// ASCII letters change. 0xC9 and 0xE9 differ by 0x20 just as ASCII cases do, yet they must compare
// unequal.
TEST(QvStringTest, CaseFoldingLeavesNonAsciiBytesAlone) {
    QvString s("\xC3\x89t\xC3\xA9 ABC");
    s.ToLower();
    EXPECT_STREQ(s.GetCStr(), "\xC3\x89t\xC3\xA9 abc");
    EXPECT_FALSE(QvString("\xC9").EqualsNoCase("\xE9"));
}

TEST(QvStringTest, InsertAndEraseIgnoreIndexesOutsideTheText) {
    struct Case {
        const char* before;
        int32_t index;
        const char* text;
        const char* after;
    };
    // An index equal to the length appends, while one past it does nothing, even on an empty
    // string.
    const Case inserts[] = {
        {"abc", 3, "x", "abcx"}, {"abc", 4, "x", "abc"}, {"abc", -1, "x", "abc"},
        {"abc", 0, "x", "xabc"}, {"abc", 1, "", "abc"},  {"abc", 1, nullptr, "abc"},
        {"", 0, "new", "new"},   {"", 1, "new", ""},
    };
    for (const Case& c : inserts) {
        QvString s(c.before);
        s.Insert(c.index, c.text);
        EXPECT_STREQ(s.GetCStr(), c.after) << c.before << " @" << c.index;
    }
    struct EraseCase {
        const char* before;
        int32_t start;
        int32_t count;
        const char* after;
    };
    // A count reaching past the end is cut to what is there, so start 2 with count 100 leaves
    // "ab". A start at the length changes nothing.
    const EraseCase erases[] = {
        {"abcdef", 2, 100, "ab"},    {"abcdef", 0, 1, "bcdef"},  {"abcdef", 6, 1, "abcdef"},
        {"abcdef", -1, 2, "abcdef"}, {"abcdef", 2, 0, "abcdef"}, {"abcdef", 1, 2, "adef"},
    };
    for (const EraseCase& c : erases) {
        QvString s(c.before);
        s.Erase(c.start, c.count);
        EXPECT_STREQ(s.GetCStr(), c.after) << c.start << "," << c.count;
        // Comparing with strlen catches an edit that moves the bytes but keeps the old stored
        // length.
        EXPECT_EQ(s.GetLength(), static_cast<int32_t>(strlen(c.after)));
    }
    QvString s("abcdef");
    // The second number is a count, not an end index: b, c and d go out and XY comes in. A null
    // replacement just removes.
    s.ReplaceRange(1, 3, "XY");
    EXPECT_STREQ(s.GetCStr(), "aXYef");
    s.ReplaceRange(0, 2, nullptr);
    EXPECT_STREQ(s.GetCStr(), "Yef");
}

TEST(QvStringTest, TrimsWhitespaceAndOneTrailingSlash) {
    struct Case {
        const char* before;
        const char* trimmed;
    };
    const Case cases[] = {
        {" \t\r\n \n", ""}, {"\ta b\n", "a b"}, {"ab", "ab"}, {"  x", "x"}, {"x \r", "x"}, {"", ""},
    };
    for (const Case& c : cases) {
        QvString s(c.before);
        s.Trim();
        EXPECT_STREQ(s.GetCStr(), c.trimmed);
        EXPECT_EQ(s.GetLength(), static_cast<int32_t>(strlen(c.trimmed)));
    }
    // One call takes off one slash, so the doubled backslash leaves one behind. Without a slash at
    // the end the call does nothing, as the second call on "a" shows.
    QvString path("C:\\dir\\\\");
    path.RemoveTrailingSlash();
    EXPECT_STREQ(path.GetCStr(), "C:\\dir\\");
    path.Set("a/");
    path.RemoveTrailingSlash();
    path.RemoveTrailingSlash();
    EXPECT_STREQ(path.GetCStr(), "a");
}

TEST(QvStringTest, SubstringsClampToTheText) {
    struct Case {
        int32_t start;
        int32_t count;
        const char* expected;
    };
    // A negative start moves to 0 without shortening the count, so -5 with 3 gives "abc" and not
    // an empty text.
    const Case cases[] = {
        {-5, 3, "abc"}, {4, 10, "ef"}, {6, 1, ""}, {0, 0, ""}, {0, -1, ""}, {2, 2, "cd"},
    };
    QvString s("abcdef");
    for (const Case& c : cases) {
        EXPECT_STREQ(s.Substring(c.start, c.count).GetCStr(), c.expected) << c.start;
        // NewSubstring hands over a heap object that the caller must delete.
        QvString* heap = s.NewSubstring(c.start, c.count);
        ASSERT_NE(heap, nullptr);
        EXPECT_STREQ(heap->GetCStr(), c.expected);
        delete heap;
    }
    EXPECT_STREQ(QvString().Substring(0, 5).GetCStr(), "");
}

TEST(QvStringTest, ReplaceAllReplacesLeftToRightWithoutRescanning) {
    struct Case {
        const char* before;
        int32_t start;
        const char* pattern;
        const char* replacement;
        bool replaced;
        const char* after;
    };
    // The scan goes on behind each match, so inserted text is not searched again: "aaaa" with aa
    // to a gives "aa", not "a", and x to xx comes to an end. A null replacement leaves the text
    // alone, while an empty one deletes the matches. The rows cover replacements shorter than,
    // equal to and longer than the pattern.
    const Case cases[] = {
        {"aXa", 0, "a", "bb", true, "bbXbb"},
        {"aaaa", 0, "aa", "a", true, "aa"},
        {"aaa", 0, "aa", "b", true, "ba"},
        {"aaa", 0, "aa", "bbb", true, "bbba"},
        {"aXa", 0, "", "b", false, "aXa"},
        {"aXa", 0, nullptr, "b", false, "aXa"},
        {"aXa", 0, "a", nullptr, false, "aXa"},
        {"aXa", 0, "a", "", true, "X"},
        {"a.a.a", 2, "a", "bb", true, "a.bb.bb"},
        {"a.a.a", 2, "a", "c", true, "a.c.c"},
        {"abc", 3, "c", "d", false, "abc"},
        {"abc", -1, "c", "d", false, "abc"},
        {"", 0, "c", "d", false, ""},
        {"abc", 0, "z", "zz", false, "abc"},
        {"xx", 0, "x", "xx", true, "xxxx"},
        {"abcabc", 0, "abc", "xyz", true, "xyzxyz"},
    };
    for (const Case& c : cases) {
        QvString s(c.before);
        EXPECT_EQ(s.ReplaceAll(c.start, c.pattern, c.replacement), c.replaced) << c.before;
        EXPECT_STREQ(s.GetCStr(), c.after) << c.before;
        EXPECT_EQ(s.GetLength(), static_cast<int32_t>(strlen(c.after)));
    }
}

// Each round adds 3 bytes of input and 7 of output, so 60000 bytes become 140000, far past the
// block Set up for the input.
TEST(QvStringTest, ReplaceAllGrowsLargeTextsInOnePass) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 20000; i++) {
        text += "<&>";
        expected += "<&amp;>";
    }
    QvString s(text.c_str());
    EXPECT_TRUE(s.ReplaceAll(0, "&", "&amp;"));
    EXPECT_EQ(std::string(s.GetCStr()), expected);
    // The comparison is strict because the NUL needs one byte beyond the length.
    EXPECT_GT(s.GetCapacity(), s.GetLength());
}

TEST(QvStringTest, ReplaceFirstReplacesOnlyTheFirstOccurrence) {
    QvString s("one two one");
    EXPECT_TRUE(s.ReplaceFirst(0, "one", "three"));
    EXPECT_STREQ(s.GetCStr(), "three two one");
    // Starting at 1 passes over the t of "three", so the t of "two" goes. Null deletes the match
    // here, unlike in ReplaceAll.
    EXPECT_TRUE(s.ReplaceFirst(1, "t", nullptr));
    EXPECT_STREQ(s.GetCStr(), "three wo one");
    EXPECT_FALSE(s.ReplaceFirst(0, "zzz", "y"));
    EXPECT_FALSE(s.ReplaceFirst(0, "", "y"));
    EXPECT_STREQ(s.GetCStr(), "three wo one");
}

TEST(QvStringTest, ReplacesAnXmlAttributeValueWithItsEscapedForm) {
    struct Case {
        const char* before;
        const char* value;
        int32_t result;
        const char* after;
    };
    // The result is the index of the blank in front of the attribute name, 6 in the first row, not
    // that of the value. The name must follow a space or tab and the value must stand in closed
    // quotes; otherwise -1 comes back and the text stays. The kind of quote is kept, and a null
    // value writes an empty one.
    const Case cases[] = {
        {"<x a=1 online_hostname='x'/>", "a&b", 6, "<x a=1 online_hostname='a&amp;b'/>"},
        {"<x\tonline_hostname=\"old\" />", "<\"'>", 2,
         "<x\tonline_hostname=\"&lt;&quot;&apos;&gt;\" />"},
        {"<x online_hostname=''/>", "new", 2, "<x online_hostname='new'/>"},
        {"<x online_hostname='old'/>", nullptr, 2, "<x online_hostname=''/>"},
        {"<online_hostname='x'/>", "y", -1, "<online_hostname='x'/>"},
        {"<x online_hostname=x/>", "y", -1, "<x online_hostname=x/>"},
        {"<x online_hostname='x/>", "y", -1, "<x online_hostname='x/>"},
        {"<x online_hostname='", "y", -1, "<x online_hostname='"},
        // A space match wins over an earlier tab match.
        {"<x\tonline_hostname='t' online_hostname='s'/>", "n", 22,
         "<x\tonline_hostname='t' online_hostname='n'/>"},
    };
    for (const Case& c : cases) {
        QvString s(c.before);
        EXPECT_EQ(s.ReplaceXmlAttributeValue("online_hostname", c.value), c.result) << c.before;
        EXPECT_STREQ(s.GetCStr(), c.after);
    }
}

TEST(QvStringTest, ArgumentsMayPointIntoTheStringItself) {
    QvString s("abc");
    s.Append(&s);
    EXPECT_STREQ(s.GetCStr(), "abcabc");
    for (int i = 0; i < 6; i++) {
        s.Append(s.GetCStr());  // forces reallocation while reading the old block
    }
    // The length starts at 6 and doubles six times, giving 384.
    EXPECT_EQ(s.GetLength(), 6 * 64);
    s.Set("abcdef");
    // The argument is "def" in the same buffer, and opening a gap at 1 shifts those bytes. The
    // result is a, def, bcdef only if they are read as they were before the shift.
    s.Insert(1, s.GetCStr() + 3);
    EXPECT_STREQ(s.GetCStr(), "adefbcdef");
    s.Set(s.GetCStr() + 4);
    EXPECT_STREQ(s.GetCStr(), "bcdef");
    s.Set(&s);
    EXPECT_STREQ(s.GetCStr(), "bcdef");
    s.Insert(0, &s);
    EXPECT_STREQ(s.GetCStr(), "bcdefbcdef");
    // Pattern and replacement both lie in the text being rewritten. Each of the two "ef" becomes
    // 10 bytes, so the new length is 3 + 10 + 3 + 10 = 26.
    EXPECT_TRUE(s.ReplaceAll(0, s.GetCStr() + 8, s.GetCStr()));  // "ef" -> whole text
    EXPECT_STREQ(s.GetCStr(), "bcdbcdefbcdefbcdbcdefbcdef");
    s = s;
    EXPECT_EQ(s.GetLength(), 26);
}

TEST(QvStringTest, CopiesAreIndependent) {
    QvString a("one");
    QvString b(a);
    QvString c(&a);
    QvString d;
    d = a;
    // Changing the source after the copies are made would show up in b, c or d if they shared its
    // buffer.
    a.Set("changed");
    EXPECT_STREQ(b.GetCStr(), "one");
    EXPECT_STREQ(c.GetCStr(), "one");
    EXPECT_STREQ(d.GetCStr(), "one");
    QvString e(static_cast<const QvString*>(nullptr));
    EXPECT_TRUE(e.IsEmpty());
    a += b;
    a += &c;
    EXPECT_STREQ(a.GetCStr(), "changedoneone");
}

// Keeping the block lets a cleared string be filled again up to its old size without a new
// allocation.
TEST(QvStringTest, ClearKeepsTheBuffer) {
    QvString s(std::string(100, 'a').c_str());
    int32_t capacity = s.GetCapacity();
    s.Clear();
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), capacity);
    EXPECT_STREQ(s.GetCStr(), "");
}

// Nine different characters each become one replacement character, and the result tells whether
// anything changed. Only single characters are judged, so the name ".." passes unchanged.
TEST(QvStringTest, ReplacesEveryCharacterWindowsForbidsInAFileName) {
    const struct {
        const char* before;
        const char* after;
        bool replaced;
    } cases[] = {
        {"restore.zip", "restore.zip", false},
        {"a\"b*c/d:e<f>g?h\\i|j.zip", "a_b_c_d_e_f_g_h_i_j.zip", true},
        {"..", "..", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        QvString name(c.before);
        EXPECT_EQ(name.ReplaceCharsForbiddenInFileNames('_'), c.replaced) << c.before;
        EXPECT_STREQ(name.GetCStr(), c.after);
    }
}

}  // namespace
