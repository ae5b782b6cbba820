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

// The done files as the backup pass reads them: folded, oldest first, into
// the indexes above. Tests put their own in place.
class QvDoneFileIndexSource {
public:
    virtual ~QvDoneFileIndexSource() = default;
    // Returns how many done files there were. storedCopyIndex may be null.
    virtual int FoldDoneFilesIntoIndexes(QvHashTable* lastModifiedIndex,
                                         QvHashTable* storedCopyIndex) = 0;
};
