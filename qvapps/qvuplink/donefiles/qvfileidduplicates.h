// The file-id duplicate check: two lines of "qvfileids.dat" with the same
// file id, or for the same path or chunk, are duplicates. The repair
// rewrites the file without them, records the largest id it held as the last
// assigned one, and purges every file name involved from the done files.
#pragma once

class QvHashTable;
class QvLockHandle;
class QvString;

// At most once in 3 days (marker "qvreports\qvstat_lastcheck_qvfileid_dups.dat",
// written before the read) unless "qvreports\qvstat_ibsModifiedQvDoneFile.dat"
// exists, which forces it and is deleted. Reads the file once without
// changing it; only a duplicate (or the force) leads to the repair, today's
// date in "qvreports\qvstat_last_qvfileid_dupfound.txt" and the purge. lock
// may be null (no lock held): then nothing is refreshed.
void CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(QvLockHandle* lock);

// One read of "qvfileids.dat". Read-only (repair false, namesToPurge null):
// true at the first duplicate. Repairing: writes the kept lines to
// "qvfileids.dat.future", appends a record per dropped line to
// "qvreports\qvfileids_dat_cleanup.dat", moves the new file over the old one
// (22 attempts, 100 ms apart), records the largest id, and fills namesToPurge
// with every file name that carried a duplicated id or path; true when
// duplicates were found and the repair finished. On a failed write or move
// the file-id file stays as it was and namesToPurge is emptied.
bool Read_qvfileids_LookingForDuplicateFileIds_and_FileNames(bool repair,
                                                             QvHashTable* namesToPurge);

// Logs how long reading the whole file at path into memory takes.
void TestRead_qvfileids_dat(const QvString* path);
