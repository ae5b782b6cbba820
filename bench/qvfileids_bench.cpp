// The name to file id index (GetFileNameToQvFileIdHash) over a 1 GB
// "qvfileids.dat" beside `wc -l` on the same file, in rounds taken in turns.
// The reader pauses 4 seconds after every 100 MB to spare the disk; the
// sandbox's clock skips those pauses, so the figures are the work itself.
// QV_BENCH_FILEIDS_BYTES changes the size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "fileids/qvfileids.h"
#include "files/qvfile.h"
#include "qvbench_memory.h"
#include "qvbench_support.h"
#include "qvsandbox.h"
#include "text/qvhashtable.h"

namespace {

// GetFileNameToQvFileIdHash is given no path, so the fixture has to put its file at this one.
constexpr char kFileIds[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvfileids.dat";

int64_t TargetBytes() {
    const char* text = std::getenv("QV_BENCH_FILEIDS_BYTES");
    return text != nullptr ? std::atoll(text) : 1000LL * 1000 * 1000;
}

struct Fixture {
    std::unique_ptr<QvSandbox> sandbox;
    std::string hostPath;
    int64_t bytes = 0;
    int64_t lines = 0;
};

// Path lines of a realistic shape, with a chunk line now and then.
Fixture& TheFixture() {
    // Built once, by the first benchmark to ask and ahead of its loop. The stream closes when the
    // lambda returns, so the file is complete before it is read.
    static Fixture fixture = [] {
        Fixture made;
        made.sandbox = std::make_unique<QvSandbox>();
        made.sandbox->WriteFile(kFileIds, "");
        made.hostPath = made.sandbox->HostPath(kFileIds);
        std::ofstream out(made.hostPath, std::ios::binary);
        char line[200];
        const int64_t target = TargetBytes();
        // Stops after the line that reaches the target, so the file can run over by part of a
        // line. The checks and rates therefore use made.bytes, not the target.
        for (int64_t id = 1; made.bytes < target; ++id) {
            // One line in 500 is a chunk line: id 500 gives x00000000000001f4_5_001f4, and all of
            // these name the same big.mkv. The others carry the id in the path, so their paths
            // differ: id 1001 gives folder004 and report-000001001.docx.
            const int length =
                id % 500 == 0
                    ? snprintf(line, sizeof line,
                               "x%016llx_5_%05llx\tC:\\Users\\ann\\Videos\\big.mkv\n",
                               static_cast<unsigned long long>(id),
                               static_cast<unsigned long long>(id % 4096))
                    : snprintf(line, sizeof line,
                               "%016llx\tC:\\Users\\ann\\Documents\\Projects\\folder%03lld\\report-"
                               "%09lld.docx\n",
                               static_cast<unsigned long long>(id),
                               static_cast<long long>(id % 997), static_cast<long long>(id));
            out.write(line, length);
            made.bytes += length;
            ++made.lines;
        }
        return made;
    }();
    return fixture;
}

void BM_GetFileNameToQvFileIdHash(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    for (auto _ : state) {
        // The memory baseline is taken with the clock stopped, so that taking it is not charged to
        // the index.
        state.PauseTiming();
        const qvbench::RunMemory memory;
        state.ResumeTiming();
        char* buffer = nullptr;
        int64_t count = 0;
        QvHashTable* index = GetFileNameToQvFileIdHash(&buffer, &count);
        state.PauseTiming();
        state.counters["Entries"] = index != nullptr ? index->GetCount() : 0;
        state.counters["RunPeakMB"] = memory.PeakMegabytes();
        // count is in bytes, not entries, so it is held against the file's size. On a mismatch the
        // round still goes on to the release below.
        if (count != fixture.bytes) {
            state.SkipWithError("the file was not read whole");
        }
        // Releasing the results is part of the timed work here. The table goes with delete and the
        // buffer with free; both accept null, so a failed call needs no case of its own.
        state.ResumeTiming();
        delete index;
        free(buffer);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void BM_WcDashL(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    const std::string command = "wc -l '" + fixture.hostPath + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("wc failed");
            return;
        }
    }
    // The same bytes and lines as the index benchmark reports, so the two rates can be compared
    // directly.
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

BENCHMARK(BM_GetFileNameToQvFileIdHash)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_WcDashL)->Apply(qvbench::FiveRoundsOfOne);

}  // namespace

// Its own main in place of BENCHMARK_MAIN, so that the qvbench runner decides the order of the
// rounds.
int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
