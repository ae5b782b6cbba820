// The engine's bucket-tool options that work on bucket folders: the sync,
// the four listings, the purges and the deletion of a listed set.
#include <cstdlib>

#include "bucket/qvr7commands.h"
#include "bucket/qvr7commandsupport.h"
#include "bucket/qvr7delete.h"
#include "bucket/qvr7drivers.h"
#include "bucket/qvr7enrich.h"
#include "bucket/qvr7flags.h"
#include "bucket/qvr7listing.h"
#include "bucket/qvr7say.h"
#include "bucket/qvr7sync.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr int kToolTimeoutMillis = 60000;
// Four minutes against one: only the sign-in of QvR7DeleteListedCommand waits this long. The other
// sign-ins here and the sync's bucket listing use the shorter limit.
constexpr int kLongToolTimeoutMillis = 240000;

// The sync's bucket: found, or made with "m" (not in a dry run). false with
// the exit code when there is none to sync into.
bool FindOrMakeSyncBucket(QvUplinkRun& run, const QvString& flags, const QvString& apiUrl,
                          const QvString& accountId, const QvString& token,
                          const QvString& bucketName, QvString* bucketId, int* exitCode) {
    *exitCode = 1;
    // The exit code is already 1 at this point, so the returns of false below need not set one.
    // After true the caller goes on without reading it.
    QvString reply;
    if (!QvHttp::R7_list_buckets(&apiUrl, &accountId, &token, &reply, kToolTimeoutMillis)) {
        QvLogAndPrintError(run, QvString("ERROR: fetch of url failed: %s", apiUrl.GetCStr()));
        return true;  // goes on without an id, refused by the caller's check
    }
    QvStringVector buckets;
    // A false result and an empty list are treated alike: both count as "no such bucket" and fall
    // through to the creation steps. Of several snippets the first is used.
    if (QvFile::GetBucketSnippetsByName(&reply, bucketName.GetCStr(), &buckets) &&
        buckets.GetCount() > 0) {
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(buckets.GetAt(0), "bucketId", bucketId)) {
            QvLogAndPrintError(run, QvString("ERROR: GetUniqueStrAttrFromJsonSnippet failed on "
                                             "existingBucket Json snippet: %s",
                                             buckets.GetAt(0)->GetCStr()));
            return false;
        }
        return true;
    }
    // The test for "m" comes before the one for "n", so a dry run without "m" ends with this error
    // and only a dry run with "m" gets the warning further down.
    if (!R7_FlagsHave(flags, 'm')) {
        QvR7LogAndPrint(run, QvString("ERROR: Bucket name=%s did not exist.  Use \"-m\" flag to "
                                      "make the bucket when needed.",
                                      bucketName.GetCStr()));
        return false;
    }
    R7_Say(flags, QvString("Bucket \"%s\" did not exist, so we will now try to create it.",
                           bucketName.GetCStr()));
    // A dry run has to stop before R7_create_bucket, which would change the account. Without a
    // bucket there is no id either, so the sync could not go on to show what it would upload.
    if (R7_FlagsHave(flags, 'n')) {
        const QvString warning(
            QvString("WARNING: DRY RUN cannot continue because bucket \"%s\"\n"
                     "        does not exist.  The command you typed would create the bucket "
                     "and\n"
                     "        upload all the files from the src folder.  Create the bucket to "
                     "see\n"
                     "        further results of the DRYRUN.  Exiting...\n",
                     bucketName.GetCStr()));
        QvLog(&warning);
        run.console.Out("%s", warning.GetCStr());
        return false;
    }
    // In this function "p" counts only at creation: a bucket that was found has already been
    // returned with its type left alone. Without "p" the new bucket is private.
    const char* type = R7_FlagsHave(flags, 'p') ? "allPublic" : "allPrivate";
    // Creation may take 300000 milliseconds, five minutes, where the listing above had one. The
    // same reply string is used again, so the code below reads the answer to the creation and not
    // the listing.
    if (!QvHttp::R7_create_bucket(&apiUrl, &accountId, &token, &bucketName, type, &reply, 300000)) {
        QvR7LogAndPrint(run, QvString("ERROR: Bucket name=%s did not exist in this account and we "
                                      "failed to create it, resultJson=\n%s",
                                      bucketName.GetCStr(), QvHttpJsonForLog(&reply).c_str()));
        return false;
    }
    R7_Say(flags,
           QvString("Successfully created bucket name=%s in this account.", bucketName.GetCStr()));
    // The id is taken from the creation reply, which saves a second listing. If it cannot be read
    // the function fails although the bucket has been made, and nothing here removes that bucket.
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "bucketId", bucketId)) {
        QvLogAndPrintError(run, QvString("ERROR: GetUniqueStrAttrFromJsonSnippet failed on "
                                         "newBucketCreated Json snippet: %s",
                                         QvHttpJsonForLog(&reply).c_str()));
        return false;
    }
    return true;
}

}  // namespace

