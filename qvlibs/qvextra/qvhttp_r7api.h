// Helpers of the cloud storage API calls and the account requests that are
// worth testing on their own. Internal to qvextra.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// The credential type (QvAuthType) of a "challengeType" text: blanks at its
// ends trimmed, letter case aside.
int QvHttpR7CredentialTypeOf(QvString challengeType);

// The address with one trailing "/" or "\" removed, then "/" and the path.
QvString QvHttpUrlWithPath(const char* address, const char* path);

// The value of the header "X-Qv-File-Name": the name form-encoded
// (QvUtil::UrlEncode), with every "%2f" turned back into "/".
void QvHttpR7FileNameHeaderValue(const QvString* name, QvString* value);

// The value of a paging key ("nextFileName", "nextFileId") of a listing
// page: the last occurrence of the key in the reply, found from its end (so
// the search costs the same for any page size, and a value of any length is
// found). Empty when the page has none, or null: the listing is complete.
void QvHttpR7NextPageValue(const QvString* reply, const char* key, QvString* value);

// Whether an upload the API answered with this status confirms the data
// whose lower-case SHA-1 is localSha1: 200, a reply of at least 40
// characters, and a "contentSha1" of the same length equal to it without
// regard to letter case. A 200 reply of at least 40 characters without any
// "contentSha1" gets an error text with "errInfo" "contentSha1_mismatch" put
// in front of it; *reply is otherwise left as it is.
bool QvHttpR7UploadConfirmed(long status, const QvString* localSha1, QvString* reply);
