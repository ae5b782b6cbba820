/*
 * Writes the small status and report files that tell other programs how the backup stands. The XML
 * files share one path: the text is built in memory, written to a ".tmp" file beside its target
 * and moved over it, with a number of tries and a pause chosen per file. A failed write is at most
 * logged and not returned, so a pass goes on without its report. The list of skipped files is
 * different: it grows by one appended line per call. The wording of a backup event is taken from
 * two process-wide totals.
 */
#include "pass/qvpassstatus.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "pass/qvvolbackupstats.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

int64_t global_runFilesSent = 0;
int64_t global_runBytesSent = 0;

namespace {

constexpr char kXmlDeclarationNoBlank[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
// 20 minutes: 20 times 60 times 1000 ms.
constexpr int64_t kPauseMillis = 1200000;
constexpr char kFileErrorPrefix[] = "QV_FILE_";
// The length of "QV_FILE_LARGER_THAN_ONE_GBYTE": shorter codes get a second tab.
constexpr int kLongestTwoTabCode = 29;

// The data folder + relative, built on first use and kept for the process.
const QvString& DataPath(QvString* cache, const char* relative) {
    // An empty cache means not yet built. A caller with a static string pays for the lookup once,
    // while one with a local string builds the path on each call.
    if (cache->IsEmpty()) {
        QvFile::GetQvDataDir(cache);
        cache->Append(relative);
    }
    return *cache;
}

// Called before writes into "qvreports", because writing the temporary file there needs the folder
// to exist.
void MakeSureReportsFolderExists() {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
}

// The two failures leave different states: after kTemporaryNotWritten no move was tried, after
// kNotMoved a complete temporary file lies beside the old target.
enum class WriteOutcome { kDone, kTemporaryNotWritten, kNotMoved };

// Writes text under path + ".tmp", then moves that over path in up to
// attempts tries, sleeping pauseMillis after each failed one and telling
// onMoveFailure (may be null) of it, numbered from 1. After the last failed
// move the temporary file stays for the next call to overwrite.
WriteOutcome WriteThroughTemporaryFile(const QvString& path, const QvString& text, int attempts,
                                       int64_t pauseMillis,
                                       void (*onMoveFailure)(int attempt, const QvString& temporary,
                                                             const QvString& path)) {
    QvString temporary(&path);
    temporary.Append(".tmp");
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &text)) {
        return WriteOutcome::kTemporaryNotWritten;
    }
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &path)) {
            return WriteOutcome::kDone;
        }
        if (onMoveFailure != nullptr) {
            onMoveFailure(attempt, temporary, path);
        }
        // Also sleeps after the last failed move, so a call that fails altogether takes attempts
        // times pauseMillis.
        QvSleep(pauseMillis);
    }
    return WriteOutcome::kNotMoved;
}

// The ordinary writer of the report files: a temporary file that cannot be
// written is logged, failed moves are not.
void WriteReportFile(const QvString& path, const QvString& text, int attempts,
                     int64_t pauseMillis) {
    // Only the temporary file's failure is looked at here; kNotMoved ends quietly with the old
    // report in place.
    if (WriteThroughTemporaryFile(path, text, attempts, pauseMillis, nullptr) ==
        WriteOutcome::kTemporaryNotWritten) {
        QvLogPrintf("ERROR: could not write out tmp file: %s.tmp", path.GetCStr());
    }
}

// Null is written as the word none. Other text is escaped, since a file name may hold characters
// such as & that would break the attribute.
void AppendEscapedOrNone(QvString* xml, const char* text) {
    if (text == nullptr) {
        xml->Append("none");
        return;
    }
    QvString escaped;
    QvFile::XmlEscape(text, &escaped);
    xml->Append(&escaped);
}

