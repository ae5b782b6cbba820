/*
 * Runs the engine's maintenance commands: a handler takes the run with its arguments and console,
 * hands the work to the scan, healing, expiry, speed-test or testimony code, and turns the outcome
 * into console text and an exit code. The forced scan is the long one: it scans and starts a pass,
 * polls that pass until it ends or stalls, then sends the testimony. Self-heal and the expiry test
 * take the same four-hour lock before they touch anything and give it back afterwards. The dot
 * counter is the only state kept here from one call to the next.
 */
#include "passcommand/qvmaintenancecommands.h"

#include <atomic>
#include <cstring>

#include "donefiles/qvdeletedfiles.h"
#include "donefiles/qvexpiry.h"
#include "donefiles/qvfilecheck.h"
#include "donefiles/qvselfheal.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "hostsync/qvhosttestimony.h"
#include "log/qvlog.h"
#include "passcommand/qvbackuppass.h"
#include "qvclock.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "send/qvspeedtest.h"
#include "state/qvoverviewread.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

// Carries its own line feed, so it is printed with a bare "%s". The file check and the speed tests
// still return 0 with it, so a caller has to read the text.
constexpr char kUnreachable[] = "FALSE:probably_unable_to_contact_datacenter_check_logs\n";
constexpr int kDotsPerLine = 75;
constexpr int kTargetIdLength = 19;  // "c001_v0000681_t0005"
constexpr int kMostDaysToPreserve = 24;
// Has to stay above kMostDaysToPreserve: an argument such as "seven" becomes 30 and is then
// refused by the same range check as 25.
constexpr int kDaysWhenNotANumber = 30;

// The watch's stages and how long it waits in each.
enum BackupStage {
    // The order counts, since the watch compares stages with "<", and the numbers appear in the
    // logged lines as "stage 2" to "stage 5".
    kWaitingToStart = 1,
    kProducingFileLists,
    kTransmitting,
    kSendingSummary,
    kComplete
};
// Both limits run from the start of the watch, not from entry into the stage: a pass that starts
// after 4 minutes has 26 minutes left for its file lists.
constexpr int64_t kStartLimitMillis = 300000;
constexpr int64_t kFileListLimitMillis = 1800000;
constexpr int64_t kStartPollMillis = 300;
constexpr int64_t kFileListPollMillis = 5000;
constexpr int64_t kTransmitPollMillis = 60000;
constexpr int64_t kSummaryPollMillis = 5000;
constexpr int64_t kEndConfirmMillis = 1000;

// Shared by the whole process, so a new scan's dots count from one only after a call with 0
// elapsed milliseconds has cleared what an earlier scan left.
std::atomic<uint64_t> g_dotCalls{0};

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

// Appends without a separator, so it relies on the data folder's path ending in a backslash.
void LogFolder(QvString* folder) {
    QvFile::GetQvDataDir(folder);
    folder->Append("qvlogs\\qvuplink");
}

// Times are read from the same host clock that Sleep waits on, so limits and waits agree and a
// test's clock can drive both.
int64_t NowMillis() {
    return qvhost::GetClock()->NowGmtMilliseconds();
}

void Sleep(int64_t millis) {
    qvhost::GetClock()->SleepMilliseconds(millis);
}

// Logs and prints a line of the forced-scan watch.
void Tell(QvUplinkRun& run, const QvString& line) {
    QvLog(&line);
    run.console.Out("%s\n", line.GetCStr());
}

// "qvuplink: (processId=<pid>" and the rest.
void TellStage(QvUplinkRun& run, const char* rest) {
    // The text in rest must bring the closing parenthesis: with process 42 and ") myBackupStage
    // hiccup" the line starts "qvuplink: (processId=42) myBackupStage hiccup".
    QvString line;
    line.Format("qvuplink: (processId=%u%s", Pid(), rest);
    Tell(run, line);
}

// The answer of the speed-test series.
int AnswerSpeedTest(QvUplinkRun& run, const char* uploadUrl, const char* cvt) {
    QvEngineSpeedTestServices services;
    QvString summary;
    if (RunSpeedTestSeries(&summary, uploadUrl, cvt, &services)) {
        run.console.Out("TRUE: %s\n", summary.GetCStr());
    } else {
        run.console.Out("%s", kUnreachable);
    }
    return 0;
}

}  // namespace

