// The repair of a done file whose combined copy shrank on the server (the
// backup is then safety frozen there): the local done file is replaced by the
// server's copy, downloaded with a fresh IBS code, and the server is asked,
// with the same code, to lift the freeze; a lifted freeze stores the code as
// this computer's ("qvreports\ibs_code.txt") and the done file is pushed
// again.
//
// The download and the unfreeze report the cause of a failure by a short
// hint text ("err_network_download_qvdone_failed_bbb_d_f_hguid2" and the
// like). Everything runs on the engine's main thread under the four-hour
// file-id lock; the repair refreshes it before and after the download.
#pragma once

#include <cstdint>

class QvLockHandle;
class QvString;
struct QvPushKeys;

// Downloads the server's copy of this computer's done file doneFileName
// ("qv_done_YYYYMMDD_0.dat") with the IBS code (28 characters) and puts it
// at destination through a temporary file beside it. True when the copy was
// unpacked and stands at destination; otherwise *hint (required; emptied
// first) names the failing step. The download takes two requests: 10 bytes
// that tell the size, then the whole zipped copy, checked by its length and
// SHA-1 and unzipped in memory before anything is written.
bool DownloadOne_qvdone_WithIbsCode(const QvString* ibsCode, const QvString* doneFileName,
                                    const QvString* destination, QvString* hint);

// Asks the server to lift the safety freeze of this computer's backup, up to
// 4 attempts 500 ms apart. *reply (required) gets the last reply, trimmed;
// *hint (required) "none" on success, else the cause. True when the server
// lifted the freeze and the code was stored as "qvreports\ibs_code.txt".
bool UnfreezeThisBackupWithIbsCode(const QvString* ibsCode, QvString* reply, QvString* hint);

// The repair of one done file (its simple name in the done-file folder). The
// old done file is set aside as "aside_<name>_safety_fix_<pid>.aside" before
// the download. When the download fails, the old done file is moved back and
// nothing else happens: no bloat lines, no unfreeze, no push. The backup stays
// frozen until a later repair has the server's copy: lifting the freeze
// without it would leave this computer without the record of the versions
// that file names (or with the record the server refused) while its next
// pushes are accepted again. Otherwise the new done file gets 3 bloat lines,
// its push stats file is set aside, the unfreeze is asked for and, once
// granted, the done file is pushed with the caller's key material. True when
// the server lifted the freeze. A lost lock ends the process with exit code 1.
bool AttemptToDownloadFromServerOneQvDoneFile_AndUseItToRepairLocalBackupState(
    const QvString* hguid, const QvPushKeys* keys, QvLockHandle* lock,
    const QvString* doneFileName);

// ---- The replies, read apart from the network (the steps above use them) ---

// The size prefetch's reply: true with *total, the size of the zipped copy.
bool ReadIbsPrefetchReply(const QvString* reply, int64_t* total, QvString* hint);
// The whole reply for a copy of total bytes: true with the unzipped done
// file in *content.
bool ReadIbsFetchReply(const QvString* reply, int64_t total, QvString* content, QvString* hint);
// An unfreeze reply (trimmed): true when its "result" is "true" (any case);
// otherwise *hint names why.
bool ReadUnfreezeReply(const QvString* reply, QvString* hint);
