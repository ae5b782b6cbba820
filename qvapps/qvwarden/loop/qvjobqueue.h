// The service's queue of periodic jobs, the auto-update slot and long-term
// mode. The minute tick of the main loop queues jobs by its schedule; the
// auto-update slot puts the two auto-update jobs at the front; every
// iteration of the loop runs the front job once it is due, so jobs queued
// together start one at a time, a minute apart. Only the main loop's thread
// uses any of this.
#pragma once

#include <cstdint>
#include <deque>

class QvString;

// Job types.
enum QvwardenJobType : int32_t {
    kJobNormalScan = 0,          // SpawnOffAsyncQvscanner
    kJobWirelessList = 1,        // "-silentlistwireless"
    kJobConnectivityReport = 2,  // "-testify"
    kJobClientVersionFetch = 3,  // "-fetchclientversionxml"
    kJobAutoUpdateDownload = 4,  // "-downloadautoupdateifappropriate"
    kJobChangeLogCleanup = 5,    // CleanupOldQvfcFiles
    kJobBackupStatistics = 6,    // "-updatebackupstats"
    kJobHostInfoSync = 7,        // "-synchostinfo false"
};

struct QvwardenJob {
    int32_t type;
    int32_t spacing;  // seconds before the next job may run
};

// The queue (process-wide, empty at start).
std::deque<QvwardenJob>& QvwardenJobQueue();

// Appends {type, 60}.
void QueuePeriodicJob(int32_t type);

// Runs the front job when the queue holds one and monotonicNow (the clock's
// monotonic milliseconds, so a wall clock set back cannot stall the queue)
// has reached the time the previous job set; at most one job per call.
void RunDueQueuedJob(int64_t monotonicNow);

// The first auto-update slot (GMT milliseconds): this computer's fixed
// offset, from the SHA-1 of its host GUID, within the two-hour period of
// now; two hours later when now is past it. Logs "Autoupdate delay time".
int64_t ComputeFirstAutoUpdateSlot(const QvString* hguid, int64_t now);

// When now has reached the slot: moves the slot on by two hours until it is
// not before now and puts the version fetch and the auto-update download at
// the front of the queue. A slot more than two hours ahead (the wall clock
// was set back) is computed afresh from now, so the jobs are not held back
// for as long as the clock went back.
void QueueAutoUpdateJobsIfDue(int64_t* nextSlot, int64_t now);

// Sets the long-term threshold from the settings file's override (0 to 21
// days, logged), else to 22.
void CheckAndGetLongTermModeOverride();
int32_t GetLongTermThresholdDays();

// Tests only: an empty queue, nothing due, the threshold back to 22.
void ResetJobQueueForTesting();
