// RestoreProcessorRetry: the retry record of a restore's file chunk or
// action: whether a retry is available, when the last try was, how long to
// wait before the next, how many tries were counted and how many are
// allowed. Users allow a further retry when type is not 0 and maxRetryCount
// is 0 or above retryCount.
//
// No lock of its own: its owner's lock covers it.
#pragma once

#include <cstdint>
#include <string>

namespace restapipp {

class RestoreProcessorRetry {
public:
    // Stamps the current time as the last try; an available record (type not
    // 0) counts one try and, with a text, logs "retrying<text>, retry: <n>"
    // (DEBUG). The text carries its own leading separator.
    void SetLastRetryTimestamp(const char* text);

    // Whether a retry is due now: never for type 0; the first question of an
    // unstamped record stamps it (SetLastRetryTimestamp) and answers false;
    // later true once more than retryInterval whole seconds have passed
    // since the last stamp (logging "will retry<text>", DEBUG). The time
    // passed is measured on the monotonic clock, so a wall clock set back
    // or forward changes no wait; a stamp this record did not make itself
    // (read from a restore's saved state) is measured on the wall clock
    // once, at its first question, and counts from then when it lies ahead.
    bool IsRetryNeeded(const char* text);

    // The users' rule: a further retry is allowed when type is not 0 and
    // maxRetryCount is 0 or above retryCount.
    bool IsFurtherRetryAllowed() const {
        return type != 0 && (maxRetryCount == 0.0 || maxRetryCount > retryCount);
    }

    // The rule for a file chunk the server did not deliver: its retries are
    // used up once at least one was counted and the count is not below
    // maxRetryCount. A maximum of 0 thus allows the one retry a first
    // failure arms, never more.
    bool AreChunkRetriesUsedUp() const { return retryCount != 0.0 && retryCount >= maxRetryCount; }

    // "retry info: type: available,retryCount: 2,max_retryCount: 5".
    std::string GetInfoText() const;

    int32_t type = 0;
    int64_t lastRetryTimestamp = 0;  // 100-ns ticks since 1970
    double retryInterval = 30.0;     // seconds
    double maxRetryCount = 5.0;      // 0: no limit
    double retryCount = 0.0;
    int64_t logWriterIndex = 0;
    bool timestampSet = false;

private:
    // The monotonic time (ms) that stands for the wall stamp stampTicks_:
    // taken with the stamp, or worked out at the first question of a stamp
    // set from outside.
    int64_t stampMonotonicMillis_ = 0;
    int64_t stampTicks_ = 0;
    bool stampMonotonicSet_ = false;
};

}  // namespace restapipp
