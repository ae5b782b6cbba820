/*
 * Collects the results of upload workers and frees their slots in global_podParcels for the next
 * upload. A busy slot counts as finished once its result file exists, its worker has ended without
 * one, or its time limit has passed; it is then read or given a failed result, its files are
 * removed, the result is processed and the slot is reset. This happens in an occasional sweep
 * while a free slot is sought, in a wait for one open slot, and in a wait until no slot is busy.
 * The two waits share one folder watch but also poll, because a dead worker or a passed limit
 * creates no result file. The shared state is held in globals without a lock, so the calls must
 * not run at the same time.
 */
#include "workers/qvworkerharvest.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvrunguards.h"
#include "qvfolderwatch.h"
#include "qvplatformprocess.h"
#include "send/qvuploadresults.h"
#include "send/qvworkahead.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"
#include "workers/qvinterruptedpass.h"
#include "workers/qvpodparcel.h"
#include "workers/qvworkerfilesformat.h"

namespace {

// The least time between the end of one opportunistic sweep and the start of the next.
constexpr int64_t kOpportunisticHarvestMillis = 30000;
constexpr int64_t kPollMillis = 300;
constexpr int64_t kWorkAheadPollMillis = 5;
// Counts all reads, the first included: 22 reads have 21 pauses of 100 ms between them, so an
// unreadable file holds the caller for about 2.1 seconds.
constexpr int kResultReadAttempts = 22;
constexpr int64_t kResultReadPauseMillis = 100;
constexpr int kShortestResult = 3;
constexpr char kOneByteStop[] = "1";

// Starts at 0, so the first search for a free slot sweeps: the current GMT milliseconds lie far
// more than 30000 away from 0.
int64_t g_lastOpportunisticHarvestEndMillis = 0;
// While this is null, results go to PodParcelCompletedDelivery_ProcessResults; only a test puts
// another processor here.
QvSlotResultProcessor g_resultProcessor = nullptr;

bool ProcessResult(QvPodParcel* slot) {
    return g_resultProcessor != nullptr ? g_resultProcessor(slot)
                                        : PodParcelCompletedDelivery_ProcessResults(slot);
}

// The times compared come from the wall clock, which can be set back during a wait. With a start
// of 10000 and a clock now at 4000, this gives 6000 where a plain subtraction gives -6000, a value
// that would keep a limit from being reached.
int64_t AbsoluteDifference(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

// Limits the configured thread count to 1..QV_MAX_NUMBER_QXUPLINK_THREADS, so a zero or negative
// setting still gives one slot and the loops over global_podParcels stop at the maximum. Callers
// treat a result of 1 as the mode without workers, in which a busy slot is an error.
int32_t SlotsInUse() {
    if (global_numThreadsWeAreUsingToSend < 1) {
        return 1;
    }
    return global_numThreadsWeAreUsingToSend > QV_MAX_NUMBER_QXUPLINK_THREADS
               ? QV_MAX_NUMBER_QXUPLINK_THREADS
               : global_numThreadsWeAreUsingToSend;
}

// The folder the workers write their results into, watched so a wait for a
// worker ends as soon as a result appears instead of at the next poll.
std::string WorkerFolder() {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append(qvworker::kFolder);
    return folder.GetCStr();
}

// One watch of the worker folder serves every wait of the engine: making a
// watch and closing it around each wait cost the main thread a few
// milliseconds asleep in the host every time (the close waits for the host
// to let go of the watch). A watch that lost its folder (removed meanwhile)
// is made again.
std::unique_ptr<QvFolderWatch> g_resultsWatch;
std::string g_resultsWatchFolder;

// The watch for a wait that starts now: what changed before is forgotten, so
// the wait sees only results that appear from now on (the wait looks at the
// slots right after).
QvFolderWatch* ResultsWatchFromNow() {
    // Forgetting comes before the caller's first look at the slots. In the other order, a result
    // written between the look and the forgetting would be noticed only at the next poll.
    if (g_resultsWatch != nullptr) {
        g_resultsWatch->ForgetChanges();
    }
    const std::string folder = WorkerFolder();
    // The folder is compared as well, so a data folder that moved since the last wait gets a new
    // watch. The returned pointer stays owned by g_resultsWatch and is valid until the watch is
    // replaced or reset.
    if (g_resultsWatch == nullptr || !g_resultsWatch->IsWatching() ||
        folder != g_resultsWatchFolder) {
        g_resultsWatch = std::make_unique<QvFolderWatch>(folder);
        g_resultsWatchFolder = folder;
    }
    return g_resultsWatch.get();
}

bool ResultFileExists(const QvPodParcel* slot) {
    // The length test keeps a slot whose result path is unset, or at most 3 characters long, from
    // being looked up on disk.
    return slot->outputResultFile.GetLength() > 3 && QvFile::FileExists(&slot->outputResultFile);
}

// A busy slot whose worker wrote its result, ended without one, or which
// ran out of time.
bool SlotIsFinished(const QvPodParcel* slot, int64_t now) {
    return slot->isBusy && (ResultFileExists(slot) || SlotWorkerEndedWithoutResult(slot) ||
                            SlotPassedItsTimeLimit(slot, now));
}

// The failed result of a slot whose worker will never answer.
void SetFailedResult(QvPodParcel* slot, const char* why) {
    // Fills the same fields that ReadResultsFrom_QvThread_outputXml fills, so later processing
    // needs no special case. The reason goes into resultMessage2 only; resultMessage is emptied
    // because no vault reply was received.
    slot->succeeded = false;
    slot->usedFallback = false;
    slot->typeOfFirstFailureIfFirstAttemptFailed = qvworker::kFirstFailureNone;
    slot->resultMessage.Clear();
    slot->resultMessage2.Set(why);
}

// The thinned logging of the long waits: cycles 1 and 2, the even ones up to
// 8, then every 20th.
bool CycleIsLogged(int64_t cycle) {
    // Cycles 1, 2, 4, 6, 8, 20, 40, 60 and so on are logged; 10 is not, as it is no multiple of
    // 20. At 300 ms a poll, the later lines come about 6 seconds apart when nothing cuts the
    // pauses short.
    return cycle == 1 || cycle == 2 || (cycle >= 4 && cycle <= 8 && cycle % 2 == 0) ||
           (cycle >= 10 && cycle % 20 == 0);
}

enum class Harvest {
    kProcessed,        // read, cleaned up and processed
    kProcessFailed,    // read and cleaned up; the processing failed
    kCleanupFailed,    // read; a file survived the clean-up
    kReadFailed,       // unreadable; cleaned up
    kReadAndCleanupFailed,
};

// Reads a finished slot's result; a slot whose worker ended without one,
// or that ran out of time (its worker asked to stop), gets a failed result.
bool ReadFinishedSlot(QvPodParcel* slot, int64_t now) {
    // The result file is looked for first, so a result that arrives after the time limit, or just
    // after SlotIsFinished looked, still counts instead of being replaced by a failure.
    if (ResultFileExists(slot)) {
        return ReadResultsFrom_QvThread_outputXml(slot);
    }
    if (SlotWorkerEndedWithoutResult(slot)) {
        QvLogPrintf(
            "ERROR: upload worker of thread=%03d (processId=%d) ended without writing its "
            "result, counting it as a failed upload: %s",
            slot->podParcelArrayIndex, slot->workerProcessId, slot->fguid.GetCStr());
        SetFailedResult(slot, kQvSlotWorkerEnded);
        return true;
    }
    // Reached when the state changed after SlotIsFinished looked, for example when a result file
    // appeared between the checks above. Reading is then tried, and a file that is gone is
    // reported as a read failure and not as a passed time limit.
    if (!SlotPassedItsTimeLimit(slot, now)) {
        return ReadResultsFrom_QvThread_outputXml(slot);
    }
    QvLogPrintf(
        "ERROR: upload worker of thread=%03d passed its time limit, startedGmtMillis=%lld, "
        "nowGmtMillis=%lld, counting it as a failed upload: %s",
        slot->podParcelArrayIndex, static_cast<long long>(slot->gmtStartedMillis),
        static_cast<long long>(now), slot->fguid.GetCStr());
    // The worker may still be running, so it is asked to stop. The outcome does not depend on it:
    // the failed result is set whether or not the request could be written.
    QvBestEffort(QvFile::WritePrivateFileToDisk(slot->askToStopFile.GetCStr(), kOneByteStop, 1),
                 "a request; the slot fails whatever it answers");
    SetFailedResult(slot, kQvSlotTimeLimitPassed);
    return true;
}

// Harvests one finished slot; it is free afterwards whatever the outcome.
Harvest HarvestSlot(QvPodParcel* slot, int64_t now) {
    Harvest outcome;
    // Clean-up is tried on both paths, but the result is processed only when reading and clean-up
    // both succeeded. After a clean-up failure the result that was read is dropped with the slot.
    if (!ReadFinishedSlot(slot, now)) {
        outcome = QvThread_QvRemoveAllThreadRelatedFilesFromQvdata(slot)
                      ? Harvest::kReadFailed
                      : Harvest::kReadAndCleanupFailed;
    } else if (!QvThread_QvRemoveAllThreadRelatedFilesFromQvdata(slot)) {
        outcome = Harvest::kCleanupFailed;
    } else {
        outcome = ProcessResult(slot) ? Harvest::kProcessed : Harvest::kProcessFailed;
    }
    // The reset comes last because clean-up and processing still need the slot's paths and result
    // fields. It runs on every path, so callers may use the slot again even after a failure.
    ResetPodParcel(slot);
    return outcome;
}

QvPodParcel* FirstFreeSlot(int32_t* index) {
    const int32_t count = SlotsInUse();
    for (int32_t i = 0; i < count; ++i) {
        if (!global_podParcels[i].isBusy) {
            *index = i;
            return &global_podParcels[i];
        }
    }
    *index = -1;
    return nullptr;
}

int32_t FirstBusySlot() {
    const int32_t count = SlotsInUse();
    for (int32_t i = 0; i < count; ++i) {
        if (global_podParcels[i].isBusy) {
            return i;
        }
    }
    return -1;
}

// A stop request seen while waiting for workers ends the engine.
void EndIfStopRequested(QvLockHandle* lock, const char* logLine) {
    // The flag is refreshed before it is tested; testing alone would miss a request made since the
    // last refresh.
    CheckAndSetGlobalsThatMightInitiateStopRun();
    if (StopFlagIsSet()) {
        QvLog(logLine);
        EndInterruptedPass(nullptr, lock);
    }
}

// The pause of a wait for workers: until a result appears or milliseconds
// pass; while a batch is being encoded ahead, it ends too when the batch is
// ready, and the batch is launched at once (its slot is one of the busy ones).
void WaitForResultOrBatchAhead(QvFolderWatch* results, int64_t milliseconds) {
    if (!QvWorkAheadIsPending()) {
        // The pause is limited even with a watch, since a worker that died or ran out of time
        // makes no result file and is found only when the caller looks at the slots again.
        results->WaitForChange(milliseconds);
        return;
    }
    const int32_t count = SlotsInUse();
    const int64_t start = GetCurrentGmtMillis();
    for (;;) {
        // While a batch is pending, the pause is cut into steps of 5 ms and the result files are
        // looked up directly instead of through the watch, so both events can end the wait. A
        // worker that ended without a result does not end it; the caller's next cycle finds that,
        // at most about one poll later.
        if (QvWaitForWorkAheadReady(kWorkAheadPollMillis)) {
            QvFinishReadyWorkAhead();
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (global_podParcels[i].isBusy && ResultFileExists(&global_podParcels[i])) {
                return;
            }
        }
        if (AbsoluteDifference(GetCurrentGmtMillis(), start) >= milliseconds) {
            return;
        }
    }
}

}  // namespace

bool SlotWorkerEndedWithoutResult(const QvPodParcel* slot) {
    // The process is tested before the file, and the order matters. A worker writes its result
    // before it ends, so no file after its end means that none will come. With the file tested
    // first, a worker could write and end between the two tests and be counted as failed.
    return slot->isBusy && slot->workerProcessId > 0 &&
           QvSystem::WatchedProgramHasEnded(slot->workerProcessId) && !ResultFileExists(slot);
}

bool SlotPassedItsTimeLimit(const QvPodParcel* slot, int64_t now) {
    // A start time of 0 means that no start was recorded, and such a slot does not time out. The
    // limit itself is still allowed; only a longer time counts as passed.
    return slot->isBusy && slot->gmtStartedMillis > 0 &&
           AbsoluteDifference(now, slot->gmtStartedMillis) > kQvSlotTimeLimitMillis;
}

// Returns a slot that is not busy, or null with index -1. Even when a free slot is at hand,
// finished slots are harvested first if the last sweep ended at least 30 seconds ago, so results
// do not pile up while free slots remain. Within those 30 seconds null can be returned although a
// busy slot has finished; the blocking wait below picks that one up.
QvPodParcel* FindFirstEmptyPodParcel_DoNotBlock(int32_t* index, const char* callerName) {
    const unsigned pid = QvPlatformCurrentProcessId();
    const char* caller = callerName != nullptr ? callerName : "NULL_for_logging_arg";
    QvPodParcel* free = FirstFreeSlot(index);
    const int32_t count = SlotsInUse();
    if (free == nullptr && count <= 1) {
        QvLogPrintf(
            "ERROR: FindFirstEmptyPodParcel_DoNotBlock (processId=%u) called by %s, this should "
            "NEVER OCCUR - only using one_thread and OPPORTUNISTIC_THREAD_PROCESS "
            "could_not_find_open_SendTowards_ThreadState",
            pid, caller);
        return nullptr;
    }
    const int64_t start = GetCurrentGmtMillis();
    if (AbsoluteDifference(start, g_lastOpportunisticHarvestEndMillis) <
        kOpportunisticHarvestMillis) {
        return free;
    }
    QvString head("FindFirstEmptyPodParcel_DoNotBlock (processId=%u) called by %s", pid, caller);
    QvLogPrintf("%s, starting OPPORTUNISTIC_THREAD_PROCESS, global_numThreadsWeAreUsingToSend=%d",
                head.GetCStr(), global_numThreadsWeAreUsingToSend);
    int succeeded = 0;
    int failed = 0;
    for (int32_t i = 0; i < count; ++i) {
        QvPodParcel* slot = &global_podParcels[i];
        if (!SlotIsFinished(slot, GetCurrentGmtMillis())) {
            continue;
        }
        // HarvestSlot resets the slot in each of these cases, so the cases differ only in logging
        // and counting. Those that continue skip the closing "done and clear" line, while a
        // processing failure still reaches it.
        switch (HarvestSlot(slot, GetCurrentGmtMillis())) {
            case Harvest::kProcessed:
                ++succeeded;
                break;
            case Harvest::kProcessFailed:
                QvLogPrintf(
                    "ERROR: %s, OPPORTUNISTIC_THREAD_PROCESS failed_C_pod_parcel to "
                    "PodParcelCompletedDelivery_ProcessResults for thread=%d, this occurs when a "
                    "connection is broken or vaults are too busy",
                    head.GetCStr(), i);
                ++failed;
                break;
            case Harvest::kCleanupFailed:
                QvLogPrintf(
                    "ERROR: %s, OPPORTUNISTIC_THREAD_PROCESS failed to "
                    "QvThread_QvRemoveAllThreadRelatedFilesFromQvdata_H for thread=%d, this "
                    "should never occur_B, but continuing on to next item to try",
                    head.GetCStr(), i);
                ++failed;
                continue;
            case Harvest::kReadFailed:
            case Harvest::kReadAndCleanupFailed:
                QvLogPrintf(
                    "ERROR: %s, OPPORTUNISTIC_THREAD_PROCESS failed to "
                    "ReadResultsFrom_QvThread_outputXml for thread=%d, this should never occur_A.",
                    head.GetCStr(), i);
                ++failed;
                continue;
        }
        QvLogPrintf(
            "%s, OPPORTUNISTIC_THREAD_PROCESS Processed_results_B from sub_thread %d so now that "
            "thread is done and clear",
            head.GetCStr(), i);
    }
    // The end of the sweep is stored, not its start, so a sweep that itself took 40 seconds is
    // still followed by a full 30 seconds without one.
    g_lastOpportunisticHarvestEndMillis = GetCurrentGmtMillis();
    const int64_t took = g_lastOpportunisticHarvestEndMillis - start;
    // Adding 500 before the division rounds to the nearest second: 1499 ms is logged as 1 second,
    // 1500 ms as 2.
    QvLogPrintf(
        "%s, leaving OPPORTUNISTIC_THREAD_PROCESS, this took timeInMillisOpportunisticProcessingTook=%lld "
        "(%lld seconds), numFoundAndProcessedSuccessfully=%d, numFoundButFailedInSomeWay=%d",
        head.GetCStr(), static_cast<long long>(took), static_cast<long long>((took + 500) / 1000),
        succeeded, failed);
    // Searches again when there was no free slot before the sweep, since the sweep may have freed
    // one; index is set by that second search.
    return free != nullptr ? free : FirstFreeSlot(index);
}

// Blocks until a slot is open and returns it with its index. It returns null only with a single
// slot in use that is busy; a stop request ends the engine from inside the wait. There is no
// overall time limit here, but each slot with a recorded start time has its own, so a silent
// worker cannot hold its slot forever.
QvPodParcel* QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem(int32_t* index,
                                                                           QvLockHandle* lock) {
    const unsigned pid = QvPlatformCurrentProcessId();
    *index = -1;
    QvPodParcel* slot = FindFirstEmptyPodParcel_DoNotBlock(
        index, "QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem");
    if (slot != nullptr) {
        return slot;
    }
    const int32_t count = SlotsInUse();
    if (count <= 1) {
        QvLogPrintf(
            "ERROR: QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem (processId=%u) "
            "only using one_thread and could_not_find_open_SendTowards_ThreadState",
            pid);
        return nullptr;
    }
    QvFolderWatch* results = ResultsWatchFromNow();
    const int64_t start = GetCurrentGmtMillis();
    for (int64_t cycle = 1;; ++cycle) {
        for (int32_t i = 0; i < count; ++i) {
            QvPodParcel* candidate = &global_podParcels[i];
            if (!candidate->isBusy) {
                *index = i;
                break;
            }
            // The time is taken anew for each candidate, because harvesting an earlier one in the
            // same pass can take a while.
            const int64_t now = GetCurrentGmtMillis();
            if (!SlotIsFinished(candidate, now)) {
                continue;
            }
            *index = i;
            const char* failure = nullptr;
            // The breaks below leave only the switch, so the pass goes on to the next slots and
            // index ends at the last one harvested, or at a free one met on the way. With slots 0
            // and 2 still working and 1 and 3 finished, both finished ones are harvested and slot
            // 3 is returned.
            switch (HarvestSlot(candidate, now)) {
                case Harvest::kProcessed:
                    break;
                case Harvest::kProcessFailed:
                    failure = ") failed_B_pod_parcel to PodParcelCompletedDelivery_ProcessResults "
                              "for thread=";
                    break;
                case Harvest::kCleanupFailed:
                    failure = ") failed to QvThread_QvRemoveAllThreadRelatedFilesFromQvdata_C for "
                              "thread=";
                    break;
                case Harvest::kReadAndCleanupFailed:
                    QvLogPrintf(
                        "ERROR: QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem "
                        "(processId=%u, which_threadStr=%03d) failed to "
                        "QvThread_QvRemoveAllThreadRelatedFilesFromQvdata_E for thread=%d, bailing",
                        pid, i, i);
                    [[fallthrough]];
                case Harvest::kReadFailed:
                    failure = ") failed to ReadResultsFrom_QvThread_outputXml for thread=";
                    break;
            }
            // A failure is only logged: the slot was reset all the same and is handed out. The
            // failure texts start with the ")" that closes the bracket opened in this format.
            if (failure != nullptr) {
                QvLogPrintf(
                    "ERROR: QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem "
                    "(processId=%u, which_threadStr=%03d%s%d, bailing",
                    pid, i, failure, i);
            }
        }
        if (*index >= 0) {
            QvLogPrintf("Processed results from sub_thread %d so now re-using that thread", *index);
            return &global_podParcels[*index];
        }
        const int64_t waited = AbsoluteDifference(GetCurrentGmtMillis(), start);
        if (cycle < 10 && CycleIsLogged(cycle)) {
            QvLogPrintf(
                "QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem - All sub_threads "
                "busy for numMillis=%lld, waiting...",
                static_cast<long long>(waited));
        } else if (CycleIsLogged(cycle)) {
            QvLogPrintf(
                "QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem- All sub_threads "
                "busy for numMillis=%lld, waiting...",
                static_cast<long long>(waited));
        }
        WaitForResultOrBatchAhead(results, kPollMillis);
        EndIfStopRequested(lock,
                           "qvuplink - asked to stop running 5 (discovered while waiting for an "
                           "open thread_elem), so exiting");
    }
}

// Returns true once no slot is busy, whatever became of the uploads; false only reports a busy
// slot in single-slot mode. The outcome of each upload reaches the rest of the engine through the
// result processor, not through this return value.
bool QvThread_WaitForAllToFinishAndProcessAllResults(QvLockHandle* lock) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvFinishAllWorkAhead();  // the batches encoded ahead are launched first
    const int32_t busy = FirstBusySlot();
    // This test must follow the launch of the batches encoded ahead, since a slot taken by such a
    // batch is busy and has to be waited for too.
    if (busy < 0) {
        return true;
    }
    const int32_t count = SlotsInUse();
    if (count <= 1) {
        QvLogPrintf(
            "ERROR: QvThread_WaitForAllToFinishAndProcessAllResults (processId=%u) only using "
            "one_thread and yet thread_index_is_used=%d",
            pid, busy);
        return false;
    }
    QvFolderWatch* results = ResultsWatchFromNow();
    const int64_t start = GetCurrentGmtMillis();
    for (int64_t cycle = 1; FirstBusySlot() >= 0; ++cycle) {
        bool processed = false;
        // One time for the whole cycle is enough, as at most one slot is harvested before the next
        // cycle takes a new one.
        const int64_t now = GetCurrentGmtMillis();
        for (int32_t i = 0; i < count; ++i) {
            QvPodParcel* slot = &global_podParcels[i];
            if (!SlotIsFinished(slot, now)) {
                continue;
            }
            switch (HarvestSlot(slot, now)) {
                case Harvest::kReadAndCleanupFailed:
                    QvLogPrintf(
                        "ERROR: QvThread_WaitForAllToFinishAndProcessAllResults (processId=%u) "
                        "failed to QvThread_QvRemoveAllThreadRelatedFilesFromQvdata_A for "
                        "thread=%d, bailing",
                        pid, i);
                    [[fallthrough]];
                case Harvest::kReadFailed:
                    QvLogPrintf(
                        "ERROR: QvThread_WaitForAllToFinishAndProcessAllResults (processId=%u) "
                        "failed to ReadResultsFrom_QvThread_outputXml for thread=%d, bailing",
                        pid, i);
                    break;
                case Harvest::kCleanupFailed:
                    QvLogPrintf(
                        "ERROR: QvThread_WaitForAllToFinishAndProcessAllResults (processId=%u) "
                        "failed to QvThread_QvRemoveAllThreadRelatedFilesFromQvdata_B for "
                        "thread=%d, bailing",
                        pid, i);
                    break;
                case Harvest::kProcessFailed:
                    QvLogPrintf(
                        "ERROR: QvThread_WaitForAllToFinishAndProcessAllResults (processId=%u) "
                        "failed_A_pod_parcel to PodParcelCompletedDelivery_ProcessResults for "
                        "thread=%d, bailing",
                        pid, i);
                    [[fallthrough]];
                case Harvest::kProcessed:
                    QvLogPrintf(
                        "QvThread_WaitForAllToFinishAndProcessAllResults (processId=%u) - "
                        "Processed_results_A from sub_thread %d so now that thread is done and "
                        "clear",
                        pid, i);
                    // A harvest that got as far as processing skips the pause and the stop check,
                    // so several finished slots are worked off one after another. Read and
                    // clean-up failures leave this false, and the loop pauses before it looks
                    // again.
                    processed = true;
                    break;
            }
            break;  // one slot a cycle
        }
        if (CycleIsLogged(cycle)) {
            QvLogPrintf(
                "QvThread_WaitForAllToFinishAndProcessAllResults - Some sub_threads busy for "
                "numMillis=%lld, waiting...",
                static_cast<long long>(AbsoluteDifference(GetCurrentGmtMillis(), start)));
        }
        if (!processed) {
            results->WaitForChange(kPollMillis);
            EndIfStopRequested(lock,
                               "qvuplink - asked to stop running 8 (discovered while waiting for "
                               "all thread_elems to finish), so exiting");
        }
    }
    QvLogPrintf(
        "QvThread_WaitForAllToFinishAndProcessAllResults - finished - some sub_threads were busy "
        "for numMillis=%lld, now finished with all threads.",
        static_cast<long long>(AbsoluteDifference(GetCurrentGmtMillis(), start)));
    return true;
}

