// Log writer lines per second: one process, and four processes appending to
// one day file at once. Every line is checked afterwards: none lost, none
// torn.
//
//   ./build/release/bench/qvlog_bench
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "log/qvlog.h"
#include "qvsandbox.h"

namespace {

constexpr int kLinesPerProcess = 50000;
const char kMessage[] =
    "INFO: QvBench (processId=) a typical log line of the upload engine, "
    "fileName=C:\\Users\\ann\\Documents\\report.docx";

// Counts the lines of the day file and checks each one is whole.
bool CheckLines(const std::string& hostFile, int expected) {
    std::ifstream in(hostFile);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        if (line.size() != 14 + 11 + 3 + sizeof kMessage - 1 ||
            line.compare(28, std::string::npos, kMessage) != 0) {
            return false;
        }
    }
    return count == expected;
}

void RunLines(benchmark::State& state, int processes) {
    QvSandbox sandbox;
    std::filesystem::create_directories(sandbox.HostPath("C:\\logs\\bench"));
    std::string dayFile = sandbox.HostPath("C:\\logs\\bench\\bench29.log");
    double seconds = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        std::filesystem::remove(dayFile);
        SetLogDirectory("C:\\logs\\bench");
        QvLog(kMessage);  // the first line prunes; not timed
        std::filesystem::remove(dayFile);
        auto start = std::chrono::steady_clock::now();
        for (int p = 0; p < processes; ++p) {
            pid_t child = processes > 1 ? fork() : 0;
            if (child == 0) {
                for (int i = 0; i < kLinesPerProcess; ++i) {
                    QvLog(kMessage);
                }
                if (processes > 1) {
                    _exit(0);
                }
            }
        }
        for (int p = 0; p < processes && processes > 1; ++p) {
            int status = 0;
            wait(&status);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        lines += int64_t{processes} * kLinesPerProcess;
        if (!CheckLines(dayFile, processes * kLinesPerProcess)) {
            state.SkipWithError("lines lost or torn");
            break;
        }
    }
    SetLogDirectory(nullptr);
    state.counters["lines_per_s"] = static_cast<double>(lines) / seconds;
}

void BM_LogLinesOneProcess(benchmark::State& state) {
    RunLines(state, 1);
}
void BM_LogLinesFourProcesses(benchmark::State& state) {
    RunLines(state, 4);
}
BENCHMARK(BM_LogLinesOneProcess)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogLinesFourProcesses)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
