// Animated pictures: the control panel's two status pictures (the animated
// cloud shown while a backup transmits and the still cloud), played frame
// by frame with the delays the GIF gives.
//
// ImageEx decodes the whole GIF at construction (qvgifdecode.h) and draws
// through a QvFrameCanvas, the window library's side of a device context, so
// this file needs no window library. Each DrawFrame draws the frame that the
// drawing before it selected, steps on, and then waits the delay of the
// frame after that on its exit event: the painter that calls it is paced by
// the animation, as the main window's painting expects.
//
// Waits go through the suite's clock (qvclock.h): under a test clock they
// move that clock instead of waiting. One thread (the interface thread) uses
// an ImageEx; SetExit may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvgifdecode.h"

// Where an ImageEx draws: the window library adapts its painter to this.
class QvFrameCanvas {
public:
    virtual ~QvFrameCanvas() = default;
    // Draws frame `frameIndex` of `picture` (whole canvas) into the device
    // rectangle x, y, width, height (device pixels), scaled to fit.
    virtual void DrawGifFrame(const QvGifPicture& picture, int frameIndex, int x, int y, int width,
                              int height) = 0;
};

// A manual-reset event whose timed wait follows the suite's clock.
class QvPictureEvent {
public:
    explicit QvPictureEvent(bool initiallySet) : set_(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet();
    // True when the event is (or becomes) set within the time; under a test
    // clock the clock is moved by the whole time and the event is checked
    // after it.
    bool WaitMilliseconds(int64_t milliseconds);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
};

class ImageEx {
public:
    // Loads and decodes the GIF file at path (the suite's path form, UTF-8).
    // A missing, unreadable or broken file leaves an empty image: it draws
    // nothing, has no frames and no frame delays.
    explicit ImageEx(const std::string& path);
    virtual ~ImageEx() = default;

    bool IsLoaded() const { return loaded_; }
    // More than one frame.
    bool IsAnimated() const { return frameCount_ > 1; }
    int FrameCount() const { return frameCount_; }
    int CurrentFrame() const { return currentFrame_; }
    // The frame the next drawing shows.
    int ActiveFrame() const { return activeFrame_; }
    // Delays in hundredths of a second, one per frame (empty when not loaded).
    const std::vector<uint32_t>& FrameDelays() const { return frameDelays_; }
    const QvGifPicture& Picture() const { return picture_; }

    // Draws the active frame into canvas (or, when null, the window set with
    // SetWindow; nothing when neither exists or the image is empty) at the
    // draw position with the draw rectangle's size, steps the current frame
    // when the advance flag is set, selects the frame it had as the active
    // one, and waits on the exit event for the (new) current frame's delay.
    // True only when the exit event ended the wait.
    bool DrawFrame(QvFrameCanvas* canvas);

    void SetWindow(QvFrameCanvas* window) { window_ = window; }
    void SetDrawPosition(int x, int y) { drawX_ = x; drawY_ = y; }
    void SetDrawRect(int left, int top, int right, int bottom) {
        rectLeft_ = left; rectTop_ = top; rectRight_ = right; rectBottom_ = bottom;
    }
    int DrawX() const { return drawX_; }
    int DrawY() const { return drawY_; }
    void SetAdvance(bool advance) { advance_ = advance; }
    bool Advance() const { return advance_; }
    QvPictureEvent& PauseEvent() { return pause_; }
    QvPictureEvent& ExitEvent() { return exit_; }

private:
    QvGifPicture picture_;
    bool loaded_ = false;
    int frameCount_ = 0;
    int currentFrame_ = 0;
    int activeFrame_ = 0;
    bool advance_ = true;
    std::vector<uint32_t> frameDelays_;
    int drawX_ = 0, drawY_ = 0;
    int rectLeft_ = 0, rectTop_ = 0, rectRight_ = 0, rectBottom_ = 0;
    QvFrameCanvas* window_ = nullptr;
    QvPictureEvent pause_{true};
    QvPictureEvent exit_{false};
};

// Holds one ImageEx loaded from the install folder.
class AnimatedPicture {
public:
    // Sets the folder to the install folder (it ends with a backslash).
    void SetFolder();
    // For tests and the installer: any folder, ending with a separator.
    void SetFolderPath(const std::string& folder) { folder_ = folder; }
    const std::string& Folder() const { return folder_; }
    // Replaces the image with a new ImageEx of the folder plus name (UTF-8);
    // each load starts again at frame 0.
    void Load(const std::string& name);
    // The image, or null before the first load.
    ImageEx* Image() { return image_.get(); }

private:
    std::string folder_;
    std::unique_ptr<ImageEx> image_;
};
