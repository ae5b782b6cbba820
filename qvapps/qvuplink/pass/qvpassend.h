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
