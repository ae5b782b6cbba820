// The background service's main event loop: the whole working life of the
// service. It prepares the data folder, arms the directory-change watch, and
// then waits in one-second steps; after each wait it runs the state checks
// (request flags and files, the schedule) when a followed file changed or 5
// seconds have passed, the minute tick (the periodic jobs, the heartbeat)
// when 60 seconds have passed, and the queued job that is due. Every
// interval is measured on the monotonic clock, so a wall clock set back does
// not hold the checks, the tick or the queue back. Everything runs on one
// thread; children are started without waiting for them.
#pragma once

#include <cstdint>

// Runs the loop until the stop request is set (or returns at once when the
// change-log folder is missing). Ends the process with exit code 1 when a
// computer without settings cannot be given its default settings file, or
// when its settings cannot be looked at (they are never replaced then).
void QvwardenCrossPlatformMainEventLoop();

// ---- The loop's parts, for tests (each on the loop's thread) ----------------

enum class QvwardenStartUp {
    kRun,          // the loop may run
    kReturn,       // the change-log folder is missing: return at once
    kExitProcess,  // the default settings could not be written, or the
                   // settings could not be looked at
};
// The start-up steps, up to entering the loop.
QvwardenStartUp StartUpMainEventLoop();
// One iteration: the one-second wait, then what is due.
void RunMainLoopIteration();
// What the loop does when the stop request is seen: asks a running scan to
// stop and logs its leaving.
void LeaveMainEventLoop();

// The number of minute ticks so far.
int32_t GetMinuteCount();

// Tests only: the loop's times, counts and watch back to their start.
void ResetMainEventLoopForTesting();
