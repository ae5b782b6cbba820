#include "qvprocessid.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {

// The real id, asked once (0 until then); a forked child forgets it.
std::atomic<uint32_t> g_realId{0};
std::atomic<uint32_t> g_testId{0};

void ForgetIdInChild() {
    g_realId.store(0, std::memory_order_relaxed);
}

}  // namespace

uint32_t QvGetCurrentProcessId() {
    uint32_t test = g_testId.load(std::memory_order_relaxed);
    if (test != 0) {
        return test;
    }
    uint32_t id = g_realId.load(std::memory_order_relaxed);
    if (id == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, ForgetIdInChild) == 0;
        (void)registered;
        id = static_cast<uint32_t>(getpid());
        g_realId.store(id, std::memory_order_relaxed);
    }
    return id;
}

void QvSetProcessIdForTesting(uint32_t processId) {
    g_testId.store(processId, std::memory_order_relaxed);
}
