// The file-id files (format in qvfileidsformat.h): the name to file id
// index, the last assigned id and how it is read, recovered and recorded, and
// the handing out of new ids during a todo list production.
//
// Everything here runs on the engine's main thread while the engine holds
// its four-hour file-id lock, so no other process hands out ids meanwhile.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvHashTable;
class QvLockHandle;

// data folder + "qvbackup\qvfileids.dat" and "qvbackup\qvlastassignedfileid.dat".
void GetQvFileIdsDatPath(QvString* path);
void GetLastAssignedFileIdPath(QvString* path);

// The bucket count for a table keyed by the ids of a "qvfileids.dat" of
// fileIdsBytes bytes: one bucket per 64 bytes of the file, at least
// smallCount, and at least largeCount for a file of 1,024,000,001 bytes or
// more; never above QvHashTable's largest count.
int32_t BucketsForFileIdsOfSize(int64_t fileIdsBytes, int32_t smallCount, int32_t largeCount);

// Reads "qvfileids.dat" whole into *buffer (*numBytes bytes; the caller frees
// it with free after it has deleted the index) and returns the name to file
// id index over it: the path of every path line longer than 17 characters to
// its 16-digit id (a path listed twice keeps the id of its later line). Keys
// and values point into the buffer, whose TABs and line ends become NULs;
// the index frees no values. Null (logged) for a null argument, and for a
// file that could not be looked at or that yields no byte: its ids are not
// known, and every caller must stop its step rather than go on without them.
// A file seen missing gives an empty index, a null buffer and 0 bytes.
QvHashTable* GetFileNameToQvFileIdHash(char** buffer, int64_t* numBytes);

// Recovers the last assigned id from the end of "qvfileids.dat": the id of
// the last of its final ten lines that begins "00" (a path line) or "x00" (a
// chunk line), or of an unterminated last line that holds a whole id. On
// success id is that id in hex without leading zeros; false (logged) when
// the file is missing, 18 bytes or smaller, unreadable, or holds no such line.
bool GetLastAssignedFileIdFromLastLineInQvFileIdsFile(QvString* id);

// The highest id that a text in the form of "qvfileids.dat" names, on path
// and chunk lines alike, an unterminated last line included; 0 when none.
int64_t GetHighestFileIdInFileIdsText(const char* text, int64_t length);

// The highest file id the done files name, as a file's, a stored copy's or a
// chunk's id, on every line the done-line parser reads, into *highest (0
// when none). False (logged) when the done folder could not be listed, or a
// done file that is not empty could not be opened or read to its end: ids
// it names would be missed.
bool GetHighestFileIdInDoneFiles(int64_t* highest);

// The highest file id in use: in "qvfileids.dat" and in the done files, into
// *highest (0 when neither names one). False (logged) when "qvfileids.dat"
// exists but cannot be read, or a done file cannot be read whole: no id may
// then be counted on from it.
bool GetHighestFileIdInUse(int64_t* highest);

// ---- The counter "qvlastassignedfileid.dat" and its one rule ----
// The last id written never goes below the highest id in use, file and chunk
// ids alike (both come from this counter). A counter that is there but could
// not be read, or holds anything but a hexadecimal number (letters, the NUL
// bytes a power cut leaves), is unreadable: nothing is ever counted on from
// it or written over it from a guess; it is repaired from every id in use
// (TryHardToFix_qvlastassignedfileid_dat).

// The counter's text as a number: true when text, blanks, tabs, CRs and LFs
// trimmed from both ends, is 1 to 16 hexadecimal digits, after an optional
// "0x" or "0X", and nothing else (*id is then its value, below 2^63); false
// otherwise, *id then 0.
bool ParseLastAssignedFileIdText(const QvString& text, int64_t* id);

// How one read of the counter ended.
enum class QvLastIdRead {
    kRead,        // *id holds the counter's number
    kMissing,     // nothing is at its path
    kUnreadable,  // there, but could not be read or holds no hexadecimal number
};
// Reads the counter once (*id 0 unless kRead). Logs nothing.
QvLastIdRead ReadLastAssignedFileIdNumber(int64_t* id);

// The rule for a writer that knows the highest id in use: true when the
// counter, as read (read, lastId), must be raised to highestInUse: it is
// missing, or holds a lower number. Never for an unreadable counter.
bool LastAssignedFileIdMustBeRaised(QvLastIdRead read, int64_t lastId, int64_t highestInUse);

