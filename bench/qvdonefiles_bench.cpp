// The passes over the done files on a generated done file of 5 million
// version-5 lines (about 1.3 GB), each beside `wc -l` on the same file, in
// rounds taken in turns:
// - the fold of every line into the last-modified index (and the
//   stored-copy index), as a backup pass builds them;
// - the rollback-aware expiry pass with a 30-day window, where one file in
//   ten has two versions older than the window, the older of which the pass
//   gives up (its expire lines go to the done file of the current period,
//   removed again between rounds);
// - the internal consistency check, on lines that all keep the rules.
// Reported: lines per second and the peak resident memory a run adds.
// QV_BENCH_DONE_LINES changes the line count.
//
// Then the push of a done file of 5 MB (or the one QV_BENCH_PUSH_DONE_FILE
// names; without it, 1 line), 100 MB and 1 GB to the local data centre (started as a
// process; it decodes and stores what it gets), with its second build beside
// the first and after it, beside the qvff encoder alone on the same bytes
// and one build of the 5 MB combined file, in MB per second of done file,
// with the peak resident memory a run adds per done-file byte.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "donefiles/qvconsistencycheck.h"
#include "donefiles/qvdoneindex.h"
#include "donefiles/qvdonepush.h"
#include "donefiles/qvexpiry.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelines.h"
#include "files/qvfile.h"
#include "localdc_process.h"
#include "qvbench_donelines.h"
#include "qvbench_memory.h"
#include "qvbench_support.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "todo/qvlastmodindex.h"
#include "upload/qvopenssl.h"
#include "upload/qvzip.h"

namespace {

constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kCvt[] = "c042_v0001234_t0007";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kDoneName[] = "qv_done_20231001_0.dat";

int64_t LineCount() {
    const char* text = std::getenv("QV_BENCH_DONE_LINES");
    return text != nullptr ? std::atoll(text) : 5000000;
}

struct Fixture {
    std::unique_ptr<QvSandbox> sandbox;
    std::unique_ptr<QvLocalDcProcess> dataCentre;
    std::string doneHostPath;
    std::string doneFolder;
    int64_t lines = 0;
};

// One plus line of file id `file`, stored at eventTime.
std::string PlusLine(int64_t file, const char* eventTime) {
    return qvbench::DonePlusLine(file, eventTime, kHguid, kCvt);
}

Fixture& TheFixture() {
    static Fixture fixture = [] {
        Fixture made;
        made.sandbox = std::make_unique<QvSandbox>();
        QvSandbox& box = *made.sandbox;
        box.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                      std::string("<contents hguid=\"") + kHguid +
                          "\" cluster_num=\"042\" qvcaurl=\"https://ca042." + kQvDevelopmentDomain +
                          "/\" />\n");
        box.WriteFile("C:\\Program Files\\Quorvane\\userPub.pem",
                      kQvDevelopmentDataCenterPublicKeyPem);
        QvUiUtil::FreeCachedInstallInfo();
        const std::string done = std::string(kData) + "qvbackup\\qvdatacenter\\" + kDoneName;
        const std::string ids = std::string(kData) + "qvbackup\\qvfileids.dat";
        box.WriteFile(done, "");
        box.WriteFile(ids, "");
        made.doneHostPath = box.HostPath(done);
        made.doneFolder = box.HostPath(std::string(kData) + "qvbackup\\qvdatacenter");
        made.lines = LineCount();
        std::ofstream doneOut(made.doneHostPath, std::ios::binary);
        std::ofstream idsOut(box.HostPath(ids), std::ios::binary);
        idsOut << "# qvfileids\n";
        int64_t written = 0;
        for (int64_t file = 1; written < made.lines; ++file) {
            if (file % 10 == 0) {
                doneOut << PlusLine(file, "20231001101010") << PlusLine(file, "20231101101010");
                written += 2;
            }
            doneOut << PlusLine(file, "20240225101010");
            ++written;
            char line[128];
            int length =
                std::snprintf(line, sizeof line,
                              "%016llx\tC:\\Users\\ann\\Documents\\f%04lld\\report-%09lld.docx\n",
                              static_cast<unsigned long long>(file),
                              static_cast<long long>(file % 5000), static_cast<long long>(file));
            idsOut.write(line, length);
        }
        return made;
    }();
    return fixture;
}