// True means that a result text was read and put into the slot, even for a failed upload or an
// unknown status word; the upload's own outcome is in slot->succeeded. False leaves the slot's
// result fields as they were.
bool ReadResultsFrom_QvThread_outputXml(QvPodParcel* slot) {
    const char* path = slot->outputResultFile.GetCStr();
    int32_t length = 0;
    char* text = QvFile::ReadFileIntoBuf(path, &length);
    // A file that does not exist is given up at once; only one that exists but cannot be read yet,
    // such as one held open by another program, is worth the retries below.
    if (text == nullptr && !QvFile::FileExists(path)) {
        QvLogPrintf("ERROR: ReadResultsFrom_QvThread_outputXml results file does not exist_B: %s",
                    path);
        return false;
    }
    for (int attempt = 1; text == nullptr && attempt < kResultReadAttempts; ++attempt) {
        QvSleep(kResultReadPauseMillis);
        text = QvFile::ReadFileIntoBuf(path, &length);
    }
    if (text == nullptr) {
        QvLogPrintf(QvFile::FileExists(path)
                        ? "ERROR: ReadResultsFrom_QvThread_outputXml cannot read file: %s"
                        : "ERROR: ReadResultsFrom_QvThread_outputXml results file does not exist_A: %s",
                    path);
        return false;
    }
    QvString result;
    result.Set(text, length);
    // The buffer belongs to this function once it is read; the failure returns above have a null
    // text and nothing to free.
    free(text);
    if (result.GetLength() < kShortestResult) {
        QvLogPrintf("ERROR: ReadResultsFrom_QvThread_outputXml results file_exists but too small: %s",
                    path);
        return false;
    }
    const int32_t colon = result.FindChar(0, ':');
    // The split is at the first colon, so colons inside the vault's reply are kept. A text without
    // a colon loses only its first character here, and the branch for unknown texts below stores
    // the whole result instead.
    const QvString after = result.Substring(colon >= 0 ? colon + 1 : 1, result.GetLength());
    slot->succeeded = false;
    slot->usedFallback = false;
    slot->resultMessage.Clear();
    slot->resultMessage2.Clear();
    if (result.StartsWith("TRUE:") || result.StartsWith("TRUE_")) {
        slot->succeeded = true;
        slot->usedFallback = result.StartsWith(qvworker::kStatusWords[2]);
        slot->resultMessage.Set(&after);
    } else if (result.StartsWith("FALSE:")) {
        // The older "FALSE:" form fills only resultMessage, while the "FALSE_" forms fill both
        // messages with the same text.
        slot->resultMessage.Set(&after);
    } else if (result.StartsWith("FALSE_")) {
        slot->resultMessage.Set(&after);
        slot->resultMessage2.Set(&after);
    } else {
        slot->resultMessage2.Set(&result);
    }

    // The digit k after each status word and its "_".
    struct Family {
        const char* prefix;
        int32_t position;
    };
    // Each position is the prefix length plus 2, for the status digit and its "_". In
    // "FALSE_YESFALLBACK_STATUS_4_1:busy" the prefix takes 0 to 24, "4" is at 25, "_" at 26 and
    // the digit k at 27, giving 1; the message after the colon is "busy". A changed status word
    // needs its position changed here too.
    const Family families[] = {{"TRUE_NOFALLBACK_STATUS_", 25},
                               {"TRUE_YESFALLBACK_STATUS_", 26},
                               {"FALSE_NOFALLBACK_STATUS_", 26},
                               {"FALSE_YESFALLBACK_STATUS_", 27}};
    slot->typeOfFirstFailureIfFirstAttemptFailed = 0;
    // The older forms carry no digit, so the type stays 0 and the error line at the end is not
    // logged for them.
    if (result.StartsWith("TRUE:") || result.StartsWith("FALSE:")) {
        return true;
    }
    for (const Family& family : families) {
        if (result.StartsWith(family.prefix)) {
            const char digit = result.GetCharAt(family.position);
            slot->typeOfFirstFailureIfFirstAttemptFailed =
                digit >= '0' && digit <= '9' ? digit - '0' : 0;
            return true;
        }
    }
    QvLogPrintf(
        "ERROR: ReadResultsFrom_QvThread_outputXml unsupported "
        "outcomeTypeOfFirstFailureIfFirstAttemptFailed: %s",
        result.GetCStr());
    // An unknown text still counts as read: the slot is marked as not succeeded and resultMessage2
    // holds the whole text, so it is processed as a failed upload.
    return true;
}

