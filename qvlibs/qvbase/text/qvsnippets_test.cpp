// XML and JSON snippets, quirks included: they are how the programs read the
// suite's XML files and the data centre's JSON answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// Runs one search and returns the elements as plain strings, so that a whole result can be
// compared at once, order included.
std::vector<std::string> Elements(const std::string& xml, const char* tag) {
    QvString text(xml.c_str());
    QvStringVector found;
    bool any = QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, tag, &found);
    std::vector<std::string> result;
    for (int32_t i = 0; i < found.GetCount(); ++i) {
        result.push_back(found.GetAt(i)->GetCStr());
    }
    // The return value must agree with the list in every case that comes through here, so the
    // tables need no column for it.
    EXPECT_EQ(any, !result.empty());
    return result;
}

using Strings = std::vector<std::string>;

TEST(QvXmlSnippets, FindsElementsAsTheWritersWriteThem) {
    struct Case {
        const char* xml;
        Strings elements;
    };
    const Case cases[] = {
        // An element at the very first character is never found.
        {"<vol id=\"1\" />", {}},
        {"\n<vol id=\"1\" />", {"<vol id=\"1\" />"}},
        {"<?xml version=\"1.0\" ?>\n<vol id=\"1\" />\n<vol id=\"2\"></vol>\n",
         {"<vol id=\"1\" />", "<vol id=\"2\"></vol>"}},
        // Without a blank before "/>" there is no start pattern.
        {"\n<vol/>\n", {}},
        {"\n<vol\tid=\"1\" />\n", {}},
        // Cut at the first end tag of the same name.
        {"\n<vol a=\"1\"><vol b=\"2\"></vol></vol>", {"<vol a=\"1\"><vol b=\"2\"></vol>"}},
        // Elements with attributes come before those without.
        {"\n<vol>x</vol>\n<vol id=\"1\" />\n", {"<vol id=\"1\" />", "<vol>x</vol>"}},
        // A comment is not recognised.
        {"\n<!-- <vol id=\"c\" /> -->\n", {"<vol id=\"c\" />"}},
        {"\n<volume id=\"1\" />\n", {}},
        {"\n<vol id=\"unterminated\"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Elements(c.xml, "vol"), c.elements) << c.xml;
    }
    // An empty tag name and a missing text are refused even though the text itself holds an
    // element.
    QvStringVector found;
    QvString text("\n<vol id=\"1\" />");
    EXPECT_FALSE(QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "", &found));
    EXPECT_FALSE(QvFile::GetAllXmlSnippetsWithTagNameInXml(nullptr, "vol", &found));
}

// A settings file of fifty thousand folder filters comes back whole and in
// order; the search walks the text once per pattern (it used to search from
// every element to the end tag far below, a quarter of a minute here).
TEST(QvXmlSnippets, ManyElementsOfBothKindsComeBackInTheirOrder) {
    // The opening line also keeps the first element away from index 0, where it would not be
    // found.
    std::string xml = "<contents>\n";
    for (int i = 0; i < 50000; ++i)
        xml += "<folderfilter path=\"C:\\d" + std::to_string(i) + "\" />\n";
    // The inner "/>" comes after the inner "<", so it does not end the outer element; the end tag
    // does. That end tag also lies ahead of all the elements above, which must still end at their
    // own "/>".
    xml += "<folderfilter kind=\"outer\"><folderfilter kind=\"inner\" /></folderfilter>\n";
    // Bare elements are collected in a second pass; standing last in the text as well, they keep
    // the order of the file.
    for (int i = 0; i < 1000; ++i)
        xml += "<folderfilter>bare " + std::to_string(i) + "</folderfilter>\n";
    xml += "</contents>\n";
    std::vector<std::string> found = Elements(xml, "folderfilter");
    // Stops the test on a wrong count, since the fixed indexes below would otherwise reach past
    // the end of the vector.
    ASSERT_EQ(found.size(), 50000u + 1 + 1000);
    EXPECT_EQ(found[0], "<folderfilter path=\"C:\\d0\" />");
    EXPECT_EQ(found[49999], "<folderfilter path=\"C:\\d49999\" />");
    // The outer element holds its child, which is not returned apart.
    EXPECT_EQ(found[50000],
              "<folderfilter kind=\"outer\"><folderfilter kind=\"inner\" /></folderfilter>");
    EXPECT_EQ(found[50001], "<folderfilter>bare 0</folderfilter>");
    EXPECT_EQ(found.back(), "<folderfilter>bare 999</folderfilter>");
}

