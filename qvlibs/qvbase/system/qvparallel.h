// Work spread over the processors the process may use.
#pragma once

#include <cstdint>
#include <functional>

// Runs work(i) once for every i from 0 to count - 1, on up to threads
// threads (the caller's among them); returns when every call has returned.
// Calls may run in any order and side by side: work must only touch what
// belongs to its index, or guard what it shares.
void QvForEachIndexInParallel(int32_t count, int threads, const std::function<void(int32_t)>& work);
