/*
 * Starts the scanner and engine programs for the service, each start going through the same path:
 * ComposeCommandLine builds the quoted command line, Announce logs it, and StartAndClose launches
 * it, logs the closing line and pauses if asked. The choice between 32-bit and 64-bit builds lives
 * in one process-wide StarterDecisions object, filled in lazily by the first start that needs a
 * probe and then reused. That object has no lock, so calls must come one at a time.
 * SetUpStarterRecordPaths has to run before the starts whose records should reach the disk,
 * because an empty record path turns the write into a no-op.
 */
#include "starters/qvstarters.h"

#include <cinttypes>
#include <optional>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "loop/qvdatafiles.h"
#include "qvkeptcurrentfolder.h"
#include "qvplatformprocess.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr int kPauseMillis = 1100;  // announced as "now pausing 1 sec"
constexpr int kWirelessPauseMillis = 2000;
constexpr int kProbeSeconds = 240;

constexpr char kScanner32[] = "qvscanner.exe";
constexpr char kScanner64[] = "x64\\qvscanner64.exe";
constexpr char kEngine32[] = "qvuplink.exe";
constexpr char kEngine64[] = "x64\\qvuplink64.exe";
// Relative to the install folder itself, not its "x64" subfolder; the version fix uses this path.
constexpr char kEngine64InInstallFolder[] = "qvuplink64.exe";

// The decisions of this run (see the header).
struct StarterDecisions {
    // The pending flags start true and are cleared when their probe begins, so a probe that fails
    // still counts as the decision. The matching use flags start false, which means the 32-bit
    // build until a probe says otherwise.
    bool scannerProbePending = true;
    bool useScanner64 = false;
    bool engineProbePending = true;
    bool useEngine64 = false;
    // The fetch start keeps its own pair, so its probe neither uses nor changes the engine
    // decision above.
    bool fetchProbePending = true;
    bool useEngine64ForFetch = false;
    // Both paths are empty until SetUpStarterRecordPaths fills them in.
    QvString lastRunRecord;   // qvreports\qvtrack_qvuplink_lastrun.txt
    QvString decisionRecord;  // qvreports\qvtrack_qvuplink64.txt
};

// Null selects QvSystem::RunCommandAsync. It lies outside StarterDecisions, so
// ResetStartersForTesting leaves it as it is.
QvStartFunction g_startForTesting = nullptr;

bool StartCommand(const QvString& command) {
    return g_startForTesting != nullptr ? g_startForTesting(&command)
                                        : QvSystem::RunCommandAsync(&command);
}

// Built on the first call and not deleted, so no destructor runs at process exit while a late
// caller might still hold the reference.
StarterDecisions& Decisions() {
    static StarterDecisions* decisions = new StarterDecisions();
    return *decisions;
}

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

// The log lines of one start; "%u" in a line stands for the process id.
struct StarterLines {
    const char* announce;  // followed by the command line
    const char* error;
    // Logged after a failed start too, following the error line.
    const char* closing;
};

// After the start: the pause, and whether "Resuming after pause" follows.
struct StarterPause {
    // Zero means no pause, and logResume is then ignored.
    int millis;
    bool logResume;
};

constexpr StarterPause kNoPause = {0, false};
constexpr StarterPause kSecondPause = {kPauseMillis, true};

// The text is used as the format string, so it may hold at most one "%u" and no other conversion.
// A text without "%u" comes out unchanged, since the surplus argument is ignored.
QvString FormatWithPid(const char* text) {
    QvString line;
    line.Format(text, Pid());
    return line;
}

