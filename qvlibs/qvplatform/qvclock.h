// The clock of the suite: wall time (GMT milliseconds), the local offset,
// a monotonic count and sleeping, behind one interface that tests replace.
//
// Every wait of the suite ("retry 10 times, 200 ms apart", "check again in
// five minutes") goes through GetClock()->SleepMilliseconds, so a test that
// installs a QvTestClock runs those waits instantly and reads back how long
// the code would have slept.
#pragma once

#include <cstdint>
#include <mutex>

namespace qvhost {

class QvClock {
public:
    virtual ~QvClock() = default;

    // Milliseconds since 1970-01-01 00:00:00 GMT (negative before it).
    virtual int64_t NowGmtMilliseconds() = 0;

    // Local time minus GMT, in milliseconds, at the given GMT instant
    // (positive east of Greenwich; includes daylight saving in force then).
    virtual int64_t LocalOffsetMilliseconds(int64_t gmtMilliseconds) = 0;

    // A count of milliseconds that never goes backwards, from an arbitrary
    // origin; for measuring intervals, unaffected by changes of wall time.
    virtual int64_t MonotonicMilliseconds() = 0;

    // Suspends the calling thread for at least the given time; zero or a
    // negative value returns at once (yielding the processor).
    virtual void SleepMilliseconds(int64_t milliseconds) = 0;
};

// The clock in use: the one installed by SetClock, else the system clock.
// Never null. May be called from any thread.
QvClock* GetClock();

// Installs a clock for the whole process and returns the one it replaces
// (null when that was the system clock). Null restores the system clock. The
// caller keeps ownership and must keep the clock alive while installed.
// Install before starting threads that use it; swapping while other threads
// call the clock is safe only if the old clock outlives their calls.
QvClock* SetClock(QvClock* clock);

// The host's real clock: CLOCK_REALTIME, the host time zone (TZ and
// /etc/localtime, as localtime_r sees them), CLOCK_MONOTONIC, nanosleep.
class QvSystemClock : public QvClock {
public:
    int64_t NowGmtMilliseconds() override;
    int64_t LocalOffsetMilliseconds(int64_t gmtMilliseconds) override;
    int64_t MonotonicMilliseconds() override;
    void SleepMilliseconds(int64_t milliseconds) override;
};

// A clock for tests: time stands still until the test moves it, and sleeping
// moves it instead of waiting. The local offset is fixed (0 unless set).
// Thread-safe: every member may be called from any thread.
class QvTestClock : public QvClock {
public:
    // Starts at the given GMT time; the monotonic count starts at 1,000,000.
    explicit QvTestClock(int64_t startGmtMilliseconds = 0);

    int64_t NowGmtMilliseconds() override;
    int64_t LocalOffsetMilliseconds(int64_t gmtMilliseconds) override;
    int64_t MonotonicMilliseconds() override;
    // Advances wall and monotonic time by the amount (when positive), counts
    // the call and adds the amount to SleptMilliseconds. Returns at once.
    void SleepMilliseconds(int64_t milliseconds) override;

    // Moves wall and monotonic time forward (a negative amount is ignored).
    void Advance(int64_t milliseconds);
    // Sets the wall time, forwards or backwards (a clock jump); the monotonic
    // count does not move.
    void SetGmtMilliseconds(int64_t gmtMilliseconds);
    void SetLocalOffsetMilliseconds(int64_t offset);

    // The number of SleepMilliseconds calls and their total, since creation.
    int64_t SleepCount();
    int64_t SleptMilliseconds();

private:
    std::mutex mutex_;
    int64_t gmt_;
    int64_t monotonic_ = 1000000;
    int64_t localOffset_ = 0;
    int64_t sleepCount_ = 0;
    int64_t slept_ = 0;
};

}  // namespace qvhost
