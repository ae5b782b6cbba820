// JSON to text and back: the dump styles, the array layout, empty input and
// the errors.
#include "state/qvjsonutils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "state/qvlockedfile.h"
#include "state/qvstate_test_support.h"
#include "text/qvex.h"

namespace {

using nlohmann::json;

// Checks the exact text of each layout, the treatment of empty input and the messages of thrown
// errors. The first tests work on strings alone; those on QvJsonUtilsFileTest go through a
// QvLockedFile at this path in the sandbox.
constexpr char kFile[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\values.json";

// Gives the message of a QvEx, or an empty string when the call returns normally. Another
// exception type passes through and fails the test.
std::string ThrownMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const QvEx& error) {
        return error.what();
    }
    return "";
}

TEST(QvJsonUtilsTest, DumpStyles) {
    // The outer list becomes an object because each entry is a pair starting with a string; {1,
    // "ü"} starts with a number and becomes an array. The library sorts object keys, so "a" comes
    // first in the expected texts.
    json value = {{"b", {1, "ü"}}, {"a", 2}};
    struct Case {
        int style;
        const char* text;
    } cases[] = {
        {0, "{\"a\":2,\"b\":[1,\"ü\"]}"},
        {9, "{\"a\":2,\"b\":[1,\"ü\"]}"},
        {1, "{ \"a\": 2, \"b\": [ 1, \"ü\" ] }"},
        {2, "{\n\"a\": 2,\n\"b\": [\n1,\n\"ü\"\n]\n}"},
        {3, "{\n    \"a\": 2,\n    \"b\": [\n        1,\n        \"ü\"\n    ]\n}"},
        {4, "{\n\t\"a\": 2,\n\t\"b\": [\n\t\t1,\n\t\t\"ü\"\n\t]\n}"},
    };
    QvJsonUtils utils;
    for (const Case& c : cases) {
        std::string out = "stale";
        utils.Dump(value, out, c.style);
        EXPECT_EQ(c.text, out) << c.style;
    }
}

TEST(QvJsonUtilsTest, ArraysOneElementPerLine) {
    QvJsonUtils utils;
    std::string out;
    // The nested [1,2] stays on its element's line, because the single-line layout applies to the
    // whole element.
    utils.DumpArray(json::parse(R"([{"x":1,"y":"a"},{"z":[1,2]}])"), out);
    EXPECT_EQ("[\n    { \"x\": 1, \"y\": \"a\" },\n    { \"z\": [ 1, 2 ] }\n]\n", out);
    utils.DumpArray(json::array(), out);
    EXPECT_EQ("[\n\n]\n", out);
    utils.DumpArray(json{{"k", 5}}, out);  // an object contributes its values
    EXPECT_EQ("[\n    5\n]\n", out);
    utils.DumpArray(nullptr, out);
    EXPECT_EQ("[\n\n]\n", out);
}

TEST(QvJsonUtilsTest, ParsingEmptyTextArraysAndErrors) {
    QvJsonUtils utils;
    EXPECT_TRUE(utils.Parse(std::string()).is_null());
    EXPECT_EQ(json::array(), utils.ParseArray(std::string()));
    EXPECT_EQ(json::parse("[1]"), utils.ParseArray(std::string("[1]")));
    EXPECT_EQ("JSON isn't an array", ThrownMessage([&] { utils.ParseArray(std::string("{}")); }));
    std::string message = ThrownMessage([&] { utils.Parse(std::string("[1,")); });
    // Compares just the start: 101 is the library's number for a syntax error, and the wording
    // after it is the library's own.
    EXPECT_EQ(0u, message.find("JSON error while parsing: 101, ")) << message;
    // Comments are not JSON.
    EXPECT_NE("", ThrownMessage([&] { utils.Parse(std::string("[1] // one")); }));
}

class QvJsonUtilsFileTest : public QvStateTest {};

TEST_F(QvJsonUtilsFileTest, WrittenArraysHaveCarriageReturnsAndReadBack) {
    QvJsonUtils utils;
    QvLockedFile file(kFile, 0);
    // Creates the file with no contents, so the next two checks see empty input rather than a
    // missing file.
    ASSERT_TRUE(sandbox_.WriteFile(kFile, ""));
    EXPECT_TRUE(utils.Parse(file).is_null());  // an empty file
    EXPECT_EQ(json::array(), utils.ParseArray(file));
    json items = json::parse(R"([{"action":"USD_D","timestamp":5}])");
    utils.WriteArray(items, file);
    // DumpArray produces bare line feeds; the carriage returns come in through Rewrite. Reading
    // back still works, as JSON counts a carriage return as whitespace.
    EXPECT_EQ("[\r\n    { \"action\": \"USD_D\", \"timestamp\": 5 }\r\n]\r\n",
              sandbox_.ReadFile(kFile));
    EXPECT_EQ(items, utils.ParseArray(file));
    utils.Write(json{{"a", 1}}, file, 3);
    // Replaces the longer array text completely. Unlike DumpArray, Dump adds no line break at the
    // end.
    EXPECT_EQ("{\r\n    \"a\": 1\r\n}", sandbox_.ReadFile(kFile));
}

TEST_F(QvJsonUtilsFileTest, ParsingAFileNeedsItsLockAndARegularFile) {
    QvJsonUtils utils;
    // Made first, so it holds the lock and the second object on the same path does not get it.
    QvLockedFile holder(kFile, 0);
    QvLockedFile unlocked(kFile, 0);
    EXPECT_EQ(std::string("File isn't locked: \"") + kFile + "\"",
              ThrownMessage([&] { utils.Parse(unlocked); }));
    // A directory at the path makes the kind check fail. It takes the holder to show this, since
    // the unlocked object would stop at the lock check.
    std::filesystem::create_directories(sandbox_.HostPath(kFile));
    EXPECT_EQ(std::string("File isn't a regular file: \"") + kFile + "\"",
              ThrownMessage([&] { utils.Parse(holder); }));
}

}  // namespace