// "\"<install folder><executable>\"" and " <option>" when there is one.
QvString ComposeCommandLine(const char* executable, const char* option) {
    QvString installDir;
    // The executable is appended directly, so the folder has to end in a backslash. With a folder
    // of C:\App\, the 32-bit scanner and "-testify" as option, the result is
    // "C:\App\qvscanner.exe" -testify. The quotes keep a folder name with spaces in one piece; the
    // option stays unquoted, so "-synchostinfo false" arrives as two words.
    QvFile::GetInstallDir(&installDir);
    QvString command("\"");
    command.Append(&installDir);
    command.Append(executable);
    command.AppendChar('"');
    if (option != nullptr) {
        command.AppendChar(' ');
        command.Append(option);
    }
    return command;
}

// Separate from StartAndClose so that the backup start can write its last-run record between the
// two. The command is appended after formatting, so a percent sign in the install path is not read
// as a conversion.
void Announce(const StarterLines& lines, const QvString& command) {
    QvString announce = FormatWithPid(lines.announce);
    announce.Append(&command);
    QvLog(&announce);
}

// The start itself, its error line, the closing line (with closingTail
// after it) and the pause. With inX64Folder the current folder is the
// install folder's "x64" during the start; the service's own folder is kept
// by handle, so the service comes back to it also when no drive path names
// it (and when it cannot be kept, the start happens in it).
void StartAndClose(const StarterLines& lines, const QvString& command, StarterPause pause,
                   bool inX64Folder, const char* closingTail) {
    // Stays empty when no folder change is wanted, and the restore step below is then skipped as
    // well.
    std::optional<qvhost::QvKeptCurrentFolder> savedFolder;
    if (inX64Folder) {
        savedFolder.emplace();
        // The folder is changed only when the way back is held; otherwise the program starts in
        // the service's current folder.
        if (savedFolder->IsKept()) {
            QvString x64;
            QvFile::GetInstallDir(&x64);
            x64.Append("x64");
            QvFile::SetCurrentDir(x64.GetCStr());
        }
    }
    // A failure adds its error line and nothing more: the folder restore, the closing line and the
    // pause below still happen.
    if (!StartCommand(command)) {
        QvLog(FormatWithPid(lines.error).GetCStr());
    }
    // The current folder belongs to the whole process, so it is put back right after the start and
    // before the pause, not left at "x64" while the thread sleeps.
    if (savedFolder) {
        savedFolder->MakeCurrentAgain();
    }
    // The tail is added after formatting, so its text is not interpreted as a format.
    QvString closing = FormatWithPid(lines.closing);
    closing.Append(closingTail);
    QvLog(&closing);
    if (pause.millis > 0) {
        QvSleep(pause.millis);
        if (pause.logResume) {
            QvLog("Resuming after pause");
        }
    }
}

// The common start sequence.
void RunStarter(const StarterLines& lines, const QvString& command, StarterPause pause,
                bool inX64Folder = false) {
    // The backup start calls these two steps itself, because it needs work between them and a
    // closing tail.
    Announce(lines, command);
    StartAndClose(lines, command, pause, inX64Folder, nullptr);
}

// Writes a record file; failures change nothing and are not logged.
void WriteRecordFile(const QvString& path, const QvString& content) {
    // An empty path means the record paths have not been set up, and the write is skipped.
    if (!path.IsEmpty()) {
        ReplaceThroughTemporaryFile(path, content);
    }
}

