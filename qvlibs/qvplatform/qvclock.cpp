/*
 * Holds one process-wide clock pointer and the two clocks that can stand behind it: one reads the
 * host, the other is moved by hand. Callers fetch the current clock, which falls back to a static
 * system clock while none is installed, and read time or sleep through its virtual methods. The
 * test clock keeps its counters under one mutex, so other threads never see a sleep half applied.
 */
#include "qvclock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace qvhost {
namespace {

QvSystemClock g_systemClock;
std::atomic<QvClock*> g_installedClock{nullptr};

int64_t ReadClock(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Floor division, so instants before 1970 land in the right second.
int64_t FloorDiv(int64_t a, int64_t b) {
    // -1500 / 1000 truncates to -1 with remainder -500; the signs differ, so the result becomes
    // -2.
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

QvClock* GetClock() {
    // Pairs with the release half of SetClock's exchange, so a thread that sees a new clock also
    // sees it fully constructed.
    QvClock* clock = g_installedClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock : &g_systemClock;
}

QvClock* SetClock(QvClock* clock) {
    return g_installedClock.exchange(clock, std::memory_order_acq_rel);
}

int64_t QvSystemClock::NowGmtMilliseconds() {
    return ReadClock(CLOCK_REALTIME);
}

int64_t QvSystemClock::LocalOffsetMilliseconds(int64_t gmtMilliseconds) {
    time_t seconds = static_cast<time_t>(FloorDiv(gmtMilliseconds, 1000));
    struct tm local;
    // Fails when the year does not fit struct tm; such an instant is treated as GMT.
    if (localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

int64_t QvSystemClock::MonotonicMilliseconds() {
    return ReadClock(CLOCK_MONOTONIC);
}

void QvSystemClock::SleepMilliseconds(int64_t milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    struct timespec request;
    request.tv_sec = static_cast<time_t>(milliseconds / 1000);
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    struct timespec remaining;
    // A signal ends nanosleep early and leaves the unslept time in remaining; sleeping on for that
    // keeps the promised minimum. Any other error ends the wait.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

QvTestClock::QvTestClock(int64_t startGmtMilliseconds) : gmt_(startGmtMilliseconds) {}

int64_t QvTestClock::NowGmtMilliseconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gmt_;
}

int64_t QvTestClock::LocalOffsetMilliseconds(int64_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    return localOffset_;
}

int64_t QvTestClock::MonotonicMilliseconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return monotonic_;
}

void QvTestClock::SleepMilliseconds(int64_t milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the amount is tested, so sleeps of zero or less show in SleepCount too.
    ++sleepCount_;
    if (milliseconds > 0) {
        gmt_ += milliseconds;
        monotonic_ += milliseconds;
        slept_ += milliseconds;
    }
}

void QvTestClock::Advance(int64_t milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    gmt_ += milliseconds;
    monotonic_ += milliseconds;
}

void QvTestClock::SetGmtMilliseconds(int64_t gmtMilliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    gmt_ = gmtMilliseconds;
}

void QvTestClock::SetLocalOffsetMilliseconds(int64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    localOffset_ = offset;
}

int64_t QvTestClock::SleepCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleepCount_;
}

int64_t QvTestClock::SleptMilliseconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slept_;
}

}  // namespace qvhost
