/*
 * Uploads one file held in memory to a bucket, renewing credentials between tries, and gathers
 * batches of upload addresses. The upload settles the stored name, then loops: it fetches whatever
 * is missing of the account token and the upload address with its token, posts the data, and after
 * a failed post clears all three so that the next round starts afresh. These strings belong to the
 * caller, so successive files can reuse them. The batch function has no such loop: it depends on
 * the account token it is given and stops at the first failed request.
 */
#include "bucket/qvr7upload.h"

#include "bucket/qvfastflat.h"
#include "bucket/qvr7flags.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr char kUploadHead[] = "ERROR: my_R7_upload_file_WithRetryAndAuthRefresh - ";
constexpr char kManyHead[] = "ERROR: R7_GetManyUploadUrlsAndAuthTokens - ";
constexpr int kUploadAttempts = 5;
// A limit for a whole call of R7_GetManyUploadUrlsAndAuthTokens, not for each address.
constexpr int kMaxPodSkips = 100;

// A string of one character counts as missing too, not just an empty one. Clear() on a token or
// address is therefore enough to have it fetched again.
bool Absent(const QvString* value) {
    return value->GetLength() < 2;
}

// Logs the text and copies it into *error.
void Fail(const QvString& text, QvString* error) {
    QvLog(&text);
    // Callers may pass null when they do not want the text; it is logged either way.
    if (error != nullptr)
        error->Set(&text);
}

}  // namespace

void R7_ComposeStoredName(const QvString& dstFileName, int64_t lastModifiedMillis,
                          const QvString& flagOptions, QvString* storedName) {
    if (R7_FlagsHave(flagOptions, 's') || R7_FlagsHave(flagOptions, 'S')) {
        storedName->Set(&dstFileName);
        return;
    }
    QvString digits;
    // The time becomes hexadecimal, padded to 12 digits: 65536 milliseconds give 000000010000.
    // With "s" or "S" this step is skipped and the name is stored as given.
    digits.SetHex64ZeroPadded(lastModifiedMillis, 12);
    R7_AppendLastModifiedSuffix(dstFileName, digits.GetCStr(), storedName);
}

bool my_R7_upload_file_WithRetryAndAuthRefresh(
    const QvString& accountId, const QvString& applicationKey, const QvString& apiUrl,
    const QvString& bucketId, QvString* accountAuthToken, QvString* uploadAuthToken,
    QvString* uploadUrl, const unsigned char* data, int64_t length, int64_t createdMillis,
    int64_t lastModifiedMillis, const QvString& dstFileName, const QvString& flagOptions,
    QvString* error) {
    QvString storedName;
    // Composed once, outside the loop, so that every attempt posts under the same name.
    R7_ComposeStoredName(dstFileName, lastModifiedMillis, flagOptions, &storedName);
    const bool dryRun = R7_FlagsHave(flagOptions, 'n');
    QvString reply;
    QvString value;
    // Only failed posts are counted, at the foot of the loop. A failed authorization or address
    // request returns false at once, without a retry.
    for (int attempt = 0;;) {
        if (Absent(accountAuthToken)) {
            if (!QvHttp::R7_authorize_account(&accountId, &applicationKey, &reply,
                                              kR7ToolTimeoutMillis)) {
                Fail(QvString("%sfetch of url failed", kUploadHead), error);
                return false;
            }
            if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "authorizationToken", &value)) {
                Fail(QvString("%sDid not find authorizationToken in r7_authorize_account "
                              "results!  JSON: %s",
                              kUploadHead, QvHttpJsonForLog(&reply).c_str()),
                     error);
                return false;
            }
            accountAuthToken->Set(&value);
            QvLog("my_R7_upload_file_WithRetryAndAuthRefresh - successfully refreshed auth token");
        }
        // The address and its token come from one reply and are used as a pair, so if either is
        // missing both are replaced. They reach the caller's strings only after both have been
        // found.
        if (Absent(uploadUrl) || Absent(uploadAuthToken)) {
            if (!QvHttp::R7_get_upload_url(&apiUrl, &bucketId, accountAuthToken, &reply,
                                           kR7ToolTimeoutMillis)) {
                Fail(QvString("%sQvHttp::R7_get_upload_url failed, json=%s", kUploadHead,
                              QvHttpJsonForLog(&reply).c_str()),
                     error);
                return false;
            }
            QvString url;
            QvString token;
            if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "uploadUrl", &url)) {
                Fail(QvString("%sGetUniqueStrAttrFromJsonSnippet failed to find uploadUrl in Json "
                              "snippet: %s",
                              kUploadHead, QvHttpJsonForLog(&reply).c_str()),
                     error);
                return false;
            }
            if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "authorizationToken", &token)) {
                Fail(QvString("%sGetUniqueStrAttrFromJsonSnippet failed to find uploadAuthToken "
                              "in Json snippet: %s",
                              kUploadHead, QvHttpJsonForLog(&reply).c_str()),
                     error);
                return false;
            }
            uploadUrl->Set(&url);
            uploadAuthToken->Set(&token);
        }

        if (QvHttp::R7_upload_file(dryRun, uploadUrl->GetCStr(), uploadAuthToken->GetCStr(), data,
                                   length, createdMillis, lastModifiedMillis, &storedName,
                                   "r7/x-auto", &reply)) {
            // A post counts as done only when the reply holds a fileId of the expected length.
            // Otherwise Fail fills *error and the loop goes on, so that text may remain after a
            // later attempt succeeds: go by the return value.
            if (QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "fileId", &value)) {
                if (value.GetLength() == kFastFlatFileIdLength)
                    return true;
                Fail(QvString("%sposted R7_upload_file, got fileId in JSON, was not formed "
                              "correctly: %s, JSON: %s",
                              kUploadHead, value.GetCStr(), QvHttpJsonForLog(&reply).c_str()),
                     error);
            } else {
                Fail(QvString("%sposted R7_upload_file but datacenter did not return fileId in "
                              "JSON: %s",
                              kUploadHead, QvHttpJsonForLog(&reply).c_str()),
                     error);
            }
        }

        QvLogPrintf("WARNING: upload of file failed, trying again.  dstFileName=%s",
                    dstFileName.GetCStr());
        // Clearing all three makes the next round authorize again and ask for a new address. After
        // the last attempt the caller's strings stay empty, so its next call starts by
        // authorizing.
        accountAuthToken->Clear();
        uploadAuthToken->Clear();
        uploadUrl->Clear();
        QvSleep(1000);
        // The count goes up after the pause, so the fifth failed post also waits before giving up:
        // five posts in all, four of them retries. This last message replaces the earlier text in
        // *error.
        if (++attempt >= kUploadAttempts) {
            Fail(QvString("ERROR: failed %d times to upload so it is a permanent failure for "
                          "dstFileName=%s",
                          attempt, dstFileName.GetCStr()),
                 error);
            return false;
        }
    }
}

