// The bucket tools' FastFlat lists: the sort by event time of 10 million
// simple lines beside Debian's `sort` with the same key (the event time
// field, stable) on the same file in the same run, in rounds taken in turns,
// once on one thread and once as `sort` runs by default; and the loading of
// the same list into a last-modified hash beside `wc -l` reading it.
// QV_BENCH_FASTFLAT_LINES changes the line count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bucket/qvfastflat.h"
#include "files/qvfile.h"
#include "qvbench_memory.h"
#include "qvbench_support.h"
#include "qvsandbox.h"
#include "text/qvhashtable.h"

namespace {

// Paths as the sandboxed code sees them. The FastFlat and QvFile calls take them as they stand,
// while `sort` and `wc` run outside it and need the host paths that HostPath makes of them.
constexpr char kList[] = "C:\\bench\\fastflat.txt";
constexpr char kSorted[] = "C:\\bench\\fastflat_sorted.txt";
constexpr char kSortedBySort[] = "C:\\bench\\fastflat_sort.txt";

// Text that does not begin with a number gives 0 from atoll. The count must also fit an int32_t,
// because the hash load casts it to one.
int64_t LineCount() {
    const char* text = std::getenv("QV_BENCH_FASTFLAT_LINES");
    return text != nullptr ? std::atoll(text) : 10000000;
}

struct Fixture {
    std::unique_ptr<QvSandbox> sandbox;
    std::string list;  // host paths
    std::string sortedBySort;
    int64_t lines = 0;
    int64_t bytes = 0;
};

// A bucket listing as the converter writes it: names in a thousand folders,
// upload times spread over five years in no order, a third of the names
// with a last-modified suffix.
Fixture& TheFixture() {
    // The initialiser runs once, for whichever benchmark asks first, and each asks before its
    // timed loop, so writing the list stays out of the figures. The stream closes as the lambda
    // returns, which flushes the list before anything reads it.
    static Fixture fixture = [] {
        Fixture made;
        made.sandbox = std::make_unique<QvSandbox>();
        made.sandbox->WriteFile(kList, "");
        made.list = made.sandbox->HostPath(kList);
        made.sortedBySort = made.sandbox->HostPath(kSortedBySort);
        std::ofstream out(made.list, std::ios::binary);
        char line[512];
        made.lines = LineCount();
        for (int64_t i = 0; i < made.lines; ++i) {
            uint64_t z = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
            z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
            // Years count as 365 days here: seconds runs from 0 to 157679999, which keeps the year
            // between 2019 and 2023.
            const int64_t seconds = static_cast<int64_t>(z % (5ull * 365 * 86400));
            const int year = 2019 + static_cast<int>(seconds / (365 * 86400));
            const int64_t inYear = seconds % (365 * 86400);
            const bool suffix = z % 3 == 0;
            // Sixteen characters and the terminator; the suffix form below fills the same width
            // with four zeros and twelve hex digits.
            char lastModified[17] = "----------------";
            if (suffix)
                snprintf(lastModified, sizeof lastModified, "0000%012llx",
                         static_cast<unsigned long long>(z >> 24) & 0xffffffffffffull);
            // The event time is the fourth tab-separated field, the one `sort` is given as its
            // key. With seconds = 40000000 the year is 2020 and inYear 8464000, which prints as
            // 20200414230640. Days stop at 28, so the date exists in whichever month comes out. i
            // is in both the id and the name, so no two lines are alike.
            const int length = snprintf(
                line, sizeof line,
                "s\t+\t%s\t%04d%02d%02d%02d%02d%02d\t4_z0123456789abcdef01234567_f%016llx_d"
                "20240101_m010203_c001_v0001001_t0001\t%s\t%lld\tphotos/f%03lld/"
                "n%09lld.jpg\n",
                suffix ? "--1" : "---", year, static_cast<int>(inYear / (31 * 86400)) % 12 + 1,
                static_cast<int>(inYear / 86400) % 28 + 1, static_cast<int>(inYear / 3600) % 24,
                static_cast<int>(inYear / 60) % 60, static_cast<int>(inYear % 60),
                static_cast<unsigned long long>(i), lastModified,
                static_cast<long long>(z % 100000000), static_cast<long long>(i % 1000),
                static_cast<long long>(i));
            out.write(line, length);
            made.bytes += length;
        }
        return made;
    }();
    return fixture;
}

void BM_FastFlatSort(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    const QvString list(kList);
    const QvString sorted(kSorted);
    for (auto _ : state) {
        const qvbench::RunMemory memory;
        if (!R7_sort_FastFlat_byEventTime(list, sorted, true)) {
            state.SkipWithError("the sort failed");
            return;
        }
        state.PauseTiming();
        state.counters["RunPeakMB"] = memory.PeakMegabytes();
        // Sorting moves lines without changing them, so the output must be exactly as long as the
        // list. The lengths are compared, not the order, and the clock is stopped meanwhile.
        if (QvFile::GetFileSizeInBytes(kSorted) != fixture.bytes) {
            state.SkipWithError("the sort lost bytes");
            return;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void RunSort(benchmark::State& state, const char* threads) {
    Fixture& fixture = TheFixture();
    // LC_ALL=C compares bytes, which for fixed-width digits is time order. -s keeps equal times in
    // input order, and -k4,4 ends the key at the fourth field. printf makes the tab because a
    // plain sh may not know $'\t'. An empty `threads` leaves just an extra space.
    const std::string command = std::string("LC_ALL=C sort -s -t \"$(printf '\\t')\" -k4,4 ") +
                                threads + " -o '" + fixture.sortedBySort + "' '" + fixture.list +
                                "'";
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

void BM_LastModHashLoad(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    const QvString list(kList);
    for (auto _ : state) {
        const qvbench::RunMemory memory;
        // Sized for the whole list up front, and new in each round, so no round finds entries left
        // by the one before.
        std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(static_cast<int32_t>(fixture.lines)));
        if (!R7_Read_FastFlat_FileIntoLastModHash(list, hash.get()) ||
            hash->GetCount() != fixture.lines) {
            state.SkipWithError("the hash load failed");
            return;
        }
        state.PauseTiming();
        state.counters["RunPeakMB"] = memory.PeakMegabytes();
        // Freed while the clock is stopped and after the peak is read, so the table counts towards
        // the memory but its release not towards the time.
        hash.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void BM_WcLines(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    const std::string command = "wc -l '" + fixture.list + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("wc failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

BENCHMARK(BM_FastFlatSort)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_SortOneThread)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_SortDefault)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_LastModHashLoad)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_WcLines)->Apply(qvbench::FiveRoundsOfOne);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
