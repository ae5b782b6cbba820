/*
 * Makes one folder of a bucket follow a local folder in a single run. The bucket's current files
 * are first listed into a temporary file. An empty listing leads to one push of the whole folder;
 * otherwise Compare loads the listing into a hash, walks the local folder against it to get an
 * upload list, and sends that list in this process or through worker processes. Files gone locally
 * are hidden only after the uploads succeeded, so a failed upload leaves them current, and flag
 * "x" adds a last sweep. The phases share one Sync object, which carries the arguments, the
 * account token, the caller's counters and the hint.
 */
#include "bucket/qvr7sync.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bucket/qvfastflat.h"
#include "bucket/qvr7delete.h"
#include "bucket/qvr7drivers.h"
#include "bucket/qvr7enrich.h"
#include "bucket/qvr7flags.h"
#include "bucket/qvr7folders.h"
#include "bucket/qvr7hide.h"
#include "bucket/qvr7listing.h"
#include "bucket/qvr7say.h"
#include "bucket/qvr7upload.h"
#include "bucket/qvr7workers.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "runtime/qvconsole.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Leads most messages and the hint; the integration test matches it in texts such as
// "R7_SyncFolderIntoBucket, got 3 uploadUrls".
constexpr char kName[] = "R7_SyncFolderIntoBucket";
// Caps the hash size and keeps the cast to int32_t in Compare in range: 3,000 lines ask for 6,000
// buckets, 5,000,000 lines or more ask for 10,000,000.
constexpr int64_t kMaxHashBuckets = 10000000;
// A worker is given ten minutes, two seconds a file, and a second for every
// 100,000 bytes of its share before it is taken for hung.
constexpr int64_t kWorkerBytesPerSecond = 100000;

// Everything one run needs, so the phases read as steps.
struct Sync {
    // The reference members refer to the arguments of R7_SyncFolderIntoBucket, so a Sync must not
    // outlive that call.
    const QvString& accountId;
    const QvString& applicationKey;
    const QvString& apiUrl;
    // A copy of its own, because the clean push and the single-process upload take it by non-const
    // pointer and may replace it; later phases must read it from here.
    QvString token;
    const QvString& flags;
    const QvString& programPath;
    QvString source;  // without a trailing separator
    const QvString& bucketName;
    const QvString& bucketId;
    const QvString& dstFolder;
    // The caller's counters, which start at 0; the worker path adds to them instead of setting
    // them.
    int64_t* scheduled;
    int64_t* uploaded;
    int64_t* bytes;
    QvString* hint;
    int64_t start = 0;

    // Logs, prints with "v", and keeps the text as the hint of a failure.
    bool Fail(const QvString& text) {
        // The result is false every time, so that a failing step can end with "return
        // s.Fail(...)".
        R7_Say(flags, text);
        hint->Set(&text);
        return false;
    }
    // The listings' name prefix: the destination folder and "/".
    QvString Prefix() const {
        // "pics" becomes "pics/", which keeps a neighbour such as "pics2/a.txt" out of the
        // listing. An empty destination stays empty and so covers the whole bucket.
        QvString prefix(&dstFolder);
        if (!prefix.IsEmpty())
            prefix.Append("/");
        return prefix;
    }
};

// The caller has to delete whatever gets written under the returned name.
QvString TempName(const char* prefix) {
    QvString name;
    QvFile::ComposeUniqueTempFileName(&name, prefix, ".dat");
    return name;
}

void DeleteNames(const QvStringVector& names) {
    // A file that cannot be deleted does not stop the loop, so the names after it still get their
    // turn.
    for (int32_t i = 0; i < names.GetCount(); ++i)
        QvBestEffort(QvFile::ForceDeleteFile(names.GetAt(i)->GetCStr()),
                     "clean-up of our temporary");
}

