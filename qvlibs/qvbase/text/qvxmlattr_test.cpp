// Picking XML attribute values out of texts and files; XML escaping.
#include <gtest/gtest.h>

#include "files/qvfile.h"
#include "files/qvreadxmlattr.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

TEST(QvXmlAttribute, PicksTheFirstAttributePrecededByBlankLineFeedOrTab) {
    struct Case {
        const char* snippet;
        const char* name;
        bool found;
        const char* value;
    };
    // The first case finds "id" on the child, since the search does not stop at the end of the vol
    // tag. A carriage return, single quotes or blanks around "=" do not fit the search pattern and
    // count as not found. An empty value is found, which only the return value tells from a
    // missing one.
    const Case cases[] = {
        // "guid=" does not match "id": a blank must precede the name.
        {"<vol guid=\"g1\">\n <child id=\"c7\" />\n</vol>", "id", true, "c7"},
        {"<a x=\"1\" x=\"2\"/>", "x", true, "1"},
        {"<a\nx=\"lf\"/>", "x", true, "lf"},
        {"<a\tx=\"tab\"/>", "x", true, "tab"},
        {"<a\rx=\"cr\"/>", "x", false, ""},
        {"<a x='single'/>", "x", false, ""},
        {"<a x = \"spaced\"/>", "x", false, ""},
        {"<a x=\"\"/>", "x", true, ""},
        {"<a x=\"unterminated/>", "x", false, ""},
        {"<a x=\"&amp;quot;\"/>", "x", true, "&quot;"},
        {"<a x=\"C:&#x5C;dir&#x2F;f &lt;1&gt; &apos;q&#39;\"/>", "x", true, "C:\\dir/f <1> 'q'"},
        {"<a x=\"the computer&#x27;s key\"/>", "x", true, "the computer's key"},
        {"<a x=\"1\"/>", "y", false, ""},
    };
    for (const Case& c : cases) {
        // The old content makes the empty strings expected below prove that a failed search clears
        // the value.
        QvString value("stale");
        EXPECT_EQ(QvFile::GetUniqueStrAttrFromXmlSnippet(c.snippet, c.name, &value), c.found)
            << c.snippet;
        EXPECT_STREQ(value.GetCStr(), c.value) << c.snippet;
    }
    QvString value;
    EXPECT_FALSE(QvFile::GetUniqueStrAttrFromXmlSnippet(nullptr, "x", &value));
    EXPECT_FALSE(QvFile::GetUniqueStrAttrFromXmlSnippet("<a x=\"1\"/>", nullptr, &value));
    EXPECT_FALSE(QvFile::GetUniqueStrAttrFromXmlSnippet("<a x=\"1\"/>", "x", nullptr));
}

TEST(QvXmlAttribute, EscapeThenUnescapeGivesTheTextBack) {
    // Holds all five characters that escaping replaces, plus a backslash and a slash, which it
    // leaves alone although unescaping knows entities for both.
    const char* text = "a\"b&c'd<e>f \\ / plain";
    QvString escaped;
    ASSERT_TRUE(QvFile::XmlEscape(text, &escaped));
    EXPECT_STREQ(escaped.GetCStr(), "a&quot;b&amp;c&apos;d&lt;e&gt;f \\ / plain");
    QvString back;
    ASSERT_TRUE(QvFile::XmlUnescape(&escaped, &back));
    EXPECT_STREQ(back.GetCStr(), text);
    EXPECT_FALSE(QvFile::XmlEscape(nullptr, &back));
    EXPECT_FALSE(QvFile::XmlUnescape(&escaped, nullptr));
}

