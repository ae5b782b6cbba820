// The exclusion rule engine: parsing rule texts into the index, the
// per-path decision with its hit counts, and the hit-count listing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/qvexcluderule.h"
#include "settings/qvexcluderules_builtin.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// Only a size above the limit is left out, and no int64_t exceeds this value, so the rules alone
// decide.
constexpr int64_t kNoLimit = INT64_MAX;

// A rule index as the programs hold it: room for every head, parsed into
// from a count of 0, released at the end.
class RuleIndex {
public:
    // The empty parentheses value-initialize the array; without them plain members such as the
    // links and texts could start with indeterminate values.
    RuleIndex() : heads_(new QvExcludeFilenameRule[kQvMaxExcludeRuleHeads]()) {}
    // The destructor body runs before the members are destroyed, so the rules are released while
    // the head array still exists; the array itself goes afterwards.
    ~RuleIndex() { FreeExcludeFilenameRules(heads_.get(), count_); }

    // Repeated calls add to the same index, because count_ goes in as the current number of heads
    // and comes back updated. Tests that combine data sets rely on this.
    bool Parse(const std::string& text, const char* dataSet = "test_rules") {
        QvString rules(text.c_str());
        return QvInfoManager::ParseExcludeFileNameRules(&rules, heads_.get(), &count_, dataSet);
    }
    bool ParseBuiltIn(bool (*build)(QvString*), const char* dataSet) {
        QvString rules;
        build(&rules);
        return QvInfoManager::ParseExcludeFileNameRules(&rules, heads_.get(), &count_, dataSet);
    }
    bool Wants(const char* path, int64_t size = 0, int64_t limit = kNoLimit) {
        QvString text(path);
        return QvInfoManager::UserWantsThisFileBackedUpEx(&text, heads_.get(), size, limit, count_);
    }
    // A path given with its length, NUL bytes included.
    bool WantsBytes(const std::string& path) {
        // The length is passed explicitly because building the string from a plain C string would
        // end it at the first NUL.
        QvString text;
        text.Set(path.data(), static_cast<int32_t>(path.size()));
        return QvInfoManager::UserWantsThisFileBackedUpEx(&text, heads_.get(), 0, kNoLimit, count_);
    }
    // Finds a head by its stored key; null asks for the bucket of the rules without a prefix. The
    // comparison is exact, so a key has to be given in lower case to be found. The result points
    // into the head array and is null when there is no such bucket.
    QvExcludeFilenameRule* Bucket(const char* key) {
        for (int i = 0; i < count_; i++) {
            const char* k = heads_[i].skipFirstCharThenStartsWith;
            if ((key == nullptr && k == nullptr) ||
                (key != nullptr && k != nullptr && std::string(k) == key)) {
                return &heads_[i];
            }
        }
        return nullptr;
    }
    // Counts a bucket's rules over both links: nextGroup leads from the first rule of one
    // extension group to the first of the next, nextRuleInGroup through the rules of one group. A
    // missing bucket counts as 0.
    int RulesIn(const char* key) {
        int n = 0;
        for (auto* g = Bucket(key); g != nullptr; g = g->nextGroup) {
            for (auto* r = g; r != nullptr; r = r->nextRuleInGroup) {
                n++;
            }
        }
        return n;
    }
    // The collecting call refuses a count below 1, so this can only be used once something was
    // parsed. The texts are copied, since the vector that holds them ends with this function.
    std::vector<std::string> Listing() {
        QvStringVector out;
        EXPECT_TRUE(QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts(heads_.get(),
                                                                                 count_, &out));
        std::vector<std::string> lines;
        for (int i = 0; i < out.GetCount(); i++) {
            lines.push_back(out.GetAt(i)->GetCStr());
        }
        return lines;
    }
    QvExcludeFilenameRule* Heads() { return heads_.get(); }
    int Count() const { return count_; }

private:
    std::unique_ptr<QvExcludeFilenameRule[]> heads_;
    int count_ = 0;
};

// One rule element; every criterion not given is "*".
struct R {
    std::string s = "*", c1 = "*", c2 = "*", d = "*", e = "*", x = "*";
    std::string plat = "win", os = "*";
};