void WriteLegend(const Sync& s, const QvString& listing, int64_t lines) {
    // The line of 74 dashes is a temporary std::string; it lives until the end of this whole
    // statement, long enough for the format call to read it.
    R7_Say(
        s.flags,
        QvString("Produced _fastflat_ file from R7 bucket, it has %lld valid lines,\n"
                 "fileName=%s\n\n"
                 "Below here, the first letter of the line matters:\n"
                 "  + means the file was transmitted to R7\n"
                 "  = means the file's lastModified time was equal so it was NOT "
                 "transmitted\n"
                 "  - means the file was hidden in R7 because it was not in the local dir\n"
                 "  x means the file was permanently deleted in R7 (caller specified -x)\n"
                 "%s",
                 static_cast<long long>(lines), listing.GetCStr(), std::string(74, '-').c_str()));
}

// Fills a destination whose listing had no lines. The listing is of no more use and goes first;
// *millis receives the time the upload reports, not that of the whole run.
bool CleanPush(Sync& s, const QvString& listing, int64_t* millis) {
    QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
    R7_Say(s.flags, QvString("%s- destination had zero files in it, so pushing entire clean "
                             "copy.",
                             kName));
    QvString error;
    if (!R7_UploadFolderIntoBucket(s.accountId, s.applicationKey, s.apiUrl, &s.token, s.bucketName,
                                   s.source, s.dstFolder, s.scheduled, s.flags, s.uploaded, s.bytes,
                                   millis, &error)) {
        // Does not go through Fail, because this text is written to the console whatever the flags
        // say.
        const QvString text(
            QvString("ERROR: %s - destination had zero files in it, FAILED clean "
                     "copy push.",
                     kName));
        s.hint->Set(&text);
        QvLog(&text);
        R7_Console().Out("\n%s\n", text.GetCStr());
        return false;
    }
    R7_Say(s.flags, QvString("%s - Clean push worked", kName));
    if (R7_FlagsHave(s.flags, 'x'))
        R7_Say(s.flags, QvString("eXciting mode final sweep to remove hidden versions not "
                                 "required because clean push."));
    return true;
}

// Whether the list at path is missing or was seen empty: the only answers
// on which a list that could not be read is taken to hold nothing.
bool MissingOrSeenEmpty(const QvString& path) {
    int64_t size = 0;
    // A size above 0 or an unreadable file gives false, and both callers then fail the sync
    // instead of acting on a list they could not read.
    const QvReadOutcome look = QvReadFileSize(path.GetCStr(), &size);
    return look == QvReadOutcome::kMissing || (look == QvReadOutcome::kRead && size == 0);
}

// The bytes a share's lines name.
int64_t ShareBytes(const QvString& share) {
    // The sum serves only the workers' time limit. A negative size counts as 0, so it cannot take
    // away time earned by other lines.
    int64_t bytes = 0;
    QvString error;
    R7_ForEachParsedFastFlatLine(share, &error, [&](const QvFastFlatFields& f) {
        bytes += std::max<int64_t>(0, f.numFileBytes.ToInt64(0));
        return true;
    });
    return bytes;
}