// The scanner decision, on the first normal scan of the run.
void DecideScanner64() {
    StarterDecisions& d = Decisions();
    // Cleared before any check, so a missing executable or a failed probe settles the question for
    // this process and later scans do not look again.
    d.scannerProbePending = false;
    const unsigned pid = Pid();
    QvLogPrintf(
        "qvwarden - first time asked to run qvscanner processid=%u, and on Windows so testing for "
        "qvscanner64 to work correctly.",
        pid);
    QvString path;
    QvFile::GetInstallDir(&path);
    path.Append(kScanner64);
    // Without the file no probe is run, and useScanner64 keeps its default of false.
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf(
            "ERROR: qvwarden - processid=%u, and on Windows but no executable found at "
            "pathTo_qvscanner64=%s",
            pid, path.GetCStr());
    } else {
        // The opening quote is set here and the closing one comes with the option, giving the
        // quoted full path followed by -is64bit.
        QvString probe("\"");
        probe.Append(&path);
        probe.Append("\" -is64bit");
        QvLogPrintf("About to run qvscanner64.exe with cmd: %s", probe.GetCStr());
        // The returned string belongs to this function, which deletes it below; null is handled as
        // a failed probe.
        QvString* output = QvSystem::RunCommand(&probe, true, kProbeSeconds);
        if (output == nullptr) {
            QvLogPrintf(
                "ERROR: qvwarden - processid=%u, on Windows with executable found at "
                "pathTo_qvscanner64=%s, but RunCommand returned NULL",
                pid, path.GetCStr());
        } else if (!output->IsEmpty() && output->Find(0, "am a 64 bit process") >= 0) {
            // The one place where the 64-bit scanner is chosen. The answer must contain the
            // expected phrase; the comparison with >= 0 also accepts a match at the very first
            // character.
            d.useScanner64 = true;
            QvLogPrintf(
                "qvwarden - processid=%u, on Windows with executable found at "
                "pathTo_qvscanner64=%s, and RunCommand returned that ran and gave a positive "
                "result for being a 64 bit process",
                pid, path.GetCStr());
        } else {
            QvLogPrintf(
                "ERROR: qvwarden - processid=%u, on Windows with executable found at "
                "pathTo_qvscanner64=%s, but RunCommand did NOT return a valid 64 bit "
                "response!  Not using 64 bit qvscanner.",
                pid, path.GetCStr());
        }
        // One delete serves all three branches, as deleting null does nothing.
        delete output;
    }
    QvLogPrintf(
        "qvwarden - processid=%u, and on Windows and after testing for qvscanner64 to work "
        "correctly%s",
        pid,
        d.useScanner64 ? ", and we will use the 64 bit version from now on."
                       : ", and we will NOT use the 64 bit version from now on.");
}

// The engine decision, on the first -updatebackupstats or -completesync
// start; name and recordName are the starter's names for the log lines.
void DecideEngine64(const char* name, const char* recordName) {
    StarterDecisions& d = Decisions();
    // Cleared first, so whichever of the two backup-related starts comes first decides for both,
    // whatever the outcome.
    d.engineProbePending = false;
    const unsigned pid = Pid();
    QvLogPrintf("qvwarden - first time asked to run %s processid=%u, so testing for qvuplink64",
                name, pid);
    QvString outcome;
    // The call gives both the decision and the text that goes into the log and the record.
    d.useEngine64 = QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(&outcome);
    QvLogPrintf("qvwarden - output from %s: %s, so decided: %s", name, outcome.GetCStr(),
                d.useEngine64 ? "true" : "false");
    QvString date;
    GetGmtDateStr(&date);
    // The record is the outcome, an underscore and the GMT date: "yes" on 20240229 becomes
    // "yes_20240229". It is written for a negative outcome too.
    QvString record(&outcome);
    record.AppendChar('_');
    record.Append(&date);
    WriteRecordFile(d.decisionRecord, record);
    if (d.useEngine64) {
        QvLogPrintf(
            "qvwarden - right before first time running %s processid=%u, so making sure "
            "qvupl_thread versions are all the same.",
            recordName, pid);
        // This goes out before the caller's own engine start, because the decision is made before
        // the caller composes its command. It has no pause, so the two starts follow each other
        // directly.
        SpawnOffAsyncQvuplink_fixqvuplinkversions();
    } else {
        QvLogPrintf(
            "qvwarden - right before first time running %s processid=%u, 64 bit is not available "
            "so we cannot verify qvupl_thread versions are all the same.",
            recordName, pid);
    }
}

// Picks the path only. Starting in the "x64" folder is a separate choice, made through
// RunStarter's inX64Folder argument.
const char* EngineExecutable(bool use64) {
    return use64 ? kEngine64 : kEngine32;
}

}  // namespace

