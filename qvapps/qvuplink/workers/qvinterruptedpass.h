// The end of a backup pass that a stop request (or a state the pass cannot
// go on from) interrupts while upload workers may still be running.
#pragma once

class QvLockHandle;

// Ends the pass in order: asks the running upload workers to stop, writes
// the event text "<eventName>: Backed up ..." of the run into the event log
// (none for a null eventName), sets the overview state "not_running", folds
// the upload success counters into their history, deletes the stop flag,
// lets the computer sleep again, releases the lock and ends the process with
// exit code 0. A pass a step of which marked it failed before the stop
// (MarkPassFailed) has the failure recorded before "not_running" and ends
// with exit code 1. Workers still running finish on their own; the next pass
// removes their files.
[[noreturn]] void EndInterruptedPass(const char* eventName, QvLockHandle* lock);
