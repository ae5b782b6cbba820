// The top of the sending half of a backup pass: prepares the upload slots
// and the worker count, empties the workers' exchange folder "qvthread",
// chooses the todo file, builds from the done files the indexes of what is
// already stored, and hands the todo file to the transmission round after
// round.
//
// Runs on the engine's main thread under the four-hour file-id lock.
#pragma once

#include <cstdint>

class QvDoneFileIndexSource;
class QvHashTable;
class QvLockHandle;
class QvString;

// The transmission of one todo file and the upload slots it sends through,
// as the driver calls them.
class QvTodoFileTransmitter {
public:
    virtual ~QvTodoFileTransmitter() = default;

    // Initialises each of the 200 upload slots with its index and resets it,
    // slot after slot in index order.
    virtual void InitAndResetUploadSlots() = 0;

    // One round (from 0) over the todo file: sends what it still needs,
    // skipping files the last-modified index holds at the todo line's time
    // or later and recognising stored content through the content index. A
    // file whose content another file of the round was sending is recorded
    // by the round once that content is stored. Returns how many such files
    // wait still, their content's upload having failed (0 also when it
    // stopped early or a done line could not be written).
    virtual int32_t TransmitFilesInOneTodoFile(int32_t round, const QvString* todoPath,
                                               const QvString* destinationType,
                                               const QvString* destinationFormat,
                                               QvLockHandle* lock, QvHashTable* lastModifiedIndex,
                                               QvHashTable* contentIndex) = 0;

    // The first-backup completion check.
    virtual bool DeclareVictoryOnInitialUploadIfAppropriate() = 0;
};

// Sends the todo file: 0 when it needs no further work in this pass (or
// there was none), otherwise the number of files the last round left
// waiting for content it could not store, which asks the caller to produce
// the todo list again.
// Never negative. Rounds go on while files are skipped, up to
// kQvMostTransmissionRounds, unless the todo file holds 2,000,000 bytes or
// more.
int32_t TransmitFilesAccordingToTheTodoList(QvLockHandle* lock, QvTodoFileTransmitter* transmitter,
                                            QvDoneFileIndexSource* doneFiles);

// The rounds one call gives a todo file. A round leaves files waiting only
// when the upload of their content failed; another round tries that upload
// again, and a few such tries are all a pass gives them (an upload refused
// for good would otherwise keep the pass, and its lock, going for ever):
// they wait among the remaining files for the next pass.
inline constexpr int32_t kQvMostTransmissionRounds = 3;

// Removes every entry of the data folder's "qvthread" folder (moved aside
// first, then deleted), logging what it found and what stayed. Upload
// workers an engine that ended without waiting for them (a crash, a kill)
// left running would go on with uploads nobody records: first every
// instruction without a result gets its ask-to-stop file, and their workers
// are given up to kQvLeftoverWorkerWaitMillis to stop and write their results.
// The workers' shared-memory sections such an engine left are removed too.
void ClearOutQvData_QvThread_Folder();

inline constexpr int64_t kQvLeftoverWorkerWaitMillis = 5000;

// Enters one stored copy into the content index: its SHA-1 text to a 52-byte
// block holding the stored-copy key (at most 51 characters, NUL-padded). An
// existing entry of that SHA-1 is replaced. Nothing when memory runs out.
void AddStoredCopyToContentIndex(const char* storedCopyKey, const char* sha1Text,
                                 QvHashTable* contentIndex);