// Removes every done file but the generated one, and the passes' markers.
void ResetBetweenRounds() {
    QvStringVector files;
    QvBestEffort(GetListOfQvDoneFilesOnSystem(&files), "bench clean-up of what was listed");
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        if (!files.GetAt(i)->EndsWith(kDoneName))
            QvBestEffort(QvFile::DeleteFile(files.GetAt(i)), "test clean-up");
    }
    QvBestEffort(QvFile::ForceDeleteFile(
                     (std::string(kData) + "qvbackup\\qvlastcheckforexpiredfiles.dat").c_str()),
                 "test clean-up");
    QvBestEffort(
        QvFile::ForceDeleteFile(
            (std::string(kData) + "qvreports\\qvstat_lastcheck_qvdone_issues.dat").c_str()),
        "test clean-up");
}

// Runs `run` once a round, each from the generated files alone, and reports
// the peak memory the run took beyond what the process held before it: in MB,
// and per done-file byte when doneFileBytes is given. `run` answers an error
// text when its result is wrong, or null.
template <typename Run>
void RunInRounds(benchmark::State& state, int64_t doneFileBytes, Run run) {
    for (auto _ : state) {
        state.PauseTiming();
        ResetBetweenRounds();
        const qvbench::RunMemory memory;
        state.ResumeTiming();
        const char* error = run();
        state.PauseTiming();
        if (error != nullptr) {
            state.SkipWithError(error);
            return;
        }
        state.counters["RunPeakMB"] = memory.PeakMegabytes();
        if (doneFileBytes > 0) {
            state.counters["RunPeakPerDoneByte"] =
                static_cast<double>(memory.PeakBytes()) / static_cast<double>(doneFileBytes);
        }
        state.ResumeTiming();
    }
}

