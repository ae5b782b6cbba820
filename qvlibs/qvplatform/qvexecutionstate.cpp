/*
 * Keeps one word of flags per thread, which starts as kEsContinuous and is replaced just by calls
 * that include that bit.
 */
#include "qvexecutionstate.h"

namespace qvhost {

namespace {

thread_local uint32_t t_executionState = kEsContinuous;

}  // namespace

uint32_t SetThreadExecutionState(uint32_t flags) {
    uint32_t previous = t_executionState;
    if ((flags & kEsContinuous) != 0) {
        t_executionState = flags;
    }
    return previous;
}

uint32_t GetThreadExecutionState() {
    return t_executionState;
}

}  // namespace qvhost
