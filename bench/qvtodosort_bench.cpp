// The todo list's sort phase on 9 million todo lines beside Debian's `sort`
// on the same file in the same run, in rounds taken in turns. Both read the
// file from the page cache and write the sorted file; `sort` orders by the
// size field and then the path, as the sort phase does, once on one thread
// and once as it runs by default. The sort phase also moves the large files
// of repeated size and extension to the end and writes the files-remaining
// report. QV_BENCH_TODO_LINES changes the line count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files/qvfile.h"
#include "pass/qvtodofile.h"
#include "pass/qvvolbackupstats.h"
#include "qvbench_memory.h"
#include "qvbench_support.h"
#include "qvsandbox.h"
#include "text/qvhashtable.h"
#include "todo/qvtodosort.h"

namespace {

constexpr char kTodo[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\qv_todo_20240229_0.dat";
constexpr char kPristine[] = "C:\\bench\\pristine_todo.dat";
constexpr char kSorted[] = "C:\\bench\\sorted_by_sort.dat";

int64_t LineCount() {
    const char* text = std::getenv("QV_BENCH_TODO_LINES");
    return text != nullptr ? std::atoll(text) : 9000000;
}

struct Fixture {
    std::unique_ptr<QvSandbox> sandbox;
    std::string pristine;  // host paths
    std::string todo;
    std::string sorted;
    int64_t lines = 0;
    int64_t bytes = 0;
};

// Todo lines in production order: sizes spread over nine orders of
// magnitude, paths of two drives in a thousand folders, ten extensions.
Fixture& TheFixture() {
    static Fixture fixture = [] {
        Fixture made;
        made.sandbox = std::make_unique<QvSandbox>();
        made.sandbox->WriteFile(kPristine, "");
        made.sandbox->WriteFile(kTodo, "");
        made.pristine = made.sandbox->HostPath(kPristine);
        made.todo = made.sandbox->HostPath(kTodo);
        made.sorted = made.sandbox->HostPath(kSorted);
        static const char* const kExtensions[] = {"docx", "jpg", "txt", "pdf", "xlsx",
                                                  "png",  "mp3", "zip", "eml", "psd"};
        std::ofstream out(made.pristine, std::ios::binary);
        char line[256];
        made.lines = LineCount();
        for (int64_t i = 0; i < made.lines; ++i) {
            uint64_t z = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
            z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
            const int64_t size = static_cast<int64_t>((z >> 20) % (1ull << (z % 30)));
            const int length = snprintf(
                line, sizeof line,
                "1\t+\t%016llx\t0000018df4dc5180\t%lld\t%c:\\Users\\ann\\f%03lld\\n%09lld.%s\n",
                static_cast<unsigned long long>(i + 1), static_cast<long long>(size),
                (z & 0x100) != 0 ? 'C' : 'D', static_cast<long long>(i % 1000),
                static_cast<long long>(i), kExtensions[z % 10]);
            out.write(line, length);
            made.bytes += length;
        }
        return made;
    }();
    return fixture;
}

void BM_SortPhase(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    QvString todo(kTodo);
    QvString temporary;
    ComposeTodoTemporaryPath(&todo, &temporary);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(fixture.pristine, fixture.todo,
                                   std::filesystem::copy_options::overwrite_existing);
        numFilesSched = fixture.lines;
        QvHashTable roots(100, nullptr);
        roots.Insert("c:\\", nullptr);
        roots.Insert("d:\\", nullptr);
        QvTodoSortInput input;
        input.todoPath = &todo;
        input.temporaryPath = &temporary;
        input.driveRoots = &roots;
        const qvbench::RunMemory memory;
        state.ResumeTiming();
        SortPhaseAfterTodoListOfFiles(&input);
        state.PauseTiming();
        state.counters["RunPeakMB"] = memory.PeakMegabytes();
        if (QvFile::GetFileSizeInBytes(kTodo) != fixture.bytes ||
            QvFile::FileExists(temporary.GetCStr())) {
            state.SkipWithError("the sort phase did not sort");
            return;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void RunSort(benchmark::State& state, const char* threads) {
    Fixture& fixture = TheFixture();
    const std::string command = std::string("LC_ALL=C sort -t \"$(printf '\\t')\" -k5,5n -k6,6 ") +
                                threads + " -o '" + fixture.sorted + "' '" + fixture.pristine + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sort failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void BM_SortOneThread(benchmark::State& state) {
    RunSort(state, "--parallel=1");
}

void BM_SortDefault(benchmark::State& state) {
    RunSort(state, "");
}

BENCHMARK(BM_SortPhase)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_SortOneThread)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_SortDefault)->Apply(qvbench::FiveRoundsOfOne);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
