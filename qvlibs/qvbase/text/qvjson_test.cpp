/*
 * Pins down the JSON reader's behaviour from outside: error texts, number and string decoding,
 * lookups, lenient endings, the nesting limit, and the copying and moving of values. A text goes
 * through a parser into a value; a bad text comes back as a parser_error whose message holds place
 * and reason. Tables of cases cover the many small inputs. The later tests follow ownership: what
 * a failed parse, a copy or a move leaves behind in the values involved.
 */
#include "text/qvjson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The parser receives a plain C string without a length, so a text holding a raw zero byte cannot
// be tested through here. A parser_error passes on to the caller.
json::value Parse(const std::string& text) {
    json::value result;
    json::parser reader(text.c_str());
    reader.parse(result);
    return result;
}

// The error text of a parse that must fail, without the "stdin:l:c: error: "
// prefix; the prefix itself is checked once below.
std::string ErrorOf(const std::string& text) {
    try {
        Parse(text);
    } catch (const json::parser_error& error) {
        std::string message = error.what();
        // The marker is 9 characters long, so marker + 9 is where the reason starts: "stdin:1:1:
        // error: missing comma" gives "missing comma". A message without the marker comes back
        // labelled, so that the comparison fails and shows it.
        size_t marker = message.find(": error: ");
        return marker == std::string::npos ? "bad message: " + message : message.substr(marker + 9);
    }
    // An accepted text yields a word that equals none of the expected reasons, so the comparison
    // fails.
    return "parsed";
}

}  // namespace

TEST(QvJsonTest, ErrorMessageNamesLineAndColumn) {
    try {
        Parse("");
        // FAIL() records the failure and returns from the test rather than throwing, so the
        // handler below does not see it.
        FAIL() << "empty text parsed";
    } catch (const json::parser_error& error) {
        EXPECT_STREQ(error.what(), "stdin:1:1: error: unexpected EOF found");
    }
    try {
        Parse("{\n  \"a\": 1,\n  \"b\" 2\n}");
        FAIL() << "missing colon parsed";
    } catch (const json::parser_error& error) {
        // rfind with position 0 can match at the very start alone, which makes it a prefix test.
        // The colon is missing on the third line; the column is left open.
        EXPECT_EQ(std::string(error.what()).rfind("stdin:3:", 0), 0u) << error.what();
    }
}

TEST(QvJsonTest, RejectsMalformedTextWithItsReason) {
    // The reason depends on what the reader wanted next: "[" lacks a value, while "[1" already has
    // one and lacks a comma.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "unexpected EOF found"},
        {"   ", "unexpected EOF found"},
        {"[1, 2,]", "extraneous comma spotted"},
        {"[1 2]", "missing comma"},
        {"[1", "missing comma"},
        {"[", "expected value, received EOF instead"},
        {"{\"a\": 1 \"b\": 2}", "missing comma"},
        {"{\"a\"=1}", "missing semicolon"},
        {"{", "expected string key, received EOF instead"},
        {"{\"a\": 1, ", "expected string as key not found"},
        {"{a: 1}", "expected string as key not found"},
        {"\"\\uDE00\"", "low surrogate pair found but high surrogate pair expected"},
        {"\"\\uD83Dx\"", "low surrogate pair expected but not found"},
        {"\"\\uD83D\\u0041\"", "low surrogate out of range [\\uDC000, \\uDFFF]"},
        {"\"\\u12G4\"", "invalid codepoint provided"},
        {"\"\\u12", "incomplete codepoint provided"},
        {"\"\\u1\xC3\xA9\"", "incomplete codepoint provided"},
        {"\"\\q\"", "improper or incomplete escape character found"},
        {"\"abc", "invalid characters found in string or string is incomplete"},
        {"\"a\tb\"", "invalid characters found in string or string is incomplete"},
        {"\"", "expected string, received EOF instead"},
        {"-", "number could not be parsed properly"},
        {"1e999", "number could not be parsed properly"},
        {"1e-400", "number could not be parsed properly"},
        // strtod reports a range error for every subnormal result too.
        {"1e-310", "number could not be parsed properly"},
        {"-4.9406564584124654e-324", "number could not be parsed properly"},
        {"2.2250738585072009e-308", "number could not be parsed properly"},
        {"+-1", "number could not be parsed properly"},
        {"truex", "unexpected token found"},
        {"tru", "expected boolean not found"},
        {"fals", "expected boolean not found"},
        {"nul", "expected null not found"},
        {"1 2", "unexpected token found"},
        {"{} x", "unexpected token found"},
        {"@", "unexpected token found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
    }
}

TEST(QvJsonTest, ReadsNumbersAsStrtodWould) {
    struct Case {
        const char* text;
        double number;
    } cases[] = {
        {"007", 7},         {"+5", 5},  {"-2.5e2", -250},
        {"1.", 1},          {"1-2", 1},  // converted in part; the cursor passes the whole run
        {"3.25E-1", 0.325},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},  // the least normal double
        {"0e-500", 0},
    };
    for (const Case& c : cases) {
        json::value v = Parse(c.text);
        // Stops at a value of another type, so that as_number is asked of a number alone.
        ASSERT_TRUE(v.is_number()) << c.text;
        // EXPECT_DOUBLE_EQ allows 4 units in the last place, so this does not compare the exact
        // bits.
        EXPECT_DOUBLE_EQ(v.as_number(), c.number) << c.text;
    }
}

