/*
 * Spaces out background jobs so that they start one by one, and decides when the auto-update pair
 * is due. Jobs are queued at either end, and RunDueQueuedJob takes at most one from the front and
 * sets the earliest time for the next. ComputeFirstAutoUpdateSlot has to run before
 * QueueAutoUpdateJobsIfDue, because it stores the delay used when a slot is recomputed. Job
 * spacing is measured on the monotonic clock, slots on GMT time, and the two must not be mixed.
 */
#include "loop/qvjobqueue.h"

#include "log/qvlog.h"
#include "loop/qvdirectorymonitor.h"
#include "settings/qvinfomanager.h"
#include "starters/qvstarters.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

constexpr int32_t kJobSpacingSeconds = 60;
constexpr int64_t kAutoUpdatePeriodMillis = 7200000;  // two hours
constexpr int32_t kDefaultLongTermDays = 22;

int64_t g_nextQueuedJobRunMillis = 0;  // monotonic
int32_t g_longTermThresholdDays = kDefaultLongTermDays;

void RunJob(int32_t type) {
    switch (type) {
        case kJobNormalScan:
            SpawnOffAsyncQvscanner();
            break;
        case kJobWirelessList:
            SpawnOffAsyncQvuplink_silentlistwireless();
            break;
        case kJobConnectivityReport:
            SpawnOffAsyncQvuplink_testify();
            break;
        case kJobClientVersionFetch:
            SpawnOffAsyncQvuplink_fetchclientversionxml();
            break;
        case kJobAutoUpdateDownload:
            SpawnOffAsyncQvuplink_downloadautoupdateifappropriate();
            break;
        case kJobChangeLogCleanup:
            CleanupOldQvfcFiles();
            break;
        case kJobBackupStatistics:
            SpawnOffAsyncQvuplink_updatebackupstats();
            break;
        case kJobHostInfoSync:
            SpawnOffAsyncQvuplink_synchostinfo();
            break;
        default:
            // An unknown type starts nothing, but it is still taken off the queue and its spacing
            // still applies.
            break;
    }
}

// The slot of the two-hour period of now (moved on when now is past it).
int64_t SlotForNow(int64_t delayMillis, int64_t now) {
    // With a delay of 30 minutes and now at 10:10 GMT, the period began at 10:00 and the slot is
    // 10:30. At 10:45 that has passed, so the slot becomes 12:30; at exactly 10:30 it stays and is
    // due at once.
    int64_t slot = now - now % kAutoUpdatePeriodMillis + delayMillis;
    if (now > slot) {
        slot += kAutoUpdatePeriodMillis;
    }
    return slot;
}

int64_t g_autoUpdateDelayMillis = 0;

}  // namespace

std::deque<QvwardenJob>& QvwardenJobQueue() {
    // Allocated once and never deleted, so no destructor can take the queue away during process
    // exit.
    static auto* queue = new std::deque<QvwardenJob>();
    return *queue;
}

void QueuePeriodicJob(int32_t type) {
    QvwardenJobQueue().push_back({type, kJobSpacingSeconds});
}

void RunDueQueuedJob(int64_t monotonicNow) {
    std::deque<QvwardenJob>& queue = QvwardenJobQueue();
    if (queue.empty() || monotonicNow < g_nextQueuedJobRunMillis) {
        return;
    }
    const QvwardenJob job = queue.front();
    g_nextQueuedJobRunMillis = monotonicNow + static_cast<int64_t>(job.spacing) * 1000;
    RunJob(job.type);
    // Removes whatever is first by now, so a job started by RunJob must not itself put anything at
    // the front.
    queue.pop_front();
}

int64_t ComputeFirstAutoUpdateSlot(const QvString* hguid, int64_t now) {
    unsigned char digest[20] = {};
    Sha1OfBuffer(hguid->GetCStr(), hguid->GetLength(), digest);
    // Two bytes give 0 to 65535 and the remainder a delay of 0 to 7199 seconds: bytes 30 and 0
    // make 7680, which leaves 480 seconds.
    const int32_t v = digest[15] * 256 + digest[10];
    const int32_t delaySeconds = v % 7200;
    g_autoUpdateDelayMillis = static_cast<int64_t>(delaySeconds) * 1000;
    QvLogWithLevel(0, __FILE__, __LINE__, __PRETTY_FUNCTION__, "Autoupdate delay time %d",
                   delaySeconds);
    return SlotForNow(g_autoUpdateDelayMillis, now);
}

void QueueAutoUpdateJobsIfDue(int64_t* nextSlot, int64_t now) {
    if (*nextSlot - now > kAutoUpdatePeriodMillis) {
        *nextSlot = SlotForNow(g_autoUpdateDelayMillis, now);
    }
    if (now < *nextSlot) {
        return;
    }
    // An offer exactly on the slot moves it on too: one offer per slot.
    while (*nextSlot <= now) {
        *nextSlot += kAutoUpdatePeriodMillis;
    }
    // Missed slots are skipped, not made up: with the slot at 10:30 and now at 15:00 it has moved
    // to 16:30, and one pair is queued.
    std::deque<QvwardenJob>& queue = QvwardenJobQueue();
    queue.push_front({kJobAutoUpdateDownload, kJobSpacingSeconds});
    // Pushed last so that it runs first, ahead of the download. Both still wait for the time set
    // by the previous job.
    queue.push_front({kJobClientVersionFetch, kJobSpacingSeconds});
}

void CheckAndGetLongTermModeOverride() {
    int32_t days = 0;
    if (QvInfoManager::GetQvwardenLongTermModeOverride(&days)) {
        g_longTermThresholdDays = days;
        QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                       "qvwarden is using Long Term Mode override of %d day(s)", days);
    } else {
        // Restoring the default here makes an override that has since been removed stop applying
        // at the next call.
        g_longTermThresholdDays = kDefaultLongTermDays;
    }
}

int32_t GetLongTermThresholdDays() {
    return g_longTermThresholdDays;
}

void ResetJobQueueForTesting() {
    QvwardenJobQueue().clear();
    g_nextQueuedJobRunMillis = 0;
    g_longTermThresholdDays = kDefaultLongTermDays;
    g_autoUpdateDelayMillis = 0;
}
