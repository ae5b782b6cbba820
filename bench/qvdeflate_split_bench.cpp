// A large text payload (the benchmark tree's 76 MB package list) deflated
// at level 6 into one zlib stream, in one libdeflate call as every payload
// below 32 MiB is, and in pieces on several threads as QvDeflateInto makes
// larger ones, measured in one run with rounds taken in turns.
//
// OneCall: libdeflate_zlib_compress of the whole, on this thread.
// ZlibOneCall: zlib's compress2 at level 6 of the whole, on this thread.
// Pieces/N: QvDeflateInPieces in N pieces (N-1 on threads, the last here;
// each by libdeflate, then scanned for its last block and joined).
// QvDeflateInto: what the qvff encoder calls (pieces for as many processors
// as this process may use, see its affinity).
// Each reports the median and minimum of the rounds' wall milliseconds and,
// as counters, the process's CPU seconds (all threads) and the stream's
// bytes. The input is the file named by QV_BENCH_DEFLATE_INPUT, else
// /usr/share/package-lists/pypi.tsv, else the first 76 MB of /usr/share's
// files put end to end.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "qvbench_support.h"
#include "upload/qvdeflate.h"
#include "upload/qvdeflatesplit.h"

namespace {

constexpr size_t kTreeListLength = 76138994;  // the tree's pypi.tsv

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ShareFilesEndToEnd(size_t length) {
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/usr/share", std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        if (it->is_regular_file(error) && !it->is_symlink(error)) {
            paths.push_back(it->path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::string whole;
    for (const std::string& path : paths) {
        if (whole.size() >= length) {
            break;
        }
        whole += ReadWhole(path);
    }
    whole.resize(std::min(whole.size(), length));
    return whole;
}

const std::string& Input() {
    static const std::string input = [] {
        const char* named = getenv("QV_BENCH_DEFLATE_INPUT");
        std::string bytes = ReadWhole(named != nullptr ? named : "/usr/share/package-lists/pypi.tsv");
        return bytes.size() >= kQvDeflateSplitThreshold ? bytes : ShareFilesEndToEnd(kTreeListLength);
    }();
    return input;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The output block as the qvff encoder gives it: the bound, touched once
// before the rounds so that no round pays its page faults.
std::vector<unsigned char>& OutputBlock(size_t length) {
    static std::vector<unsigned char> block;
    block.resize(QvDeflateBound(length) + 4096, 1);
    return block;
}

// Runs `deflate` (which gives the stream's length, 0 on failure) once per
// round and reports the process's CPU seconds and the stream's bytes.
template <typename Deflate>
void Measure(benchmark::State& state, Deflate deflate) {
    size_t written = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        written = deflate();
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    if (written == 0) {
        state.SkipWithError("no stream made");
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["stream_bytes"] = static_cast<double>(written);
    state.counters["input_bytes"] = static_cast<double>(Input().size());
}

const unsigned char* InputBytes() {
    return reinterpret_cast<const unsigned char*>(Input().data());
}

void OneCall(benchmark::State& state) {
    std::vector<unsigned char>& block = OutputBlock(Input().size());
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    Measure(state, [&] {
        return libdeflate_zlib_compress(compressor, InputBytes(), Input().size(), block.data(),
                                        block.size());
    });
    libdeflate_free_compressor(compressor);
}

// zlib's own level 6 in one call, for comparison.
void ZlibOneCall(benchmark::State& state) {
    std::vector<unsigned char>& block = OutputBlock(Input().size());
    Measure(state, [&] {
        uLongf written = block.size();
        const int result = compress2(block.data(), &written, InputBytes(), Input().size(), 6);
        return result == Z_OK ? static_cast<size_t>(written) : 0;
    });
}

void Pieces(benchmark::State& state) {
    std::vector<unsigned char>& block = OutputBlock(Input().size());
    Measure(state, [&] {
        size_t written = 0;
        const QvDeflateOutcome outcome = QvDeflateInPieces(
            InputBytes(), Input().size(), static_cast<size_t>(state.range(0)), SIZE_MAX,
            block.data(), QvDeflateBound(Input().size()), &written);
        return outcome == QvDeflateOutcome::kCompressed ? written : 0;
    });
}

void DeflateInto(benchmark::State& state) {
    std::vector<unsigned char>& block = OutputBlock(Input().size());
    Measure(state, [&] {
        size_t written = 0;
        const QvDeflateOutcome outcome =
            QvDeflateInto(InputBytes(), Input().size(), SIZE_MAX, block.data(),
                          QvDeflateBound(Input().size()), &written);
        return outcome == QvDeflateOutcome::kCompressed ? written : 0;
    });
}

}  // namespace

BENCHMARK(OneCall)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(ZlibOneCall)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(Pieces)->Arg(2)->Arg(3)->Arg(4)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(DeflateInto)->Name("QvDeflateInto")->Apply(qvbench::FiveRoundsOfOne);

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
