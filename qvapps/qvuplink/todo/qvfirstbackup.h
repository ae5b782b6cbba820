// The completion of the computer's first backup, recorded once in
// "qvreports\qvstat_endfirstbackupmillis.txt" (the GMT milliseconds, decimal,
// LF): from then on the first backup no longer counts as in progress, and the
// interim pushes of the done file follow the four-hour schedule.
// Main thread only.
#pragma once

class QvDoneFileIndexSource;

// When the completion is not recorded yet, rebuilds the todo list (without a
// lock, reading the done files through doneFiles) to count what is really
// left, and records the first backup as complete when less than 1 GiB or
// fewer than 10 files remain (with the last-backup-completed report). Never
// while the pass is marked failed, nor when the rebuilt list stopped early
// (it then counted only part of what is left). True when it is recorded now
// or was before. Leaves the overview state "not_running" whenever it rebuilt
// the list.
bool DeclareVictoryOnInitialUploadIfAppropriate(QvDoneFileIndexSource* doneFiles);
