// A clock for tests whose code waits on real child processes: each sleep
// moves the sandbox's test clock by the time asked and lets a part of that
// (a twentieth unless told) pass for real, so a wait of 30 simulated seconds
// in growing steps for children that never answer costs under a real second,
// and children that do answer get the real time they need.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "qvclock.h"

// A clock that tells the time of the sandbox's test clock and leaves to its
// subclass what a sleep does.
class QvTestClockFollower : public qvhost::QvClock {
public:
    explicit QvTestClockFollower(qvhost::QvTestClock& inner) : inner_(inner) {}
    int64_t NowGmtMilliseconds() override { return inner_.NowGmtMilliseconds(); }
    int64_t LocalOffsetMilliseconds(int64_t gmt) override {
        return inner_.LocalOffsetMilliseconds(gmt);
    }
    int64_t MonotonicMilliseconds() override { return inner_.MonotonicMilliseconds(); }

protected:
    qvhost::QvTestClock& inner_;
};

class QvPacedClock : public QvTestClockFollower {
public:
    explicit QvPacedClock(qvhost::QvTestClock& inner, int realDivisor = 20)
        : QvTestClockFollower(inner), realDivisor_(realDivisor) {}
    void SleepMilliseconds(int64_t milliseconds) override {
        inner_.SleepMilliseconds(milliseconds);
        if (milliseconds > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / realDivisor_));
        }
    }
    // Another part from now on (any thread may change it).
    void SetRealDivisor(int realDivisor) { realDivisor_ = realDivisor; }

private:
    std::atomic<int> realDivisor_;
};

// Installs a paced clock over the sandbox's for its lifetime.
class QvPacedClockScope {
public:
    explicit QvPacedClockScope(qvhost::QvTestClock& sandboxClock, int realDivisor = 20)
        : sandboxClock_(sandboxClock), paced_(sandboxClock, realDivisor) {
        qvhost::SetClock(&paced_);
    }
    ~QvPacedClockScope() { qvhost::SetClock(&sandboxClock_); }
    QvPacedClock& Clock() { return paced_; }
    QvPacedClockScope(const QvPacedClockScope&) = delete;
    QvPacedClockScope& operator=(const QvPacedClockScope&) = delete;

private:
    qvhost::QvTestClock& sandboxClock_;
    QvPacedClock paced_;
};