// Uploads the list in n workers; the counters grow by what they report.
bool TransmitInWorkers(Sync& s, const QvString& uploadList, int n) {
    const int64_t counted = QvFastFileReader::CountLinesInFile(uploadList.GetCStr());
    if (counted < 0 && !MissingOrSeenEmpty(uploadList)) {
        // A list that is there but cannot be read is no empty list.
        QvBestEffort(QvFile::ForceDeleteFile(uploadList.GetCStr()), "clean-up of our temporary");
        return s.Fail(
            QvString("ERROR: %s could not read the upload list to count its lines", kName));
    }
    // A negative count gets this far only for a list that is missing or empty, and then stands for
    // no lines.
    const int64_t lines = std::max<int64_t>(0, counted);
    // No worker starts without a line to send: flag "t8" with three files to upload gives three
    // workers.
    if (n > lines)
        n = static_cast<int>(lines);
    // The caller passes at least 2, so this is reached only when there are no lines. That is a
    // success, and the caller goes on to hide what is gone locally.
    if (n <= 0) {
        QvBestEffort(QvFile::ForceDeleteFile(uploadList.GetCStr()), "clean-up of our temporary");
        return true;
    }
    QvStringVector shares, instructions, results;
    R7_GenerateVecOfTmpFileNames(n, &shares, "qvu", ".dat");
    // The count is checked first, so the division runs only when there is one file name for each
    // share.
    if (shares.GetCount() != n ||
        !R7_Divide_FastFlat_IntoMultipleFiles(uploadList, n, shares, lines, s.flags)) {
        DeleteNames(shares);
        QvBestEffort(QvFile::ForceDeleteFile(uploadList.GetCStr()), "clean-up of our temporary");
        return s.Fail(
            QvString("ERROR: %s failed, R7_Divid_fastFlat_intoMultiple returned false", kName));
    }
    // The shares now hold the lines, so the undivided list can go before any worker starts.
    QvBestEffort(QvFile::ForceDeleteFile(uploadList.GetCStr()), "clean-up of our temporary");
    R7_GenerateVecOfTmpFileNames(n, &instructions, "qvi", ".jsn");
    R7_GenerateVecOfTmpFileNames(n, &results, "qvr", ".jsn");
    // Captures the three vectors by reference and deletes the names they hold at the time of the
    // call. Every return from here on must call it first, and not before the workers are finished
    // or ended, since they work from these files.
    auto cleanUp = [&] {
        DeleteNames(instructions);
        DeleteNames(shares);
        DeleteNames(results);
    };
    // The loops below index both vectors up to n - 1, so a shorter one has to stop the run here.
    if (instructions.GetCount() != n || results.GetCount() != n) {
        cleanUp();
        return s.Fail(QvString("ERROR: %s could not name the workers' files", kName));
    }
    QvStringVector urls, uploadTokens;
    if (!R7_GetManyUploadUrlsAndAuthTokens(s.apiUrl, s.bucketId, s.token, &urls, &uploadTokens,
                                           n)) {
        cleanUp();
        return s.Fail(
            QvString("ERROR: %s, R7_GetManyUploadUrlsAndAuthTokens returned false, "
                     "bailing",
                     kName));
    }
    R7_Say(s.flags, QvString("%s, got %d uploadUrls, see below:\n", kName, n));
    for (int i = 0; i < n; ++i)
        R7_Say(s.flags, QvString("  %d %s", i, urls.GetAt(i)->GetCStr()));

    // One start time serves all the workers' instructions and the duration reported at the end.
    const int64_t phaseStart = GetCurrentGmtMillis();
    QvString gmtStarted, localStarted;
    GmtMillisToDateTimeStr(&gmtStarted, phaseStart);
    GmtMillisToDateTimeStr(&localStarted, GmtMillisToLocalMillis(phaseStart));
    // Sized once and never grown, so the addresses of processId handed out below stay valid. Index
    // i ties together a worker, its share, its instruction file, its upload URL and its results
    // file.
    std::vector<QvR7Worker> workers(static_cast<size_t>(n));
    int64_t largestShare = 0;
    // Adds the whole remainder to the even part, to cover a share that takes all of it: 10 lines
    // in 4 shares give 2 + 2 = 4.
    int64_t linesPerShare = lines / n + lines % n;
    for (int i = 0; i < n; ++i) {
        largestShare = std::max(largestShare, ShareBytes(*shares.GetAt(i)));
        // These keys are all the worker is told, as its command gets only the name of this file.
        // They include the account token and the application key, one more reason why cleanUp must
        // remove the file on every path.
        const QvR7Instruction keys{
            {"which_thread", std::to_string(i)},
            {"instruction_num", "000"},
            {"instruction", kR7InstructionTransmit},
            {"flag_options", s.flags.GetCStr()},
            {"bucket_id", s.bucketId.GetCStr()},
            {"bucket_name", s.bucketName.GetCStr()},
            {"r7_base_api_url", s.apiUrl.GetCStr()},
            {"gmt_started", gmtStarted.GetCStr()},
            {"localtime_started", localStarted.GetCStr()},
            {"r7_acct_authorization_token", s.token.GetCStr()},
            {"r7_hex_acct_id", s.accountId.GetCStr()},
            {"r7_application_key", s.applicationKey.GetCStr()},
            {"upload_url", urls.GetAt(i)->GetCStr()},
            {"upload_auth_token", uploadTokens.GetAt(i)->GetCStr()},
            {"local_src_folder_name", s.source.GetCStr()},
            {"r7_dst_folder_name", s.dstFolder.GetCStr()},
            {"my_json_in_file", instructions.GetAt(i)->GetCStr()},
            {"src_file", shares.GetAt(i)->GetCStr()},
            {"dst_file", "none"},
            {"results_file", results.GetAt(i)->GetCStr()},
        };
        if (!R7_WriteInstructionFile(*instructions.GetAt(i), keys)) {
            // Workers 0 to i - 1 are already running on files that cleanUp is about to delete, so
            // they are ended first. If the file for worker 2 cannot be written, workers 0 and 1
            // are ended.
            for (int j = 0; j < i; ++j)
                QvSystem::EndWatchedProgram(workers[static_cast<size_t>(j)].processId);
            cleanUp();
            return s.Fail(QvString("ERROR: %s_B failed, could not write instr file to disk=%s",
                                   kName, instructions.GetAt(i)->GetCStr()));
        }
        // Nothing is checked here; whether a worker did its share is judged later from its results
        // file.
        R7_LaunchThreadOnInstructionFile(s.programPath, *instructions.GetAt(i),
                                         &workers[static_cast<size_t>(i)].processId);
    }
    // One limit holds for all the workers, made from the highest line count and the largest share
    // in bytes. The division drops its remainder before the multiplication: 250,000 bytes add
    // 2,000 milliseconds, and fewer than 100,000 add none.
    R7_WaitForWorkers(
        kName, s.flags, results, &workers,
        R7_WorkerTimeoutMillis(linesPerShare) + largestShare / kWorkerBytesPerSecond * 1000);
    R7_Say(s.flags, QvString("%s - all threaded results are in.", kName));

    QvString failed;
    QvString text, value;
    // Goes on after a failed worker, so that the uploads of the others still reach the counters.
    // With several failures the last one read supplies the hint.
    for (int i = 0; i < n; ++i) {
        QvString problem;
        if (!R7_ReadWorkerResult(kName, i, *results.GetAt(i),
                                 workers[static_cast<size_t>(i)].givenUp, &text, &problem)) {
            R7_Say(s.flags, problem);
            failed.Set(&problem);
            continue;
        }
        // A missing line count is only logged; the worker still counts as successful.
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&text, "num_lines_in_dst_file", &value))
            QvLogPrintf(
                "ERROR: %s had success result from thread %d, but \"num_lines_in_dst_file\": was "
                "missing, resultFileContents=%s",
                kName, i, text.GetCStr());
        // When this count or the next is absent from the results, its counter stays as it was.
        if (QvFile::GetUniqueStrAttrFromJsonSnippet(&text, "num_files_uploaded", &value))
            *s.uploaded += value.ToInt64(0);
        if (QvFile::GetUniqueStrAttrFromJsonSnippet(&text, "num_bytes_uploaded", &value))
            *s.bytes += value.ToInt64(0);
    }
    // Has to wait until the loop above has read all the results files.
    cleanUp();
    if (!failed.IsEmpty()) {
        s.hint->Set(&failed);
        QvLogPrintf(
            "ERROR: %s - Multi-thread path failed, numThreads=%d, a worker did not "
            "finish its share",
            kName, n);
        return false;
    }
    // The duration is taken as an absolute value, so a clock set back during the uploads does not
    // give a negative number.
    R7_Say(
        s.flags,
        QvString("%s - Multi-thread path successful, numThreads=%d, "
                 "numMillisUploadingFiles=%lld",
                 kName, n, static_cast<long long>(std::llabs(GetCurrentGmtMillis() - phaseStart))));
    return true;
}

