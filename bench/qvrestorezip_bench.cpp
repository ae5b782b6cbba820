// The restore downloader's archive download beside curl, in the same run:
// a prepared archive of 256 MiB on the local data centre (TLS on loopback)
// fetched by QvHttp::DownloadNamedZipFileRestore_Via_authToken
//   single   the downloader fetching every block itself (1 worker);
//   workers  four worker copies of the downloader program at once;
//   curl     `curl` fetching the same bytes from the same server as one
//            ranged download (the same form, one request for the whole
//            archive) into a file of the same folder: the transfer and the
//            write alone.
// The download's figures include what the downloader does beside the
// transfer: the SHA-1 check of every block, the workers' data files, the
// append to the temporary file and the final move. Rounds are taken in
// turns; the counters give the minimum and median seconds and the median
// MB/s of each series.
//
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
#include "qvrestorezip.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvversion.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

constexpr int64_t kArchiveBytes = int64_t(256) * 1024 * 1024;
constexpr char kEmail[] = "bench@example.com";
constexpr char kPassword[] = "bench password";
constexpr char kHostGuid[] = "HGbench0123456789abcdefg";
constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvfetcher.exe";
constexpr char kDestination[] = "C:\\Users\\bench\\Downloads";
constexpr char kFinal[] = "C:\\Users\\bench\\Downloads\\bench.zip";
constexpr char kCurlFile[] = "C:\\Users\\bench\\Downloads\\curl.bin";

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
        QvFile::MakeSureDirectoryExists(logFolder.GetCStr());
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
    QvFile::DeleteFile(&final);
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

// The same bytes by curl in one request; seconds, or -1.
double CurlRound(Setup* s) {
    const std::filesystem::path curlFile = s->sandbox.HostPath(kCurlFile);
    std::filesystem::create_directories(curlFile.parent_path());
    std::filesystem::remove(curlFile);
    QvString sanity;
    const QvString hexEmail(Hex(kEmail).c_str());
    QvUtil::MakeQvSanityCode(&hexEmail, &sanity);
    // The form as the suite sends it, made once into a file: its text
    // fields and the file part "qvpostp" of type "binary" (which curl's own
    // form options cannot name).
    const std::string boundary = "qvbenchboundary7d1f";
    std::string body;
    const std::pair<const char*, std::string> fields[] = {
        {"version", kQvClientVersion},
        {"hexemailaddr", Hex(kEmail)},
        {"hexpassword", "2a847e1d"},
        {"qv_v5_auth_token", s->token},
        {"qvsanity", sanity.GetCStr()},
        {"hguid", kHostGuid},
        {"rid", s->rid},
        {"request_firstbyteindex", "0"},
        {"request_numbytes", std::to_string(s->total)},
    };
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    }
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"qvpostp\"; filename=\"qvdatap.zip\"\r\n"
            "Content-Type: binary\r\n\r\ndummy\r\n--" +
            boundary + "--\r\n";
    const std::string form = s->sandbox.Root() + "/form.bin";
    std::ofstream(form, std::ios::binary) << body;
    const std::vector<std::string> argv = {
        "/usr/bin/curl", "-s", "-S", "-f", "-o", s->sandbox.HostPath(kCurlFile), "--cacert",
        s->server.CaFile(),
        "--connect-to", s->server.ConnectToLine(), "-H", "Authorization: " + s->token, "-H",
        "Content-Type: multipart/form-data; boundary=" + boundary, "--data-binary", "@" + form,
        std::string("https://localdc.") + kQvDevelopmentDomain + "/api/restorezipdownloadex"};
    std::string output;
    int exitCode = -1;
    const auto start = std::chrono::steady_clock::now();
    if (!QvLocalDcProcess::Run(argv, &output, &exitCode) || exitCode != 0) {
        std::fprintf(stderr, "curl ended with %d: %s\n", exitCode, output.c_str());
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_RestoreDownloadBesideCurl(benchmark::State& state) {
    Setup* s = TheSetup();
    std::vector<double> single, workers, curl;
    for (auto _ : state) {
        // In turns, so a noisy moment of a shared machine falls on all three.
        const double c = CurlRound(s);
        const double one = DownloadRound(s, 1);
        const double four = DownloadRound(s, 4);
        if (c < 0 || one < 0 || four < 0) {
            state.SkipWithError(c < 0     ? "the curl download failed"
                                : one < 0 ? "the single download failed"
                                          : "the download with workers failed");
            return;
        }
        curl.push_back(c);
        single.push_back(one);
        workers.push_back(four);
    }
    auto minimum = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    const double megabytes = static_cast<double>(s->total) / 1e6;
    state.counters["curl_min_s"] = minimum(curl);
    state.counters["curl_median_s"] = Median(curl);
    state.counters["curl_MBps"] = megabytes / Median(curl);
    state.counters["single_min_s"] = minimum(single);
    state.counters["single_median_s"] = Median(single);
    state.counters["single_MBps"] = megabytes / Median(single);
    state.counters["workers4_min_s"] = minimum(workers);
    state.counters["workers4_median_s"] = Median(workers);
    state.counters["workers4_MBps"] = megabytes / Median(workers);
}

BENCHMARK(BM_RestoreDownloadBesideCurl)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_SSL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