// Values go into the attributes without XML escaping, so a quote, an ampersand or a less-than sign
// in them would break the element. All attributes are written, even empty ones; a test that needs
// one missing has to spell out the element itself.
std::string Element(const R& r) {
    return "<excludefname_rule plat=\"" + r.plat + "\" osVers=\"" + r.os +
           "\" ruleIsOptional=\"t\" skipFirstCharThenStartsWith=\"" + r.s + "\" contains_1=\"" +
           r.c1 + "\" contains_2=\"" + r.c2 + "\" doesNotContain=\"" + r.d + "\" endsWith=\"" +
           r.e + "\" hasFileExtension=\"" + r.x + "\" />\n";
}

std::string DataSet(const std::vector<R>& rules) {
    std::string text = "<?xml version=\"1.0\" ?>\n<qvexclusions>\n";
    for (const R& r : rules) {
        text += Element(r);
    }
    return text + "</qvexclusions>";
}

// ---- The decision over the full built-in rule set -----------------------------

class BuiltInRulesTest : public ::testing::Test {
protected:
    // A failed ASSERT_ in SetUp keeps the test body from running on a partly filled index. The
    // three texts go into one index, so what the tests see is their sum.
    void SetUp() override {
        ASSERT_TRUE(index_.ParseBuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml,
                                        "mandatory_rules"));
        ASSERT_TRUE(index_.ParseBuiltIn(QvInfoManager::GetBuiltInEditableExcludeRulesXml,
                                        "editable_rules"));
        ASSERT_TRUE(index_.ParseBuiltIn(GetBuiltInMergeableExcludeRulesXml, "merged_rules"));
    }
    RuleIndex index_;
};

TEST_F(BuiltInRulesTest, DecidesPathsAndSizes) {
    // The product is 4194304000, more than a 32-bit int can hold, hence the LL.
    constexpr int64_t kLimit = 4000LL * 1048576;
    struct Case {
        const char* path;
        int64_t size;
        bool wanted;
    };
    // Several excluded paths have a near neighbour that is kept, so that the row tells which
    // criterion decided: under the same Retrospect folder, set.rdb is excluded for its extension
    // while notes.txt stays wanted.
    const Case cases[] = {
        // prefix buckets, on any volume and in any case; no separator folding
        {"C:\\Windows\\System32\\x.dll", 10, false},
        {"D:\\WINDOWS\\a.txt", 10, false},
        {"C:/Windows/x.dll", 10, true},
        {"C:\\Program Files (x86)\\App\\app.exe", 10, false},
        {"C:\\Users\\ann\\Documents\\report.docx", 10, true},
        {"C:\\ProgramData\\MyApp\\config.xml", 10, true},
        {"E:\\ProgramData\\Microsoft\\Windows Defender\\scan.bin", 10, false},
        // endsWith together with hasFileExtension, from the "*" bucket
        {"C:\\Users\\ann\\Pictures\\Thumbs.db", 10, false},
        {"C:\\Users\\ann\\Pictures\\thumbs.db\\x", 10, true},
        {"C:\\pagefile.sys", 10, false},
        {"C:\\data\\pagefile.sys.bak", 10, true},
        // contains_1
        {"C:\\Users\\ann\\AppData\\Local\\Temp\\x.tmp", 10, false},
        {"C:\\work\\src\\.git\\config", 10, false},
        // contains_1 with hasFileExtension
        {"C:\\Backups\\Retrospect\\set.rdb", 10, false},
        {"C:\\Backups\\Retrospect\\notes.txt", 10, true},
        // contains_1 and contains_2
        {"C:\\Users\\ann\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\p\\cache\\e1", 10, false},
        {"C:\\Users\\ann\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\p\\prefs.js", 10, true},
        // doesNotContain keeps the bookmarks of the excluded folder
        {"C:\\Users\\ann\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\History", 10, false},
        {"C:\\Users\\ann\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Bookmarks", 10, true},
        // endsWith under a prefix, and a rule brought by a merge block
        {"C:\\Users\\ann\\NTUSER.DAT", 10, false},
        {"C:\\Users\\ann\\Desktop\\desktop.ini", 10, false},
        // texts outside ASCII are compared as they are
        {"C:\\Users\\Zo\xc3\xab\\Documents\\r\xc3\xa9sum\xc3\xa9.txt", 10, true},
        // short paths only meet the "*" bucket
        {"C:\\", 10, true},
        {"C:\\u", 10, true},
        // the size limit: equal passes to the rules, one byte more is left out
        {"C:\\Users\\ann\\Videos\\holiday.mp4", kLimit, true},
        {"C:\\Users\\ann\\Videos\\holiday.mp4", kLimit + 1, false},
        {"C:\\Windows\\win.ini", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(index_.Wants(c.path, c.size, kLimit), c.wanted) << c.path << " size " << c.size;
    }
}

TEST_F(BuiltInRulesTest, BucketsAreFormedFromLowerCasedKeys) {
    EXPECT_EQ(index_.RulesIn(":\\windows\\"), 1);
    EXPECT_EQ(index_.Bucket(":\\Users\\"), nullptr);
    ASSERT_NE(index_.Bucket(":\\users\\"), nullptr);
    // no XP rule made it into the index
    EXPECT_EQ(index_.Bucket(":\\documents and settings\\"), nullptr);
    // the bucket without a prefix is last and has no key
    EXPECT_EQ(index_.Heads()[index_.Count() - 1].skipFirstCharThenStartsWith, nullptr);
}

TEST(QvExcludeRulesTest, MandatoryTextAloneHoldsTheUsersRulesOfBothSpellings) {
    RuleIndex index;
    ASSERT_TRUE(index.ParseBuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml, "m"));
    // 5 written ":\users\" in one block, 20 written ":\Users\" in later blocks
    EXPECT_EQ(index.RulesIn(":\\users\\"), 25);
    // With all three texts loaded this path is excluded, so the result here shows that the
    // mandatory text alone has no rule for it.
    EXPECT_TRUE(index.Wants("C:\\Users\\ann\\Desktop\\desktop.ini"));
    EXPECT_FALSE(index.Wants("C:\\Users\\ann\\thumbs.db"));
}

