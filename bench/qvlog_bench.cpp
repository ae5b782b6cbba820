// Log writer lines per second beside a plain C loop that appends the same
// lines with open, write and close: one process, and four processes
// appending to one day file at once. Rounds of the two are taken in turns.
// Every line the writer wrote is checked afterwards: none lost, none torn.
//
//   ./build/release/bench/qvlog_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "log/qvlog.h"
#include "qvbench_support.h"
#include "qvsandbox.h"

namespace {

constexpr int kLinesPerProcess = 50000;
const char kMessage[] =
    "INFO: QvBench (processId=) a typical log line of the upload engine, "
    "fileName=C:\\Users\\ann\\Documents\\report.docx";
// Date, process id and separator in front of the message.
constexpr size_t kPrefixLength = 14 + 11 + 3;

// Counts the lines of the day file and checks each one is whole.
bool CheckLines(const std::string& hostFile, int expected) {
    std::ifstream in(hostFile);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        if (line.size() != kPrefixLength + sizeof kMessage - 1 ||
            line.compare(kPrefixLength, std::string::npos, kMessage) != 0) {
            return false;
        }
    }
    return count == expected;
}

// The reference: each line appended by open, write and close, as the
// writer's contract asks (no file kept open, nothing buffered).
void PlainLoop(const std::string& hostFile) {
    const std::string line = std::string(kPrefixLength, '0') + kMessage + "\n";
    for (int i = 0; i < kLinesPerProcess; ++i) {
        int fd = open(hostFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
            close(fd);
        }
    }
}

void SuiteLoop() {
    for (int i = 0; i < kLinesPerProcess; ++i) {
        QvLog(kMessage);
    }
}

void RunLines(benchmark::State& state, int processes, bool reference) {
    QvSandbox sandbox;
    std::filesystem::create_directories(sandbox.HostPath("C:\\logs\\bench"));
    std::string dayFile = sandbox.HostPath("C:\\logs\\bench\\bench29.log");
    SetLogDirectory("C:\\logs\\bench");
    QvLog(kMessage);  // the first line prunes; not timed
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(dayFile);
        state.ResumeTiming();
        for (int p = 0; p < processes; ++p) {
            pid_t child = processes > 1 ? fork() : 0;
            if (child == 0) {
                reference ? PlainLoop(dayFile) : SuiteLoop();
                if (processes > 1) {
                    _exit(0);
                }
            }
        }
        for (int p = 0; p < processes && processes > 1; ++p) {
            int status = 0;
            wait(&status);
        }
        state.PauseTiming();
        const bool whole = reference || CheckLines(dayFile, processes * kLinesPerProcess);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("lines lost or torn");
            break;
        }
    }
    SetLogDirectory(nullptr);
    state.SetItemsProcessed(state.iterations() * processes * kLinesPerProcess);
}

void BM_LogLinesOneProcess(benchmark::State& state) {
    RunLines(state, 1, false);
}
void BM_PlainLoopOneProcess(benchmark::State& state) {
    RunLines(state, 1, true);
}
void BM_LogLinesFourProcesses(benchmark::State& state) {
    RunLines(state, 4, false);
}
void BM_PlainLoopFourProcesses(benchmark::State& state) {
    RunLines(state, 4, true);
}
BENCHMARK(BM_LogLinesOneProcess)->Apply(qvbench::FiveRounds)->Iterations(2);
BENCHMARK(BM_PlainLoopOneProcess)->Apply(qvbench::FiveRounds)->Iterations(2);
BENCHMARK(BM_LogLinesFourProcesses)->Apply(qvbench::FiveRounds)->Iterations(2);
BENCHMARK(BM_PlainLoopFourProcesses)->Apply(qvbench::FiveRounds)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
