// The folder sync: a folder of a bucket made to follow a local folder in
// one run that keeps nothing between runs. Local files that are new, or
// newer than their copy in the bucket, are uploaded (each change under a
// stored name of its own); bucket files the local folder no longer has are
// hidden; older stored names are hidden, or with "x" deleted, and with "x" a
// final sweep deletes every version but the newest of each stored name and
// every version of a stored name that is hidden. An empty bucket folder is
// filled by one folder upload ("clean push").
//
// Uploads run in this process, or with "tN" (N above 1) in N "-r7_thread"
// workers, each with a share of the upload list and an upload URL of its
// own. A worker that fails its share (a false or missing result) fails the
// sync; the workers' counts of files and bytes uploaded reach the counters.
// The listings the sync acts on are complete or the sync fails before it
// hides or deletes anything by them.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// Arguments as named; the source folder may end with a separator or not
// (the names in the bucket are the same); the destination folder may be
// empty (the top of the bucket) and never begins or ends with "/".
// The caller sets the four counters to 0: *numFilesScheduled (files the
// walk found new or changed), *numFilesUploaded, *numBytesUploaded and
// *millis (the run's duration). True when the sync was carried out; false
// with *hint (may stay empty) saying why not.
bool R7_SyncFolderIntoBucket(const QvString& accountId, const QvString& applicationKey,
                             const QvString& apiUrl, const QvString& accountAuthToken,
                             const QvString& flagOptions, const QvString& programPath,
                             const QvString& localSourceFolder, const QvString& bucketName,
                             const QvString& bucketId, const QvString& dstFolder,
                             int64_t* numFilesScheduled, int64_t* numFilesUploaded,
                             int64_t* numBytesUploaded, int64_t* millis, QvString* hint);
