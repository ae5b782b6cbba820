// The upload slots of a backup pass: each holds everything one upload needs
// (payload, targets, upload file id, key material, the names of the four
// worker files, the pass's counters the result updates) and, once its
// worker has finished, the parsed result.
//
// A slot is free (isBusy 0), filled by a sender (a small-file batch, a
// medium file, a large-file chunk), running once its worker was launched,
// finished when the worker's result file exists, and free again after the
// harvest (qvworkerharvest.h) processed it and reset it. With one slot in
// use the sender posts in the engine's own process instead of launching.
//
// Everything here runs on the engine's main thread; slots need no lock.
// Workers share nothing with the engine but the slot's files in "qvthread"
// (qvworkerfilesformat.h) and its shared-memory section, which stays mapped
// in the engine until the slot is cleaned up or reset.
#pragma once

#include <cstdint>
#include <vector>

#include "pass/qvworkercount.h"
#include "text/qvstring.h"

class QvHashTable;
class QvLockHandle;
struct QvShmBlock;

// The most files a slot's batch lists hold, and so always an empty entry
// after the last line of a full batch.
inline constexpr int kQvBatchListRoom = 1003;

struct QvPodParcel {
    bool isBusy = false;
    int32_t podParcelArrayIndex = 0;  // 0..199, kept by resets

    // The payload: a qvff or a vault batch, malloc'ed and owned by the slot.
    unsigned char* dataToPost = nullptr;
    int32_t numBytesInDataToPost = 0;
    int64_t origFileNumBytes = 0;  // unencrypted size, for the statistics
    bool measureUnthrottled = false;
    int32_t throttleNum = 100;  // bandwidth percentage 0..100

    QvString fileName;    // the single file's full path
    QvString qvDoneLine;  // its version-5 done line, composed before the upload
    bool isLargeFileChunk = false;
    QvString chunkFileName;  // deleted after a stored chunk
    QvString chunkSeqNum;    // 5 hex digits for a chunk, else empty
    bool isBatch = false;
    int32_t numFilesInBatch = 0;
    // A batch's done lines and paths; each list ends at its first empty entry.
    std::vector<QvString> batchDoneLines;
    std::vector<QvString> batchFileNames;

    // The worker files (qvworkerfilesformat.h).
    QvString instructionXmlFile;
    QvString outputResultFile;
    QvString dataToSendFile;
    QvString askToStopFile;
    QvShmBlock* dataShm = nullptr;  // the payload's section, or none

    QvString fguid;         // 83 characters
    QvString url;           // the primary target's upload address
    QvString fallbackUrl;   // the fallback target's
    QvString fallbackCvt;   // the fallback target's vault target id
    QvString qvAuthToken;   // "none" when no token is known
    QvString qvDoneFileName;
    int64_t gmtStartedMillis = 0;  // the hand-over to the worker
    // The worker's process while it runs; 0 before the launch and for a
    // post in the engine's own process.
    int32_t workerProcessId = 0;

    // The result (qvworkerharvest.h, or the sender after an in-process post).
    bool succeeded = false;
    bool usedFallback = false;
    int32_t typeOfFirstFailureIfFirstAttemptFailed = 0;  // 0..4
    QvString resultMessage;   // the text after the result's first colon
    QvString resultMessage2;  // the same for failures; the whole text when unreadable

    // The running pass's state the result updates; never owned by the slot.
    int64_t* passOrigBytesCounter = nullptr;
    int64_t* passFilesSentCounter = nullptr;
    int64_t* passMillisSpentCounter = nullptr;
    int32_t* filesSinceInterimPush = nullptr;
    QvHashTable* doneHashes = nullptr;     // content SHA-1 to the stored copy
    QvHashTable* toRemoveHashes = nullptr;  // contents pending in the pass; may be none
    QvLockHandle* fileIdLock = nullptr;
    bool firstBackupInProgress = false;

    // Key material of the pass (the key block: key and IV RSA-encrypted).
    unsigned char aesKey128[17] = {};
    unsigned char aesIV128[17] = {};
    unsigned char encryptedFEK[257] = {};

    // Encryption in the worker: the file's plain bytes in a section the
    // sender made.
    bool isOrigUnencryptedFileInSharedMem = false;
    QvString origUnencryptedShmName;
    int32_t origUnencryptedNumBytes = 0;
    QvShmBlock* origUnencryptedShm = nullptr;
    QvString origQvffSha1;  // 40 hex digits when the engine encrypted the payload
};

// The slot table of QV_MAX_NUMBER_QXUPLINK_THREADS slots; the first
// global_numThreadsWeAreUsingToSend take part. On the heap, like the
// per-volume table (pass/qvvolbackupstats.h).
extern QvPodParcel* const global_podParcels;

// Gives a slot its index and its initial values.
void InitPodParcel(QvPodParcel* slot, int32_t index);

// Returns a slot to its initial values, its index kept: frees the payload,
// releases both shared-memory sections, empties every text (the batch lists
// up to their first empty entry). Deletes no file.
void ResetPodParcel(QvPodParcel* slot);

// The next launch number (1 to 99,999, then 1 again), shared by the worker
// launches and the senders' own shared-memory sections.
int64_t TakeQvThreadLaunchNumber();

// The name of a new payload section: "qvt_", the UTC time, "_", the next
// launch number and ".shm". Main thread (the launch numbers are its own).
void ComposeSlotSectionName(QvString* name);

// Sets the launch number the next take gives (tests).
void SetQvThreadLaunchNumberForTesting(int64_t next);

// The address a slot posts to: base, "/" unless base ends with one, then
// apiPath ("api/upload_to_vault", "api/upload_batch_of_files").
void ComposeSlotUploadUrl(const QvString* base, const char* apiPath, QvString* url);

// Writes the slot's payload (a section, or the payload file when no section
// can be made) and its instruction file, and starts the worker copy of the
// engine for it. True when the worker was started: the slot stays busy until
// it is harvested. False after a failure (logged), with the slot's files
// removed and the slot reset.
bool QvThread_CreateThreadInstructionXmlFileAndLaunchThread(QvPodParcel* slot);

// Deletes the slot's four files and releases its shared memory. False when
// one of the files is still there afterwards (logged); the sections are then
// left to the next reset.
bool QvThread_QvRemoveAllThreadRelatedFilesFromQvdata(QvPodParcel* slot);

// The slot's instruction file text (exposed for tests).
void ComposeUploadWorkerInstruction(const QvPodParcel* slot, QvString* text);

// The worker program for a slot index: the install folder, then
// "x64\qvupl64_threadNN.exe" (32-bit build: "qvupl_threadNN.exe"), NN the
// index modulo 20.
void ComposeUploadWorkerProgramPath(int32_t index, QvString* path);
