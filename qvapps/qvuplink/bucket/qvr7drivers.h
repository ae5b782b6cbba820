// Spreading a FastFlat list over worker processes: dividing it into shares,
// and the two drivers that enrich a simple list (verbose, or last-modified
// times) either in this process or in "-r7_thread" workers whose outputs
// they join in worker order.
//
// A worker is watched: a worker that ends without a result file, or has
// none within the time-out (R7_WorkerTimeoutMillis), is given up (ended when
// it still runs) and its share counts as failed; the driver then returns
// false and leaves that worker's output out of the destination.
#pragma once

#include <cstdint>
#include <vector>

#include "text/qvstring.h"

class QvStringVector;
struct QvR7Credentials;

// Copies the source's lines into `count` shares of about lineCount / count
// lines each (header lines go along without taking a place); the last share
// takes the rest. The shares are appended to and must not exist yet; one
// that receives no line is not created.
bool R7_Divide_FastFlat_IntoMultipleFiles(const QvString& sourceFileName, int count,
                                          const QvStringVector& shareNames, int64_t lineCount,
                                          const QvString& flagOptions);

// How long a driver waits for one worker's result: ten minutes, and two
// seconds more per line of its share.
int64_t R7_WorkerTimeoutMillis(int64_t linesInShare);

// One worker as a driver watches it.
struct QvR7Worker {
    int processId = 0;  // 0: it did not start
    bool done = false;
    bool givenUp = false;  // ended or timed out without a result file
};

// Waits until every worker has a result file (results, by worker index) or
// was given up: one that ended without it, or still had none after
// timeoutMillis (it is then ended). Polls every 500 ms, growing by 250 ms
// to 4,000 ms while nothing arrives, back to 500 ms when a result does;
// with "v" prints a dot per wait (a line feed after every 76th and at the
// end).
void R7_WaitForWorkers(const char* driverName, const QvString& flagOptions,
                       const QvStringVector& results, std::vector<QvR7Worker>* workers,
                       int64_t timeoutMillis);

// Reads worker index's result file into *text and checks that it says
// "result": "true". False with *problem (not yet logged, worded with the
// driver's name) for a given-up worker, an unreadable, too short or
// unfinished result, or one that says anything but "true".
bool R7_ReadWorkerResult(const char* driverName, int index, const QvString& resultFile,
                         bool givenUp, QvString* text, QvString* problem);

// The drivers. The destination is appended to (callers pass a new name);
// *linesWritten and *millis are set to 0 first. credentials (may be null)
// let the workers re-authorize when the token is refused. True when every
// worker (or the run in this process) reported success.
bool R7_ProduceVerbose_FastFlat_FromSimple_FastFlat(
    const QvString& apiUrl, const QvString& flagOptions, const QvString& bucketId,
    const QvString& accountAuthToken, const QvString& programPath, const QvString& source,
    int64_t lineCount, const QvString& destination, int64_t* linesWritten, int64_t* millis,
    const QvR7Credentials* credentials = nullptr);
bool R7_ProduceSimpleWithLastModifiedTimesFromSimple_FastFlat(
    const QvString& apiUrl, const QvString& flagOptions, const QvString& bucketId,
    const QvString& accountAuthToken, const QvString& programPath, const QvString& source,
    int64_t lineCount, const QvString& destination, int64_t* linesWritten, int64_t* millis,
    const QvR7Credentials* credentials = nullptr);