// Arguments in order: flags, account id, application key, source folder, bucket with folder. Each
// step fills what the next one needs: the split gives bucketName and folder, the sign-in apiUrl
// and token, the bucket step bucketId, and the sync takes them all. The argument checks come first
// so that a mistyped command ends before the sign-in.
int QvR7SyncCommand(QvUplinkRun& run) {
    // It needs a name although nothing below mentions it: an unnamed temporary would be destroyed
    // at the end of this statement. As the first local it is destroyed last, whichever return is
    // taken.
    QvR7ToolConsole console(run);
    // The count is checked twice: here for one argument, because the flags are read next, and
    // further down for all five, so that "-h" by itself still reaches the tutorial.
    if (run.ArgumentCount() < 1) {
        const QvString message(
            QvString("ERROR: not enough command line args for: %s", run.option.GetCStr()));
        QvLogAndPrintError(run, message);
        return QvUsageExit(run.console);
    }
    const QvString flags(run.Argument(1));
    if (!flags.StartsWith("-")) {
        QvLogAndPrintError(run, QvString("ERROR: <-FLAGS> must start with a dash (-), this does "
                                         "not: %s",
                                         flags.GetCStr()));
        PrintR7SyncTutorial(run.console);
        return 1;
    }
    // Asking for help returns 1, like a mistyped command, so a calling script does not see the
    // zero of a finished sync.
    if (R7_FlagsHave(flags, 'h')) {
        PrintR7SyncTutorial(run.console);
        return 1;
    }
    if (run.ArgumentCount() < 5) {
        QvLogAndPrintError(
            run, QvString("ERROR: not enough command line args for: %s", run.option.GetCStr()));
        PrintR7SyncTutorial(run.console);
        return 1;
    }
    const QvString accountId(run.Argument(2));
    const QvString applicationKey(run.Argument(3));
    const QvString sourceFolder(run.Argument(4));
    QvString bucketName, folder, apiUrl, token, bucketId;
    // Filled by whichever helper below returns false, and then returned unchanged. A new step in
    // this chain must set it before failing, or the command would report 0.
    int exitCode = 0;
    if (!QvR7SplitBucketFolder(run, *run.Argument(5), {true, true}, &bucketName, &folder,
                               &exitCode))
        return exitCode;
    if (!QvR7SignIn(run, accountId, applicationKey, kToolTimeoutMillis,
                    {"ERROR: Failed to authorize"}, &apiUrl, &token, &exitCode))
        return exitCode;
    if (!FindOrMakeSyncBucket(run, flags, apiUrl, accountId, token, bucketName, &bucketId,
                              &exitCode))
        return exitCode;
    // This also catches a bucket list that could not be fetched: FindOrMakeSyncBucket then
    // returned true with bucketId still empty. An id of any length other than 24 is refused here
    // too, before the sync starts.
    if (bucketId.GetLength() != 24) {
        QvLogAndPrintError(run, QvString("ERROR: we do not have a valid bucketId, so we must "
                                         "exit.  Check the logs."));
        return 1;
    }
    R7_Say(flags, QvString("Starting r7_sync from local folder=%s, to R7 bucketId=%s, "
                           "bucketName=%s, subFolder=%s",
                           sourceFolder.GetCStr(), bucketId.GetCStr(), bucketName.GetCStr(),
                           folder.GetCStr()));
    int64_t scheduled = 0, uploaded = 0, bytes = 0, millis = 0;
    QvString hint;
    // The flags are handed on whole: with an existing bucket this command does not test "n"
    // itself, so a dry run depends on the sync honouring it. The last five arguments are results;
    // the counts feed the summary and hint is read only on failure.
    if (!R7_SyncFolderIntoBucket(accountId, applicationKey, apiUrl, token, flags, run.programPath,
                                 sourceFolder, bucketName, bucketId, folder, &scheduled, &uploaded,
                                 &bytes, &millis, &hint)) {
        run.console.Out("ERROR: R7_SyncFolderIntoBucket had problems, hintStr:\n%s\n",
                        hint.GetCStr());
        return kR7ToolFailedExit;
    }
    // The integer division drops the part of a second: 4900 milliseconds become 4000, so 50000000
    // bytes count as 50 MBytes in 4 seconds, or 100 Mbits/sec. A run under one second is passed as
    // 0, and the speed is divided by what comes back, so that must not be zero.
    const double seconds = QvR7Seconds(millis / 1000 * 1000, 0.000001);
    const double megabytes = static_cast<double>(bytes) / 1000000.0;
    if (uploaded > 0)
        R7_Say(flags, QvString("SUCCESS! Uploaded %lld/%lld files (%.3f MBytes) in %.3f seconds "
                               "(%.3f Mbits/sec)",
                               static_cast<long long>(uploaded), static_cast<long long>(scheduled),
                               megabytes, seconds, megabytes / seconds * 8.0));
    else
        R7_Say(flags, QvString("SUCCESS! No files needed to be uploaded.  This took %.3f seconds.",
                               seconds));
    return 0;
}

