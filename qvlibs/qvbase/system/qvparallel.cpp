/*
 * Threads draw the next index from one shared atomic counter until count is reached; the joins
 * keep that counter, a local of the call, alive for them.
 */
#include "system/qvparallel.h"

#include <atomic>
#include <thread>
#include <vector>

void QvForEachIndexInParallel(int32_t count, int threads, const std::function<void(int32_t)>& work) {
    std::atomic<int32_t> next{0};
    auto drain = [&]() {
        for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            work(i);
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads && t < count; ++t) {
        helpers.emplace_back(drain);
    }
    drain();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}
