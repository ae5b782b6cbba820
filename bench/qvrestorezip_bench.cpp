// The restore downloader's archive download beside curl, in the same run:
// a prepared archive (1 GiB; QV_BENCH_ARCHIVE_MB sets another size) on the
// local data centre (TLS on loopback) fetched by
// QvHttp::DownloadNamedZipFileRestore_Via_authToken
//   single   the downloader fetching every block itself (1 worker);
//   workers  four worker copies of the downloader program at once
//            ("-threadpull"), the restore downloader's own road;
//   curl1    `curl` fetching the same ranges as the downloader (its block
//            table: the data centre serves at most 512 MiB a request), one
//            after another in one curl process, each into a file of its own:
//            the transfer and the write alone;
//   curl4    the same, four at a time (--parallel).
// The download's figures include what the downloader does beside the
// transfer: the SHA-1 check of every block, the workers' data files, the
// append to the temporary file and the final move. Rounds (3;
// QV_BENCH_ROUNDS sets another count) are taken in turns; the counters give
// the minimum and median seconds and the median MB/s of each series.
//
//   bash bench/qvrestorezip_bench.sh     (builds it and runs it)
//   ./build/release/bench/qvrestorezip_bench
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "localdc_process.h"
#include "localdc_testclient.h"
#include "qvclock.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvhttp.h"
#include "qvhttp_restorezip.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvversion.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// Bytes of the prepared archive and rounds of the benchmark, from the
// environment when set there.
int64_t FromEnvironment(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    const long long value = text != nullptr ? std::atoll(text) : 0;
    return value > 0 ? value : fallback;
}
const int64_t kArchiveBytes = FromEnvironment("QV_BENCH_ARCHIVE_MB", 1024) * 1024 * 1024;
constexpr char kEmail[] = "bench@example.com";
constexpr char kPassword[] = "bench password";
constexpr char kHostGuid[] = "HGbench0123456789abcdefg";
constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvfetcher.exe";
constexpr char kDestination[] = "C:\\Users\\bench\\Downloads";
constexpr char kFinal[] = "C:\\Users\\bench\\Downloads\\bench.zip";
constexpr char kCurlRangesFolder[] = "C:\\Users\\bench\\Downloads\\ranges";
constexpr char kBoundary[] = "qvbenchboundary7d1f";

std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

std::string CentralAuthority(const std::string& path) {
    return std::string("https://ca100.") + kQvDevelopmentDomain + "/" + path;
}

struct Setup {
    QvSandbox sandbox;
    qvhost::QvSystemClock realClock;  // workers run in real time
    QvLocalDcProcess server;
    std::unique_ptr<QvLocalDcTestClient> control;
    std::string token;
    std::string list;
    std::string rid;
    int64_t total = 0;
    int32_t rangeCount = 0;
};

// Made once; destroyed at exit, which stops the server.
Setup* TheSetup() {
    static std::unique_ptr<Setup> setup = [] {
        auto s = std::make_unique<Setup>();
        qvhost::SetClock(&s->realClock);
        auto fail = [](const std::string& why) {
            std::fprintf(stderr, "qvrestorezip_bench: %s\n", why.c_str());
            std::exit(1);
        };
        std::string error;
        if (!s->server.Start(s->sandbox.Root() + "/dc", {"--quiet"}, &error))
            fail("cannot start qvlocaldc: " + error);
        std::ofstream(s->sandbox.Root() + "/" + qvhost::kHostNetworkSettingsFile)
            << "{\"trusted_ca_file\": \"" << s->server.CaFile()
            << "\", \"connect_to\": {\"*\": \"127.0.0.1:" << s->server.Port() << "\"}}";
        s->control = std::make_unique<QvLocalDcTestClient>(
            s->server.CaFile(), std::vector<std::string>{s->server.ConnectToLine()});
        s->control->SetTimeoutSeconds(600);
        if (s->control
                ->Send("POST", CentralAuthority("localdc/accounts"),
                       nlohmann::json{{"email", kEmail}, {"password", kPassword}}.dump())
                .status != 200) {
            fail("cannot make the account");
        }
        const auto prepared = s->control->Send(
            "POST", CentralAuthority("localdc/restores"),
            nlohmann::json{{"email", kEmail},
                           {"hguid", kHostGuid},
                           {"display_filename", "bench.zip"},
                           {"filler_bytes", kArchiveBytes}}
                .dump());
        const nlohmann::json reply = nlohmann::json::parse(prepared.body, nullptr, false);
        if (prepared.status != 200 || !reply.is_object())
            fail("cannot prepare the restore: " + prepared.body);
        s->rid = reply.value("rid", "");
        s->total = reply.value("zipsize", int64_t(0));

        QvString token, apiUrlNext, ssoUrl;
        const std::string apiUrl = std::string("https://api100.") + kQvDevelopmentCloudApiDomain;
        if (QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
                apiUrl.c_str(), Hex(kEmail).c_str(), Hex(kPassword).c_str(), &token, &apiUrlNext,
                &ssoUrl) != kQvSignInSignedIn) {
            fail("cannot sign in");
        }
        s->token = token.GetCStr();
        QvString list;
        if (!QvHttp::DoHttpPostRestoreInfo(CentralAuthority("").c_str(), Hex(kEmail).c_str(),
                                           s->token.c_str(), &list)) {
            fail("cannot read the restore list");
        }
        s->list = list.GetCStr();
        if (!s->sandbox.InstallProgram(kProgram, QV_FETCHER_PATH))
            fail("cannot install the downloader");
        // The downloader's log, where its workers log too.
        QvString logFolder;
        QvFile::GetQvDataDir(&logFolder);
        QvBestEffort(QvFile::MakeSureDirectoryExists(logFolder.GetCStr()),
                     "test set-up; the checks after it tell");
        logFolder.Append("qvlogs\\qvfetcher");
        SetLogDirectory(logFolder.GetCStr());
        return s;
    }();
    return setup.get();
}

