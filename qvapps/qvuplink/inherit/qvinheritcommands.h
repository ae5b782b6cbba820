// The upload engine's backup-state inheritance commands.
#pragma once

class QvUplinkRun;

// "-inherit_backup_state_info_in_xml" and "_hex": "TRUE:" and the data
// centre's XML answer, or "FALSE:http_post_err".
int QvInheritInfoInXmlCommand(QvUplinkRun& run);
// "-inherit_backup_state_info_in_xml_hex_to_file": the answer written to
// the hex-named file.
int QvInheritInfoInXmlToFileCommand(QvUplinkRun& run);
// "-inherit_backup_state_fetch_ibs_and_prep_hex": the fetch-and-prepare job,
// its arguments from the command line (five) or the owner-only start file
// "qvreports\fresh_extra_init.xml", which is deleted on every path. Exit
// status 1 for a command-line error, and for a job whose outcome the
// progress file could not be made to say; 0 otherwise.
int QvInheritFetchAndPrepCommand(QvUplinkRun& run);
// "-inherit_backup_state_swap_and_commit": the swap-in job.
int QvInheritSwapAndCommitCommand(QvUplinkRun& run);
// "-inherit_cleanup": the clean-up of old inheritance folders.
int QvInheritCleanupCommand(QvUplinkRun& run);
// "-download_one_qvdone_file": one of this computer's done files from the
// server, by transfer code.
int QvDownloadOneDoneFileCommand(QvUplinkRun& run);
// "-unfreeze": lifts the safety freeze of this computer's backup.
int QvUnfreezeCommand(QvUplinkRun& run);
