// The files-remaining report "qvreports\qvlist_filesremaining.txt" that the
// control panel shows: the paths of the first files still to send, each
// followed by CR LF; "NONE" alone when nothing is scheduled; the line
// "...MORE_FILES..." at the end when 1,000 or more files are scheduled.
#pragma once

#include <cstdint>

class QvString;

// Scheduled files from this count on get the "...MORE_FILES..." line.
inline constexpr int64_t kFilesRemainingMoreMark = 1000;

// Writes text, or "NONE" for null, as the whole report through its ".tmp"
// twin, moved over the report in up to 5 attempts 250 ms apart. A twin that
// cannot be written is logged.
void WriteOutToDisk_ForGui_FilesRemaining(const QvString* text);

// Makes a list of names into the report's text for numFilesScheduled files:
// "NONE" when it is 0, the more line appended from 1,000 on.
void FinishFilesRemainingText(QvString* text, int64_t numFilesScheduled);
