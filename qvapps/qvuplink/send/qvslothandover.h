// The hand-over of one prepared file version to an upload slot, shared by
// the senders of single versions (a medium-size file, a large-file chunk):
// a free slot, the plain bytes for the worker to encrypt or the qvff
// encrypted here, the slot's targets, and the start of the upload (posted in
// this process with one slot in use, else a worker launched).
//
// Main thread of the upload engine only.
#pragma once

#include <cstdint>

class QvString;
struct QvPodParcel;
struct QvSendContext;

// A free slot among those in use; with several, waits for a worker to end
// when none is free. sender names the caller in the log lines
// ("TransmitFilesInOneTodoFile"); waitFailedHead begins the line of a wait
// that found no slot. No slot to be had ends the pass (exit code 0).
QvPodParcel* TakeFreeSlotOrEndPass(const char* sender, const char* waitFailedHead,
                                   QvSendContext* call);

// Moves the length plain bytes of *data (malloc'ed; freed, *data set to
// null) into a new shared-memory section of the slot, for its worker to
// encrypt. False, nothing changed, when no section could be made; *name is
// then the name that was tried.
bool MoveBytesIntoWorkerSection(QvPodParcel* slot, unsigned char** data, int32_t length,
                                const char* eventTime, QvString* name);

// Encrypts the length bytes of *data into the slot's payload, the slot's
// done line and path inside it; the compression saving goes to the call's
// counter. *data is freed and set to null either way. False when the
// encoder failed (the caller logs it and ends the engine).
bool EncryptSlotPayloadInEngine(QvPodParcel* slot, const QvString* path, unsigned char** data,
                                int32_t length, QvSendContext* call);

// The slot's upload file id (for fileId at eventTime under the slot's vault
// target id), its vault and fallback upload addresses and fallback target.
void AimSlotAtItsTargets(QvPodParcel* slot, const QvString* hguid, const char* fileId,
                         const char* eventTime);

// Starts the slot's upload. With one slot in use: posts the payload in this
// process, processes the result and resets the slot. Otherwise: a stop
// request seen now (logged with stopLine) ends the pass; then a worker is
// launched for the slot, and a failed launch (logged with launchFailedLine)
// frees the slot, leaving the version for a later pass.
void StartSlotUpload(QvPodParcel* slot, QvSendContext* call, const char* stopLine,
                     const char* launchFailedLine);
