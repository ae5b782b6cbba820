// Handing a payload to an upload worker through a named section, as the
// engine does for a medium file's plain bytes and a single file's qvff: the
// section filled by a write without being mapped by the engine, beside the
// section mapped by the engine and its bytes copied into it. Each hand-over
// is made, read whole by a reader that maps it (the worker's side) and
// closed; three other threads of the process keep working meanwhile, as the
// engine's encoding threads do. Rounds taken in turns; the CPU column is the
// time of the thread that hands over and reads.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvbench_support.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Threads of the process that touch memory of their own while the hand-overs
// run, so that a change to this process's mappings has other processors to
// reach.
class BusyThreads {
public:
    BusyThreads() {
        for (int i = 0; i < 3; ++i) {
            threads_.emplace_back([this] {
                std::vector<unsigned char> block(1 << 20);
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (size_t at = 0; at < block.size(); at += 64) {
                        block[at]++;
                    }
                }
            });
        }
    }
    ~BusyThreads() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

uint64_t ReadWhole(const QvString& name, int size) {
    QvShmBlock* reader = QvSystem::ShmOpen(&name, size);
    uint64_t sum = 0;
    if (reader != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(reader->view);
        for (int at = 0; at < size; at += 4096) {
            sum += bytes[at];
        }
    }
    QvSystem::ShmClose(reader);
    return sum;
}

template <bool kFilled>
void BM_HandOver(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0)) << 20;
    const std::vector<unsigned char> payload(static_cast<size_t>(size), 0x5A);
    BusyThreads busy;
    int serial = 0;
    for (auto _ : state) {
        const QvString name(
            ("qvbench_handover_" + std::to_string(getpid()) + "_" + std::to_string(++serial) +
             ".shm")
                .c_str());
        QvShmBlock* section = nullptr;
        if (kFilled) {
            section = QvSystem::ShmCreateFilled(&name, size, payload.data(), size);
        } else {
            section = QvSystem::ShmCreate(&name, size);
            if (section != nullptr) {
                std::memcpy(section->view, payload.data(), payload.size());
            }
        }
        if (section == nullptr) {
            state.SkipWithError("no section");
            break;
        }
        benchmark::DoNotOptimize(ReadWhole(name, size));
        QvSystem::ShmClose(section);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void Rounds(benchmark::internal::Benchmark* benchmark) {
    qvbench::FiveRounds(benchmark);
    benchmark->Iterations(20)->Arg(4)->Arg(16)->Arg(64);
}

BENCHMARK(BM_HandOver<true>)->Name("FilledSection")->Apply(Rounds);
BENCHMARK(BM_HandOver<false>)->Name("MappedSectionAndCopy")->Apply(Rounds);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
