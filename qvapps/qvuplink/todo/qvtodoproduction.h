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
// or null. A production that cannot go on safely stops early (logged)
// and leaves no todo file of its own; when the file-id files are unusable
// the process ends (see qvfileids.h).
void ProduceTodoListOfFilesToBeBackedUp(QvLockHandle* lock, QvDoneFileIndexSource* doneFiles);

// The destination type and file format of the settings' "do_backup" element
// whose "dst_type" is wantedType; "qvdatacenter" and "qvff" when there is
// none (logged).
void GetQvInfoBackupEncryptionOptionsForDstType(const char* wantedType, const char* settingsPath,
                                                QvString* outType, QvString* outFormat);
