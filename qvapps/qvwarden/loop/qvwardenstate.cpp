/*
 * Defines the service's shared flags and counts with their start values, and the test reset that
 * restores them.
 */
#include "loop/qvwardenstate.h"

std::atomic<bool> global_qvwardenStopRequested{false};
bool global_CheckForGlobalStateChangesFiles = false;
int64_t global_millisWhenLastWeRanContQvuplCompSync = 0;
int64_t numFilesRemainingForBackupOnCurrentlyAttachedDrives = 0;
bool global_qvuplinkIsRunning = false;

// A variable added above must be added here too.
void ResetQvwardenStateForTesting() {
    global_qvwardenStopRequested = false;
    global_CheckForGlobalStateChangesFiles = false;
    global_millisWhenLastWeRanContQvuplCompSync = 0;
    numFilesRemainingForBackupOnCurrentlyAttachedDrives = 0;
    global_qvuplinkIsRunning = false;
}
