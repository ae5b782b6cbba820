// The indexes a backup pass builds from the done files to know what is
// already stored.
//
// - Last-modified index: a file's 16-digit file id to the 16-character
//   modification time of the last version the done files record for it.
// - Stored-copy index: a stored copy's key (its file id, "_", its date and
//   time "YYYYMMDDhhmmss", "_", its vault target id: 51 characters) to the
//   40-character SHA-1 of its content, for every copy the done files still
//   count as live.
//
// Values are malloc'ed blocks freed by the tables' value-free callback.
#pragma once

class QvHashTable;
class QvString;

// The done files as the backup pass reads them: folded, oldest first, into
// the indexes above. Tests put their own in place.
class QvDoneFileIndexSource {
public:
    virtual ~QvDoneFileIndexSource() = default;
    // Returns how many done files there were; -1 (logged) when the done
    // folder could not be listed, the indexes then untouched: the caller
    // stops rather than take every file for never sent. storedCopyIndex may
    // be null.
    virtual int FoldDoneFilesIntoIndexes(QvHashTable* lastModifiedIndex,
                                         QvHashTable* storedCopyIndex) = 0;
    // After FoldDoneFilesIntoIndexes: false when a done file could not be
    // read to its end (or not opened at all), so the indexes lack what the
    // rest of it says: a stored copy its unread lines expired may look
    // stored still.
    virtual bool LastFoldReadEveryFile() const { return true; }
};

// Folds one done file into the indexes, each line overriding what earlier
// lines said about the same key: a plus, dedup or large-file line sets its
// file's modification time and (unless it is a dedup or large-file line)
// adds its stored copy with its SHA-1; a minus line forgets the file; an "x"
// line removes the stored copy it names. Comment and governance lines are
// skipped, bad lines logged and skipped. lastModifiedIndex must be given;
// storedCopyIndex may be null. A file that cannot be opened adds nothing
// (logged); running out of memory stops this file (logged). The caller
// creates both tables with a value-free callback that frees. True when the
// whole file was folded in (an empty file too); false when it could not be
// opened or read to its end, or memory ran out: the indexes then hold only
// the part that was read. clusterNum, when given, carries the cluster
// number that keys the stored copies of version-4 lines from one file of a
// fold to the next (start with it empty): it is looked up at the first such
// line and not again, and while it cannot be read those copies are left out,
// added and removed alike (logged once).
bool ReadQvDoneFileIntoLastModHash(const QvString* doneFile, QvHashTable* lastModifiedIndex,
                                   QvHashTable* storedCopyIndex, QvString* clusterNum = nullptr);

// The done files of the data folder, in the order of the done-file list.
class QvDoneFilesOnDisk : public QvDoneFileIndexSource {
public:
    int FoldDoneFilesIntoIndexes(QvHashTable* lastModifiedIndex,
                                 QvHashTable* storedCopyIndex) override;
    bool LastFoldReadEveryFile() const override { return lastFoldReadEveryFile_; }

private:
    bool lastFoldReadEveryFile_ = true;
};
