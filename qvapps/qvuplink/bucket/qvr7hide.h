// Keeping a bucket folder's current view equal to the local folder: older
// stored names of a file (each local change is stored under a new name) are
// hidden, or deleted with "x"; bucket files that no local file matches are
// hidden. "n" is the dry run, "v" prints, "s" means names carry no
// last-modified suffix.
#pragma once

#include "text/qvstring.h"

class QvHashTable;

// Goes through the bucket's FastFlat list: every line whose last-modified
// field is not the hash's greatest for its name is an older stored name,
// hidden (or deleted by file id with "x"). False only when the list cannot
// be opened.
bool R7_HideOrDeleteAllOldVersions(const QvString& bucketListFileName, const QvString& flagOptions,
                                   QvHashTable* lastModHash, const QvString& apiUrl,
                                   const QvString& accountAuthToken, const QvString& bucketName,
                                   const QvString& bucketId);

// What Function_HideFileInR7 needs for a walk over a last-modified hash.
struct QvR7HideContext {
    QvString apiUrl;
    QvString bucketName;
    QvString bucketId;
    QvString accountAuthToken;
    QvString flagOptions;
    // Scratch strings the callback reuses.
    QvString storedName;
    QvString reply;
    QvString message;
    QvString extension;
};

// The per-entry callback of QvHashTable::ForEach (context: a
// QvR7HideContext): hides the stored name of a bucket file that no local
// file matched.
void Function_HideFileInR7(const char* key, void* value, void* context);