// ---- Parsing -------------------------------------------------------------------

TEST(QvExcludeRulesTest, AppliesOnlyWindowsRulesForEveryVersion) {
    RuleIndex index;
    // The platform is compared ignoring case, so "WIN" counts. A rule for a named version is
    // dropped whichever version it names, and so is one for another platform.
    ASSERT_TRUE(index.Parse(DataSet({
        {.s = ":\\aaaa\\", .plat = "WIN"},
        {.s = ":\\bbbb\\", .os = "xp"},
        {.s = ":\\cccc\\", .os = "ten"},
        {.s = ":\\dddd\\", .plat = "mac"},
    })));
    EXPECT_FALSE(index.Wants("C:\\aaaa\\f"));
    EXPECT_TRUE(index.Wants("C:\\bbbb\\f"));
    EXPECT_TRUE(index.Wants("C:\\cccc\\f"));
    EXPECT_TRUE(index.Wants("C:\\dddd\\f"));
    // Rules that do not apply must not leave an empty bucket behind: only ":\aaaa\" has a head.
    EXPECT_EQ(index.Count(), 1);
}

TEST(QvExcludeRulesTest, RefusesFaultyElementsAndKeepsTheRest) {
    RuleIndex index;
    const std::string good = Element({.s = ":\\good\\"});
    const std::string faulty[] = {
        "<excludefname_rule osVers=\"*\" skipFirstCharThenStartsWith=\":\\a1aa\\\" />\n",  // no
                                                                                           // plat
        "<excludefname_rule plat=\"win\" skipFirstCharThenStartsWith=\":\\a2aa\\\" />\n",  // no
                                                                                           // osVers
        Element({.s = ""}),
        Element({.s = ":\\u"}),  // a key must have 4 bytes
        Element({.s = ":\\a5aa\\", .c1 = ""}),
        Element({.s = ":\\a6aa\\", .c2 = ""}),
        Element({.s = ":\\a7aa\\", .d = ""}),
        Element({.s = ":\\a8aa\\", .e = ""}),
        Element({.s = ":\\a9aa\\", .x = ""}),
    };
    std::string text = "<qvexclusions>\n";
    for (const std::string& f : faulty) {
        text += f;
    }
    // The usable elements come after all nine faulty ones, so the parser has to get past each of
    // them to reach these. Parse still answers true, since a faulty element does not fail its
    // text.
    text += good + Element({.s = ":\\abc"}) + "</qvexclusions>";
    ASSERT_TRUE(index.Parse(text));
    EXPECT_EQ(index.Count(), 2);
    EXPECT_FALSE(index.Wants("C:\\good\\f"));
    // The key is compared from the path's second byte and need not end at a folder boundary:
    // ":\abcdef" begins with ":\abc".
    EXPECT_FALSE(index.Wants("C:\\abcdef"));  // a key of exactly 4 bytes is fine
    EXPECT_TRUE(index.Wants("C:\\a5aa\\f"));
    EXPECT_TRUE(index.Wants("C:\\u\\f"));
}