const char* PauseReasonWord(int reasonCode) {
    switch (reasonCode) {
        case kPauseOffline:
            return "offline";
        case kPauseCaDownButNetworkAlive:
            return "ca_down_but_network_alive";
        case kPauseCaWillNotGiveStorageId:
            return "ca_will_not_give_storage_id";
        case kPauseInternalClientProblem:
            return "internal_client_problem";
        case kPauseOnBlockedNetwork:
            return "on_blocked_network";
        default:
            // Leaves it to the caller to log the unknown code and choose a replacement.
            return nullptr;
    }
}

}  // namespace

void UpdateOverviewStatusXml(const char* state, const char* currentFile,
                             const char* currentFileFullPath) {
    // Static, so the path is built on the first call and reused for the rest of the process.
    static QvString path;
    DataPath(&path, "overviewstatus.xml");
    QvString xml(kXmlDeclarationNoBlank);
    xml.Append("<status>\n<qvuplink cur_state=\"");
    // Goes in unescaped, unlike the two file names, so a state must be a plain word such as
    // not_running.
    xml.Append(state);
    xml.Append("\" current_file=\"");
    AppendEscapedOrNone(&xml, currentFile);
    xml.Append("\" current_file_fullpath=\"");
    AppendEscapedOrNone(&xml, currentFileFullPath);
    xml.Append("\" millisFileWasWritten=\"");
    xml.AppendInt64(GetCurrentGmtMillis());
    xml.Append("\" />\n</status>\n");
    constexpr int kAttempts = 10;
    auto complainAboutLastTwo = [](int attempt, const QvString& temporary, const QvString& final) {
        // Attempts count from 1, so with 10 tries only failures 9 and 10 are logged; earlier ones
        // are expected to clear up by themselves.
        if (attempt >= kAttempts - 1) {
            QvLogPrintf("ERROR: UpdateOverviewStatusXml, failed AtomicSwapF src: %s, dst=%s",
                        temporary.GetCStr(), final.GetCStr());
        }
    };
    // Ten tries 50 ms apart hold the caller up for about half a second at most, besides the file
    // operations.
    if (WriteThroughTemporaryFile(path, xml, kAttempts, 50, complainAboutLastTwo) ==
        WriteOutcome::kTemporaryNotWritten) {
        QvLogPrintf("ERROR: could not write out tmp file: %s.tmp", path.GetCStr());
    }
}

void WriteRemainingBackupXml(int volumeCount, const VolBackupStats* volumes) {
    static QvString path;
    DataPath(&path, "qvreports\\qvstat_remainingbackup.xml");
    int64_t files = 0;
    int64_t bytes = 0;
    // A null array is allowed and counts as no volumes: the report is then written with totals of
    // 0 and no volume lines.
    for (int i = 0; volumes != nullptr && i < volumeCount; ++i) {
        files += volumes[i].scheduledFiles;
        bytes += volumes[i].scheduledBytes;
    }
    QvString xml(kXmlDeclaration);
    // Only the sums are kept from going below 0. Volumes with 5 and -8 scheduled files give a sum
    // of -3, written as 0, while the volume lines below carry 5 and -8 as they are.
    xml.AppendFormat(
        "<contents>\n<remaining remainingnumfilesforbackup=\"%lld\" "
        "remainingnumbytesforbackup=\"%lld\" />\n",
        static_cast<long long>(files < 0 ? 0 : files),
        static_cast<long long>(bytes < 0 ? 0 : bytes));
    for (int i = 0; volumes != nullptr && i < volumeCount; ++i) {
        xml.AppendFormat(
            "<qvvolume qvVolumeGuid=\"%s\" pervol_remaining_files_numfiles=\"%lld\" "
            "pervol_remaining_files_numbytes=\"%lld\" />\n",
            volumes[i].volumeGuid, static_cast<long long>(volumes[i].scheduledFiles),
            static_cast<long long>(volumes[i].scheduledBytes));
    }
    xml.Append("</contents>\n");
    MakeSureReportsFolderExists();
    // Five tries 250 ms apart, so at most about 1.25 seconds of waiting.
    WriteReportFile(path, xml, 5, 250);
}