TEST(QvXmlAttribute, UnescapingNeverRescansWhatItProduced) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In "&&amp;" the search starts at the first "&" but the nearest entity is at 1, so the first
    // is copied and the second decoded. Each of these inputs succeeds: unescaping has no notion of
    // malformed text.
    for (const Case& c : {Case{"&amp;lt;", "&lt;"}, Case{"x &unknown; &gt;", "x &unknown; >"},
                          Case{"&&amp;", "&&"}, Case{"no entities", "no entities"}}) {
        QvString in(c.in);
        QvString out;
        EXPECT_TRUE(QvFile::XmlUnescape(&in, &out));
        EXPECT_STREQ(out.GetCStr(), c.out) << c.in;
    }
}

TEST(QvXmlAttribute, FromAFileThatCannotBeReadTheValueIsLeftAlone) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\q\\qvinstall.xml",
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                  "<contents datadir=\"D:\\qvdata\\\" />\n"));
    QvString value("kept");
    // The read fails before the search that would clear the value is reached, so a caller can
    // preset a default and keep it when the file is missing.
    EXPECT_FALSE(QvFile::GetUniqueStrAttrFromXmlFile("C:\\q\\missing.xml", "datadir", &value));
    EXPECT_STREQ(value.GetCStr(), "kept");
    EXPECT_TRUE(QvFile::GetUniqueStrAttrFromXmlFile("C:\\q\\qvinstall.xml", "datadir", &value));
    // The backslash before the closing quote is an ordinary character in XML and does not escape
    // the quote.
    EXPECT_STREQ(value.GetCStr(), "D:\\qvdata\\");
}

// A caller that decides on the value must tell a file the disk refused from
// a file or an attribute that is not there.
TEST(QvXmlAttribute, TheThreeWayReadTellsARefusedFileFromAMissingAttribute) {
    QvSandbox sandbox;
    // Written before any fault is set up, so the refusals below hit a file that does exist.
    ASSERT_TRUE(sandbox.WriteFile("C:\\q\\qvinstall.xml",
                                  "<contents datadir=\"D:\\qvdata\\\" hguid=\"a&amp;b\" />\n"));
    struct Case {
        const char* name;
        const char* path;
        const char* attribute;
        uint32_t openError;  // 0: the open is not refused
        bool readRefused;
        QvXmlAttrOutcome outcome;
        const char* value;
    };
    // A missing file and a missing attribute share kAbsent. The disk error case asks for an
    // attribute the file lacks and still expects kUnreadable, because the file's outcome is
    // settled before the search. Both open errors, 5 and 23, must end in the same outcome.
    const Case cases[] = {
        {"found", "C:\\q\\qvinstall.xml", "hguid", 0, false, QvXmlAttrOutcome::kFound, "a&b"},
        {"attribute not there", "C:\\q\\qvinstall.xml", "qvurl", 0, false,
         QvXmlAttrOutcome::kAbsent, ""},
        {"no file", "C:\\q\\missing.xml", "hguid", 0, false, QvXmlAttrOutcome::kAbsent, ""},
        {"open refused", "C:\\q\\qvinstall.xml", "hguid", 5, false, QvXmlAttrOutcome::kUnreadable,
         ""},
        {"disk error on open", "C:\\q\\qvinstall.xml", "qvurl", 23, false,
         QvXmlAttrOutcome::kUnreadable, ""},
        {"read refused", "C:\\q\\qvinstall.xml", "hguid", 0, true, QvXmlAttrOutcome::kUnreadable,
         ""},
    };
    for (const Case& c : cases) {
        QvFaultyFileSystem faults;
        if (c.openError != 0) {
            faults.FailOpens(1, c.openError, "qvinstall.xml");
        }
        if (c.readRefused) {
            // With 0 bytes allowed the open succeeds and the read fails, the second way to reach
            // kUnreadable.
            faults.FailReadsOfAfterBytes("qvinstall.xml", 0);
        }
        // Unlike the test above, which keeps its value when the file cannot be read, this read
        // must drop the old content in every case.
        QvString value("stale");
        EXPECT_EQ(QvReadXmlAttribute(c.path, c.attribute, &value), c.outcome) << c.name;
        EXPECT_STREQ(value.GetCStr(), c.value) << c.name;
    }
}

}  // namespace
