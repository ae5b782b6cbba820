// The engine's bucket-tool options that make one API call each and show
// its answer: sign-in, buckets, file information, upload URL, hide, delete
// by id, and the upload of one file to a given upload URL. The answers the
// user asked to see are printed as they came; what goes to the log has its
// secrets masked.
#include <cstdlib>

#include "bucket/qvr7commands.h"
#include "bucket/qvr7commandsupport.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "runtime/qvuplinkrun.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

// One minute, passed to the sign-ins, the bucket calls and the upload URL request. The hide,
// delete and file information calls below pass no timeout of their own.
constexpr int kToolTimeoutMillis = 60000;
constexpr int kFileTimeoutMillis = 300000;
constexpr int kUploadTimeoutMillis = 3780000;

// Signs in and shows the answer, as "-r7_create_bucket" and
// "-r7_list_buckets" do before their call. false when the job is over.
bool SignInShowing(QvUplinkRun& run, const char* failed, QvString* apiUrl, QvString* token) {
    const QvString accountId(run.Argument(1));
    const QvString applicationKey(run.Argument(2));
    QvString reply;
    // On failure the caller's text is shown as given and neither output is filled. The callers
    // then return 0, so the printed error is the only sign of the failure.
    if (!QvHttp::R7_authorize_account(&accountId, &applicationKey, &reply, kToolTimeoutMillis)) {
        QvLogAndPrintError(run, QvString(failed));
        return false;
    }
    // Printed before either attribute is looked for, so the user still sees the whole answer when
    // one of them is missing.
    run.console.Out("%s\n", reply.GetCStr());
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "apiUrl", apiUrl)) {
        run.console.Out("ERROR: Did not find apiUrl in r7_authorize_account results!\n");
        return false;
    }
    run.console.Out("Found apiUrl in results: %s\n", apiUrl->GetCStr());
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "authorizationToken", token)) {
        run.console.Out(
            "ERROR: Did not find authorizationToken in r7_authorize_account "
            "results!\n");
        return false;
    }
    run.console.Out("Found authorizationToken in results: %s\n", token->GetCStr());
    return true;
}

// Signs in with the account of arguments 1 and 2 and looks up the bucket
// named by argument 3. false when the job is over.
bool SignInToBucket(QvUplinkRun& run, QvString* apiUrl, QvString* token, QvString* bucketId,
                    int* exitCode) {
    const QvString accountId(run.Argument(1));
    // The && matters: the bucket lookup needs the apiUrl and token that the sign-in fills in, so
    // it must not run after a failed sign-in. Whichever step ends the job receives exitCode, and
    // the callers return that value.
    return QvR7SignIn(run, accountId, QvString(run.Argument(2)), kToolTimeoutMillis, {}, apiUrl,
                      token, exitCode) &&
           QvR7LookUpBucket(run, *apiUrl, accountId, *token, QvString(run.Argument(3)),
                            "ERROR: list_buckets failed", bucketId, exitCode);
}

// Signs in with the account of arguments 1 and 2 and asks for the
// information of the file id of argument 3; a failed request sends
// failedText and the address to the log and standard error.
bool SignInAndGetFileInfo(QvUplinkRun& run, const char* failedText, QvString* apiUrl,
                          QvString* token, QvString* reply, int* exitCode) {
    // Only the sign-in is given exitCode. A failed request further down returns false without
    // setting it, so the commands then return what they already hold, which they start at 0.
    if (!QvR7SignIn(run, QvString(run.Argument(1)), QvString(run.Argument(2)), kToolTimeoutMillis,
                    {}, apiUrl, token, exitCode))
        return false;
    // The address is built in a local string because the delete command uses the caller's apiUrl
    // again for its next call. Dropping a trailing slash first keeps the format below from
    // producing two in a row.
    QvString url(apiUrl);
    url.RemoveTrailingSlash();
    url.AppendFormat("/%s", kQvR7GetFileInfoPath);
    const QvString fileId(run.Argument(3));
    long status = 0;
    // Both tests are needed: a call that returns true with a status such as 404 still counts as
    // failed. status starts at 0, so a call that never sets it fails too.
    if (!QvHttp::R7_get_file_info(url.GetCStr(), token, &fileId, reply, &status) || status != 200) {
        QvLogAndPrintError(run, QvString("%s%s", failedText, url.GetCStr()));
        return false;
    }
    return true;
}