TEST(QvJsonTest, DecodesStringEscapesToUtf8) {
    struct Case {
        const char* text;
        std::string decoded;
    } cases[] = {
        {R"("a\"b\/c\\d")", "a\"b/c\\d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("x\u0000y")", std::string("x\0y", 3)},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
    };
    // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one character of four
    // UTF-8 bytes.
    for (const Case& c : cases) {
        json::value v = Parse(c.text);
        ASSERT_TRUE(v.is_string()) << c.text;
        EXPECT_EQ(v.as_string(), c.decoded) << c.text;
    }
}

TEST(QvJsonTest, ReadsTheLogUploadReply) {
    json::value reply = Parse(
        "{\"uploadId\": \"u-17\", \"urlCount\": 2, \"defaultPartSize\": 5242880,\n"
        " \"partUrls\": [{\"partNo\": 1, \"url\": \"https://a/1\"}, {\"partNo\": 2, \"url\": "
        "\"https://a/2\"}],\n"
        " \"done\": false, \"note\": null, \"ok\": true}");
    EXPECT_EQ(reply.get("uploadId").get_string_or(""), "u-17");
    EXPECT_EQ(static_cast<int>(reply.get("defaultPartSize").as_number()), 5242880);
    json::value parts = reply.get("partUrls");
    ASSERT_TRUE(parts.is_array());
    ASSERT_EQ(parts.as_array().size(), 2u);
    EXPECT_EQ(parts.as_array()[1].get("url").get_string_or(""), "https://a/2");
    EXPECT_EQ(static_cast<int>(parts.as_array()[1].get("partNo").as_number()), 2);
    EXPECT_TRUE(reply.get("ok").as_boolean());
    EXPECT_TRUE(reply.get("done").is_boolean());
    EXPECT_FALSE(reply.get("done").as_boolean());
    EXPECT_TRUE(reply.get("note").is_null());
    EXPECT_TRUE(reply.get("missing").is_null());
    // urlCount is the number 2, not a string, so the fallback is returned instead of a converted
    // "2".
    EXPECT_EQ(reply.get("urlCount").get_string_or("fallback"), "fallback");
    EXPECT_TRUE(reply.get(nullptr).is_null());
}

TEST(QvJsonTest, AcceptsTheReaderLenientEndings) {
    // An array or object whose text ends right after a comma ends there.
    json::value list = Parse("[1,");
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.as_array().size(), 1u);
    EXPECT_EQ(list.as_array()[0].as_number(), 1);
    EXPECT_EQ(Parse("[1, \n ").as_array().size(), 1u);
    EXPECT_EQ(Parse("{\"a\": 1,").as_object().size(), 1u);
    // A trailing comma is accepted in objects.
    EXPECT_EQ(Parse("{\"a\": 1, }").as_object().size(), 1u);
    // The first of two equal keys stays.
    EXPECT_EQ(Parse("{\"k\": 1, \"k\": 2}").get("k").as_number(), 1);
    EXPECT_TRUE(Parse(" [ ] ").as_array().empty());
    EXPECT_TRUE(Parse("{}").as_object().empty());
}

TEST(QvJsonTest, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
    // Exactly kMaxNestingDepth levels must still parse; this fixes the limit from below, and the
    // cases after it from above.
    std::string deepest_allowed(json::kMaxNestingDepth, '[');
    deepest_allowed += std::string(json::kMaxNestingDepth, ']');
    EXPECT_NO_THROW(Parse(deepest_allowed));

    // No bracket is ever closed, so the depth error has to come first: running on to the end would
    // give an EOF message or exhaust the stack.
    std::string hostile(1000000, '[');
    EXPECT_EQ(ErrorOf(hostile), "maximum nesting depth exceeded");
    std::string objects;
    // The <= makes one level more than the limit, the smallest depth that must fail.
    for (int i = 0; i <= json::kMaxNestingDepth; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_EQ(ErrorOf(objects), "maximum nesting depth exceeded");
}

TEST(QvJsonTest, FailedParseKeepsTheOutputAsItWas) {
    json::value output(std::string("before"));
    // Two elements are read before the missing bracket shows, so the error comes in the middle of
    // an array, and none of it may reach output.
    json::parser reader("[1, 2");
    EXPECT_THROW(reader.parse(output), json::parser_error);
    EXPECT_EQ(output.get_string_or(""), "before");
}

TEST(QvJsonTest, CopiesAreDeepAndMovesLeaveNull) {
    json::value original = Parse("{\"list\": [\"a\", {\"b\": \"c\"}]}");
    json::value duplicate = json::value::copy(original);
    // This writes into the containers duplicate holds; a shallow copy would show the change in
    // original too.
    duplicate.as_object()["list"].as_array()[0] = json::value(std::string("changed"));
    EXPECT_EQ(original.get("list").as_array()[0].as_string(), "a");

    json::value target(3.0);
    // target holds a number first, so the move has to replace a value of another type.
    target.move_assign(duplicate);
    EXPECT_TRUE(duplicate.is_null());
    EXPECT_EQ(target.get("list").as_array()[0].as_string(), "changed");
    // Moving a value onto itself must not empty it, although a move from another value leaves the
    // source null.
    target.move_assign(target);
    EXPECT_TRUE(target.is_object());

    // The destructor still runs on target at the end of the test, so destroy has to leave a valid
    // null behind.
    target.destroy();
    EXPECT_TRUE(target.is_null());
    json::value assigned;
    assigned = original;
    EXPECT_EQ(assigned.get("list").as_array()[1].get("b").get_string_or(""), "c");
}
