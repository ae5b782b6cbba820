/*
 * Moves the backup state of another host, named by its GUID, onto this computer by asking a
 * separate engine process through flag files and following the progress file it rewrites.
 * Transfer::Run pauses the backup, clears the old progress file, writes the request, raises the
 * start flag and lets Follow poll until the engine's stages end; then it rescans the drives if a
 * needed file list is missing. ProgressReport holds the last values shown to the caller and keeps
 * calling back during waits; a callback returning false throws, which ends the call with 10. A
 * separate query runs the engine as a command and turns its XML answer into a result code.
 */
#include "state/qvinherittransfer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvprocessid.h"
#include "settings/qvinfomanager.h"
#include "state/qvinheritprogress.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// The parenthesis stays open here: Logf adds the process id, and each message starts with ")" to
// close it.
constexpr char kHead[] = "QvUiUtil::InheritBackupStateFromHguidWithProgressCallbacks (processId=";
constexpr int64_t kPauseLimitMillis = 20000;
// Each check waits 500 ms, so the engine has about 31 seconds to create its progress file.
constexpr int kAppearChecks = 62;
constexpr int kReadErrorLimit = 50;
constexpr int64_t kScanStopLimitMillis = 60000;
constexpr int64_t kUrgentScanLimitMillis = 7200000;
// With 100 ms between rounds, removing a stubborn progress file is tried for a little over 6
// seconds.
constexpr int kDeleteRounds = 62;
constexpr int kEarlierRecordLooks = 5;
constexpr int64_t kEarlierRecordLookMillis = 200;
// The engine's jobs rewrite the progress file at every step; the longest
// they leave it as it is while they live is one request to the data centre
// (its time-out is 90 minutes) or the wait for the swap-in (one hour).
// A file not rewritten for longer was left by a job that is gone.
constexpr int64_t kProgressStalledMillis = 2 * 60 * 60 * 1000;
// "tbs_finished_files_swap" is the swap-in job's last word after a commit
// and every file swapped in; the fetch job, which looks every two seconds,
// then writes "tbs_after_files_swap" and ends. A record that still shows it
// after this long was left by a fetch job that could not write its word:
// the transfer is done all the same.
constexpr int64_t kAfterSwapWordMillis = 10 * 60 * 1000;

// Bounded waits are measured on the monotonic clock: a wall clock set back
// would stretch them by as much.
int64_t MonotonicMillis() {
    return qvhost::GetClock()->MonotonicMilliseconds();
}

void Logf(const char* level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The level carries its own trailing space, and an empty level gives a plain line. Messages longer
// than the 2048-byte buffer are cut off by vsnprintf, which still ends them with a null. The
// format attribute lets the compiler check the arguments.
void Logf(const char* level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char tail[2048];
    vsnprintf(tail, sizeof(tail), format, args);
    va_end(args);
    QvLogPrintf("%s%s%u%s", level, kHead, QvGetCurrentProcessId(), tail);
}

// The name is joined straight onto the data folder, so callers pass it without a leading
// backslash.
QvString DataFile(const char* relative) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(relative);
    return path;
}

// A flag file speaks by being there; the single "1" is just something to write. The result matters
// where a later wait depends on the flag.
bool WriteFlag(const char* relative) {
    const QvString path = DataFile(relative);
    return QvFile::WriteFileToDisk(path.GetCStr(), "1", 1);
}

// The values of the last report, and the waits that keep calling back.
class ProgressReport {
public:
    // Thrown by Report when the callback asks to stop, and caught in
    // InheritBackupStateFromHguidWithProgressCallbacks. It carries nothing, because the only
    // answer to it is the result 10.
    class OperationAborted {};

    ProgressReport(QvInheritProgressCallback callback, void* context)
        : callback_(callback), context_(context) {}

    // Any call to this can throw, and so can Wait and WriteProgress, which use it. Steps that must
    // not be left half done therefore belong before the call. Without a callback it does nothing
    // and the transfer cannot be aborted.
    void Report() {
        if (callback_ != nullptr &&
            !callback_(stage_.c_str(), progress_, elapsed_, downloaded_, total_, lastOk_, requests_,
                       pieceBytes_, kbits_, "none", context_)) {
            throw OperationAborted();
        }
    }
    void Set(const std::string& stage, int32_t progress) {
        stage_ = stage;
        progress_ = progress;
    }
    // Calls back until the milliseconds have passed.
    void Wait(int64_t millis) {
        // Reports at least once, even for a wait of 0. A wait of 1000 ms sleeps in pieces of 50
        // ms, giving about 20 further reports, so an abort is noticed within roughly one piece
        // plus the callback's own time.
        const int64_t start = MonotonicMillis();
        Report();
        while (MonotonicMillis() - start < millis) {
            QvSleep(std::min<int64_t>(50, millis));
            Report();
        }
    }

    // These are the values of the last report, written directly by Transfer. They persist between
    // reports, so a counter missing from one read of the progress file keeps showing its last
    // known value.
    std::string stage_ = kIbsStageBegin;
    int32_t progress_ = 0;
    int64_t elapsed_ = 0;
    int64_t downloaded_ = 0;
    int64_t total_ = 0;
    bool lastOk_ = false;
    int32_t requests_ = 0;
    int64_t pieceBytes_ = 1;
    int64_t kbits_ = 1;

private:
    QvInheritProgressCallback callback_;
    void* context_;
};