// Built like the remaining-backup report, but from the selected files and bytes, and its sums are
// written without a lower limit.
void WriteTotalBackupXml(int volumeCount, const VolBackupStats* volumes) {
    static QvString path;
    DataPath(&path, "qvreports\\qvstat_totalbackup.xml");
    int64_t files = 0;
    int64_t bytes = 0;
    for (int i = 0; volumes != nullptr && i < volumeCount; ++i) {
        files += volumes[i].selectedFiles;
        bytes += volumes[i].selectedBytes;
    }
    QvString xml(kXmlDeclaration);
    xml.AppendFormat(
        "<contents>\n<totals totnumfilesforbackup=\"%lld\" totnumbytesforbackup=\"%lld\" />\n",
        static_cast<long long>(files), static_cast<long long>(bytes));
    for (int i = 0; volumes != nullptr && i < volumeCount; ++i) {
        xml.AppendFormat(
            "<qvvolume qvVolumeGuid=\"%s\" pervol_sel_for_backup_numfiles=\"%lld\" "
            "pervol_sel_for_backup_numbytes=\"%lld\" />\n",
            volumes[i].volumeGuid, static_cast<long long>(volumes[i].selectedFiles),
            static_cast<long long>(volumes[i].selectedBytes));
    }
    xml.Append("</contents>\n");
    MakeSureReportsFolderExists();
    WriteReportFile(path, xml, 5, 250);
}

// Stores the moment twice: in milliseconds GMT for calculation and as local date and time for
// display. The two clock readings are separate, so they may differ slightly.
void WriteLastBackupCompletedXml() {
    static QvString path;
    DataPath(&path, "qvreports\\qvstat_lastbackupcompleted.xml");
    char local[kDateTimeCharsSize];
    GetLocalDateTimeChars(local);
    QvString xml(kXmlDeclaration);
    xml.AppendFormat(
        "<contents>\n<lastbackupcompleted gmt_millis=\"%lld\" localdatetime=\"%s\" />\n"
        "</contents>\n",
        static_cast<long long>(GetCurrentGmtMillis()), local);
    MakeSureReportsFolderExists();
    // Tries more often than the volume reports but with shorter pauses, for about one second of
    // waiting at most.
    WriteReportFile(path, xml, 10, 100);
}

// Writes the end of a pause and its reason into a file; it does not itself wait or stop the pass.
// The settings are read first because the schedule decides whether a pause is written at all.
void SimulatePauseButtonInGui(int reasonCode) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvLogPrintf("SimulatePauseButtonInGui processId=%u - entering pause mode", pid);
    // Inside a pass, whose start read them: a refused read keeps the settings read before.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    const int32_t schedule = QvInfoManager::GetBackupScheduleCode();
    // On these schedules the function leaves without touching an existing pause file.
    if (schedule == 2 || schedule == 3) {  // once per day, only on "Backup Now"
        return;
    }
    const int64_t pauseEnd = GetCurrentGmtMillis() + kPauseMillis;
    char local[kDateTimeCharsSize];
    // The end is computed in GMT and converted only for the text, so both attributes name the same
    // moment.
    GmtMillisToDateTimeChars(local, GmtMillisToLocalMillis(pauseEnd));
    const char* reason = PauseReasonWord(reasonCode);
    if (reason == nullptr) {
        QvLogPrintf(
            "ERROR in SimulatePauseButtonInGui processId=%u - unknown reasonBackupIsPaused = %d, "
            "using oldest reason of offline to try to survive",
            pid, reasonCode);
        // An unknown code still gives a pause with a valid reason word, instead of a null passed
        // to the %s below.
        reason = "offline";
    }
    QvString path;
    DataPath(&path, "pauseinfo.xml");
    QvString xml(kXmlDeclaration);
    xml.AppendFormat(
        "<contents>\n<pauseinfo pauseuntil_gmt_millis=\"%lld\" "
        "pauseuntil_localtime_datestr=\"%s\" pauseuntil_reason=\"%s\" />\n</contents>\n",
        static_cast<long long>(pauseEnd), local, reason);
    // Twenty tries 200 ms apart, up to about 4 seconds, which makes this the most persistent
    // writer here.
    if (WriteThroughTemporaryFile(path, xml, 20, 200, nullptr) ==
        WriteOutcome::kTemporaryNotWritten) {
        QvLogPrintf(
            "ERROR: SimulatePauseButtonInGui processId=%u - SimulatePauseButtonInGui 1: %s.tmp",
            pid, path.GetCStr());
    }
}

