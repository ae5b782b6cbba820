// TimeUtils: the REST library's date and time texts, and the naming of
// threads for debuggers.
//
// "Now" is the suite's clock (qvclock.h), so a test's clock governs every
// text; local time is GMT plus the clock's local offset at that instant.
// Ticks are 100-nanosecond units since 1970-01-01 GMT. All functions are
// static, keep no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace restapipp {

class TimeUtils {
public:
    // The local time of the seconds (0 means now) formatted by strftime with
    // the pattern; null means "%Y-%m-%d %H:%M:%S", the empty pattern gives
    // the empty text.
    static std::string FormatTime(int64_t seconds, const char* pattern = nullptr);

    // The local time of the ticks as "%Y-%m-%d %H:%M:%S" followed by "." and
    // the three digits of the milliseconds ("2021-03-04 17:05:09.042").
    static std::string FormatTicksWithMillis(int64_t ticks);

    // The current time in ticks.
    static int64_t NowTicks();

    // A count of ticks that never goes backwards, from an arbitrary origin
    // (the suite's monotonic clock): for measuring intervals and bounded
    // waits, which a wall clock set back or forward must not stretch.
    static int64_t MonotonicTicks();

    // Seconds since 1970 of a display date "Jan 5, 2021, 1:30 PM" read as
    // local time (12-hour clock: "PM" in any case moves hours 1 to 11 to 13
    // to 23; any other marker makes 12 into 0). 0 for any other shape and
    // for a field that is not a number.
    static int64_t ParseDisplayDate(const std::string& text);

    // True when the word is "PM" in any case.
    static bool IsPm(const std::string& word);

    // 0 to 11 for "jan" to "dec" in any case; 0 for an unknown word.
    static int MonthIndexFromName(const std::string& word);

    // The whole seconds as hours, minutes and seconds: "05:07:09"; hours
    // take as many digits as they need ("123:00:01"). A negative value, or
    // one beyond a thousand years, gives "00:00:00".
    static std::string FormatDuration(double seconds);

    // The time from start to end (ticks), in whole milliseconds, as seconds:
    // with clock, the clock text of its whole seconds (FormatDuration's
    // form); without, the number with three decimals ("12.345", exact for
    // any duration: no floating point on the way).
    static std::string FormatElapsed(int64_t startTicks, int64_t endTicks, bool clock);
};

// Names the thread for an attached debugger (Windows raises its
// thread-naming exception for this). Here: the host's own thread name,
// shortened to the 15 bytes the host keeps; a thread id other than the
// caller's own changes nothing.
void SetDebuggerThreadName(uint32_t threadId, const char* name);

}  // namespace restapipp
