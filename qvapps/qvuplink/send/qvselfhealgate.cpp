/*
 * Runs the self-heal of the done files from inside a transmission, at most when two gates allow
 * it: an hourly limit kept in this process and the services' own record of the last run. The work
 * goes through a replaceable services object, whose default methods forward to the free functions
 * of the same purpose. If the self-heal changed a done file, the pass is ended, because what it
 * holds in memory no longer matches.
 */
#include "send/qvselfhealgate.h"

#include <cstdlib>

#include "donefiles/qvdoneresend.h"
#include "donefiles/qvselfheal.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "workers/qvinterruptedpass.h"

namespace {

constexpr int64_t kGateIntervalMillis = 3600000;
constexpr char kStartText[] =
    "CheckIf_SelfHealing_HasBeenRunWithin7Hours_thenRunItIfAppropriate -  called from "
    "TransmitFilesInOneTodoFile - start_Z_SelfHealQvDoneCheck ";

QvSelfHealServices* g_services = nullptr;
int64_t g_lastGateCheckMillis = 0;
int g_selfHealRuns = 0;

}  // namespace

bool QvSelfHealServices::SendLocallyModifiedDoneFiles(const QvString* hguid,
                                                      const QvPushKeys* keys, QvLockHandle* lock) {
    return IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(hguid, keys, lock);
}

bool QvDoneFilesSelfHeal::SelfHealingHasBeenRunInLast7Hours() {
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::SelfHealingHasBeenRunInLast7Hours();
}

bool QvDoneFilesSelfHeal::SelfHealQvDoneFiles(const QvString* hguid, const QvPushKeys* keys,
                                              QvLockHandle* lock) {
    return ::SelfHealQvDoneFiles(hguid, keys, lock);
}

void QvDoneFilesSelfHeal::WriteSelfHealingLastRunTime() {
    ::WriteSelfHealingLastRunTime();
}

// Only the pointer is kept, so the object must outlive its use here. The previous one is returned
// so that a caller can put it back; null switches the self-heal off.
QvSelfHealServices* QvSetSelfHealServices(QvSelfHealServices* services) {
    QvSelfHealServices* previous = g_services;
    g_services = services;
    return previous;
}

void CheckIf_SelfHealing_HasBeenRunWithin7Hours_thenRunItIfAppropriate(const char* callerTag,
                                                                       const QvString* hguid,
                                                                       const QvPushKeys* keys,
                                                                       QvLockHandle* lock) {
    const int64_t now = GetCurrentGmtMillis();
    // The hourly limit applies only once a self-heal has run in this process; before that every
    // call goes on to ask the services. Afterwards a call 3600000 ms later still returns, one at
    // 3600001 ms goes on. A clock set back by more than an hour also opens the gate.
    if (g_selfHealRuns > 0 && llabs(now - g_lastGateCheckMillis) <= kGateIntervalMillis) {
        return;
    }
    // Set before the checks below, so a call that ends at "has been run recently" also starts a
    // new hour.
    g_lastGateCheckMillis = now;
    if (g_services == nullptr) {
        QvLogPrintf("%s%s - no self-heal of the done files is available in this engine", kStartText,
                    callerTag);
        return;
    }
    if (g_services->SelfHealingHasBeenRunInLast7Hours()) {
        return;
    }
    ++g_selfHealRuns;
    QvLogPrintf("%s%s", kStartText, callerTag);
    const int64_t start = GetCurrentGmtMillis();
    // A failed push is logged and does not stop the self-heal.
    if (!g_services->SendLocallyModifiedDoneFiles(hguid, keys, lock)) {
        QvLog("ERROR: DoFullSelfHeal C - LocallyModified_qv_done could not be pushed first, but "
              "yes_performing SelfHeal anyway to fix issues!");
    }
    const bool changed = g_services->SelfHealQvDoneFiles(hguid, keys, lock);
    QvLogPrintf("%s%s, took: %lld millisecs", kStartText, callerTag,
                static_cast<long long>(GetCurrentGmtMillis() - start));
    // Recorded whatever the self-heal did, before a change ends the pass: a
    // repair that does not settle would otherwise run again at every pass.
    g_services->WriteSelfHealingLastRunTime();
    if (changed) {
        QvLogPrintf(
            "CheckIf_SelfHealing_HasBeenRunWithin7Hours_thenRunItIfAppropriate  processId=%u - "
            "called from TransmitFilesInOneTodoFile - AFTER start_Z_SelfHealQvDoneCheck %s"
            "contacted datacenter it modified a qv_done file so exiting now to prevent "
            "corruption, since all of our in_memory_3 data structures are now incorrect.",
            QvPlatformCurrentProcessId(), callerTag);
        EndInterruptedPass("SELF_HEAL_INTERRUPTED_BACKUP", lock);
    }
}

// Brings back the state of a fresh process, where the hourly limit does not apply yet. The
// services object stays set.
void ForgetSelfHealGateStateForTesting() {
    g_lastGateCheckMillis = 0;
    g_selfHealRuns = 0;
}
