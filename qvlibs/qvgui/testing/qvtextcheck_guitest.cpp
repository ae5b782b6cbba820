// The shown-text check: it names each kind of fault a window test must
// catch, and passes whole texts.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QWidget>
#include <functional>

#include "controls/qvtabrows.h"
#include "testing/qvguitest.h"
#include "testing/qvtextcheck.h"

namespace {

class QvTextCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    QvTextCheckTest() { window_.setFixedSize(400, 300); }

    // The faults of the window with one control at the given place.
    template <typename Control>
    std::vector<std::string> FaultsOf(Control* control, QRect place) {
        control->setGeometry(place);
        QvShowForTextCheck(&window_);
        return QvShownTextFaults(&window_);
    }
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    QWidget window_;
};

TEST_F(QvTextCheckTest, WholeTextsPass) {
    auto* label = new QLabel("Back up now", &window_);
    label->setObjectName("1001");
    auto* wrapped = new QLabel("A longer sentence that wraps onto a second line of its label.", &window_);
    wrapped->setWordWrap(true);
    wrapped->setGeometry(10, 40, 200, 60);
    auto* button = new QPushButton("OK", &window_);
    button->setGeometry(10, 110, 80, 26);
    auto* combo = new QComboBox(&window_);
    combo->addItems({"7 days", "Never"});
    combo->setGeometry(10, 150, 150, 26);
    const std::vector<std::string> faults = FaultsOf(label, QRect(10, 10, 200, 20));
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// Each kind of fault, named with the control, its text and what is wrong.
TEST_F(QvTextCheckTest, EachKindOfFaultIsNamed) {
    struct Case {
        const char* what;
        std::function<QWidget*(QWidget*)> make;
        QRect place;
        const char* expected;
    };
    const Case cases[] = {
        {"a raw key", [](QWidget* w) { return new QLabel("ERR_NotificationDialog_LowDiskSpace_Hdr", w); },
         QRect(10, 10, 380, 20), "shows the raw key ERR_NotificationDialog_LowDiskSpace_Hdr"},
        {"an entity in plain text", [](QWidget* w) { return new QLabel("120&nbsp;bytes", w); },
         QRect(10, 10, 200, 20), "shows the entity &nbsp;"},
        {"an entity escaped in rich text", [](QWidget* w) { return new QLabel("<b>It&amp;#39;s</b>", w); },
         QRect(10, 10, 200, 20), "shows the entity &#39;"},
        {"a label too narrow", [](QWidget* w) { return new QLabel("Hard drives available for backup", w); },
         QRect(10, 10, 60, 20), "is cut off: needs"},
        {"a wrapped label too short",
         [](QWidget* w) {
             auto* label = new QLabel("A sentence long enough to need three lines in this narrow label.", w);
             label->setWordWrap(true);
             return label;
         },
         QRect(10, 10, 120, 20), "is cut off: needs"},
        {"a button too narrow", [](QWidget* w) { return new QPushButton("Transfer Backup State...", w); },
         QRect(10, 10, 60, 26), "is cut off: needs"},
        {"a check box too narrow", [](QWidget* w) { return new QCheckBox("Allow network speed tests", w); },
         QRect(10, 10, 70, 20), "is cut off: needs"},
        {"a group title too wide", [](QWidget* w) { return new QGroupBox("Files Scheduled for Backup", w); },
         QRect(10, 10, 60, 60), "is cut off: needs"},
        {"a combo item too wide",
         [](QWidget* w) {
             auto* combo = new QComboBox(w);
             combo->addItems({"7 days", "Only when I click Back Up Now"});
             return combo;
         },
         QRect(10, 10, 90, 26), "\"Only when I click Back Up Now\" is cut off"},
        {"a tab behind the scroll buttons",
         [](QWidget* w) {
             auto* bar = new QTabBar(w);
             for (const char* tab : {"Settings", "Performance", "Schedule", "Exclusions", "Event Log"}) bar->addTab(tab);
             return bar;
         },
         QRect(10, 10, 200, 30), "\"Event Log\" is cut off"},
        {"a label past its window's edge", [](QWidget* w) { return new QLabel("Files that could not be backed up", w); },
         QRect(300, 10, 300, 20), "clipped by its parent"},
        // The visible part of the button is wider than its text, but the
        // text is centred in the whole button, half of it past the edge.
        // The text still fits in what shows, but the button's right side
        // with its frame is past the window's edge.
        {"a button past its window's edge",
         [](QWidget* w) { return new QPushButton("Zur\u00fccksetzen", w); }, QRect(300, 10, 120, 26),
         "is cut off: its parent shows 100x26 px of its 120x26 px"},
        {"a centred button text past its window's edge",
         [](QWidget* w) { return new QPushButton("Zur\u00fccksetzen", w); }, QRect(280, 10, 220, 26),
         "clipped by its parent"},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.setFixedSize(400, 300);
        QWidget* control = c.make(&window);
        control->setGeometry(c.place);
        QvShowForTextCheck(&window);
        const std::string faults = Joined(QvShownTextFaults(&window));
        EXPECT_NE(faults.find(c.expected), std::string::npos) << c.what << ":\n" << faults;
    }
}

// A single line whose line box is a pixel taller than its room passes while
// its glyphs stay inside; a room lower than the glyphs themselves, two lines
// a pixel short, or a line also too narrow are cut off.
TEST_F(QvTextCheckTest, ALineBoxAPixelTooTallPassesOnlyWhileItsGlyphsFit) {
    struct Case {
        const char* what;
        const char* text;
        // The room against the label's own size hint and the text's ink.
        int widthLess;
        bool heightFromInk;
        int heightLess;
        bool cutOff;
    };
    const Case cases[] = {
        {"one line, its line box a pixel taller", "Exclusions", 0, false, 1, false},
        {"one line, its own height", "Exclusions", 0, false, 0, false},
        {"one line, lower than its glyphs", "Exclusions", 0, true, 1, true},
        {"two lines, a pixel short", "Exclusions\nSchedule", 0, false, 1, true},
        {"one line a pixel short and too narrow", "Exclusions", 4, false, 1, true},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.setFixedSize(400, 300);
        auto* label = new QLabel(c.text, &window);
        const QSize hint = label->sizeHint();
        const QRect ink = label->fontMetrics().tightBoundingRect(c.text);
        ASSERT_LT(ink.height(), hint.height()) << c.what;
        const int height = (c.heightFromInk ? ink.height() : hint.height()) - c.heightLess;
        label->setGeometry(10, 10, hint.width() - c.widthLess, height);
        QvShowForTextCheck(&window);
        const std::string faults = Joined(QvShownTextFaults(&window));
        EXPECT_EQ(faults.find("is cut off") != std::string::npos, c.cutOff)
            << c.what << " (" << hint.width() - c.widthLess << "x" << height << " for a hint of "
            << hint.width() << "x" << hint.height() << ", ink " << ink.height() << " px):\n" << faults;
    }
}

TEST_F(QvTextCheckTest, TheFailureNamesTheWindowLanguageAndMissingKeys) {
    auto* label = new QLabel("Back up now", &window_);
    label->setGeometry(10, 10, 200, 20);
    QvShowForTextCheck(&window_);
    const ::testing::AssertionResult result = QvShowsWholeTexts(&window_, "About", "de_DE", {"Inherit_PEK_Desc"});
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("About in de_DE:"), std::string::npos) << result.message();
    EXPECT_NE(std::string(result.message()).find("found no text for Inherit_PEK_Desc"), std::string::npos);
}