void SetUpStarterRecordPaths() {
    StarterDecisions& d = Decisions();
    QvString reports;
    QvFile::GetQvDataDir(&reports);
    // Appended directly, so the data folder must end in a backslash.
    reports.Append("qvreports\\");
    d.lastRunRecord.Set(&reports);
    d.lastRunRecord.Append("qvtrack_qvuplink_lastrun.txt");
    d.decisionRecord.Set(&reports);
    d.decisionRecord.Append("qvtrack_qvuplink64.txt");
}

void SetStartFunctionForTesting(QvStartFunction start) {
    g_startForTesting = start;
}

void ResetStartersForTesting() {
    StarterDecisions& d = Decisions();
    // Assigning a fresh object restores the defaults: all three probes pending, the 32-bit builds
    // chosen and both record paths empty.
    d = StarterDecisions();
}

void SpawnOffAsyncQvscanner() {
    // Must come before the command line is composed, since the choice of executable reads the flag
    // that this sets.
    if (Decisions().scannerProbePending) {
        DecideScanner64();
    }
    // The null option leaves the command line as just the quoted path.
    RunStarter(
        {"About to async run qvscanner with possibly 64 bit cmd: ", "ERROR: qvscanner failed",
         "After async run qvscanner, it is now off and running"},
        ComposeCommandLine(Decisions().useScanner64 ? kScanner64 : kScanner32, nullptr), kNoPause);
}

// Uses the 32-bit scanner whatever the scanner decision says, and does not trigger the probe.
void SpawnOffAsyncQvscanner_pingdrives() {
    RunStarter(
        {"About to async run qvscanner -pingdrives with cmd: ", "ERROR: qvscanner failed",
         "After async run qvscanner -pingdrives, it is now off and running now pausing 1 sec"},
        ComposeCommandLine(kScanner32, "-pingdrives_thatare_selectedforbackup"), kSecondPause);
}

void SpawnOffAsyncQvscanner_urgent_refresh_all() {
    RunStarter({"About to async run qvscanner -urgent_refresh_all processid=%u with cmd: ",
                "ERROR: qvscanner_urgent failed",
                "After async run qvscanner_urgent_refresh_all, processid=%u now pausing 1 sec"},
               ComposeCommandLine(kScanner32, "-urgent_refresh_all"), kSecondPause);
}

void SpawnOffAsyncQvscanner_create_qvwarden_perm_report() {
    RunStarter({"About to async run qvscanner -create_qvwarden_perm_report processid=%u with cmd: ",
                "ERROR: qvscanner_create_qvwarden_perm_report failed",
                "After async run qvscanner_create_qvwarden_perm_report, processid=%u now pausing 1 "
                "sec"},
               ComposeCommandLine(kScanner32, "-create_qvwarden_perm_report"), kSecondPause);
}

void SpawnOffAsyncQvscanner_first_install_time_urgent() {
    RunStarter(
        {"About to async run qvscanner -first_install_time_urgent processid=%u with cmd: ",
         "ERROR: qvscanner_first_install_time_urgent failed",
         "After async run qvscanner_first_install_time_urgent, processid=%u now pausing 1 sec"},
        ComposeCommandLine(kScanner32, "-first_install_time_urgent"), kSecondPause);
}

void SpawnOffAsyncQvscanner_assignvolumeguid(const QvString* mountPoint) {
    QvString option("-assignvolumeguid_hex ");
    // A null or empty mount point still starts the scanner, with the option name and its trailing
    // space but no value.
    if (mountPoint != nullptr && !mountPoint->IsEmpty()) {
        QvString hex;
        QvUtil::HexEncode(mountPoint->GetCStr(), mountPoint->GetLength(), &hex);
        option.Append(&hex);
    }
    RunStarter({"About to async run qvscanner_assignvolumeguid processid=%u with cmd: ",
                "ERROR: qvscanner failed",
                "After async run qvscanner_assignvolumeguid, processid=%u now pausing 1 sec"},
               ComposeCommandLine(kScanner32, option.GetCStr()), kSecondPause);
}