// Comes last because it works on what the run has hidden. It needs a new listing: the one Compare
// used was made before the uploads and hides, and is deleted by now.
bool FinalSweep(Sync& s) {
    R7_Say(s.flags, QvString("eXciting mode final sweep to remove hidden versions"));
    const QvString listing = TempName("qvt");
    int64_t lines = 0;
    int64_t listMillis = 0;
    if (!R7_Get_FastFlat_ofAllFiles(s.apiUrl, s.bucketId, s.token, listing, s.Prefix(), &lines,
                                    &listMillis)) {
        QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
        return s.Fail(QvString("ERROR: In %s final_sweep - R7_Get_FastFlat_ofAllFiles failed on %s",
                               kName, s.dstFolder.GetCStr()));
    }
    R7_Say(s.flags, QvString("Done creating tmp fastflat file, contains %lld lines and took %lld "
                             "milliseconds to do.  Now beginning to delete hidden files.",
                             static_cast<long long>(lines), static_cast<long long>(listMillis)));
    int64_t read = 0;
    int64_t deleted = 0;
    int64_t millis = 0;
    QvString sweepHint;
    // The result is kept in a variable so that the listing is deleted on success and failure
    // alike.
    const bool swept = R7_DeleteHiddenFilesIn_fastflat_list(s.apiUrl, s.token, listing, &read,
                                                            &deleted, &millis, s.flags, &sweepHint);
    QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
    if (!swept)
        return s.Fail(
            QvString("ERROR: %s final_sweep - R7_DeleteHiddenFilesIn_fastflat_list "
                     "failed with hint: %s",
                     kName, sweepHint.GetCStr()));
    double seconds = static_cast<double>(millis) / 1000.0;
    // Keeps the rate below from dividing by zero: 5 files in 0 milliseconds are reported as
    // 50,000,000 per second.
    if (seconds < 0.0000001)
        seconds = 0.0000001;
    R7_Say(s.flags, QvString("eXciting mode final_sweep SUCCESS!  Deleted %lld hidden files in "
                             "%.3f seconds (%.3f files per second)",
                             static_cast<long long>(deleted), seconds,
                             static_cast<double>(deleted) / seconds));
    return true;
}

