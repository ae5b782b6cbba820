// The backup-state extras: a small encrypted archive of the files that
// describe this host's backup set-up (settings, exclusion rules, volume
// list, last assigned file id, host information, first-backup and completion
// statistics, the service heartbeat) and a note of the wireless networks
// seen, posted to the central authority's "api/upload_backup_state_extras"
// so that the data centre holds a current copy of the set-up.
//
// Files of the reports folder:
//   qvstat_lastpush_qv_extras.dat      GMT millis of the last successful push
//   qvflag_push_qvextras.txt           asks for a push at the next gate call
//   qvgeo_in_backupstate_extras.dat    the wireless note, rebuilt by each push
// and "qvbackup_state_extras.zip" in the data folder, the archive's copy.
//
// Runs on the calling thread of the engine; no lock.
#pragma once

#include <cstdint>

class QvString;

// The daily gate: pushes unless the last successful push lies within 24
// hours (either way) of now and no push-now flag asks for one. A successful
// push records the time and deletes the flag; a failed one is logged and
// retried at the next call.
void PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours();

// Builds, encrypts and posts the archive. True only when the data centre
// answered 200 with result "true"; *reply (required) then holds its answer
// and the push-now flag is deleted. Otherwise *reply is empty. A missing
// settings file "qvinfo.xml" sends nothing.
bool DoHttpPostBackupStateExtrasToDatacenter(QvString* reply);

// ---- Parts of the push, for tests -------------------------------------------

// The wireless note: "t_" or "f_" (the host information's geolocation
// consent), "backupstate_extras_sent_", the GMT time, "_wifi_seen_" and the
// wireless data of "qvgeo_win32.dat" (when it exists) or "qvgeo.dat", blanks
// and tabs as "x"; "none" without data, the first 15 characters and
// "withheld" without consent.
void ComposeWirelessNote(QvString* note);

// The posted body: "qvx" and the encrypted archive's length as nine
// lower-case hexadecimal digits, "qvy000000000", "bsbsbsbs", then the
// archive. A new buffer of 32 + length bytes and a NUL (the caller frees
// it), or null when it cannot be had.
unsigned char* ComposeBackupStateExtrasBody(const unsigned char* archive, int32_t length);
