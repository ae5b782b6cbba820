// The chunk folders of the large file in progress (format in
// qvlargefileformat.h) and their preparation: every chunk gets its chunk id,
// chunks equal to their newest stored version are left out, every other
// chunk is written as a full copy or a no-copy stub and listed in the chunk
// todo list, and the state file is written last, so a folder without one is
// never resumed. Main thread of the upload engine only.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvHashTable;
class QvLockHandle;

// The pass's four-hour file-id lock and the time of its last refresh (GMT
// milliseconds), which the pass and the large-file code share.
struct QvPassLock {
    QvLockHandle* lock = nullptr;  // none: nothing to refresh
    int64_t* lastRefreshMillis = nullptr;
};

// Refreshes the lock when more than 300,000 ms passed (either way) since its
// last refresh, or at once when now is true. A lock that is lost ends the
// engine with exit code 1 after logging lostLockLine.
void RefreshPassLockIfDue(QvPassLock* lock, const char* lostLockLine, bool now);

// A path another program wrote with "_-backslash-_" in place of each
// backslash: unescaped gets it with real backslashes. False (unescaped
// untouched) when the name holds no such marker.
bool UnescapeBackslashMarkers(const QvString* name, QvString* unescaped);

// data folder + "qvbackup\qvdatacenter\qvcurrentlargefile\".
void GetLocalChunkFolder(QvString* folder);
// A file of the local chunk folder.
void GetLocalChunkFolderFile(const char* name, QvString* path);
// The scratch chunk folder on the volume mounted at mountPoint.
void ComposeScratchChunkFolder(const QvString* mountPoint, QvString* folder);
// folder + "onechunk_seq" + 5 hex digits + ".dat".
void ComposeChunkFilePath(const QvString* folder, int64_t sequence, QvString* path);
// The path's part after its last "\" or "/"; "none" when empty.
void GetSimpleNameOfLargeFile(const QvString* path, QvString* name);

// What a no-copy stub names.
struct QvNoCopyStub {
    int64_t offset = 0;
    int64_t length = 0;
    QvString sha1;
};

// The stub text of one chunk, started at startedDateTime (14 digits).
void ComposeNoCopyStub(const char* startedDateTime, int64_t sequence, int64_t offset,
                       int64_t length, int64_t fileSize, const QvString* sha1,
                       const QvString* largeFile, QvString* stub);

// Reads a stub. False with *failure set to the stub's fault ("startOffset",
// "numBytesInMyChunk", "range", "sha1ofMyChunkInOrigFile"; "header" for text
// that is no stub at all) otherwise.
bool ParseNoCopyStub(const QvString* text, QvNoCopyStub* stub, const char** failure);

// One line of the chunk todo list.
void ComposeChunkTodoLine(const char* chunkId, const QvString* modTime, int64_t length,
                          const QvString* chunkFile, QvString* line);

// An attribute of the state file at path with its XML escaping undone. False
// when the file cannot be read or has no such attribute.
bool ReadLargeFileStateAttribute(const QvString* path, const char* name, QvString* value);

// Prepares the chunk folders for largeFile (see above). fileId: the large
// file's own 16-digit id; doneFile: the done file that receives its lines;
// scratchFolder: the scratch chunk folder, or null for none; chunkIds: the
// todo file pass's chunk id table (keys "5_" + sequence + TAB + path, values
// malloc'ed ids), named "empty" until loaded from "qvfileids.dat";
// fullCopies: full copies rather than no-copy stubs. True when the folders
// are ready (the state file written; the chunk todo list when any chunk is
// to be sent). False (logged; a skipped-file line when the file cannot be
// read) when it cannot be prepared now: also when the file changed while it
// was read, or a chunk folder could not be listed or emptied of an earlier
// file's files (a delete refused). Ends the engine when the lock is lost (exit code 1) or the chunk
// ids cannot be loaded (exit code 0).
bool PrepareQvCurrentLargeFileDirWithLargeFile(QvPassLock* lock, const QvString* largeFile,
                                               const char* fileId, const QvString* doneFile,
                                               const QvString* scratchFolder,
                                               QvHashTable* chunkIds, bool fullCopies);
