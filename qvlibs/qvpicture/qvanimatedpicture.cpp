/*
 * Plays a GIF at the pace of the thread that draws it: each draw paints the selected frame,
 * selects another, then blocks for a frame delay on the exit event. Setting that event from
 * another thread ends the wait early. The file is decoded once at construction, so drawing does
 * not read it again.
 */
#include "qvanimatedpicture.h"

#include <chrono>
#include <cstdlib>

#include "files/qvfile.h"
#include "qvclock.h"
#include "text/qvstring.h"

void QvPictureEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void QvPictureEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool QvPictureEvent::IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool QvPictureEvent::WaitMilliseconds(int64_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A zero or negative time only polls, and an event already set returns without moving a test
    // clock.
    if (set_ || milliseconds <= 0) return set_;
    qvhost::QvClock* clock = qvhost::GetClock();
    if (dynamic_cast<qvhost::QvSystemClock*>(clock) != nullptr) {
        changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
        return set_;
    }
    // A test clock: the wait moves it, and the event is looked at afterwards.
    lock.unlock();
    // The mutex is free during the sleep, so Set can run meanwhile.
    clock->SleepMilliseconds(milliseconds);
    lock.lock();
    return set_;
}

ImageEx::ImageEx(const std::string& path) {
    int32_t count = 0;
    char* bytes = QvFile::ReadFileIntoBuf(path.c_str(), &count);
    if (bytes == nullptr) return;
    loaded_ = ReadGifIntoPixelBuffer(reinterpret_cast<const uint8_t*>(bytes), count, &picture_) &&
              !picture_.frames.empty();
    std::free(bytes);
    if (!loaded_) {
        picture_ = QvGifPicture();
        return;
    }
    frameCount_ = static_cast<int>(picture_.frames.size());
    for (const QvGifFrame& frame : picture_.frames) {
        frameDelays_.push_back(static_cast<uint32_t>(frame.delayHundredths));
    }
}

bool ImageEx::DrawFrame(QvFrameCanvas* canvas) {
    pause_.WaitMilliseconds(0);
    QvFrameCanvas* target = canvas != nullptr ? canvas : window_;
    if (target != nullptr && loaded_) {
        target->DrawGifFrame(picture_, activeFrame_, drawX_, drawY_, rectRight_ - rectLeft_,
                             rectBottom_ - rectTop_);
    }
    // The active frame takes the counter's value from before the step: with three frames and
    // advance on, successive draws paint 0, 0, 1, 2, 0.
    const int shown = currentFrame_;
    if (advance_) currentFrame_ += 1;
    if (loaded_) activeFrame_ = shown < frameCount_ ? shown : 0;
    if (currentFrame_ >= frameCount_) currentFrame_ = 0;
    if (frameDelays_.empty()) return false;
    // Hundredths become milliseconds: a delay of 7 waits 70 ms.
    return exit_.WaitMilliseconds(static_cast<int64_t>(frameDelays_[currentFrame_]) * 10);
}

void AnimatedPicture::SetFolder() {
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    folder_ = installDir.GetCStr();
}

void AnimatedPicture::Load(const std::string& name) {
    // Frees the old image before the new one is decoded, so pointers taken earlier from Image() no
    // longer hold.
    image_.reset();
    image_ = std::make_unique<ImageEx>(folder_ + name);
}
