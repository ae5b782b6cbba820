// The engine's upload worker count: how many upload workers a pass runs at
// once, set from the user's setting and, with the automatic network throttle
// on, from the bytes left to send and the computer.
//
// Engine-wide values of the main thread.
#pragma once

#include <cstdint>

// The most upload workers (and upload slots) the engine has.
inline constexpr int32_t QV_MAX_NUMBER_QXUPLINK_THREADS = 200;

// The worker count: below 1 (-1 at start) until first set, then 1 to 200.
extern int32_t global_numThreadsWeAreUsingToSend;
// The count as it was before the last tweak with the throttle off; 0 when
// the throttle is on. Reported to the data centre beside the count.
extern int32_t global_numThreads_beforeAutoThrottleTweak;

// The tweak's cases, in the order they are tried.
enum class QvThrottleCase { kNone, kA, kB, kC, kD };

// The case and worker count for the automatic throttle: TWEAK_A (under
// 1,024,000,000 bytes left) 4; 64-bit with under 3,997,000,000 bytes of
// memory TWEAK_C 4, with more TWEAK_B 8; 32-bit TWEAK_D 2.
QvThrottleCase ChooseThrottledWorkerCount(int64_t bytesRemaining, bool is64BitBuild,
                                          uint64_t physicalMemory, int32_t* count);

// With the settings' "net_auto_throttle" on, sets the worker count by the
// table above for the bytes still scheduled (or, when none are, those the
// remaining-backup report records) and returns true; with it off, leaves the
// count and returns false. Either way logs one line naming callerLabel.
bool TweakNumberOfThreadsBasedOnCriteria(const char* callerLabel);

// Sets the worker count as every caller does when it is below 1: the
// settings' "num_backup_threads" clamped to 1..200 (and stored back), lowered
// to the computer's cap, then tweaked under callerLabel.
void SetUploadWorkerCountFromSettings(const char* callerLabel);
