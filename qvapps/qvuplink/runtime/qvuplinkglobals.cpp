/*
 * Defines the upload-slot arrays and the done-file cap, and empties all four arrays in one pass,
 * so no slot is left with half of an old target pair.
 */
#include "runtime/qvuplinkglobals.h"

QvString global_qv_cvt[kQvNumUploadSlots];
QvString global_qv_upload_url[kQvNumUploadSlots];
QvString global_fallback_qv_cvt[kQvNumUploadSlots];
QvString global_fallback_qv_upload_url[kQvNumUploadSlots];

int64_t global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64 = QvDoneFileSizeCapForBuild(true);

void QvClearUploadSlotTargets() {
    for (int slot = 0; slot < kQvNumUploadSlots; ++slot) {
        global_qv_cvt[slot].Clear();
        global_qv_upload_url[slot].Clear();
        global_fallback_qv_cvt[slot].Clear();
        global_fallback_qv_upload_url[slot].Clear();
    }
}
