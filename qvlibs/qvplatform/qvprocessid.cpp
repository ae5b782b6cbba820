/*
 * Tells the calling code which process, thread and program image it runs in. The process id is the
 * one set for tests, if not 0, or else a kept copy of the real one, which a fork handler resets in
 * the child.
 */
#include "qvprocessid.h"

#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "qvpaths.h"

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
        // Registered before the id is stored, so a later fork finds the handler in place. A forked
        // child keeps both the handler and this flag.
        static const bool registered = pthread_atfork(nullptr, nullptr, ForgetIdInChild) == 0;
        (void)registered;
        id = static_cast<uint32_t>(getpid());
        // Threads that get here together store the same value, so no lock is needed.
        g_realId.store(id, std::memory_order_relaxed);
    }
    return id;
}

void QvSetProcessIdForTesting(uint32_t processId) {
    g_testId.store(processId, std::memory_order_relaxed);
}

uint32_t QvGetCurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

bool QvGetProcessImageName(std::string* name) {
    char target[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    // readlink writes no closing NUL, hence the explicit length.
    const std::string path(target, static_cast<size_t>(length));
    *name = qvhost::HostNameToWindowsName(path.substr(path.find_last_of('/') + 1));
    return true;
}

void QvSetCurrentThreadName(const char* name) {
    if (name == nullptr) {
        return;
    }
    // At most 15 bytes are copied into 16 zeroed ones, so the name stays terminated;
    // pthread_setname_np refuses longer names.
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}