TEST(QvXmlSnippets, EndOfElement) {
    QvString xml("<a x=\"1\" /><b></a>");
    EXPECT_EQ(QvFile::FindEndOfXmlElement(&xml, 2, "a"), 11);  // self-closing wins
    // The child's "/>" must not end the outer element, so the result is the full length of the
    // text, 17.
    QvString open("<a x=\"1\"><c/></a>");
    EXPECT_EQ(QvFile::FindEndOfXmlElement(&open, 2, "a"), 17);
    // Neither an end tag nor "/>" follows, so there is no end to report.
    QvString none("<a x=\"1\">");
    EXPECT_EQ(QvFile::FindEndOfXmlElement(&none, 2, "a"), -1);
    // The text is 9 characters long; a start beyond it is answered with -1 rather than read.
    EXPECT_EQ(QvFile::FindEndOfXmlElement(&none, 99, "a"), -1);
    // Even start 0 lies outside an empty text.
    QvString empty;
    EXPECT_EQ(QvFile::FindEndOfXmlElement(&empty, 0, "a"), -1);
}

TEST(QvXmlSnippets, FirstStartTag) {
    QvString tag;
    EXPECT_TRUE(QvFile::GetFirstXmlStartTag("<x><contents a=\"1\">y</contents>", "contents", &tag));
    EXPECT_STREQ(tag.GetCStr(), "<contents a=\"1\">");
    // The first candidate merely begins with the name and has to be passed over.
    EXPECT_TRUE(QvFile::GetFirstXmlStartTag("<contentsx/><contents/>", "contents", &tag));
    EXPECT_STREQ(tag.GetCStr(), "<contents/>");
    EXPECT_FALSE(QvFile::GetFirstXmlStartTag("<contents a=\"1\"", "contents", &tag));
    // tag still held "<contents/>" from the call before, so the empty string shows that a failure
    // clears the output.
    EXPECT_STREQ(tag.GetCStr(), "");
}

TEST(QvXmlSnippets, FromAFile) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\v.xml", "<?xml ?>\n<v a=\"1\" />\n<v a=\"2\" />\n"));
    QvStringVector found;
    EXPECT_TRUE(QvFile::GetAllXmlSnippetsWithTagNameInXmlFile("C:\\v.xml", "v", &found));
    EXPECT_EQ(found.GetCount(), 2);
    // found holds two elements at this point; the failed read must empty it, which the count below
    // confirms.
    EXPECT_FALSE(QvFile::GetAllXmlSnippetsWithTagNameInXmlFile("C:\\none.xml", "v", &found));
    EXPECT_EQ(found.GetCount(), 0);
}

TEST(QvJsonSnippets, PicksValuesByKeyWithOneBlankAfterTheColon) {
    struct Case {
        const char* json;
        const char* key;
        // Kept apart from value because a JSON null counts as found although its value is empty.
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"{\n  \"bucketId\": \"4a48fe8875c6214145260818\",\n", "bucketId", true,
         "4a48fe8875c6214145260818"},
        {"{\"bucketId\":\"x\"}", "bucketId", false, ""},
        {"{\n \"s\": \"a\\\"b\"\n}", "s", true, "a\"b"},
        {"{ \"s\": \"end\"}", "s", true, "end"},
        {"{ \"s\": \"no end", "s", false, ""},
        {"{\n \"n\": 12345,\n", "n", true, "12345"},
        {"{\n \"n\": 1.5\r\n", "n", true, "1.5"},
        {"{ \"n\": 7 }", "n", false, ""},
        {"{\n \"n\": -3,\n", "n", false, ""},
        {"{\n \"z\": null,\n", "z", true, ""},
        {"{\n \"f\": false,\n", "f", true, "false"},
        {"{\n \"t\": true,\n", "t", true, "true"},
        {"{\n \"a\": [1],\n", "a", false, ""},
        {"{\n \"u\": \"caf\\u00e9\",\n", "u", true, "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        // A value left over from earlier must be gone after the call, also when the key is not
        // found.
        QvString value("stale");
        EXPECT_EQ(QvFile::GetUniqueStrAttrFromJsonSnippet(c.json, c.key, &value), c.found)
            << c.json;
        EXPECT_STREQ(value.GetCStr(), c.value) << c.json;
        // The QvString form must give the same answer as the C string form.
        QvString text(c.json);
        EXPECT_EQ(QvFile::GetUniqueStrAttrFromJsonSnippet(&text, c.key, &value), c.found);
    }
}