// Tabs that need more than one row wrap instead of hiding behind scroll
// buttons; the selected tab's row lies next to the pages.
TEST_F(QvTextCheckTest, WrappedTabRowsShowEveryTab) {
    auto* rows = new QvTabRows(&window_);
    for (const char* tab : {"Settings", "Performance", "Schedule", "Exclusions", "Files Scheduled for Backup",
                            "Reports", "Event Log"}) {
        rows->AddTab(tab);
    }
    const int width = 300;
    rows->setGeometry(0, 0, width, rows->HeightForWidth(width));
    QvShowForTextCheck(&window_);
    EXPECT_GT(rows->height(), rows->HeightForWidth(10000));
    const std::vector<std::string> faults = QvShownTextFaults(&window_);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    const int bottom = rows->TabRect(0).top();
    rows->SetCurrentIndex(6);
    EXPECT_EQ(rows->TabRect(6).top(), bottom);
    EXPECT_LT(rows->TabRect(0).top(), bottom);
    for (int i = 0; i < rows->Count(); ++i) EXPECT_TRUE(rows->rect().contains(rows->TabRect(i))) << i;
    // One row holds them all on a wide control, at their own widths.
    rows->setGeometry(0, 0, 2000, rows->HeightForWidth(2000));
    EXPECT_EQ(rows->height(), rows->HeightForWidth(10000));
    EXPECT_LT(rows->TabRect(6).right(), 1000);
}

TEST_F(QvTextCheckTest, TabRowsFollowClicksAndKeys) {
    auto* rows = new QvTabRows(&window_);
    for (const char* tab : {"Settings", "Performance", "Schedule"}) rows->AddTab(tab);
    rows->setGeometry(0, 0, 380, rows->HeightForWidth(380));
    std::vector<int> changes;
    rows->SetOnChanged([&](int index) { changes.push_back(index); });
    QvShowForTextCheck(&window_);
    QvClickAt(&window_, rows->TabRect(2).center());
    EXPECT_EQ(rows->CurrentIndex(), 2);
    rows->setFocus();
    QvPressKey(&window_, Qt::Key_Left);
    QvPressKey(&window_, Qt::Key_Home);
    QvPressKey(&window_, Qt::Key_Home);
    EXPECT_EQ(changes, (std::vector<int>{2, 1, 0}));
}

}  // namespace
