// The large-file transmission: one file of more than 104,857,600 bytes sent
// as 10 MiB chunks (qvlargefileformat.h) so that the work survives a stop, a
// crash or a reboot. It resumes the state an earlier run left when that
// state still fits, else prepares the chunk folders (qvchunkfolder.h), makes
// passes over the chunk todo list until no chunk file is left, and completes
// the file: the whole-file line is added and all of its lines reach the done
// file in one append, so a done file never holds part of a large file.
//
// Main thread of the upload engine only; while it runs the upload workers
// carry only this file's chunks.
#pragma once

#include <cstdint>

#include "largefile/qvchunkfolder.h"
#include "text/qvstring.h"

class QvHashTable;

// What the transmission of a todo file shares with the large-file sending.
struct QvLargeFileCall {
    QvString hguid;  // 24 characters
    // Key material of the call: AES-128 key, IV and the 256-byte key block.
    const unsigned char* aesKey = nullptr;
    const unsigned char* aesIv = nullptr;
    const unsigned char* keyBlock = nullptr;
    QvString doneFile;  // the done file the caller writes now
    // Content SHA-1 to stored copy: file id (0-15), date-time (17-30) and
    // vault target id (32-50).
    QvHashTable* doneSha1Hash = nullptr;
    QvPassLock lock;
    int64_t* compressionSavings = nullptr;  // may be null: the report is not written
    QvHashTable* chunkIds = nullptr;        // the chunk id table (qvchunkfolder.h)
};

// One chunk on its way to an upload slot.
struct QvChunkToSend {
    QvString largeFile;
    int64_t largeFileSize = 0;
    QvString primaryFileId;  // the large file's own id
    QvString creationTime;   // 16 hex digits
    QvString modTime;        // 16 hex digits
    QvString chunkFile;      // deleted once the chunk is stored
    QvString chunkSequence;  // 5 hex digits
    QvString chunkFileId;    // 16 hex digits
    QvString sha1;           // of the chunk's bytes
    QvString eventTime;      // YYYYMMDDhhmmss
    QvString chunkDoneFile;  // "qv_done_for_chunks.dat"
    unsigned char* bytes = nullptr;  // malloc'ed; the sender takes them
    int32_t length = 0;
    QvString stub;  // the no-copy stub the bytes were read through; empty for a full copy
};

// The done line of a chunk stored under the vault target id cvt.
void ComposeChunkDoneLine(const QvChunkToSend* chunk, const QvString* cvt, QvString* line);

// The upload slots as the large-file sending uses them.
class QvChunkUploads {
public:
    virtual ~QvChunkUploads() = default;
    // The number of upload workers in use (1 to 200).
    virtual int32_t WorkerCount() = 0;
    // The stop test: true when a stop of the pass is asked.
    virtual bool StopRequested() = 0;
    // The interrupted-pass exit: asks the workers to stop, records the
    // "INTERRUPTED_BACKUP" event, sets "not_running", folds the upload
    // counters, deletes the stop flag, releases the lock, ends the process
    // with exit code 0.
    [[noreturn]] virtual void EndInterruptedPass(QvPassLock* lock) = 0;
    // Hands the chunk to a free upload slot; it may take the bytes (setting
    // chunk->bytes to null), the caller frees what it leaves. Once the
    // upload is stored, result processing appends the chunk's done line
    // (ComposeChunkDoneLine with the vault target id that took it) to
    // chunk->chunkDoneFile and then deletes chunk->chunkFile; a failed upload
    // or launch leaves the chunk file for a later pass. Ends the pass when no
    // slot can be had or a stop is asked, the engine (exit code 1) when the
    // chunk cannot be encrypted or the lock is lost.
    virtual void SendChunk(QvChunkToSend* chunk, QvLargeFileCall* call) = 0;
    // Waits for every upload worker and processes their results.
    virtual void WaitForAllAndProcessResults(QvLargeFileCall* call) = 0;
};

// Sends the large file at path (its own id fileId). True when its lines are
// in the done file (also when no chunk needed sending); false when this
// attempt ended without completing (logged; the state is kept where a later
// attempt can finish it). Ends the process as QvChunkUploads says, and with
// exit code 1 when the lock is lost.
bool HandleTransmittingLargeFile(const QvString* path, const char* fileId, QvLargeFileCall* call,
                                 QvChunkUploads* uploads);

// Clears what a large file's transmission left in the local chunk folder
// once it is over: a state file whose transmission completed already (the
// disk refused its delete), and then, with no state file there, every file
// of the folder. A transmission in progress, a state file or folder that
// could not be looked at, and a state whose completion could not be told
// are left as they are (logged). For the start of a pass's transmission.
void ClearLargeFileTransmissionLeftOver();

// True when the state file at statePath exists and its "qvfname" (escaping
// undone) is largeFile; otherwise false after one "ERROR:
// CheckLargeFileStateConsistency" line. A state file that is there but could
// not be read also gives false, and sets *unreadable (when given): such a
// state is not inconsistent, and its caller keeps it.
bool CheckLargeFileStateConsistency(const QvString* largeFile, const QvString* statePath,
                                    bool* unreadable = nullptr);

// True when every LF-ended line of text is a done line of version 4 or 5 of
// at least 120 characters that names largeFile exactly (text after the last
// LF is not looked at; an empty text passes).
bool VerifyAllLinesReferToSameFile(const QvString* text, const QvString* largeFile);
