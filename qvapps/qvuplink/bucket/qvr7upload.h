// Uploading into a bucket of the cloud storage API ("R7"): one file from
// memory with authorization refresh and retries, and one upload URL per
// worker process, spread over the storage pods.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvStringVector;

// The authorization time-out of the bucket tools' API requests.
inline constexpr int kR7ToolTimeoutMillis = 240000;

// Uploads the buffer under the destination name ("/" between folders) and,
// unless the flags hold "s" (either case), the last-modified suffix. The
// account token, upload token and upload URL are fetched when absent
// (shorter than two characters) and left valid for the next file; after a
// failed attempt (a failed upload, or a reply without an 83-character
// "fileId") all three are fetched again, up to five attempts, one second
// apart. "n" in the flags is the dry run. True when the file is stored;
// every error text also goes to *error.
bool my_R7_upload_file_WithRetryAndAuthRefresh(
    const QvString& accountId, const QvString& applicationKey, const QvString& apiUrl,
    const QvString& bucketId, QvString* accountAuthToken, QvString* uploadAuthToken,
    QvString* uploadUrl, const unsigned char* data, int64_t length, int64_t createdMillis,
    int64_t lastModifiedMillis, const QvString& dstFileName, const QvString& flagOptions,
    QvString* error);

// Collects `wanted` upload URLs of the bucket and their tokens (entry i of
// each vector belongs together), each on a pod not yet taken while fewer
// than 100 URLs were skipped. False on the first failed request or
// malformed URL.
bool R7_GetManyUploadUrlsAndAuthTokens(const QvString& apiUrl, const QvString& bucketId,
                                       const QvString& accountAuthToken, QvStringVector* uploadUrls,
                                       QvStringVector* uploadTokens, int wanted);

// The stored name of a file: dstFileName and, unless "s" is in the flags,
// "_#m", the last-modified milliseconds as at least 12 lower-case hex
// digits, "#" and the short extension.
void R7_ComposeStoredName(const QvString& dstFileName, int64_t lastModifiedMillis,
                          const QvString& flagOptions, QvString* storedName);
