// QvFastFileReader reading a large file list line by line, beside `wc -l` on
// the same file in the same run. The file (2 GB unless QV_BENCH_FILELIST_BYTES
// says otherwise) is made once in a sandbox host root and read from the page
// cache by both, so the figures compare line splitting, not the disk. Rounds
// of the two are taken in turns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "files/qvfastfilereader.h"
#include "qvbench_support.h"
#include "qvsandbox.h"

namespace {

constexpr char kListPath[] = "C:\\qvscanners\\vbench_c____filelist.dat";

int64_t TargetBytes() {
    const char* text = std::getenv("QV_BENCH_FILELIST_BYTES");
    return text != nullptr ? std::atoll(text) : 2LL * 1000 * 1000 * 1000;
}

struct FileList {
    std::unique_ptr<QvSandbox> sandbox;
    std::string hostPath;
    int64_t bytes = 0;
    int64_t lines = 0;
};

// A file list of realistic lines: a path, a tab, size, times and flags.
FileList& TheFileList() {
    static FileList list = [] {
        FileList made;
        made.sandbox = std::make_unique<QvSandbox>();
        made.sandbox->WriteFile(kListPath, "");
        made.hostPath = made.sandbox->HostPath(kListPath);
        std::ofstream out(made.hostPath, std::ios::binary);
        out << "GmtMillisThisListWasStarted: 18c2b3a4d5e, version 7\n";
        const int64_t target = TargetBytes();
        std::string line;
        char number[160];
        for (int64_t i = 0; made.bytes < target; ++i) {
            line.assign("C:\\Users\\ann\\Documents\\Projects\\");
            std::snprintf(
                number, sizeof number, "folder%03lld\\report-%09lld.docx\t%lld\t%lld\t%lld\t0\n",
                static_cast<long long>(i % 997), static_cast<long long>(i),
                static_cast<long long>(i * 37 % 1000000), 1700000000000LL + i, 1600000000000LL + i);
            line.append(number);
            out << line;
            made.bytes += static_cast<int64_t>(line.size());
            ++made.lines;
        }
        return made;
    }();
    return list;
}

void BM_QvFastFileReaderReadOneLine(benchmark::State& state) {
    FileList& list = TheFileList();
    for (auto _ : state) {
        QvFastFileReader reader;
        if (!reader.QvOpenFileReadOnly(kListPath, nullptr)) {
            state.SkipWithError("open failed");
            return;
        }
        QvString line;
        int64_t lines = 0;
        while (reader.QvReadOneLine(&line, nullptr)) {
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
        if (lines != list.lines + 1) {
            state.SkipWithError("wrong line count");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * list.bytes);
}

void BM_WcDashL(benchmark::State& state) {
    FileList& list = TheFileList();
    std::string command = "wc -l '" + list.hostPath + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("wc failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * list.bytes);
}

// A first wc run brings the file into the page cache, so no measured run
// reads the disk.
BENCHMARK(BM_WcDashL)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Name("Warm page cache");
BENCHMARK(BM_QvFastFileReaderReadOneLine)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_WcDashL)->Apply(qvbench::FiveRoundsOfOne);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
