// Deleting stored versions for good, driven by a FastFlat list of versions:
// every version the list names, or every version but the newest of each
// stored name together with every version of a stored name whose newest
// version is a hide marker.
//
// Each version deleted (in a dry run, "n" in the flags: each that would be)
// gives the line "x ", the file id, ", fileName=" and the stored name,
// logged and with "v" printed (in a dry run only printed). A version the
// service refuses to delete is a log line and is not counted.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// The name a FastFlat line's version is stored under: the line's name, and,
// when its hints say the stored name carried the last-modified suffix, the
// suffix rebuilt from its last-modified field.
void R7_StoredNameOfFastFlatLine(const QvString& fileName, const QvString& lastModified,
                                 bool hadLastModifiedSuffix, QvString* storedName);

// Deletes every version the list names. The counters are set on return
// (all 0 when the list cannot be opened). False only when the list cannot
// be opened (an empty list cannot).
bool R7_DeleteFilesIn_fastflat_list(const QvString& apiUrl, const QvString& accountAuthToken,
                                    const QvString& listFileName, int64_t* linesRead,
                                    int64_t* versionsDeleted, int64_t* millis,
                                    const QvString& flagOptions);

// Sorts the list newest first (into a temporary file it deletes again) and
// keeps, for each stored name, its newest version when that is a stored
// version; every older version, and every version of a stored name whose
// newest is a hide marker, is deleted. Names are compared as stored, so a
// hide marker of a superseded stored name never touches a newer stored
// name of the same file. False with *hint when the list cannot be sorted or
// the sorted list opened.
bool R7_DeleteHiddenFilesIn_fastflat_list(const QvString& apiUrl, const QvString& accountAuthToken,
                                          const QvString& listFileName, int64_t* linesRead,
                                          int64_t* versionsDeleted, int64_t* millis,
                                          const QvString& flagOptions, QvString* hint);
