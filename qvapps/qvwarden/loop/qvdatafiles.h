// The files of the data folder that the service reads although other
// programs write them: request flags, request files and state files. The
// control panel writes requests as the user, while the service runs as the
// administrator, so a file is read only when it is a plain file inside the
// data folder: no link is followed on the way to it or at it, and a pipe or
// device in its place is refused rather than waited on.
#pragma once

#include "text/qvstring.h"

// The data folder, with its trailing backslash.
QvString DataFolderPath();
// The data folder followed by relative ("qvreports\x.xml").
QvString DataFilePath(const char* relative);

// The whole file (at most 1 MB) of the data folder; false, text empty,
// when it is missing, not a plain file, or unreadable.
bool ReadDataFile(const char* relative, QvString* text);
// The first value of attribute in that file; false when the file cannot be
// read (as above) or has no such attribute.
bool ReadDataFileAttribute(const char* relative, const char* attribute, QvString* value);

// Writes a small file that other programs read (a record, the heartbeat, a
// response): content goes whole into path + ".tmp", which is then moved
// over path, up to 10 times, sleeping 50 ms after each failed move from the
// seventh on. kWriteFailed when the temporary file could not be written
// (nothing moved); kMoveFailed leaves the temporary file.
enum class QvReplaceOutcome { kReplaced, kWriteFailed, kMoveFailed };
QvReplaceOutcome ReplaceThroughTemporaryFile(const QvString& path, const QvString& content);
