/*
 * Counts the processors in the affinity mask and, if that fails, uses the hardware's count, or 1
 * when that is unknown.
 */
#include "qvprocessors.h"

#include <sched.h>

#include <thread>

int QvUsableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const unsigned configured = std::thread::hardware_concurrency();
    return configured > 0 ? static_cast<int>(configured) : 1;
}