void SpawnOffAsyncQvscanner_list_volumes_to_file() {
    RunStarter({"About to async run qvscanner -listvolumestofile%u with cmd: ",
                "ERROR: listvolumestofile failed",
                "After async run SpawnOffAsyncQvscanner_list_volumes_to_file, processid=%u now "
                "pausing 1 sec"},
               ComposeCommandLine(kScanner32, "-listvolumestofile"), kSecondPause);
}

void SpawnOffAsyncQvuplink_updatebackupstats() {
    if (Decisions().engineProbePending) {
        DecideEngine64("qvuplink_updatebackupstats", "qvuplink_completesync_backupstats");
    }
    // Read after the decision above; it selects both the executable and whether the start happens
    // in the "x64" folder.
    const bool use64 = Decisions().useEngine64;
    RunStarter({"About to async run qvuplink -updatebackupstats processid=%u with cmd: ",
                "ERROR: qvuplink -updatebackupstats failed",
                "After async run qvuplink -updatebackupstats, processid=%u now pausing 1 sec"},
               ComposeCommandLine(EngineExecutable(use64), "-updatebackupstats"), kSecondPause,
               use64);
}

void SpawnOffAsyncQvuplink_completesync() {
    if (Decisions().engineProbePending) {
        DecideEngine64("qvuplink_completesync", "qvuplink_completesync");
    }
    const bool use64 = Decisions().useEngine64;
    const StarterLines lines = {
        "About to async run qvuplink -completesync processid=%u with cmd: ",
        "ERROR: qvuplink -completesync failed",
        "After async run qvuplink -completesync, processid=%u now pausing 1 sec, the dateTime in "
        "qvtrack_qvuplink_lastrun.txt has been updated to: "};
    const QvString command = ComposeCommandLine(EngineExecutable(use64), "-completesync");
    // The order matters here: announce, then record, then start. RunStarter would leave no room
    // for the record before the start.
    Announce(lines, command);
    // The time of the attempt, recorded also when the start then fails.
    char now[kDateTimeCharsSize];
    // Formatted once and used twice, so the record file and the closing log line show the same
    // time, for example 20240229123456.
    GmtMillisToDateTimeChars(now, GetCurrentGmtMillis());
    WriteRecordFile(Decisions().lastRunRecord, QvString(now));
    StartAndClose(lines, command, kSecondPause, use64, now);
}

// Shares the "-completesync" option with the normal backup start, but neither probes the engine
// nor touches the last-run record.
void SpawnOffAsyncQvuplink_completesync_destruct() {
    RunStarter({"About to async run qvuplink -completesync DESTRUCT with cmd: ",
                "ERROR: qvuplink -completesync DESTRUCT failed",
                "After async run qvuplink -completesync DESTRUCT"},
               ComposeCommandLine(kEngine32, "-completesync"), kNoPause);
}

// Reads the engine decision without probing. Until one of the starts that do probe has run, the
// flag is false and the 32-bit engine is used.
void SpawnOffAsyncQvuplink_inherit_backup_state_swap_and_commit() {
    RunStarter(
        {"About to async run qvuplink -inherit_backup_state_swap_and_commit processid=%u with "
         "cmd: ",
         "ERROR: qvuplink -inherit_backup_state_swap_and_commit failed",
         "After async run qvuplink -inherit_backup_state_swap_and_commit, processid=%u now "
         "pausing 1 sec"},
        ComposeCommandLine(EngineExecutable(Decisions().useEngine64),
                           "-inherit_backup_state_swap_and_commit"),
        kSecondPause);
}

