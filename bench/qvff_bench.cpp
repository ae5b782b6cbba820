// The upload formats against their primitives, measured in one run.
//
// QvffEncode/N encodes an N-byte file into a qvff; Primitives/N runs what the
// format is made of on the same bytes, one after the other: zlib deflate at
// the level the format uses, AES-128-CBC of the deflated bytes and SHA-1 of
// a buffer of the qvff's size. The format's own cost is the difference of
// the two rates. PeakBytesPerInputByte is the growth of the process's peak
// resident memory during the encode, per byte of input (the input itself not
// counted). QvffEncodeIncompressible does the same for bytes that do not
// deflate. BatchCompose encodes 999 files of 4 KB and packs them into one
// vault batch, as the backup pass does.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qvbench_support.h"
#include "qvdeployment.h"
#include "text/qvstring.h"
#include "upload/qvopenssl.h"

namespace {

constexpr char kHostGuid[] = "0123456789abcdef01234567";

// Text-like bytes that deflate to roughly a third: words drawn at random.
const std::string& Input(size_t size) {
    static std::string text;
    if (text.size() < size) {
        static const char* const kWords[] = {
            "backup ",      "volume ",     "folder ",   "the ",      "of ",
            "file ",        "version ",    "upload ",   "restore ",  "encrypted ",
            "\n",           "2026-03-14 ", "quorvane ", "settings ", "12345 ",
            "report.docx ", "a ",          "and ",      "to ",       "photo_0815.jpg "};
        std::mt19937_64 generator(42);
        text.reserve(size);
        while (text.size() < size) {
            text += kWords[generator() % (sizeof kWords / sizeof kWords[0])];
        }
    }
    return text;
}

std::string DoneLine() {
    std::string line(240, 'x');
    line[0] = '5';
    line.replace(23, 3, "4_h");
    return line;
}

// Bytes that do not deflate at all (already compressed media).
const std::string& RandomInput(size_t size) {
    static std::string bytes;
    if (bytes.size() < size) {
        std::mt19937_64 generator(7);
        bytes.resize(size);
        for (size_t i = 0; i + 8 <= size; i += 8) {
            const uint64_t value = generator();
            memcpy(&bytes[i], &value, 8);
        }
    }
    return bytes;
}

void Encode(benchmark::State& state, const std::string& data) {
    const size_t size = static_cast<size_t>(state.range(0));
    QvString doneLine(DoneLine().c_str());
    QvString publicKey(kQvDevelopmentDataCenterPublicKeyPem);
    int64_t peakGrowth = 0;
    for (auto _ : state) {
        qvbench::ResetPeakResident();
        const int64_t before = qvbench::ResidentBytes();
        unsigned char* qvff = nullptr;
        int32_t length = 0;
        if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(size),
                nullptr, 0, nullptr, kHostGuid, &doneLine, nullptr, &publicKey, nullptr, nullptr,
                nullptr, &qvff, &length, nullptr, nullptr)) {
            state.SkipWithError("encode failed");
            break;
        }
        peakGrowth = std::max(peakGrowth, qvbench::PeakResidentBytes() - before);
        benchmark::DoNotOptimize(qvff);
        free(qvff);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["PeakBytesPerInputByte"] =
        static_cast<double>(peakGrowth) / static_cast<double>(size);
}

void QvffEncode(benchmark::State& state) {
    Encode(state, Input(static_cast<size_t>(state.range(0))));
}

// Incompressible files: the deflate attempt is made and dropped.
void QvffEncodeIncompressible(benchmark::State& state) {
    Encode(state, RandomInput(static_cast<size_t>(state.range(0))));
}

void Primitives(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string& data = Input(size);
    unsigned char key[16] = {1};
    unsigned char iv[16] = {2};
    for (auto _ : state) {
        // zlib deflate, default level, one stream.
        uLongf deflatedLength = compressBound(size);
        std::vector<unsigned char> deflated(deflatedLength);
        compress2(deflated.data(), &deflatedLength, reinterpret_cast<const Bytef*>(data.data()),
                  size, Z_DEFAULT_COMPRESSION);
        // AES-128-CBC of the deflated bytes.
        std::vector<unsigned char> cipher(deflatedLength + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int part = 0;
        int last = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
        EVP_EncryptUpdate(ctx, cipher.data(), &part, deflated.data(),
                          static_cast<int>(deflatedLength));
        EVP_EncryptFinal_ex(ctx, cipher.data() + part, &last);
        EVP_CIPHER_CTX_free(ctx);
        // SHA-1 of a qvff-sized buffer.
        unsigned char digest[20];
        SHA1(cipher.data(), static_cast<size_t>(part + last), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BatchCompose(benchmark::State& state) {
    constexpr int kFiles = 999;
    constexpr size_t kFileSize = 4096;
    const std::string& data = Input(kFiles * kFileSize);
    QvString doneLine(DoneLine().c_str());
    QvString publicKey(kQvDevelopmentDataCenterPublicKeyPem);
    // One key, IV and key block per pass, as the backup pass draws them.
    unsigned char key[16];
    unsigned char iv[16];
    GenRandomKeyAndIv(key, iv);
    unsigned char* keyBlock = static_cast<unsigned char*>(malloc(32));
    memcpy(keyBlock, key, 16);
    memcpy(keyBlock + 16, iv, 16);
    int32_t keyBlockLength = 32;
    QvOpenSSL::QvEncryptWithRSAPubKeyInPlace(&publicKey, &keyBlock, &keyBlockLength);
    const std::string fguid =
        "4_h0123456789abcdef01234567_f0000000000000000_d20260314_m151617_v000000000042__0815";
    std::vector<unsigned char*> qvffs(kFiles);
    std::vector<int32_t> lengths(kFiles);
    std::vector<QvString*> lines(kFiles, &doneLine);
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            QvOpenSSL::EncodeFileInRamToQvffFormat(
                reinterpret_cast<const unsigned char*>(data.data()) + i * kFileSize, kFileSize,
                nullptr, 0, nullptr, kHostGuid, &doneLine, nullptr, nullptr, key, iv, keyBlock,
                &qvffs[i], &lengths[i], nullptr, nullptr);
        }
        int32_t total = 0;
        unsigned char* batch =
            QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
                kHostGuid, fguid.c_str(), qvffs.data(), lengths.data(), lines.data(), kFiles,
                &total);
        if (batch == nullptr) {
            state.SkipWithError("compose failed");
            break;
        }
        benchmark::DoNotOptimize(batch);
        free(batch);
        for (unsigned char* q : qvffs) {
            free(q);
        }
    }
    free(keyBlock);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

}  // namespace

BENCHMARK(QvffEncode)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Primitives)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(QvffEncode)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Primitives)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(QvffEncode)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Primitives)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(QvffEncodeIncompressible)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BatchCompose)->Unit(benchmark::kMillisecond)->Iterations(5);