// Two independent parts of the option's name give the four listings: "_of_all_files" chooses
// between all and current files, and "_verbose_" adds a second pass over the simple listing.
// Arguments in order: flags, account id, application key, bucket with folder, output file.
int QvR7FastFlatListingCommand(QvUplinkRun& run) {
    QvR7ToolConsole console(run);
    const bool allFiles = run.option.Find(0, "_of_all_files") >= 0;
    const bool verbose = run.option.Find(0, "_verbose_") >= 0;
    const QvString flags(run.Argument(1));
    const QvString accountId(run.Argument(2));
    const QvString applicationKey(run.Argument(3));
    const QvString output(run.Argument(5));
    // Taken before the destination is looked at, so the time reported at the end covers the
    // sign-in and the bucket lookup as well as the listing.
    const int64_t start = GetCurrentGmtMillis();
    QvFileInfo facts;
    // The run goes on only if the destination is missing. kRead means that something is already
    // there and kUnreadable that this cannot be told; both end the command before the sign-in, so
    // an existing file is not overwritten.
    const QvReadOutcome look = QvReadFacts(output.GetCStr(), &facts);
    if (look == QvReadOutcome::kRead) {
        QvLogAndPrintError(run, QvString("ERROR: -r7_get_fastflat_of_%s_files error dest file "
                                         "already exists so exiting: %s",
                                         allFiles ? "all" : "current", output.GetCStr()));
        return 1;
    }
    if (look == QvReadOutcome::kUnreadable) {
        QvLogAndPrintError(run, QvString("ERROR: -r7_get_fastflat_of_%s_files could not look at "
                                         "dest file so exiting: %s",
                                         allFiles ? "all" : "current", output.GetCStr()));
        return 1;
    }
    QvString bucketName, folder, apiUrl, token, bucketId;
    int exitCode = 0;
    // The || chain fixes the order and stops at the first failure: the lookup needs the bucketName
    // of the split and the apiUrl and token of the sign-in.
    if (!QvR7SplitBucketFolder(run, *run.Argument(4), {}, &bucketName, &folder, &exitCode) ||
        !QvR7SignIn(run, accountId, applicationKey, kToolTimeoutMillis, {}, &apiUrl, &token,
                    &exitCode) ||
        !QvR7LookUpBucket(run, apiUrl, accountId, token, bucketName,
                          allFiles ? "ERROR: failed to authorize" : "ERROR: failed to list buckets",
                          &bucketId, &exitCode))
        return exitCode;

    // A simple run lists straight into the output path. A verbose run needs the simple listing
    // only as input for its second pass, so it goes to a temporary name and the output path stays
    // unused until then.
    QvString listing(&output);
    if (verbose)
        QvFile::ComposeUniqueTempFileName(&listing, "qvt", ".dat");
    int64_t lines = 0;
    int64_t millis = 0;
    const bool listed = allFiles ? R7_Get_FastFlat_ofAllFiles(apiUrl, bucketId, token, listing,
                                                              folder, &lines, &millis)
                                 : R7_Get_FastFlat_ofCurrentFiles(apiUrl, bucketId, token, listing,
                                                                  folder, &lines, &millis, nullptr);
    // Only a verbose run has a temporary to remove. In a simple run listing is the path the user
    // gave, and this branch does not delete it.
    if (!listed) {
        QvLogAndPrintError(run, QvString("ERROR: In main %s %s failed on %s", run.option.GetCStr(),
                                         allFiles ? "R7_Get_FastFlat_ofAllFiles"
                                                  : "R7_Get_FastFlat_ofCurrentFiles",
                                         folder.GetCStr()));
        if (verbose)
            QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
        return kR7ToolFailedExit;
    }
    QvLogPrintf(
        "Done creating most simple tmp fastflat file, contains %lld lines and took %lld "
        "milliseconds to produce.  FileName=%s",
        static_cast<long long>(lines), static_cast<long long>(millis), listing.GetCStr());
    // The rate at the end is this count divided by the seconds. A simple run keeps the number of
    // lines listed, so 5000 lines in 2.5 seconds give 2000 lines/sec; a verbose run lets the
    // second pass fill it.
    int64_t written = lines;
    if (verbose) {
        QvR7Credentials credentials{QvString(&accountId), QvString(&applicationKey)};
        int64_t verboseMillis = 0;
        const bool produced = R7_ProduceVerbose_FastFlat_FromSimple_FastFlat(
            apiUrl, flags, bucketId, token, run.programPath, listing, lines, output, &written,
            &verboseMillis, &credentials);
        // Removed before the result is tested, so that success and failure share the one clean-up.
        // The simple listing is not read again after this.
        QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
        if (!produced) {
            QvLog("ERROR: R7_ProduceVerbose_FastFlat_FromSimple_FastFlat failed, check logs.");
            return 1;
        }
        // A verbose listing of no line leaves no file: an empty one stands
        // for it. One that could not be looked at is never emptied.
        const QvReadOutcome made = QvReadFacts(output.GetCStr(), &facts);
        // The order of the tests matters: an unreadable file makes the condition true before the
        // write can be reached, and a file that is there makes it false without writing. Only a
        // missing one is created, with zero bytes.
        if (made == QvReadOutcome::kUnreadable ||
            (made == QvReadOutcome::kMissing &&
             !QvFile::WriteFileToDisk(output.GetCStr(), "", 0))) {
            QvLogAndPrintError(run,
                               QvString("ERROR: could not look at or write the result file: %s",
                                        output.GetCStr()));
            return 1;
        }
    }
    const int64_t size = QvFile::GetFileSizeInBytes(&output);
    const double seconds = QvR7Seconds(GetCurrentGmtMillis() - start, 0.0000001);
    QvR7LogAndPrint(run, QvString("Done.  Result file is %lld lines long (%lld bytes = %.3f "
                                  "MBytes) and took %.3f seconds (%.3f lines/sec) ResultFile=%s",
                                  static_cast<long long>(lines), static_cast<long long>(size),
                                  static_cast<double>(size) / 1000000.0, seconds,
                                  static_cast<double>(written) / seconds, output.GetCStr()));
    return 0;
}

