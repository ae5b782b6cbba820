// The upload formats against their primitives, measured in one run with
// rounds taken in turns.
//
// QvffEncode/N encodes an N-byte file into a qvff, as the upload worker
// does (its key block made once, the SHA-1 asked for). ZlibPrimitives/N and
// LibdeflatePrimitives/N do exactly the encoder's work with bare primitives:
// the payload copied into one block, deflated at level 6 (by zlib, or by
// libdeflate) into a block of its bound, the qvff block allocated at its
// size, AES-128-CBC of the deflated bytes into it, the CRC-32 and the SHA-1
// of the whole. The format's own cost is the difference of the rates.
// Those take new blocks for the payload and the stream on every run, as a
// program that encodes once would; LibdeflatePrimitivesWarm/N keeps the two
// from run to run (only the qvff block, which is handed out, is new), the
// least that libdeflate, AES, the CRC and SHA-1 of the same bytes can cost.
// PeakBytesPerInputByte is the growth of the process's peak resident memory
// during the encode, per byte of input (the input itself not counted).
// QvffEncodeIncompressible does the same for bytes that do not deflate.
// BatchCompose encodes 999 files of 4 KB and packs them into one vault
// batch, as the backup pass does.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qvbench_memory.h"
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

// One AES key, IV and key block, made once as the backup pass makes them.
struct Keys {
    unsigned char key[16];
    unsigned char iv[16];
    unsigned char* keyBlock = nullptr;
};

const Keys& PassKeys() {
    static Keys keys = [] {
        Keys made;
        GenRandomKeyAndIv(made.key, made.iv);
        made.keyBlock = static_cast<unsigned char*>(malloc(32));
        memcpy(made.keyBlock, made.key, 16);
        memcpy(made.keyBlock + 16, made.iv, 16);
        int32_t length = 32;
        QvString publicKey(kQvDevelopmentDataCenterPublicKeyPem);
        QvOpenSSL::QvEncryptWithRSAPubKeyInPlace(&publicKey, &made.keyBlock, &length);
        return made;
    }();
    return keys;
}

// One encode as the upload worker makes it; false when it fails.
bool EncodeOnce(const std::string& data, size_t size, const QvString& doneLine) {
    const Keys& keys = PassKeys();
    unsigned char* qvff = nullptr;
    int32_t length = 0;
    QvString sha1;
    if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(size),
            nullptr, 0, nullptr, kHostGuid, &doneLine, nullptr, nullptr, keys.key, keys.iv,
            keys.keyBlock, &qvff, &length, nullptr, &sha1)) {
        return false;
    }
    benchmark::DoNotOptimize(qvff);
    free(qvff);
    return true;
}

