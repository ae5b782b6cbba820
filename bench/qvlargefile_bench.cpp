// One large file (4 GB by default) through the large-file sending: the
// preparation of its chunk folder (no-copy stubs), each 10 MiB chunk read
// back through its stub, checked, encrypted and posted to a vault of the
// local data centre over TLS on loopback, and the completion into the done
// file. Beside it, in the same rounds taken in turns, the qvff encoder alone
// on the same bytes (read in 10 MiB pieces and encoded, nothing sent). The
// counters give the minimum and median seconds of each, the MB/s of the
// sending, and the peak resident memory a sending round adds.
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
#include <vector>

#include "backup/qvchunksha1cache.h"
#include "backup/qvlargefile.h"
#include "backup/qvlargefile_vault_test_support.h"
#include "backup/qvlargefileformat.h"
#include "donefiles/qvdonepush.h"
#include "files/qvfastfilereader.h"
#include "localdc_process.h"
#include "qvbench_memory.h"
#include "qvbench_support.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "upload/qvopenssl.h"

namespace {

constexpr char kLargeFile[] = "C:\\Users\\ann\\Virtual Machines\\disk.vhd";
constexpr char kLargeFileId[] = "0000000000000100";
constexpr char kHostGuid[] = "0123456789abcdef01234567";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kDoneFile[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\qv_done_20240229_0.dat";

int64_t TargetBytes() {
    const char* text = std::getenv("QV_BENCH_LARGEFILE_BYTES");
    return text != nullptr ? std::atoll(text) : 4LL * 1024 * 1024 * 1024;
}

struct Setup {
    QvSandbox sandbox;
    QvLocalDcProcess server;
    QvPushKeys keys;
    int64_t bytes = 0;
};

void FreeValue(void* value) { free(value); }

Setup* TheSetup() {
    static std::unique_ptr<Setup> setup = [] {
        auto s = std::make_unique<Setup>();
        std::string error;
        if (!s->server.Start(s->sandbox.Root() + "/dc", {"--quiet"}, &error)) {
            std::fprintf(stderr, "cannot start qvlocaldc: %s\n", error.c_str());
            std::exit(1);
        }
        std::ofstream(s->sandbox.Root() + "/" + qvhost::kHostNetworkSettingsFile)
            << "{\"trusted_ca_file\": \"" << s->server.CaFile()
            << "\", \"connect_to\": {\"*\": \"127.0.0.1:" << s->server.Port() << "\"}}";
        s->sandbox.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                             std::string("<contents hguid=\"") + kHostGuid +
                                 "\" cluster_num=\"100\" />");
        s->sandbox.WriteFile("C:\\Program Files\\Quorvane\\userPub.pem",
                             kQvDevelopmentDataCenterPublicKeyPem);
        s->sandbox.WriteFile(std::string(kData) + "qvreports\\keep.txt", "1");
        s->sandbox.WriteFile(std::string(kData) + "qvbackup\\qvdatacenter\\keep.txt", "1");
        s->sandbox.WriteFile(std::string(kData) + "qvbackup\\qvfileids.dat",
                             std::string(kLargeFileId) + "\t" + kLargeFile + "\n");
        s->sandbox.WriteFile(std::string(kData) + "qvbackup\\qvlastassignedfileid.dat", "100");
        if (MakePushKeys(&s->keys, nullptr) != QvPushKeysResult::kMade) {
            std::fprintf(stderr, "cannot make the key material\n");
            std::exit(1);
        }
        // Random bytes, so that no chunk is like another and none compresses.
        s->sandbox.WriteFile(kLargeFile, "");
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
        return s;
    }();
    return setup.get();
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole sending of the large file; seconds, or -1 when it failed. The
// done file, the chunk SHA-1 cache and the vault are emptied afterwards, so
// every round sends every chunk.
double SendRound(Setup* s, int64_t* peakBytes) {
    const qvbench::RunMemory memory;
    QvHashTable chunkIds(1000, FreeValue);
    chunkIds.SetName("empty");
    int64_t lastRefresh = 0;
    QvLargeFileCall call;
    call.hguid.Set(kHostGuid);
    call.aesKey = s->keys.aesKey;
    call.aesIv = s->keys.aesIv;
    call.keyBlock = s->keys.keyBlock;
    call.doneFile.Set(kDoneFile);
    call.chunkIds = &chunkIds;
    call.lock.lastRefreshMillis = &lastRefresh;
    const std::string url =
        std::string("https://ul100-v001.") + kQvDevelopmentDomain + "/" + kQvVaultUploadPath;
    QvVaultChunkUploads uploads(url, QvLargeFileKill::kNever);
    const QvString path(kLargeFile);
    const auto start = std::chrono::steady_clock::now();
    const bool completed = HandleTransmittingLargeFile(&path, kLargeFileId, &call, &uploads);
    const double seconds = Seconds(start);
    *peakBytes = memory.PeakBytes();
    std::filesystem::remove(s->sandbox.HostPath(kDoneFile));
    DiscardChunkSha1RetainCache();
    std::filesystem::remove_all(s->server.Storage() + "/vault");
    return completed && !uploads.Failed() ? seconds : -1;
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
                kHostGuid, &line, &name, nullptr, s->keys.aesKey, s->keys.aesIv,
                s->keys.keyBlock, &qvff, &length, nullptr, nullptr)) {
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
    std::vector<double> sending, encoding;
    int64_t peak = 0;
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
        peak = std::max(peak, roundPeak);
    }
    const double megabytes = static_cast<double>(s->bytes) / 1e6;
    state.counters["send_min_s"] = *std::min_element(sending.begin(), sending.end());
    state.counters["send_median_s"] = Median(sending);
    state.counters["encode_min_s"] = *std::min_element(encoding.begin(), encoding.end());
    state.counters["encode_median_s"] = Median(encoding);
    state.counters["send_MBps"] = megabytes / Median(sending);
    state.counters["encode_MBps"] = megabytes / Median(encoding);
    state.counters["send_peak_MB"] = static_cast<double>(peak) / 1e6;
}

BENCHMARK(BM_LargeFileSendingBesideTheEncoder)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
