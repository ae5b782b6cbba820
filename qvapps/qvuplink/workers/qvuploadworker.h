// The upload worker: a copy of the engine started as "qvupl64_threadNN.exe
// -threadpush <instruction file>" for one upload of a slot. It reads the
// instruction (qvworkerfilesformat.h), gets the payload from the engine's
// shared-memory section or payload file (or encrypts the file's plain bytes
// itself), posts it to the vault, tries the fallback vault once when the
// first attempt fails and a different fallback target is known, writes its
// one result file and ends. The engine reads nothing else of it: neither
// its output nor its exit code.
//
// The worker never deletes or changes the engine's files and sections; it
// only writes the result file (under ".tmp", moved into place, so a reader
// sees it whole or not at all).
#pragma once

#include <cstdint>

class QvString;
class QvUplinkRun;

// "-threadpush <instruction file>": runs the worker and prints "SUCCESS - the
// -threadpush file succeeded: ..." or "FAILED - the -threadpush file failed,
// see logs, also: ...". A missing instruction file gets a result file of
// status 0 at the early result path. Exit code 0.
int QvThreadPushCommand(QvUplinkRun& run);

// The worker's steps for one instruction file. identity is the worker's log
// name ("qvupl64_thread07"), earlyResultPath where failures before the
// instruction is understood are reported. outText receives the failure's log
// line on some failures. True when the vault stored the data (first or
// fallback attempt).
bool qvupl_thread_push(const QvString* identity, const QvString* instructionPath, QvString* outText,
                       const QvString* earlyResultPath);

// Writes the result file: the status word of statusNumber (0..4; others give
// status 0, logged above 4), "_", the digit k (0..4; others give 0, logged
// above 4), ":" and the message; through ".tmp" (22 writes 100 ms apart) and
// a move (42 attempts 100 ms apart). True when the result file is in place.
bool WriteOutThreadResultFile(const QvString* resultPath, const QvString* identity,
                              const char* processIdText, int statusNumber,
                              int typeOfFirstFailureIfFirstAttemptFailed, const QvString* message);

// The early result path of an instruction path: every "_instru_" replaced by
// "_output_". False (and path left empty) when the instruction path holds no
// "_instru_": a result there would overwrite the instruction itself.
bool ComposeEarlyResultPath(const QvString* instructionPath, QvString* resultPath);

// The first attempt's failure type from the vault's reply (the digit k of
// the result): 1 "too busy" and 2 "not enough space" for origCvt, else 3.
// reasonRet receives the reply's reason (or the stand-in for an empty reply
// or one without a reason).
int DiagnoseFirstUploadFailure(const QvString* reply, const QvString* origCvt, bool firstAttempt,
                               QvString* reasonRet);
