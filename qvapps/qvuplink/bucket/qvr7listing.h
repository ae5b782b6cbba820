// Bucket listings into FastFlat files: the current files of a bucket folder
// (the API's list of file names) or every stored version, hide markers
// included (its list of file versions), one page of at most 1,000 entries
// after the other, appended as simple lines to the output file. A versions
// listing is then sorted by ascending event time; a current-files listing
// only when it ended at a name beyond the prefix (one that ran to the end
// of the bucket stays in the order of the pages, by name).
//
// A page that fails is asked again, up to kR7ListingPageAttempts times in
// all with a growing pause between (1, 2, 4 and 8 seconds); a page that still
// fails fails the whole listing, and so does a page whose next cursor does
// not move forward (a name not beyond the one asked from; for versions, the
// same name with an id it was at before), which would have the same pages
// asked for without end. A listing is true only when it is complete,
// so a caller that deletes or hides what a listing lacks never acts on a
// partial one.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

inline constexpr int kR7ListingPageAttempts = 5;
inline constexpr int64_t kR7ListingFirstPauseMillis = 1000;

// Lists the current files whose names begin with the prefix (empty: the
// whole bucket). Whatever the output file held stays (and takes part in a
// sort). *lineCount and *millis are set to 0 first; on success *lineCount
// holds the lines written; *millis is the duration on success and failure.
// *sawNameWithoutLastModSuffix (may be null) is set when a line was written
// for a name without last-modified suffix. An empty folder succeeds with 0
// lines (the output file then exists). False with a log line when a page
// failed every attempt, a reply could not be appended, or the sort failed;
// what was appended stays.
bool R7_Get_FastFlat_ofCurrentFiles(const QvString& apiUrl, const QvString& bucketId,
                                    const QvString& accountAuthToken,
                                    const QvString& outputFileName, const QvString& namePrefix,
                                    int64_t* lineCount, int64_t* millis,
                                    bool* sawNameWithoutLastModSuffix);

// The same for every version of the names that begin with the prefix.
bool R7_Get_FastFlat_ofAllFiles(const QvString& apiUrl, const QvString& bucketId,
                                const QvString& accountAuthToken, const QvString& outputFileName,
                                const QvString& namePrefix, int64_t* lineCount, int64_t* millis);
