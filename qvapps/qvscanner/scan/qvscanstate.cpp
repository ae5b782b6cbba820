/*
 * Frees the exclusion rules a scan state holds and turns stack depth and process memory figures
 * into whole megabytes for log lines.
 */
#include "scan/qvscanstate.h"

#include <cstdlib>

#include "settings/qvexcluderule.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

constexpr int64_t kMegabyte = 1048576;

int64_t Megabytes(uint64_t bytes) {
    return static_cast<int64_t>(bytes / kMegabyte);
}

}  // namespace

QvScanState::QvScanState() = default;

QvScanState::~QvScanState() {
    // The rules are released while their array still exists; the array itself goes last.
    if (excludeRules != nullptr) {
        FreeExcludeFilenameRules(excludeRules, excludeRuleCount);
        delete[] excludeRules;
    }
}

int64_t ComputeStackUsedMBytes(const QvScanState& state) {
    // A base of 0 means none was recorded, so the depth reads as 0.
    if (state.stackBase == 0) {
        return 0;
    }
    // The address of a local marks the current stack depth; the difference is taken either way
    // round, so growth direction doesn't matter. 1,572,864 bytes give 1.
    volatile char here = 0;
    uintptr_t now = reinterpret_cast<uintptr_t>(&here);
    uintptr_t used = now > state.stackBase ? now - state.stackBase : state.stackBase - now;
    return static_cast<int64_t>(used / kMegabyte);
}

void AppendMemoryFigures(QvString* line, bool start) {
    const char* when = start ? "Start" : "Current";
    line->AppendFormat(", numMBytes%sVirtualMemSize=%lld", when,
                       static_cast<long long>(Megabytes(QvSystem::GetProcessPagefileUsage())));
    line->AppendFormat(", numMBytes%sResidentMemSize=%lld", when,
                       static_cast<long long>(Megabytes(QvSystem::GetProcessWorkingSetSize())));
    line->AppendFormat(", numMBytes%sHardwareRamMemSize=%lld", when,
                       static_cast<long long>(Megabytes(QvSystem::GetTotalPhysicalMemory())));
}
