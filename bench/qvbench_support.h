// What several benchmarks share: rounds reported by their median and minimum,
// and a main that runs each benchmark beside its reference in rounds taken in
// turns.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qvbench {

// The smallest and the largest of the rounds, reported beside the median
// (the largest for counters of peak memory).
inline double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}
inline double Maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// Five rounds, reported by their median, minimum and maximum in milliseconds
// of real time; set the runs per round after it (->Iterations(n)).
inline void FiveRounds(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ComputeStatistics("min", Minimum)
        ->ComputeStatistics("max", Maximum)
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
