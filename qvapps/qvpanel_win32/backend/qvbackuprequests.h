// The control panel's side of "Backup Now", "Pause Backup", the recount of
// the backup totals and the rescan of all drives. The panel never runs the
// upload engine or the file list creator for these itself: it writes request
// flags for the background service and removes the stop and pause files that
// would hold the requested run back (the flag requests themselves are
// QvUiUtil::RequestBackupNow and QvUiUtil::RequestUpdateStatsNow).
//
// Both jobs below block their caller (a dialog's thread or the panel's file
// worker) while they wait on the other programs, on the process clock. They
// read the engine's state themselves ("overviewstatus.xml") while they wait
// for it to stop transmitting, and keep global_backupIsTransmitting in step,
// so they need no other thread's status reads and may run beside the poll.
// One job at a time.
#pragma once

#include <cstdint>

#include "state/qvpauserequests.h"

// The waits, in milliseconds.
inline constexpr int64_t kTransmissionStopLimitMillis = 10000;
inline constexpr int64_t kScanStopLimitMillis = 60000;
inline constexpr int64_t kUrgentScanLimitMillis = 120 * 60 * 1000;
// The rescan's progress value for "the job has ended", success or not.
inline constexpr int64_t kRescanEndedProgress = 86400000;

// The recount of the backup totals. When the engine transmits, it is paused
// (DoAction_PauseBackup) and waited for, up to 10 s; then the todo lists are
// deleted and a backup pass (when the engine was transmitting) or a recount
// is requested. True when the request was written. When the pause cannot be
// written or the engine does not stop, the pause and the stop flag this call
// set are taken back (the files as they were before it), nothing is deleted
// or requested, an error line is logged and the answer is false.
bool ForceRecalculateOfAllBackupStats();

// The rescan of all drives: pauses a transmitting engine as the recount does,
// deletes the todo lists, stops a running scan (up to 60 s), asks the service
// for an urgent scan, waits for it to end (up to 120 minutes), deletes the
// engine's large-file record and requests a backup pass (when the engine was
// transmitting) or a recount. progress (may be empty) gets 0 at the start,
// the milliseconds since the start (at least 1) at each step, and
// kRescanEndedProgress at the end. True when the urgent scan ended in time
// and the backup pass or recount was asked for (its flag written; false,
// logged, when it could not be).
// Failures are logged: a pause that cannot be written, an engine that keeps
// transmitting or a scan that does not stop ends the job (the pause taken
// back, nothing requested); an urgent
// scan that does not end in time (the file list creator died, or the service
// is not running) is given up and the backup pass or recount requested all
// the same, so backups are not left stopped.
bool ForceTotalFileScanThenRecalculateAllBackupStats(const QvForcedScanProgress& progress);
