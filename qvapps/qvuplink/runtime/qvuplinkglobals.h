// The upload engine's process-wide values that its entry sets before any
// handler runs. The shared state paths (among them the stop flag
// global_qvuplink_stop_flagTxt and the last host-information reply
// global_qvdc_synchostinfoXml) are the state helpers' own (state/qvuiutil.h);
// the entry builds them at start-up.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// The number of upload slots of a backup pass (slot numbers 0 to 199).
inline constexpr int kQvNumUploadSlots = 200;

// The upload targets of each slot: the vault target id ("cvt") the slot
// uploads to first and its upload URL, and the fallback pair used when the
// first fails. The backup pass fills and swaps them; the entry empties them.
// Main thread only.
extern QvString global_qv_cvt[kQvNumUploadSlots];
extern QvString global_qv_upload_url[kQvNumUploadSlots];
extern QvString global_fallback_qv_cvt[kQvNumUploadSlots];
extern QvString global_fallback_qv_upload_url[kQvNumUploadSlots];

// Empties all four slot arrays.
void QvClearUploadSlotTargets();

// The largest size a done file may reach: an append that would pass it
// pauses backups and ends the process. Set by the entry for the build (the
// 64-bit cap until then).
extern int64_t global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64;

// The cap of the 64-bit build (2,047,800,000 bytes) or of the 32-bit build
// (838,860,800 bytes).
constexpr int64_t QvDoneFileSizeCapForBuild(bool is64BitBuild) {
    return is64BitBuild ? 2047800000LL : 838860800LL;
}
