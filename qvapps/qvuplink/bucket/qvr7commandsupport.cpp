/*
 * Carries a bucket-tool handler from its raw arguments to a bucket id: the bucketName:folder
 * argument is split, the account signed in, and the API URL and token from that answer used to
 * look up the bucket. Each of these steps reports its own failure and returns false with an exit
 * code, so a handler can stop at once. Output goes to the run's console, which is also lent to the
 * bucket tools for as long as a QvR7ToolConsole lives.
 */
#include "bucket/qvr7commandsupport.h"

#include "bucket/qvr7say.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "text/qvstringvector.h"

QvR7ToolConsole::QvR7ToolConsole(QvUplinkRun& run) {
    // The tools keep a pointer to this console, so the run must outlive this object.
    R7_SetConsole(&run.console);
}

QvR7ToolConsole::~QvR7ToolConsole() {
    // Sets no console rather than the earlier one, so two of these objects must not overlap.
    R7_SetConsole(nullptr);
}

bool QvR7SplitBucketFolder(QvUplinkRun& run, const QvString& argument, QvR7FolderRules rules,
                           QvString* bucketName, QvString* folder, int* exitCode) {
    // The first colon decides: photos:a:b gives bucket photos and folder a:b, and photos: gives an
    // empty folder, which passes both slash checks.
    const int32_t colon = argument.FindChar(0, ':');
    QvString problem;
    if (colon < 0) {
        problem.Format("ERROR: bucketName:folder must contain a colon (:), this does not: %s",
                       argument.GetCStr());
    } else {
        *bucketName = argument.Substring(0, colon);
        *folder = argument.Substring(colon + 1, argument.GetLength());
        if (folder->StartsWith("/"))
            problem.Format(
                "ERROR: the folder in bucketName:folder must NOT start with a slash, "
                "yours did: %s",
                argument.GetCStr());
        else if (rules.refuseTrailingSlash && folder->EndsWith("/"))
            problem.Format(
                "ERROR: the folder in bucketName:folder must NOT end with a slash, "
                "yours did: %s",
                argument.GetCStr());
    }
    // After a slash refusal bucketName and folder are already filled, so callers must go by the
    // return value.
    if (problem.IsEmpty())
        return true;
    QvLogAndPrintError(run, problem);
    if (rules.tutorial)
        PrintR7SyncTutorial(run.console);
    *exitCode = 1;
    return false;
}

// The exit code is set to failure up front and stays so on success; it has meaning just when false
// is returned.
bool QvR7SignIn(QvUplinkRun& run, const QvString& accountId, const QvString& applicationKey,
                int timeoutMillis, QvR7SignInTexts texts, QvString* apiUrl, QvString* token,
                int* exitCode) {
    *exitCode = kR7ToolFailedExit;
    QvString reply;
    if (!QvHttp::R7_authorize_account(&accountId, &applicationKey, &reply, timeoutMillis)) {
        QvLogAndPrintError(run, QvString(texts.failed));
        return false;
    }
    // A call can succeed and still lack the values, so each is checked. These two messages go to
    // standard output and not to the log.
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "apiUrl", apiUrl)) {
        run.console.Out(
            "ERROR: Did not find apiUrl in r7_authorize_account results! JSON "
            "below:\n%s\n",
            QvHttpJsonForLog(&reply).c_str());
        return false;
    }
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "authorizationToken", token)) {
        run.console.Out(
            "ERROR: Did not find authorizationToken in r7_authorize_account "
            "results!  JSON below:\n%s\n",
            QvHttpJsonForLog(&reply).c_str());
        return false;
    }
    return true;
}

bool QvR7LookUpBucket(QvUplinkRun& run, const QvString& apiUrl, const QvString& accountId,
                      const QvString& token, const QvString& bucketName, const char* listFailed,
                      QvString* bucketId, int* exitCode) {
    *exitCode = kR7ToolFailedExit;
    QvString reply;
    QvStringVector buckets;
    if (!QvHttp::R7_list_buckets(&apiUrl, &accountId, &token, &reply, 60000)) {
        QvLogAndPrintError(run, QvString(listFailed));
        return false;
    }
    // The count check also guards the GetAt(0) calls below; with several matches the first is
    // used.
    if (!QvFile::GetBucketSnippetsByName(&reply, bucketName.GetCStr(), &buckets) ||
        buckets.GetCount() == 0) {
        QvLogAndPrintError(run, QvString("ERROR: GetAllJsonSnippetsFromNamedListMatchingCriteria "
                                         "failed on: %s",
                                         QvHttpJsonForLog(&reply).c_str()));
        return false;
    }
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(buckets.GetAt(0), "bucketId", bucketId)) {
        QvLogAndPrintError(run, QvString("ERROR: GetUniqueStrAttrFromJsonSnippet failed on Json "
                                         "snippet: %s",
                                         buckets.GetAt(0)->GetCStr()));
        return false;
    }
    return true;
}

// With least 1.0, 250 ms gives 1.0 and 2500 ms gives 2.5. A positive least makes the result usable
// as a divisor for a rate.
double QvR7Seconds(int64_t millis, double least) {
    const double seconds = static_cast<double>(millis) / 1000.0;
    return seconds < least ? least : seconds;
}

void QvR7LogAndPrint(QvUplinkRun& run, const QvString& text) {
    QvLog(&text);
    run.console.Out("%s\n", text.GetCStr());
}