void myDotProgressCallback(QvConsole& console, int64_t elapsedMillis) {
    // The reset comes before the increment, so the call that resets still prints its dot and
    // counts as number 1.
    if (elapsedMillis == 0) {
        g_dotCalls = 0;
    }
    // The count is taken once, from the increment itself, so two threads calling together cannot
    // both see the 75th dot.
    const uint64_t calls = ++g_dotCalls;
    console.Out(".");
    if (calls % kDotsPerLine == 0) {
        console.Out("\n");
    }
}

// Each round takes a look, applies the moves that look allows, and only then checks the limit and
// sleeps for the stage it has arrived in. One look can make two moves: a first look that already
// names an ordinary file goes through stage 2 to stage 3 at once.
void WatchBackupPassStages(QvUplinkRun& run, const QvOverviewReader& read) {
    const int64_t watchStart = NowMillis();
    int stage = kWaitingToStart;
    for (;;) {
        bool transmitting = false;
        QvString currentFile;
        // A status that could not be read is no news: the stage stays and
        // its wait comes round again.
        const bool known = read(&transmitting, &currentFile);
        if (!known) {
            QvLog("WARNING: myBackupStage could not read the backup status, looking again");
        }
        if (known && stage == kWaitingToStart && transmitting) {
            TellStage(run, ") myBackupStage moving to stage 2 of Producing File Lists");
            stage = kProducingFileLists;
        }
        // In stage 1 a pass that is not transmitting has not begun yet, so only later stages may
        // take this as the end. A second look a second later has to agree; if it fails or sees
        // transmission again, the watch goes on. The second look overwrites both values, and the
        // file checks below work on those.
        if (known && stage != kWaitingToStart && !transmitting) {
            Sleep(kEndConfirmMillis);
            if (read(&transmitting, &currentFile) && !transmitting) {
                TellStage(run, ") myBackupStage moving to stage 5 complete");
                return;
            }
            TellStage(run, ") myBackupStage hiccup but not moving to stage 5 yet");
        }
        if (transmitting && !currentFile.IsEmpty()) {
            if (currentFile.StartsWith("Producing File Lists")) {
                // Prints nothing of its own, because the first transmitting look has already
                // announced stage 2.
                stage = kProducingFileLists;
            } else if (currentFile.StartsWith("Backup Summary File")) {
                TellStage(run, ") myBackupStage moving to stage 4 sending Backup Summary File");
                stage = kSendingSummary;
            } else if (currentFile.StartsWith("none")) {
                // Leaves the stage alone, so the next wait is still that of the current stage, for
                // example 5 seconds while in stage 2.
                TellStage(run,
                          ") myBackupStage sees a currentlyTransmitting=TRUE but file=none, so "
                          "looping....");
            } else if (stage < kTransmitting) {
                // Reached only from a lower stage, so an ordinary file seen after the summary file
                // does not take the watch back to stage 3.
                TellStage(run, ") myBackupStage moving to stage 3 transmitting files");
                stage = kTransmitting;
            }
        }
        const int64_t watched = NowMillis() - watchStart;
        switch (stage) {
            case kWaitingToStart:
                // The limit must be exceeded, not just reached. If only the sleeps move the clock,
                // the look at 300000 ms still waits once more and the watch gives up at 300300 ms.
                if (watched > kStartLimitMillis) {
                    TellStage(run,
                              ") myBackupStage never moved from stage 1 in 5 minutes so bailing "
                              "out....");
                    return;
                }
                Sleep(kStartPollMillis);
                break;
            case kProducingFileLists:
                if (watched > kFileListLimitMillis) {
                    TellStage(run,
                              ") myBackupStage never moved from stage 2 in 30 minutes so bailing "
                              "out....");
                    return;
                }
                Sleep(kFileListPollMillis);
                break;
            case kTransmitting:
                // No limit applies from here on, as sending may take as long as the files need;
                // the watch then ends only on a confirmed end of transmission.
                Sleep(kTransmitPollMillis);
                break;
            default:
                Sleep(kSummaryPollMillis);
                break;
        }
    }
}

