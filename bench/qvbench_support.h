// What several benchmarks share: the process's resident memory, and a main
// that runs each benchmark beside its reference in rounds taken in turns.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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

// The process's peak resident memory, its resident memory now, and a reset
// of the peak to the present.
inline int64_t PeakResidentBytes() {
    return StatusBytes("VmHWM:");
}
inline int64_t ResidentBytes() {
    return StatusBytes("VmRSS:");
}
inline void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The smallest of the rounds, reported beside the median.
inline double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Five rounds, reported by their median and minimum in milliseconds of real
// time; set the runs per round after it (->Iterations(n)).
inline void FiveRounds(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ComputeStatistics("min", Minimum)
        ->ReportAggregatesOnly(true);
}

// Five rounds of one run each: for runs of seconds on a shared machine.
inline void FiveRoundsOfOne(benchmark::internal::Benchmark* benchmark) {
    FiveRounds(benchmark);
    benchmark->Iterations(1);
}

// Runs the registered benchmarks with their rounds taken in turns (a round
// of one, then a round of the other), so a noisy moment of a shared machine
// falls on both.
inline int RunInRoundsTakenInTurns(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qvbench
