/*
 * Carries out small support commands of the engine: commenting out a done file, measuring the
 * memory a large file takes, trying the exclusion rules on a file list and fetching upload URLs
 * from the data centre. The handlers take their arguments from the run object, refuse bad input
 * before the real work and print their answer on the run's console, with details going to the log.
 * They keep no state between them; what a command allocates is released before it returns. An exit
 * code of 0 does not mean success, as several failures are told only by the printed text.
 */
#include "tools/qvutilitycommands.h"

#include <cstdlib>
#include <cstring>

#include "donefiles/qvdonerewrite.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "hostsync/qvhostsyncfiles.h"
#include "hostsync/qvsynchostinfo.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "settings/qvexcluderule.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr int64_t kShownBytes = 20;
constexpr int64_t kLeastReadableSize = 22;
constexpr int64_t kBytesPerMByte = 1048576;
constexpr int64_t kPeakHoldMillis = 5000;
constexpr int kMostUploadUrls = 30;

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

// Only reports the message, with the name put after the head. It does not end the command; what
// happens next is up to the caller.
void Refuse(QvUplinkRun& run, const char* head, const char* name) {
    QvString message(head);
    message.Append(name);
    QvLogAndPrintError(run, message);
}

// Prints a FALSE answer of "-get_r5_upload_urls" and logs it after its head.
void AnswerUploadUrlsFailure(QvUplinkRun& run, const char* logHead, const char* answer) {
    // The process id and the head go to the log alone. The console gets the bare answer, so a
    // caller can read the text from "FALSE:" on.
    QvLogPrintf("%s processId=%u - %s", logHead, Pid(), answer);
    run.console.Out("%s\n", answer);
}

}  // namespace

int QvCommentOutQvDoneCommand(QvUplinkRun& run) {
    const QvString doneFile(run.ArgumentText(1));
    if (!QvFile::FileExists(&doneFile)) {
        Refuse(run, "ERROR: -comment_out_qv_done file does not exist: ", doneFile.GetCStr());
    }
    // The printed word is the only sign of the outcome, as the exit code is 0 for both.
    run.console.Out(CommentOutEntireFile(&doneFile) ? "SUCCESS\n" : "FAILED\n");
    return 0;
}

// Picks the start so that 20 bytes can be read from it. With a size of 100, offset 95 gives 80,
// offset 30 stays 30 and offset -5 gives 0. The size must be at least 20, or the first branch
// returns a negative start; the command refuses smaller files before it calls this.
int64_t QvReadFileIntoRamStart(int64_t offset, int64_t size) {
    if (offset > size - kShownBytes) {
        return size - kShownBytes;
    }
    // A negative offset would show bytes before the file.
    return offset < 0 ? 0 : offset;
}

// Takes the memory use three times: before the read, with the whole file held in the buffer, and
// after the buffer is freed. The three values and the read time go to the log, and the console
// shows 20 bytes of the file.
int QvReadFileIntoRamCommand(QvUplinkRun& run) {
    const int64_t startMBytes = QvSystem::GetProcessPagefileMegabytes();
    const char* path = run.ArgumentText(1);
    if (!QvFile::FileExists(path)) {
        Refuse(run, "ERROR: -readfileintoram - Filename does not exist: ", path);
        return 0;
    }
    const int64_t readStart = GetCurrentGmtMillis();
    int64_t size = 0;
    char* buffer = QvFile::ReadLargeFileIntoBuf(path, &size);
    const int64_t readMillis = GetCurrentGmtMillis() - readStart;
    if (buffer == nullptr || size <= 0) {
        Refuse(run, "ERROR: -readfileintoram - file exists but had trouble reading it: ", path);
    } else if (size < kLeastReadableSize) {
        Refuse(run, "ERROR: -readfileintoram - file exists but less than 20 bytes: ", path);
    } else {
        const int64_t start = QvReadFileIntoRamStart(run.Argument(2)->ToInt64(0), size);
        // One byte more than is copied, for the terminator that the file's bytes do not bring
        // along. A zero byte among the 20 ends the printed text early.
        char shown[kShownBytes + 1];
        memcpy(shown, buffer + start, kShownBytes);
        shown[kShownBytes] = '\0';
        run.console.Out("Buf: %s\n", shown);
    }
    // Has to be measured before the free below, while the buffer still counts. The buffer is then
    // held for another five seconds, also when the file was refused for its size.
    const int64_t peakMBytes = QvSystem::GetProcessPagefileMegabytes();
    qvhost::GetClock()->SleepMilliseconds(kPeakHoldMillis);
    free(buffer);
    const int64_t endMBytes = QvSystem::GetProcessPagefileMegabytes();
    QvLogPrintf(
        "-readfileintoram - numMBytesStartMemSize=%lld, numMBytesPeakMemSize=%lld, "
        "numMBytesEndMemSize=%lld, numMillisToReadLargeFileFromDisk=%lld (%lld seconds)",
        static_cast<long long>(startMBytes), static_cast<long long>(peakMBytes),
        static_cast<long long>(endMBytes), static_cast<long long>(readMillis),
        static_cast<long long>(readMillis / 1000));
    return 0;
}

