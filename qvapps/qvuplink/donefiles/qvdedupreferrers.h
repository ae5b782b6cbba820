// Dedup referrers of expunged chunks: dedup chunk lines whose stored copy (a
// chunk of another large file) was later expired from the data centre, so
// the version they record can no longer be restored.
#pragma once

class QvHashTable;
class QvLockHandle;

// The periodic check, at most once in 11 days (marker
// "qvreports\qvstat_lastcheck_qvdone_dedup_expunged_references.dat", written
// before the work): finds the referrers, writes today's date into
// "qvreports\qvstat_last_ref_expunged_chunks.txt" and purges their file names
// from the done files, so the next backup pass sends those files again.
// forceItToRun has no effect. True when referrers were found.
bool CheckAndRemove_Dedupe_Referrers_of_expunged_chunks(bool forceItToRun, QvLockHandle* lock);

// The pass over all done files, in file order: follows chunk lines, their
// dedup chunk lines and minus lines, and at each expire line of a chunk adds
// the file names of the files still referring to it to
// fileNamesToPurgeFromQvDoneRet (value 1). A done file that cannot be opened
// is deleted when empty; a non-empty one ends the engine (exit code 1, lock
// released). True when the table holds a name.
bool Read_qvdone_LookingForDedupeReferencesOfExpungedChunks(
    QvHashTable* fileNamesToPurgeFromQvDoneRet, QvLockHandle* lock);