TEST(QvJsonSnippets, ObjectsOfANamedList) {
    // The first object carries the traps: a nested list with an object of its own, and a string
    // with both braces and an escaped quote. Counting any of those braces wrongly would split or
    // join the two buckets.
    const char* answer =
        "{\n"
        "  \"buckets\": [\n"
        "    {\n"
        "      \"bucketId\": \"id-one\",\n"
        "      \"bucketName\": \"photos\",\n"
        "      \"lifecycleRules\": [ { \"daysFromHidingToDeleting\": 1 } ],\n"
        "      \"note\": \"a } in \\\" quotes {\"\n"
        "    },\n"
        "    {\n"
        "      \"bucketId\": \"id-two\",\n"
        "      \"bucketName\": \"docs\",\n"
        "      \"corsRules\": [ { \"x\": [ { \"y\": 1 } ] } ]\n"
        "    }\n"
        "  ]\n"
        "}\n";
    QvString text(answer);
    QvStringVector objects;
    ASSERT_TRUE(QvFile::GetAllJsonSnippetsFromNamedList(&text, "buckets", &objects));
    ASSERT_EQ(objects.GetCount(), 2);
    QvString id;
    // Reading the second object proves that the first one ended at the right brace.
    EXPECT_TRUE(QvFile::GetUniqueStrAttrFromJsonSnippet(objects.GetAt(1), "bucketId", &id));
    EXPECT_STREQ(id.GetCStr(), "id-two");

    QvStringVector named;
    ASSERT_TRUE(QvFile::GetBucketSnippetsByName(&text, "docs", &named));
    ASSERT_EQ(named.GetCount(), 1);
    EXPECT_TRUE(QvFile::GetUniqueStrAttrFromJsonSnippet(named.GetAt(0), "bucketId", &id));
    EXPECT_STREQ(id.GetCStr(), "id-two");
    // "doc" is the beginning of "docs", and the whole name has to match.
    EXPECT_FALSE(QvFile::GetBucketSnippetsByName(&text, "doc", &named));

    QvString noList("{\n  \"files\": [ { \"a\": 1 } ]\n}");
    // objects still holds two entries from the first search, so the count of 0 below shows that it
    // was cleared.
    EXPECT_FALSE(QvFile::GetAllJsonSnippetsFromNamedList(&noList, "buckets", &objects));
    EXPECT_EQ(objects.GetCount(), 0);
    // The list's name stands at index 0, where the search does not look.
    QvString atStart("\"buckets\": [ { \"a\": 1 } ]");
    EXPECT_FALSE(QvFile::GetAllJsonSnippetsFromNamedList(&atStart, "buckets", &objects));
}

TEST(QvJsonSnippets, EscapeAndUnescape) {
    QvString escaped;
    ASSERT_TRUE(QvFile::JsonEscapeString("a\"b\\c/d\n\t\r\b\f\x01", &escaped));
    // The slash is escaped too, while the control character 0x01 has no escape of its own and
    // stays as it is.
    EXPECT_STREQ(escaped.GetCStr(), "a\\\"b\\\\c\\/d\\n\\t\\r\\b\\f\x01");
    EXPECT_FALSE(QvFile::JsonEscapeString(nullptr, &escaped));

    struct Case {
        const char* in;
        bool ok;
        const char* out;
    };
    const Case cases[] = {
        {"caf\\u00e9 \\u00E9t\\u00e9 \\u00fc", true, "caf\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xbc"},
        {"say \\\"hi\\\"", true, "say \"hi\""},
        {"keeps \\n \\\\ \\/", true, "keeps \\n \\\\ \\/"},
        {"short \\u00", false, "short \\u00"},
        {"\\u00e9 then \\u0", false, "\xc3\xa9 then \\u0"},
        {"bad \\uzz12", true, "bad -"},
        {"plain", true, "plain"},
    };
    for (const Case& c : cases) {
        QvString in(c.in);
        QvString out;
        EXPECT_EQ(QvFile::JsonUnescapeString(&in, &out), c.ok) << c.in;
        EXPECT_STREQ(out.GetCStr(), c.out) << c.in;
    }
}

}  // namespace
