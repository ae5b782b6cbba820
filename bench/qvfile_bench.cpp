// Whole-file write and read of 1 GB through QvFile beside `cp` of the same
// file in the same run. Reports seconds per operation and the ratio to cp.
//
//   ./build/release/bench/qvfile_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "qvsandbox.h"

namespace {

// 1073741824 bytes; doubling it would overflow the int32_t that QvFile's sizes use.
constexpr int32_t kFileBytes = 1 << 30;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_WholeFileWriteReadVersusCp(benchmark::State& state) {
    QvSandbox sandbox;
    char* data = static_cast<char*>(malloc(kFileBytes));
    // Each 4096-byte block gets one letter, 'a' to 'z' and round again: block 1 is 'b', block 26
    // is 'a'. Filling the buffer also touches its memory before the clock starts, so the first
    // write does not pay for the page faults.
    for (int32_t i = 0; i < kFileBytes; i += 4096) {
        memset(data + i, 'a' + (i / 4096) % 26, 4096);
    }
    std::string source = sandbox.HostPath("C:\\one-gb.bin");
    std::string copy = sandbox.HostPath("C:\\one-gb-cp.bin");
    std::string command = "cp '" + source + "' '" + copy + "'";
    double write = 0;
    double read = 0;
    double cp = 0;
    for (auto _ : state) {
        // Removed before t0, so each round's write creates a new file; in the first round there is
        // nothing to remove, which is no error. The copy is treated likewise before t3.
        std::filesystem::remove(source);
        auto t0 = std::chrono::steady_clock::now();
        if (!QvFile::WriteFileToDisk("C:\\one-gb.bin", data, kFileBytes)) {
            state.SkipWithError("write failed");
            break;
        }
        auto t1 = std::chrono::steady_clock::now();
        int32_t count = 0;
        char* back = QvFile::ReadFileIntoBuf("C:\\one-gb.bin", &count);
        auto t2 = std::chrono::steady_clock::now();
        if (back == nullptr || count != kFileBytes) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(back[count - 1]);
        free(back);
        std::filesystem::remove(copy);
        auto t3 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
        auto t4 = std::chrono::steady_clock::now();
        // Added up after all three steps have succeeded, so the totals cover the same rounds and
        // their ratios need no division by n.
        write += Seconds(t1 - t0);
        read += Seconds(t2 - t1);
        cp += Seconds(t4 - t3);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["write_s"] = write / n;
    state.counters["read_s"] = read / n;
    state.counters["cp_s"] = cp / n;
    state.counters["write_to_cp"] = write / cp;
    state.counters["read_to_cp"] = read / cp;
    // Megabytes of 10^6 bytes: a mean write of 0.5 s gives about 2147.
    state.counters["write_MBps"] = kFileBytes / 1e6 / (write / n);
    state.counters["read_MBps"] = kFileBytes / 1e6 / (read / n);
    free(data);
}
BENCHMARK(BM_WholeFileWriteReadVersusCp)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
