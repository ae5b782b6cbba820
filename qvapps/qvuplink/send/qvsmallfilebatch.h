// Small-file batches: the transmission of a todo file gathers small files in
// memory and sends them as one upload: every file is encrypted into its own
// qvff, the qvffs are packed into one vault batch ("qv_many_files_2") and the
// batch is posted to the vault's "api/upload_batch_of_files" by an upload
// worker, or in the engine's own process with one slot in use. Each file
// gets its own done line; all lines of a batch share the batch's date and
// time, which is also in its upload file id.
//
// Batch date-times are strictly increasing on this host, across engine runs
// too (qvversiontimes.h), so no two batches ever get the same upload file id
// (the name of the stored object).
//
// Main thread only (a batch's encoding ahead aside).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "send/qvversiontimes.h"
#include "text/qvheapblock.h"
#include "text/qvstring.h"

struct QvSendContext;

// A batch holds at most this many files and plain bytes.
inline constexpr int32_t kQvBatchMostFiles = 1000;
inline constexpr int64_t kQvBatchMostBytes = 15728640;

struct QvSmallFileBatchEntry {
    QvHeapBytes data;  // the file's bytes, until encoded
    int32_t length = 0;
    QvString sha1;          // of the content, 40 lower-case hex digits
    QvString fileId;        // 16 hex digits
    QvString creationTime;  // 16 hex digits (GMT milliseconds)
    QvString modTime;
    QvString fileName;
};

// The batch under construction; owned by the transmission of a todo file.
struct QvSmallFileBatch {
    std::vector<QvSmallFileBatchEntry> entries;  // the first count are in use
    int32_t count = 0;
    int64_t total = 0;                            // plain bytes of all files
    char dateTime[15] = {};                       // "YYYYMMDDhhmmss" (GMT), fixed by the first file

    QvSmallFileBatch() = default;
    QvSmallFileBatch(const QvSmallFileBatch&) = delete;
    QvSmallFileBatch& operator=(const QvSmallFileBatch&) = delete;
    ~QvSmallFileBatch() { Clear(); }
    // Frees every file's bytes and empties the batch.
    void Clear();
};

// Adds a file with its bytes. The first file of a batch fixes its
// date-time (ChooseBatchDateTime).
void AddFileToQvmfBatch(QvSmallFileBatch* batch, QvHeapBytes data, int32_t length,
                        const QvString* sha1, const QvString* fileId, const QvString* creationTime,
                        const QvString* modTime, const QvString* fileName);

// Sends the batch: true when it is empty, when a worker was started for it,
// or when the in-process upload was processed as stored; false (logged) when
// it is refused (more than 1,000 files or 15,728,640 bytes, no slot, a
// composition that fails) or not stored. The files' bytes are released
// either way; the caller clears the batch. A file that cannot be encrypted,
// or a lost lock, ends the engine with exit code 1; a stop request just
// before a worker would start ends the pass (exit code 0).
bool FlushTransmitQvmfBatchOfFiles(QvSmallFileBatch* batch, QvSendContext* call);

// Sends the batch as FlushTransmitQvmfBatchOfFiles does, but with upload
// workers in use it returns once the batch has its slot and its done lines:
// the files are compressed and encrypted on a thread of their own
// (qvworkahead.h) while the caller goes on, and the batch is composed and
// its worker started on the main thread when that work is finished. flushed
// is called then, with what FlushTransmitQvmfBatchOfFiles would have
// returned; it is never called when the engine ends first. The caller
// clears the batch, as after FlushTransmitQvmfBatchOfFiles.
void FlushQvmfBatchEncodingAhead(QvSmallFileBatch* batch, QvSendContext* call,
                                 std::function<void(bool sent)> flushed);

