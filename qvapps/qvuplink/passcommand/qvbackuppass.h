// The backup pass command: "-completesync" runs one whole backup pass under
// the four-hour file-id lock (checks, the due maintenance of the done files,
// rollback settings, expiry, the todo list, transmission until nothing is
// left, the final statistics); "-updatebackupstats" only rebuilds the todo
// list, which refreshes the statistics the control panel shows. Before
// either, a heal request the data centre left can turn the light command
// into the whole pass.
//
// Runs on the engine's main thread.
#pragma once

class QvDoneFileIndexSource;
class QvLockHandle;
class QvString;
class QvTodoFileTransmitter;
class QvUplinkRun;

// What a pass needs from the rest of the engine, so the driver can run with
// doubles in tests.
struct QvBackupPassParts {
    // The transmission of one todo file and its upload slots.
    QvTodoFileTransmitter* transmitter = nullptr;
    // The done files as the todo list and the transmission read them.
    QvDoneFileIndexSource* doneFiles = nullptr;
    // The partial self-heal that repairs a safety freeze, run under the lock.
    bool (*partialSelfHeal)(QvLockHandle* lock) = nullptr;
    // Asks every running upload worker to stop.
    void (*askWorkersToStop)() = nullptr;
};

// The four-hour file-id lock: data folder + "qvbackup\lock_qvfileid_4_hour_lock.lck"
// (the folder is created when missing), one attempt, stale after 14,400 s.
// Null when another process holds it, or when the file system refused the
// lock file (then *failed, when given, is true: no holder was seen).
QvLockHandle* GrabFourHourFileIdLock(bool* failed = nullptr);
// The path of that lock file.
void FourHourFileIdLockPath(QvString* path);

// The heal-request step: for "-updatebackupstats" and "-completesync" only;
// may set *optionText to "-completesync" (see the data folder's
// "qvreports\qvheal_request.txt").
void QvHealRequestStep(QvString* optionText);

// One whole backup pass. Returns the exit code: 1 when "qvfileids.dat" is too
// large for this build or the pass failed (a step could not write what it had
// to, or the todo list could not be made: recorded in
// "qvreports\qvstat_lastpassfailed.xml"), 0 at every other end. Some steps end
// the process by themselves (a blocked network, unusable file-id files).
int RunCompleteSync(const QvBackupPassParts& parts);

// The statistics update: the todo list only. Exit code as above; a todo list
// that could not be made leaves the statistics as they were and is recorded
// as a failed pass.
int RunUpdateBackupStats(const QvBackupPassParts& parts);

// The option handlers: the parts of the real engine, then the runs above.
int QvCompleteSyncCommand(QvUplinkRun& run);
int QvUpdateBackupStatsCommand(QvUplinkRun& run);