// One attribute of the progress file's text as a number; false (and the
// kept value) when missing.
bool Attribute(const QvString& text, const char* name, const char* warning, int64_t* value) {
    QvString found;
    // The path is worked out only for the warning. On false, *value still holds whatever the
    // caller had in it, so callers copy it only after true.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), name, &found)) {
        QvString path;
        QvUiUtil::InheritBackupState_ProgressFilePath(&path);
        Logf("WARNING ", ") - %s did not find %s attribute fName=%s", warning, name,
             path.GetCStr());
        return false;
    }
    *value = strtoll(found.GetCStr(), nullptr, 10);
    return true;
}

// The stages in which the engine's jobs are at work and rewrite the
// progress file.
bool IsRunningStage(const std::string& stage) {
    // Stages outside this list end Follow. A new engine stage must be added here and to the
    // comparison at the end of Follow's loop, or it would be taken for an end stage.
    for (const char* running :
         {kIbsStageBegin, kIbsStageDownloading, kIbsStageUnpacking, kIbsStagePrepForSwap,
          kIbsStageKickoffSwap, kIbsStageSwapping, kIbsStageFinishedSwap}) {
        if (stage == running)
            return true;
    }
    return false;
}

// Whether the progress file's text has kept the write time *lastWritten
// for longer than kProgressStalledMillis; a new write time is noted with
// the moment it was first seen.
bool Stalled(const QvString& text, std::string* lastWritten, int64_t* lastRewriteSeen) {
    QvString written;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "gmt_millis_this_file_written",
                                                &written)) {
        written.Set(&text);  // no write time: any change of the text counts
    }
    const int64_t now = qvhost::GetClock()->MonotonicMilliseconds();
    // The first call normally lands here because *lastWritten starts empty. The time compared is
    // the moment of first sight, not the written value, so a file that was already old when first
    // read still gets the full two hours.
    if (*lastWritten != written.GetCStr()) {
        *lastWritten = written.GetCStr();
        *lastRewriteSeen = now;
        return false;
    }
    return now - *lastRewriteSeen > kProgressStalledMillis;
}

// One object serves one transfer. Run fills the fields as it goes, and the helpers rely on that
// order: ibsCode_ before WriteRequest, start_ before Follow, scanStart_ before DriveScanStep.
class Transfer {
public:
    Transfer(ProgressReport* report) : report_(report) {}
    int32_t Run(const QvString* hexEmail, const QvString* hexPassword,
                const QvString* hexPrivateKey, const QvString* hexToken,
                const QvString* hguidToInheritFrom);

private:
    bool PauseBackup();
    bool WriteRequest(const QvString* hexEmail, const QvString* hexPassword,
                      const QvString* hexPrivateKey, const QvString* hexToken);
    // Filled in only when Follow returns 0; with any other return it holds its empty start values.
    struct FollowEnd {
        std::string stage;
        int32_t finalResult = 0;
    };
    int32_t Follow(FollowEnd* end);
    // The stage to the progress function and, unless keepRecord_, into the
    // progress file.
    void WriteProgress(const char* stage, int32_t progress, int32_t result);
    // False (logged) when the progress file holds a committed inheritance
    // whose volume identities are not all tied, or could not be read: a new
    // transfer, which begins by removing that file, must not start then.
    bool EarlierTransferLeavesNothingPending();
    void DriveScanStep();
    int32_t Rescan();

    ProgressReport* report_;
    std::string from_;
    std::string ibsCode_;
    std::string ibsFileDateTime_;
    // Both are wall-clock times. start_ is taken after the backup has paused, so the elapsed time
    // shown to the caller leaves out the wait for the pause.
    int64_t start_ = 0;
    int64_t scanStart_ = 0;
    // The progress file holds a committed inheritance's record of volume
    // identities left untied, which the engine ties from: it is not written.
    bool keepRecord_ = false;
};

// Must run before the old progress file is deleted, since that file may be the only record of the
// untied volumes. A missing file is fine, and so is one that was read and shows anything else. A
// file that stays unreadable counts as pending, because its content is unknown.
bool Transfer::EarlierTransferLeavesNothingPending() {
    QvString path;
    QvUiUtil::InheritBackupState_ProgressFilePath(&path);
    for (int look = 1; look <= kEarlierRecordLooks; ++look) {
        QvString text;
        const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
        if (read == QvReadOutcome::kMissing)
            return true;
        if (read == QvReadOutcome::kRead) {
            QvString stage, result;
            // Both attributes are needed to block a transfer: stage "tbs_done_failure" with result
            // 13. The same stage with result 3, for example, is an ordinary failed attempt and may
            // be replaced.
            if (QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "inherit_stage", &stage) &&
                QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "ibs_final_result",
                                                       &result) &&
                stage.Equals(kIbsStageDoneFailure) &&
                strtol(result.GetCStr(), nullptr, 10) == kIbsResultCommittedVolumesUntied) {
                Logf("ERROR ",
                     ") - an earlier inheritance was committed but a volume identity is not "
                     "tied to its host yet (the engine ties it at its next start), so not "
                     "starting a new transfer, which would drop it: %s",
                     path.GetCStr());
                return false;
            }
            return true;
        }
        // Five looks have four waits of 200 ms between them, so an unreadable file costs 0.8
        // seconds before the transfer is refused.
        if (look < kEarlierRecordLooks)
            QvSleep(kEarlierRecordLookMillis);
    }
    Logf("ERROR ",
         ") - could not read the earlier progress file, which may hold volume identities "
         "still to tie, so not starting a new transfer: %s",
         path.GetCStr());
    return false;
}