TEST(QvExcludeRulesTest, RefusesTextsWithoutRulesOrWithTooManyAndLeavesIndexAsItWas) {
    RuleIndex index;
    // The rule without a prefix comes first but gets the last place, so the heads are ":\keep\"
    // and then the keyless one.
    ASSERT_TRUE(index.Parse(DataSet({{.x = "tmp"}, {.s = ":\\keep\\"}})));
    ASSERT_EQ(index.Count(), 2);

    EXPECT_FALSE(index.Parse("<qvexclusions>\n</qvexclusions>"));
    // All elements are the same rule. The limit applies to the elements of the text, before
    // duplicates are dropped, so the text is refused although it would add a single record.
    std::vector<R> tooMany(kQvTooManyExcludeRuleElements, R{.s = ":\\many\\"});
    EXPECT_FALSE(index.Parse(DataSet(tooMany)));

    EXPECT_EQ(index.Count(), 2);
    // A refused text must not disturb the order either: the keyless bucket is still in second and
    // last place.
    EXPECT_EQ(index.Heads()[1].skipFirstCharThenStartsWith, nullptr);
    EXPECT_FALSE(index.Wants("C:\\x\\a.tmp"));
    EXPECT_TRUE(index.Wants("C:\\many\\f"));

    // One element fewer is accepted, which fixes the boundary at exactly
    // kQvTooManyExcludeRuleElements.
    std::vector<R> most(kQvTooManyExcludeRuleElements - 1, R{.s = ":\\many\\"});
    EXPECT_TRUE(index.Parse(DataSet(most)));
    EXPECT_FALSE(index.Wants("C:\\many\\f"));
    EXPECT_EQ(index.RulesIn(":\\many\\"), 1);  // the rest were duplicates
}

TEST(QvExcludeRulesTest, NullArgumentsAreRefused) {
    RuleIndex index;
    QvString text(DataSet({{.s = ":\\aaaa\\"}}).c_str());
    // A separate count starting at 0 would reveal a head added before the refusal.
    int count = 0;
    EXPECT_FALSE(QvInfoManager::ParseExcludeFileNameRules(&text, index.Heads(), nullptr, "n"));
    EXPECT_FALSE(QvInfoManager::ParseExcludeFileNameRules(nullptr, index.Heads(), &count, "n"));
    EXPECT_FALSE(QvInfoManager::ParseExcludeFileNameRules(&text, nullptr, &count, "n"));
    EXPECT_EQ(count, 0);
}

TEST(QvExcludeRulesTest, IgnoresRulesInsideComments) {
    RuleIndex index;
    // The element inside the comment is a valid one, so the comment alone keeps it out. The second
    // element gives the text an applicable rule.
    std::string text = "<qvexclusions>\n<!-- " + Element({.s = ":\\hidden\\"}) + " -->\n" +
                       Element({.s = ":\\shown\\"}) + "</qvexclusions>";
    ASSERT_TRUE(index.Parse(text));
    EXPECT_TRUE(index.Wants("C:\\hidden\\f"));
    EXPECT_FALSE(index.Wants("C:\\shown\\f"));
}

