/*
 * Decides when a waiting retry is due and counts the tries made. Each stamp is taken on two
 * clocks: the wall time is the public field, the monotonic time is what the wait is measured
 * against. A caller stamps a try, then asks until the answer is true.
 */
#include "restore_processor/restoreprocessorretry.h"

#include "qvclock.h"

#include "utils/logutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

constexpr int64_t kTicksPerMillisecond = 10000;

std::string WholeNumber(double value) {
    return std::to_string(static_cast<int64_t>(value));
}

}  // namespace

void RestoreProcessorRetry::SetLastRetryTimestamp(const char* text) {
    lastRetryTimestamp = TimeUtils::NowTicks();
    timestampSet = true;
    // This copy lets IsRetryNeeded notice that lastRetryTimestamp was since changed from outside.
    stampTicks_ = lastRetryTimestamp;
    stampMonotonicMillis_ = qvhost::GetClock()->MonotonicMilliseconds();
    stampMonotonicSet_ = true;
    if (type == 0) {
        return;
    }
    retryCount += 1.0;
    if (text == nullptr || retryCount == 0.0) {
        return;
    }
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   std::string("retrying") + text + ", retry: " + WholeNumber(retryCount));
}

bool RestoreProcessorRetry::IsRetryNeeded(const char* text) {
    if (type == 0) {
        return false;
    }
    if (!timestampSet) {
        SetLastRetryTimestamp(text);
        return false;
    }
    const int64_t monotonicNow = qvhost::GetClock()->MonotonicMilliseconds();
    if (!stampMonotonicSet_ || stampTicks_ != lastRetryTimestamp) {
        // A stamp from a saved state: its age on the wall clock, now; one
        // ahead of the wall clock (set back since) has no age yet.
        int64_t ageMillis = TimeUtils::NowTicks() / kTicksPerMillisecond -
                            lastRetryTimestamp / kTicksPerMillisecond;
        if (ageMillis < 0) {
            ageMillis = 0;
        }
        stampTicks_ = lastRetryTimestamp;
        // Moves the saved age onto the monotonic clock: a stamp 60 seconds old becomes now - 60000
        // and is due at once with a 30-second interval.
        stampMonotonicMillis_ = monotonicNow - ageMillis;
        stampMonotonicSet_ = true;
    }
    // Division drops the part second, so with an interval of 30 the retry is due from 31 seconds
    // on.
    const int64_t elapsed = (monotonicNow - stampMonotonicMillis_) / 1000;
    if (static_cast<double>(elapsed) > retryInterval) {
        WriteLogRecord(logWriterIndex, kSeverityDebug,
                       std::string("will retry") + (text != nullptr ? text : ""));
        // Nothing is stamped here, so the answer stays true until the caller stamps the new try.
        return true;
    }
    return false;
}

std::string RestoreProcessorRetry::GetInfoText() const {
    return std::string("retry info: type: ") + (type == 1 ? "available" : "not available") +
           ",retryCount: " + WholeNumber(retryCount) +
           ",max_retryCount: " + WholeNumber(maxRetryCount);
}

}  // namespace restapipp
