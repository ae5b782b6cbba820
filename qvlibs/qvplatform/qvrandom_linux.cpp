/*
 * Serves random bytes from the test source when one is set, otherwise from getrandom, which is
 * called in a loop because one call may deliver fewer bytes than asked.
 */
#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "qvrandom.h"

namespace {

std::atomic<QvRandomSource> g_testSource{nullptr};

bool GetRandomFromKernel(void* buffer, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    while (filled < count) {
        ssize_t got = getrandom(out + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool QvHostGetRandomBytes(void* buffer, size_t count) {
    if (count == 0) {
        return true;
    }
    if (buffer == nullptr) {
        return false;
    }
    // The pointer is loaded once, so the null test and the call see the same source even when
    // another thread replaces it in between.
    QvRandomSource source = g_testSource.load();
    return source != nullptr ? source(buffer, count) : GetRandomFromKernel(buffer, count);
}

void QvSetRandomSourceForTesting(QvRandomSource source) {
    g_testSource.store(source);
}
