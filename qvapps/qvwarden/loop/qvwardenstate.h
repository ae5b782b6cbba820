// The background service's process-wide state: the flags that its control
// handler and its directory-change completions raise, and the times and
// counts of its main loop. Everything but the stop request belongs to the
// main loop's thread.
#pragma once

#include <atomic>
#include <cstdint>

// The stop request: set by the service control handler on the dispatcher's
// thread; read by the main loop between its waits and by the directory
// monitor. One byte, no lock.
extern std::atomic<bool> global_qvwardenStopRequested;

// Raised by the change recorder when a watched state or flag file changed:
// the next iteration runs the state checks at once.
extern bool global_CheckForGlobalStateChangesFiles;

// When the continuous schedule last started a backup pass (GMT ms; logged).
extern int64_t global_millisWhenLastWeRanContQvuplCompSync;

// The watched state (qvwatchedstate.h): files remaining to back up on the
// volumes attached now (or 1 by the twelve-hour nudge), and whether the
// upload engine runs.
extern int64_t numFilesRemainingForBackupOnCurrentlyAttachedDrives;
extern bool global_qvuplinkIsRunning;

// Tests only: every value above back to its start value.
void ResetQvwardenStateForTesting();
