#include "localdc_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// Starts argv with its standard output on a pipe. The child ends with the
// process that started it: a test that crashes must not leave a data centre
// behind holding the test runner's standard error open.
bool Spawn(const std::vector<std::string>& argv, int* stdoutRead, pid_t* pid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        if (dup2(fds[1], STDOUT_FILENO) < 0)
            _exit(127);
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return false;
    }
    *pid = child;
    *stdoutRead = fds[0];
    return true;
}

// Certificates are made once per build tree and copied for each start: making
// a key pair and two certificates takes most of a data centre's start. A set
// older than a week is made again (make-certs gives them 30 days).
constexpr auto kCertSetLifetime = std::chrono::hours(24 * 7);
const char* const kCertFiles[] = {"ca.crt", "ca.key", "server.crt", "server.key"};

bool RunMakeCerts(const std::string& folder, std::string* error) {
    std::string output;
    int exitCode = 0;
    if (!QvLocalDcProcess::Run({"/bin/bash", QvLocalDcProcess::MakeCertsScript(), folder}, &output,
                               &exitCode) ||
        exitCode != 0) {
        *error = "make-certs failed: " + output;
        return false;
    }
    return true;
}

bool CertSetIsFresh(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const char* name : kCertFiles) {
        if (!std::filesystem::is_regular_file(folder / name, ec))
            return false;
    }
    const auto written = std::filesystem::last_write_time(folder / "server.crt", ec);
    return !ec && std::filesystem::file_time_type::clock::now() - written < kCertSetLifetime;
}

// Holds an exclusive lock on the shared set's lock file for its lifetime.
class CertSetLock {
public:
    explicit CertSetLock(const std::filesystem::path& shared)
        : fd_(open((shared.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~CertSetLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    CertSetLock(const CertSetLock&) = delete;
    CertSetLock& operator=(const CertSetLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

// Makes the shared set again when it is missing or old. Runs under the lock,
// so no other start reads a set while it is being replaced.
bool RefreshSharedCertSet(const std::filesystem::path& shared, std::string* error) {
    if (CertSetIsFresh(shared))
        return true;
    std::error_code ec;
    std::filesystem::remove_all(shared, ec);
    if (!RunMakeCerts(shared.string(), error)) {
        std::filesystem::remove_all(shared, ec);
        return false;
    }
    return true;
}

bool MakeCerts(const std::string& certs, std::string* error) {
    const std::filesystem::path shared = QV_LOCALDC_CERT_CACHE;
    std::error_code ec;
    std::filesystem::create_directories(shared.parent_path(), ec);
    const CertSetLock lock(shared);
    if (!lock.Held()) {
        *error = "cannot lock " + shared.string() + ".lock";
        return false;
    }
    if (!RefreshSharedCertSet(shared, error))
        return false;
    std::filesystem::create_directories(certs, ec);
    for (const char* name : kCertFiles) {
        std::filesystem::copy_file(shared / name, std::filesystem::path(certs) / name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            *error = "cannot copy " + (shared / name).string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace

std::string QvLocalDcProcess::Binary() {
    return QV_LOCALDC_BINARY;
}

std::string QvLocalDcProcess::MakeCertsScript() {
    return QV_LOCALDC_MAKE_CERTS;
}

bool QvLocalDcProcess::Run(const std::vector<std::string>& argv, std::string* output,
                           int* exitCode) {
    int fd = -1;
    pid_t pid = -1;
    if (!Spawn(argv, &fd, &pid))
        return false;
    output->clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            output->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool QvLocalDcProcess::Start(const std::string& workDir, const std::vector<std::string>& extraArgs,
                             std::string* error, const std::string& program) {
    const std::string certs = workDir + "/certs";
    storage_ = workDir + "/storage";
    caFile_ = certs + "/ca.crt";
    if (!MakeCerts(certs, error))
        return false;
    std::vector<std::string> argv = {program, "--storage", storage_, "--certs", certs};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    int fd = -1;
    if (!Spawn(argv, &fd, &pid_)) {
        *error = "cannot start " + program;
        return false;
    }
    std::string line;
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
        if (n == 1 && c == '\n')
            break;
        if (n == 1)
            line += c;
    }
    close(fd);
    const std::string prefix = "qvlocaldc ready on ";
    size_t colon = line.rfind(':');
    if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) {
        *error = "qvlocaldc did not get ready: \"" + line + "\"";
        Stop();
        return false;
    }
    port_ = std::atoi(line.c_str() + colon + 1);
    return port_ > 0;
}

bool QvLocalDcProcess::Stop() {
    if (pid_ <= 0)
        return false;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QvLocalDcProcess::~QvLocalDcProcess() {
    Stop();
}
