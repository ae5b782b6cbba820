// Deleting stored versions for good, driven by a FastFlat list of versions:
// every version the list names, or every version but the newest of each
// file name together with every version of a stored name whose newest
// version is a hide marker.
//
// Each version deleted (in a dry run, "n" in the flags: each that would be)
// gives the line "x ", the file id, ", fileName=" and the stored name,
// logged and with "v" printed (in a dry run only printed). A version the
// service refuses to delete is a log line and is not counted; the deletion
// goes on with the next version and reports false at the end, with a hint
// that counts the refusals.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// The name a FastFlat line's version is stored under: the line's name, and,
// when its hints say the stored name carried the last-modified suffix, the
// suffix rebuilt from its last-modified field.
void R7_StoredNameOfFastFlatLine(const QvString& fileName, const QvString& lastModified,
                                 bool hadLastModifiedSuffix, QvString* storedName);

// Deletes every version the list names. The counters are set on return
// (all 0 when the list cannot be opened). False, with *hint when given,
// when the list cannot be opened (an empty list cannot) or a version was
// refused.
bool R7_DeleteFilesIn_fastflat_list(const QvString& apiUrl, const QvString& accountAuthToken,
                                    const QvString& listFileName, int64_t* linesRead,
                                    int64_t* versionsDeleted, int64_t* millis,
                                    const QvString& flagOptions, QvString* hint = nullptr);

// Sorts the list newest first (into a temporary file it deletes again).
// Every version of a stored name whose newest version is a hide marker is
// deleted; hide markers are read per stored name, so the marker of a
// superseded stored name never touches a newer stored name of the same
// file. Of the stored names left, each file name (the name without its
// last-modified suffix) keeps exactly its newest version: the latest event
// time, of equal event times the latest last-modified time. Every other
// version is deleted. False with *hint when the list cannot be sorted or
// the sorted list opened, or a version was refused.
bool R7_DeleteHiddenFilesIn_fastflat_list(const QvString& apiUrl, const QvString& accountAuthToken,
                                          const QvString& listFileName, int64_t* linesRead,
                                          int64_t* versionsDeleted, int64_t* millis,
                                          const QvString& flagOptions, QvString* hint);
