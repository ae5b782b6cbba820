// The memory one run of a benchmark takes, read from /proc/self/status.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace qvbench {

// A field of /proc/self/status ("VmHWM:", "VmRSS:") in bytes; 0 if missing.
inline int64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            int64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

// The peak resident memory one run adds to what the process held when the
// run began. Made just before the run, it hands the heap's free pages back,
// resets the kernel's peak to the present and notes the present; read just
// after it. The process's own peak alone would report the largest earlier
// run or fixture instead, and pages an earlier run freed but the heap kept
// would hide this run's growth.
class RunMemory {
public:
    RunMemory() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        startBytes_ = StatusBytes("VmRSS:");
    }

    int64_t PeakBytes() const {
        return std::max<int64_t>(0, StatusBytes("VmHWM:") - startBytes_);
    }
    double PeakMegabytes() const { return static_cast<double>(PeakBytes()) / 1048576.0; }

private:
    int64_t startBytes_ = 0;
};

}  // namespace qvbench
