// Upload throughput of the local data centre: 1 GB of 10 MB qvffs, made by
// the suite's own writer, posted over TLS on loopback as the vault's
// single-file upload. "upload_to_vault" decodes, verifies and stores every
// file; "speed_test_to_vault" does the same minus storing, the reference that
// shows what the storage costs. The data centre must not be the bottleneck of
// the suite's own upload benchmarks (goal: 300 MB/s or more).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "localdc_vault.h"
#include "qvdeployment.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "upload/qvopenssl.h"

namespace {

constexpr size_t kFileBytes = 10 * 1000 * 1000;
constexpr int kFilesPerRound = 100;  // 1 GB
const char kHostGuid[] = "HG0123456789abcdefABCDEF";

struct Setup {
    QvSandbox sandbox;
    QvLocalDcProcess server;
    std::string qvff;
    std::string sha1;
};

// Made once; destroyed at exit, which stops the server.
Setup* TheSetup() {
    static std::unique_ptr<Setup> setup = [] {
        auto s = std::make_unique<Setup>();
        std::string error;
        if (!s->server.Start(s->sandbox.Root() + "/dc", {"--quiet"}, &error)) {
            std::fprintf(stderr, "cannot start qvlocaldc: %s\n", error.c_str());
            std::exit(1);
        }
        std::string data(kFileBytes, '\0');
        std::mt19937_64 rng(42);
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            uint64_t word = rng();
            std::memcpy(&data[i], &word, 8);
        }
        QvString line("5 benchmark done line");
        QvString name("bench.bin");
        QvString key(kQvDevelopmentDataCenterPublicKeyPem);
        unsigned char* result = nullptr;
        int32_t length = 0;
        if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
                reinterpret_cast<const unsigned char*>(data.data()),
                static_cast<int32_t>(data.size()), nullptr, 0, nullptr, kHostGuid, &line, &name,
                &key, nullptr, nullptr, nullptr, &result, &length, nullptr, nullptr)) {
            std::fprintf(stderr, "cannot make the qvff\n");
            std::exit(1);
        }
        s->qvff.assign(reinterpret_cast<char*>(result), length);
        std::free(result);
        s->sha1 = LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(s->qvff.data()), s->qvff.size());
        return s;
    }();
    return setup.get();
}

std::string Fguid(int file) {
    char fileId[17];
    std::snprintf(fileId, sizeof fileId, "%016d", file);
    return std::string("4_h") + kHostGuid + "_f" + fileId +
           "_d20260305_m141516_0000000000123_t0042";
}

// Posts 1 GB over `connections` keep-alive connections.
void PostQvffs(benchmark::State& state, const char* path) {
    Setup* s = TheSetup();
    const int connections = static_cast<int>(state.range(0));
    const std::string url = std::string("https://ul000-v001.") + kQvDevelopmentDomain + "/" + path;
    std::vector<std::unique_ptr<QvLocalDcTestClient>> clients;
    for (int c = 0; c < connections; ++c) {
        clients.push_back(std::make_unique<QvLocalDcTestClient>(
            s->server.CaFile(), std::vector<std::string>{s->server.ConnectToLine()}));
    }
    int failures = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::vector<int> failed(connections, 0);
        for (int c = 0; c < connections; ++c) {
            threads.emplace_back([&, c] {
                for (int file = c; file < kFilesPerRound; file += connections) {
                    auto reply = clients[c]->PostQvff(url, "token", Fguid(file), s->sha1, s->qvff);
                    if (reply.status != 200)
                        ++failed[c];
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (int f : failed)
            failures += f;
        state.PauseTiming();
        std::filesystem::remove_all(s->server.Storage() + "/vault");
        state.ResumeTiming();
    }
    if (failures > 0)
        state.SkipWithError("some uploads were refused");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFilesPerRound *
                            static_cast<int64_t>(s->qvff.size()));
}

void BM_UploadToVault(benchmark::State& state) {
    PostQvffs(state, "api/upload_to_vault");
}
void BM_SpeedTestToVault(benchmark::State& state) {
    PostQvffs(state, "api/speed_test_to_vault");
}

BENCHMARK(BM_UploadToVault)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SpeedTestToVault)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
