// One large file (4 GB by default) through the transmission of a todo file
// as a backup pass sends it: the preparation of its chunk folder (no-copy
// stubs), each 10 MiB chunk read back through its stub and checked, handed
// to an upload slot, encrypted by a worker copy of the engine (the default
// worker count) and posted to a vault of the local data centre over TLS on
// loopback, and the completion into the done file. Beside it, in the same
// rounds taken in turns, the qvff encoder alone on the same bytes (read in
// 10 MiB pieces and encoded in this process, nothing sent). The counters give
// the minimum and median seconds of each, the MB/s of the median, and the
// peak resident memory a sending round adds to the engine's process (the
// workers are processes of their own).
//
//   ./build/release/bench/qvlargefile_bench
//   QV_BENCH_LARGEFILE_BYTES=1000000000 ./build/release/bench/qvlargefile_bench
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

#include "donefiles/qvchunksha1cache.h"
#include "donefiles/qvdonepush.h"
#include "files/qvfastfilereader.h"
#include "files/qvlock.h"
#include "largefile/qvlargefileformat.h"
#include "largefile/qvlargefilesender.h"
#include "localdc_process.h"
#include "localdc_testclient.h"
#include "pass/qvpassstatus.h"
#include "pass/qvtodofile.h"
#include "pass/qvworkercount.h"
#include "qvbench_engine.h"
#include "qvbench_memory.h"
#include "qvbench_support.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"
#include "send/qvtodotransmission.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "upload/qvopenssl.h"