// The storage and API domains of a cluster by its three digits.
void ClusterDomains(const QvString& cluster, const char** storage, const char** api) {
    // The -1 matches none of the numbers below, so text without a usable number ends in the last
    // branch, as does any unlisted cluster: "100" gives the development domains, "002" the
    // production ones. Every branch sets both outputs, so the caller's null pointers never reach a
    // format string.
    const int number = cluster.ToInt(-1);
    if (number == 900 || number == 901) {
        *storage = kQvStaging1StorageDomain;
        *api = kQvStaging1CloudApiDomain;
    } else if (number == 910 || number == 911) {
        *storage = kQvStaging2StorageDomain;
        *api = kQvStaging2CloudApiDomain;
    } else if (number == 100 || number == 101) {
        *storage = kQvDevelopmentStorageDomain;
        *api = kQvDevelopmentCloudApiDomain;
    } else {
        *storage = kQvProductionStorageDomain;
        *api = kQvProductionCloudApiDomain;
    }
}

}  // namespace

// Unlike SignInShowing, a missing attribute does not stop this command: both are looked up and
// reported separately. Each path returns 0, so a script has to read the output to learn the
// result.
int QvR7AuthorizeAccountCommand(QvUplinkRun& run) {
    const QvString accountId(run.Argument(1));
    const QvString applicationKey(run.Argument(2));
    QvString reply, value;
    if (!QvHttp::R7_authorize_account(&accountId, &applicationKey, &reply, kToolTimeoutMillis)) {
        QvLogAndPrintError(run, QvString("ERROR: Failed to authorize"));
        return 0;
    }
    run.console.Out("%s\n", reply.GetCStr());
    // value serves both lookups, but it is printed only after a successful one, so the API address
    // cannot show up as the token.
    if (QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "apiUrl", &value))
        run.console.Out("Found apiUrl in results: %s\n", value.GetCStr());
    else
        run.console.Out("ERROR: Did not find apiUrl in results!\n");
    if (QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "authorizationToken", &value))
        run.console.Out("Found authorizationToken in results: %s\n", value.GetCStr());
    else
        run.console.Out("ERROR: Did not find authorizationToken in results!\n");
    return 0;
}

int QvR7CreateBucketCommand(QvUplinkRun& run) {
    QvString apiUrl, token, reply;
    if (!SignInShowing(run, "ERROR: failed to authorize ", &apiUrl, &token))
        return 0;
    const QvString accountId(run.Argument(1));
    const QvString bucketName(run.Argument(3));
    // The bucket type is optional. With three arguments the bucket is created as "allPublic"; a
    // fourth argument replaces that text and is passed on unchecked.
    const char* type = run.ArgumentCount() >= 4 ? run.ArgumentText(4) : "allPublic";
    if (!QvHttp::R7_create_bucket(&apiUrl, &accountId, &token, &bucketName, type, &reply,
                                  kToolTimeoutMillis)) {
        QvLogAndPrintError(run, QvString("ERROR: fetch of url failed: %s", apiUrl.GetCStr()));
        return 0;
    }
    run.console.Out("%s\n", reply.GetCStr());
    return 0;
}

int QvR7ListBucketsCommand(QvUplinkRun& run) {
    QvString apiUrl, token, reply;
    // The listing needs the API address and token from this sign-in, so the output holds the
    // sign-in answer first and the bucket list after it.
    if (!SignInShowing(run, "ERROR: failed to authorize", &apiUrl, &token))
        return 0;
    const QvString accountId(run.Argument(1));
    if (!QvHttp::R7_list_buckets(&apiUrl, &accountId, &token, &reply, kToolTimeoutMillis)) {
        QvLogAndPrintError(run, QvString("ERROR: fetch of url failed: %s", apiUrl.GetCStr()));
        return 0;
    }
    run.console.Out("%s\n", reply.GetCStr());
    return 0;
}

int QvR7GetFileInfoCommand(QvUplinkRun& run) {
    QvString apiUrl, token, reply;
    int exitCode = 0;
    // The helper has already reported the problem. exitCode differs from 0 here only if the
    // sign-in set it.
    if (!SignInAndGetFileInfo(run, "ERROR: fetch of r7ApiUrl url failed: ", &apiUrl, &token, &reply,
                              &exitCode))
        return exitCode;
    run.console.Out("%s\n", reply.GetCStr());
    return 0;
}

