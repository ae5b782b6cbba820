/*
 * Checks the contract of QvStringVector through its public methods: growth steps, refused growth,
 * sort modes, range removal, insertion, search and copying, plus the splitting of a QvString into
 * such a vector. Fill builds a vector from C strings and Texts turns the result back into standard
 * strings, so a whole vector is compared with one expected list. Tests with many inputs run a
 * table of cases, each on a fresh vector, so no case sees the leftovers of another.
 */
#include "text/qvstringvector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/qvstring.h"

namespace {

// The elements as texts, "<null>" for a null element.
std::vector<std::string> Texts(const QvStringVector& v) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < v.GetCount(); i++) {
        texts.push_back(v.GetAt(i) != nullptr ? v.GetAt(i)->GetCStr() : "<null>");
    }
    return texts;
}

// A null entry goes through Add, because AddCopy would turn it into an empty string and the sort
// and search tests need real null elements. A failed ASSERT_TRUE returns from this helper only;
// the calling test goes on.
void Fill(QvStringVector* v, const std::vector<const char*>& texts) {
    for (const char* text : texts) {
        ASSERT_TRUE(text != nullptr ? v->AddCopy(text) : v->Add(nullptr));
    }
}

TEST(QvStringVectorTest, GrowsInStepsOfOneHundredPastFifty) {
    QvStringVector v;
    EXPECT_EQ(v.GetCapacity(), 50);
    for (int i = 0; i < 50; i++) {
        ASSERT_TRUE(v.AddCopy("x"));
    }
    EXPECT_EQ(v.GetCapacity(), 50);
    // All 50 slots are in use, so this Add reserves 51: 150 + 100 * ((51 - 50) / 100) = 150. The
    // 151st element gives 150 + 100 * (101 / 100) = 250 in the same way.
    v.AddCopy("51st");
    EXPECT_EQ(v.GetCapacity(), 150);
    while (v.GetCount() < 150) {
        v.AddCopy("x");
    }
    EXPECT_EQ(v.GetCapacity(), 150);
    v.AddCopy("151st");
    EXPECT_EQ(v.GetCapacity(), 250);
    EXPECT_STREQ(v.GetAt(50)->GetCStr(), "51st");
    EXPECT_STREQ(v.GetAt(150)->GetCStr(), "151st");
    EXPECT_EQ(v.GetAt(151), nullptr);
    EXPECT_EQ(v.GetAt(-1), nullptr);
    EXPECT_FALSE(v.EnsureCapacity(-1));
    EXPECT_TRUE(v.EnsureCapacity(1000));
    // 150 + 100 * ((1000 - 50) / 100) = 150 + 100 * 9 = 1050.
    EXPECT_EQ(v.GetCapacity(), 1050);
}

// A growth that cannot be had (here: beyond the largest array) leaves the
// vector as it was; the elements gathered so far are never lost.
TEST(QvStringVectorTest, AGrowthThatCannotBeHadKeepsTheElements) {
    QvStringVector v;
    Fill(&v, {"a", "b", "c"});
    // The growth formula would give 2147483650 slots here, more than an int32_t can hold, so the
    // refusal does not depend on how much memory the machine has.
    EXPECT_FALSE(v.EnsureCapacity(INT32_MAX));
    EXPECT_FALSE(v.Reserve(INT32_MAX));
    ASSERT_EQ(v.GetCount(), 3);
    EXPECT_EQ(v.GetCapacity(), 50);
    EXPECT_STREQ(v.GetAt(0)->GetCStr(), "a");
    EXPECT_STREQ(v.GetAt(2)->GetCStr(), "c");
    EXPECT_TRUE(v.AddCopy("d"));
    EXPECT_EQ(v.GetCount(), 4);
}

