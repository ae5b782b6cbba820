/*
 * Tests the C-string helpers with GoogleTest: text order, bounded copies, searches, character
 * classes and the lower-case table. The comparison and character-class tests run through arrays of
 * cases and add the input to the failure message. The copy test reuses one buffer, so its append
 * steps depend on the text left by the copy before them.
 */
#include "text/qvcstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(QvCStringTest, OrderComparesSignedBytesAndTreatsNullAsEmpty) {
    struct Case {
        const char* a;
        const char* b;
        int strcmp;   // QvStrcmp(a, b)
        int stricmp;  // QvStricmp(a, b)
    };
    // Rows with two different results show the effect of folding: "Z" is below "a" as 90 against
    // 97, but above it once folded to 122.
    const Case cases[] = {
        {"Z", "a", -1, 1},        {"\xC3\xA9", "Z", -1, -1},  // bytes above 127 order first
        {"\xC3\xA9", "", -1, -1},                             // even before the end of the text
        {"abc", "abc", 0, 0},     {"ABC", "abc", -1, 0},     {"ab", "abc", -1, -1},
        {nullptr, "", 0, 0},      {nullptr, "a", -1, -1},    {"a", nullptr, 1, 1},
        {"[", "a", -1, -1},  // '[' sits between 'Z' and 'a'
        {"[", "A", 1, -1},
    };
    for (const Case& c : cases) {
        // These substitutes appear only in the failure message; the functions under test still
        // receive the null pointers.
        const char* a = c.a != nullptr ? c.a : "(null)";
        const char* b = c.b != nullptr ? c.b : "(null)";
        EXPECT_EQ(QvStrcmp(c.a, c.b), c.strcmp) << a << " vs " << b;
        EXPECT_EQ(QvStricmp(c.a, c.b), c.stricmp) << a << " vs " << b;
    }
    EXPECT_EQ(QvStrncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(QvStrncmp("abcX", "abcY", 4), -1);
    EXPECT_EQ(QvStrncmp("ab", "ab", 10), 0);  // stops after the NUL
    EXPECT_EQ(QvStrncmp(nullptr, "a", 1), -1);
    // Unsigned, 0xC3 is 195 and above 'Z' (90); as a signed byte it would be -61.
    EXPECT_EQ(QvMemcmp("\xC3", "Z", 1), 1);  // unsigned, unlike the text order
    EXPECT_EQ(QvMemcmp("a", nullptr, 1), 0);
}

TEST(QvCStringTest, CopiesAlwaysTerminateAndNeverReadPastTheCount) {
    // The longest text written below is "xyz12", which needs six bytes with its terminator.
    char buffer[8];
    QvStrncpy(buffer, "abcdef", 3);
    EXPECT_STREQ(buffer, "abc");
    QvStrncpy(buffer, nullptr, 3);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(QvStrcpy(buffer, "xyz"), 3);
    QvStrcat(buffer, "12");
    EXPECT_STREQ(buffer, "xyz12");
    QvStrcat(buffer, nullptr);
    EXPECT_STREQ(buffer, "xyz12");
    EXPECT_EQ(QvStrcpy(nullptr, "a"), 0);

    // With no terminator in the array, the copy has to stop because of the count alone.
    const char unterminated[3] = {'a', 'b', 'c'};
    char* copy = QvStrDupN(unterminated, 2);
    EXPECT_STREQ(copy, "ab");
    free(copy);
    copy = QvStrDupN(nullptr, 5);
    EXPECT_STREQ(copy, "");
    free(copy);
    copy = QvStrdup(nullptr);
    EXPECT_STREQ(copy, "");
    free(copy);
    EXPECT_EQ(QvStrlen(nullptr), 0);
}

TEST(QvCStringTest, SearchesGiveNullForAbsentOrEmptyTexts) {
    // Each doubled backslash is one byte, so "To" starts at offset 5 and "File" at offset 8.
    const char* text = "Path\\To\\File";
    EXPECT_EQ(QvStrstr(text, "To"), text + 5);
    EXPECT_EQ(QvStrstr(text, "to"), nullptr);
    EXPECT_EQ(QvStristr(text, "tO\\f"), text + 5);
    EXPECT_EQ(QvStristr(text, "FILE"), text + 8);
    EXPECT_EQ(QvStristr(text, "FILES"), nullptr);
    EXPECT_EQ(QvStrstr(text, ""), nullptr);
    // The cast selects the const overload; a bare nullptr would fit both overloads equally and not
    // compile.
    EXPECT_EQ(QvStristr(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(QvStristr(text, nullptr), nullptr);
}

TEST(QvCStringTest, CharacterClassesAcceptTheEmptyTextButNotNull) {
    struct Case {
        const char* text;
        bool printable;
        bool digits;
        bool hex;
    };
    // The last two rows fail the printable test from opposite sides: tab is 9, below 32, and 0xC3
    // is 195, above 126.
    const Case cases[] = {
        {"", true, true, true},         {nullptr, false, false, false},
        {"0123", true, true, true},     {"12aF", true, false, true},
        {"12g", true, false, false},    {"a b~", true, false, false},
        {"tab\t", false, false, false}, {"\xC3\xA9", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPrintableAscii(c.text), c.printable) << (c.text ? c.text : "(null)");
        EXPECT_EQ(IsAllDigits(c.text), c.digits) << (c.text ? c.text : "(null)");
        EXPECT_EQ(IsHexDigits(c.text), c.hex) << (c.text ? c.text : "(null)");
    }
}

TEST(QvCStringTest, LowerCaseTableFoldsOnlyAsciiLetters) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; c++) {
        const int expected = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        EXPECT_EQ(QvLowerCaseTable[c], expected) << c;
    }
}

}  // namespace
