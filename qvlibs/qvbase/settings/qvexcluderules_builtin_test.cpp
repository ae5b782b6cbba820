// The built-in rule texts are what users' rule files hold and what the merge
// inserts: they must match the reference files byte for byte (padding,
// comments, blank lines, the missing line feed after the end tag).
#include "settings/qvexcluderules_builtin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qvtestpaths.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"

namespace {

std::string ReadTestData(const char* name) {
    std::string path = std::string(QV_BASE_TESTDATA_DIR) + "/" + name;
    // Binary mode keeps line ends untranslated, so a carriage return in the reference file reaches
    // the comparison.
    std::ifstream in(path, std::ios::binary);
    // A function that returns a value cannot use ASSERT_, so a missing file only records a failure
    // here and yields an empty string; the caller's check for empty text then ends the test.
    EXPECT_TRUE(in.good()) << "missing reference file " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Where two texts first differ, with a little context, for a readable failure.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) {
        i++;
    }
    // Shows up to 60 bytes before the difference and 120 in all: a difference at byte 100 prints
    // bytes 40 to 159, one at byte 10 prints from byte 0. The start can't pass the end of either
    // text, which substr would answer with an exception.
    size_t from = i > 60 ? i - 60 : 0;
    return "first difference at byte " + std::to_string(i) + "\nexpected: [" +
           expected.substr(from, 120) + "]\nactual:   [" + actual.substr(from, 120) + "]";
}

struct BuiltInText {
    const char* referenceFile;
    bool (*build)(QvString*);
};

TEST(QvExcludeRulesBuiltInTest, TextsMatchReferenceFilesByteForByte) {
    const BuiltInText texts[] = {
        {"qvexcluderules_mandatory.xml", QvInfoManager::GetBuiltInMandatoryExcludeRulesXml},
        {"qvexcluderules_editable.xml", QvInfoManager::GetBuiltInEditableExcludeRulesXml},
        {"registry_rules.xml", GetBuiltInRegistryExcludeRulesXml},
        {"merge_blocks.xml", GetBuiltInMergeableExcludeRulesXml},
    };
    for (const BuiltInText& text : texts) {
        SCOPED_TRACE(text.referenceFile);
        std::string expected = ReadTestData(text.referenceFile);
        ASSERT_FALSE(expected.empty());
        // The output starts filled so that a builder which appends instead of replacing fails the
        // comparison.
        QvString built("stale content that must be replaced");
        EXPECT_TRUE(text.build(&built));
        // Taking the length from the string makes the comparison cover all its bytes, even past a
        // NUL.
        std::string actual(built.GetCStr(), static_cast<size_t>(built.GetLength()));
        EXPECT_TRUE(actual == expected) << FirstDifference(expected, actual);
        // A carriage return present in both the reference and the built text would pass the
        // comparison, so it is looked for separately.
        EXPECT_EQ(actual.find('\r'), std::string::npos);
    }
}

TEST(QvExcludeRulesBuiltInTest, RegistryBlockIsThePieceOfTheEditableText) {
    QvString editable;
    QvString registry;
    QvInfoManager::GetBuiltInEditableExcludeRulesXml(&editable);
    GetBuiltInRegistryExcludeRulesXml(&registry);
    EXPECT_TRUE(registry.StartsWith("\n\n<!-- This block is to exclude the Windows registry"));
    EXPECT_TRUE(registry.EndsWith("hasFileExtension=\"ini\" />\n"));
    // Find gives a position, so 0 or more means that the whole registry text, leading blank lines
    // included, occurs unbroken in the editable text.
    EXPECT_GE(editable.Find(0, &registry), 0);
}

TEST(QvExcludeRulesBuiltInTest, NullOutputIsHarmless) {
    EXPECT_TRUE(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml(nullptr));
    EXPECT_TRUE(QvInfoManager::GetBuiltInEditableExcludeRulesXml(nullptr));
    EXPECT_TRUE(GetBuiltInRegistryExcludeRulesXml(nullptr));
    EXPECT_TRUE(GetBuiltInMergeableExcludeRulesXml(nullptr));
}

}  // namespace
