// What starting an upload worker costs, piece by piece, and what the two
// levers on it could give: each start is a process of its own, measured by
// its own CPU time (user + system, from wait4) and its wall time.
//
//   empty program            /bin/true: what any process start costs here
//   libcurl's libraries      an empty program linked to libcurl: the loader's
//                            work for libcurl and the libraries it needs
//   the engine's libraries   an empty C++ program linked to every library the
//                            engine links (libcurl, libcrypto, zlib,
//                            libdeflate, libblkid, libminizip, libstdc++)
//   less blkid and minizip   the same without the two an upload worker never
//                            calls: what loading only what it uses could save
//   less libcurl             the same without libcurl (libssl, libcrypto, zlib,
//                            libdeflate, libstdc++): the floor of a worker
//                            whose HTTP client needs no more than OpenSSL
//   worker start             the engine under a worker's name with "-threadpush"
//                            and a missing instruction file: loading, start-up,
//                            the early result file, exit (the start alone)
//   worker start, bind now   the same with every symbol bound at load time
//                            (LD_BIND_NOW=1) instead of lazily
//   worker start, 4K pages   the same without transparent huge pages (the
//                            engine asks its workers for huge-page heaps)
//   post, new session        this program as a child: one HTTPS POST of 4 KiB
//                            to the local data centre through libcurl with the
//                            worker's TLS options, a full handshake
//   post, resumed session    the same, resuming the TLS session that the
//                            child before it saved to an owner-only file
//
// Rounds are interleaved: each round runs every variant STARTS times, in
// turn, so a noisy moment of a shared machine falls on all of them. The
// table gives, per variant, the minimum and the median over the rounds of
// the mean CPU and wall milliseconds per start, and for the posts the data
// centre's CPU per request; each round's load average is printed.
//
//   taskset -c 4-7 ./build/release/bench/qvworker_start_bench [ROUNDS] [STARTS]
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "localdc_process.h"
#include "qvbench_support.h"
#include "qvtestpaths.h"

namespace {

constexpr char kPostUrl[] = "https://v1.quorvane.dev/bench/worker_start";
constexpr size_t kPostBytes = 4096;
constexpr size_t kLargestSessionBytes = 65536;

// --- The child's post (the TLS lever's prototype) ---------------------------

SSL_SESSION* g_resume = nullptr;

// Reads a saved session: only a regular file of this user that no one else
// may read or write, of a sane size, that the TLS library decodes, that is
// resumable and was made for this host. Anything else is ignored.
SSL_SESSION* LoadSession(const char* path, const char* host) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    std::vector<unsigned char> bytes;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 077) == 0 && info.st_size > 0 &&
        info.st_size <= static_cast<off_t>(kLargestSessionBytes)) {
        bytes.resize(static_cast<size_t>(info.st_size));
        if (read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            bytes.clear();
        }
    }
    close(fd);
    if (bytes.empty()) {
        return nullptr;
    }
    const unsigned char* cursor = bytes.data();
    SSL_SESSION* session = d2i_SSL_SESSION(nullptr, &cursor, static_cast<long>(bytes.size()));
    if (session == nullptr) {
        return nullptr;
    }
    const char* madeFor = SSL_SESSION_get0_hostname(session);
    if (!SSL_SESSION_is_resumable(session) || madeFor == nullptr ||
        std::strcmp(madeFor, host) != 0) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

// Writes the connection's session whole under a temporary name, owner-only,
// and moves it over the old one.
void SaveSession(SSL* ssl, const char* path) {
    SSL_SESSION* session = SSL_get1_session(ssl);
    if (session == nullptr || !SSL_SESSION_is_resumable(session)) {
        SSL_SESSION_free(session);
        return;
    }
    unsigned char* bytes = nullptr;
    const int length = i2d_SSL_SESSION(session, &bytes);
    SSL_SESSION_free(session);
    if (length <= 0) {
        return;
    }
    const std::string temporary = std::string(path) + ".tmp" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = false;
    if (fd >= 0) {
        written = write(fd, bytes, static_cast<size_t>(length)) == length;
        written = close(fd) == 0 && written;
    }
    OPENSSL_free(bytes);
    if (!written || rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
    }
}

// curl makes the connection's SSL object after this callback; the session is
// given to it when its handshake starts, before the client hello is built.
void OfferSession(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) != 0 && g_resume != nullptr &&
        SSL_get_session(ssl) == nullptr) {
        SSL_set_session(const_cast<SSL*>(ssl), g_resume);
    }
}

CURLcode OnSslContext(CURL*, void* context, void*) {
    SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(context), &OfferSession);
    return CURLE_OK;
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// One POST as the worker makes it; 0 when the request got an answer and,
// with a session file, the session saved there was resumed.
int PostOnce(const char* caFile, const char* connectTo, const char* sessionFile) {
    if (sessionFile != nullptr) {
        g_resume = LoadSession(sessionFile, "v1.quorvane.dev");
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* handle = curl_easy_init();
    std::string body(kPostBytes, 'q');
    struct curl_slist* map = curl_slist_append(nullptr, connectTo);
    curl_easy_setopt(handle, CURLOPT_URL, kPostUrl);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
    curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, "ECDHE+AES;RSA+AES");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, map);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
    if (sessionFile != nullptr) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    }
    int code = curl_easy_perform(handle) == CURLE_OK ? 0 : 2;
    struct curl_tlssessioninfo* tls = nullptr;
    if (code == 0 && sessionFile != nullptr &&
        curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls != nullptr &&
        tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals != nullptr) {
        SSL* ssl = static_cast<SSL*>(tls->internals);
        if (g_resume == nullptr) {
            code = 4;  // nothing to resume (the first post of a run)
        } else if (SSL_session_reused(ssl) == 0) {
            code = 3;
        }
        SaveSession(ssl, sessionFile);
    }
    curl_easy_cleanup(handle);
    curl_slist_free_all(map);
    SSL_SESSION_free(g_resume);
    return code;
}

