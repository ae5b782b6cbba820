// The done-file duplicate check: file ids bound to more than one file name,
// twice in "qvfileids.dat" or there and, under another name, in a version-5
// done line. Every name involved is purged from all done files; on the way
// "qvlastassignedfileid.dat" is raised to the highest file id in use.
#pragma once

class QvHashTable;
class QvLockHandle;

// At most once in 6 days (marker
// "qvreports\qvstat_lastcheck_qvdone_fileid_dups.dat", written before the
// reading). When names are found: writes today's date into
// "qvreports\qvstat_last_qvfileid_qvdone_dupfound.txt" and purges them with
// the tag "dupFidQvDoneA_". A file that could not be read to its end ends
// the check with nothing purged or raised, and the marker deleted so the
// next pass runs it again. True when duplicates were found and purged.
bool CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(QvLockHandle* lock);

// The reading: fills namesToPurge (value 1) and raises the last assigned id.
// Ends the engine (exit code 1, lock released) when a done file still holds
// lines of version 4, a non-empty done file cannot be opened, or the last
// assigned id cannot be recorded. True when the table holds a name; false,
// the table emptied and nothing written, also when "qvfileids.dat" or a done
// file could not be read to its end.
bool Read_qvfileids_qvdone_LookingForDuplicateFileIds_and_FileNames(QvHashTable* namesToPurge,
                                                                    QvLockHandle* lock);
