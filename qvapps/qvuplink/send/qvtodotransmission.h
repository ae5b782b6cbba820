// The transmission of one todo file: every file the todo file names gets
// into the backup. Files whose current version the done files record are
// skipped; a file whose content is already stored becomes a dedup line
// without an upload; small files travel in batches (qvsmallfilebatch.h);
// a file that does not fit the batch goes alone through an upload slot
// (SendMediumFileThroughSlot); files of more than 104,857,600 bytes go to
// the large-file transmission. The pass's remaining counters come down as
// files are taken off the list; the done file is pushed on the interim
// schedule (qvinterimpush.h) and at the end; the todo file is deleted.
//
// A stop request, a lost lock or a done file over its cap ends the engine
// from inside: see each step. Main thread only.
#pragma once

#include <cstdint>

#include "send/qvtransmissiondriver.h"
#include "text/qvstring.h"

class QvDoneFileIndexSource;
class QvHashTable;
class QvLockHandle;
struct QvSendContext;

// Files above this many bytes are large files.
inline constexpr int64_t kQvLargeFileThreshold = 104857600;
// Sets the size above which the transmission takes a file for a large file
// (tests, which cannot afford files of 100 MiB); 0 puts kQvLargeFileThreshold
// back.
void SetLargeFileThresholdForTesting(int64_t bytes);
// A batch is sent once it reaches this many bytes; a file that would take it
// to kQvBatchMostBytes goes alone through a slot.
inline constexpr int64_t kQvBatchSendBytes = 10485760;
// A batch is sent once it holds this many files.
inline constexpr int32_t kQvBatchSendFiles = 999;
// No further todo line is taken once more files than this were sent in a run.
inline constexpr int64_t kQvMostFilesOfARun = 900000;

// The large-file transmission (files of more than kQvLargeFileThreshold
// bytes) as the todo file's transmission calls it: true when the file was
// completed.
class QvLargeFileSender {
public:
    virtual ~QvLargeFileSender() = default;
    virtual bool HandleTransmittingLargeFile(const QvString* path, const char* fileId,
                                             QvSendContext* call) = 0;
};

// The engine's transmission of todo files, for the transmission driver.
class QvEngineTodoFileTransmitter : public QvTodoFileTransmitter {
public:
    // doneFiles: where the first-backup completion check rebuilds the todo
    // list from; largeFiles: the large-file transmission (null: large files
    // are left for a later pass, logged). Neither is owned.
    QvEngineTodoFileTransmitter(QvDoneFileIndexSource* doneFiles, QvLargeFileSender* largeFiles);

    void InitAndResetUploadSlots() override;
    int32_t TransmitFilesInOneTodoFile(int32_t round, const QvString* todoPath,
                                       const QvString* destinationType,
                                       const QvString* destinationFormat, QvLockHandle* lock,
                                       QvHashTable* lastModifiedIndex,
                                       QvHashTable* contentIndex) override;
    bool DeclareVictoryOnInitialUploadIfAppropriate() override;

private:
    QvDoneFileIndexSource* doneFiles_;
    QvLargeFileSender* largeFiles_;
};

// Sends one file of up to kQvLargeFileThreshold bytes alone through a free
// upload slot: its done line is composed in advance, its bytes go to a
// shared-memory section for the worker to encrypt (or, with one slot in use
// or without a section, are encrypted here), and a worker is started (or,
// with one slot, the file is posted in this process and its result
// processed). Takes ownership of data. fileId, sha1 and the two times are
// the file's; hints 3 characters; eventTime "YYYYMMDDhhmmss". No free slot,
// or a stop request just before the launch, ends the pass (exit code 0); a
// file that cannot be encrypted or a lost lock ends the engine (exit code 1).
void SendMediumFileThroughSlot(const QvString* path, unsigned char* data, int32_t length,
                               const QvString* fileId, const QvString* sha1,
                               const QvString* creationTime, const QvString* modTime,
                               const char* hints, const char* eventTime, QvSendContext* call);
