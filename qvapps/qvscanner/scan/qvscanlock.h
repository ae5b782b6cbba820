// Three small mechanisms that the scan pass calls from inside its long loops:
// the three-hour lock that keeps two copies of the file list creator from
// scanning at once, the stop-run file by which another program asks a running
// scan to end, and the big-file list.
//
// bigfilelist.dat (and its working copy bigfilelist.dat.future), one line per
// file of 524,288,000 bytes or more, in walk order:
//   "t" (to be backed up) or "f", a tab, the size in decimal, a tab, the path.
#pragma once

#include <cstdint>

#include "scan/qvscanstate.h"

class QvString;

// Files of at least this size go to the big-file list.
inline constexpr int64_t kBigFileBytes = 524288000;

// Stale limits of the lock: when the pass takes it, and when it takes it back
// after losing it. A lock whose holder no longer runs (on this computer's own
// drives: no process holds its OS lock) is taken over at once.
inline constexpr int kThreeHourLockStaleSeconds = 10800;
inline constexpr int kRegrabLockStaleSeconds = 3600;
// How long a grab waits for a lock another copy holds.
inline constexpr int kLockGrabWaitSeconds = 3;

// The texts of the lock refresh: the walk names itself
// ("RefreshGlobalThreeHourLock_ExitIfFail"), the scan pass's loop names the
// program ("qvscanner").
enum class QvLockRefreshVoice { kRefreshFunction, kScanLoop };

// Keeps the lock: returns at once when it was refreshed 5 minutes ago or
// less (a warning first when more than 50 minutes passed); otherwise
// refreshes it, and when that fails takes it again with the one-hour stale
// limit (logged). kLockLost when it cannot be had back; kGoOn otherwise.
// startDir (may be null) names what the walk was listing, for the log lines.
QvScanVerdict RefreshGlobalThreeHourLock_ExitIfFail(QvScanState& state, const char* startDir,
                                                    QvLockRefreshVoice voice);

// kGoOn when there is no stop-run file. Otherwise logs the STOP RUNNING line,
// deletes the stop-run file and answers kStopRequested; the caller, which
// holds the lock, releases it on its way out.
QvScanVerdict CheckStopRunFile_ExitIfPresent(QvScanState& state);

// The check the pass makes before it takes the lock. With a stop-run file and
// no other copy holding the lock, the request is honoured as above; with a
// stop-run file and a live lock of another copy, the request is that copy's:
// this copy leaves both files alone and answers kStopRequested quietly.
QvScanVerdict CheckStopRunFileBeforeTakingLock(QvScanState& state);

// Appends "t"/"f", the size and the path as one line to the working big-file
// list; files under "?:\System Volume Information\" get no line. A failed
// append is ignored.
void AppendLineToBigFileList(const QvScanState& state, bool selected, const char* path,
                             int32_t pathLength, int64_t size);

// Releases the lock when the pass holds it (deleting the lock file when it
// is still this holder's) and forgets the handle.
void ReleaseGlobalThreeHourLock(QvScanState& state);
