// The status and report files a backup pass keeps current for the control
// panel and the background service, and the one-line summary of a pass.
//
// Each XML file is built whole in memory, written under its name + ".tmp" and
// moved over the final name, so a reader sees the old or the new file, never
// a part. Failures are logged; no caller is told. All of these run on the
// engine's main thread.
#pragma once

#include <cstdint>

class QvString;
struct VolBackupStats;

// The two states of "overviewstatus.xml".
inline constexpr char kOverviewTransmitting[] = "transmitting";
inline constexpr char kOverviewNotRunning[] = "not_running";

// Reason codes of SimulatePauseButtonInGui.
enum QvPauseReason {
    kPauseOffline = 0,
    kPauseCaDownButNetworkAlive = 1,
    kPauseCaWillNotGiveStorageId = 2,
    kPauseInternalClientProblem = 4,
    kPauseOnBlockedNetwork = 5,
};

// Files and bytes this engine run backed up; the transmission adds to them.
extern int64_t global_runFilesSent;
extern int64_t global_runBytesSent;

// Rewrites "overviewstatus.xml" of the data folder: the state as given (not
// escaped; null gives an empty value), the current file and its full path
// XML-escaped ("none" for null) and the time of writing.
void UpdateOverviewStatusXml(const char* state, const char* currentFile,
                             const char* currentFileFullPath);

// Rewrites "qvreports\qvstat_remainingbackup.xml" from the scheduled
// counters of volumeCount records: the totals (a negative sum written as 0)
// and one element per record with its own counts.
void WriteRemainingBackupXml(int volumeCount, const VolBackupStats* volumes);

// Rewrites "qvreports\qvstat_totalbackup.xml" from the selected counters of
// volumeCount records: the totals and one element per record.
void WriteTotalBackupXml(int volumeCount, const VolBackupStats* volumes);

// Rewrites "qvreports\qvstat_lastbackupcompleted.xml" with the time now.
void WriteLastBackupCompletedXml();

// Pauses backups for 20 minutes as the control panel's pause button does, by
// writing "pauseinfo.xml" with the reason's word; writes nothing when the
// settings say to back up once a day or only on "Backup Now".
void SimulatePauseButtonInGui(int reasonCode);

// Sets out to "<event>: Backed up <n> FILE(S) / <size> KB|MB" from the run
// totals above. Null out does nothing.
void ComposeBackedUpEventText(QvString* out, const char* eventName);

// Appends one line to "qvreports\qvlist_skipped_files.txt": the local time,
// the reason (the code without "QV_FILE_", or "TEMP_ERR_ERR_OTHER_B") and the
// file name cleaned of tabs and line ends. A failure is logged as a warning.
void AppendSkippedFilesReportLine(const QvString* reasonCode, const QvString* fileName);