int QvForceFullScanWaitCommand(QvUplinkRun& run) {
    QvString logFolder;
    LogFolder(&logFolder);
    const int64_t scanStart = NowMillis();
    run.console.Out(
        "qvuplink: (processId=%u) starting forcefullfilescan_backup_wait_for_completion, watch "
        "logs at: %s\n",
        Pid(), logFolder.GetCStr());

    QvConsole& console = run.console;
    SilentMode_ForceTotalFileScanThenStartBackup(
        [&console](int64_t elapsed) { myDotProgressCallback(console, elapsed); });

    double seconds = static_cast<double>(NowMillis() - scanStart) / 1000.0;
    // Keeps the duration above zero when the clock stood still or was set back during the scan.
    // Normally 90500 ms prints as 90.500 seconds and 1.508 minutes.
    if (seconds < 0.0000001) {
        seconds = 0.0000001;
    }
    QvString line;
    line.Format(
        "qvuplink: (processId=%u) disk scan complete.  DiskScan took %.3f seconds (%.3f "
        "minutes).  now starting detection of files being pushed to datacenter...",
        Pid(), seconds, seconds / 60.0);
    Tell(run, line);

    // The status call wants places for the four counts as well, but the watch uses only the flag
    // and the file text.
    WatchBackupPassStages(run, [](bool* transmitting, QvString* currentFile) {
        int64_t remainingFiles = 0;
        int64_t remainingBytes = 0;
        int64_t totalFiles = 0;
        int64_t totalBytes = 0;
        return QvReadOverviewStatus(transmitting, currentFile, &remainingFiles, &remainingBytes,
                                    &totalFiles, &totalBytes);
    });

    // The watch does not report how it ended, so this line and the testimony follow even after it
    // gave up on a stage.
    line.Format(
        "qvuplink: (processId=%u) all backupStages finished, now communicating final "
        "hosttestimony (-testify) to servers... %s",
        Pid(), logFolder.GetCStr());
    Tell(run, line);
    QvString testimony;
    if (DoFullHostTestimonyCommunicationToServer(&testimony)) {
        line.Format("qvuplink: (processId=%u) final hosttestimony fully succeeded", Pid());
    } else {
        line.Format("qvuplink: (processId=%u) final hosttestimony failed, check logs!  Also-> %s",
                    Pid(), testimony.GetCStr());
    }
    Tell(run, line);
    line.Format(
        "qvuplink: (processId=%u) ending forcefullfilescan_backup_wait_for_completion and "
        "exiting, read logs at: %s",
        Pid(), logFolder.GetCStr());
    Tell(run, line);
    return 0;
}

int QvFileCheckCommand(QvUplinkRun& run) {
    QvString answer;
    if (DoFileCheck(&answer)) {
        run.console.Out("TRUE:%s\n", answer.GetCStr());
    } else {
        run.console.Out("%s", kUnreachable);
    }
    return 0;
}

int QvSelfHealCommand(QvUplinkRun& run) {
    // A null lock has two meanings: with lockFailed set the lock file could not be made, which is
    // a failure with exit code 1; without it another holder has the lock, which is a normal quiet
    // end with 0.
    bool lockFailed = false;
    QvLockHandle* lock = GrabFourHourFileIdLock(&lockFailed);
    if (lock == nullptr && lockFailed) {
        // No other pass holds it: nothing was healed, and the command failed.
        QvLog("ERROR: qvuplink -selfheal - could not take the fourHourLock lock, the disk refused "
              "its lock file");
        run.console.Out("FALSE:nothing_was_healed\n");
        return 1;
    }
    if (lock == nullptr) {
        QvLog("qvuplink -selfheal - failed to grab fourHourLock lock, exiting quietly");
        return 0;
    }
    QvLogPrintf(
        "qvuplink -selfheal - processid=%u grabbed fourHourLock lock, starting full self heal "
        "sequence....",
        Pid());
    if (DoFullSelfHeal(lock)) {
        run.console.Out("TRUE:something_was_healed\n");
    } else {
        run.console.Out("FALSE:nothing_was_healed\n");
    }
    QvLock::ReleaseFileBasedLock(lock);
    return 0;
}

int QvPauseBackupCommand(QvUplinkRun&) {
    QvLogPrintf(
        "qvuplink -pausebackup - processid=%u about to politely request pause backup from command "
        "line",
        Pid());
    // A pause that was not written is not a pause: the exit code says so.
    return DoAction_PauseBackup() ? 0 : 1;
}