namespace {

constexpr char kLargeFile[] = "C:\\Users\\ann\\Virtual Machines\\disk.vhd";
constexpr char kLargeFileId[] = "0000000000000100";
constexpr const char* kHguid = qvbench::kEngineHguid;
constexpr const char* kData = qvbench::kEngineData;

int64_t TargetBytes() {
    const char* text = std::getenv("QV_BENCH_LARGEFILE_BYTES");
    return text != nullptr && std::atoll(text) > 0 ? std::atoll(text)
                                                   : 4LL * 1024 * 1024 * 1024;
}

struct Setup {
    QvSandbox sandbox;
    QvLocalDcProcess server;
    QvPushKeys keys;
    std::string todo;  // the todo file's text: the large file alone
    int64_t bytes = 0;
    int workers = 0;
};

void FreeValue(void* value) { free(value); }

Setup* TheSetup() {
    static std::unique_ptr<Setup> setup = [] {
        auto s = std::make_unique<Setup>();
        s->workers = qvbench::PrepareEngineHost(s->sandbox, s->server);
        qvbench::WriteOrExit(s->sandbox, std::string(kData) + "qvbackup\\qvfileids.dat",
              std::string("0000000000000001\tC:\\xxyzz_first_line.txt\n") + kLargeFileId + "\t" +
                  kLargeFile + "\n");
        qvbench::WriteOrExit(s->sandbox, std::string(kData) + "qvbackup\\qvlastassignedfileid.dat", "256");
        if (MakePushKeys(&s->keys, nullptr) != QvPushKeysResult::kMade) {
            std::fprintf(stderr, "qvlargefile_bench: cannot make the key material\n");
            std::exit(1);
        }
        // Random bytes, so that no chunk is like another and none compresses.
        qvbench::WriteOrExit(s->sandbox, kLargeFile, "");
        std::ofstream out(s->sandbox.HostPath(kLargeFile), std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<uint64_t> block(1 << 17);
        for (const int64_t target = TargetBytes(); s->bytes < target;) {
            for (uint64_t& word : block) {
                word = random();
            }
            const int64_t count =
                std::min<int64_t>(target - s->bytes, static_cast<int64_t>(block.size() * 8));
            out.write(reinterpret_cast<const char*>(block.data()), count);
            s->bytes += count;
        }
        out.close();
        const std::string length = std::to_string(s->bytes);
        QvString line;
        AppendTodoLine(&line, kLargeFileId, "0000018de8c5a000", length.c_str(),
                       static_cast<int32_t>(length.size()), kLargeFile,
                       static_cast<int32_t>(std::strlen(kLargeFile)));
        s->todo = line.GetCStr();
        return s;
    }();
    return setup.get();
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The transmission of the todo file naming the large file; seconds, or -1
// when the file was not completed. The done files, the chunk SHA-1 cache and
// the vault are emptied afterwards, so every round sends every chunk.
double SendRound(Setup* s, int64_t* peakBytes) {
    QvString todoPath;
    ComposeTodoFilePath("20240229", 0, &todoPath);
    qvbench::WriteOrExit(s->sandbox, todoPath.GetCStr(), s->todo);
    QvLockHandle* lock = QvLock::GrabFileBasedLock(
        (std::string(kData) + "qvbackup\\qvfileid.lock").c_str(), 14400, 0);
    global_numThreadsWeAreUsingToSend = s->workers;
    global_runFilesSent = 0;
    QvEngineLargeFileSender largeFiles;
    QvEngineTodoFileTransmitter transmitter(nullptr, &largeFiles);
    transmitter.InitAndResetUploadSlots();
    QvHashTable lastModified(1000, FreeValue);
    QvHashTable content(1000, FreeValue);
    const qvbench::RunMemory memory;
    const auto start = std::chrono::steady_clock::now();
    transmitter.TransmitFilesInOneTodoFile(0, &todoPath, nullptr, nullptr, lock, &lastModified,
                                           &content);
    const double seconds = Seconds(start);
    *peakBytes = memory.PeakBytes();
    QvLock::ReleaseFileBasedLock(lock);
    const bool complete = global_runFilesSent == 1;
    DiscardChunkSha1RetainCache();
    std::filesystem::remove_all(s->server.Storage() + "/vault");
    std::filesystem::remove_all(s->sandbox.HostPath(std::string(kData) + "qvbackup\\qvdatacenter"));
    return complete ? seconds : -1;
}

// The qvff encoder alone on the same bytes, read in 10 MiB pieces.
double EncodeRound(Setup* s) {
    QvFastFileReader reader;
    reader.QvSetRamCacheSize(1048576, nullptr);
    std::vector<char> piece(qvlarge::kChunkBufferBytes);
    const auto start = std::chrono::steady_clock::now();
    if (!reader.QvOpenFileReadOnly(kLargeFile, nullptr)) {
        return -1;
    }
    QvString line("5\t+\t---\tplaceholder"), name(kLargeFile);
    for (int32_t count; (count = reader.QvReadNextTenMbIntoBuf(piece.data(), nullptr)) > 0;) {
        unsigned char* qvff = nullptr;
        int32_t length = 0;
        if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
                reinterpret_cast<const unsigned char*>(piece.data()), count, nullptr, 0, nullptr,
                kHguid, &line, &name, nullptr, s->keys.aesKey, s->keys.aesIv, s->keys.keyBlock,
                &qvff, &length, nullptr, nullptr)) {
            return -1;
        }
        free(qvff);
    }
    return Seconds(start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_LargeFileSendingBesideTheEncoder(benchmark::State& state) {
    Setup* s = TheSetup();
    std::vector<double> sending, encoding, peaks;
    for (auto _ : state) {
        int64_t roundPeak = 0;
        const double send = SendRound(s, &roundPeak);
        const double encode = EncodeRound(s);
        if (send < 0 || encode < 0) {
            state.SkipWithError("the sending or the encoding failed");
            return;
        }
        sending.push_back(send);
        encoding.push_back(encode);
        peaks.push_back(static_cast<double>(roundPeak) / 1e6);
    }
    const double megabytes = static_cast<double>(s->bytes) / 1e6;
    state.counters["workers"] = s->workers;
    state.counters["send_min_s"] = qvbench::Minimum(sending);
    state.counters["send_median_s"] = Median(sending);
    state.counters["encode_min_s"] = qvbench::Minimum(encoding);
    state.counters["encode_median_s"] = Median(encoding);
    state.counters["send_MBps"] = megabytes / Median(sending);
    state.counters["encode_MBps"] = megabytes / Median(encoding);
    state.counters["send_peak_MB_median"] = Median(peaks);
    state.counters["send_peak_MB_max"] = qvbench::Maximum(peaks);
}

BENCHMARK(BM_LargeFileSendingBesideTheEncoder)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