// Runs the steps for a folder that already has files. It takes over the listing and deletes it on
// every path. Reading the listing, walking the local folder and uploading must each succeed before
// files missing locally are hidden.
bool Compare(Sync& s, const QvString& listing, int64_t lines) {
    // Asks for two buckets a line, up to the cap; lines is above 0 here, as the caller sends an
    // empty listing to CleanPush.
    std::unique_ptr<QvHashTable> hash(
        R7_NewLastModHash(static_cast<int32_t>(std::min(kMaxHashBuckets, 2 * lines))));
    // Newest versions the unread rest of the listing names would look old:
    // they would be hidden (or deleted), and the upload list would rest on
    // what the bucket seemed to hold. An empty listing holds nothing to miss.
    if (!R7_Read_FastFlat_FileIntoLastModHash(listing, hash.get()) &&
        !MissingOrSeenEmpty(listing)) {
        QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
        return s.Fail(
            QvString("ERROR: %s - could not read the bucket's listing whole, so "
                     "nothing is hidden or uploaded",
                     kName));
    }
    // Needs both the filled hash and the listing file, so it stands between the reading and the
    // deletion. It also runs before the uploads: a stored name that this run supersedes is dealt
    // with by the next run.
    R7_HideOrDeleteAllOldVersions(listing, s.flags, hash.get(), s.apiUrl, s.token, s.bucketName,
                                  s.bucketId);
    QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");

    const QvString uploadList = TempName("qvu");
    const bool walked = R7_Produce_FastFlat_ListOfFilesToUpload_recursive_internal_impl(
        hash.get(), s.flags, s.source, s.bucketName, s.bucketId, s.dstFolder, s.scheduled,
        uploadList);
    // A walk that fails, for instance over an empty local file, ends the run before anything is
    // uploaded and before files missing locally are hidden.
    if (!walked) {
        QvBestEffort(QvFile::ForceDeleteFile(uploadList.GetCStr()), "clean-up of our temporary");
        return s.Fail(QvString("ERROR: todoRes was not 100 percent successful, so bailing out!"));
    }
    // A value of 1 or less keeps the uploads in this process.
    const int n = R7_GetNumThreadsFromFlagOptions(s.flags);
    if (n <= 1) {
        QvString uploadUrl, uploadToken, error;
        // No upload list means nothing to send; one that could not be looked
        // at is no such list.
        QvFileInfo facts;
        const QvReadOutcome look = QvReadFacts(uploadList.GetCStr(), &facts);
        // Gives the failure message below a reason, because the transmit call, which would
        // otherwise fill error, is not made in this case.
        if (look == QvReadOutcome::kUnreadable)
            error.Format("could not look at the upload list %s", uploadList.GetCStr());
        // The order of the tests matters: a missing list counts as sent, a list that was read is
        // transmitted, and an unreadable one gives false without any transmission.
        const bool sent = look == QvReadOutcome::kMissing ||
                          (look == QvReadOutcome::kRead &&
                           R7_Transmit_FastFlat_ListOfFilesToR7(
                               s.accountId, s.applicationKey, s.apiUrl, &s.token, &uploadToken,
                               &uploadUrl, s.flags, s.source, s.bucketName, s.bucketId, s.dstFolder,
                               s.scheduled, s.uploaded, s.bytes, &error, uploadList));
        QvBestEffort(QvFile::ForceDeleteFile(uploadList.GetCStr()), "clean-up of our temporary");
        // Files the bucket did not take leave it behind the local folder:
        // the sync did not do its job, and hides nothing on that basis.
        if (!sent)
            return s.Fail(
                QvString("ERROR: %s - single_thread path failed: %s", kName, error.GetCStr()));
        R7_Say(s.flags, QvString("%s - single_thread path successful.", kName));
    } else if (!TransmitInWorkers(s, uploadList, n)) {
        // TransmitInWorkers has already set the hint and deleted the upload list.
        return false;
    }

    // Filled only now, because the upload above may have replaced the token in s.
    QvR7HideContext context;
    context.apiUrl = s.apiUrl;
    context.bucketName = s.bucketName;
    context.bucketId = s.bucketId;
    context.accountAuthToken = s.token;
    context.flagOptions = s.flags;
    // Must follow the walk, which gets the same hash: before it, the table still holds the files
    // that exist locally, and they would be offered for hiding too.
    hash->ForEach(Function_HideFileInR7, &context);
    // Frees the table before the sweep makes and reads its own listing.
    hash.reset();

    // The sweep decides the result, so a refused deletion fails a sync whose uploads all worked.
    if (R7_FlagsHave(s.flags, 'x'))
        return FinalSweep(s);
    return true;
}

}  // namespace