// Returns true at once when nothing is being transmitted. Otherwise it asks for a pause and looks
// about once a second for up to 20 seconds. A false return makes Run end with 11 before any file
// of the transfer has been touched.
bool Transfer::PauseBackup() {
    if (!QvUiUtil::BackupIsTransmitting()) {
        Logf("", ") - backup is not running and transmitting");
        return true;
    }
    Logf("", ") - backup is running and transmitting, asking qvuplink to pause");
    if (!DoAction_PauseBackup()) {
        Logf("ERROR Entering ", ") - could not write the pause request so bailing");
        return false;
    }
    const int64_t asked = MonotonicMillis();
    // The state is looked at again before the time limit, so a pause that came during the last
    // wait still counts.
    while (QvUiUtil::BackupIsTransmitting()) {
        if (MonotonicMillis() - asked > kPauseLimitMillis) {
            Logf("ERROR Entering ", ") - could not get qvuplink to stop transmitting so bailing");
            return false;
        }
        report_->Wait(1000);
    }
    Logf("", ") - qvuplink has paused for us");
    return true;
}

// Writes the one file through which the engine gets the credentials. The first three arguments
// must not be null, which Run checks beforehand; the token is optional and its attribute is left
// out when there is none.
bool Transfer::WriteRequest(const QvString* hexEmail, const QvString* hexPassword,
                            const QvString* hexPrivateKey, const QvString* hexToken) {
    auto scrambled = [](const char* text) {
        QvString out;
        QvUtil::QvEncryptMethodB(text, static_cast<int32_t>(strlen(text)), &out);
        return std::string(out.GetCStr());
    };
    QvString hexCode;
    // The code is turned into hex first so that it has the same form as the other values, which
    // already arrive as hex, before all of them are scrambled.
    QvUtil::HexEncode(ibsCode_.data(), static_cast<int>(ibsCode_.size()), &hexCode);
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<extra "
        "hguid_to_inherit_from=\"" +
        from_ + "\" first=\"" + scrambled(hexEmail->GetCStr()) + "\" second=\"" +
        scrambled(hexPassword->GetCStr()) + "\" third=\"" + scrambled(hexPrivateKey->GetCStr()) +
        "\" fourth=\"" + scrambled(hexCode.GetCStr()) + "\"";
    if (hexToken != nullptr)
        text += std::string(" fifth=\"") + hexToken->GetCStr() + "\"";
    text += " />\n</contents>\n";
    QvBestEffort(QvFile::MakeSureDirectoryExists(DataFile("qvreports").GetCStr()),
                 "a write into it says when it is missing");
    const QvString path = DataFile("qvreports\\fresh_extra_init.xml");
    // Owner-only: the scramble is reversible.
    if (!QvFile::WritePrivateFileToDisk(path.GetCStr(), text.data(),
                                        static_cast<int32_t>(text.size()))) {
        Logf("", ") - inheritingFromHguid=%s, FAIL_Q_TY could not write out fresh_extra_init=%s",
             from_.c_str(), path.GetCStr());
        // A failed write may have left part of the text on disk, and that part can hold
        // credentials.
        QvBestEffort(QvFile::ForceDeleteFile(path.GetCStr()), "clean-up; the step fails already");
        return false;
    }
    return true;
}

void Transfer::WriteProgress(const char* stage, int32_t progress, int32_t result) {
    // With a record to keep, the caller still sees every stage but the file stays as the swap-in
    // job left it. Writing here would replace result 13 and lose what the engine needs at its next
    // start.
    if (keepRecord_) {
        report_->Set(stage, progress);
        report_->Report();
        return;
    }
    QvIbsProgress record;
    record.currentIbs = ibsCode_;
    record.ibsFileDateTime = ibsFileDateTime_;
    record.inheritStage = stage;
    record.progOutOfThousand = progress;
    record.ibsFinalResult = result;
    record.millisSinceStart = start_;
    record.numBytesDownloaded = report_->downloaded_;
    record.totNumBytesInIbsFile = report_->total_;
    record.currentClumpNumber = 0;
    record.numClumpsTotal = 1;
    record.lastDownloadRequestSuccessful = report_->lastOk_;
    record.downloadRequestCount = report_->requests_;
    record.numBytesInEachDownloadPiece = report_->pieceBytes_;
    record.downloadKbitsPerSec = report_->kbits_;
    // The file is written before the callback runs, so an abort thrown by Report leaves the new
    // stage on disk. A failed write is logged by the writer and does not stop the transfer.
    QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(record);
    report_->Set(stage, progress);
    report_->Report();
}

void Transfer::DriveScanStep() {
    // The floor of 1 covers a wall clock set back since the scan began: the progress then drops to
    // 650 instead of going below the scan's range.
    WriteProgress(kIbsStageDriveScan,
                  InheritRescanProgress(std::max<int64_t>(1, GetCurrentGmtMillis() - scanStart_)),
                  0);
}

