// The engine's side of its upload workers: finding a free upload slot,
// harvesting finished workers, waiting for a free slot or for all of them,
// and asking them to stop. Everything works by polling the workers' result
// files (qvworkerfilesformat.h) on the engine's main thread; there are no
// process handles.
//
// Harvesting a slot means, in this order: read its result into the slot,
// remove its files, process the result (PodParcelCompletedDelivery_ProcessResults,
// qvuploadresults.h), reset it. A failed step skips the later ones but the
// reset: a harvested slot is always free afterwards.
//
// A slot is finished when its result file exists, when its worker's process
// has ended without writing one (it crashed, ran out of memory or was
// killed: the failed upload is known at the next poll), or when it has
// passed its time limit: its start time, the transfer limit of each of its
// worker's two attempts and a margin (kQvSlotTimeLimitMillis). A worker that
// died, or hangs, thus ends as a failed upload (its file is sent again by a
// later pass) instead of holding its slot, and the pass's lock, for ever.
#pragma once

#include <cstdint>

class QvLockHandle;
struct QvPodParcel;

// How long a slot may run before it counts as failed, from its start.
inline constexpr int64_t kQvSlotTimeLimitMillis = 2 * 3600000 + 600000;

// The result text a slot that passed its time limit gets in resultMessage2.
inline constexpr char kQvSlotTimeLimitPassed[] = "error_upload_worker_passed_its_time_limit";
// The same for a slot whose worker ended without writing its result.
inline constexpr char kQvSlotWorkerEnded[] = "error_upload_worker_ended_without_a_result";

// A free slot among the first global_numThreadsWeAreUsingToSend, or null;
// *index its index (-1 for none). At most every 30 seconds it first harvests
// every finished slot. callerName names the caller in log lines (null:
// "NULL_for_logging_arg"). Never sleeps.
QvPodParcel* FindFirstEmptyPodParcel_DoNotBlock(int32_t* index, const char* callerName);

// Waits, polling every 300 ms, until a slot is free or finished and
// harvested, and returns it (*index its index); null, logged, when only one
// worker is in use. A stop request seen while waiting ends the engine
// (EndInterruptedPass with lock).
QvPodParcel* QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem(int32_t* index,
                                                                           QvLockHandle* lock);

// Harvests until no slot is busy; true then (false, logged, when only one
// worker is in use and a slot is busy). A stop request seen while waiting
// ends the engine (EndInterruptedPass with lock).
bool QvThread_WaitForAllToFinishAndProcessAllResults(QvLockHandle* lock);

// Reads the slot's result file into its five result fields. False when the
// file is missing, stays unreadable for 22 reads 100 ms apart, or holds
// fewer than 3 bytes (logged); true when it was parsed, whatever it says.
bool ReadResultsFrom_QvThread_outputXml(QvPodParcel* slot);

// Writes the one-byte ask-to-stop file of every busy slot; the workers end
// their transfers within about 2 seconds and write their results.
void QvThread_AskAnyRunningSubThreadsToStop();

// Whether a busy slot passed its time limit at now (GMT milliseconds; a
// clock set back counts the difference without its sign).
bool SlotPassedItsTimeLimit(const QvPodParcel* slot, int64_t now);

// Whether a busy slot's worker process has ended and left no result file
// (looked for after the end was seen, so a result written just before the
// end is never missed).
bool SlotWorkerEndedWithoutResult(const QvPodParcel* slot);

// ---- For tests ---------------------------------------------------------------

// What a harvest does with a read result; PodParcelCompletedDelivery_ProcessResults
// unless a test installs another. Null puts the real one back; returns the
// one replaced.
using QvSlotResultProcessor = bool (*)(QvPodParcel* slot);
QvSlotResultProcessor QvSetSlotResultProcessorForTesting(QvSlotResultProcessor processor);

// Forgets the time of the last opportunistic harvest and the worker folder's
// watch, as at process start.
void ForgetHarvestStateForTesting();
