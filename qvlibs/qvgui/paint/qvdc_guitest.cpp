/*
 * Checks QvDc's scaling, fills and bitmap copy by reading sizes and single pixels back from its
 * image. The painting tests call Finish first, so the painter is closed before a pixel is read.
 */
#include "paint/qvdc.h"

#include "testing/qvguitest.h"

namespace {

class QvDcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
};

TEST_F(QvDcTest, DesignUnitsBecomeDevicePixelsByIntegerDivision) {
    struct Case {
        int design, dpi, device;
    };
    // Most of these products are not whole, which tells truncation from rounding: 698 x 120 / 96
    // is 872.5 and must give 872, and 13 x 144 / 96 is 19.5 and must give 19.
    const Case cases[] = {{698, 96, 698}, {698, 120, 872}, {548, 120, 685}, {13, 144, 19}, {13, 192, 26},
                          {223, 144, 334}, {578, 144, 867}, {1, 144, 1}, {3, 144, 4}};
    for (const Case& c : cases) {
        QvDc dc(c.design, c.design, c.dpi);
        EXPECT_EQ(dc.ToDevice(c.design), c.device) << c.design << " at " << c.dpi;
        EXPECT_EQ(dc.Image().width(), c.device) << c.design << " at " << c.dpi;
    }
    QvDc low(10, 10, 72);
    EXPECT_EQ(low.Dpi(), 96);  // never below 96
}

TEST_F(QvDcTest, FillsLandOnScaledPixels) {
    QvDc dc(10, 10, 144, Qt::white);
    dc.FillRect(1, 1, 3, 3, Qt::black);  // device 1..4 (3 x 1.5 = 4)
    const QImage image = dc.Finish();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));
    // Pixels 4 and 5 sit on either side of the far edge: the fill starts at 1 and is 4 wide, so 4
    // is its last pixel.
    EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
}

TEST_F(QvDcTest, Bitmap24IsCopiedBottomUp) {
    // 2 x 2, rows padded to 8 bytes: the first row in memory is the bottom one.
    const uint8_t pixels[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    QvDc dc(4, 4, 96, Qt::black);
    dc.DrawBitmap24(1, 1, pixels, 2, 2);
    const QImage image = dc.Finish();
    // The bitmap's top-left is at (1, 1), so its first row in memory shows at y = 2. Its first
    // bytes 255, 0, 0 are blue because blue is stored first.
    EXPECT_EQ(image.pixelColor(1, 2), QColor(0, 0, 255));   // bottom-left: blue
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 255, 0));   // bottom-right: green
    EXPECT_EQ(image.pixelColor(1, 1), QColor(255, 0, 0));   // top-left: red
    EXPECT_EQ(image.pixelColor(2, 1), QColor(255, 255, 255));
}

}  // namespace
