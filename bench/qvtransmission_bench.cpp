// The transmission of a todo file to the local data centre over TLS on
// loopback, as a backup pass sends it: small files in batches, medium files
// each alone through an upload slot. Each round sends the same todo file
// once in the engine's own process (one worker, the reference) and once
// with the default worker count (worker copies of the engine), one after
// the other, so a noisy moment of a shared machine falls on both. The
// counters give the minimum and median seconds of each and files/s and MB/s
// of the median.
//
//   ./build/release/bench/qvtransmission_bench
//   QV_BENCH_SMALL_FILES=10000 QV_BENCH_MEDIUM_FILES=200 (the defaults)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "localdc_process.h"
#include "localdc_testclient.h"
#include "pass/qvpassstatus.h"
#include "pass/qvtodofile.h"
#include "pass/qvworkercount.h"
#include "qvbench_engine.h"
#include "qvbench_support.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"
#include "send/qvtodotransmission.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "targets/qvuploadtargets.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"

namespace {

constexpr const char* kData = qvbench::kEngineData;
constexpr size_t kSmallBytes = 4096;
// Just above what a batch takes, so each goes alone through a slot.
constexpr size_t kMediumBytes = 15728640 + 4096;

void FreeValue(void* value) {
    free(value);
}

struct Files {
    std::string todo;  // the todo file's text
    int count = 0;
    int64_t bytes = 0;
};

struct Setup {
    QvSandbox sandbox;
    QvLocalDcProcess server;
    Files small;
    Files medium;
    int defaultWorkers = 0;
};

void Fail(const std::string& what) {
    std::fprintf(stderr, "qvtransmission_bench: %s\n", what.c_str());
    std::exit(1);
}

void Write(Setup* s, const std::string& windowsPath, const std::string& text) {
    if (!s->sandbox.WriteFile(windowsPath, text)) {
        Fail("cannot write " + windowsPath);
    }
}

// Files of their own content under a folder, and their todo lines.
Files MakeFiles(Setup* s, const std::string& folder, int count, size_t size, int firstId) {
    Files files;
    std::mt19937_64 rng(firstId);
    std::string content(size, '\0');
    for (int i = 0; i < count; ++i) {
        for (size_t at = 0; at + 8 <= size; at += 8) {
            const uint64_t word = rng();
            std::memcpy(&content[at], &word, 8);
        }
        const std::string path = folder + "f" + std::to_string(i) + ".bin";
        Write(s, path, content);
        char id[17];
        std::snprintf(id, sizeof id, "%016x", firstId + i);
        const std::string length = std::to_string(size);
        QvString line;
        AppendTodoLine(&line, id, "0000018de8c5a000", length.c_str(),
                       static_cast<int32_t>(length.size()), path.c_str(),
                       static_cast<int32_t>(path.size()));
        files.todo += line.GetCStr();
        files.bytes += static_cast<int64_t>(size);
    }
    files.count = count;
    return files;
}

Setup* TheSetup() {
    static std::unique_ptr<Setup> setup = [] {
        auto s = std::make_unique<Setup>();
        s->defaultWorkers = qvbench::PrepareEngineHost(s->sandbox, s->server);
        s->small = MakeFiles(s.get(), "C:\\bench\\small\\",
                             qvbench::EnvCount("QV_BENCH_SMALL_FILES", 10000), kSmallBytes, 1);
        s->medium = MakeFiles(s.get(), "C:\\bench\\medium\\",
                              qvbench::EnvCount("QV_BENCH_MEDIUM_FILES", 200), kMediumBytes, 100000);
        return s;
    }();
    return setup.get();
}

// Sends the files once with the given worker count; seconds taken, or -1
// when not every file was stored.
double SendRound(Setup* s, const Files& files, int workers) {
    QvString todoPath;
    ComposeTodoFilePath("20240229", 0, &todoPath);
    Write(s, todoPath.GetCStr(), files.todo);
    QvLockHandle* lock = QvLock::GrabFileBasedLock(
        (std::string(kData) + "qvbackup\\qvfileid.lock").c_str(), 14400, 0);
    global_numThreadsWeAreUsingToSend = workers;
    global_runFilesSent = 0;
    QvEngineTodoFileTransmitter transmitter(nullptr, nullptr);
    transmitter.InitAndResetUploadSlots();
    QvHashTable lastModified(1000, FreeValue);
    QvHashTable content(files.count * 2 + 1, FreeValue);
    const auto start = std::chrono::steady_clock::now();
    transmitter.TransmitFilesInOneTodoFile(0, &todoPath, nullptr, nullptr, lock, &lastModified,
                                           &content);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QvLock::ReleaseFileBasedLock(lock);
    const bool complete = global_runFilesSent == files.count;
    // The next round starts from nothing stored.
    std::filesystem::remove_all(s->server.Storage() + "/vault");
    std::filesystem::remove_all(s->sandbox.HostPath(std::string(kData) + "qvbackup\\qvdatacenter"));
    return complete ? seconds : -1;
}

void Report(benchmark::State& state, const char* name, const std::vector<double>& seconds,
            const Files& files) {
    const double median = qvbench::Median(seconds);
    state.counters[std::string(name) + "_min_s"] = qvbench::Minimum(seconds);
    state.counters[std::string(name) + "_median_s"] = median;
    state.counters[std::string(name) + "_files_per_s"] = files.count / median;
    state.counters[std::string(name) + "_MBps"] = files.bytes / median / 1e6;
}

void Transmission(benchmark::State& state, bool medium) {
    Setup* s = TheSetup();
    const Files& files = medium ? s->medium : s->small;
    std::vector<double> one;
    std::vector<double> many;
    for (auto _ : state) {
        const double a = SendRound(s, files, 1);
        const double b = SendRound(s, files, s->defaultWorkers);
        if (a < 0 || b < 0) {
            state.SkipWithError("a file was not stored");
            return;
        }
        one.push_back(a);
        many.push_back(b);
    }
    state.counters["files"] = files.count;
    state.counters["default_workers"] = s->defaultWorkers;
    Report(state, "one_worker", one, files);
    Report(state, "default_workers", many, files);
}

void BM_SmallFilesInBatches(benchmark::State& state) {
    Transmission(state, false);
}
void BM_MediumFilesThroughSlots(benchmark::State& state) {
    Transmission(state, true);
}

BENCHMARK(BM_SmallFilesInBatches)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MediumFilesThroughSlots)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
