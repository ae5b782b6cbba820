// The engine's main thread per todo line: a todo file of many tiny files
// (as /usr/share has them) sent to the local data centre on loopback with
// the default worker count, as the small-file phases of a first backup send
// them. The main thread takes each line, hands its file to a batch, flushes,
// harvests and launches; the files are read, compressed and encrypted on
// other threads. The counters give, per round, the wall seconds and the
// main thread's CPU microseconds per line (minimum and median of the rounds,
// after one round not counted), the figure that shows the per-line cost
// whatever else the machine runs.
//
//   ./build/release/bench/qvtodolines_bench
//   QV_BENCH_LINES=20000 (the default) QV_BENCH_ROUNDS=3
//
// To set two builds beside each other, run their binaries in turns
// (bench/qvtodolines_turns.sh BEFORE AFTER ROUNDS).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/qvlock.h"
#include "localdc_process.h"
#include "pass/qvtodofile.h"
#include "pass/qvvolbackupstats.h"
#include "pass/qvworkercount.h"
#include "qvbench_engine.h"
#include "qvbench_support.h"
#include "qvsandbox.h"
#include "pass/qvpassstatus.h"
#include "send/qvtodotransmission.h"
#include "send/qvuploadresults.h"
#include "state/qvreportslog.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"

namespace {

constexpr const char* kData = qvbench::kEngineData;

void FreeValue(void* value) {
    free(value);
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Setup {
    QvSandbox sandbox;
    QvLocalDcProcess server;
    std::string todo;
    int lines = 0;
    int workers = 0;
};

void Fail(const std::string& what) {
    std::fprintf(stderr, "qvtodolines_bench: %s\n", what.c_str());
    std::exit(1);
}

// Text files of 100 to 4,000 bytes, each of its own content, 100 to a folder
// two levels down, with names as long as a system's shared files have.
void MakeFiles(Setup* s, int count) {
    static const char* const kWords[] = {"backup ", "volume ", "folder ", "file ",  "version ",
                                         "the ",    "of ",     "\n",      "2026 ",  "12345 ",
                                         "report ", "restore ", "and ",   "share ", "locale "};
    std::mt19937 rng(32);
    std::uniform_int_distribution<int> size(100, 4000);
    std::uniform_int_distribution<int> word(0, static_cast<int>(std::size(kWords)) - 1);
    for (int i = 0; i < count; ++i) {
        std::string content;
        const int bytes = size(rng);
        while (static_cast<int>(content.size()) < bytes) {
            content += kWords[word(rng)];
        }
        content += std::to_string(i);
        char folder[96];
        std::snprintf(folder, sizeof folder, "C:\\bench\\share\\package %03d\\locale\\LC_MESSAGES\\",
                      i / 100);
        char name[64];
        std::snprintf(name, sizeof name, "translated-messages-%06d.mo", i);
        const std::string path = std::string(folder) + name;
        if (!s->sandbox.WriteFile(path, content)) {
            Fail("cannot write " + path);
        }
        char id[17];
        std::snprintf(id, sizeof id, "%016x", 1 + i);
        const std::string length = std::to_string(content.size());
        QvString line;
        AppendTodoLine(&line, id, "0000018de8c5a000", length.c_str(),
                       static_cast<int32_t>(length.size()), path.c_str(),
                       static_cast<int32_t>(path.size()));
        s->todo += line.GetCStr();
    }
    s->lines = count;
}

Setup* TheSetup() {
    static std::unique_ptr<Setup> setup = [] {
        auto s = std::make_unique<Setup>();
        s->workers = qvbench::PrepareEngineHost(s->sandbox, s->server);
        MakeFiles(s.get(), qvbench::EnvCount("QV_BENCH_LINES", 20000));
        // One volume, as the todo list's production leaves it.
        volBackupStatsTable[0].Clear();
        volBackupStatsTable[0].mountPoint.Set("C:\\");
        std::snprintf(volBackupStatsTable[0].volumeGuid, VolBackupStats::kTextRoom, "%s",
                      "{0b1d2c3e-0000-4000-8000-00000000c0de}");
        numVolBackupStats = 1;
        global_reportsLastFilesTransmittedLog = new QvReportsLog("qvreports_lastfilestransmitted");
        return s;
    }();
    return setup.get();
}

struct Round {
    double wallSeconds = -1;
    double mainCpuSeconds = 0;
};

// Sends the todo file once; wallSeconds is -1 when not every file was stored.
Round SendRound(Setup* s) {
    QvString todoPath;
    ComposeTodoFilePath("20240229", 0, &todoPath);
    if (!s->sandbox.WriteFile(todoPath.GetCStr(), s->todo)) {
        Fail("cannot write the todo file");
    }
    QvLockHandle* lock = QvLock::GrabFileBasedLock(
        (std::string(kData) + "qvbackup\\qvfileid.lock").c_str(), 14400, 0);
    global_numThreadsWeAreUsingToSend = s->workers;
    global_runFilesSent = 0;
    global_speedTestsStartedThisRun = true;  // once a run, not per line
    numFilesSched = s->lines;
    QvEngineTodoFileTransmitter transmitter(nullptr, nullptr);
    transmitter.InitAndResetUploadSlots();
    QvHashTable lastModified(1000, FreeValue);
    QvHashTable content(s->lines * 2 + 1, FreeValue);
    Round round;
    const double cpu = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    transmitter.TransmitFilesInOneTodoFile(0, &todoPath, nullptr, nullptr, lock, &lastModified,
                                           &content);
    round.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    round.mainCpuSeconds = ThreadCpuSeconds() - cpu;
    QvLock::ReleaseFileBasedLock(lock);
    if (global_runFilesSent != s->lines) {
        round.wallSeconds = -1;
    }
    // The next round starts from nothing stored.
    std::filesystem::remove_all(s->server.Storage() + "/vault");
    std::filesystem::remove_all(s->sandbox.HostPath(std::string(kData) + "qvbackup\\qvdatacenter"));
    return round;
}

void BM_TinyFilesMainThread(benchmark::State& state) {
    Setup* s = TheSetup();
    // A first round, not counted: a fresh process's first pays for its heap,
    // the data centre's first stores and the files' first reads.
    if (SendRound(s).wallSeconds < 0) {
        state.SkipWithError("a file was not stored");
        return;
    }
    std::vector<double> wall;
    std::vector<double> perLine;
    for (auto _ : state) {
        const Round round = SendRound(s);
        if (round.wallSeconds < 0) {
            state.SkipWithError("a file was not stored");
            return;
        }
        wall.push_back(round.wallSeconds);
        perLine.push_back(round.mainCpuSeconds * 1e6 / s->lines);
        std::printf("round wall_s=%.3f main_cpu_us_per_line=%.2f\n", round.wallSeconds,
                    perLine.back());
        std::fflush(stdout);
    }
    state.counters["lines"] = s->lines;
    state.counters["workers"] = s->workers;
    state.counters["wall_min_s"] = qvbench::Minimum(wall);
    state.counters["wall_median_s"] = qvbench::Median(wall);
    state.counters["main_cpu_us_per_line_min"] = qvbench::Minimum(perLine);
    state.counters["main_cpu_us_per_line_median"] = qvbench::Median(perLine);
}

BENCHMARK(BM_TinyFilesMainThread)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(qvbench::EnvCount("QV_BENCH_ROUNDS", 3));

}  // namespace

BENCHMARK_MAIN();