namespace {

constexpr int32_t kFileListCacheBytes = 20000000;
constexpr int kExtensionSlots = 100;
constexpr int kLeastLoadedRuleCount = 6;
constexpr int32_t kFileLinePrefix = 19;  // "f", a tab, 16 hex digits, a tab

// Logs the text and prints it with a line feed.
void Tell(QvUplinkRun& run, const QvString& text) {
    // The text is printed through "%s" because file names or rules in it may hold percent signs,
    // which must not be read as a format.
    QvLog(&text);
    run.console.Out("%s\n", text.GetCStr());
}

// The rules, the folder filters and their tables, released together.
struct QvExclusionSetup {
    // The memory starts zeroed. The destructor relies on that for the folders, where a slot never
    // filled is null and deleting it does nothing.
    QvExcludeFilenameRule* rules = static_cast<QvExcludeFilenameRule*>(
        calloc(kQvMaxExcludeRuleHeads, sizeof(QvExcludeFilenameRule)));
    int ruleCount = 0;
    QvHashTable** folders =
        static_cast<QvHashTable**>(calloc(kQvMaxDirFilters, sizeof(QvHashTable*)));
    int folderCount = 0;
    QvHashTable extensions{kExtensionSlots, nullptr};

    // Runs on every return of the command, early ones included. The rules' own contents go before
    // the array that holds them, and ruleCount must match what is still allocated. The folder loop
    // covers all slots, so it does not depend on folderCount.
    ~QvExclusionSetup() {
        if (rules != nullptr) {
            FreeExcludeFilenameRules(rules, ruleCount);
            free(rules);
        }
        if (folders != nullptr) {
            for (int i = 0; i < kQvMaxDirFilters; ++i) {
                delete folders[i];
            }
            free(folders);
        }
    }
};

}  // namespace

// Runs each file line of the list through the exclusion rules and counts the files a backup would
// take, without backing up anything. It then prints how often the rules matched. Exit code 1
// stands for a missing or unreadable list, settings that could not be parsed or failed allocation.
int QvExcludeXmlTestCommand(QvUplinkRun& run) {
    const char* listPath = run.ArgumentText(1);
    if (!QvFile::FileExists(listPath)) {
        Refuse(run, "ERROR: fileList does not exist, fileListFileName=", listPath);
        return 1;
    }
    QvExclusionSetup setup;
    if (setup.rules == nullptr || setup.folders == nullptr) {
        return 1;
    }
    if (!QvInfoManager::LoadAllExcludeFilenameRulesProperly(setup.rules, &setup.ruleCount) &&
        setup.ruleCount >= kLeastLoadedRuleCount) {
        // A load that failed part way is not trusted; what was made is freed.
        FreeExcludeFilenameRules(setup.rules, setup.ruleCount);
        // The destructor frees by this count again, so leaving it as it was would release the same
        // rules twice. The command goes on without these rules.
        setup.ruleCount = 0;
    }
    // The tables are emptied first, so that they hold only what the parse below puts in.
    QvInfoManager::ClearSettingsTables(setup.folders, &setup.folderCount, &setup.extensions);
    if (!QvInfoManager::ParseQvInfoForFilesToWatch(setup.folders, &setup.folderCount,
                                                   &setup.extensions)) {
        Tell(run, QvString("ERROR: -excludexmltest,  ParseQvInfoForFilesToWatch returned false"));
        return 1;
    }
    QvLogPrintf("-excludexmltest - numPerGuidFlistBytes=%lld in per-guid-filelist.dat name=%s",
                static_cast<long long>(QvFile::GetFileSizeInBytes(listPath)), listPath);
    QvFastFileReader reader;
    QvString errorText;
    reader.QvSetRamCacheSize(kFileListCacheBytes, nullptr);
    if (!reader.QvOpenFileReadOnly(listPath, &errorText)) {
        QvString message;
        message.Format(
            "ERROR: -excludexmltest -,  could not QvOpenFileReadOnly KPOPSER, err=%s, "
            "filename=%s",
            errorText.GetCStr(), listPath);
        run.console.Out("%s\n", message.GetCStr());
        return 1;
    }
    // Computed in 64 bits because a limit of 4096 MB is already 4294967296 bytes, too many for 32
    // bits.
    const int64_t sizeLimit =
        static_cast<int64_t>(QvInfoManager::GetSettings().maxFileSizeMb) * kBytesPerMByte;
    int64_t lines = 0;
    int64_t wanted = 0;
    QvString line;
    while (reader.QvReadOneLine(&line, &errorText)) {
        // Counts every line read, including those skipped as too short, of another kind or bad, so
        // the total can be far above the number of files.
        ++lines;
        if (line.GetLength() <= 20 || !line.StartsWith("f")) {
            continue;
        }
        // The size field starts at offset 19 and ends at the next tab; the name is the rest. With
        // "28" as the size the tab is at 21 and the name starts at 22. Without that tab the name
        // stays empty and the line is logged as bad.
        const int32_t tab = line.FindChar(kFileLinePrefix, '\t');
        const QvString name = tab < 0 ? QvString() : line.Substring(tab + 1, line.GetLength());
        if (name.GetLength() <= 1) {
            QvLogPrintf(
                "ERROR: bad line (BL_GRUMP) starting with f in per_guid_filelist.dat file "
                "of name: %s, here is the line: %s",
                listPath, line.GetCStr());
            continue;
        }
        // The tab was found if this line is reached, since a line without it has an empty name and
        // was skipped above. The length passed is therefore not negative.
        const int64_t size = line.Substring(kFileLinePrefix, tab - kFileLinePrefix).ToInt64(0);
        if (QvInfoManager::UserWantsThisFileBackedUpEx(&name, setup.rules, size, sizeLimit,
                                                       setup.ruleCount)) {
            ++wanted;
        }
    }
    // The loop ends in the same way at the end of the list and on a read error. Only this check
    // tells them apart, and without it the counts of a partly read list would be printed as the
    // full result.
    if (reader.QvStoppedEarly()) {
        run.console.Out("ERROR: -excludexmltest - %s\n", errorText.GetCStr());
        return 1;
    }
    QvString text;
    text.Format(
        "All done with -excludexmltest.  Looked at %lld total lines in file, found %lld "
        "files we should backup",
        static_cast<long long>(lines), static_cast<long long>(wanted));
    Tell(run, text);
    QvStringVector hits;
    // Reads the hit counts from the same rules array that was passed in for each file, so it has
    // to come after the loop and before setup is released.
    if (QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts(setup.rules, setup.ruleCount,
                                                                     &hits)) {
        text.Format("Hit Count Table Below with numRules=%d\n--------------------------------\n",
                    hits.GetCount());
        for (int i = 0; i < hits.GetCount(); ++i) {
            text.Append(hits.GetAt(i));
            text.AppendChar('\n');
        }
    } else {
        text.Set("ERROR: had trouble producing hit count table");
    }
    Tell(run, text);
    Tell(run, QvString("DONE with -excludexmltest !"));
    return 0;
}

