/*
 * Checks that the JSON writer and the strict reader agree, and that a failed save leaves the old
 * file as it was. The text tests build a value, turn it into text through Write, and compare the
 * exact text or the value that Read makes of it. They pass log index -1, so they need no log
 * writer. The file tests save to one sandboxed path; two of them put a fault in place between
 * writing the old file and saving the new one.
 */
#include "utils/jsonutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qvfaultyfilesystem.h"
#include "restapipp_test_support.h"

namespace restapipp {
namespace {

// The expectation is non-fatal, so a failed write still returns a text, which is then empty
// because the writer leaves its output untouched.
std::string Write(const json::value& value, bool unescapeSlashes = false) {
    std::string text;
    EXPECT_TRUE(JsonUtils::JsonToString(value, text, -1, unescapeSlashes));
    return text;
}

// Text that is not exactly one JSON value throws out of the calling test.
json::value Read(const std::string& text) {
    json::value value;
    JsonUtils::ParseWhole(text.c_str(), value);
    return value;
}

json::value Object(std::initializer_list<std::pair<const std::string, json::value>> members) {
    return json::value(json::value::object_t(members));
}

TEST(JsonUtilsTest, MakesOrderedKeysThatSortInPositionOrder) {
    EXPECT_EQ(JsonUtils::MakeOrderedKey(1, "general"), "01:general");
    EXPECT_EQ(JsonUtils::MakeOrderedKey(12, "x").substr(0, 3), "12:");
    // A position above 99 takes as many digits as it needs. Keys compare as text, so position
    // order holds as long as the prefixes have the same width: "123:" would sort before "99:".
    EXPECT_EQ(JsonUtils::MakeOrderedKey(123, "y").substr(0, 4), "123:");
    EXPECT_EQ(JsonUtils::MakeOrderedKey(3, nullptr, nullptr), "03:");
    // The members are given out of order, so the expected text shows the sorting by key.
    const json::value value = Object(
        {{"02:b", json::value(2.0)}, {"10:c", json::value(3.0)}, {"01:a", json::value(1.0)}});
    EXPECT_EQ(Write(value), "{\n    \"01:a\": 1,\n    \"02:b\": 2,\n    \"10:c\": 3\n}");
}

TEST(JsonUtilsTest, LaysOutNestedValuesFourSpacesPerLevel) {
    const json::value value =
        Object({{"empty", json::value(json::value::object_t())},
                {"list", json::value(json::value::array_t{json::value(true), json::value()})},
                {"none", json::value(json::value::array_t())},
                {"one", Object({{"k", json::value(std::string("v"))}})}});
    EXPECT_EQ(Write(value),
              "{\n"
              "    \"empty\": {},\n"
              "    \"list\": [\n"
              "        true,\n"
              "        null\n"
              "    ],\n"
              "    \"none\": [],\n"
              "    \"one\": {\n"
              "        \"k\": \"v\"\n"
              "    }\n"
              "}");
}

// An object written member by member is the text of the object written
// whole, so a record too large to hold as one value reads back the same.
TEST(JsonUtilsTest, WritesAnObjectMemberByMemberAsTheWholeObject) {
    // The slash stands in a key as well as in a value, because both have to be escaped alike on
    // the two ways of writing.
    const json::value nested = Object({{"a/b", json::value(std::string("c/d"))},
                                       {"list", json::value(json::value::array_t{json::value(1.0)})}});
    const struct {
        const char* name;
        json::value::object_t members;
    } cases[] = {
        {"no member", {}},
        {"one member", {{"C:\\one.txt", json::value(true)}}},
        {"nested members",
         {{"a", json::value(json::value::object_t())}, {"b", nested}, {"c", json::value()}}},
    };
    for (const auto& test : cases) {
        std::string text;
        bool first = true;
        // The loop follows the map's own order, which is the key order AppendObjectMember asks
        // for.
        for (const auto& [key, value] : test.members) {
            ASSERT_TRUE(JsonUtils::AppendObjectMember(key, value, first, text, -1)) << test.name;
            first = false;
        }
        // After the loop, first is still true exactly when no member was added, so it serves as
        // the empty flag.
        JsonUtils::EndObject(first, text);
        EXPECT_EQ(text, Write(json::value(test.members))) << test.name;
    }
}

// Every value the writer writes reads back as itself: byte counters are not
// rounded and control bytes do not make the file unreadable.
TEST(JsonUtilsTest, WritesEveryValueSoTheSuitesReaderReadsItBack) {
    // The comparison below is exact, so lost digits show up: with six significant digits 2345678
    // would come back as 2345680, and 1/3 would differ too.
    const double numbers[] = {0,
                              5,
                              -5,
                              0.5,
                              0.1,
                              2345678,
                              1e6,
                              1234567890123.0,
                              9007199254740991.0,
                              1e20,
                              -1e-7,
                              3.14159265358979,
                              123456.789,
                              1.0 / 3.0,
                              6.02214076e23};
    for (double number : numbers) {
        const std::string text = Write(json::value(number));
        EXPECT_EQ(Read(text).as_number(), number) << text;
    }
    // Reading back cannot tell "1000000" from "1e+06", so the text of integral values is compared
    // as well.
    EXPECT_EQ(Write(json::value(2345678.0)), "2345678");
    EXPECT_EQ(Write(json::value(1000000.0)), "1000000");
    EXPECT_EQ(Write(json::value(0.1)), "0.1");

    // Bytes from 0x80 up do not form valid UTF-8 in this order; they have to pass through
    // unchanged all the same.
    std::string allBytes;
    for (int byte = 1; byte < 256; ++byte) {
        allBytes += static_cast<char>(byte);
    }
    const std::string strings[] = {"",
                                   "plain",
                                   "a/b\\c\"d",
                                   "tab\tnew\nline\r",
                                   "\x01\x1f\x7f",
                                   allBytes,
                                   "Zo\xc3\xab \xe6\x97\xa5"};
    for (const std::string& text : strings) {
        // Using the text as key and as value runs both through the escaping.
        const json::value value = Object({{text, json::value(text)}});
        for (bool unescape : {false, true}) {
            const json::value back = Read(Write(value, unescape));
            // Fatal on purpose: begin() of an empty object must not be dereferenced in the lines
            // that follow.
            ASSERT_EQ(back.as_object().size(), 1u);
            EXPECT_EQ(back.as_object().begin()->first, text);
            EXPECT_EQ(back.as_object().begin()->second.as_string(), text);
        }
    }
    EXPECT_EQ(Write(json::value(std::string("\x01"))), "\"\\u0001\"");
}

TEST(JsonUtilsTest, WritesNumbersThatAreNoNumbersAsNull) {
    EXPECT_EQ(Write(json::value(std::nan(""))), "null");
    EXPECT_EQ(Write(json::value(std::numeric_limits<double>::infinity())), "null");
}

// Both forms are valid JSON for the same string, so the flag changes the text and not the value.
TEST(JsonUtilsTest, EscapesSlashesUnlessAskedToLeaveThemPlain) {
    const json::value value(std::string("https://x/y"));
    EXPECT_EQ(Write(value), "\"https:\\/\\/x\\/y\"");
    EXPECT_EQ(Write(value, true), "\"https://x/y\"");
}

TEST(JsonUtilsTest, RefusesTextAfterTheValue) {
    json::value value;
    try {
        JsonUtils::ParseWhole("{} x", value);
        // Without this the test would pass when nothing is thrown, since the check of the message
        // sits in the handler.
        FAIL() << "no error";
    } catch (const json::parser_error& error) {
        EXPECT_NE(std::string(error.what()).find("unexpected token found"), std::string::npos);
    }
}

// Both paths name the same file, one for the sandbox and one for SaveJsonToFile, so they have to
// be changed together.
class JsonFileTest : public ::testing::Test {
protected:
    RestapiSandbox sandbox_;
    const std::string path_ = "C:\\ProgramData\\state.json";
    const std::u16string widePath_ = u"C:\\ProgramData\\state.json";
};

TEST_F(JsonFileTest, SavesTheTextWithSlashesEscaped) {
    ASSERT_TRUE(
        JsonUtils::SaveJsonToFile(Object({{"u", json::value(std::string("a/b"))}}), widePath_, 0));
    EXPECT_EQ(sandbox_.Read(path_), "{\n    \"u\": \"a\\/b\"\n}");
}

TEST_F(JsonFileTest, FailsForAFolderThatDoesNotExist) {
    EXPECT_FALSE(JsonUtils::SaveJsonToFile(json::value(1.0), u"C:\\missing\\state.json", 0));
}

TEST_F(JsonFileTest, KeepsTheOldFileWholeWhenTheNewOneCannotBePutInPlace) {
    ASSERT_TRUE(sandbox_.Write(path_, "{\"old\": 1}"));
    // Created after the old file is written, so the fault meets only the save. It is not passed to
    // SaveJsonToFile and has to stay in scope during the call.
    QvFaultyFileSystem fs;
    fs.FailMoves(1, 1);
    EXPECT_FALSE(JsonUtils::SaveJsonToFile(Object({{"new", json::value(2.0)}}), widePath_, 0));
    EXPECT_EQ(sandbox_.Read(path_), "{\"old\": 1}");
    // A failed move must also clean up the temporary file that was already written.
    EXPECT_EQ(sandbox_.Host().TemporaryFilesBeside(path_), std::vector<std::string>());
}

TEST_F(JsonFileTest, KeepsTheOldFileWholeWhenTheDiskFills) {
    ASSERT_TRUE(sandbox_.Write(path_, "{\"old\": 1}"));
    QvFaultyFileSystem fs;
    // Here the write itself fails, one step earlier than the move in the test before.
    fs.FillDiskAfter(3);
    EXPECT_FALSE(JsonUtils::SaveJsonToFile(Object({{"new", json::value(2.0)}}), widePath_, 0));
    EXPECT_EQ(sandbox_.Read(path_), "{\"old\": 1}");
}

}  // namespace
}  // namespace restapipp