// --- The driver ---------------------------------------------------------------

struct Start {
    double cpuMillis = 0;
    double wallMillis = 0;
    int exitCode = -1;
};

Start RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               bool noHugePages = false) {
    Start result;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (noHugePages) {
            prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        }
        for (const std::string& line : extraEnv) {
            putenv(const_cast<char*>(line.c_str()));
        }
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        dup2(devNull, 2);
        std::vector<char*> words;
        for (const std::string& word : argv) {
            words.push_back(const_cast<char*>(word.c_str()));
        }
        words.push_back(nullptr);
        execv(words[0], words.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return result;
    }
    result.wallMillis =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    result.cpuMillis = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// CPU milliseconds a process has used so far (user + system).
double ProcessCpuMillis(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    if (fields.size() < 13) {
        return 0;
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * 1000.0 /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Variant {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    bool serverCpu;
    bool noHugePages;
};

struct Rounds {
    std::vector<double> cpu, wall, server;  // per round: mean per start
    int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--post") == 0) {
        return PostOnce(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
    }
    const int rounds = argc >= 2 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
    const int starts = argc >= 3 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 40;

    char folderTemplate[] = "/tmp/qvworkerstart.XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = folderTemplate;
    QvLocalDcProcess server;
    std::string error;
    if (!server.Start(work + "/dc", {"--quiet"}, &error)) {
        std::fprintf(stderr, "cannot start qvlocaldc: %s\n", error.c_str());
        return 1;
    }
    // The engine's children start with huge-page heaps asked for.
    const std::string hugePages = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    const std::string hostRoot = "QV_HOST_ROOT=" + work + "/host";
    std::filesystem::create_directories(work + "/host");
    const std::string worker = work + "/qvupl64_thread00";
    std::filesystem::copy_file(QV_UPLINK_PATH, worker);
    const std::string missing = work + "/qvthr_000_instru_x.xml";
    const std::string session = work + "/session.der";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string connectTo = server.ConnectToLine();

    std::vector<Variant> variants = {
        {"empty program", {"/bin/true"}, {}, false, false},
        {"libcurl's libraries", {QV_CURL_FLOOR_PATH}, {}, false, false},
        {"the engine's libraries", {QV_ENGINE_LIBS_FLOOR_PATH}, {}, false, false},
        {"less blkid and minizip", {QV_WORKER_LIBS_FLOOR_PATH}, {}, false, false},
        {"less libcurl", {QV_TLS_LIBS_FLOOR_PATH}, {}, false, false},
        {"worker start", {worker, "-threadpush", missing}, {hugePages, hostRoot}, false, false},
        {"worker start, bind now",
         {worker, "-threadpush", missing},
         {hugePages, hostRoot, "LD_BIND_NOW=1"},
         false,
         false},
        {"worker start, 4K pages", {worker, "-threadpush", missing}, {hostRoot}, false, true},
        {"post, new session", {self, "--post", server.CaFile(), connectTo}, {}, true, false},
        {"post, resumed session",
         {self, "--post", server.CaFile(), connectTo, session},
         {},
         true,
         false},
    };
    std::vector<Rounds> results(variants.size());
    // A session to resume from the first post on.
    RunChild({self, "--post", server.CaFile(), connectTo, session}, {});

    for (int round = 1; round <= rounds; ++round) {
        for (size_t v = 0; v < variants.size(); ++v) {
            const Variant& variant = variants[v];
            Rounds& measured = results[v];
            double cpu = 0, wall = 0;
            const double serverBefore = ProcessCpuMillis(server.Pid());
            for (int i = 0; i < starts; ++i) {
                const Start start = RunChild(variant.argv, variant.env, variant.noHugePages);
                const bool expectZero = variant.argv[0] != worker;
                if (start.exitCode < 0 || (expectZero && start.exitCode != 0)) {
                    ++measured.failures;
                }
                cpu += start.cpuMillis;
                wall += start.wallMillis;
            }
            measured.cpu.push_back(cpu / starts);
            measured.wall.push_back(wall / starts);
            measured.server.push_back((ProcessCpuMillis(server.Pid()) - serverBefore) / starts);
        }
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        std::printf("round %d of %d done, %d starts per variant, load %.2f %.2f %.2f\n", round,
                    rounds, starts, load[0], load[1], load[2]);
    }
    std::printf("\n%-24s %21s %21s %21s %s\n", "per start, ms", "CPU min / median",
                "wall min / median", "data centre CPU", "failed");
    for (size_t v = 0; v < variants.size(); ++v) {
        const Rounds& measured = results[v];
        char serverText[32] = "";
        if (variants[v].serverCpu) {
            std::snprintf(serverText, sizeof serverText, "%.2f / %.2f",
                          qvbench::Minimum(measured.server), qvbench::Median(measured.server));
        }
        std::printf("%-24s %10.2f / %8.2f %10.2f / %8.2f %21s %d\n", variants[v].name,
                    qvbench::Minimum(measured.cpu), qvbench::Median(measured.cpu),
                    qvbench::Minimum(measured.wall), qvbench::Median(measured.wall), serverText,
                    measured.failures);
    }
    server.Stop();
    std::filesystem::remove_all(work);
    return 0;
}
