// Pausing backups and the forced scan before a backup, both driven through
// the flag files of the data folder ("pauseinfo.xml", "qvuplink_stop_flag.txt",
// and the file list creator's files in "qvscanners").
#pragma once

#include <cstdint>
#include <functional>

#include "text/qvstring.h"

class QvStringVector;

// Asks a running backup pass to stop (the stop flag, one byte "1") and, when
// the backup schedule is continuous, pauses backups for two hours
// ("pauseinfo.xml" with reason "action_pause_backup", WritePauseInfoXml).
// The stop flag is written in any case. True when everything asked for was
// written; false (logged) when the stop flag or the pause file was not: the
// caller must not tell anyone that backups are paused. Any thread.
bool DoAction_PauseBackup();

// Pauses backups until the GMT time: writes "pauseinfo.xml" (the time, its
// local-time text and the reason) through a temporary file of this writer's
// own and a move (up to 20 tries 200 ms apart), whatever the schedule. True
// when the file holds the new pause; false, logged, when it could not be
// written or moved into place (the previous file then stays as it was).
bool WritePauseInfoXml(int64_t untilGmtMillis, const char* reason);

// Empties out (null: logged) and fills it with the full paths of the todo
// lists ("qvbackup\qvdatacenter\qv_todo_*"), in byte order.
void QvUiUtil_GetListOfTodoFilesOnSystem(QvStringVector* out);

// The file list creator's request files: in the data folder's "qvscanners"
// folder (made when the data folder exists) its lock ("qvscanner_hour_lock.lck",
// present while a scan runs), its stop request ("qvscanner_stop_run.txt") and
// the marker of an urgent scan ("urgent_is_still_running_flag.txt", which the
// urgent scan deletes when it ends); in the data folder the background
// service's request for an urgent scan ("startqvscanner_urgent_now_flag.txt").
struct QvScannerRequestFiles {
    QvString lock;
    QvString stopRun;
    QvString urgentRunning;
    QvString urgentRequest;
};
void GetScannerRequestFiles(QvScannerRequestFiles* files);

// Deletes every todo list, logging linePrefix followed by the list's path.
void DeleteTodoListsLogged(const char* linePrefix);

// Logs " - about to ask any qvscanners to stop running", then, while a scan
// holds its lock, writes the stop request and waits a second, calling
// eachSecond (may be empty) after each wait that leaves the lock in place.
// True (logged " - qvscanners all stopped, continuing on...") once no scan
// runs; false (logged "FAILED: could not get qvscanner.exe to stop running")
// when more than limitMillis passed on the process clock.
bool AskRunningScansToStop(const QvScannerRequestFiles& files, int64_t limitMillis,
                           const std::function<void()>& eachSecond);

// Marks an urgent scan as running, logs line, deletes the stop request and
// asks the service for the urgent scan. Both files hold the one byte "1".
// False, logged, when the stop request could not be deleted (a scan would
// stop at its start) or the marker or the ask could not be written: no
// scan was asked for and the marker is taken away again.
[[nodiscard]] bool RequestUrgentScan(const QvScannerRequestFiles& files, const char* line);

// Waits in steps of 2 s until the urgent scan's marker is gone, calling
// eachStep (may be empty) after each step that finds it still there. False
// when more than limitMillis passed on the process clock (nothing logged).
bool WaitForUrgentScanToEnd(const QvScannerRequestFiles& files, int64_t limitMillis,
                            const std::function<void()>& eachStep);

// Called with 0 at the start, with the milliseconds since the start at each
// step and wait, and with 86,400,000 at the end, success or failure.
using QvForcedScanProgress = std::function<void(int64_t elapsedMillis)>;

// Forces a full scan and then a backup pass, blocking the calling thread:
// pauses a transmitting backup pass (waits up to 120 s for it to stop, by the
// process-wide transmitting flag that another thread refreshes; a pause that
// could not be written ends the job there), deletes the
// todo lists, stops a running file list creator (up to 60 s), asks the
// background service for an urgent scan and waits for it to end (up to 30
// minutes; then it goes on all the same), and requests a backup pass. Every
// wait runs on the process clock. progress may be empty.
void SilentMode_ForceTotalFileScanThenStartBackup(const QvForcedScanProgress& progress);