TEST(QvExcludeRulesTest, UnterminatedCommentLeavesTheRestToBeParsed) {
    RuleIndex index;
    // The first comment is closed and disappears. The second has no end, so it is not taken as a
    // comment and the element behind it applies like any other.
    std::string text = "<qvexclusions>\n<!-- a -->\n<!-- open " + Element({.s = ":\\inside\\"}) +
                       "</qvexclusions>";
    ASSERT_TRUE(index.Parse(text));
    EXPECT_FALSE(index.Wants("C:\\inside\\f"));
}

TEST(QvExcludeRulesTest, DropsVolumesPrefixFromKeys) {
    RuleIndex index;
    // The volume's name goes together with "Volumes/", so "Volumes/Disk1/movies/" is filed under
    // "movies/".
    ASSERT_TRUE(index.Parse(DataSet({{.s = "Volumes/Disk1/movies/"}})));
    ASSERT_NE(index.Bucket("movies/"), nullptr);
}

TEST(QvExcludeRulesTest, DuplicatesGiveOneRecordAcrossDataSets) {
    // Equality is judged on lower-cased texts. The first set gives one record for "\x\" and "\X\",
    // and the second adds none because ":\DUP\" is the same key. In the third, the list "a|b"
    // differs from having no list and makes record two, while "c" meets a rule that already has a
    // list and is dropped.
    RuleIndex index;
    ASSERT_TRUE(
        index.Parse(DataSet({{.s = ":\\dup\\", .c1 = "\\x\\"}, {.s = ":\\dup\\", .c1 = "\\X\\"}})));
    ASSERT_TRUE(index.Parse(DataSet({{.s = ":\\DUP\\", .c1 = "\\x\\"}}), "second"));
    // doesNotContain lists are not compared: the second list is a duplicate
    ASSERT_TRUE(index.Parse(DataSet({{.s = ":\\dup\\", .d = "a|b"}, {.s = ":\\dup\\", .d = "c"}})));
    EXPECT_EQ(index.RulesIn(":\\dup\\"), 2);
    EXPECT_EQ(index.Count(), 1);
}

TEST(QvExcludeRulesTest, StarBucketIsLastWhicheverDataSetBroughtIt) {
    RuleIndex index;
    // After the first text the heads are ":\first\" and the keyless one. The second text brings
    // two new prefixes, which must go in before the keyless head and move it from place 1 to place
    // 3, while ".bak" joins it as its second rule.
    ASSERT_TRUE(index.Parse(DataSet({{.x = "tmp"}, {.s = ":\\first\\"}})));
    ASSERT_TRUE(index.Parse(DataSet({{.s = ":\\second\\"}, {.e = ".bak"}, {.s = ":\\third\\"}})));
    ASSERT_EQ(index.Count(), 4);
    EXPECT_EQ(index.Heads()[3].skipFirstCharThenStartsWith, nullptr);
    // The first bucket that excludes a path decides and gets the hit, so with the keyless bucket
    // last a prefix rule is credited before a general one.
    EXPECT_EQ(index.RulesIn(nullptr), 2);
    EXPECT_FALSE(index.Wants("C:\\x\\a.bak"));
    EXPECT_FALSE(index.Wants("C:\\second\\a"));
}

