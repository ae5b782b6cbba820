// Ending the upload engine from inside a pass.
#pragma once

class QvLockHandle;

// Sets "overviewstatus.xml" to "not_running", deletes the stop flag file
// "qvuplink_stop_flag.txt", releases the four-hour file-id lock (null: none
// is held) and ends the process with exitCode: 0 for an orderly end, 1 for a
// state from which a pass cannot safely go on.
[[noreturn]] void EndEngineFromInsidePass(QvLockHandle* lock, int exitCode);

// Whether the engine's stop flag file exists (a stop is requested).
bool StopFlagIsSet();

// The end of a pass that a stop request (or a state the pass cannot go on
// from) interrupts in order: asks the running upload workers to stop, writes
// the event text "<eventName>: Backed up ..." of the run into the event log
// (none for a null eventName), sets the overview state "not_running", folds
// the upload success counters into their history, deletes the stop flag,
// lets the computer sleep again, releases the lock and ends the process with
// exit code 0. Workers still running finish on their own; the next pass
// removes their files.
[[noreturn]] void EndInterruptedPass(const char* eventName, QvLockHandle* lock);
