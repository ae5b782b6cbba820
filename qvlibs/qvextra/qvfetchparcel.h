// The restore downloader's download workers, seen from the parent: the 100
// worker records, the instruction file that tells a worker which block of an
// archive to fetch, the worker's start, the reader that takes a finished
// block back, and the removal of the worker files (their names and layout:
// qvrestorefetchformat.h). A worker is a copy of the downloader started with
// "-threadpull"; it shares nothing with the parent but these files and its
// command line, and the parent owns and deletes all of them.
//
// A record goes: reset -> in use (instruction written, worker started) ->
// answered (the results file exists), ended without an answer, or overdue
// -> cleared -> in use again for a later block. A record whose launch
// failed is cleared at once, and its block keeps no record.
//
// Everything here runs on the downloading thread; one download at a time
// per process (the records and the worker count are process-wide).
#pragma once

#include <cstdint>

#include "text/qvstring.h"

inline constexpr int QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS = 100;

// How long past its request time-out the parent waits for a worker that
// still runs before it ends it and fetches the block again.
inline constexpr int64_t kQvDownloadWorkerGraceMillis = 60000;

// One worker record, bound to its index for the life of the process.
struct QvDownloadParcel {
    bool inUse = false;
    int32_t downloadParcelArrayIndex = 0;  // 0 to 99
    int64_t numBytes = 0;                  // the assigned block's size
    QvString url;                          // the restore server's address
    QvString hexEmail;
    QvString hguid;
    QvString rid;
    QvString start_byte_indexStr;  // block start, decimal
    QvString numBytesStr;          // block size, decimal
    QvString instructionFile;
    QvString outputResultFile;
    QvString dataReceivedFile;
    QvString askToStopFile;
    int64_t gmtStartedMillis = 0;  // when the instruction was written
    int32_t numWorkers = 0;        // the worker count at assignment
    int workerProcessId = 0;       // the worker process, once started
};

// One byte range of the archive. The block table of a download ends with an
// entry of size 0 (the end mark the launcher stops at).
struct QvDownloadBlock {
    int64_t start = 0;
    int64_t size = 0;
    QvDownloadParcel* worker = nullptr;  // the record fetching it, or none
};

// The blocks fetched at once: -1 until the first download of the process
// settles it (1: the parent fetches every block itself).
extern int32_t global_qvhttp_numThreadsWeAreUsingToSend;
extern QvDownloadParcel global_qvDownloadParcels[QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS];

// Gives every record its index and empty fields (done at the start of every
// download); running workers are not touched.
void QvHttp_ResetAllDownloadParcels();

// Frees a record for a later block: not in use, no size, no start time,
// every text emptied, no worker; the index kept.
void QvHttp_ClearDownloadParcel(QvDownloadParcel* record);

// What the request time-out of an instruction is for a worker count:
// 320,000 ms below 2 workers, else 320,000 ms per worker, at most
// 1,800,000 ms.
int64_t QvHttp_DownloadWorkerTimeoutMillis(int32_t numWorkers);

// The worker program a record starts: the data folder's "qvfetchthread"
// folder, "qvfetch_thread", the index modulo 20 as two digits and ".exe".
void QvHttp_ComposeDownloadWorkerProgramPath(int32_t index, QvString* path);

// The instruction file's text for a record whose fields and start time are
// set (qvrestorefetchformat.h); every value XML-escaped.
void QvHttp_ComposeDownloadThreadInstruction(const QvDownloadParcel* record, QvString* text);

// Assigns blocks from *nextBlock on to the free records among the first
// global_qvhttp_numThreadsWeAreUsingToSend and starts a worker for each,
// advancing *nextBlock past every block handed out; stops at the end mark.
// A block whose launch failed keeps no record (and is not offered again).
// Does nothing with one worker or fewer. The account token goes on the
// workers' command lines, scrambled.
void QvHttp_LaunchAsManyPrefetchThreadsAsPossible_Via_authToken(
    int32_t* nextBlock, QvDownloadBlock* blocks, const QvString* url, const QvString* hexEmail,
    const QvString* hguid, const QvString* rid, const QvString* authToken);

// Assigns one block to a free record (the first of the worker count) and
// starts its worker: for a block fetched again. True when it started; false
// when no record is free or the launch failed (the block keeps no record).
bool QvHttp_LaunchPrefetchThreadForBlock(QvDownloadBlock* block, const QvString* url,
                                         const QvString* hexEmail, const QvString* hguid,
                                         const QvString* rid, const QvString* authToken);

// Builds the record's four file names (taking the next instruction number),
// writes its instruction file (owner-only, through "<name>.tmp") and starts
// its worker. True only when the worker started; otherwise (logged) the
// record's files are removed, the record is cleared and the result is false.
bool QvHttp_CreateDownloadThreadInstructionXmlFileAndLaunchThread(QvDownloadParcel* record,
                                                                  const QvString* authToken);

// How a record's worker stands.
enum class QvPrefetchThreadState {
    kRunning,             // no answer yet, within its time
    kAnswered,            // its results file exists
    kEndedWithoutAnswer,  // the worker process ended and left no results file
    kOverdue,             // still no answer past its request time-out and the grace
};
QvPrefetchThreadState QvHttp_CheckPrefetchThread(const QvDownloadParcel* record,
                                                 int64_t nowGmtMillis);

// Gives up a record's worker: ends it when it still runs, removes the
// record's files and clears the record.
void QvHttp_AbandonPrefetchThread(QvDownloadParcel* record);

// Takes a finished worker's answer: true when *reply (emptied first) holds
// the data file's bytes, the answer being a success. A missing results file
// gives false and deletes nothing; any other failure deletes the
// instruction, data and results files. Logged.
bool QvHttp_QvBlockPrefetchCompleted_ReadInResults(QvDownloadParcel* record, QvString* reply);

// Deletes the record's four files (each moved to "<name>.tmp" first); true
// when none of them exists afterwards (a survivor is logged).
bool QvHttp_QvRemoveAllThreadRelatedFilesFromQvdata(QvDownloadParcel* record);

// Makes sure both worker folders exist ("qvfetchprefetch" owner-only) and
// deletes every file left in "qvfetchprefetch" by earlier downloads.
void QvHttp_ClearOutQvData_qvfetchprefetch_Folder();

// The instruction number the next instruction takes (1 to 99,999, then 1
// again); for tests.
void QvHttp_SetNextDownloadInstructionNumberForTesting(int64_t next);