void BM_FoldIntoLastModifiedIndex(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    const QvString done((std::string(kData) + "qvbackup\\qvdatacenter\\" + kDoneName).c_str());
    RunInRounds(state, 0, [&]() -> const char* {
        const int32_t buckets = static_cast<int32_t>(fixture.lines);
        QvHashTable lastModified(buckets, FreeHashTableItem);
        QvHashTable storedCopies(buckets, FreeHashTableItem);
        ReadQvDoneFileIntoLastModHash(&done, &lastModified, &storedCopies);
        return lastModified.GetCount() < fixture.lines * 8 / 10 ? "the fold missed files" : nullptr;
    });
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void BM_ExpiryPass(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    RunInRounds(state, 0, [&]() -> const char* {
        int expired = 0;
        RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter(30, true, &expired,
                                                                          "20240229123456");
        state.counters["Expired"] = expired;
        return expired < fixture.lines / 20 ? "the pass expired too few versions" : nullptr;
    });
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void BM_ConsistencyCheck(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    RunInRounds(state, 0, []() -> const char* {
        InternalConsistencyCheckOfQvDone(nullptr);
        return nullptr;
    });
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

void BM_WcDashL(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    const std::string command = "wc -l '" + fixture.doneHostPath + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("wc failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * fixture.lines);
}

// ---- The push ---------------------------------------------------------------

struct PushFixture {
    QvString path;  // the done file's Windows path
    std::string bytes;
    QvPushKeys keys;
};

// A done file of about megabytes MB, one per size, in a folder of its own
// (the passes above read the done-file folder); the data centre is started
// on first need.
PushFixture& ThePushFixture(int megabytes) {
    static std::map<int, std::unique_ptr<PushFixture>> fixtures;
    Fixture& base = TheFixture();
    if (!base.dataCentre) {
        base.dataCentre = std::make_unique<QvLocalDcProcess>();
        std::string error;
        if (!base.dataCentre->Start(base.sandbox->Root() + "/dc", {"--quiet"}, &error)) {
            std::fprintf(stderr, "cannot start qvlocaldc: %s\n", error.c_str());
            std::exit(1);
        }
        std::ofstream(base.sandbox->Root() + "/" + qvhost::kHostNetworkSettingsFile)
            << "{\"trusted_ca_file\": \"" << base.dataCentre->CaFile()
            << "\", \"connect_to\": {\"*\": \"127.0.0.1:" << base.dataCentre->Port() << "\"}}";
    }
    std::unique_ptr<PushFixture>& made = fixtures[megabytes];
    if (made)
        return *made;
    made = std::make_unique<PushFixture>();
    char name[64];
    std::snprintf(name, sizeof name, "%spushbench\\qv_done_2023%04d_0.dat", kData,
                  101 + megabytes % 1000);
    made->path.Set(name);
    const int64_t target = static_cast<int64_t>(megabytes) * 1000000;
    const char* given = std::getenv("QV_BENCH_PUSH_DONE_FILE");
    if (megabytes == 0 && given != nullptr) {
        std::ifstream in(given, std::ios::binary);
        made->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (int64_t file = 1; made->bytes.empty() || static_cast<int64_t>(made->bytes.size()) < target;
         ++file)
        made->bytes += PlusLine(file, "20240225101010");
    base.sandbox->WriteFile(name, made->bytes);
    if (MakePushKeys(&made->keys, nullptr) != QvPushKeysResult::kMade) {
        std::fprintf(stderr, "cannot make push keys\n");
        std::exit(1);
    }
    return *made;
}

// The push of a done file of range(0) MB, its second build beside the first
// (range(1) 0) or after it (1, as the push-test flag has it).
void BM_PushDoneFile(benchmark::State& state) {
    const PushFixture& fixture = ThePushFixture(static_cast<int>(state.range(0)));
    const int64_t bytes = static_cast<int64_t>(fixture.bytes.size());
    const QvString hguid(kHguid);
    const bool oneAfterTheOther = state.range(1) != 0;
    state.SetLabel(oneAfterTheOther ? "builds one after the other" : "builds side by side");
    RunInRounds(state, bytes, [&]() -> const char* {
        SetPushBuildsOneAfterTheOther(oneAfterTheOther);
        bool shrunk = false;
        bool pushed = TransmitQvDoneFileToDataCenter(&fixture.path, &hguid, &fixture.keys, nullptr,
                                                     &shrunk);
        SetPushBuildsOneAfterTheOther(false);
        return pushed ? nullptr : "the push failed";
    });
    state.SetBytesProcessed(state.iterations() * bytes);
}

// One build of the combined file of a done file of range(0) MB (the second
// build's call), without a data centre.
void BM_PushBuild(benchmark::State& state) {
    const PushFixture& fixture = ThePushFixture(static_cast<int>(state.range(0)));
    const int64_t bytes = static_cast<int64_t>(fixture.bytes.size());
    const QvString hguid(kHguid);
    const QvString placeholder(PlusLine(1, "20240225101010").c_str());
    RunInRounds(state, bytes, [&]() -> const char* {
        unsigned char* combined = nullptr;
        int32_t length = 0;
        if (!MakeQvDoneFileToDataCenter(&fixture.path, &hguid, &fixture.keys, nullptr,
                                        &placeholder, 1709210096000, &combined, &length) ||
            combined == nullptr) {
            return "the build failed";
        }
        std::free(combined);
        return nullptr;
    });
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_QvffEncoderAlone(benchmark::State& state) {
    const PushFixture& fixture = ThePushFixture(static_cast<int>(state.range(0)));
    const int64_t bytes = static_cast<int64_t>(fixture.bytes.size());
    const QvString line("5 the done file's placeholder line");
    const QvString key(kQvDevelopmentDataCenterPublicKeyPem);
    RunInRounds(state, bytes, [&]() -> const char* {
        unsigned char* result = nullptr;
        int32_t length = 0;
        if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
                reinterpret_cast<const unsigned char*>(fixture.bytes.data()),
                static_cast<int32_t>(bytes), nullptr, 0, nullptr, kHguid, &line, &fixture.path,
                &key, fixture.keys.aesKey, fixture.keys.aesIv, fixture.keys.keyBlock, &result,
                &length, nullptr, nullptr)) {
            return "the encoder failed";
        }
        std::free(result);
        return nullptr;
    });
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The zip of a done file's index as the push makes it, beside the zlib
// stream (raw deflate, level 6, through a 64 KiB window) that deflated it
// before: the same index text, in MB per second of index text.
struct IndexFixture {
    QvString text;
    QvString entryName{"qv_index_20230101.dat"};
};

const IndexFixture& TheIndexFixture(int megabytes) {
    static std::map<int, std::unique_ptr<IndexFixture>> fixtures;
    std::unique_ptr<IndexFixture>& made = fixtures[megabytes];
    if (!made) {
        const PushFixture& push = ThePushFixture(megabytes);
        made = std::make_unique<IndexFixture>();
        const QvString qvffSha1("0123456789abcdef0123456789abcdef01234567");
        QvString bodySha1;
        BuildQvIndexText(reinterpret_cast<const unsigned char*>(push.bytes.data()),
                         static_cast<int32_t>(push.bytes.size()), &qvffSha1, &made->text,
                         &bodySha1);
    }
    return *made;
}

void BM_IndexZip(benchmark::State& state) {
    const IndexFixture& fixture = TheIndexFixture(static_cast<int>(state.range(0)));
    RunInRounds(state, 0, [&]() -> const char* {
        unsigned char* zip = nullptr;
        int32_t length = 0;
        if (!QvZip::ZipToInRamCopyOfFileFromQvString(&fixture.entryName, &fixture.text, &zip,
                                                     &length, 1709210096000)) {
            return "the zip failed";
        }
        std::free(zip);
        return nullptr;
    });
    state.SetBytesProcessed(state.iterations() * fixture.text.GetLength());
}

void BM_IndexZlibStreamReference(benchmark::State& state) {
    const IndexFixture& fixture = TheIndexFixture(static_cast<int>(state.range(0)));
    RunInRounds(state, 0, [&]() -> const char* {
        z_stream stream{};
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            return "deflateInit2 failed";
        }
        static unsigned char window[65536];
        stream.next_in =
            reinterpret_cast<Bytef*>(const_cast<char*>(fixture.text.GetCStr()));
        stream.avail_in = static_cast<uInt>(fixture.text.GetLength());
        int result = Z_OK;
        do {
            stream.next_out = window;
            stream.avail_out = sizeof window;
            result = deflate(&stream, Z_FINISH);
        } while (result == Z_OK || result == Z_BUF_ERROR);
        deflateEnd(&stream);
        return result == Z_STREAM_END ? nullptr : "deflate failed";
    });
    state.SetBytesProcessed(state.iterations() * fixture.text.GetLength());
}

BENCHMARK(BM_IndexZip)->Arg(0)->Arg(5)->Apply(qvbench::FiveRoundsOfOne)->Repetitions(15);
BENCHMARK(BM_IndexZlibStreamReference)
    ->Arg(0)
    ->Arg(5)
    ->Apply(qvbench::FiveRoundsOfOne)
    ->Repetitions(15);
BENCHMARK(BM_FoldIntoLastModifiedIndex)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_ExpiryPass)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_ConsistencyCheck)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_WcDashL)->Apply(qvbench::FiveRoundsOfOne);
// The push of 5 MB takes a fraction of a second: fifteen rounds. "MB:0" is
// the done file QV_BENCH_PUSH_DONE_FILE names (one a first backup of the
// engine left, say), read as it is.
BENCHMARK(BM_PushDoneFile)
    ->ArgsProduct({{0, 5}, {0, 1}})
    ->ArgNames({"MB", "oneAfterTheOther"})
    ->Apply(qvbench::FiveRoundsOfOne)
    ->Repetitions(15);
BENCHMARK(BM_PushDoneFile)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->ArgNames({"MB", "oneAfterTheOther"})
    ->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BM_PushBuild)->Arg(0)->Arg(5)->Apply(qvbench::FiveRoundsOfOne)->Repetitions(15);
BENCHMARK(BM_QvffEncoderAlone)->Arg(100)->Arg(1000)->Apply(qvbench::FiveRoundsOfOne);

}  // namespace

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