// The last assigned id as "qvlastassignedfileid.dat" holds it, trimmed, into
// out. False when there is no usable id now (no file; an unreadable or empty
// file, or one holding no hexadecimal number, which is repaired for the next
// call; a repair that failed; a done folder that could not be listed when
// the id is below 16). An id below 16 is accepted while fewer than 4 done
// files exist, and repaired (then read again) otherwise.
// On true, out always parses (ParseLastAssignedFileIdText).
bool ReadLastAssignedFileId_File(QvString* out);

// Recomputes the last assigned id as the highest id in use (see
// GetHighestFileIdInUse, so no id waiting in a todo list or in a large file's
// staged chunk lines is handed out again) and puts it in place: written as
// "qvlastassignedfileid.dat.tmp", the old file moved to its name + "_" +
// process id + ".aside" (kept), the new one moved in (22 attempts each, 200
// ms apart). True when the new file is in place; false, the old file kept,
// also when the ids in use could not all be read. "qvfileids.dat" is never
// changed.
bool TryHardToFix_qvlastassignedfileid_dat();

// Rewrites "qvlastassignedfileid.dat" once per pass through a fresh copy (its
// name + "_" + process id + ".tmp", moved over it), trimmed and without a line
// end; a file of two characters or fewer is left alone. Reads, writes and the
// move get 22 attempts, 250 ms apart. Failures are logged.
void OpportunisticallyAtomicSwap_qvlastassignedfileid_dat();

// Replaces "qvlastassignedfileid.dat" with lastId in lower-case hex through
// a temporary file, so a reader never finds it half written. False when it
// could not be replaced (the old file then stays).
bool WriteLastAssignedFileId(int64_t lastId);

// The last assigned id at the start of a todo list production:
// - missing, or not a hexadecimal number: the highest id in use, recorded;
// - holding a number: that number;
// - empty: recovered from the end of "qvfileids.dat" and recorded; when that
//   cannot be done the process ends with exit code 1;
// - unreadable but not empty: the process ends with exit code 1.
// - holding a number below 16: raised to the highest id in use when that is
//   higher, whatever the number of done files.
// False (logged) when the recovered or raised id could not be recorded, or
// the ids in use could not all be read (nothing is written then; then
// *idsInUseUnread, when given, is true): the production must end. The lock
// is released before the process ends.
bool ReadLastAssignedFileIdForProduction(QvLockHandle* lock, int64_t* lastId,
                                         bool* idsInUseUnread = nullptr);

// Hands out new ids during one production and records them: the last id
// before the lines that use it, both every kBatch new ids and at the end.
// Because both counts grow together, a failure between the two writes leaves
// ids that are never used, never an id in "qvfileids.dat" above the recorded
// last id.
class QvFileIdAssigner {
public:
    static constexpr int32_t kBatch = 10000;  // written when the count exceeds this

    // lastId: the last id handed out before this production.
    explicit QvFileIdAssigner(int64_t lastId);
    ~QvFileIdAssigner();
    QvFileIdAssigner(const QvFileIdAssigner&) = delete;
    QvFileIdAssigner& operator=(const QvFileIdAssigner&) = delete;

    // Gives path the next id: enters the path into index with a value owned
    // by this assigner (so the assigner must outlive the index's use) and
    // queues its line; *id points at that value (16 characters and a NUL).
    // False (logged) when the id or its line could not be recorded: the
    // production must end.
    bool AssignNewFileId(const QvString* path, QvHashTable* index, const char** id);

    // Records what is still pending: the last id, then the queued lines.
    // False (logged) when either could not be written.
    bool WritePending();

    int64_t GetLastId() const { return lastId_; }

private:
    bool WriteLastId(const char* failureTag);
    bool AppendQueuedLines(bool atTheEnd);
    char* NewIdValue();

    int64_t lastId_;
    int32_t idsSinceLastIdWritten_ = 0;
    int32_t queuedLines_ = 0;
    QvString queue_;
    bool unterminatedTailChecked_ = false;
    // Blocks of id values handed to the index; freed with the assigner.
    char** blocks_ = nullptr;
    int32_t blockCount_ = 0;
    int32_t usedInLastBlock_ = 0;
};
