/*
 * Runs three bucket-tool commands whose real work happens in the upload, FastFlat and worker
 * modules; here arguments are checked, the work is started and its outcome becomes console text
 * and an exit code. The folder upload goes furthest: it validates the local folder and the
 * destination, signs in, and hands the API address and token to the uploader. The other two pass
 * on file names and report the result. Exit codes differ between the commands, so a caller cannot
 * read them all alike.
 */
#include "bucket/qvr7commands.h"

#include "bucket/qvfastflat.h"
#include "bucket/qvr7commandsupport.h"
#include "bucket/qvr7folders.h"
#include "bucket/qvr7say.h"
#include "bucket/qvr7upload.h"
#include "bucket/qvr7workers.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"

int QvR7UploadFolderCommand(QvUplinkRun& run) {
    QvR7ToolConsole console(run);
    const QvString accountId(run.Argument(1));
    const QvString applicationKey(run.Argument(2));
    const QvString localFolder(run.Argument(3));
    const QvString bucketAndFolder(run.Argument(4));
    // The local folder and the destination text are both checked before the sign-in, so a mistyped
    // command makes no network call. Existence is tested before the folder check so that each
    // mistake gets its own message.
    if (!QvFile::FileExists(&localFolder)) {
        QvLogAndPrintError(run, QvString("ERROR: srcFolder does not exist on your local drive: %s",
                                         localFolder.GetCStr()));
        return QvUsageExit(run.console);
    }
    if (!QvFile::IsDirectory(&localFolder)) {
        QvLogAndPrintError(run, QvString("ERROR: srcFolder is on your local drive, but is not a "
                                         "folder: %s",
                                         localFolder.GetCStr()));
        return QvUsageExit(run.console);
    }
    // The search starts at index 0 and the first colon splits the text, so later colons stay in
    // the folder: "photos:2024/a:b" means bucket "photos" and folder "2024/a:b".
    const int32_t colon = bucketAndFolder.FindChar(0, ':');
    if (colon < 0) {
        QvLogAndPrintError(run, QvString("ERROR: bucketName:folder must contain a colon (:), "
                                         "this does not: %s",
                                         bucketAndFolder.GetCStr()));
        return QvCommandLineErrorExit();
    }
    const QvString bucketName = bucketAndFolder.Substring(0, colon);
    // The length asked for is more than what is left, and Substring stops at the end of the text:
    // for "photos:2024" it is 11 from position 7, where 4 remain. "photos:" gives an empty folder,
    // which passes the slash test.
    const QvString dstFolder = bucketAndFolder.Substring(colon + 1, bucketAndFolder.GetLength());
    if (dstFolder.StartsWith("/")) {
        QvLogAndPrintError(run, QvString("ERROR: the folder in bucketName:folder must NOT start "
                                         "with a slash, yours did: %s",
                                         bucketAndFolder.GetCStr()));
        return QvCommandLineErrorExit();
    }

    QvString reply;
    if (!QvHttp::R7_authorize_account(&accountId, &applicationKey, &reply, kR7ToolTimeoutMillis)) {
        QvLogAndPrintError(run, QvString("ERROR: Failed to authorize"));
        return kR7ToolFailedExit;
    }
    QvString apiUrl;
    QvString accountToken;
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "apiUrl", &apiUrl)) {
        // The answer may hold the authorization token even when apiUrl is missing, so it is
        // printed only through QvHttpJsonForLog.
        run.console.Err(
            "ERROR: Did not find apiUrl in r7_authorize_account results! JSON "
            "below:\n%s\n",
            QvHttpJsonForLog(&reply).c_str());
        return kR7ToolFailedExit;
    }
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "authorizationToken", &accountToken)) {
        run.console.Err(
            "ERROR: Did not find authorizationToken in r7_authorize_account "
            "results!  JSON below:\n%s\n",
            QvHttpJsonForLog(&reply).c_str());
        return kR7ToolFailedExit;
    }

    int64_t examined = 0;
    int64_t uploaded = 0;
    int64_t bytes = 0;
    int64_t millis = 0;
    QvString error;
    const QvString flags("s");
    // The token goes in by pointer, and the account id and key go along with it. The four counters
    // start at 0 and feed the success line only; on failure just the error text is shown.
    if (!R7_UploadFolderIntoBucket(accountId, applicationKey, apiUrl, &accountToken, bucketName,
                                   localFolder, dstFolder, &examined, flags, &uploaded, &bytes,
                                   &millis, &error)) {
        run.console.Out("ERROR: R7_UploadFolderIntoBuckets had problems, hintStr:\n%s\n",
                        error.GetCStr());
        return kR7ToolFailedExit;
    }
    const double megabytes = static_cast<double>(bytes) / 1000000.0;
    // The integer division drops the milliseconds, so 20,400 ms counts as 20 seconds, and
    // 50,000,000 bytes then give 50 / 20 * 8 = 20.000 Mbits/sec. Anything under a second becomes
    // 0, and the floor below keeps the division finite.
    double seconds = static_cast<double>(millis / 1000);
    if (seconds < 0.000001)
        seconds = 0.000001;
    const QvString success(
        QvString("SUCCESS!  Uploaded %lld/%lld files (%.3f MBytes) in %.3f seconds (%.3f "
                 "Mbits/sec)",
                 static_cast<long long>(uploaded), static_cast<long long>(examined), megabytes,
                 seconds, megabytes / seconds * 8.0));
    QvLog(&success);
    run.console.Out("%s\n", success.GetCStr());
    return 0;
}

int QvR7SortFastFlatCommand(QvUplinkRun& run) {
    // Both arguments are dereferenced directly, so they must be present by the time this command
    // runs.
    if (R7_sort_FastFlat_byEventTime(*run.Argument(1), *run.Argument(2), true)) {
        run.console.Out("Success!\n");
        return 0;
    }
    run.console.Out("Failed!  Check the qvuplink logs.\n");
    return kR7ToolFailedExit;
}

int QvR7ThreadCommand(QvUplinkRun& run) {
    const QvString instruction(run.Argument(1));
    // A missing instruction file is reported but still exits with 0, so the parent cannot detect
    // it from the exit code.
    if (!QvFile::FileExists(&instruction)) {
        QvLogAndPrintError(run, QvString("ERROR: -r7_thread instruction file does not exist: %s",
                                         instruction.GetCStr()));
        QvLogPrintf("ERROR: VERY_BAD: -r7_thread no instruction file exists here: %s",
                    instruction.GetCStr());
        return 0;
    }
    QvString result;
    bool refused = false;
    // result is printed for success and failure alike, and an ordinary failure also exits with 0.
    // Only a refusal, reported separately through refused, changes the exit code to 1.
    if (R7_ThreadFollowInstruction(instruction, &result, &refused))
        run.console.Out("SUCCESS - the -r7_thread instruction succeeded: %s\n", result.GetCStr());
    else
        run.console.Out("FAILED - the -r7_thread thread instruction failed, see logs, also: %s\n",
                        result.GetCStr());
    if (refused) {
        // Files outside the worker's folder, or over its own input: the exit
        // says so too (the parent may have no results file to read).
        QvLogAndPrintError(run, QvString("ERROR: -r7_thread refused instruction file %s: it names "
                                         "a file outside its folder or over its input, see logs",
                                         instruction.GetCStr()));
        return 1;
    }
    return 0;
}
