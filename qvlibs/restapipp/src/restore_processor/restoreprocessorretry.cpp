#include "restore_processor/restoreprocessorretry.h"

#include "utils/logutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

std::string WholeNumber(double value) {
    return std::to_string(static_cast<int64_t>(value));
}

}  // namespace

void RestoreProcessorRetry::SetLastRetryTimestamp(const char* text) {
    lastRetryTimestamp = TimeUtils::NowTicks();
    timestampSet = true;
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
    const int64_t elapsed = (TimeUtils::NowTicks() - lastRetryTimestamp) / kTicksPerSecond;
    if (static_cast<double>(elapsed) > retryInterval) {
        WriteLogRecord(logWriterIndex, kSeverityDebug,
                       std::string("will retry") + (text != nullptr ? text : ""));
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
