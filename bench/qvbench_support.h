// What several benchmarks share: rounds reported by their median and minimum,
// and a main that runs each benchmark beside its reference in rounds taken in
// turns.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvbench {

// The smallest, the largest and the median of the rounds (the largest for
// counters of peak memory).
inline double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}
inline double Maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}
inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A positive count from the environment variable `name`, else `fallback`.
inline int EnvCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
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
