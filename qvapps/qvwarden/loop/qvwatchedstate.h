// The watched state of the service: whether the settings changed, how many
// files remain to back up on the volumes attached now, whether the upload
// engine runs, and the nudge that makes the continuous schedule start a
// pass at least every twelve hours. Also the jiggle test against double
// requests and the heartbeat by which other programs see the service alive.
// All on the main loop's thread.
#pragma once

#include <cstdint>

class QvString;

// The start-up reading (every role of the program that reaches its option
// dispatch): sets the paths and reads the remaining-backup and the engine
// state once.
void SetUpWatchedStatePathsAndReadOnce();

// Sets the heartbeat's path (also done by the start-up reading).
void SetUpHeartbeatPath();

// Remembers the settings file (its size and a hash of its bytes), against
// which the state checks test it (the main loop's start).
void RememberSettingsFile();

// The first step of every state check: re-reads what changed (the settings
// file's size or bytes; a status file's size, or 10 seconds passed on the
// monotonic clock) and applies the nudge when nothing remains.
void CheckIfAnyGloballyWatchedFilesHaveChangedAndUpdateState();

// Sets numFilesRemainingForBackupOnCurrentlyAttachedDrives to the sum of the
// remaining files of the selected volumes that are attached now (0, logged,
// when the file cannot be used).
void Read_qvstat_remainingbackup_xml_FromDiskAndAnalyze();

// Writes, reads back and deletes a scratch file beside the flag, then
// answers whether the flag exists.
bool JiggleTestFlagFile(const QvString* flagPath);

// Writes "qvreports\qvwarden_heartbeat.txt" (the GMT milliseconds and a line
// feed) through its temporary twin and deletes the control panel's missed
// marker.
void WriteQvwardenHeartbeat();

// The values read (for tests and log lines).
int64_t GetWatchedRemainingFiles();
int64_t GetWatchedRemainingBytes();

// Tests only: every remembered size, time and value back to the start.
void ResetWatchedStateForTesting();
