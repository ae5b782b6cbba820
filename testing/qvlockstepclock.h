// A lockstep test clock: the other programs of the suite played by threads
// of the test, each taking one step whenever the code under test sleeps.
//
//   FakeProgram engine([&] { if (DataExists(kStop)) WriteOverview("not_running"); });
//   LockstepClock clock;   // installed as the process clock, on the sandbox's time
//   clock.Add(&engine);
//   CodeThatWaits();       // each of its sleeps runs one step of the engine
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qvclock.h"
#include "qvsandbox.h"

// A program of the suite played by a thread: each time the test clock
// advances, it runs one step on its own thread while the code under test
// waits for it.
class FakeProgram {
public:
    explicit FakeProgram(std::function<void()> step)
        : step_(std::move(step)), thread_([this] { Loop(); }) {}
    ~FakeProgram() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Runs one step on the program's thread and returns when it is done.
    void Step() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++requested_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_ == requested_; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || done_ < requested_; });
            if (quit_) {
                return;
            }
            lock.unlock();
            step_();
            lock.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    std::function<void()> step_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t requested_ = 0;
    int64_t done_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

// The test clock of the sandbox, and after each sleep one step of every
// fake program, in order.
class LockstepClock : public qvhost::QvTestClock {
public:
    LockstepClock() : qvhost::QvTestClock(kSandboxStartGmtMillis) {
        previous_ = qvhost::SetClock(this);
    }
    ~LockstepClock() override { qvhost::SetClock(previous_); }
    void Add(FakeProgram* program) { programs_.push_back(program); }
    void SleepMilliseconds(int64_t milliseconds) override {
        qvhost::QvTestClock::SleepMilliseconds(milliseconds);
        for (FakeProgram* program : programs_) {
            program->Step();
        }
    }

private:
    std::vector<FakeProgram*> programs_;
    qvhost::QvClock* previous_ = nullptr;
};