// Follows the engine's stages until one that is not the engine's own work
// in progress: that stage and the file's final result in *end. A result
// other than 0 when the progress file failed first.
int32_t Transfer::Follow(FollowEnd* end) {
    QvString path;
    QvUiUtil::InheritBackupState_ProgressFilePath(&path);
    int check = 1;
    // A file appearing during the last wait is not seen: check is already 63 when the loop ends,
    // and that value is what marks the failure.
    for (; check <= kAppearChecks && !QvFile::FileExists(&path); ++check)
        report_->Wait(500);
    if (check > kAppearChecks) {
        Logf("ERROR ",
             ") - async process failed to launch - qv_ibs_progress.xml file never "
             "appeared!");
        return 11;
    }
    const int64_t loopStart = GetCurrentGmtMillis();
    int readErrors = 0;
    // When the file's own write time was last seen to change, on the
    // monotonic clock (a jump of the wall clock is no sign of life).
    std::string lastWritten;
    int64_t lastRewriteSeen = qvhost::GetClock()->MonotonicMilliseconds();
    int64_t finishedSwapSeen = -1;  // when "tbs_finished_files_swap" was first read
    for (;;) {
        int32_t progress = 0;
        int32_t result = 0;
        QvString code, current, dateTime, text;
        // One read serves the whole pass: the five values come out parsed, and the text is kept
        // for the download counters and the write time, so they all belong to the same record.
        if (!QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
                &progress, &result, &code, &current, &dateTime, &text)) {
            // The reader gives the same false for a missing file and an unusable one. A file that
            // had appeared and is now gone ends the transfer at once, while an unusable one gets
            // more chances.
            if (!QvFile::FileExists(&path)) {
                Logf("ERROR ",
                     ") - async process unknown_err_C - qv_ibs_progress.xml file "
                     "disappeared");
                return 11;
            }
            Logf("WARNING ",
                 ") - async process unknown_err_A - qv_ibs_progress.xml file read "
                 "error but file exists");
            // Good reads do not reset the count, so the 51st failure in the whole run ends it.
            // Each failure can already include the reader's own 2 seconds of retries, during which
            // the callback is not called.
            if (++readErrors > kReadErrorLimit) {
                Logf("ERROR ",
                     ") - async process unknown_err_B - qv_ibs_progress.xml more than 50 "
                     "file read errors but file exists");
                return 11;
            }
            report_->Wait(1000);
            continue;
        }
        // Remembered so that the records this side writes after the swap carry the same package
        // time as the engine's.
        ibsFileDateTime_ = dateTime.GetCStr();
        const int64_t now = GetCurrentGmtMillis();
        // The absolute value and the floor of 1 keep the elapsed time positive when the wall clock
        // is set back below the start.
        report_->elapsed_ = std::max<int64_t>(1, llabs(now - start_));
        const std::string label = current.GetCStr();
        // The ten minutes count from the first sight of this stage in an unbroken run; any other
        // stage in between resets them to -1. The limit is far shorter than the two-hour stall
        // check below, so a finished swap is taken as done before it could be called dead.
        if (label != kIbsStageFinishedSwap) {
            finishedSwapSeen = -1;
        } else if (finishedSwapSeen < 0) {
            finishedSwapSeen = MonotonicMillis();
        } else if (MonotonicMillis() - finishedSwapSeen > kAfterSwapWordMillis) {
            Logf("WARNING ",
                 ") - qv_ibs_progress.xml has shown inheritStageLabel=tbs_finished_files_swap for "
                 "%" PRId64
                 " minutes: the inheritance was committed and every file swapped in, but "
                 "tbs_after_files_swap was never written, so going on as after the swap",
                 kAfterSwapWordMillis / 60000);
            end->stage = kIbsStageAfterSwap;
            end->finalResult = 0;
            return 0;
        }
        // Only the engine's own stages are checked for life. An end stage is not rewritten, and
        // its age says nothing about the job.
        if (IsRunningStage(label) && Stalled(text, &lastWritten, &lastRewriteSeen)) {
            Logf("ERROR ",
                 ") - async process unknown_err_H - qv_ibs_progress.xml still shows "
                 "inheritStageLabel=%s but has not been rewritten for %" PRId64
                 " minutes (gmt_millis_this_file_written=%s): the inheritance process is gone, "
                 "so bailing",
                 label.c_str(), kProgressStalledMillis / 60000, lastWritten.c_str());
            return 11;
        }
        // At this stage the progress shown is an estimate from time: one step for each 3 seconds,
        // held between 1 and 99. After 30 seconds it shows 10, and it stops rising after 297
        // seconds.
        if (label == kIbsStageBegin) {
            report_->Set(
                label, static_cast<int32_t>(std::clamp<int64_t>((now - loopStart) / 3000, 1, 99)));
            // The zeros go into a copy, so this report shows empty counters while the kept values
            // stay as they are.
            ProgressReport zero = *report_;
            zero.downloaded_ = zero.total_ = zero.requests_ = zero.pieceBytes_ = zero.kbits_ = 0;
            zero.lastOk_ = false;
            zero.Report();
            report_->Wait(1000);
            continue;
        }
        // Download counters are taken from the file only at this stage; in later stages the caller
        // keeps seeing the last ones. A missing attribute is logged and does not end the transfer.
        if (label == kIbsStageDownloading) {
            int64_t value = 0;
            if (Attribute(text, "num_bytes_downloaded", "err_QQA", &value))
                report_->downloaded_ = value;
            if (Attribute(text, "tot_num_bytes_in_ibs_file", "err_QQB", &value))
                report_->total_ = value;
            Attribute(text, "current_clump_number", "err_QQB_SZ", &value);
            Attribute(text, "num_clumps_total", "err_QQB_TY", &value);
            QvString flag;
            if (QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(),
                                                       "last_download_request_successful", &flag)) {
                report_->lastOk_ = flag.StartsWithNoCase("t");
            } else {
                Logf("WARNING ",
                     ") - err_QQC did not find last_download_request_successful "
                     "attribute fName=%s",
                     path.GetCStr());
            }
            if (Attribute(text, "download_reqest_count", "err_QQD", &value))
                report_->requests_ = static_cast<int32_t>(value);
            if (Attribute(text, "num_bytes_in_each_download_piece", "err_QQE", &value))
                report_->pieceBytes_ = value;
            if (Attribute(text, "download_kbits_per_sec", "err_QQE", &value))
                report_->kbits_ = value;
        } else if (label != kIbsStageUnpacking && label != kIbsStagePrepForSwap &&
                   label != kIbsStageKickoffSwap && label != kIbsStageSwapping &&
                   label != kIbsStageFinishedSwap) {
            // Whatever is neither a begin, a download nor one of the work stages above lands here,
            // unknown names included. Follow does not judge it: 0 means only that the stages
            // ended, and Run decides whether that was a success.
            end->stage = label;
            end->finalResult = result;
            return 0;
        }
        report_->Set(label, progress);
        report_->Report();
        report_->Wait(1000);
    }
}