int QvR7GetUploadUrlCommand(QvUplinkRun& run) {
    QvString apiUrl, token, bucketId, reply;
    int exitCode = 0;
    if (!SignInToBucket(run, &apiUrl, &token, &bucketId, &exitCode))
        return exitCode;
    if (!QvHttp::R7_get_upload_url(&apiUrl, &bucketId, &token, &reply, kToolTimeoutMillis)) {
        // The failure text goes through QvHttpJsonForLog, while the success answer below is
        // printed whole: its upload URL and token are what the user must hand to the upload
        // command as arguments 1 and 2.
        run.console.Out("ERROR: QvHttp::R7_get_upload_url failed, json=%s\n",
                        QvHttpJsonForLog(&reply).c_str());
        return 0;
    }
    run.console.Out("%s\n", reply.GetCStr());
    return 0;
}

int QvR7HideFileCommand(QvUplinkRun& run) {
    QvString apiUrl, token, bucketId, reply;
    int exitCode = 0;
    if (!SignInToBucket(run, &apiUrl, &token, &bucketId, &exitCode))
        return exitCode;
    const QvString fileName(run.Argument(4));
    // The bucket comes from argument 3 through the lookup, the file name from argument 4. The name
    // is passed as typed; there is no hexadecimal form as in the upload command.
    if (!QvHttp::R7_hide_file(&apiUrl, &bucketId, &token, &fileName, &reply)) {
        QvLogAndPrintError(run, QvString("ERROR: call to R7_hide_file failed: %s",
                                         QvHttpJsonForLog(&reply).c_str()));
        return 0;
    }
    run.console.Out("%s\n", reply.GetCStr());
    run.console.Out("Done.\n");
    return 0;
}

int QvR7DeleteFileByIdCommand(QvUplinkRun& run) {
    QvString apiUrl, token, reply, fileName;
    int exitCode = 0;
    // The user gives only a file id, but the delete call wants the file name as well, so the file
    // information is fetched first.
    if (!SignInAndGetFileInfo(run, "ERROR: fetch of r7UrlToGetFileInfo url failed: ", &apiUrl,
                              &token, &reply, &exitCode))
        return exitCode;
    const QvString fileId(run.Argument(3));
    // The name has to be taken out now, because the delete call below reuses reply for its own
    // answer. Without a name nothing is deleted.
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "fileName", &fileName)) {
        run.console.Out(
            "ERROR: Did not find a fileName in r7_get_file_info results!  JSON "
            "below:\n%s\n",
            QvHttpJsonForLog(&reply).c_str());
        return 0;
    }
    if (!QvHttp::R7_delete_file_version(&apiUrl, &fileId, &token, &fileName, &reply)) {
        run.console.Out("ERROR: QvHttp::R7_delete_file_version failed with json: %s\n",
                        QvHttpJsonForLog(&reply).c_str());
        return 0;
    }
    run.console.Out("SUCCESS!  Json: %s\n", QvHttpJsonForLog(&reply).c_str());
    return 0;
}

