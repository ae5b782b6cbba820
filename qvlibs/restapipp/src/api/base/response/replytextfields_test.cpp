// Reading a reply's text members by a table, on the replies servers send,
// odd and hostile ones included.
#include "api/base/response/replytextfields.h"

#include <gtest/gtest.h>

#include "api/base/response/responseapibase.h"

namespace restapipp {
namespace {

// Sends each reply through the real parser and then the table reader, and checks the return value
// together with both targets.
TEST(ReplyTextFieldsTest, TakesTheNamedTextsAndNothingElse) {
    const struct Case {
        const char* reply;
        bool isObject;
        const char* first;
        const char* second;
    } cases[] = {
        {R"({"first": "a", "second": "b", "third": "c"})", true, "a", "b"},
        {R"({"second": "b"})", true, "old", "b"},
        {R"({"first": 5, "second": null})", true, "", ""},
        {R"({"first": {"second": "inner"}})", true, "", "old"},
        {R"({"first": ["a"], "second": true})", true, "", ""},
        {R"({"first": "1", "first": "2"})", true, "1", "old"},  // the parser keeps the first
        {R"({"First": "a", "second ": "b"})", true, "old", "old"},
        {R"({})", true, "old", "old"},
        {R"(["first", "a"])", false, "old", "old"},
        {R"("first")", false, "old", "old"},
        {R"(null)", false, "old", "old"},
    };
    for (const Case& c : cases) {
        // Names the reply in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.reply);
        json::value reply;
        ResponseApiBase::ParseReply(c.reply, reply);
        // The targets start as "old" so that an untouched target differs from one set to empty
        // text: a number under "first" must give "", while a reply without "first" must leave
        // "old".
        std::string first = "old";
        std::string second = "old";
        EXPECT_EQ(ReadReplyTextFields(reply, {{"first", &first}, {"second", &second}}), c.isObject);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

// Checks the lookup alone, without a reply object around the member.
TEST(ReplyTextFieldsTest, SaysWhetherAMemberWasOneOfTheFields) {
    std::string first = "old";
    const json::value text = json::value(std::string("a"));
    EXPECT_TRUE(TakeReplyTextField("first", text, {{"first", &first}}));
    EXPECT_EQ(first, "a");
    // Keys are compared whole: "firstly" begins with "first" but is no match.
    EXPECT_FALSE(TakeReplyTextField("firstly", text, {{"first", &first}}));
    EXPECT_FALSE(TakeReplyTextField("", text, {{"first", &first}}));
    // An empty table matches nothing, even for a key that was taken above.
    EXPECT_FALSE(TakeReplyTextField("first", text, {}));
    // The three failed lookups must have left the earlier text in place.
    EXPECT_EQ(first, "a");
}

}  // namespace
}  // namespace restapipp