// Stops a running scanner, asks for an urgent scan and waits until its marker file is gone. Each
// path returns 1, because the swap is already committed by now and only the file lists are at
// stake.
int32_t Transfer::Rescan() {
    Logf("", ") - about to ask any qvscanners to stop running");
    const QvString lock = DataFile("qvscanners\\qvscanner_hour_lock.lck");
    const QvString stop = DataFile("qvscanners\\qvscanner_stop_run.txt");
    QvBestEffort(QvFile::MakeSureDirectoryExists(DataFile("qvscanners").GetCStr()),
                 "a write into it says when it is missing");
    const int64_t asked = MonotonicMillis();
    // The lock file stands for a scanner at work. The stop flag is written anew on each pass until
    // the lock goes, and the step at the end keeps the progress moving for the caller.
    while (QvFile::FileExists(&lock)) {
        WriteFlag("qvscanners\\qvscanner_stop_run.txt");
        report_->Wait(1000);
        if (MonotonicMillis() - asked > kScanStopLimitMillis) {
            Logf("ERROR ", ") - FAILED: could not get qvscanner.exe to stop running");
            WriteProgress(kIbsStageDoneSuccess, 1000, 1);
            return 1;
        }
        DriveScanStep();
    }
    Logf("", ") - qvscanners all stopped, continuing on...");
    const QvString urgent = DataFile("qvscanners\\urgent_is_still_running_flag.txt");
    // The marker must exist before the scan is asked for. The wait below ends when the marker
    // disappears, so without it the first look would take a scan that had not begun for a finished
    // one.
    const bool marked = WriteFlag("qvscanners\\urgent_is_still_running_flag.txt");
    Logf("", ") - asking qvwarden to launch qvscanner");
    // A stop flag left in place stops the urgent scan at its start (and
    // every later one), and without the marker or the ask there is nothing
    // to wait on: the file lists would not be made while the wait below
    // ended as if they were. The swap is committed all the same, so the
    // transfer ends as done, as it does when the scanner would not stop,
    // never as failed (which would ask the user to transfer again); the
    // log says that no rescan ran.
    if (!QvFile::ForceDeleteFile(stop.GetCStr())) {
        Logf("ERROR ",
             ") - FAILED: could not delete the file list creator's stop flag %s, so no scan "
             "can run until it is gone; the transfer is done without its rescan",
             stop.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&urgent), "no scan was asked for; the service clears it at its start");
        WriteProgress(kIbsStageDoneSuccess, 1000, 1);
        return 1;
    }
    // The order inside the condition matters: if the marker could not be written, the scan is not
    // asked for at all.
    if (!marked || !WriteFlag("startqvscanner_urgent_now_flag.txt")) {
        Logf("ERROR ",
             ") - FAILED: could not ask for the urgent scan (its flag files could not be written); "
             "the transfer is done without its rescan, the next scan makes the file lists");
        QvBestEffort(QvFile::DeleteFile(&urgent), "no scan was asked for; the service clears it at its start");
        WriteProgress(kIbsStageDoneSuccess, 1000, 1);
        return 1;
    }
    DriveScanStep();
    const int64_t waitStart = MonotonicMillis();
    for (;;) {
        report_->Wait(2000);
        // After two hours the loop ends the same way as when the marker goes, and the transfer
        // still closes as done.
        if (MonotonicMillis() - waitStart > kUrgentScanLimitMillis) {
            Logf("ERROR ",
                 ") - 120 minutes is too many minutes elapsed, continuing and "
                 "attempting to survive...");
            break;
        }
        if (!QvFile::FileExists(&urgent)) {
            QvLog(" - qvdata/qvscanners/urgent_is_still_running_flag.txt disappeared_B!");
            break;
        }
        DriveScanStep();
    }
    Logf("",
         ") - per volume filelists like "
         "qvscanners/v000405071992b590220261f0b1d_c____filelist.dat now regenerated, next is "
         "updating stats_A...");
    Logf("", ") - now asking qvuplink to updatestats");
    // Asked only after the wait for the scan, since the statistics are to be made from the new
    // file lists.
    QvUiUtil::RequestUpdateStatsNow();
    WriteProgress(kIbsStageDoneSuccess, 1000, 1);
    QvString path;
    QvUiUtil::InheritBackupState_ProgressFilePath(&path);
    Logf("", ") - FULL SUCCESS - inherit_stage moved into tbs_done_success %s", path.GetCStr());
    // For this process's later use; the exchange runs in the engine, which
    // reads the settings itself.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvUiUtil::RunQvuplinkSyncHostInfo(true, false);
    return 1;
}

