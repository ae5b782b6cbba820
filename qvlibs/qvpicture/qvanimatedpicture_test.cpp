/*
 * These tests build a small two-frame GIF, put it into a sandboxed file system and draw it through
 * ImageEx onto a canvas that records calls instead of painting. They pin down which frame a
 * drawing shows, how long it waits on the sandbox's clock, and what ends or prevents that wait.
 * The sandbox is declared first in each test, so it is there before the picture is loaded and is
 * destroyed after it.
 */
#include "qvanimatedpicture.h"

#include <gtest/gtest.h>

#include "qvgifencode.h"
#include "qvsandbox.h"

namespace {

// Stands in for a window. The frame indexes pile up in call order, while the position and size
// keep just the latest call's values.
class RecordingCanvas : public QvFrameCanvas {
public:
    void DrawGifFrame(const QvGifPicture&, int frameIndex, int x, int y, int width, int height) override {
        frames.push_back(frameIndex);
        lastX = x;
        lastY = y;
        lastWidth = width;
        lastHeight = height;
    }
    std::vector<int> frames;
    int lastX = 0, lastY = 0, lastWidth = 0, lastHeight = 0;
};

// Frame 0 is all index 0 (black) and frame 1 all index 1 (white). The delay comparison picks the
// index, so the two delays must differ, or both frames come out black.
std::string TwoFrameGif(int firstDelay, int secondDelay) {
    QvGifEncodeInput input;
    input.width = 2;
    input.height = 2;
    input.globalMap = {{0, 0, 0}, {255, 255, 255}};
    for (int delay : {firstDelay, secondDelay}) {
        QvGifEncodeFrame frame;
        frame.width = 2;
        frame.height = 2;
        frame.indexes = std::vector<uint8_t>(4, delay == firstDelay ? 0 : 1);
        frame.delayHundredths = delay;
        input.frames.push_back(frame);
    }
    std::vector<uint8_t> bytes;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(EncodeGif(input, &bytes));
    return std::string(bytes.begin(), bytes.end());
}

TEST(QvAnimatedPictureTest, EachDrawingShowsTheFrameTheOneBeforeSelected) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\pics\\anim.gif", TwoFrameGif(50, 100)));
    AnimatedPicture holder;
    holder.SetFolderPath("C:\\pics\\");
    holder.Load("anim.gif");
    ImageEx* image = holder.Image();
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->IsAnimated());
    image->SetDrawPosition(12, 40);
    image->SetDrawRect(0, 0, 30, 20);

    RecordingCanvas canvas;
    struct Step {
        int shown;
        int64_t waited;
    };
    // The delays 50 and 100 hundredths are 500 and 1000 ms. The first drawing shows frame 0 but
    // waits 1000; after that the wait matches the shown frame, 500 for frame 0 and 1000 for frame
    // 1.
    const Step steps[] = {{0, 1000}, {0, 500}, {1, 1000}, {0, 500}};
    for (const Step& step : steps) {
        // The clock's total keeps growing over the steps, so a single wait is the difference
        // around one call.
        const int64_t before = sandbox.Clock().SleptMilliseconds();
        EXPECT_FALSE(image->DrawFrame(&canvas));
        EXPECT_EQ(canvas.frames.back(), step.shown);
        EXPECT_EQ(sandbox.Clock().SleptMilliseconds() - before, step.waited);
    }
    EXPECT_EQ(canvas.lastX, 12);
    EXPECT_EQ(canvas.lastY, 40);
    EXPECT_EQ(canvas.lastWidth, 30);
    EXPECT_EQ(canvas.lastHeight, 20);
}

TEST(QvAnimatedPictureTest, ExitEventEndsTheWait) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\pics\\anim.gif", TwoFrameGif(50, 100)));
    ImageEx image("C:\\pics\\anim.gif");
    // Set before drawing, so the event is already signalled when the wait would begin; DrawFrame
    // reports this by returning true.
    image.ExitEvent().Set();
    RecordingCanvas canvas;
    EXPECT_TRUE(image.DrawFrame(&canvas));
}

TEST(QvAnimatedPictureTest, WithoutAdvanceTheStillPictureStays) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\pics\\anim.gif", TwoFrameGif(50, 100)));
    ImageEx image("C:\\pics\\anim.gif");
    image.SetAdvance(false);
    RecordingCanvas canvas;
    for (int i = 0; i < 3; ++i) image.DrawFrame(&canvas);
    EXPECT_EQ(canvas.frames, (std::vector<int>{0, 0, 0}));
}

TEST(QvAnimatedPictureTest, MissingFileGivesAnEmptyImageThatDrawsNothing) {
    QvSandbox sandbox;
    AnimatedPicture holder;
    holder.SetFolderPath("C:\\pics\\");
    holder.Load("nothere.gif");
    ASSERT_NE(holder.Image(), nullptr);
    EXPECT_FALSE(holder.Image()->IsLoaded());
    RecordingCanvas canvas;
    holder.Image()->SetWindow(&canvas);
    // With a window set, a stray drawing would show up in the canvas, and a stray wait in the
    // sleep count.
    EXPECT_FALSE(holder.Image()->DrawFrame(nullptr));
    EXPECT_TRUE(canvas.frames.empty());
    EXPECT_EQ(sandbox.Clock().SleepCount(), 0);
}

}  // namespace