void Encode(benchmark::State& state, const std::string& data) {
    const size_t size = static_cast<size_t>(state.range(0));
    QvString doneLine(DoneLine().c_str());
    // The peak is taken from one encode before the timed ones: measuring it
    // hands the heap's pages back, which the primitives' runs are not made
    // to pay either.
    const qvbench::RunMemory memory;
    if (!EncodeOnce(data, size, doneLine)) {
        state.SkipWithError("encode failed");
        return;
    }
    const int64_t peakGrowth = memory.PeakBytes();
    for (auto _ : state) {
        if (!EncodeOnce(data, size, doneLine)) {
            state.SkipWithError("encode failed");
            break;
        }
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

// The payload and stream blocks of one run of the primitives: new for every
// run, or kept from run to run (`warm`).
class PrimitiveBlocks {
public:
    PrimitiveBlocks(size_t payloadLength, bool warm) : payloadLength_(payloadLength), warm_(warm) {}
    ~PrimitiveBlocks() {
        free(payload_);
        free(stream_);
    }

    unsigned char* Payload() {
        if (payload_ == nullptr) {
            payload_ = static_cast<unsigned char*>(malloc(payloadLength_));
        }
        return payload_;
    }

    // The stream's block of `bound` bytes: libdeflate's bound does not grow
    // from run to run, so a kept block is taken at the first run's size.
    unsigned char* Stream(size_t bound) {
        if (stream_ == nullptr) {
            stream_ = static_cast<unsigned char*>(malloc(bound));
        }
        return stream_;
    }

    // The payload is let go once deflated, the stream once encrypted.
    void DonePayload() { Done(&payload_); }
    void DoneStream() { Done(&stream_); }

private:
    void Done(unsigned char** block) {
        if (!warm_) {
            free(*block);
            *block = nullptr;
        }
    }

    size_t payloadLength_;
    bool warm_;
    unsigned char* payload_ = nullptr;
    unsigned char* stream_ = nullptr;
};

// zlib's deflate at its default level into a block of its bound.
size_t ZlibDeflate(const unsigned char* payload, size_t length, PrimitiveBlocks* blocks,
                   unsigned char** stream) {
    uLongf bound = compressBound(length);
    *stream = blocks->Stream(bound);
    compress2(*stream, &bound, payload, length, Z_DEFAULT_COMPRESSION);
    return bound;
}

// libdeflate at level 6 into a block of its bound, with one compressor.
size_t LibdeflateDeflate(const unsigned char* payload, size_t length, PrimitiveBlocks* blocks,
                         unsigned char** stream) {
    static libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    const size_t bound = libdeflate_zlib_compress_bound(compressor, length);
    *stream = blocks->Stream(bound);
    return libdeflate_zlib_compress(compressor, payload, length, *stream, bound);
}

using DeflateFunction = size_t (*)(const unsigned char*, size_t, PrimitiveBlocks*,
                                   unsigned char**);

// The encoder's work with bare primitives (see the top of the file).
void Primitives(benchmark::State& state, DeflateFunction deflate, bool warm) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string& data = Input(size);
    const std::string line = DoneLine();
    const Keys& keys = PassKeys();
    const size_t payloadLength = 9 + line.size() + 1 + size;
    PrimitiveBlocks blocks(payloadLength, warm);
    for (auto _ : state) {
        unsigned char* payload = blocks.Payload();
        snprintf(reinterpret_cast<char*>(payload), 10, "%08zx_", line.size() + 1);
        memcpy(payload + 9, line.c_str(), line.size() + 1);
        memcpy(payload + 9 + line.size() + 1, data.data(), size);
        unsigned char* deflated = nullptr;
        const size_t deflatedLength = deflate(payload, payloadLength, &blocks, &deflated);
        blocks.DonePayload();

        const size_t cipherLength = (deflatedLength / 16 + 1) * 16;
        const size_t qvffLength = cipherLength + 346;
        unsigned char* qvff = static_cast<unsigned char*>(malloc(qvffLength));
        memset(qvff, '_', 336);
        memcpy(qvff + 80, keys.keyBlock, 256);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int part = 0;
        int last = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keys.key, keys.iv);
        EVP_EncryptUpdate(ctx, qvff + 336, &part, deflated, static_cast<int>(deflatedLength));
        EVP_EncryptFinal_ex(ctx, qvff + 336 + part, &last);
        EVP_CIPHER_CTX_free(ctx);
        blocks.DoneStream();
        memcpy(qvff + 336 + cipherLength, "qqvend", 6);
        const uint32_t crc = static_cast<uint32_t>(crc32_z(0, qvff, qvffLength - 4));
        memcpy(qvff + qvffLength - 4, &crc, 4);

        unsigned char digest[20];
        SHA1(qvff, qvffLength, digest);
        benchmark::DoNotOptimize(digest);
        free(qvff);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void ZlibPrimitives(benchmark::State& state) {
    Primitives(state, ZlibDeflate, false);
}

void LibdeflatePrimitives(benchmark::State& state) {
    Primitives(state, LibdeflateDeflate, false);
}

void LibdeflatePrimitivesWarm(benchmark::State& state) {
    Primitives(state, LibdeflateDeflate, true);
}

void BatchCompose(benchmark::State& state) {
    constexpr int kFiles = 999;
    constexpr size_t kFileSize = 4096;
    const std::string& data = Input(kFiles * kFileSize);
    QvString doneLine(DoneLine().c_str());
    QvString publicKey(kQvDevelopmentDataCenterPublicKeyPem);
    const Keys& keys = PassKeys();
    const std::string fguid =
        "4_h0123456789abcdef01234567_f0000000000000000_d20260314_m151617_v000000000042__0815";
    std::vector<unsigned char*> qvffs(kFiles);
    std::vector<int32_t> lengths(kFiles);
    std::vector<QvString*> lines(kFiles, &doneLine);
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            QvOpenSSL::EncodeFileInRamToQvffFormat(
                reinterpret_cast<const unsigned char*>(data.data()) + i * kFileSize, kFileSize,
                nullptr, 0, nullptr, kHostGuid, &doneLine, nullptr, nullptr, keys.key, keys.iv,
                keys.keyBlock, &qvffs[i], &lengths[i], nullptr, nullptr);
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
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

}  // namespace

BENCHMARK(QvffEncode)->Arg(1 << 20)->Apply(qvbench::FiveRounds)->Iterations(20);
BENCHMARK(ZlibPrimitives)->Arg(1 << 20)->Apply(qvbench::FiveRounds)->Iterations(20);
BENCHMARK(LibdeflatePrimitives)->Arg(1 << 20)->Apply(qvbench::FiveRounds)->Iterations(20);
BENCHMARK(LibdeflatePrimitivesWarm)->Arg(1 << 20)->Apply(qvbench::FiveRounds)->Iterations(20);
BENCHMARK(QvffEncode)->Arg(100 << 20)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(ZlibPrimitives)->Arg(100 << 20)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(LibdeflatePrimitives)->Arg(100 << 20)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(LibdeflatePrimitivesWarm)->Arg(100 << 20)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(QvffEncodeIncompressible)->Arg(100 << 20)->Apply(qvbench::FiveRoundsOfOne);
BENCHMARK(BatchCompose)->Apply(qvbench::FiveRounds)->Iterations(5);

int main(int argc, char** argv) {
    return qvbench::RunInRoundsTakenInTurns(argc, argv);
}
