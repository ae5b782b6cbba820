// QvString against std::string growing to 100 MB by appends: log-line-sized
// pieces, and byte by byte as the suite's byte readers do.
#include <benchmark/benchmark.h>

#include <string>

#include "qvbench_support.h"
#include "text/qvstring.h"

namespace {

constexpr int64_t kTargetBytes = 100 * 1000 * 1000;
const char kPiece[] =
    "2026-12-13 07:39:20 upload engine: sent C:\\Users\\ann\\Documents\\report-final.docx\n";
// The terminating NUL is left out, so a piece is 81 bytes and the embedded newline counts as one
// of them.
constexpr int kPieceBytes = sizeof(kPiece) - 1;

void BM_QvStringAppendPieces(benchmark::State& state) {
    for (auto _ : state) {
        // Made anew in each iteration, so the timing covers growth from empty and the release of
        // the buffer at the end.
        QvString s;
        while (s.GetLength() < kTargetBytes) {
            s.Append(kPiece, kPieceBytes);
        }
        benchmark::DoNotOptimize(s.GetCStr());
    }
    // Counts the target, not the exact length: 1,234,568 pieces of 81 bytes end at 100,000,008,
    // and the 8 bytes over are ignored here and in the std::string twin.
    state.SetBytesProcessed(state.iterations() * kTargetBytes);
}

void BM_StdStringAppendPieces(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        // size() is unsigned; the cast keeps the comparison with the signed target between signed
        // values.
        while (static_cast<int64_t>(s.size()) < kTargetBytes) {
            s.append(kPiece, kPieceBytes);
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * kTargetBytes);
}

void BM_QvStringAppendChar(benchmark::State& state) {
    for (auto _ : state) {
        QvString s;
        for (int64_t i = 0; i < kTargetBytes; i++) {
            // The mask cycles through 'a' to 'p' (i = 15 gives 'p', i = 16 gives 'a' again), so no
            // NUL is ever appended.
            s.AppendChar(static_cast<char>('a' + (i & 15)));
        }
        benchmark::DoNotOptimize(s.GetCStr());
    }
    state.SetBytesProcessed(state.iterations() * kTargetBytes);
}

void BM_StdStringPushBack(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int64_t i = 0; i < kTargetBytes; i++) {
            s.push_back(static_cast<char>('a' + (i & 15)));
        }
        // Marks the buffer as used, so the optimizer cannot drop the appends as dead work.
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * kTargetBytes);
}

BENCHMARK(BM_QvStringAppendPieces)->Apply(qvbench::FiveRounds);
BENCHMARK(BM_StdStringAppendPieces)->Apply(qvbench::FiveRounds);
BENCHMARK(BM_QvStringAppendChar)->Apply(qvbench::FiveRounds);
BENCHMARK(BM_StdStringPushBack)->Apply(qvbench::FiveRounds);

}  // namespace

// The main of qvbase_bench, whose rounds of every benchmark are taken in
// turns with the others'.
int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
