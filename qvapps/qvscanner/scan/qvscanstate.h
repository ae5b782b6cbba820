// The file list creator's program-wide state: what its start-up sets, what
// the scan pass keeps between its steps, and how a long loop tells its caller
// that the run must end.
//
// One QvScanState lives for the whole run of the program and is used by its
// one thread; every function of the scan takes it by reference.
#pragma once

#include <cstdint>

#include "scan/qvfilestats.h"
#include "text/qvstring.h"

class QvLockHandle;
struct QvExcludeFilenameRule;

// What a check inside a long loop decided. Anything but kGoOn makes every
// loop return at once, up to the scan pass, which releases what it holds and
// ends the run with the verdict's exit code.
enum class QvScanVerdict {
    kGoOn,
    kStopRequested,  // the stop-run file asked the scan to end: exit code 0
    kLockLost,       // the three-hour lock was lost for good: exit code 1
};

inline int ExitCodeOfVerdict(QvScanVerdict verdict) {
    return verdict == QvScanVerdict::kLockLost ? 1 : 0;
}

struct QvScanState {
    QvScanState();
    ~QvScanState();  // frees the exclusion rules
    QvScanState(const QvScanState&) = delete;
    QvScanState& operator=(const QvScanState&) = delete;

    // Start-up (the entry).
    int64_t programStartGmtMillis = 0;
    // Set when qvscanners\qvscannerdisablebuffering.txt exists: verbose log
    // lines, and every list line reaches the disk at once.
    bool bufferingIsTurnedOff = false;
    bool firstInstallTimeUrgent = false;
    // The address of a local variable of the entry routine, from which the
    // stack-use figure of the log lines is measured (0: not measured).
    uintptr_t stackBase = 0;

    // The three-hour lock (null until taken) and its time of last refresh.
    QvLockHandle* global_threeHour = nullptr;
    int64_t lastThreeHourLockRefreshGmtMillis = 0;
    QvString stopRunFilePath;        // qvscanners\qvscanner_stop_run.txt
    QvString threeHourLockFilePath;  // qvscanners\qvscanner_hour_lock.lck
    QvString bigFileListPath;        // qvscanners\bigfilelist.dat
    QvString bigFileListFuturePath;  // the same + ".future"

    // Settings copies of the walk.
    bool useTimeMachineExcludes = false;
    int64_t maxFileSizeBytes = 0;

    // The exclusion rules (kQvMaxExcludeRuleHeads heads) and their count.
    QvExcludeFilenameRule* excludeRules = nullptr;
    int excludeRuleCount = 0;

    // The statistics counters and the extension tables.
    QvFileStats stats;

    // The deepest recursion the walk reached, for log lines.
    int32_t maxRecursDepthSeen = 0;
    // GMT milliseconds of the last full mount-point check (0: none yet).
    int64_t lastFullMountCheckGmtMillis = 0;
    // The GUID of the volume whose list the walk appends to right now; when
    // an append to that list fails, the volume is dropped from this pass.
    QvString currentVolumeGuid;
    bool currentListFailed = false;
    // Whether the list of any volume failed in this pass: the pass then
    // ends as a failed one.
    bool anyListFailed = false;
    // Whether a volume was left out of this pass because its root could not
    // be listed: the pass then ends as a failed one too.
    bool anyVolumeLeftOut = false;
};

// |address of a local variable - state.stackBase| / 1,048,576: the stack-use
// figure of the log lines.
int64_t ComputeStackUsedMBytes(const QvScanState& state);

// The memory figures of the log lines in MB: ", numMBytesCurrentVirtualMemSize="
// + private bytes ÷ 1,048,576 + ", numMBytesCurrentResidentMemSize=" + ... +
// ", numMBytesCurrentHardwareRamMemSize=" + ... appended to line (the word
// "Current" replaced by "Start" when start is true).
void AppendMemoryFigures(QvString* line, bool start);
