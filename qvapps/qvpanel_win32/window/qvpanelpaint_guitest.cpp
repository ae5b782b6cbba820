// The shared painting helpers: lines and texts at every DPI, the message box's
// placeholders, and the notification dialog's picture.
#include <gtest/gtest.h>

#include "controls/qvanswerscript.h"
#include "qvpanel_window_test_support.h"

namespace {

// QColor::rgb() reports full opacity whatever the pixel holds, so alpha is compared separately;
// otherwise an untouched transparent pixel could pass for black.
bool IsColour(const QImage& image, int x, int y, QColor colour) {
    return image.pixelColor(x, y).rgb() == colour.rgb() && image.pixelColor(x, y).alpha() == 255;
}

class QvPanelPaintTest : public QvPanelWindowTest {};

TEST_F(QvPanelPaintTest, LinesStartAndThickenWithTheDpi) {
    struct Case {
        int dpi;
        int start;
        int thickness;
    };
    // 72 DPI behaves like 96. 144 moves the start to 15 but keeps one pixel of thickness, since
    // 144 / 96 is cut to 1; 192 gives 20 and 2.
    for (const Case& c : {Case{72, 10, 1}, Case{96, 10, 1}, Case{144, 15, 1}, Case{192, 20, 2}}) {
        QvDc dc(40, 40, c.dpi);
        DrawVerticalLine(dc, 10, 0, 20, Qt::red);
        DrawHorizontalLine(dc, 0, 30, 20, Qt::blue);
        const QImage image = dc.Finish();
        // Probes the pixel before the line, its first, its last and the one after, in row 2, well
        // clear of the horizontal line.
        EXPECT_FALSE(IsColour(image, c.start - 1, 2, Qt::red)) << c.dpi;
        EXPECT_TRUE(IsColour(image, c.start, 2, Qt::red)) << c.dpi;
        EXPECT_TRUE(IsColour(image, c.start + c.thickness - 1, 2, Qt::red)) << c.dpi;
        EXPECT_FALSE(IsColour(image, c.start + c.thickness, 2, Qt::red)) << c.dpi;
        // Mirrors the lower limit of 96: 72 DPI gives row 30 and 192 gives row 60. Column 1 lies
        // left of the vertical line.
        const int y = 30 * std::max(c.dpi, 96) / 96;
        EXPECT_TRUE(IsColour(image, 1, y + c.thickness - 1, Qt::blue)) << c.dpi;
        EXPECT_FALSE(IsColour(image, 1, y + c.thickness, Qt::blue)) << c.dpi;
    }
}

TEST_F(QvPanelPaintTest, ANoneTextMovesDownButIsNotDrawn) {
    WriteSettings("");
    ReloadLocalizationXmlAndSkin();
    struct Case {
        const char* text;
        bool drawn;
    };
    int drawnBottom = -1;
    // The match is exact, so a capital or a trailing space makes the word an ordinary text. "none"
    // has to come before "None", whose bottom is compared with the one recorded for it.
    for (const Case& c : {Case{"none", false}, Case{"", false}, Case{"None", true}, Case{"none ", true}}) {
        QvDc dc(200, 60, 96);
        int y = 10, right = 0;
        DrawTextLine(dc, c.text, "Segoe UI", 13, Qt::black, 5, &y, &right, 0);
        const QImage image = dc.Finish();
        bool anyInk = false;
        for (int py = 0; py < image.height() && !anyInk; ++py) {
            // Any pixel that is not fully transparent counts as ink; both loops stop at the first.
            for (int px = 0; px < image.width() && !anyInk; ++px) anyInk = image.pixelColor(px, py).alpha() != 0;
        }
        EXPECT_EQ(anyInk, c.drawn) << "'" << c.text << "'";
        EXPECT_GT(y, 10) << "'" << c.text << "'";
        if (std::string(c.text) == "none") drawnBottom = y;
        if (std::string(c.text) == "None") {
            EXPECT_EQ(y, drawnBottom);
        }
    }
}

TEST_F(QvPanelPaintTest, TheMessageBoxFillsEveryPlaceholderWithTheValue) {
    ASSERT_TRUE(WriteInstall("qvpanel_interface.xml",
                             "<qvpanel_texts>\n<qvpanel_text lang=\"en_US\" Error=\"Error\" "
                             "error_required_disk_space=\"Need %MB_FREE% MB, have %MB_FREE% MB in %DIRECTORY%\" "
                             "/>\n</qvpanel_texts>\n"));
    // Drops process-wide state after the new text file is written, so that texts loaded earlier do
    // not answer the lookups.
    QvUiUtil::ForgetProcessWideStateForTesting();
    QvAnswerScript script;
    QvAnswerScript* previous = QvInstallAnswerScript(&script);
    // One answer for each of the two boxes shown below.
    script.Answer("messagebox", "1");
    script.Answer("messagebox", "1");
    ShowLocalizedMessageBox(nullptr, "Error", "error_required_disk_space", "49");
    ShowLocalizedMessageBox(nullptr, "Error", "error_required_disk_space", nullptr);
    // Restored before the assertions: a failing ASSERT returns at once and would leave a pointer
    // to the destroyed local script installed.
    QvInstallAnswerScript(previous);
    ASSERT_EQ(script.Asked().size(), 2u);
    EXPECT_EQ(script.Asked()[0].caption, "Error");
    // The directory placeholder receives 49 as well, because the one value fills them all.
    EXPECT_EQ(script.Asked()[0].text, "Need 49 MB, have 49 MB in 49");
    EXPECT_EQ(script.Asked()[1].text, "Need %MB_FREE% MB, have %MB_FREE% MB in %DIRECTORY%");
}

// The notification dialog's body, narrower than 600 pixels, is painted 600 wide.
class QvNotificationPaintGoldenTest : public QvPanelWindowTest {};

TEST_F(QvNotificationPaintGoldenTest, PictureKinds) {
    WriteSettings("");
    ReloadLocalizationXmlAndSkin();
    // Starts from the fallback size, which the narrow window's measurement then has to replace.
    RememberNotificationDialogSize(nullptr);  // unreadable: 800 x 600
    const int dpi = QvGuiTestDpi();
    QWidget narrow;
    narrow.resize(500, 320);
    RememberNotificationDialogSize(&narrow);
    // Kind 0 draws the logo alone; kind 3 cuts from the background sheet and adds the logo below,
    // so both branches are compared.
    for (int kind : {0, 3}) {
        QvDc dc(600, 320, dpi);
        PaintNotificationDialog(dc, {kind, "Your files are not backed up", "Quorvane has not backed up this computer "
                                                                            "for 9 days. Click Backup Now to start."});
        QvExpectGolden(dc.Finish(), QV_GOLDENS_DIR, "notice_kind" + std::to_string(kind));
    }
}

}  // namespace