// One download by the downloader with the worker count; seconds, or -1.
double DownloadRound(Setup* s, int workers) {
    QvForgetRestoreZipWorkerCountForTesting();
    const QvString final(kFinal);
    QvBestEffort(QvFile::DeleteFile(&final), "test clean-up");
    const QvString apiUrl(CentralAuthority("").c_str());
    const QvString hexEmail(Hex(kEmail).c_str());
    const QvString token(s->token.c_str());
    const QvString name("bench.zip");
    const QvString destination(Hex(kDestination).c_str());
    const QvString program(kProgram);
    const QvString list(s->list.c_str());
    QvString finalPath;
    const auto start = std::chrono::steady_clock::now();
    const int result = QvHttp::DownloadNamedZipFileRestore_Via_authToken(
        &apiUrl, &hexEmail, &token, &name, &destination, workers, &program, nullptr, nullptr,
        &finalPath, &list, nullptr, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != kQvRestoreZipComplete) {
        std::fprintf(stderr, "the download with %d workers ended with %d\n", workers, result);
        return -1;
    }
    return seconds;
}

// The form of one ranged download as the suite sends it: its text fields and
// the file part "qvpostp" of type "binary" (which curl's own form options
// cannot name), written into a file for curl's --data-binary.
std::string WriteRangeForm(Setup* s, int64_t first, int64_t count, const std::string& path) {
    QvString sanity;
    const QvString hexEmail(Hex(kEmail).c_str());
    QvUtil::MakeQvSanityCode(&hexEmail, &sanity);
    std::string body;
    const std::pair<const char*, std::string> fields[] = {
        {"version", kQvClientVersion},
        {"hexemailaddr", Hex(kEmail)},
        {"hexpassword", "2a847e1d"},
        {"qv_v5_auth_token", s->token},
        {"qvsanity", sanity.GetCStr()},
        {"hguid", kHostGuid},
        {"rid", s->rid},
        {"request_firstbyteindex", std::to_string(first)},
        {"request_numbytes", std::to_string(count)},
    };
    for (const auto& [name, value] : fields) {
        body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    }
    body += std::string("--") + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"qvpostp\"; filename=\"qvdatap.zip\"\r\n"
            "Content-Type: binary\r\n\r\ndummy\r\n--" +
            kBoundary + "--\r\n";
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

// curl's options for one ranged download of the form into output.
std::vector<std::string> CurlRequest(Setup* s, const std::string& form, const std::string& output) {
    return {"-s", "-S", "-f", "-o", output, "--cacert", s->server.CaFile(), "--connect-to",
            s->server.ConnectToLine(), "-H", "Authorization: " + s->token, "-H",
            std::string("Content-Type: multipart/form-data; boundary=") + kBoundary,
            "--data-binary", "@" + form,
            std::string("https://localdc.") + kQvDevelopmentDomain + "/api/restorezipdownloadex"};
}

// Runs curl with the arguments; seconds, or -1.
double RunCurl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/curl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    int exitCode = -1;
    const auto start = std::chrono::steady_clock::now();
    if (!QvLocalDcProcess::Run(argv, &output, &exitCode) || exitCode != 0) {
        std::fprintf(stderr, "curl ended with %d: %s\n", exitCode, output.c_str());
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The downloader's ranges by one curl, `parallel` at a time, each into a
// file of its own; seconds, or -1 (also when the files do not hold every
// range's reply whole).
double CurlRangesRound(Setup* s, int parallel) {
    const std::filesystem::path folder = s->sandbox.HostPath(kCurlRangesFolder);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    static const std::vector<std::string> forms = [s] {
        const int32_t count = QvRestoreZipBlockCount(s->total);
        std::vector<QvDownloadBlock> blocks(static_cast<size_t>(count) +
                                            kQvRestoreZipBlockTableSpare);
        QvRestoreZipFillBlocks(s->total, blocks.data(), count);
        std::vector<std::string> paths;
        s->rangeCount = count;
        for (int32_t i = 0; i < count; ++i) {
            paths.push_back(WriteRangeForm(s, blocks[i].start, blocks[i].size,
                                           s->sandbox.Root() + "/form" + std::to_string(i) + ".bin"));
        }
        return paths;
    }();
    std::vector<std::string> arguments;
    if (parallel > 1)
        arguments = {"--parallel", "--parallel-max", std::to_string(parallel)};
    for (size_t i = 0; i < forms.size(); ++i) {
        if (i > 0)
            arguments.push_back("--next");
        const auto request = CurlRequest(s, forms[i], (folder / std::to_string(i)).string());
        arguments.insert(arguments.end(), request.begin(), request.end());
    }
    const double seconds = RunCurl(arguments);
    // Each reply: a header of 24 bytes, the range, and 56 bytes of SHA-1
    // and marks.
    uintmax_t bytes = 0;
    for (size_t i = 0; i < forms.size(); ++i) {
        std::error_code ec;
        bytes += std::filesystem::file_size(folder / std::to_string(i), ec);
    }
    std::filesystem::remove_all(folder);
    if (bytes != static_cast<uintmax_t>(s->total + 80 * s->rangeCount)) {
        std::fprintf(stderr, "curl brought %ju bytes, not the %lld of the replies\n", bytes,
                     static_cast<long long>(s->total + 80 * s->rangeCount));
        return -1;
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_RestoreDownloadBesideCurl(benchmark::State& state) {
    Setup* s = TheSetup();
    std::vector<double> single, workers, curl1, curl4;
    for (auto _ : state) {
        // In turns, so a noisy moment of a shared machine falls on all four.
        const double c1 = CurlRangesRound(s, 1);
        const double c4 = CurlRangesRound(s, 4);
        const double one = DownloadRound(s, 1);
        const double four = DownloadRound(s, 4);
        if (c1 < 0 || c4 < 0 || one < 0 || four < 0) {
            state.SkipWithError(c1 < 0    ? "the curl download failed"
                                : c4 < 0  ? "the parallel curl download failed"
                                : one < 0 ? "the single download failed"
                                          : "the download with workers failed");
            return;
        }
        curl1.push_back(c1);
        curl4.push_back(c4);
        single.push_back(one);
        workers.push_back(four);
        std::fprintf(stderr,
                     "round %zu (%d ranges): curl one at a time %.2f s, curl four at a time "
                     "%.2f s, downloader single %.2f s, downloader with four workers %.2f s\n",
                     curl1.size(), s->rangeCount, c1, c4, one, four);
    }
    const double megabytes = static_cast<double>(s->total) / 1e6;
    state.counters["archive_MB"] = megabytes;
    for (const auto& [name, series] : {std::pair<std::string, const std::vector<double>*>{
                                           "curl1", &curl1},
                                       {"curl4", &curl4},
                                       {"single", &single},
                                       {"workers4", &workers}}) {
        state.counters[name + "_min_s"] = *std::min_element(series->begin(), series->end());
        state.counters[name + "_median_s"] = Median(*series);
        state.counters[name + "_MBps"] = megabytes / Median(*series);
    }
    state.counters["single_to_curl1"] = Median(single) / Median(curl1);
    state.counters["workers4_to_curl4"] = Median(workers) / Median(curl4);
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_SSL);
    benchmark::RegisterBenchmark("BM_RestoreDownloadBesideCurl", BM_RestoreDownloadBesideCurl)
        ->Iterations(FromEnvironment("QV_BENCH_ROUNDS", 3))
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