int QvR7PurgeCommand(QvUplinkRun& run) {
    QvR7ToolConsole console(run);
    // Any option text other than this exact one makes the command delete all files under the
    // folder, so a new or renamed option must not be routed here without a change to this test.
    const bool hiddenOnly = run.option.Equals("-r7_purge_hidden_files");
    const QvString accountId(run.Argument(1));
    const QvString applicationKey(run.Argument(2));
    QvString bucketName, folder, apiUrl, token, bucketId;
    int exitCode = 0;
    if (!QvR7SplitBucketFolder(run, *run.Argument(3), {true, true}, &bucketName, &folder,
                               &exitCode) ||
        !QvR7SignIn(run, accountId, applicationKey, kToolTimeoutMillis, {}, &apiUrl, &token,
                    &exitCode) ||
        !QvR7LookUpBucket(run, apiUrl, accountId, token, bucketName, "ERROR: list_buckets failed",
                          &bucketId, &exitCode))
        return exitCode;
    QvString listing;
    QvFile::ComposeUniqueTempFileName(&listing, "qvt", ".dat");
    // The slash ends the folder name: "photos" becomes "photos/", which a name like
    // "photos2/a.jpg" does not begin with. An empty folder stays empty instead of becoming "/",
    // and then the purge covers the whole bucket.
    QvString prefix(&folder);
    if (!prefix.IsEmpty())
        prefix.Append("/");
    int64_t lines = 0;
    int64_t listMillis = 0;
    // The hidden-only purge starts from the list of all files too; picking out the hidden ones is
    // left to the deletion function. A failed listing ends the command before anything is deleted.
    if (!R7_Get_FastFlat_ofAllFiles(apiUrl, bucketId, token, listing, prefix, &lines,
                                    &listMillis)) {
        QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
        QvLogAndPrintError(
            run, QvString("ERROR: R7_Get_FastFlat_ofAllFiles failed on %s", run.ArgumentText(3)));
        return kR7ToolFailedExit;
    }
    QvLogPrintf(
        "Done completing all fastflat file, contains %lld lines and took %lld "
        "milliseconds to do.  Now beginning to delete %s files.",
        static_cast<long long>(lines), static_cast<long long>(listMillis),
        hiddenOnly ? "hidden" : "all");
    // The purge takes no flags from the command line. This fixed value goes to both deletion
    // functions, where QvR7DeleteListedCommand passes an empty string.
    const QvString flags("-z");
    int64_t read = 0, deleted = 0, millis = 0;
    QvString hint;
    const bool done = hiddenOnly
                          ? R7_DeleteHiddenFilesIn_fastflat_list(apiUrl, token, listing, &read,
                                                                 &deleted, &millis, flags, &hint)
                          : R7_DeleteFilesIn_fastflat_list(apiUrl, token, listing, &read, &deleted,
                                                           &millis, flags, &hint);
    // The list has served its purpose whether or not the deletion worked, so it is removed before
    // the result is tested.
    QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
    if (!done) {
        if (hiddenOnly)
            run.console.Out(
                "ERROR: R7_DeleteHiddenFilesIn_fastflat_list had problems, hintStr: "
                "%s\n",
                hint.GetCStr());
        else
            run.console.Out("ERROR: R7_DeleteFilesIn_fastflat_list had problems, hintStr:\n%s\n",
                            hint.GetCStr());
        return kR7ToolFailedExit;
    }
    // For example, 1500 files deleted in 3000 milliseconds are reported as 3.000 seconds and
    // 500.000 files per second.
    const double seconds = QvR7Seconds(millis, 0.0000001);
    QvR7LogAndPrint(run, QvString("SUCCESS!  Deleted %lld %sfiles in %.3f seconds (%.3f files per "
                                  "second)",
                                  static_cast<long long>(deleted), hiddenOnly ? "hidden " : "",
                                  seconds, static_cast<double>(deleted) / seconds));
    return 0;
}