// Returns 1 when the inheritance is in place, 2 for missing or too short credentials, 3, 6 or 7
// for the engine's own failure codes, and 11 for everything else. An abort leaves by exception
// instead. The order of the steps up to the start flag is fixed: each one clears the way for the
// next.
int32_t Transfer::Run(const QvString* hexEmail, const QvString* hexPassword,
                      const QvString* hexPrivateKey, const QvString* hexToken,
                      const QvString* hguidToInheritFrom) {
    report_->Report();
    QvString myHguid;
    QvUiUtil::GetHguidWithFallback(&myHguid);
    from_ = hguidToInheritFrom != nullptr ? hguidToInheritFrom->GetCStr() : "";
    QvSleep(2);
    QvString machineId;
    QvUiUtil::ComposeMachineIdFromMacAddress(&machineId);
    ibsCode_ = std::string("ibs_") + machineId.GetCStr();
    QvLogPrintf(
        "Entering %s%u) - inheritingFromHguid=%s, theHguidMakingRequest=%s, "
        "theIbsCodeForThisTransfer=%s",
        kHead, QvGetCurrentProcessId(), from_.c_str(), myHguid.GetCStr(),
        MaskedSecretForLog(ibsCode_).c_str());
    if (!PauseBackup())
        return 11;
    report_->Report();
    start_ = GetCurrentGmtMillis();
    // Null pointers for the key, email or password all give 2, not only a key under two
    // characters. The checks stand before the old progress file is removed, so a refused call
    // leaves it as it was.
    if (hexPrivateKey == nullptr || hexPrivateKey->GetLength() < 2 || hexEmail == nullptr ||
        hexPassword == nullptr) {
        Logf("", ") - inheritingFromHguid=%s, bad privEncrKeyArg too short", from_.c_str());
        return 2;
    }
    // The left side must be evaluated first: it reads the very file that the right side deletes.
    // The deletion must succeed, or Follow would take the old run's record for this run's answer.
    if (!EarlierTransferLeavesNothingPending() || !InheritBackupState_Delete_qv_ibs_progress_xml())
        return 11;
    if (!WriteRequest(hexEmail, hexPassword, hexPrivateKey, hexToken))
        return 11;
    const QvString flag = DataFile("startqvuplink_fetch_ibs_and_prep_flag.txt");
    QvBestEffort(QvFile::DeleteFile(&flag), "a consumed flag; a leftover is only taken again");
    // Raised last, when the request is complete and the old progress file is gone. A flag that
    // could not be written shows up as a progress file that does not appear, and Follow returns 11
    // after about 31 seconds.
    WriteFlag("startqvuplink_fetch_ibs_and_prep_flag.txt");
    Logf("",
         ") - after asking qvwarden to launch qvuplink fetch_ibs_and_prep_hex, now waiting "
         "for qv_ibs_progress.xml to appear...");
    FollowEnd end;
    const int32_t failed = Follow(&end);
    if (failed != 0)
        return failed;
    const std::string& stage = end.stage;
    QvString path;
    QvUiUtil::InheritBackupState_ProgressFilePath(&path);
    if (stage == kIbsStageDoneFailure && end.finalResult == kIbsResultCommittedVolumesUntied) {
        // The data centre took the inheritance: this computer's state is the
        // inherited one. The engine ties the volume identities left untied
        // at its next start, from the record the swap-in job left, so that
        // record stays; the rescan and the recount go on as after any swap.
        Logf("WARNING ",
             ") - the inheritance was committed but a volume identity is not tied to the "
             "inherited host yet, the engine ties it at its next start, keeping %s",
             path.GetCStr());
        keepRecord_ = true;
    } else if (stage == kIbsStageDoneFailure) {
        // Only 3, 6 and 7 are passed on to the caller under their own numbers; any other code, 0
        // included, becomes 11.
        switch (end.finalResult) {
            case 3:
                Logf("WARNING ",
                     ") - not enough free disk space - qv_ibs_progress.xml contains "
                     "inheritStageLabel=tbs_done_failure %s",
                     stage.c_str());
                return 3;
            case 6:
                Logf("ERROR ",
                     ") - A - bad username or password - qv_ibs_progress.xml contains "
                     "inheritStageLabel=tbs_done_failure - %s",
                     stage.c_str());
                return 6;
            case 7:
                Logf("ERROR ",
                     ") - bad priv_encryption_phrase - qv_ibs_progress.xml contains "
                     "inheritStageLabel=tbs_done_failure %s",
                     stage.c_str());
                return 7;
            default:
                Logf("ERROR ",
                     ") - unknown_err_E - qv_ibs_progress.xml contains "
                     "inheritStageLabel=tbs_done_failure at wrong time");
                return 11;
        }
    }
    // This stage and "tbs_done_success" are the ones this side writes itself after the swap.
    // Coming out of Follow, they mean that something else wrote the file, so they are not accepted
    // as an end.
    if (stage == kIbsStageDriveScan) {
        Logf("ERROR ",
             ") - unknown_err_D - qv_ibs_progress.xml contains "
             "inheritStageLabel=tbs_drive_scan at wrong time");
        return 11;
    }
    if (stage == kIbsStageDoneSuccess) {
        Logf("ERROR ",
             ") - unknown_err_F - qv_ibs_progress.xml contains "
             "inheritStageLabel=tbs_done_success at wrong time");
        return 11;
    }
    // With keepRecord_ set the stage is still "tbs_done_failure", which this check would otherwise
    // refuse although the inheritance was committed.
    if (stage != kIbsStageAfterSwap && !keepRecord_) {
        Logf("ERROR ",
             ") - unknown_err_G - qv_ibs_progress.xml contains unknown "
             "inheritStageLabel=%s",
             stage.c_str());
        return 11;
    }
    if (!keepRecord_)
        Logf("", ") - inherit_stage transitioned into tbs_after_files_swap %s", path.GetCStr());
    // The swap can change the facts held in this process, so the cached copy is dropped before the
    // host GUID is fetched again.
    QvUiUtil::FreeCachedInstallInfo();
    QvUiUtil::GetHguidWithFallback(&myHguid);
    // Read again below, where the volumes decide the rescan.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    WriteProgress(kIbsStageDriveScan, 651, 0);
    // Set before any path can reach Rescan, whose steps work out their progress from this moment.
    scanStart_ = GetCurrentGmtMillis();
    QvStringVector todos;
    QvUiUtil_GetListOfTodoFilesOnSystem(&todos);
    // The lists are deleted whether or not a rescan follows, since they were on disk before this
    // point and do not describe the inherited state.
    for (int32_t i = 0; i < todos.GetCount(); ++i) {
        Logf("", ") - ForceTotalFileScanThenRecalculateAllBackupStats - del todoFile: %s",
             todos.GetAt(i)->GetCStr());
        QvBestEffort(QvFile::DeleteFile(todos.GetAt(i)), "the scan writes new todo lists");
    }
    // Only the inherited settings, read now, tell which lists must be
    // there: settings read before the files were swapped, or start values,
    // would skip the rescan.
    if (QvInfoManager::ReadControlPanelSettings() != QvSettingsRead::kRead) {
        Logf("", ") - qvinfo.xml could not be read, FULL_RESCAN_FILES");
        return Rescan();
    }
    QvVolumeInfoList selected;
    QvInfoManager::GetVolumesSelectedForBackup(&selected);
    if (selected.GetCount() == 0)
        Logf("", ") - ERROR: found no vol selected for backup zebra4");
    // One missing file list is enough for a full rescan, and the volumes after it are not looked
    // at. If all are there, the scan is skipped and only the statistics are asked for. With no
    // volume selected the loop has nothing to check and the short way is taken.
    for (int32_t i = 0; i < selected.GetCount(); ++i) {
        const QvVolumeInfo* volume = selected.GetAt(i);
        QvString list;
        QvUiUtil::GetPerVolumeFileListName(volume->volumeGuid, volume->mountPointPath, &list);
        if (!QvFile::FileExists(&list)) {
            Logf("", ") - perVolGuid_filelist_dat does not exist, FULL_RESCAN_FILES: %s",
                 list.GetCStr());
            return Rescan();
        }
        Logf("", ") - perVolGuid_filelist_dat checked and exists: %s", list.GetCStr());
    }
    Logf("",
         ") - SKIPPING_FULL_RESCAN, going to steps #4 and #5,  now asking_G qvuplink to "
         "updatestats");
    QvUiUtil::RequestUpdateStatsNow();
    WriteProgress(kIbsStageDoneSuccess, 1000, 1);
    Logf("", ") - FULL SUCCESS SHORTCUT - inherit_stage moved into tbs_done_success %s",
         path.GetCStr());
    return 1;
}

}  // namespace