int QvSpeedTestCommand(QvUplinkRun& run) {
    return AnswerSpeedTest(run, nullptr, nullptr);
}

// Expects the endpoint at the very end: "host/api/ul/" loses its slash, then the 7 characters of
// "/api/ul", leaving "host". Any other path stays, less one trailing slash.
void QvPodBaseUrl(QvString* url) {
    url->RemoveTrailingSlash();
    for (const char* endpoint : {"/api/ul", "/api/upload_to_vault"}) {
        if (url->EndsWith(endpoint)) {
            url->Erase(url->GetLength() - static_cast<int32_t>(strlen(endpoint)),
                       static_cast<int32_t>(strlen(endpoint)));
            // Needed for a doubled slash: "host//api/ul" is "host/" after the cut and "host" only
            // after this.
            url->RemoveTrailingSlash();
            return;
        }
    }
}

int QvSpeedTestPodCommand(QvUplinkRun& run) {
    // Argument 0 is the option itself, so the values start at 1.
    QvString url(run.ArgumentText(1));
    const QvString cvt(run.ArgumentText(2));
    // Checked before the URL is cut down, so the message shows the address as it was typed. The
    // prefix covers "https" too.
    if (!url.StartsWith("http")) {
        QvString text("ERROR: url does not start with http or https: ");
        text.Append(&url);
        QvLogAndPrintError(run, text);
        return QvUsageExit(run.console);
    }
    QvPodBaseUrl(&url);
    if (cvt.GetLength() != kTargetIdLength) {
        QvString text("ERROR: qv_cvt is not 19 digits long like c001_v0000681_t0005: ");
        text.Append(&cvt);
        QvLogAndPrintError(run, text);
        return QvUsageExit(run.console);
    }
    return AnswerSpeedTest(run, url.GetCStr(), cvt.GetCStr());
}

int QvExpireFilesTestCommand(QvUplinkRun& run) {
    const int days = run.Argument(1)->ToInt(kDaysWhenNotANumber);
    if (days < 0 || days > kMostDaysToPreserve) {
        QvString text("ERROR: numDaysArg must be in range 0-24 for: ");
        text.Append(run.args.GetAt(0));
        QvLogAndPrintError(run, text);
        return QvUsageExit(run.console);
    }
    bool lockFailed = false;
    QvLockHandle* lock = GrabFourHourFileIdLock(&lockFailed);
    QvString line;
    // The line grows in steps: this start is followed either by the reason the lock was not taken
    // or by the day count.
    line.Format("qvuplink -expire_files_test - version=%s", kQvClientVersion);
    if (lock == nullptr) {
        QvString lockPath;
        FourHourFileIdLockPath(&lockPath);
        line.AppendFormat("  failed to grab fourHourLock lock, lockName=%s", lockPath.GetCStr());
        if (lockFailed) {
            line.Append(", the disk refused its lock file");
        }
        QvLog(&line);
        run.console.Out("%s\n", line.GetCStr());
        return lockFailed ? 1 : 0;
    }
    line.AppendFormat(", numDaysToPreserve=%d grabbed fourHourLock lock, starting!", days);
    QvLog(&line);
    run.console.Out("%s\n", line.GetCStr());

    // The result is kept rather than acted on, so a failure here does not stop the expiry pass.
    const bool deletedWell = UpdateQvDoneRegardingFilesDeletedFromLocalDisk(true, lock);
    // In the condition below, the expiry call has to stay left of deletedWell: with the two
    // swapped, "&&" would skip the expiry whenever the deleted-files pass had failed.
    int expired = 0;
    // With a window of 24 days or fewer the expiry pass never skips: false
    // is a pass that failed. Either pass failed: the answer and the exit
    // code say so.
    const bool expiredWell = RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter(
                                 days, false, &expired, nullptr) &&
                             deletedWell;
    line.Format(
        "qvuplink -expire_files_test %s, eXpiredNumFiles=%d, now releasing four hour lock",
        expiredWell ? "successful" : "failed", expired);
    // Logged while the lock is still held but printed after its release, so whoever waits for the
    // closing console line finds the lock already given back.
    QvLog(&line);
    QvLock::ReleaseFileBasedLock(lock);
    run.console.Out("%s\n\n", line.GetCStr());
    return expiredWell ? 0 : 1;
}
