// Work the main thread hands to a thread of its own so that it can go on
// with the next files meanwhile: a small-file batch is compressed and
// encrypted there while the main thread reads the files of the next one.
//
// A piece of work has three parts: `work` runs on its own thread and touches
// only what the piece owns (it may give up early when `cancelled` is set);
// `finish` runs afterwards on the main thread and does everything else
// (composition, the worker's launch, logs, counters); `drop` runs on the
// main thread instead of `finish` when the engine ends first.
//
// Pieces finish in the order they were started, and only on the main
// thread: at the points the main thread asks for it (QvFinishReadyWorkAhead,
// QvFinishAllWorkAhead). At most kQvMostWorkAhead pieces are under way; a
// further start first finishes the oldest.
//
// Every thread started here is joined before the process ends: the ends of
// a pass call QvDropWorkAhead, and any other exit joins what is still
// running (without finishing or dropping it).
//
// Main thread only, but for `work` itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

inline constexpr int32_t kQvMostWorkAhead = 2;

struct QvWorkAhead {
    std::function<void(const std::atomic<bool>& cancelled)> work;
    std::function<void()> finish;
    std::function<void()> drop;
};

// Starts a piece of work (finishing the oldest first when kQvMostWorkAhead
// are under way).
void QvStartWorkAhead(QvWorkAhead piece);

// Finishes the oldest pieces until one is still working or none is left:
// never waits. Does nothing while a piece is being finished (a finish that
// ends up here again).
void QvFinishReadyWorkAhead();

// Waits for every piece and finishes them in order.
void QvFinishAllWorkAhead();

// Finishes the oldest piece, waiting for it, when kQvMostWorkAhead are under
// way, so that one more may start.
void QvMakeRoomForWorkAhead();

// Whether a piece is under way (started, not yet finished or dropped).
bool QvWorkAheadIsPending();

// Whether the oldest piece has done its work and waits to be finished.
bool QvWorkAheadIsReady();

// Waits at most milliseconds for the oldest piece to be ready; true when it is.
bool QvWaitForWorkAheadReady(int64_t milliseconds);

// Asks every piece to give up, waits for their threads and drops them, newest
// first. For the ends of a pass and the engine.
void QvDropWorkAhead();

// While held, started pieces wait before their work until released (or
// asked to give up): tests use it to end the engine while a piece is
// certainly still under way.
void QvHoldWorkAheadForTesting(bool hold);
