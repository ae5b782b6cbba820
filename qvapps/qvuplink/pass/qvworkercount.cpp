/*
 * Settles how many upload workers run at once. The settings path loads the user's number into the
 * shared count, lowers it to the computer's cap and hands over to the tweak. With the throttle off
 * the tweak leaves that count alone; with it on, it replaces the count with a fixed choice based
 * on bytes left, build and memory. Both paths end in one log line that shows the count before and
 * after, and the tweak can also be called by itself on a count set earlier.
 */
#include "pass/qvworkercount.h"

#include "log/qvlog.h"
#include "pass/qvvolbackupstats.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

int32_t global_numThreadsWeAreUsingToSend = -1;
int32_t global_numThreads_beforeAutoThrottleTweak = 0;

namespace {

constexpr int64_t kOneGigabyte = 1024000000;
constexpr uint64_t kFourGigabytesOfMemory = 3997000000ULL;

// The bytes the pass still has to send: the scheduled count, else the
// remaining-backup report's figure when that is above 0.
int64_t BytesRemaining() {
    if (numBytesSched > 0) {
        return numBytesSched;
    }
    // These start at zero so that a report that supplies no figure leaves bytes at 0 and the
    // fallback below applies.
    bool transmitting = false;
    QvString currentFile;
    int64_t files = 0;
    int64_t bytes = 0;
    int64_t totalFiles = 0;
    int64_t totalBytes = 0;
    QvUiUtil::ReadOverviewStatus(&transmitting, &currentFile, &files, &bytes, &totalFiles,
                                 &totalBytes);
    // Here numBytesSched is 0 or less, so without a positive report figure the result falls under
    // the smallest threshold and selects case A.
    return bytes > 0 ? bytes : numBytesSched;
}

}  // namespace

QvThrottleCase ChooseThrottledWorkerCount(int64_t bytesRemaining, bool is64BitBuild,
                                          uint64_t physicalMemory, int32_t* count) {
    // The amount of data is tested first, so a small backup gets 4 workers even on a 32-bit build.
    // The comparison is strict: 1,023,999,999 bytes stops here, 1,024,000,000 goes on.
    if (bytesRemaining < kOneGigabyte) {
        *count = 4;
        return QvThrottleCase::kA;
    }
    // This must precede the memory test: a 32-bit build gets 2 workers however much memory the
    // computer has.
    if (!is64BitBuild) {
        *count = 2;
        return QvThrottleCase::kD;
    }
    if (physicalMemory < kFourGigabytesOfMemory) {
        *count = 4;
        return QvThrottleCase::kC;
    }
    *count = 8;
    return QvThrottleCase::kB;
}

bool TweakNumberOfThreadsBasedOnCriteria(const char* callerLabel) {
    const bool is64 = QvSystem::Is64BitBuild();
    const uint64_t memory = QvSystem::GetTotalPhysicalMemory();
    const bool throttleOn = QvInfoManager::GetSettings().netAutoThrottle;
    // Taken before the switch below overwrites the count. With the throttle off and a count of 3
    // this records 3; with it on it records 0, which the log line explains.
    global_numThreads_beforeAutoThrottleTweak = throttleOn ? 0 : global_numThreadsWeAreUsingToSend;
    QvString line;
    line.Format("TweakNumberOfThreadsBasedOnCriteria - processid=%u caller_is=%s",
                QvPlatformCurrentProcessId(), callerLabel != nullptr ? callerLabel : "");
    if (!throttleOn) {
        line.Append(
            " TWEAK_NONE - autoThrottleIsOff so we will obey the customer's original settings");
    } else {
        const long long bytes = static_cast<long long>(BytesRemaining());
        const unsigned long long ram = static_cast<unsigned long long>(memory);
        // The call writes the new count straight into the global; the returned case only selects
        // the text to log.
        switch (
            ChooseThrottledWorkerCount(bytes, is64, memory, &global_numThreadsWeAreUsingToSend)) {
            case QvThrottleCase::kA:
                line.AppendFormat(
                    " TWEAK_A - autoThrottleIsOn and global_numBytesRemainingForBackup=%lld which "
                    "is less_than_one_gigabyte_so_tweaking_auto_throttle",
                    bytes);
                break;
            case QvThrottleCase::kB:
                line.AppendFormat(
                    " TWEAK_B - autoThrottleIsOn and global_numBytesRemainingForBackup=%lld and 64 "
                    "bit process and at least 4 GBytes of RAM so_tweaking_auto_throttle",
                    bytes);
                break;
            case QvThrottleCase::kC:
                line.AppendFormat(
                    " TWEAK_C - autoThrottleIsOn and global_numBytesRemainingForBackup=%lld and "
                    "definitely 64 bits, but not adequate RAM (less than 4 GBytes "
                    "numActualBytesRamAvail=%llu) so_tweaking_auto_throttle",
                    bytes, ram);
                break;
            // Only kD reaches this branch, since the chooser never returns kNone.
            default:
                line.AppendFormat(
                    " TWEAK_D - autoThrottleIsOn and global_numBytesRemainingForBackup=%lld and "
                    "only "
                    "running in 32 bit mode with numActualBytesRamAvail=%llu) "
                    "so_tweaking_auto_throttle",
                    bytes, ram);
                break;
        }
    }
    line.AppendFormat(", global_numThreads_beforeAutoThrottleTweak=%d",
                      global_numThreads_beforeAutoThrottleTweak);
    if (global_numThreads_beforeAutoThrottleTweak == 0) {
        line.Append(" (this zero means auto-throttle was set so we would have used 1 thread)");
    }
    line.AppendFormat(", global_numThreadsWeAreUsingToSend=%d", global_numThreadsWeAreUsingToSend);
    QvLog(&line);
    return throttleOn;
}

void SetUploadWorkerCountFromSettings(const char* callerLabel) {
    global_numThreadsWeAreUsingToSend = QvInfoManager::GetNumBackupThreads();
    const int32_t cap = QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(false);
    if (cap < global_numThreadsWeAreUsingToSend) {
        global_numThreadsWeAreUsingToSend = cap;
    }
    // The tweak has to come last: with the throttle on, its choice replaces the number worked out
    // above, so a setting of 3 with little left to send becomes 4.
    TweakNumberOfThreadsBasedOnCriteria(callerLabel);
}