// Maps the milliseconds since the scan began to a share of 1000. The first minute runs from 650 to
// 850, so 30000 gives 750. Then 90000 gives 900, and 120000 reaches 950, where the cap holds it up
// to 180000. After that it stays at 980, leaving 1000 for the finished transfer. Callers pass at
// least 1.
int32_t InheritRescanProgress(int64_t e) {
    if (e <= 60000)
        return static_cast<int32_t>(std::min<int64_t>(850, 650 + e / 300));
    if (e <= 180000)
        return static_cast<int32_t>(std::min<int64_t>(950, 850 + (e - 60000) / 600));
    return 980;
}

// The entry point: runs one transfer on the calling thread and returns when it has ended, which
// can take hours. The callback runs on the same thread and may be null. The result is that of
// Transfer::Run, or 10 when the callback asked to stop.
int32_t InheritBackupStateFromHguidWithProgressCallbacks(
    const QvString* hexEmail, const QvString* hexPassword, const QvString* hexPrivateKey,
    const QvString* hexToken, const QvString* hguidToInheritFrom,
    QvInheritProgressCallback callback, void* context) {
    ProgressReport report(callback, context);
    Transfer transfer(&report);
    int32_t result = 11;
    try {
        result = transfer.Run(hexEmail, hexPassword, hexPrivateKey, hexToken, hguidToInheritFrom);
    } catch (const ProgressReport::OperationAborted&) {
        // The 10 says only that the caller stopped waiting; it does not tell how far the engine's
        // job has got.
        result = 10;
    }
    // The request file holds the credentials: it never outlives the call
    // (the engine normally took and deleted it already).
    const QvString request = DataFile("qvreports\\fresh_extra_init.xml");
    QvBestEffort(QvFile::ForceDeleteFile(request.GetCStr()),
                 "a consumed flag; a leftover is only taken again");
    return result;
}

// Returns true only once the file is known to be missing, also when it was not there to begin
// with. A false return must stop the transfer.
bool InheritBackupState_Delete_qv_ibs_progress_xml() {
    QvString path;
    QvUiUtil::InheritBackupState_ProgressFilePath(&path);
    QvString aside(&path);
    // The process id in the name keeps two processes doing this at the same time from moving their
    // files onto each other.
    aside.Append(("_aside_" + std::to_string(QvGetCurrentProcessId()) + ".xml").c_str());
    // A file whose facts could not be had is not gone: an earlier run's
    // progress file would be read as this run's answer.
    auto gone = [&path] {
        int64_t size = 0;
        return QvReadFileSize(path.GetCStr(), &size) == QvReadOutcome::kMissing;
    };
    for (int round = 1; !gone(); ++round) {
        if (round > kDeleteRounds) {
            QvLogPrintf(
                "ERROR: QvUiUtil::InheritBackupState_Delete_qv_ibs_progress_xml could not "
                "delete or move aside file: %s",
                path.GetCStr());
            return false;
        }
        // Moving the file away frees its name even if the deletion after it is slow or refused.
        // The delete of the original name covers a failed move, and the last one removes what was
        // moved.
        QvBestEffort(QvFile::AtomicMove(&path, &aside),
                     "the look after it says whether it is gone");
        QvBestEffort(QvFile::DeleteFile(&path), "the look after it says whether it is gone");
        QvBestEffort(QvFile::DeleteFile(&aside), "clean-up of our temporary");
        if (!gone())
            QvSleep(100);
    }
    return true;
}

