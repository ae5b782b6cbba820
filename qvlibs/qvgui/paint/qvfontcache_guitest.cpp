/*
 * Tests the font cache through local PnlFonts objects, so each starts empty with a count of 0. The
 * smoothing override and the link rectangles are process-wide instead, and have to be put back
 * after use or they would reach later tests.
 */
#include "paint/qvfontcache.h"

#include <QFontInfo>

#include "testing/qvguitest.h"

namespace {

class PnlFontsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    // Runs after a failed assertion too, so a forced smoothing type does not outlast its test.
    void TearDown() override { QvSetSystemFontSmoothingTypeForTesting(-2); }
};

TEST_F(PnlFontsTest, SameRequestGivesTheSameFontOnce) {
    PnlFonts fonts;
    const QFont* a = fonts.GetFont("Segoe UI", 16, kPnlFontBold);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fonts.GetFont("Segoe UI", 16, kPnlFontBold), a);
    EXPECT_EQ(fonts.GetFont(nullptr, 16, kPnlFontBold), a);  // the default face
    EXPECT_EQ(fonts.CreatedCount(), 1);
    EXPECT_TRUE(a->bold());
    EXPECT_EQ(a->pixelSize(), 16);
}

TEST_F(PnlFontsTest, StyleAndCaseMakeDistinctFonts) {
    PnlFonts fonts;
    const QFont* bold = fonts.GetFont("Segoe UI", 16, kPnlFontBold);
    const QFont* regular = fonts.GetFont("Segoe UI", 16, 0);
    // Same height and flags as the regular font, so both share a key and only the byte-for-byte
    // name comparison separates them.
    const QFont* lower = fonts.GetFont("segoe ui", 16, 0);
    EXPECT_NE(bold, regular);
    EXPECT_NE(regular, lower);
    EXPECT_EQ(fonts.CreatedCount(), 3);
    struct Case {
        int flags;
        QFont::Weight weight;
        bool italic, underline;
    };
    // The first two rows set two weight flags at once to pin which one wins; the last shows that
    // italic and underline combine and leave the weight normal.
    const Case cases[] = {{kPnlFontBold | kPnlFontSemibold, QFont::Bold, false, false},
                          {kPnlFontSemibold | kPnlFontMedium, QFont::DemiBold, false, false},
                          {kPnlFontMedium, QFont::Medium, false, false},
                          {kPnlFontItalic | kPnlFontUnderline, QFont::Normal, true, true}};
    for (const Case& c : cases) {
        const QFont* font = fonts.GetFont("Calibri", 20, c.flags);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->weight(), c.weight) << c.flags;
        EXPECT_EQ(font->italic(), c.italic) << c.flags;
        EXPECT_EQ(font->underline(), c.underline) << c.flags;
    }
}

TEST_F(PnlFontsTest, WindowsFacesResolveToTheirPinnedStandIns) {
    PnlFonts fonts;
    // QFontInfo reports the family that was actually matched, whereas QFont::family would just
    // return the name asked for.
    EXPECT_EQ(QFontInfo(*fonts.GetFont("Calibri", 16, 0)).family(), "Carlito");
    EXPECT_EQ(QFontInfo(*fonts.GetFont("Arial", 16, 0)).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(*fonts.GetFont("Segoe UI", 16, 0)).family(), "DejaVu Sans");
}

TEST_F(PnlFontsTest, UnknownFaceFallsBackToTheFirstFaceThatExists) {
    PnlFonts fonts;
    const QFont* font = fonts.GetFont("No Such Face", 14, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->family(), "Tahoma");
    // The entry is filed under the unknown name, so the repeat is a hit and does not walk the
    // fallbacks again.
    EXPECT_EQ(fonts.GetFont("No Such Face", 14, 0), font);
}

TEST_F(PnlFontsTest, SmoothingFollowsTheSystemSetting) {
    struct Case {
        int smoothing;
        QFont::StyleStrategy strategy;
    };
    const Case cases[] = {{2, QFont::PreferAntialias}, {1, QFont::NoAntialias}, {-1, QFont::PreferDefault}};
    for (const Case& c : cases) {
        QvSetSystemFontSmoothingTypeForTesting(c.smoothing);
        // A new cache for each case is needed: the request is the same each time, so a shared one
        // would return the first font with its old strategy.
        PnlFonts fonts;
        EXPECT_EQ(fonts.GetFont("Segoe UI", 12, 0)->styleStrategy(), c.strategy) << c.smoothing;
    }
}

TEST_F(PnlFontsTest, LinkRectanglesHaveARowPerLanguage) {
    PnlLinkRectsForLanguage(3).helpCenter = {10, 20, 110, 40};
    // Reading through a second call shows that the write reached the table itself and not a copy.
    EXPECT_EQ(PnlLinkRectsForLanguage(3).helpCenter.right, 110);
    EXPECT_TRUE(PnlLinkRectsForLanguage(4).helpCenter.IsEmpty());
    // Addresses are compared, as two different empty rows would look equal by value. -1 and 11 lie
    // just outside the range, and 10 is the last row of its own.
    EXPECT_EQ(&PnlLinkRectsForLanguage(-1), &PnlLinkRectsForLanguage(0));
    EXPECT_EQ(&PnlLinkRectsForLanguage(11), &PnlLinkRectsForLanguage(0));
    EXPECT_NE(&PnlLinkRectsForLanguage(10), &PnlLinkRectsForLanguage(0));
    // Empties the row again, since the table outlives this test.
    PnlLinkRectsForLanguage(3) = {};
}

}  // namespace