TEST(QvStringVectorTest, SortsInEachMode) {
    struct Case {
        int mode;
        std::vector<const char*> input;
        std::vector<std::string> sorted;
    };
    // Mode 4 compares "b", "C" and "" for "xb", "aC" and "q", so "q" comes first and upper case
    // precedes lower case. Mode 99 is no known mode and must sort as mode 0.
    const Case cases[] = {
        {0, {"b", nullptr, "B", "", "a"}, {"<null>", "", "B", "a", "b"}},
        {2, {"b", nullptr, "B", "", "a"}, {"b", "a", "B", "", "<null>"}},
        {0, {"a", "\xC3\xA9", "Z", "ab"}, {"\xC3\xA9", "Z", "a", "ab"}},  // signed bytes
        {3, {"b", "A", "c", nullptr}, {"c", "b", "A", "<null>"}},
        {4, {"xb", "aC", "q"}, {"q", "aC", "xb"}},
        {5, {"10", "9", "abc", "-1", nullptr}, {"-1", "abc", "<null>", "9", "10"}},
        {5, {"4294967296", "1"}, {"4294967296", "1"}},  // low 32 bits: 0 before 1
        {99, {"b", "a"}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        QvStringVector v;
        Fill(&v, c.input);
        v.Sort(c.mode);
        EXPECT_EQ(Texts(v), c.sorted) << "mode " << c.mode;
    }
    // Mode 1 leaves b and B in either order after a.
    QvStringVector v;
    Fill(&v, {"b", nullptr, "B", "", "a"});
    v.Sort(1);
    std::vector<std::string> sorted = Texts(v);
    // Asserted before the indexing below, which would read past the end of a shorter list.
    ASSERT_EQ(sorted.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(sorted.begin(), sorted.begin() + 3),
              (std::vector<std::string>{"<null>", "", "a"}));
    EXPECT_TRUE((sorted[3] == "b" && sorted[4] == "B") || (sorted[3] == "B" && sorted[4] == "b"));
}

TEST(QvStringVectorTest, SplitsAtTheSeparator) {
    struct Case {
        const char* text;
        char separator;
        std::vector<std::string> pieces;
    };
    // A separator at the very end starts no further piece: "," gives one empty piece and "" gives
    // none. Two commas in a row enclose an empty piece, whereas a run of blanks between words
    // gives none when the separator is itself a blank.
    const Case cases[] = {
        {"a, b,,c,", ',', {"a", "b", "", "c"}},
        {"  a   b ", ' ', {"", "a", "b"}},
        {"a\t \tb", '\t', {"a", "b"}},
        {"abc", ',', {"abc"}},
        {" abc\n", ',', {"abc"}},
        {"", ',', {}},
        {",", ',', {""}},
        {",,x", ',', {"", "", "x"}},
    };
    for (const Case& c : cases) {
        QvString source(c.text);
        QvStringVector v;
        // The old element must be gone afterwards: a split replaces the content of the vector
        // instead of appending to it. A null source empties it as well.
        v.AddCopy("stale");
        QvString::SplitIntoStringVector(&source, c.separator, &v);
        EXPECT_EQ(Texts(v), c.pieces) << c.text;
    }
    QvStringVector v;
    v.AddCopy("stale");
    QvString::SplitIntoStringVector(nullptr, ',', &v);
    EXPECT_EQ(v.GetCount(), 0);
    QvString source("a");
    QvString::SplitIntoStringVector(&source, ',', nullptr);  // nothing to fill
}

TEST(QvStringVectorTest, RemoveRangeDeletesOnlyExistingElements) {
    struct Case {
        int32_t start;
        int32_t count;
        std::vector<std::string> left;
    };
    // A count past the end is cut to what is there, but a start outside the elements removes
    // nothing: {-1, 2} must not be read as "the first element".
    const Case cases[] = {
        {1, 100, {"a"}},         {0, 1, {"b", "c"}},       {1, 1, {"a", "c"}},
        {3, 1, {"a", "b", "c"}}, {-1, 2, {"a", "b", "c"}}, {0, 0, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        QvStringVector v;
        Fill(&v, {"a", "b", "c"});
        v.RemoveRange(c.start, c.count);
        EXPECT_EQ(Texts(v), c.left) << c.start << "," << c.count;
    }
}

TEST(QvStringVectorTest, InsertAtTakesOwnershipOnlyWhenStored) {
    QvStringVector v;
    Fill(&v, {"a", "c"});
    auto* b = new QvString("b");
    // From here the vector deletes b, so the test must not. Inserting d at 3 is an append, since
    // the count is 3 by then.
    EXPECT_TRUE(v.InsertAt(b, 1));
    auto* d = new QvString("d");
    EXPECT_TRUE(v.InsertAt(d, 3));
    auto* refused = new QvString("x");
    // The count is 4, so 5 lies just past the last allowed index.
    EXPECT_FALSE(v.InsertAt(refused, 5));
    EXPECT_FALSE(v.InsertAt(refused, -1));
    delete refused;  // still the caller's
    EXPECT_EQ(Texts(v), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(QvStringVectorTest, ContainsComparesWholeTextsAndSkipsNulls) {
    QvStringVector v;
    Fill(&v, {"alpha", nullptr, ""});
    QvString alpha("alpha");
    EXPECT_TRUE(v.Contains("alpha"));
    EXPECT_TRUE(v.Contains(&alpha));
    // Matches the third element, which is empty; the null element before it matches nothing.
    EXPECT_TRUE(v.Contains(""));
    EXPECT_FALSE(v.Contains("alph"));
    EXPECT_FALSE(v.Contains("ALPHA"));
    EXPECT_FALSE(v.Contains(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(v.Contains(static_cast<const QvString*>(nullptr)));
}

TEST(QvStringVectorTest, AppendCopiesCopiesEveryElementEvenFromItself) {
    QvStringVector v;
    Fill(&v, {"a", nullptr});
    // The source grows while it is being copied, so the copying has to stop at the count from
    // before the call: two elements become four.
    EXPECT_TRUE(v.AppendCopies(&v));
    EXPECT_EQ(Texts(v), (std::vector<std::string>{"a", "<null>", "a", ""}));
    QvStringVector w;
    EXPECT_TRUE(w.AppendCopies(&v));
    // The elements of w are strings of their own, so changing one in v leaves w as it was.
    v.GetAt(0)->Set("changed");
    EXPECT_EQ(Texts(w), (std::vector<std::string>{"a", "", "a", ""}));
    EXPECT_TRUE(w.AppendCopies(nullptr));
    w.Clear();
    EXPECT_EQ(w.GetCount(), 0);
    EXPECT_EQ(w.GetCapacity(), 50);
}

}  // namespace