void SpawnOffAsyncQvuplink_inherit_backup_state_fetch_ibs_and_prep() {
    StarterDecisions& d = Decisions();
    if (d.fetchProbePending) {
        // Cleared before the probe, so a negative outcome is kept as well. Unlike DecideEngine64,
        // this branch writes no record and starts no version fix.
        d.fetchProbePending = false;
        QvLogPrintf(
            "qvwarden - first time asked to run qvuplink_fetch_ibs_and_prep processid=%u, so "
            "testing for qvuplink64",
            Pid());
        QvString outcome;
        d.useEngine64ForFetch = QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(&outcome);
        QvLogPrintf("qvwarden - output from qvuplink_fetch_ibs_and_prep: %s, so decided: %s",
                    outcome.GetCStr(), d.useEngine64ForFetch ? "true" : "false");
    }
    const bool use64 = d.useEngine64ForFetch;
    RunStarter(
        {"About to async run qvuplink -inherit_backup_state_fetch_ibs_and_prep_hex "
         "processid=%u with cmd: ",
         "ERROR: qvuplink -inherit_backup_state_fetch_ibs_and_prep_hex failed",
         "After async run qvuplink -inherit_backup_state_fetch_ibs_and_prep_hex, processid=%u "
         "now pausing 1 sec"},
        ComposeCommandLine(EngineExecutable(use64), "-inherit_backup_state_fetch_ibs_and_prep_hex"),
        kSecondPause, use64);
}

void SpawnOffAsyncQvuplink_synchostinfo() {
    RunStarter({"About to async run -synchostinfo false with cmd: ",
                "ERROR: -synchostinfo false failed", "After async run -synchostinfo false"},
               ComposeCommandLine(EngineExecutable(Decisions().useEngine64), "-synchostinfo false"),
               kNoPause);
}

// Waits 2000 ms and, with logResume false, adds no line when the pause ends.
void SpawnOffAsyncQvuplink_silentlistwireless() {
    RunStarter({"About to async run -silentlistwireless with cmd: ",
                "ERROR: -silentlistwireless failed", "After async run -silentlistwireless"},
               ComposeCommandLine(EngineExecutable(Decisions().useEngine64), "-silentlistwireless"),
               {kWirelessPauseMillis, false});
}

void SpawnOffAsyncQvuplink_fetchclientversionxml() {
    RunStarter(
        {"About to async run -fetchclientversionxml with cmd: ",
         "ERROR: -fetchclientversionxml failed", "After async run -fetchclientversionxml"},
        ComposeCommandLine(EngineExecutable(Decisions().useEngine64), "-fetchclientversionxml"),
        kNoPause);
}

void SpawnOffAsyncQvuplink_testify() {
    RunStarter({"About to async run -testify with cmd: ", "ERROR: -testify failed",
                "After async run -testify"},
               ComposeCommandLine(EngineExecutable(Decisions().useEngine64), "-testify"), kNoPause);
}

// Does not consult the engine decision: it names the 64-bit engine in the install folder directly.
// DecideEngine64 calls it only after a positive probe, but a direct call starts it regardless.
void SpawnOffAsyncQvuplink_fixqvuplinkversions() {
    RunStarter({"About to async run -fixqvuplinkversions with cmd: ",
                "ERROR: -fixqvuplinkversions failed", "After async run -fixqvuplinkversions"},
               ComposeCommandLine(kEngine64InInstallFolder, "-fixqvuplinkversions"), kNoPause);
}

// Stays with the 32-bit engine even after a positive probe.
void SpawnOffAsyncQvuplink_downloadautoupdateifappropriate() {
    RunStarter({"About to async run -downloadautoupdateifappropriate with cmd: ",
                "ERROR: -downloadautoupdateifappropriate failed",
                "After async run -downloadautoupdateifappropriate"},
               ComposeCommandLine(kEngine32, "-downloadautoupdateifappropriate"), kNoPause);
}
