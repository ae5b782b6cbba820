// The internal consistency check of the done files: every line is tested
// against the rules the done-line writers keep (line version and length, the
// cluster-and-host prefix, the pairing of instruction and chunk type, the
// chunk bookkeeping of large files); every file name with a line that breaks
// a rule is purged from all done files, and so is every large-file line
// without chunks. A second phase comments out expire lines that have no plus
// line before them. The engine's main thread runs it under the four-hour
// file-id lock.
#pragma once

class QvLockHandle;

// Runs at most once in three days (marker
// "qvreports\qvstat_lastcheck_qvdone_issues.dat", written before the work).
// Findings go to "qvreports\qv_done_internal_consistency.dat" (one line
// each) and the summaries "qvstat_last_qv_done_inconsist.txt" and
// "qvstat_cluster_plus_inconsist.txt"; the purge gets the lock. Without this
// computer's own host GUID the cluster-and-host test is left out (every line
// would fail it).
void InternalConsistencyCheckOfQvDone(QvLockHandle* lock);

// The QvHashTable::ForEach callback that logs every key of a table before a
// purge: "<label> <n> <key>", userData the label (a C string). n counts up
// across calls from the last ResetLogHashKeyBeforePurgeCounter.
void LogHashKeyBeforePurge(const char* key, void* value, void* userData);
void ResetLogHashKeyBeforePurgeCounter();
