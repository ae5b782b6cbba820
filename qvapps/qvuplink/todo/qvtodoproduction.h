// The todo list production: what a backup pass sends. It reads the file
// list creator's per-volume file lists, keeps the files the exclusion rules
// select, gives every file a permanent file id, compares each file's
// modification time with the last version the done files record, and writes
// one line per file to send into the todo file (qvtodofile.h), then sorts it
// (qvtodosort.h). On the way it counts what is selected and scheduled, per
// volume and overall (qvvolbackupstats.h), and writes the totals file, the
// files-remaining report and the live list of large files that need a copy
// on disk.
//
// Runs on the engine's main thread under the engine's four-hour file-id lock.
#pragma once

#include <cstdint>

#include "todo/qvlastmodindex.h"

class QvHashTable;
class QvLockHandle;
class QvString;

// Selected files and bytes of the last production (each file id once).
extern int64_t TotFilesSelectedForBackup;
extern int64_t totBytesSelectedForBackup;

// Produces the todo file and the reports as described above, reading the
// done files through doneFiles. lock: the engine's four-hour file-id lock,
// or null. True when the production went through: the todo file (none when
// nothing is to be sent), the reports and the scheduled counts are whole.
// False when it could not go on safely (a file list, the exclusion rules,
// the file ids already handed out or the last assigned file id that cannot
// be read, a write that failed): it
// stops early (logged), leaves no todo file of its own and the reports as
// they were, and marks the pass failed (MarkPassFailed), so that a pass that
// could not tell what to send never ends as one that found nothing to send;
// the scheduled counts then say nothing. When the last assigned file id is
// unusable the process ends (see qvfileids.h).
bool ProduceTodoListOfFilesToBeBackedUp(QvLockHandle* lock, QvDoneFileIndexSource* doneFiles);

// The destination type and file format of the settings' "do_backup" element
// whose "dst_type" is wantedType; "qvdatacenter" and "qvff" when there is
// none, or no settings file (logged). False (logged, both outputs empty)
// when the settings file is there but could not be read: the format the
// user chose is not known, and nothing may be sent in another.
[[nodiscard]] bool GetQvInfoBackupEncryptionOptionsForDstType(const char* wantedType,
                                                              const char* settingsPath,
                                                              QvString* outType,
                                                              QvString* outFormat);