void ComposeBackedUpEventText(QvString* out, const char* eventName) {
    if (out == nullptr) {
        return;
    }
    // Set replaces whatever the output held before; the pieces that follow are appended to it.
    out->Set(eventName);
    out->Append(": Backed up ");
    out->AppendInt64(global_runFilesSent);
    out->Append(global_runFilesSent == 1 ? " FILE / " : " FILES / ");
    // Both divisions round down. 1048575 bytes are 1023 KB and stay in KB; one byte more gives
    // 1024 and is shown as 1 MB; 1572864 bytes are 1536 KB and also appear as 1 MB.
    const int64_t kilobytes = global_runBytesSent / 1024;
    if (kilobytes > 1023) {
        out->AppendInt64(kilobytes / 1024);
        out->Append(" MB");
    } else {
        out->AppendInt64(kilobytes);
        out->Append(" KB");
    }
}

// Builds one line of time, reason and file name, separated by tabs and ended with CR LF, and
// appends it to the list.
void AppendSkippedFilesReportLine(const QvString* reasonCode, const QvString* fileName) {
    char local[kDateTimeCharsSize];
    GetLocalDateTimeChars(local);
    QvString line;
    // Cuts the digits of the local time into groups by position: 20240131093005 becomes 2024-01-31
    // 09:30:05. The precisions stop each %s after its group, since the groups have no terminators
    // of their own.
    line.AppendFormat("%.4s-%.2s-%.2s %.2s:%.2s:%.2s\t", local, local + 4, local + 6, local + 8,
                      local + 10, local + 12);
    QvString code(reasonCode);
    if (code.StartsWith(kFileErrorPrefix)) {
        // sizeof counts the terminating zero, hence the minus 1: 8 characters are skipped, and
        // QV_FILE_LARGER_THAN_ONE_GBYTE is listed as LARGER_THAN_ONE_GBYTE.
        line.Append(code.GetCStr() + sizeof(kFileErrorPrefix) - 1);
    } else {
        line.Append("TEMP_ERR_ERR_OTHER_B");
    }
    // Measures the full code with its prefix, not the shortened text. A length of exactly 29 still
    // gets two tabs; from 30 on there is one, which keeps the file names roughly in one column.
    line.Append(code.GetLength() <= kLongestTwoTabCode ? "\t\t" : "\t");
    // Works on a string of its own. Tabs become blanks and line breaks are dropped, because either
    // one inside a name would break the layout of one line per file.
    QvString name(fileName);
    name.ReplaceAll(0, "\t", " ");
    name.ReplaceAll(0, "\r", "");
    name.ReplaceAll(0, "\n", "");
    name.Trim();
    line.Append(&name);
    line.Append("\r\n");
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports\\qvlist_skipped_files.txt");
    // A failed append loses this line only; the caller is not told and the warning is the sole
    // trace.
    if (!QvFile::AppendQvStringToFile(path.GetCStr(), &line)) {
        QvLogPrintf(
            "WARNING: AppendSkippedFilesReportLine - Failed to flush skipped file log to disk: %s",
            path.GetCStr());
    }
}