// Runs the engine as a command and waits for it. Returns 1 for a true result, 4 when the data
// centre was not reached, 6 for a failed sign-in, 7 when a second factor is required, 8 when it
// does not match and 11 for the rest. These numbers are this function's own: 7 means a bad
// encryption phrase in the transfer above.
int32_t InheritBackupStateGetInfoAsXml(const QvString* hexEmail, const QvString* hexPassword,
                                       const QvString* hexSecondFactor, const QvString* hexToken,
                                       QvString* answer) {
    if (hexEmail == nullptr || hexPassword == nullptr || hexSecondFactor == nullptr ||
        answer == nullptr) {
        return 11;
    }
    // Cleared after the null check, so every return from here on leaves either an empty answer or
    // the engine's trimmed text.
    answer->Clear();
    QvString outFile;
    QvFile::ComposeUniqueTempFileName(&outFile, "qv", ".txt");
    QvString hexOut;
    // As hex the path holds no spaces or quotes and stays a single argument on the command line.
    QvUtil::HexEncodeQvString(&outFile, &hexOut);
    QvString install;
    QvFile::GetInstallDir(&install);
    QvString command;
    // The token is the last argument and optional; its separating space is added only together
    // with it.
    command.Format(
        "\"%sqvuplink.exe\" -inherit_backup_state_info_in_xml_hex_to_file %s %s %s %s%s%s",
        install.GetCStr(), hexEmail->GetCStr(), hexPassword->GetCStr(), hexSecondFactor->GetCStr(),
        hexOut.GetCStr(), hexToken != nullptr ? " " : "",
        hexToken != nullptr ? hexToken->GetCStr() : "");
    // The logged line never shows the credentials (the command line itself
    // travels privately to the engine).
    QvString masked;
    masked.Format(
        "\"%sqvuplink.exe\" -inherit_backup_state_info_in_xml_hex_to_file xXxXxXx "
        "xXxXxXx xXxXxXx %s",
        install.GetCStr(), hexOut.GetCStr());
    QvLogPrintf("Run qvuplink -inherit_backup_state_info_in_xml_hex_to_file with cmd: %s",
                masked.GetCStr());
    QvString* output = QvSystem::RunCommand(&command, false, 240);
    if (output == nullptr) {
        QvLogPrintf(
            "WARNING: QvSystem::RunCommand qvuplink -inherit_backup_state_info_in_xml_hex_to_file"
            " failed for: %s",
            masked.GetCStr());
        return 11;
    }
    // Taken from the command's output, while the XML comes from the file. The file is still read
    // and deleted when this is false, so no temporary file is left behind by that case.
    const bool contacted = output->Find(0, "TRUE:") >= 0;
    QvString result;
    if (QvFile::FileExists(&outFile)) {
        if (!QvFile::ReadFileIntoQvString(outFile.GetCStr(), &result)) {
            QvLogPrintf(
                "WARNING: QvSystem::RunCommand qvuplink "
                "-inherit_backup_state_info_in_xml_hex_to_file output file existed but "
                "could not read it: %s",
                outFile.GetCStr());
        }
        QvBestEffort(QvFile::DeleteFile(&outFile), "clean-up of a read reply");
    } else {
        QvLogPrintf(
            "WARNING: QvSystem::RunCommand qvuplink "
            "-inherit_backup_state_info_in_xml_hex_to_file did not produce output file: %s",
            outFile.GetCStr());
    }
    QvLogPrintf(
        "qvuplink -inherit_backup_state_info_in_xml_hex_to_file worked, QvSystem::RunCmd: "
        "%s\nRESULT->%s\n\nOutput file results: %s",
        masked.GetCStr(), output->GetCStr(), result.GetCStr());
    // RunCommand hands over its output, so it is freed here, after the last use in the log line.
    // The early return above had a null pointer and nothing to free.
    delete output;
    constexpr char kPrefix[] = "QvUiUtil::InheritBackupStateGetInfoAsXml - ";
    if (!contacted) {
        QvLogPrintf("%scould not contact datacenter", kPrefix);
        return 4;
    }
    result.Trim();
    // Set before the text is judged, so the caller can look at the raw XML even when the code
    // returned is a failure.
    answer->Set(&result);
    if (result.GetLength() < 5) {
        QvLogPrintf("%snot enough xml returned to be valid", kPrefix);
        return 11;
    }
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(result.GetCStr(), "result", &value)) {
        QvLogPrintf("%sXML was returned by contained no 'result' attribute", kPrefix);
        return 11;
    }
    // Only the first letter counts, in either case, so "true" and "True" both pass.
    if (value.StartsWithNoCase("t")) {
        QvLogPrintf("%sXML was returned and result=true", kPrefix);
        return 1;
    }
    QvLogPrintf("%sXML was returned but result=false, rawXml=%s", kPrefix, result.GetCStr());
    QvString reason;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(result.GetCStr(), "reason", &reason)) {
        QvLogPrintf("%sXML was returned, result=false, but  contained no 'reason' attribute",
                    kPrefix);
        return 11;
    }
    // The reasons are compared exactly, including letter case. A reason not listed is logged with
    // its text and becomes 11.
    if (reason.Equals("signin_failed"))
        return 6;
    if (reason.Equals("second_factor_required"))
        return 7;
    if (reason.Equals("second_factor_mismatch"))
        return 8;
    QvLogPrintf("%sXML was returned, result=false,  not_handled_reason=%s", kPrefix,
                reason.GetCStr());
    return 11;
}
