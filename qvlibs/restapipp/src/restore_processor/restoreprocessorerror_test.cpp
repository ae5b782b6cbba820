/*
 * Pins down the exact texts, retry decisions and JSON layout of RestoreProcessorError, the output
 * of MakeResultText and the coverage of the HTTP status table. The retry lists are static and
 * shared between tests, so the test that fills them empties them again at its end.
 */
#include "restore_processor/restoreprocessorerror.h"

#include <gtest/gtest.h>

#include "restapipp_test_support.h"
#include "utils/httpstatus.h"
#include "utils/jsonutils.h"

namespace restapipp {
namespace {

TEST(RestoreProcessorErrorTest, RendersItselfOnOneLine) {
    RestoreProcessorError error;
    error.Set(kErrorHttpResponse, 404, GetHttpStatusText(404), "https://h/x");
    EXPECT_EQ(error.ToString(),
              "type: http response error, code: 404, description: endpoint is valid but the "
              "resource itself does not exist, https://h/x");
    // Kind 9 is unknown and renders as "no error", while the code is still shown. The null texts
    // must wipe what the first Set left, and the empty param drops the trailing comma part.
    error.Set(9, -3, nullptr, nullptr);
    EXPECT_EQ(error.ToString(), "type: no error, code: -3, description: ");
    EXPECT_TRUE(error.description.empty());
    EXPECT_TRUE(error.param.empty());
}

TEST(RestoreProcessorErrorTest, RetriesEveryKindButNoneAndTheUnreachableHost) {
    RestapiSandbox sandbox;
    struct Case {
        int32_t kind;
        int32_t code;
        bool before;
        bool after;
    };
    // The file system row with code 5 stays retryable although 5 is on the network list, which
    // shows that the lists are kept per kind. Kind 4 is refused by the range check before a list
    // is looked at.
    const Case cases[] = {
        {kErrorNone, 0, false, false},
        {kErrorNetwork, 6, true, false},
        {kErrorNetwork, 7, true, false},
        {kErrorNetwork, 28, true, true},
        {kErrorHttpResponse, 500, true, true},
        {kErrorFileSystem, 5, true, true},
        {4, 1, false, false},
    };
    for (const Case& c : cases) {
        RestoreProcessorError error;
        error.Set(c.kind, c.code, "", "");
        // Each row is checked with empty lists first and then with the defaults, so the result
        // does not depend on the row before it.
        RestoreProcessorError::ClearNonRetryableCodes();
        EXPECT_EQ(error.IsRetryable(), c.before) << c.kind << "/" << c.code;
        RestoreProcessorError::SetDefaultNonRetryableCodes();
        EXPECT_EQ(error.IsRetryable(), c.after) << c.kind << "/" << c.code;
    }
    RestoreProcessorError::ClearNonRetryableCodes();
}

TEST(RestoreProcessorErrorTest, CopiesItsLogWriterIndex) {
    RestoreProcessorError a;
    a.Set(1, 2, "d", "p");
    a.logWriterIndex = 7;
    RestoreProcessorError b;
    b = a;
    EXPECT_EQ(b.logWriterIndex, 7);
    EXPECT_EQ(b.ToString(), a.ToString());
}

TEST(RestoreProcessorErrorTest, WritesAllFourMembersUnderOrderedKeys) {
    RestoreProcessorError error;
    json::value parent{json::value::object_t()};
    // An error of kind none can be written, although DeserializeFromJson would refuse to read it
    // back.
    EXPECT_TRUE(error.SerializeToJson(parent));
    std::string text;
    // The numbers in front of the names keep the members in the order type, code, description,
    // param when the object is printed.
    JsonUtils::JsonToString(parent, text, -1, true);
    EXPECT_EQ(text,
              "{\n    \"error\": {\n        \"01:type\": \"no error\",\n        \"02:code\": 0,\n"
              "        \"03:description\": \"\",\n        \"04:param\": \"\"\n    }\n}");
}

TEST(MakeResultTextTest, AddsTheTextOfTheCode) {
    EXPECT_EQ(MakeResultText(126, "exited", ", ", "returned"),
              "exited, returned 126 (Request pending)");
    EXPECT_EQ(MakeResultText(404, "exited", ", ", "returned"),
              "exited, returned 404 (endpoint is valid but the resource itself does not exist)");
    // Without parts there is no leading space either, because the space is added only after a text
    // that is not empty.
    EXPECT_EQ(MakeResultText(0, nullptr, nullptr, nullptr), "0 (No error)");
    EXPECT_EQ(MakeResultText(124, nullptr, nullptr, nullptr), "124 (Timeout)");
    // 599 has no text in the status table, so the parentheses are left out altogether.
    EXPECT_EQ(MakeResultText(599, "x", nullptr, nullptr), "x 599");
}

TEST(HttpStatusTextTest, DescribesTheStatusesOfTheTable) {
    EXPECT_STREQ(GetHttpStatusText(200), "request succeeded");
    EXPECT_STREQ(GetHttpStatusText(401), "unauthenticated");
    EXPECT_STREQ(GetHttpStatusText(408), "idle connection");
    EXPECT_STREQ(GetHttpStatusText(306), GetHttpStatusText(402));
    EXPECT_STREQ(GetHttpStatusText(306), "reserved");
    // Gaps in and between the ranges must give an empty string, not null: the count below
    // dereferences the result for each code.
    for (unsigned int code :
         {100u, 199u, 209u, 227u, 309u, 419u, 420u, 427u, 430u, 450u, 452u, 509u, 512u}) {
        EXPECT_STREQ(GetHttpStatusText(code), "") << code;
    }
    // Counts the codes below 1000 that have a text, so an entry added to or dropped from the table
    // shows up even when no line above names it.
    int covered = 0;
    for (unsigned int code = 0; code < 1000; ++code) {
        covered += *GetHttpStatusText(code) != '\0' ? 1 : 0;
    }
    EXPECT_EQ(covered, 59);
}

}  // namespace
}  // namespace restapipp
