// The state checks of the main loop: the watched state files, the request
// flags and request files, and the two schedule rules. Run by the main loop
// when a followed file changed or more than 5 seconds passed.
#pragma once

#include <cstdint>

// One state check. triggeredByChange: whether a change notification asked
// for it; previousCheckGmtMillis: when the check before it ran (both only
// logged).
void RunStateChecks(bool triggeredByChange, int64_t previousCheckGmtMillis);

// The request flags and files the service serves, relative to the data
// folder; the main loop deletes the stale ones at its start.
inline constexpr char kBackupNowFlag[] = "backup_now_flag.txt";
inline constexpr char kListVolumesFlag[] = "qvflags\\listvolumestofile_flag.txt";
inline constexpr char kAssignVolumeGuidRequest[] = "startqvscanner_assignvolumeguid.xml";
inline constexpr char kUpdateStatsFlag[] = "updatestats_now_flag.txt";
inline constexpr char kUrgentScanFlag[] = "startqvscanner_urgent_now_flag.txt";
inline constexpr char kPermReportFlag[] = "startqvscanner_create_qvwarden_perm_report_now_flag.txt";
inline constexpr char kSwapAndCommitFlag[] = "startqvuplink_ibs_swap_and_commit_flag.txt";
inline constexpr char kFetchAndPrepFlag[] = "startqvuplink_fetch_ibs_and_prep_flag.txt";
inline constexpr char kReassignRequest[] = "reassign_drive_letter_request.xml";
inline constexpr char kReassignResponse[] = "reassign_drive_letter_response.xml";
inline constexpr char kReassignResponseTemporary[] = "reassign_drive_letter_response.tmp";
inline constexpr char kPauseInfo[] = "pauseinfo.xml";

// Tests only: the last starts of the flags and the last end-hour pause
// forgotten.
void ResetStateChecksForTesting();
