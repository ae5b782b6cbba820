// The fresh file ids of an inherited backup state: the file-id file and the
// last-assigned file id rebuilt from 5 million done lines in five done files
// (one file in ten with three versions, as months of backups leave them),
// beside Debian's `sort` of the same lines into one file, once on one
// thread and once as it runs by default, in rounds taken in turns. Both read
// the done files from the page cache and write their result. Reported: the
// time of a run and the peak resident memory it adds (for `sort`, the peak
// of its process). QV_BENCH_DONE_LINES changes the line count.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "inherit/qvfreshfileids.h"
#include "qvbench_donelines.h"
#include "qvbench_memory.h"
#include "qvbench_support.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

extern char** environ;

namespace {

constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kCvt[] = "c042_v0001234_t0007";
constexpr char kFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinherit\\unpack_bench\\";
constexpr int kDoneFiles = 5;

int64_t LineCount() {
    const char* text = std::getenv("QV_BENCH_DONE_LINES");
    return text != nullptr ? std::atoll(text) : 5000000;
}

struct Fixture {
    std::unique_ptr<QvSandbox> sandbox;
    QvStringVector doneFiles;  // suite paths
    std::vector<std::string> hostDoneFiles;
    QvString freshIds;
    QvString lastAssigned;
    std::string sorted;  // host path
    int64_t lines = 0;
    int64_t ids = 0;
};

// The done files, made once; the sandbox goes at the end of the run.
void MakeFixture(Fixture* made) {
    made->sandbox = std::make_unique<QvSandbox>();
    QvSandbox& box = *made->sandbox;
    std::vector<std::unique_ptr<std::ofstream>> outs;
    for (int i = 0; i < kDoneFiles; ++i) {
        const std::string name = std::string(kFolder) + "qv_done_2023" +
                                 std::to_string(10 + i / 3) + "0" + std::to_string(1 + i % 3) +
                                 "_0.dat";
        box.WriteFile(name, "");
        made->doneFiles.AddCopy(name.c_str());
        made->hostDoneFiles.push_back(box.HostPath(name));
        outs.push_back(
            std::make_unique<std::ofstream>(made->hostDoneFiles.back(), std::ios::binary));
    }
    made->freshIds.Set((std::string(kFolder) + "fresh_qvfileids.dat").c_str());
    made->lastAssigned.Set((std::string(kFolder) + "fresh_qvlastassignedfileid.dat").c_str());
    made->sorted = box.HostPath(std::string(kFolder) + "sorted_by_sort.dat");
    made->lines = LineCount();
    int64_t written = 0;
    int64_t file = 1;
    for (; written < made->lines; ++file) {
        // Versions of one file lie in different done files.
        const int first = static_cast<int>(file % kDoneFiles);
        if (file % 10 == 0) {
            *outs[(first + 1) % kDoneFiles]
                << qvbench::DonePlusLine(file, "20231001101010", kHguid, kCvt);
            *outs[(first + 2) % kDoneFiles]
                << qvbench::DonePlusLine(file, "20231101101010", kHguid, kCvt);
            written += 2;
        }
        *outs[first] << qvbench::DonePlusLine(file, "20240225101010", kHguid, kCvt);
        ++written;
    }
    made->ids = file - 1;
}

Fixture& TheFixture() {
    static Fixture fixture;
    static const bool made = (MakeFixture(&fixture), true);
    (void)made;
    return fixture;
}

void BM_FreshFileIds(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        QvBestEffort(QvFile::ForceDeleteFile(fixture.freshIds.GetCStr()), "test clean-up");
        QvBestEffort(QvFile::ForceDeleteFile(fixture.lastAssigned.GetCStr()), "test clean-up");
        QvString history;
        const qvbench::RunMemory memory;
        state.ResumeTiming();
        const bool made = GenerateFreshQvFileIdsFromListOfQvDoneFiles(
            &fixture.doneFiles, &fixture.freshIds, &fixture.lastAssigned, &history);
        state.PauseTiming();
        state.counters["RunPeakMB"] = memory.PeakMegabytes();
        QvString last;
        if (!made || !QvFile::ReadFileIntoQvString(fixture.lastAssigned.GetCStr(), &last) ||
            std::strtoll(last.GetCStr(), nullptr, 16) != fixture.ids) {
            state.SkipWithError("the fresh file ids were not made");
            return;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

// Runs `sort` on the done files into one sorted file; the peak resident
// memory of its process in megabytes, or a negative number when it failed.
double RunSort(const Fixture& fixture, bool oneThread) {
    std::vector<std::string> words = {"sort", "-o", fixture.sorted};
    if (oneThread)
        words.push_back("--parallel=1");
    words.insert(words.end(), fixture.hostDoneFiles.begin(), fixture.hostDoneFiles.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"LC_ALL=C"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string(*variable).rfind("LC_ALL=", 0) != 0)
            variables.push_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "sort", nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void Sort(benchmark::State& state, bool oneThread) {
    Fixture& fixture = TheFixture();
    for (auto _ : state) {
        const double peak = RunSort(fixture, oneThread);
        if (peak < 0) {
            state.SkipWithError("sort failed");
            return;
        }
        state.counters["RunPeakMB"] = peak;
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void BM_SortOneThread(benchmark::State& state) {
    Sort(state, true);
}

void BM_SortDefault(benchmark::State& state) {
    Sort(state, false);
}

BENCHMARK(BM_FreshFileIds)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_SortOneThread)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_SortDefault)->Apply(qvbench::FiveRoundsOfOne);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