// Only writes the requests: it neither waits for the workers nor frees their slots, so the slots
// stay busy afterwards. With one slot in use there should be no worker to ask, and a busy slot is
// logged instead.
void QvThread_AskAnyRunningSubThreadsToStop() {
    const int32_t busy = FirstBusySlot();
    if (busy < 0) {
        return;
    }
    if (SlotsInUse() <= 1) {
        QvLogPrintf(
            "ERROR: QvThread_AskAnyRunningSubThreadsToStop (processId=%u) only using one_thread "
            "and yet thread_index_is_used=%d",
            QvPlatformCurrentProcessId(), busy);
        return;
    }
    const int32_t count = SlotsInUse();
    for (int32_t i = 0; i < count; ++i) {
        const QvPodParcel* slot = &global_podParcels[i];
        // A slot can be busy without a stop file path; there is then no place to write the
        // request.
        if (slot->isBusy && !slot->askToStopFile.IsEmpty()) {
            QvBestEffort(
                QvFile::WritePrivateFileToDisk(slot->askToStopFile.GetCStr(), kOneByteStop, 1),
                "a request; the workers end with the engine");
        }
    }
}

// Hands back the processor set before, so that a test can restore it; null selects the real one
// again.
QvSlotResultProcessor QvSetSlotResultProcessorForTesting(QvSlotResultProcessor processor) {
    QvSlotResultProcessor previous = g_resultProcessor;
    g_resultProcessor = processor;
    return previous;
}

// Makes the next search for a free slot sweep again and the next wait create a new watch, so a
// test does not depend on the time or folder of the one before. A watch pointer obtained earlier
// is no longer valid after this.
void ForgetHarvestStateForTesting() {
    g_lastOpportunisticHarvestEndMillis = 0;
    g_resultsWatch.reset();
    g_resultsWatchFolder.clear();
}
