// The deleted-files pass: records in the done files that files have gone
// from the local disk. Every file id the done files still hold as a live
// file, and whose path is no longer listed (and selected for backup) in a
// per-volume file list, gets one minus line in the done file of the current
// period; the expiry passes build on these lines.
#pragma once

class QvLockHandle;

// At most once in 24 hours unless forced (marker
// "qvbackup\qvlastcheckfordeletedfiles.dat", written before the work). Also
// runs two side tasks of the same period: the clean-up of old inheritance
// folders and the version check of the 64-bit upload worker programs. The
// lock is refreshed between steps. Ends the engine (exit code 0) when the
// file-id files cannot be read (lock released) or the minus lines would take
// the done file past its size cap (backups paused first). True when the pass
// ran to its end or had nothing to do (skipped within its period, no done
// file); false when it stopped on something it could not read (a done file,
// the identity, the exclusion rules, the file lists) or its minus lines could
// not be appended.
bool UpdateQvDoneRegardingFilesDeletedFromLocalDisk(bool forceItToRun, QvLockHandle* lock);
