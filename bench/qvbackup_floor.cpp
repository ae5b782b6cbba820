// The floor of a first backup: the work every backup of a tree must do per
// file, with nothing around it. Each file is read, its bytes deflated by
// libdeflate at level 6 (the engine's level), the deflated bytes encrypted
// with AES-128-CBC and the file's bytes hashed with SHA-1; files over 10 MiB
// go in pieces of 10 MiB, as the engine chunks large files. The files are
// shared out over THREADS threads (default: the processors the process may
// use, so under `taskset -c 2-5` the engine's four).
//
//   taskset -c 2-5 ./build/release/bench/qvbackup_floor TREE [THREADS]
//
// Prints one line: files, MiB, threads, wall seconds, CPU seconds (user and
// system of the whole process) and MB/s. bench/qvfirstbackup_floor.sh runs
// it beside the engine's first backup, round by round.
#include <libdeflate.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kLevel = 6;
constexpr size_t kPieceBytes = 10 * 1048576;

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One thread's tools and buffers, kept from file to file.
class FloorWorker {
public:
    FloorWorker()
        : compressor_(libdeflate_alloc_compressor(kLevel)),
          cipher_(EVP_CIPHER_CTX_new()),
          sha_(EVP_MD_CTX_new()),
          deflated_(new unsigned char[libdeflate_zlib_compress_bound(compressor_.get(),
                                                                     kPieceBytes)]) {}

    // The floor's work on one file; false when it cannot be read.
    bool Process(const std::filesystem::path& path, unsigned long long* checksum) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        EVP_DigestInit_ex(sha_.get(), EVP_sha1(), nullptr);
        bool readable = true;
        for (;;) {
            size_t got = 0;
            while (got < kPieceBytes) {
                const ssize_t n = read(fd, piece_.get() + got, kPieceBytes - got);
                if (n <= 0) {
                    readable = n == 0;
                    break;
                }
                got += static_cast<size_t>(n);
            }
            if (!readable) {
                break;
            }
            EVP_DigestUpdate(sha_.get(), piece_.get(), got);
            Encode(got, checksum);
            if (got < kPieceBytes) {
                break;
            }
        }
        close(fd);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(sha_.get(), digest, &length);
        *checksum += digest[0];
        return readable;
    }

private:
    void Encode(size_t length, unsigned long long* checksum) {
        const size_t bound = libdeflate_zlib_compress_bound(compressor_.get(), length);
        size_t deflatedLength = libdeflate_zlib_compress(compressor_.get(), piece_.get(), length,
                                                         deflated_.get(), bound);
        const unsigned char* clear = deflated_.get();
        if (deflatedLength == 0 || deflatedLength >= length) {
            clear = reinterpret_cast<const unsigned char*>(piece_.get());
            deflatedLength = length;
        }
        static const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        static const unsigned char kIv[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
        int part = 0;
        int last = 0;
        EVP_EncryptInit_ex(cipher_.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv);
        EVP_EncryptUpdate(cipher_.get(), cipherText_.get(), &part, clear,
                          static_cast<int>(deflatedLength));
        EVP_EncryptFinal_ex(cipher_.get(), cipherText_.get() + part, &last);
        *checksum += cipherText_[static_cast<size_t>(part + last) - 1];
    }

    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> cipher_;
    std::unique_ptr<EVP_MD_CTX, DigestFree> sha_;
    // Buffers of a whole piece's worst case, made once.
    std::unique_ptr<char[]> piece_{new char[kPieceBytes]};
    std::unique_ptr<unsigned char[]> deflated_;
    std::unique_ptr<unsigned char[]> cipherText_{new unsigned char[kPieceBytes + 16]};
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int UsableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s TREE [THREADS]\n", argv[0]);
        return 2;
    }
    const int threads = argc > 2 && atoi(argv[2]) > 0 ? atoi(argv[2]) : UsableProcessors();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();

    // The walk is part of the floor: a backup must list its tree.
    std::vector<std::filesystem::path> files;
    unsigned long long bytes = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(
             argv[1], std::filesystem::directory_options::skip_permission_denied, error),
         end;
         it != end; it.increment(error)) {
        if (!error && it->is_regular_file(error) && !it->is_symlink(error)) {
            files.push_back(it->path());
            bytes += it->file_size(error);
        }
    }

    std::atomic<size_t> next{0};
    std::atomic<unsigned long long> checksum{0};
    std::atomic<size_t> unreadable{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            FloorWorker worker;
            unsigned long long mine = 0;
            for (size_t i = next++; i < files.size(); i = next++) {
                if (!worker.Process(files[i], &mine)) {
                    ++unreadable;
                }
            }
            checksum += mine;
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    printf("floor: files %zu  MiB %llu  threads %d  wall %.2f s  cpu %.2f s  %.1f MB/s"
           "  (unreadable %zu, checksum %llu)\n",
           files.size(), bytes / 1048576, threads, wall, cpu,
           wall > 0 ? static_cast<double>(bytes) / 1e6 / wall : 0.0, unreadable.load(),
           checksum.load() & 0xff);
    return 0;
}
