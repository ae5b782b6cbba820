// A pass's per-volume records as the transmission uses them: the record of a
// file's volume (to count its remaining work down), and the per-volume
// latest-file reports the control panel shows (in the report folder
// "qvlogs\qvreports_lastfilestransmitted", the file
// "qvstat_pervol_<volume GUID>_latest_file.xml", written by the log of
// transmitted files). A volume on which nothing changed sends no files, so
// its report would grow old although the volume is fully backed up: when the
// volume's file list was made again since its report was written, a
// placeholder transmission of a file name that exists nowhere rewrites the
// report with the current time and the current list time.
//
// Main thread only; the lookup is not reentrant.
#pragma once

#include <cstdint>

class QvString;
struct VolBackupStats;

// The placeholder names, after the volume's mount path.
inline constexpr char kQvMidRunPlaceholder[] = "fake_filename_b_to_refresh_volume_dashboard.txt";
inline constexpr char kQvEndOfPassPlaceholder[] = "fake_filename_to_refresh_volume_dashboard.txt";
inline constexpr char kQvFirstReportPlaceholder[] =
    "fake_one_time_only_filename_to_refresh_volume_dashboard.txt";

// The record whose mount path is the file's drive root ("C:\", compared
// exactly); the last of several; null (logged, with the attached volumes)
// when none is.
VolBackupStats* GetPtrToVolBackupStatsFromFileName(const QvString* path);

// The time the file list of the volume with this GUID was started (GMT
// milliseconds), 0 when no record has that GUID. For the log of transmitted
// files.
int64_t FileListTimeOfVolume(const char* volumeGuid);

// At most once an hour during a todo file: when every volume of the records
// is attached, records a placeholder transmission for each volume whose
// report is more than a day old and older than its current file list. True
// when the last volume that reached a decision got one.
bool DetectBackupStatusStarved_and_FixIfAppropriate();

// At the end of every todo file: the remaining counters of every attached
// volume become 0; when all are attached, so do the pass's remaining
// counters, and each volume whose report is missing, or more than a day old
// and older than its current file list, gets a placeholder transmission.
void RefreshVolumeDashboardsAtEndOfTodoFile();

// "QV_FILE_TEMPORARY_DRIVE_UNPLUGGED", the skipped-files reason of a file
// whose volume is not attached.
void SetSkipReasonDriveUnplugged(QvString* reason);
