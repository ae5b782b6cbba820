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
    for (const Step& step : steps) total += step.weight;
    int pick = static_cast<int>(random() % static_cast<uint64_t>(total));
    for (const Step& step : steps) {
        if (pick < step.weight) return step;
        pick -= step.weight;
    }
    return steps.front();
}

// A fault for one run of a program, drawn from random. Three in ten name a
// part of the path (one of pathParts) and take a kind of call that names or
// reads a file, at one of its first 40 calls on such paths; the others take
// any kind at any moment of the program's own calls: after its start-up
// calls (startup, by kind in QvDiskCallKinds' order), up to the number a
// fault-free run made (calls, likewise; rounded up to a power of two, so a
// case repeated draws the same number). Early calls are drawn as often as
// late ones.
QvDiskFault QvDrawDiskFault(std::mt19937_64& random, const std::vector<std::string>& pathParts,
                            const std::vector<uint64_t>& startup, const std::vector<uint64_t>& calls);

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