TEST(QvExcludeRulesTest, GroupsByExtensionWithTheExtensionlessGroupLast) {
    RuleIndex index;
    // Arrival order is one, db, two, log, a with db. The result is the group db with its plain
    // rule and then a, next the group log, and last the group without extension with one and two.
    ASSERT_TRUE(index.Parse(DataSet({
        {.s = ":\\grp\\", .c1 = "one"},
        {.s = ":\\grp\\", .x = "db"},
        {.s = ":\\grp\\", .c1 = "two"},
        {.s = ":\\grp\\", .x = "log"},
        {.s = ":\\grp\\", .c1 = "a", .x = "db"},
    })));
    // The rule that arrived first, one, ends up in the last group although it opened the bucket.
    // The head is a slot of the array whose content an insertion can replace, so a pointer taken
    // before a later parse may then show another rule.
    QvExcludeFilenameRule* head = index.Bucket(":\\grp\\");
    ASSERT_NE(head, nullptr);
    // first extension group first, later ones behind it in reverse order of arrival
    ASSERT_STREQ(head->hasFileExtension, "db");
    ASSERT_NE(head->nextRuleInGroup, nullptr);
    EXPECT_STREQ(head->nextRuleInGroup->contains_1, "a");
    ASSERT_NE(head->nextGroup, nullptr);
    EXPECT_STREQ(head->nextGroup->hasFileExtension, "log");
    QvExcludeFilenameRule* last = head->nextGroup->nextGroup;
    ASSERT_NE(last, nullptr);
    // An absent criterion is stored as null, not as "*".
    EXPECT_EQ(last->hasFileExtension, nullptr);
    EXPECT_STREQ(last->contains_1, "one");
    ASSERT_NE(last->nextRuleInGroup, nullptr);
    EXPECT_STREQ(last->nextRuleInGroup->contains_1, "two");
    EXPECT_EQ(last->nextGroup, nullptr);
}

