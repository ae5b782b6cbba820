// The state of one transmission of a todo file that its senders (small-file
// batches, medium files) hand to the upload slots: the key material every
// file of the call is encrypted with, the done file, the pass's content
// tables, its counters and its lock. Main thread only.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvHashTable;
class QvLockHandle;
struct QvPodParcel;

struct QvSendContext {
    QvString hguid;  // 24 lower-case characters
    // A fresh AES key and IV for the call and the key block (both encrypted
    // with the account's public key).
    unsigned char aesKey[16] = {};
    unsigned char aesIv[16] = {};
    unsigned char keyBlock[256] = {};
    QvString doneFile;
    QvHashTable* doneSha1Hash = nullptr;                 // content SHA-1 to stored copy
    QvHashTable* pendingTransmissionSha1Hash = nullptr;  // contents on their way
    // The call's transmit statistics; the rate is bytes * 1000 / millis.
    int64_t bytesSent = 0;
    int64_t filesSent = 0;
    int64_t millisSpent = 1;
    int32_t interimCounter = 0;  // files counted while the first backup is in progress
    bool firstBackupStillInProgress = false;
    QvLockHandle* lock = nullptr;
    int64_t lastLockRefreshMillis = 0;
    int64_t compressionSavings = 0;  // bytes the encoders' compression saved
    // False when the stored savings report could not be read at the start:
    // its total is unknown, so the report is left as it is until the next
    // transmission reads it.
    bool writeCompressionSavings = true;
    // The chunk ids of large files (qvchunkfolder.h), one table per todo file.
    QvHashTable* chunkIds = nullptr;

    ~QvSendContext();  // wipes the key material
};

// Fills the slot's fields that point into the call (counters, tables, done
// file, lock, first-backup flag) and copies the key material.
void HandSlotToCall(QvPodParcel* slot, QvSendContext* call);

// Refreshes the call's lock (when it holds one) when more than 300,000 ms (either way) passed
// since its last refresh. A lock that is no longer this process's ends the
// engine (exit code 1) after logging lostLockLine.
void RefreshCallLockIfDue(QvSendContext* call, const char* lostLockLine);

// The auth token for a slot: the most recent one, "none" when there is none
// (logged with errorLine) or it is empty.
void GetSlotAuthToken(QvString* token, const char* errorLine);