// The two lists run in parallel: the token at an index belongs to the address at the same index.
// After false they may hold the pairs gathered so far; fewer than one wanted gives true with both
// empty.
bool R7_GetManyUploadUrlsAndAuthTokens(const QvString& apiUrl, const QvString& bucketId,
                                       const QvString& accountAuthToken, QvStringVector* uploadUrls,
                                       QvStringVector* uploadTokens, int wanted) {
    uploadUrls->Clear();
    uploadTokens->Clear();
    if (wanted < 1)
        return true;
    QvHashTable podsTaken(100, nullptr);
    // The endings (last four characters) of the addresses are looked up as
    // well, but never recorded: one ending serves many pods, and refusing a
    // repeated one would ask the data centre again and again for every
    // worker. So only a repeated pod makes an address be skipped.
    QvHashTable endingsTaken(100, nullptr);
    int skipped = 0;
    QvString reply;
    QvString url;
    QvString token;
    while (uploadUrls->GetCount() < wanted) {
        if (!QvHttp::R7_get_upload_url(&apiUrl, &bucketId, &accountAuthToken, &reply,
                                       kR7ToolTimeoutMillis)) {
            QvLogPrintf("%sQvHttp::R7_get_upload_url failed, json=%s", kManyHead,
                        QvHttpJsonForLog(&reply).c_str());
            return false;
        }
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "uploadUrl", &url)) {
            QvLogPrintf(
                "%sGetUniqueStrAttrFromJsonSnippet failed to find uploadUrl in Json snippet: %s",
                kManyHead, QvHttpJsonForLog(&reply).c_str());
            return false;
        }
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "authorizationToken", &token)) {
            QvLogPrintf(
                "%sGetUniqueStrAttrFromJsonSnippet failed to find uploadAuthToken in "
                "Json snippet: %s",
                kManyHead, QvHttpJsonForLog(&reply).c_str());
            return false;
        }
        const char* badForm = nullptr;
        // The order matters: the length test guards the look at the character 19 places from the
        // end. The first test that fails names the fault, and one bad address ends the whole call.
        if (!url.StartsWith("https://pod-"))
            badForm = "bad_crazy_pod_name_A";
        else if (url.GetLength() < 28)
            badForm = "bad_crazy_pod_name_B";
        else if (url.GetCharAt(url.GetLength() - 19) != 'c')
            badForm = "bad_crazy_pod_name_C";
        const int32_t dot = url.FindChar(8, '.');
        if (badForm == nullptr && dot < 0)
            badForm = "bad_crazy_pod_name_E";
        if (badForm != nullptr) {
            QvLogPrintf("%s%s in URL bailing: %s", kManyHead, badForm, url.GetCStr());
            return false;
        }
        const QvString pod = url.Substring(8, dot - 8);
        const QvString ending = url.Substring(url.GetLength() - 4, 4);
        const bool taken =
            podsTaken.ContainsKey(pod.GetCStr()) || endingsTaken.ContainsKey(ending.GetCStr());
        // The cap ensures that the loop ends when there are fewer pods than wanted. With a single
        // pod and 3 wanted, the first address is kept, 100 are skipped and the next two are taken
        // despite the repeat: 103 requests.
        if (taken && skipped < kMaxPodSkips) {
            ++skipped;
            continue;
        }
        podsTaken.Insert(pod.GetCStr(), nullptr);
        uploadUrls->AddCopy(url.GetCStr());
        uploadTokens->AddCopy(token.GetCStr());
    }
    return true;
}
