// Pausing backups and the forced scan before a backup, both driven through
// the flag files of the data folder ("pauseinfo.xml", "qvuplink_stop_flag.txt",
// and the file list creator's files in "qvscanners").
#pragma once

#include <cstdint>
#include <functional>

class QvStringVector;

// Asks a running backup pass to stop (the stop flag, one byte "1") and, when
// the backup schedule is continuous, pauses backups for two hours
// ("pauseinfo.xml" with reason "action_pause_backup", written through ".tmp"
// and a move). True when the stop flag was written. One thread at a time.
bool DoAction_PauseBackup();

// Pauses backups until the GMT time: writes "pauseinfo.xml" (the time, its
// local-time text and the reason) through ".tmp" and a move, whatever the
// schedule. A failure is logged.
void WritePauseInfoXml(int64_t untilGmtMillis, const char* reason);

// Empties out (null: logged) and fills it with the full paths of the todo
// lists ("qvbackup\qvdatacenter\qv_todo_*"), in byte order.
void QvUiUtil_GetListOfTodoFilesOnSystem(QvStringVector* out);

// Called with 0 at the start, with the milliseconds since the start at each
// step and wait, and with 86,400,000 at the end, success or failure.
using QvForcedScanProgress = std::function<void(int64_t elapsedMillis)>;

// Forces a full scan and then a backup pass, blocking the calling thread:
// pauses a transmitting backup pass (waits up to 120 s for it to stop, by the
// process-wide transmitting flag that another thread refreshes), deletes the
// todo lists, stops a running file list creator (up to 60 s), asks the
// background service for an urgent scan and waits for it to end (up to 30
// minutes; then it goes on all the same), and requests a backup pass. Every
// wait runs on the process clock. progress may be empty.
void SilentMode_ForceTotalFileScanThenStartBackup(const QvForcedScanProgress& progress);
