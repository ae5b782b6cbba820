// What the disk-fault campaigns share: the settings they take from the
// environment, a fault drawn at random for one run, and the checks every run
// under the injector gets (it ended within its bound, no process of it died
// by a signal, the sanitizers reported nothing).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qvbackupreport.h"
#include "qvdiskfault.h"

// A number from the environment, or fallback when it is unset or not a
// number.
uint64_t QvNumberFromEnvironment(const char* name, uint64_t fallback);
// A text from the environment, "" when it is unset.
std::string QvTextFromEnvironment(const char* name);

// The last 3000 characters of a program's output, for a failure message.
std::string QvTailOf(const std::string& output);

// The failures the running test has met so far.
int QvFailuresSoFar();

// Files below the host folders whose names say they are temporaries
// (".tmp", ".qvtmp", ".tmp.").
std::vector<std::string> QvTemporariesBelow(const std::vector<std::string>& hostFolders);

// What a version's record is known by: its file, file GUID, piece and
// SHA-1.
using QvRecordKey = std::tuple<std::string, std::string, std::string, std::string>;

// Every done record of this computer (read afresh; a test failure when the
// done files cannot be read).
std::vector<QvDoneRecord> QvReadRecordsAfresh();

// The versions the records hold (their '+' and '=' lines).
std::set<QvRecordKey> QvVersionsOf(const std::vector<QvDoneRecord>& records);

// One of the steps, each as often as its weight says (a step has a member
// "weight"; steps is not empty).
template <typename Step>
const Step& QvDrawWeighted(const std::vector<Step>& steps, std::mt19937_64& random) {
    int total = 0;
    for (const Step& step : steps)
        total += step.weight;
    int pick = static_cast<int>(random() % static_cast<uint64_t>(total));
    for (const Step& step : steps) {
        if (pick < step.weight)
            return step;
        pick -= step.weight;
    }
    return steps.front();
}

// A fault drawn among the calls a traced fault-free run made (the table of
// the step it is for): a (program, kind, role) of the table, an error of
// the kind, a call number up to the most calls of that kind one process of
// the program made on the role (early calls as often as late ones), and one
// time in four a lasting fault. Its part names the role ("@role");
// QvAimAtRole aims it. A table with no counts gives a fault of no role that
// fails nothing ("open:EIO:1:@(none)").
QvDiskFault QvDrawTracedFault(std::mt19937_64& random, const QvTraceTable& table);

// The error a sweep fails a kind of call with: a refused open (a folder or
// file the user may not read), a failing disk for the others.
std::string QvSweepError(const std::string& kind);

// The call numbers a sweep fails of a role that one process called most
// times: every call of a role of up to 12 calls; of a larger one the first
// three and ten spread evenly up to its last, so a fault also meets the
// late calls (a delete that comes once per preparation, the 26th of 37
// writes). Ascending, each once; empty for 0.
std::vector<uint64_t> QvSweepCallNumbers(uint64_t most);

// A sweep of a step's table: every (kind, role) pair at the call numbers
// QvSweepCallNumbers gives for its count, as a single failure and as a
// lasting one.
std::vector<QvDiskFault> QvSweepFaults(const QvTraceTable& table);

// The faults a sweep's job runs, one a line (QV_DISK_FAULTS_LIST), or an
// empty list when it names none; a line that is not a fault is a test
// failure.
std::vector<QvDiskFault> QvFaultsOfList(const std::string& listPath);

// The totals of a sweep's jobs, each a run of the campaign's test in a
// process (and sandbox) of its own with the environment given (NAME=value)
// and QV_DISK_FAULTS_LIST naming its share of the faults; at most
// QV_DISK_FAULTS_JOBS (3 when unset) side by side, one per job unless
// QV_DISK_FAULTS_JOB_CASES=N cuts the shares to N faults. prefix begins the
// campaign's summary line ("disk faults: "). Each job's failures are test
// failures here; returns what the closing line says.
struct QvSweepTotals {
    uint64_t pairs = 0;
    uint64_t faults = 0;
    uint64_t runs = 0;
    uint64_t met = 0;
    uint64_t faulted = 0;
    uint64_t checks = 0;
    std::vector<std::string> found;  // the faults of the failed cases, as QV_DISK_FAULT gives them
    std::vector<std::string> unmet;  // the cases whose fault was not met
};
QvSweepTotals QvRunSweep(const std::string& testName, const std::vector<QvDiskFault>& faults,
                         const std::vector<std::string>& environment, const std::string& workFolder,
                         const std::string& prefix);

// One share of a sweep, "I/K": the faults whose place in the sweep's list
// leaves I when divided by K. Empty text is the whole list (0/1); text not
// of that form, or I not below K, is not valid.
struct QvSweepShare {
    bool valid = true;
    uint64_t part = 0;
    uint64_t of = 1;
};
QvSweepShare QvSweepShareOf(const std::string& text);

// The sweep of one step of a campaign (QV_DISK_FAULTS_SWEEP=<step>), from
// the step's table: its faults (QvSweepFaults; QV_DISK_FAULTS_SWEEP_ROLES=TEXT
// keeps the roles whose names hold it, or one of the texts between '|', QV_DISK_FAULTS_SWEEP_FROM_CALL=N
// those at call N of their role or later, QV_DISK_FAULTS_SWEEP_SHARE=I/K one share of them,
// QV_DISK_FAULTS_SWEEP_MOST=N the first N faults), run by QvRunSweep with QV_DISK_FAULT_STEP naming the step, the table, what
// was found and the closing line printed (prefix first). The faults found are a test failure.
// QV_DISK_FAULTS_SWEEP_LOGS=FOLDER keeps each job's whole output there, named by the step and the
// job.
QvSweepTotals QvSweepStep(const std::string& stepName, const QvTraceTable& table,
                          const std::string& workFolder, const std::string& prefix);

// The sweep job's faults the environment names (QV_DISK_FAULTS_LIST; none
// when it names no list), each for the step QV_DISK_FAULT_STEP names.
std::vector<QvDiskFault> QvSweepJobFaults();

// The runs of one campaign under the injector, with their sanitizer
// reports in files beginning with sanitizerLog.
class QvDiskFaultRuns {
public:
    explicit QvDiskFaultRuns(std::string sanitizerLog) : sanitizerLog_(std::move(sanitizerLog)) {}

    const std::string& SanitizerLog() const { return sanitizerLog_; }

    // A test failure for a run that did not start, went past its bound
    // (limitMs), or lost a process to a signal, and for each sanitizer
    // report not seen before.
    void CheckEnded(const QvDiskFaultRun& run, const std::string& what, long long limitMs);

    // Whether the sanitizers' own runtime met the fault and ended a process
    // of the run (QvSanitizerRuntimeFailures): what that process did not do
    // is not the suite's failure.
    bool RuntimeGaveUp(const QvDiskFaultRun& run);

private:
    std::string sanitizerLog_;
    std::set<std::string> reported_;
    std::set<std::string> runtimeFailures_;
};