// Deletes what a listing supplied by the user names, with no bucket argument and no bucket lookup.
// The list is the user's own file, so unlike the purge's temporary it is left in place afterwards.
int QvR7DeleteListedCommand(QvUplinkRun& run) {
    QvR7ToolConsole console(run);
    const QvString accountId(run.Argument(1));
    const QvString applicationKey(run.Argument(2));
    const QvString list(run.Argument(3));
    QvString problem;
    // At most one of the two problems is recorded, and an empty problem means that the path can be
    // used. Both are found before the sign-in, so a wrong path costs no network call.
    if (!QvFile::FileExists(&list))
        problem.Format("ERROR: fastflat_fileName does not exist on your local drive: %s",
                       list.GetCStr());
    else if (QvFile::IsDirectory(&list))
        problem.Format("ERROR: fastflat_fileName is on your local drive, but it is a folder: %s",
                       list.GetCStr());
    if (!problem.IsEmpty()) {
        QvLog(&problem);
        run.console.Out("\n%s\n\n", problem.GetCStr());
        return QvUsageExit(run.console);
    }
    QvString apiUrl, token;
    int exitCode = 0;
    if (!QvR7SignIn(run, accountId, applicationKey, kLongToolTimeoutMillis, {}, &apiUrl, &token,
                    &exitCode))
        return exitCode;
    int64_t read = 0, deleted = 0, millis = 0;
    QvString hint;
    // hint is printed only on failure. On success read and deleted both go into the summary, so a
    // list that was not deleted in full shows up as, say, 90/100.
    if (!R7_DeleteFilesIn_fastflat_list(apiUrl, token, list, &read, &deleted, &millis, QvString(""),
                                        &hint)) {
        run.console.Out("ERROR: R7_DeleteFilesIn_fastflat_list had problems, hintStr:\n%s\n",
                        hint.GetCStr());
        return kR7ToolFailedExit;
    }
    const double seconds = QvR7Seconds(millis, 0.0000001);
    QvR7LogAndPrint(run, QvString("SUCCESS!  Deleted %lld/%lld files in flatfast in %.3f seconds "
                                  "(%.3f files per second)",
                                  static_cast<long long>(deleted), static_cast<long long>(read),
                                  seconds, static_cast<double>(deleted) / seconds));
    return 0;
}
