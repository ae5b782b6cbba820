// The commands that look after backups beside the backup pass: the forced
// scan that waits for the pass it starts, the file check and the full
// self-heal, the polite pause, the upload speed tests and the quick expiry
// test. The control panel, the service and support staff run them; most
// answer with one "TRUE:" or "FALSE:" line. Each returns exit code 0 unless
// its comment says otherwise.
//
// Runs on the engine's main thread.
#pragma once

#include <cstdint>
#include <functional>

class QvConsole;
class QvString;
class QvUplinkRun;

// "-forcefullfilescan_backup_wait_for_completion": scans everything, starts a
// backup pass, prints its stages as it watches it, then sends the host
// testimony.
int QvForceFullScanWaitCommand(QvUplinkRun& run);

// "-filecheck": "TRUE:" and the data centre's answer, or
// "FALSE:probably_unable_to_contact_datacenter_check_logs".
int QvFileCheckCommand(QvUplinkRun& run);

// "-selfheal": under the four-hour lock, "TRUE:something_was_healed" or
// "FALSE:nothing_was_healed"; nothing at all when the lock is held elsewhere.
int QvSelfHealCommand(QvUplinkRun& run);

// "-pausebackup": asks a running backup pass to stop and pauses backups.
int QvPauseBackupCommand(QvUplinkRun& run);

// "-speedtest" and "-speedtestpod <url> <cvt>": the upload speed-test series
// against the data centre's targets or the pod given. A pod URL that does not
// start with "http" or a target that is not 19 characters long ends with the
// usage text and exit code 1.
int QvSpeedTestCommand(QvUplinkRun& run);
int QvSpeedTestPodCommand(QvUplinkRun& run);

// "-expire_files_test <days>": under the four-hour lock, the deleted-files
// pass (forced) and the expiry pass with that preserve window. Days outside
// 0 to 24 end with the usage text and exit code 1. The closing line says
// "successful", or "failed" with exit code 1 when either pass failed (its
// lines not written, a done file, the lists or the setting not read).
int QvExpireFilesTestCommand(QvUplinkRun& run);

// ---- Parts of the commands, for tests ----------------------------------------

// The progress of the forced scan: one "." per call, a line feed after every
// 75th; a count of 0 starts the counting again (the process-wide count).
void myDotProgressCallback(QvConsole& console, int64_t elapsedMillis);

// The base URL of a pod from an upload address: one trailing slash or
// backslash removed, then a trailing "/api/ul" or "/api/upload_to_vault" with
// the slash before it.
void QvPodBaseUrl(QvString* url);

// One look at the backup pass: whether it is transmitting and the text of the
// file it is on ("" for none). False when the status could not be read: the
// look then says nothing about the pass.
using QvOverviewReader = std::function<bool(bool* transmitting, QvString* currentFile)>;

// The watch of the forced scan: follows the pass through its stages (waiting
// to start, producing file lists, transmitting, sending the summary,
// complete), logging and printing each move, until the pass ends or never
// gets going (5 minutes waiting to start, 30 minutes producing file lists).
// A look that could not read the status moves nothing: the pass is not taken
// for ended on it. Every wait runs on the process clock.
void WatchBackupPassStages(QvUplinkRun& run, const QvOverviewReader& read);