TEST(QvExcludeRulesTest, ExtensionMatchesOnlyTheLastComponentExactly) {
    RuleIndex index;
    // The extension is compared without its dot, so a rule written as ".tmp" never matches. It is
    // what follows the last dot of the last component: "gz" for x.tar.gz, nothing for noext even
    // though its folder is a.db.
    ASSERT_TRUE(index.Parse(DataSet({{.x = "db"}, {.x = ".tmp"}, {.x = "gz"}})));
    struct Case {
        const char* path;
        bool wanted;
    };
    const Case cases[] = {
        {"C:\\a\\thumbs.DB", false},   {"C:\\a\\thumbs.db\\x", true}, {"C:\\a\\x.dbx", true},
        {"C:\\a\\x.tmp", true},        {"C:\\a\\x.tar.gz", false},    {"C:\\a.db\\noext", true},
        {"C:\\a\\trailingdot.", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(index.Wants(c.path), c.wanted) << c.path;
    }
}

// A path is compared over its whole length: a NUL byte inside it neither
// hides the rest from a search nor lets a comparison run past a rule's text.
TEST(QvExcludeRulesTest, ComparesTheWholePathPastANulByte) {
    using namespace std::string_literals;
    RuleIndex index;
    // The rules cover the prefix, both contains criteria, doesNotContain and the extension, so
    // that each kind of comparison meets a NUL.
    ASSERT_TRUE(index.Parse(DataSet({
        {.c1 = "\\secret\\"},
        {.s = ":\\data\\", .d = "\\keep\\"},
        {.s = ":\\pair\\", .c1 = "\\one\\", .c2 = "\\two\\"},
        {.s = ":\\ext\\", .x = "d"},
    })));
    // The s suffix keeps the bytes behind the NUL, which a plain literal would lose on conversion.
    // In the first ":\pair\" row "\one\" stands before the NUL and "\two\" after it, so both must
    // be found for the exclusion. In the ":\ext\" rows the extension is "d" plus one or two more
    // bytes, which a comparison ending at the NUL would take for "d".
    struct Case {
        std::string path;
        bool wanted;
    } cases[] = {
        {"C:\\a\0\\secret\\x.txt"s, false},
        {"C:\\data\\x\0\\keep\\y"s, true},
        {"C:\\data\\x\0\\other\\y"s, false},
        {"C:\\pair\\one\\\0\\two\\z"s, false},
        {"C:\\pair\\one\\\0"s, true},
        {"C:\\ext\\x.d\0x"s, true},
        {"C:\\ext\\x.d\0"s, true},
    };
    for (const Case& c : cases) {
        std::string shown = c.path;
        // The byte is made visible for the failure message. Each path needs a NUL here: without
        // one find gives npos and replace throws.
        shown.replace(shown.find('\0'), 1, "<NUL>");
        EXPECT_EQ(index.WantsBytes(c.path), c.wanted) << shown;
    }
}

TEST(QvExcludeRulesTest, WithoutHeadsEveryFileWithinTheLimitIsWanted) {
    RuleIndex index;
    // The size is checked even when there are no rules: 5 with a limit of 5 passes, 6 does not.
    EXPECT_TRUE(index.Wants("C:\\Windows\\x.dll", 5, 5));
    EXPECT_FALSE(index.Wants("C:\\Windows\\x.dll", 6, 5));
    // With a count of 0 no path is needed, so null is accepted; size 0 equals the limit 0 and
    // passes.
    EXPECT_TRUE(QvInfoManager::UserWantsThisFileBackedUpEx(nullptr, index.Heads(), 0, 0, 0));
}

// ---- Hit counts ----------------------------------------------------------------

TEST(QvExcludeRulesTest, FirstExcludingRuleGetsTheHit) {
    RuleIndex index;
    // The path meets all three rules: it contains "\a" and "\a\b" and ends with "\a\b\c".
    // Evaluation stops at the first rule that excludes it, so a hit count tells how often a rule
    // decided, not how often it would have matched.
    ASSERT_TRUE(index.Parse(DataSet({
        {.s = ":\\hit\\", .c1 = "\\a"},
        {.s = ":\\hit\\", .c1 = "\\a\\b"},
        {.e = "\\a\\b\\c"},
    })));
    for (int i = 0; i < 3; i++) {
        EXPECT_FALSE(index.Wants("C:\\hit\\a\\b\\c"));
    }
    QvExcludeFilenameRule* head = index.Bucket(":\\hit\\");
    // the later rule stands behind the group's first and is tried after it
    EXPECT_EQ(head->hitCount, 3u);
    EXPECT_EQ(head->nextRuleInGroup->hitCount, 0u);
    EXPECT_EQ(index.Bucket(nullptr)->hitCount, 0u);
}

TEST(QvExcludeRulesTest, ListingOrdersRulesByHitCountThenText) {
    RuleIndex index;
    // The rules arrive as b, c, a, an order that matches neither the hit counts nor the texts, so
    // the listing has to sort by both.
    ASSERT_TRUE(index.Parse(DataSet({
        {.s = ":\\bbbb\\"},
        {.s = ":\\cccc\\", .d = "Bookmarks|Shortcuts"},
        {.s = ":\\aaaa\\"},
    })));
    for (int i = 0; i < 5; i++) {
        // Called just for the hits; the decision itself is not of interest here.
        index.Wants("C:\\bbbb\\f");
        index.Wants("C:\\aaaa\\f");
    }
    std::vector<std::string> lines = index.Listing();
    // The rule for ":\cccc\" leads with 0 hits. The other two tie at 5 and fall back to their
    // texts, which first differ in the key, so "aaaa" precedes "bbbb".
    ASSERT_EQ(lines.size(), 3u);
    // The whole element is compared. The list was split at "|" when the rule was stored and is
    // joined again here, in lower case; absent criteria come back as "*".
    EXPECT_EQ(lines[0],
              "<excludefname_rule plat=\"win\" osVers=\"*\" ruleIsOptional=\"t\" "
              "skipFirstCharThenStartsWith=\":\\cccc\\\" contains_1=\"*\" contains_2=\"*\" "
              "doesNotContain=\"bookmarks|shortcuts\" endsWith=\"*\" hasFileExtension=\"*\" "
              "hitCount=\"0\" />");
    EXPECT_NE(lines[1].find(":\\aaaa\\\""), std::string::npos);
    EXPECT_NE(lines[1].find("hitCount=\"5\""), std::string::npos);
    EXPECT_NE(lines[2].find(":\\bbbb\\\""), std::string::npos);
}

TEST(QvExcludeRulesTest, ListingRefusesMissingArguments) {
    RuleIndex index;
    QvStringVector out;
    // The old entry shows that the output is emptied even when the call is then refused for a
    // count of 0.
    out.AddCopy("stale");
    EXPECT_FALSE(
        QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts(index.Heads(), 0, &out));
    EXPECT_EQ(out.GetCount(), 0);
    EXPECT_FALSE(QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts(nullptr, 1, &out));
    EXPECT_FALSE(
        QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts(index.Heads(), 1, nullptr));
}

}  // namespace
