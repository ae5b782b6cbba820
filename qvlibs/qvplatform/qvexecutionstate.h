// The thread's execution state: the stand-in for SetThreadExecutionState,
// by which a program asks Windows not to put the computer to sleep while it
// works.
//
// Linux offers no per-thread request of this kind without a session bus, so
// the stand-in keeps the request of each thread for the program to read back
// and leaves sleeping to the host's own power policy. Thread-safe: each thread
// has its own state.
#pragma once

#include <cstdint>

namespace qvhost {

inline constexpr uint32_t kEsSystemRequired = 0x00000001;
inline constexpr uint32_t kEsDisplayRequired = 0x00000002;
inline constexpr uint32_t kEsContinuous = 0x80000000;

// With kEsContinuous the flags become the thread's lasting state; without it
// they are a one-time request and the lasting state stays. Returns the
// previous lasting state (kEsContinuous alone at first).
uint32_t SetThreadExecutionState(uint32_t flags);

// The calling thread's lasting state.
uint32_t GetThreadExecutionState();

}  // namespace qvhost
