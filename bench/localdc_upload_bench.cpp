// Upload throughput of the local data centre: 1 GB of 10 MB qvffs, made by
// the suite's own writer, posted over TLS on loopback as the vault's
// single-file upload. "upload_to_vault" decodes, verifies and stores every
// file; "speed_test_to_vault" does the same minus storing, the reference that
// shows what the storage costs. The data centre must not be the bottleneck of
// the suite's own upload benchmarks (goal: 300 MB/s or more).
//
// Beside those, what the data centre spends on a first backup's uploads:
// batches of 999 small files and medium files posted one by one, by this
// build's data centre and, round by round in turn, by another build's
// (QV_LOCALDC_REFERENCE=/path/to/qvlocaldc; without it, this build's twice):
// the server's CPU seconds and the wall seconds of each round.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "localdc_testencoder.h"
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

// A first backup's uploads: files of text-like bytes (they compress, as most
// small files do), each with its done line and upload file id.
struct UploadFile {
    std::string qvff;
    std::string fguid;
    std::string sha1;
    std::string doneLine;
};

constexpr int kBatches = 8;
constexpr int kFilesPerBatch = 999;
constexpr int kMediumFiles = 64;
constexpr size_t kMediumBytes = 1024 * 1024;

std::string TextLikeBytes(size_t size, std::mt19937_64& rng) {
    static const char* const kWords[] = {"backup ", "volume ", "the ",   "file ",    "of ",
                                         "0x7f3a ", "path\\",  "done\n", "version ", "42 "};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size)
        text += kWords[rng() % 10];
    text.resize(size);
    return text;
}

UploadFile MakeUploadFile(int number, size_t size, std::mt19937_64& rng) {
    QvTestDoneLineFields fields;
    char fileId[17];
    std::snprintf(fileId, sizeof fileId, "%016d", number);
    fields.fileId = fileId;
    fields.size = static_cast<int64_t>(size);
    UploadFile f;
    f.doneLine = MakeTestDoneLine(fields);
    f.fguid = TestUploadFileId(fields);
    f.qvff = MakeSuiteQvff(TextLikeBytes(size, rng), f.doneLine);
    f.sha1 = LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(f.qvff.data()), f.qvff.size());
    if (f.qvff.empty()) {
        std::fprintf(stderr, "cannot make a qvff\n");
        std::exit(1);
    }
    return f;
}

struct FirstBackup {
    std::vector<std::string> batches;
    std::vector<UploadFile> medium;
};

const FirstBackup& TheFirstBackup() {
    static const FirstBackup backup = [] {
        FirstBackup b;
        std::mt19937_64 rng(7);
        int number = 1;
        for (int batch = 0; batch < kBatches; ++batch) {
            std::vector<std::string> qvffs;
            std::vector<std::string> lines;
            std::string batchFguid;
            for (int i = 0; i < kFilesPerBatch; ++i) {
                // 100 bytes to 30 KB, most of them small.
                const size_t size =
                    100 + static_cast<size_t>(std::pow(rng() % 1000 / 1000.0, 3) * 30000);
                UploadFile f = MakeUploadFile(number++, size, rng);
                if (batchFguid.empty())
                    batchFguid = f.fguid;
                qvffs.push_back(std::move(f.qvff));
                lines.push_back(std::move(f.doneLine));
            }
            b.batches.push_back(MakeTestBatch(batchFguid, qvffs, lines));
        }
        for (int i = 0; i < kMediumFiles; ++i)
            b.medium.push_back(MakeUploadFile(number++, kMediumBytes, rng));
        return b;
    }();
    return backup;
}

// This build's data centre and the reference's, each with its own storage.
struct TwoServers {
    QvSandbox sandbox;
    QvLocalDcProcess servers[2];
};

