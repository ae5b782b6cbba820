// The backup-state transfer as a watcher drives it (the control panel's
// transfer wizard, the upload engine's console transfer commands): moving
// another computer's backup state onto this one through the upload engine's
// inheritance jobs, followed through the progress file
// "qvinherit\qv_ibs_progress.xml", and the question which computers may be
// inherited from.
#pragma once

#include <cstdint>

class QvString;

// The progress function of a transfer: stage, progress in thousandths,
// milliseconds since the start, bytes downloaded, bytes of the package,
// whether the last piece request succeeded, the request count, the piece
// size, the speed in kbit/s, a note ("none") and the caller's pointer. It is
// called again and again while the transfer waits (the caller keeps its
// window alive there); false aborts the transfer.
using QvInheritProgressCallback = bool (*)(
    const char* stage, int32_t progOutOfThousand, int64_t millisSinceStart,
    int64_t numBytesDownloaded, int64_t totNumBytesInIbsFile, bool lastDownloadRequestSuccessful,
    int32_t downloadRequestCount, int64_t numBytesInEachDownloadPiece, int64_t downloadKbitsPerSec,
    const char* note, void* context);

// Pauses a transmitting backup, writes the owner-only request file
// "qvreports\fresh_extra_init.xml" (hex e-mail, hex password, the key in hex
// or "none", the transfer code in hex, each scrambled; the token in hex when
// given) and the flag that makes the service start the engine's
// fetch-and-prepare job, follows the progress file through every stage,
// then brings the file lists and the backup totals up to date. Results: 1
// success, also for an inheritance the data centre took whose volume
// identities are not all tied yet (the engine ties them at its next start
// from the progress file's record, which is then left as it is); 2 key
// argument missing or shorter than 2, 3 no disk space, 6 bad user name or
// password, 7 bad key, 10 aborted by the callback, 11 any other failure,
// among them a progress file that still shows the engine at work but has
// not been rewritten (its own write time unchanged) for two hours (the
// engine's job is gone, and the log line says so), and an earlier
// progress file that holds a committed inheritance's untied volume
// identities or cannot be read: no new transfer starts over it; also,
// after the swap, a rescan that cannot run (the file list creator's stop
// flag cannot be deleted, or the urgent scan cannot be asked for; the
// state stays swapped in and the log line says why). The request file
// does not outlive the call.
int32_t InheritBackupStateFromHguidWithProgressCallbacks(
    const QvString* hexEmail, const QvString* hexPassword, const QvString* hexPrivateKey,
    const QvString* hexToken, const QvString* hguidToInheritFrom,
    QvInheritProgressCallback callback, void* context);

// Removes an old progress file (moved aside and deleted, up to 62 rounds
// 100 ms apart); true once it is gone.
bool InheritBackupState_Delete_qv_ibs_progress_xml();

// Asks the data centre, through the engine's
// "-inherit_backup_state_info_in_xml_hex_to_file" (240 s), which computers'
// backup state this account may inherit; *answer gets the XML, trimmed.
// Results: 1 result="true", 4 no contact, 6 "signin_failed", 7
// "second_factor_required", 8 "second_factor_mismatch", 11 other.
int32_t InheritBackupStateGetInfoAsXml(const QvString* hexEmail, const QvString* hexPassword,
                                       const QvString* hexSecondFactor, const QvString* hexToken,
                                       QvString* answer);

// The progress reported during the rescan after a swap, from the
// milliseconds since the rescan began (at least 1): 650 + e / 300 up to
// 60,000 (at most 850), 850 + (e - 60,000) / 600 up to 180,000 (at most 950),
// then 980.
int32_t InheritRescanProgress(int64_t millisSinceRescanStart);
