// The guards a backup pass consults while it runs. A condition that must
// stop the pass becomes the engine's stop flag file "qvuplink_stop_flag.txt"
// in the data folder: the callers test that file right after asking and stop
// when it exists. All of these run on the engine's main thread.
#pragma once

#include <cstdint>

class QvLockHandle;

// When the computer runs on battery and the user does not want backups on
// battery, or the data centre's last reply declares the backup safety
// frozen, writes the stop flag file (one byte "1"). Keeps the engine's copy
// of the settings fresh: re-read when the settings file's time changed or 2
// minutes have passed. Checks at most every 5 seconds: false when it skipped
// its checks because it ran less than 5,000 ms ago, true otherwise.
bool CheckAndSetGlobalsThatMightInitiateStopRun();

// False when the computer is not on a wireless network the user blocked.
// Otherwise pauses backups ("on_blocked_network"), folds the upload success
// counters into their history, sets the overview state "not_running",
// deletes the stop flag, releases the lock and ends the process with exit
// code 0.
bool CheckIfweAreOnBlockedNetworkAndExitIfSo(QvLockHandle* lock);

// The GMT milliseconds of the installation's first uploaded file, 0 until
// known in this process.
extern int64_t global_firstBackupFirstFileUploadedMillis;

// Records once per installation when the first file was uploaded, in
// "qvreports\qvstat_firstbackupfirstfileuploadedmillis.txt" (decimal and an
// LF); a file that already holds a time other than 0 is kept.
void RecordFirstBackupFirstFileUploadedMillis();

// Forgets the guard's clock and settings freshness and the first-upload
// time, as at process start (tests that run passes one after another).
void ForgetRunGuardStateForTesting();
