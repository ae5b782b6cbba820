// The rollback-aware expiry of stored versions. The data centre keeps a
// version only while the rollback setting says so; the engine tells it which
// versions fall outside the window by appending expire lines to its done
// files, which reach it with the next push.
//
// The rule: every version whose event time lies within the window is kept;
// of the older versions only the newest of each file is kept, and only when
// the file was not deleted after it and before the window began; large files,
// chunks and deduplicated versions are kept or expired together with the
// versions they belong to. When the setting in force keeps versions for ever
// (z mode) the pass writes "z" lines, which mark the versions past the window
// without giving them up, and totals their bytes.
//
// Both passes run on the engine's main thread under the four-hour lock.
#pragma once

// The expiry pass (its marker "qvbackup\qvlastcheckforexpiredfiles.dat", 24
// hours, ignored with forceRunNow and for windows of 24 days or fewer, is
// written before the work). Appends one expire ("x", in z mode "z") line per
// version to give up to the done file of the current period, reports the
// block as "Old", and in z mode appends a governance summary of the z lines;
// writes the rollback statistics file and its history. runTime (may be null:
// now) is "YYYYMMDDhhmmss" GMT. *numItemsExpiredRet (required) ends as the
// number of lines written. False for a missing count, an unreadable setting,
// a skip within 24 hours, a non-empty done file that cannot be opened, a
// summary line that cannot be composed, or expire or summary lines that could
// not be appended (the statistics are then left as they were). Ends the process (exit code 0) when
// the large-file chunk ids or the file-id index cannot be loaded, or when the
// lines would take the done file past its size cap (backups paused first).
bool RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter(int numDaysToPreserve,
                                                                      bool forceRunNow,
                                                                      int* numItemsExpiredRet,
                                                                      const char* runTime);

// The second computation of the same decision for done files of line
// version 5 only, following chunks and their dedup copies through the done
// lines themselves. Writes no done file: reports the lines it would write as
// "New" for the comparison with the first pass. Reads the 24-hour marker
// but never writes it. False (count 0) on every early exit, among them done
// files that still hold lines of version 4 (the compared count then becomes
// -4); it never ends the process.
bool RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter_New(
    int numDaysToPreserve, int* numItemsExpiredRet, const char* runTime);