int QvDisableSearchIndexCommand(QvUplinkRun&) {
    return 0;
}

// Works in two requests: the host info sync returns a token, and the token then goes with the
// request for the URLs. Each step needs the result of the one before, and the first failure prints
// its own FALSE answer and ends with exit code 0. Only a count out of bounds takes the usage exit.
int QvGetR5UploadUrlsCommand(QvUplinkRun& run) {
    // The default of 0 lies below the lower bound, so an argument that falls back to it is refused
    // like any other bad count.
    const int count = run.Argument(1)->ToInt(0);
    if (count < 1 || count > kMostUploadUrls) {
        QvString message;
        message.Format("ERROR: numUrlsToGet is out of bounds (1-30): %d", count);
        QvLogAndPrintError(run, message);
        return QvUsageExit(run.console);
    }
    const char* kSyncHead = "in main -get_r5_upload_urls";
    const char* kCallHead = "in main - get_r5_upload_urls";
    QvString reply;
    if (!DoHttpPostSyncHostInfo(QvString("false"), &reply, false)) {
        AnswerUploadUrlsFailure(run, kSyncHead,
                                "FALSE:http_post_err - did not even get past api/sync_host_info!");
        return 0;
    }
    // A post that went through can still bring back a reply that reports failure, so the reply is
    // checked before the token is looked for.
    if (!QvReplyResultIsTrue(&reply)) {
        AnswerUploadUrlsFailure(run, kSyncHead,
                                "FALSE:http_sync_host_info_succeeded_but_unexpected_contents");
        return 0;
    }
    QvString token;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qv_auth_token", &token)) {
        AnswerUploadUrlsFailure(run, kCallHead,
                                "FALSE:http_sync_host_info_succeeded_but_no_qv_auth_token in it");
        return 0;
    }
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCloudApi);
    // The base URL already ends in a slash, so the path is added without one.
    url.Append("api2/get_r5_upload_urls");
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvString targets;
    if (!QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(url.GetCStr(), hguid.GetCStr(), count,
                                                          token.GetCStr(), &targets)) {
        AnswerUploadUrlsFailure(
            run, kCallHead,
            "FALSE:http_sync_host_info_succeeded but call to api2/get_r5_upload_urls failed.");
        return 0;
    }
    // Only looks for the quoted key anywhere in the reply and does not parse it. Position 0 would
    // count as found. A reply without the key is printed whole after "FALSE: ", which is why the
    // fixed-text helper is not used here.
    if (targets.Find(0, "\"uploadTargets\"") < 0) {
        QvLogPrintf("%s processId=%u - FALSE: result_does_not_contain_uploadTargets: %s", kCallHead,
                    Pid(), targets.GetCStr());
        run.console.Out("FALSE: result_does_not_contain_uploadTargets: %s\n", targets.GetCStr());
        return 0;
    }
    run.console.Out("TRUE: %s\n", targets.GetCStr());
    return 0;
}
