// Waiting in real time for what another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

// Polls condition until it holds, for at most the given real seconds, every
// pollMs milliseconds (a condition that reads many files or lists processes
// is asked less often); false when the time ran out first.
template <typename Condition>
bool QvWaitUntil(Condition condition, int seconds = 10, int pollMs = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}