TwoServers* TheTwoServers() {
    static std::unique_ptr<TwoServers> two = [] {
        auto t = std::make_unique<TwoServers>();
        const char* reference = std::getenv("QV_LOCALDC_REFERENCE");
        const std::string programs[2] = {
            QvLocalDcProcess::Binary(),
            reference != nullptr ? reference : QvLocalDcProcess::Binary()};
        for (int i = 0; i < 2; ++i) {
            std::string error;
            if (!t->servers[i].Start(t->sandbox.Root() + "/dc" + std::to_string(i), {"--quiet"},
                                     &error, programs[i])) {
                std::fprintf(stderr, "cannot start %s: %s\n", programs[i].c_str(), error.c_str());
                std::exit(1);
            }
        }
        return t;
    }();
    return two.get();
}

double CpuSecondsOf(pid_t pid) {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr)
        return 0;
    char text[1024] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    // Fields 14 and 15 (user and system ticks) follow the ")" that ends the name.
    const char* rest = std::strrchr(text, ')');
    unsigned long user = 0, system = 0;
    if (length == 0 || rest == nullptr ||
        std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system) != 2) {
        return 0;
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct RoundFigures {
    double wall = -1;  // -1 when an upload was refused
    double cpu = 0;
};

// One round on one server over four connections: the batches, or the
// medium files; the vault is emptied after it, outside the figures.
RoundFigures PostRound(QvLocalDcProcess& server, bool batches) {
    const FirstBackup& b = TheFirstBackup();
    constexpr int kConnections = 4;
    const std::string base = std::string("https://ul000-v001.") + kQvDevelopmentDomain + "/api/";
    std::vector<std::unique_ptr<QvLocalDcTestClient>> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.push_back(std::make_unique<QvLocalDcTestClient>(
            server.CaFile(), std::vector<std::string>{server.ConnectToLine()}));
    }
    std::vector<int> failed(kConnections, 0);
    const double cpuBefore = CpuSecondsOf(server.Pid());
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        threads.emplace_back([&, c] {
            const size_t count = batches ? b.batches.size() : b.medium.size();
            for (size_t i = c; i < count; i += kConnections) {
                const auto reply =
                    batches
                        ? clients[c]->PostBatch(base + "upload_batch_of_files", "token",
                                                b.batches[i])
                        : clients[c]->PostQvff(base + "upload_to_vault", "token", b.medium[i].fguid,
                                               b.medium[i].sha1, b.medium[i].qvff);
                failed[c] += reply.status != 200;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    RoundFigures figures;
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpu = CpuSecondsOf(server.Pid()) - cpuBefore;
    std::filesystem::remove_all(server.Storage() + "/vault");
    for (int f : failed) {
        if (f > 0)
            figures.wall = -1;
    }
    return figures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Arg 0: 8 batches of 999 small files; arg 1: 64 files of 1 MiB.
void BM_FirstBackupUploadsBesideReference(benchmark::State& state) {
    TwoServers* t = TheTwoServers();
    const bool batches = state.range(0) == 0;
    std::vector<double> wall[2], cpu[2];
    for (auto _ : state) {
        // Who goes first alternates, so neither always meets a warm or a
        // cold page cache.
        const int first = static_cast<int>(wall[0].size() % 2);
        for (int k = 0; k < 2; ++k) {
            const int i = (first + k) % 2;
            const RoundFigures f = PostRound(t->servers[i], batches);
            if (f.wall < 0) {
                state.SkipWithError("an upload was refused");
                return;
            }
            wall[i].push_back(f.wall);
            cpu[i].push_back(f.cpu);
        }
    }
    state.counters["cpu_min_s"] = Minimum(cpu[0]);
    state.counters["cpu_median_s"] = Median(cpu[0]);
    state.counters["ref_cpu_min_s"] = Minimum(cpu[1]);
    state.counters["ref_cpu_median_s"] = Median(cpu[1]);
    state.counters["wall_min_s"] = Minimum(wall[0]);
    state.counters["wall_median_s"] = Median(wall[0]);
    state.counters["ref_wall_min_s"] = Minimum(wall[1]);
    state.counters["ref_wall_median_s"] = Median(wall[1]);
}

BENCHMARK(BM_FirstBackupUploadsBesideReference)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
