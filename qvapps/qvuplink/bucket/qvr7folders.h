// Local folders and buckets: uploading a whole folder at once, listing the
// files of a folder that are new or changed against a bucket's
// last-modified hash (a FastFlat upload list), and transmitting the files of
// such a list. Every upload goes through my_R7_upload_file_WithRetryAndAuthRefresh,
// sharing one account token, upload URL and upload token per walk or list.
//
// Files larger than kR7MaxUploadBytes are read whole into memory nowhere:
// the walk, the listing and the transmission all refuse them with an error
// line and count them as failures. Links and junctions are passed over (a
// log line each), never followed.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvHashTable;

inline constexpr int64_t kR7MaxUploadBytes = 1000000000;

// The account's bucket of that name, walked from the local folder into the
// destination folder. True when every file was uploaded (or skipped as the
// marker file); *elapsedMillis the walk's duration; bucket and upload
// failures also go to *error.
bool R7_UploadFolderIntoBucket(const QvString& accountId, const QvString& applicationKey,
                               const QvString& apiUrl, QvString* accountAuthToken,
                               const QvString& bucketName, const QvString& localFolder,
                               const QvString& dstFolder, int64_t* numFilesExamined,
                               const QvString& flagOptions, int64_t* numFilesUploaded,
                               int64_t* numBytesUploaded, int64_t* elapsedMillis, QvString* error);

// The walk of one path (file or folder) to the destination name.
bool R7_UploadFileOrFolderIntoBucket_recursive_internal_impl(
    const QvString& bucketName, const QvString& accountId, const QvString& applicationKey,
    const QvString& apiUrl, const QvString& bucketId, QvString* accountAuthToken,
    QvString* uploadAuthToken, QvString* uploadUrl, const QvString& localPath,
    const QvString& dstName, int64_t* numFilesExamined, const QvString& flagOptions,
    int64_t* numFilesUploaded, int64_t* numBytesUploaded, QvString* error);

// Appends a simple line to the upload list for every file below the path
// whose modification time is newer than the hash's entry for its
// destination name, and removes every name it meets from the hash (so the
// hash ends up holding the bucket names no local file matched). True when
// every file was listed, found unchanged, or skipped as the marker file.
bool R7_Produce_FastFlat_ListOfFilesToUpload_recursive_internal_impl(
    QvHashTable* lastModHash, const QvString& flagOptions, const QvString& localPath,
    const QvString& bucketName, const QvString& bucketId, const QvString& dstName,
    int64_t* numFilesExamined, const QvString& uploadListFileName);

// Uploads every "+" file of the list below the local folder prefix to the
// destination folder. The counters are set to 0 first. True when the list
// was read to its end and every such file was uploaded; false when the list
// cannot be opened or a file was not uploaded (unreadable, empty, too large,
// refused), with *error counting them and naming the last failure.
bool R7_Transmit_FastFlat_ListOfFilesToR7(const QvString& accountId, const QvString& applicationKey,
                                          const QvString& apiUrl, QvString* accountAuthToken,
                                          QvString* uploadAuthToken, QvString* uploadUrl,
                                          const QvString& flagOptions,
                                          const QvString& localFolderPrefix,
                                          const QvString& bucketName, const QvString& bucketId,
                                          const QvString& dstFolder, int64_t* numFilesToUpload,
                                          int64_t* numFilesUploaded, int64_t* numBytesUploaded,
                                          QvString* error, const QvString& listFileName);

// The id of the account's bucket of that name from a bucket listing; false
// (logged with the function's name, copied into *error when not null) when
// the listing fails or holds no such bucket.
bool R7_FindBucketId(const char* caller, const QvString& apiUrl, const QvString& accountId,
                     const QvString& accountAuthToken, const QvString& bucketName,
                     QvString* bucketId, QvString* error);
