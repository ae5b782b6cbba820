// The service's program starters: one function per command line of the file
// list creator (qvscanner) and the upload engine (qvuplink). Each builds its
// command line from the install folder, logs it, starts it without waiting
// (QvSystem::RunCommandAsync, which hands the suite's own programs their
// arguments privately) and, where its table says so, pauses the calling
// thread afterwards. A start that fails is logged and not retried.
//
// The 64-bit builds: the first normal scan of a run probes the 64-bit file
// list creator ("-is64bit"), the first -updatebackupstats or -completesync
// start probes the 64-bit engine, the first fetch-and-prepare start probes
// it again for itself; each decision, positive or not, holds for the rest of
// the process.
//
// All starters run on the service's main thread, one at a time.
#pragma once

class QvString;

// Normal scan, with the 64-bit file list creator when its probe was positive.
void SpawnOffAsyncQvscanner();
void SpawnOffAsyncQvscanner_pingdrives();
void SpawnOffAsyncQvscanner_urgent_refresh_all();
void SpawnOffAsyncQvscanner_create_qvwarden_perm_report();
void SpawnOffAsyncQvscanner_first_install_time_urgent();
// "-assignvolumeguid_hex " and the mount point's bytes in lower-case hex.
void SpawnOffAsyncQvscanner_assignvolumeguid(const QvString* mountPoint);
void SpawnOffAsyncQvscanner_list_volumes_to_file();

void SpawnOffAsyncQvuplink_updatebackupstats();
// Also writes the last-run record "qvreports\qvtrack_qvuplink_lastrun.txt".
void SpawnOffAsyncQvuplink_completesync();
// The self-destruction pass: always the 32-bit engine, no pause.
void SpawnOffAsyncQvuplink_completesync_destruct();
void SpawnOffAsyncQvuplink_inherit_backup_state_swap_and_commit();
void SpawnOffAsyncQvuplink_inherit_backup_state_fetch_ibs_and_prep();
void SpawnOffAsyncQvuplink_synchostinfo();
void SpawnOffAsyncQvuplink_silentlistwireless();
void SpawnOffAsyncQvuplink_fetchclientversionxml();
void SpawnOffAsyncQvuplink_testify();
void SpawnOffAsyncQvuplink_fixqvuplinkversions();
void SpawnOffAsyncQvuplink_downloadautoupdateifappropriate();

// Builds the paths of the two record files; called once by the service
// entry before anything starts.
void SetUpStarterRecordPaths();

// Tests only: every decision back to pending and the paths forgotten.
void ResetStartersForTesting();

// Tests only: the starts go to start (given the whole command line; its
// answer is taken as the start's success) instead of the shell stand-in;
// null puts the shell back. The probes still run their programs.
using QvStartFunction = bool (*)(const QvString* commandLine);
void SetStartFunctionForTesting(QvStartFunction start);
