// The walk that turns one top directory into lines of its volume's file list
// (format: volumes/qvfilelistformat.h). Every file it meets is listed,
// selected for backup or not; selected files are counted in the statistics
// and files of 524,288,000 bytes or more go to the big-file list.
//
// Lines collect in the caller's line buffer and reach the list's working file
// (listName, the list name + ".future") in large appends: after a directory
// when the buffer holds more than 20,971,520 bytes, and when the caller
// flushes it (after each top directory). With state.bufferingIsTurnedOff
// every line is appended at once.
//
// When an append fails, the list would be published short and the backup
// would take the missing files for deleted ones: the volume is dropped from
// the pass instead (its entries leave the top-directory list, its working
// file is deleted, nothing more is written for it) and its last complete list
// stays as it was.
//
// A folder that cannot be listed runs the mount check of the top-directory
// list. While the folder's own volume stays in the pass (another volume may
// have gone), the list gets a marker line for the folder in place of its
// block ("# Unlisted files: " for one folder's own files, "# Unlisted tree: "
// for a folder with everything below it), unless the folder is no longer
// there: its files are unseen, not deleted. When the check took the
// folder's own volume out of the pass, nothing more is written for it.
#pragma once

#include <cstdint>

#include "scan/qvscanstate.h"

class QvString;
struct TopDirs;

// Buffers above this many bytes are appended after the directory that filled
// them.
inline constexpr int32_t kLineBufferFlushBytes = 20971520;
// Deeper folders are not listed.
inline constexpr int kMaxWalkDepth = 1000;

// Lists one directory's own files (its folders are not entered). A listing
// that fails triggers the mount-point check of the top-directory list.
void AddFilenamesFromThisDirToList(QvScanState& state, TopDirs* list, const QvString& listName,
                                   const QvString& directory, QvString* buffer);

// Lists the directory and, depth first, every folder below it; links and
// junctions to folders are neither listed nor entered. depth is 1 for a top
// directory. Every 100 listed folders (dirCounter, shared with the caller) a
// normal run sleeps 3 seconds; every 100 (normal) or 500 (urgent) it checks
// the stop-run file and keeps the lock. Anything but kGoOn ends the walk at
// once with that verdict.
QvScanVerdict RecursivelyAddFilenamesToList(QvScanState& state, TopDirs* list,
                                            const QvString& listName, const QvString& directory,
                                            int depth, QvString* buffer, bool urgent,
                                            int32_t* dirCounter);

// Appends the buffer to listName and empties it; true when it was written
// (or was empty). A failed append drops the current volume from the pass as
// said above; so does any later flush of the same top directory.
bool FlushLineBufferToList(QvScanState& state, TopDirs* list, const QvString& listName,
                           QvString* buffer);