int QvR7UploadFileCommand(QvUplinkRun& run) {
    const bool hex = run.option.Equals("-r7_upload_file_hex");
    const QvString uploadUrl(run.Argument(1));
    const QvString uploadToken(run.Argument(2));
    QvString source(run.Argument(3));
    QvString destination(run.Argument(4));
    // In the hex form, arguments 3 and 4 are decoded over the plain values set above, so
    // "612e747874" becomes "a.txt". If either one fails to decode, the command stops before
    // touching the disk or the network.
    if (hex && (!QvUtil::HexDecodeToQvString(run.ArgumentText(3), &source) ||
                !QvUtil::HexDecodeToQvString(run.ArgumentText(4), &destination))) {
        QvLogAndPrintError(run, QvString("ERROR: the file names are not hexadecimal text"));
        return 0;
    }
    const char* contentType = run.ArgumentCount() >= 5 ? run.ArgumentText(5) : "r7/x-auto";
    QvString cluster;
    // The cluster is read from the last 19 characters of the upload URL. A tail such as
    // "c002_v0001_t0000005" gives "002". If trimming shortens the tail, or it does not start with
    // "c", cluster stays empty; the upload still runs, and only the links printed at the end lack
    // the number.
    if (uploadUrl.GetLength() > 22) {
        QvString tail = uploadUrl.Substring(uploadUrl.GetLength() - 19, 19);
        tail.Trim();
        if (tail.GetLength() == 19 && tail.StartsWith("c"))
            cluster = tail.Substring(1, 3);
    }
    if (!QvFile::FileExists(&source)) {
        run.console.Out("ERROR: could not find this file on your local disk: %s\n",
                        source.GetCStr());
        return 0;
    }
    int32_t count = 0;
    char* bytes = QvFile::ReadFileIntoBuf(source.GetCStr(), &count);
    // The whole file is held in memory, its size in a 32-bit count. A file of zero bytes gives a
    // count below 1 and ends here with the same message as a read error, so it is not uploaded.
    // Freeing a null pointer does nothing, which lets one branch serve both cases.
    if (bytes == nullptr || count < 1) {
        std::free(bytes);
        run.console.Out("ERROR: file exists but could not be read: %s\n", source.GetCStr());
        return 0;
    }
    QvFileInfo info;
    int64_t created = 0;
    int64_t modified = 0;
    // Missing file times do not stop the upload. The current time then stands in for both, so the
    // stored file carries the time of the upload.
    if (QvFile::GetInfoAboutFileOrDir(&source, &info)) {
        created = info.creationTimeMillis;
        modified = info.tModifiedTimeMillis;
    } else {
        QvLogPrintf("ERROR: could not GetInfoAboutFileOrDir for file, using currentTime: %s",
                    source.GetCStr());
        created = modified = GetCurrentGmtMillis();
    }
    // Taken after the file has been read, so the elapsed time covers the upload call and not the
    // disk.
    const int64_t start = GetCurrentGmtMillis();
    QvString reply;
    const bool uploaded =
        QvHttp::R7_upload_file(false, uploadUrl.GetCStr(), uploadToken.GetCStr(),
                               reinterpret_cast<const unsigned char*>(bytes), count, created,
                               modified, &destination, contentType, &reply);
    // Freed before the result is checked, so the failure and success paths share one release. From
    // here on only count may be used, not bytes.
    std::free(bytes);
    // Whole seconds, rounded down: 2900 ms counts as 2 and 950 ms as 0. The rate at the end has to
    // allow for that 0.
    const int64_t seconds = (GetCurrentGmtMillis() - start) / 1000;
    if (!uploaded) {
        QvLogAndPrintError(
            run, QvString("ERROR: timeInfo: ElapsedSecondsToFail=%lld (%lld "
                          "minutes), post of r7_upload_file_url failed : %s\n"
                          "retJson: %s",
                          static_cast<long long>(seconds), static_cast<long long>(seconds / 60),
                          uploadUrl.GetCStr(), QvHttpJsonForLog(&reply).c_str()));
        return 0;
    }
    run.console.Out("%s\n\n", reply.GetCStr());
    const char* storageDomain = nullptr;
    const char* apiDomain = nullptr;
    ClusterDomains(cluster, &storageDomain, &apiDomain);
    QvString encoded, fileId;
    QvUtil::UrlEncode(destination.GetCStr(), &encoded);
    // The bucket name is not among this command's arguments, so "<bucket_name>" is printed
    // literally for the user to fill in. The file name is URL-encoded to fit in the link.
    run.console.Out("View_File_By_Name:   https://f%s.%s/file/<bucket_name>/%s\n",
                    cluster.GetCStr(), storageDomain, encoded.GetCStr());
    // An answer without a fileId costs only this link and an error line. The upload has already
    // succeeded, so the timing is still printed.
    if (QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "fileId", &fileId))
        run.console.Out(
            "View_File_By_FileId: https://api%s.%s/r7api/v1/"
            "r7_download_file_by_id?fileId=%s\n",
            cluster.GetCStr(), apiDomain, fileId.GetCStr());
    else
        QvLogAndPrintError(run, QvString("ERROR: GetUniqueStrAttrFromJsonSnippet did not find "
                                         "fileId on Json snippet: %s",
                                         QvHttpJsonForLog(&reply).c_str()));
    // Bytes to megabits per second: 25,000,000 bytes in 10 seconds is 200 megabits, shown as
    // 20.000. An upload that counts as 0 seconds shows 0.000 instead of dividing by zero.
    const double rate =
        seconds > 0 ? static_cast<double>(count) * 8.0 / 1000000.0 / static_cast<double>(seconds)
                    : 0.0;
    run.console.Out(
        "\nr7_upload_url took %lld seconds (%lld minutes) to upload %d bytes (%.3f "
        "Mbits/sec)\n",
        static_cast<long long>(seconds), static_cast<long long>(seconds / 60), count, rate);
    return 0;
}
