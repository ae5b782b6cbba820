/*
 * Binds upload slots to the transmission whose files they carry. A slot is left pointing at the
 * call's counters, so the context must outlive that use, while the key material is copied. The
 * remaining functions keep the call's lock fresh and supply the slot's token.
 */
#include "send/qvsendcontext.h"

#include <cstdlib>
#include <cstring>

#include "files/qvlock.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"
#include "upload/qvsecret.h"
#include "workers/qvpodparcel.h"

namespace {

constexpr int64_t kLockRefreshMillis = 300000;

}  // namespace

QvSendContext::~QvSendContext() {
    QvWipeSecretObject(&aesKey);
    QvWipeSecretObject(&aesIv);
    QvWipeSecretObject(&keyBlock);
}

void HandSlotToCall(QvPodParcel* slot, QvSendContext* call) {
    slot->qvDoneFileName.Set(&call->doneFile);
    slot->doneHashes = call->doneSha1Hash;
    slot->toRemoveHashes = call->pendingTransmissionSha1Hash;
    slot->passOrigBytesCounter = &call->bytesSent;
    slot->passFilesSentCounter = &call->filesSent;
    slot->passMillisSpentCounter = &call->millisSpent;
    slot->filesSinceInterimPush = &call->interimCounter;
    slot->fileIdLock = call->lock;
    slot->firstBackupInProgress = call->firstBackupStillInProgress;
    // The sizes come from the call's arrays (16, 16 and 256 bytes), so the slot's arrays must be
    // at least as large.
    memcpy(slot->aesKey128, call->aesKey, sizeof call->aesKey);
    memcpy(slot->aesIV128, call->aesIv, sizeof call->aesIv);
    memcpy(slot->encryptedFEK, call->keyBlock, sizeof call->keyBlock);
}

void RefreshCallLockIfDue(QvSendContext* call, const char* lostLockLine) {
    const int64_t now = GetCurrentGmtMillis();
    // At exactly 300,000 ms nothing happens yet. The absolute difference also brings a refresh
    // when the clock was set back: 400,000 ms earlier counts like 400,000 ms later.
    if (call->lock == nullptr || llabs(now - call->lastLockRefreshMillis) <= kLockRefreshMillis) {
        return;
    }
    if (!QvLock::RefreshFileBasedLock(call->lock)) {
        QvLog(lostLockLine);
        exit(1);
    }
    call->lastLockRefreshMillis = now;
}

void GetSlotAuthToken(QvString* token, const char* errorLine) {
    if (!QvUiUtil::GetMostRecentQvAuthToken(token)) {
        QvLog(errorLine);
        token->Set("none");
    } else if (token->IsEmpty()) {
        token->Set("none");
    }
}
