// Appending done lines to a done file.
//
// An append cut short (a crash in the middle of it, a full disk) leaves a
// last line without its LF. Were the next lines appended behind it, the
// first of them would be glued onto the fragment: one line that names the
// fragment's stored copy under the new file's name, pushed to the data
// centre, where a restore of that version would give another file's bytes.
// So before every append the last line of the done file is checked; a torn
// one is ended and commented out where it stands ("#" over its first
// character, "_purge_torn_tail_" and an LF after it), as a rewrite does.
//
// Main thread of the engine, under the four-hour file-id lock.
#pragma once

#include <cstdint>

class QvString;

// Ends and comments out a torn last line of the done file, if it has one.
// True when the file now ends with an LF (or is empty or missing); false,
// logged, when it could not be mended: nothing may be appended then.
bool EndTornLastLineOfDoneFile(const char* doneFile);

// Appends lines (each ended by LF) to the done file after mending a torn last
// line. False when either failed, with why logged here ("ERROR:
// AppendLinesToDoneFile - ..."): then nothing of lines was written, and the
// caller logs only which of its steps stops (a step of a backup pass through
// FailPassOverUnappendedDoneLines). Nothing to append is true and touches
// nothing.
bool AppendLinesToDoneFile(const char* doneFile, const QvString* lines);
bool AppendBytesToDoneFile(const char* doneFile, const char* bytes, int32_t count);
