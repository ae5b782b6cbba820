// Vault uploads through the suite's own HTTP client beside the local data
// centre's own upload client, in the same run: 1 GB of 10 MB qvffs posted to
// "api/upload_to_vault" of the local data centre over TLS on loopback, over 1
// and 4 connections. Each round runs, one after the other:
//   reference  the local data centre's upload client, one connection kept
//              alive per thread, the qvff's SHA-1 known beforehand;
//   fresh      the same client with a new connection for every upload;
//   suite      QvHttp::HttpPostQvffFileToVault, which makes a handle and a
//              connection per upload and computes the SHA-1 and checks the
//              qvff's frame before sending, as the backup pass asks of it.
// The counters give the minimum and median seconds of each series and what
// the suite's client adds to the reference (goal: at most 10%) and to the
// fresh-connection client (its own cost beside the connection per upload).
//
//   ./build/release/bench/qvhttp_vault_bench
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
#include <thread>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "localdc_testencoder.h"
#include "localdc_vault.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvhttp.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "upload/qvopenssl.h"

namespace {

constexpr size_t kFileBytes = 10 * 1000 * 1000;
constexpr int kFilesPerRound = 100;  // 1 GB

struct Setup {
    QvSandbox sandbox;
    QvLocalDcProcess server;
    QvTestDoneLineFields fields;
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
        // The suite's transport reaches the data centre through the host's
        // network settings.
        std::ofstream(s->sandbox.Root() + "/" + qvhost::kHostNetworkSettingsFile)
            << "{\"trusted_ca_file\": \"" << s->server.CaFile()
            << "\", \"connect_to\": {\"*\": \"127.0.0.1:" << s->server.Port() << "\"}}";
        std::string data(kFileBytes, '\0');
        std::mt19937_64 rng(42);
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            uint64_t word = rng();
            std::memcpy(&data[i], &word, 8);
        }
        s->fields.size = static_cast<int64_t>(data.size());
        QvString line(MakeTestDoneLine(s->fields).c_str());
        QvString name("bench.bin");
        QvString key(kQvDevelopmentDataCenterPublicKeyPem);
        unsigned char* result = nullptr;
        int32_t length = 0;
        if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
                reinterpret_cast<const unsigned char*>(data.data()),
                static_cast<int32_t>(data.size()), nullptr, 0, nullptr, s->fields.hostGuid.c_str(),
                &line, &name, &key, nullptr, nullptr, nullptr, &result, &length, nullptr,
                nullptr)) {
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

std::string Fguid(const Setup& s, int file) {
    QvTestDoneLineFields fields = s.fields;
    char fileId[17];
    std::snprintf(fileId, sizeof fileId, "%016d", file);
    fields.fileId = fileId;
    return TestUploadFileId(fields);
}

enum class Client { kReference, kFreshConnections, kSuite };

// Posts 1 GB over `connections` threads; seconds taken, or -1 when an upload
// failed.
double PostRound(Setup* s, int connections, Client client) {
    const std::string url =
        std::string("https://ul100-v001.") + kQvDevelopmentDomain + "/" + kQvVaultUploadPath;
    std::vector<std::unique_ptr<QvLocalDcTestClient>> clients;
    for (int c = 0; c < connections; ++c) {
        clients.push_back(std::make_unique<QvLocalDcTestClient>(
            s->server.CaFile(), std::vector<std::string>{s->server.ConnectToLine()}));
    }
    std::vector<int> failed(connections, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            const QvString expectedSha1(s->sha1.c_str());
            for (int file = c; file < kFilesPerRound; file += connections) {
                const std::string fguid = Fguid(*s, file);
                if (client == Client::kReference) {
                    auto reply = clients[c]->PostQvff(url, "token", fguid, s->sha1, s->qvff);
                    failed[c] += reply.status != 200;
                    continue;
                }
                if (client == Client::kFreshConnections) {
                    QvLocalDcTestClient fresh(s->server.CaFile(),
                                              std::vector<std::string>{s->server.ConnectToLine()});
                    auto reply = fresh.PostQvff(url, "token", fguid, s->sha1, s->qvff);
                    failed[c] += reply.status != 200;
                    continue;
                }
                QvString response;
                QvString reason;
                failed[c] += !QvHttp::HttpPostQvffFileToVault(
                    url.c_str(), "token", nullptr, fguid.c_str(),
                    reinterpret_cast<const unsigned char*>(s->qvff.data()),
                    static_cast<int32_t>(s->qvff.size()), &response, 3600000, &reason, 100, nullptr,
                    true, &expectedSha1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(s->server.Storage() + "/vault");
    for (int f : failed) {
        if (f > 0)
            return -1;
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_SuiteVaultUploadBesideReference(benchmark::State& state) {
    Setup* s = TheSetup();
    const int connections = static_cast<int>(state.range(0));
    std::vector<double> reference;
    std::vector<double> fresh;
    std::vector<double> suite;
    for (auto _ : state) {
        const double r = PostRound(s, connections, Client::kReference);
        const double f = PostRound(s, connections, Client::kFreshConnections);
        const double c = PostRound(s, connections, Client::kSuite);
        if (r < 0 || f < 0 || c < 0) {
            state.SkipWithError("an upload failed");
            return;
        }
        reference.push_back(r);
        fresh.push_back(f);
        suite.push_back(c);
    }
    auto minimum = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    state.counters["ref_min_s"] = minimum(reference);
    state.counters["ref_median_s"] = Median(reference);
    state.counters["fresh_min_s"] = minimum(fresh);
    state.counters["fresh_median_s"] = Median(fresh);
    state.counters["suite_min_s"] = minimum(suite);
    state.counters["suite_median_s"] = Median(suite);
    state.counters["added_min_pct"] = 100 * (minimum(suite) / minimum(reference) - 1);
    state.counters["added_median_pct"] = 100 * (Median(suite) / Median(reference) - 1);
    state.counters["added_to_fresh_median_pct"] = 100 * (Median(suite) / Median(fresh) - 1);
    state.counters["suite_MBps"] = kFilesPerRound * s->qvff.size() / Median(suite) / 1e6;
}

BENCHMARK(BM_SuiteVaultUploadBesideReference)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(7)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
