/*
 * Runs each piece's work on its own thread and hands the pieces back to the main thread through a
 * queue kept in start order. A start makes room, appends the piece and launches its thread, which
 * runs the work, then sets ready and signals. Finishing takes pieces from the front, dropping from
 * the back; both join the thread before calling the piece's last part.
 */
#include "send/qvworkahead.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

struct Piece {
    QvWorkAhead parts;
    std::thread thread;
    bool ready = false;  // under g_mutex
};

// The pieces under way, oldest first. The queue itself is the main thread's;
// only each piece's ready flag is shared with its thread.
std::deque<std::unique_ptr<Piece>>& Pieces() {
    static auto* pieces = new std::deque<std::unique_ptr<Piece>>();  // outlives every exit
    return *pieces;
}

std::mutex g_mutex;
std::condition_variable g_readyChanged;
std::atomic<bool> g_cancelled{false};
// Set while a finish runs, so the finishing loops return at once if it comes back here; a start
// made from a finish may therefore exceed the limit.
bool g_finishing = false;
bool g_held = false;  // under g_mutex
bool g_joinAtExitRegistered = false;

// The last step of any exit: the threads must not outlive what they use.
void JoinAtExit() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_cancelled = true;
        g_readyChanged.notify_all();
    }
    for (std::unique_ptr<Piece>& piece : Pieces()) {
        if (piece->thread.joinable()) {
            piece->thread.join();
        }
    }
}

bool OldestIsReady() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return !Pieces().empty() && Pieces().front()->ready;
}

// Takes the oldest piece off the queue once its work is done and finishes it.
void FinishOldest() {
    // Taken off the queue first, so finish sees only younger pieces; the join below is also the
    // wait when the work is not done.
    std::unique_ptr<Piece> piece = std::move(Pieces().front());
    Pieces().pop_front();
    piece->thread.join();
    g_finishing = true;
    piece->parts.finish();
    g_finishing = false;
}

}  // namespace

void QvStartWorkAhead(QvWorkAhead parts) {
    QvMakeRoomForWorkAhead();
    if (!g_joinAtExitRegistered) {
        g_joinAtExitRegistered = std::atexit(JoinAtExit) == 0;
    }
    auto piece = std::make_unique<Piece>();
    piece->parts = std::move(parts);
    // Stays valid while the queue changes, since only the owning pointer moves and the piece lives
    // until its thread is joined.
    Piece* running = piece.get();
    Pieces().push_back(std::move(piece));
    running->thread = std::thread([running]() {
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            // Cancelling also ends the hold; work still runs then, with cancelled already set.
            g_readyChanged.wait(lock, []() { return !g_held || g_cancelled; });
        }
        running->parts.work(g_cancelled);
        std::lock_guard<std::mutex> lock(g_mutex);
        running->ready = true;
        g_readyChanged.notify_all();
    });
}

void QvFinishReadyWorkAhead() {
    while (!g_finishing && OldestIsReady()) {
        FinishOldest();
    }
}

void QvFinishAllWorkAhead() {
    while (!g_finishing && !Pieces().empty()) {
        FinishOldest();
    }
}

void QvMakeRoomForWorkAhead() {
    while (!g_finishing && static_cast<int32_t>(Pieces().size()) >= kQvMostWorkAhead) {
        FinishOldest();
    }
}

bool QvWorkAheadIsPending() {
    return !Pieces().empty();
}

bool QvWorkAheadIsReady() {
    return OldestIsReady();
}

bool QvWaitForWorkAheadReady(int64_t milliseconds) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // A younger piece's signal wakes this without ending it; an empty queue waits the full time
    // and gives false.
    return g_readyChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), []() {
        return !Pieces().empty() && Pieces().front()->ready;
    });
}

void QvDropWorkAhead() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_cancelled = true;
        g_readyChanged.notify_all();
    }
    while (!Pieces().empty()) {
        std::unique_ptr<Piece> piece = std::move(Pieces().back());
        Pieces().pop_back();
        piece->thread.join();
        piece->parts.drop();
    }
    // Cleared only after every join, so no running work misses the request and later pieces start
    // uncancelled.
    g_cancelled = false;
}

void QvHoldWorkAheadForTesting(bool hold) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_held = hold;
    g_readyChanged.notify_all();
}