bool R7_SyncFolderIntoBucket(const QvString& accountId, const QvString& applicationKey,
                             const QvString& apiUrl, const QvString& accountAuthToken,
                             const QvString& flagOptions, const QvString& programPath,
                             const QvString& localSourceFolder, const QvString& bucketName,
                             const QvString& bucketId, const QvString& dstFolder,
                             int64_t* numFilesScheduled, int64_t* numFilesUploaded,
                             int64_t* numBytesUploaded, int64_t* millis, QvString* hint) {
    // The values follow the order of Sync's members. Many neighbours have the same type, so
    // reordering the members would still compile and would mix up the arguments.
    Sync s{accountId,
           applicationKey,
           apiUrl,
           QvString(&accountAuthToken),
           flagOptions,
           programPath,
           QvString(&localSourceFolder),
           bucketName,
           bucketId,
           dstFolder,
           numFilesScheduled,
           numFilesUploaded,
           numBytesUploaded,
           hint};
    s.start = GetCurrentGmtMillis();
    // "C:\" is three characters long and keeps its separator, since "C:" alone means the current
    // folder of that drive. A longer path loses it, so both spellings of a folder give the same
    // names in the bucket.
    if (s.source.GetLength() > 3)
        s.source.RemoveTrailingSlash();
    // Sets the run's duration on the way out and passes the result through. Its argument is
    // evaluated first, so finish(Compare(...)) includes the time Compare took.
    auto finish = [&](bool result) {
        *millis = std::llabs(GetCurrentGmtMillis() - s.start);
        return result;
    };

    QvString listing = TempName("qvt");
    QvString started;
    GmtMillisToDateTimeStr(&started, s.start);
    const QvString header(QvString("# FastFlast file started on: %s\n", started.GetCStr()));
    // Writing the header first shows that the temporary file can be written before the bucket is
    // asked for anything. A failure goes to the log and leaves the hint as it was.
    if (!QvFile::WriteFileToDisk(listing.GetCStr(), header.GetCStr(), header.GetLength())) {
        QvLogPrintf("ERROR: %s - Could not write into temporary _fastflat_ fileName: %s", kName,
                    listing.GetCStr());
        return finish(false);
    }
    R7_Say(s.flags, QvString("Producing _fastflat_ in fileName: %s", listing.GetCStr()));
    int64_t lines = 0;
    int64_t listMillis = 0;
    bool withoutTimes = false;
    if (!R7_Get_FastFlat_ofCurrentFiles(apiUrl, bucketId, s.token, listing, s.Prefix(), &lines,
                                        &listMillis, &withoutTimes)) {
        QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
        return finish(s.Fail(QvString("ERROR: %s- failed to produce _fastflat_ in fileName: %s",
                                      kName, listing.GetCStr())));
    }
    // The comparison rests on last-modified times, so a listing that lacks some is first turned
    // into a second file that has them.
    if (withoutTimes) {
        R7_Say(s.flags, QvString("Produced simplest _fastflat_ file with %lld lines, "
                                 "unfortunately some do not have lastModified",
                                 static_cast<long long>(lines)));
        const QvString timed = TempName("qvt");
        QvR7Credentials credentials{QvString(&accountId), QvString(&applicationKey)};
        int64_t written = 0;
        int64_t enrichMillis = 0;
        const bool enriched = R7_ProduceSimpleWithLastModifiedTimesFromSimple_FastFlat(
            apiUrl, s.flags, bucketId, s.token, programPath, listing, lines, timed, &written,
            &enrichMillis, &credentials);
        // Deleted before the result is looked at, so that only the new file is left to care for.
        QvBestEffort(QvFile::ForceDeleteFile(listing.GetCStr()), "clean-up of our temporary");
        if (!enriched) {
            QvBestEffort(QvFile::ForceDeleteFile(timed.GetCStr()), "clean-up of our temporary");
            return finish(
                s.Fail(QvString("ERROR: %s- failed to produce _fastflat_ with lastModified%s",
                                kName, listing.GetCStr())));
        }
        // From here on listing names the file with the times, and CleanPush or Compare will delete
        // that one.
        listing.Set(&timed);
    }
    WriteLegend(s, listing, lines);
    // The count comes from the listing call, so the header line written above does not make an
    // empty folder look filled.
    if (lines == 0) {
        int64_t pushMillis = 0;
        const bool pushed = CleanPush(s, listing, &pushMillis);
        *millis = pushMillis;
        // Returns without finish, which would overwrite the push's own time in *millis with that
        // of the whole run.
        return pushed;
    }
    return finish(Compare(s, listing, lines));
}
