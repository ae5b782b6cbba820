// Enriching a simple FastFlat list (or one worker's share of it) through one
// file-info request per stored version, into a new list:
// - the verbose list: every line becomes a verbose line, stored versions
//   with their content SHA-1 and their source creation and last-modified
//   times, other actions with dashes;
// - the last-modified list: stored versions whose name carried no
//   last-modified suffix get the source's last-modified time; every other
//   line is copied.
//
// A file-info answer counts only when it is a 200 with the value the line
// needs ("contentSha1" of 40 characters; "src_last_modified_millis"). A 401
// re-authorizes once when the caller gave the account's credentials, and
// the line is asked again with the new token. Any other answer leaves the
// line out, and the call then reports false once the rest is written, so a
// list with a line missing is never taken for a whole one.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// The account id and application key a worker may re-authorize with.
struct QvR7Credentials {
    QvString accountId;
    QvString applicationKey;
    bool IsSet() const { return !accountId.IsEmpty() && !applicationKey.IsEmpty(); }
};

// Both append to the destination (callers pass one that does not exist yet)
// and set *linesWritten to the lines written when the whole source was read
// and every line appended. credentials may be null.
bool R7_ProduceVerbose_FastFlat_FromSimple_FastFlat_ImpleOneThread(
    const QvString& apiUrl, const QvString& accountAuthToken, const QvString& source,
    const QvString& destination, int64_t* linesWritten,
    const QvR7Credentials* credentials = nullptr);
bool R7_AddLastModifiedTimesToSimple_FastFlat_ImpleOneThread(
    const QvString& apiUrl, const QvString& accountAuthToken, const QvString& source,
    const QvString& destination, int64_t* linesWritten,
    const QvR7Credentials* credentials = nullptr);
