#include "qvdiskfault.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "qvprocess.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStrace[] = "/usr/bin/strace";
// strace's -P takes whole paths; a part that names more files than this is
// cut to the first ones (in the order of the walk).
constexpr size_t kMostPaths = 200;
constexpr size_t kInjectedCallsKept = 5;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

std::string AllSyscalls() {
    std::string all;
    for (const QvDiskCallKind& kind : QvDiskCallKinds()) {
        all += (all.empty() ? "" : ",") + std::string(kind.syscalls);
    }
    return all;
}

// The files and folders below root whose path (relative, '\' between names,
// as the suite names them) holds part.
std::vector<std::string> PathsHolding(const std::string& root, std::string part) {
    std::replace(part.begin(), part.end(), '/', '\\');
    std::vector<std::string> paths;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(root, error);
         !error && entry != fs::recursive_directory_iterator() && paths.size() < kMostPaths;
         entry.increment(error)) {
        std::string relative = fs::relative(entry->path(), root).string();
        std::replace(relative.begin(), relative.end(), '/', '\\');
        if (relative.find(part) != std::string::npos) {
            paths.push_back(entry->path().string());
        }
    }
    return paths;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The system call a line of strace's log shows ("4711 openat(...) = ..."),
// "" for a line that continues an unfinished call or tells of a process.
std::string SyscallOfLine(const std::string& line) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) return "";
    size_t at = space + 1;
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t paren = line.find('(', at);
    if (paren == std::string::npos || line.compare(at, 4, "<...") == 0 || line.compare(at, 3, "+++") == 0 ||
        line.compare(at, 3, "---") == 0) {
        return "";
    }
    return line.substr(at, paren - at);
}

// The index in QvDiskCallKinds of the kind of each system call.
std::map<std::string, size_t> KindOfSyscall() {
    std::map<std::string, size_t> kindOfSyscall;
    for (size_t i = 0; i < QvDiskCallKinds().size(); ++i) {
        for (const std::string& syscall : Split(QvDiskCallKinds()[i].syscalls, ',')) {
            kindOfSyscall[syscall] = i;
        }
    }
    return kindOfSyscall;
}

}  // namespace

const std::vector<QvDiskCallKind>& QvDiskCallKinds() {
    static const std::vector<QvDiskCallKind> kinds = {
        {"open", "openat,open,creat", "EIO,EACCES,ENOSPC,EMFILE"},
        {"read", "read,pread64,readv,preadv", "EIO"},
        {"write", "write,pwrite64,writev,pwritev", "EIO,ENOSPC"},
        {"facts", "newfstatat,statx,fstat,lstat,stat,access,faccessat,faccessat2", "EIO,EACCES"},
        {"listing", "getdents64", "EIO"},
        {"move", "rename,renameat,renameat2", "EIO,EACCES,ENOSPC"},
        {"delete", "unlink,unlinkat,rmdir", "EIO,EACCES"},
        {"lock", "flock", "EIO,ENOLCK"},
        {"flush", "fsync,fdatasync,sync_file_range", "EIO,ENOSPC"},
        {"size", "ftruncate,fallocate", "EIO,ENOSPC"},
        {"folder", "mkdir,mkdirat", "EIO,ENOSPC,EACCES"},
    };
    return kinds;
}

const QvDiskCallKind* QvFindDiskCallKind(const std::string& name) {
    for (const QvDiskCallKind& kind : QvDiskCallKinds()) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

std::string QvDiskFault::Describe() const {
    return kind + ":" + error + ":" + std::to_string(when) + (pathPart.empty() ? "" : ":" + pathPart);
}

bool QvDiskFault::Parse(const std::string& text) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() < 3 || parts.size() > 4) return false;
    const QvDiskCallKind* found = QvFindDiskCallKind(parts[0]);
    if (found == nullptr || parts[1].empty() || parts[2].empty() ||
        parts[2].find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const uint64_t number = std::stoull(parts[2]);
    if (number == 0) return false;
    kind = parts[0];
    error = parts[1];
    when = number;
    pathPart = parts.size() == 4 ? parts[3] : "";
    return true;
}

QvDiskFaultRun QvRunWithDiskFault(const std::string& hostProgram, const std::vector<std::string>& arguments,
                                  const QvDiskFault* fault, const std::string& pathRoot,
                                  const std::string& logPath, const std::string& sanitizerLog,
                                  long long timeLimitMs, std::vector<uint64_t>* callCounts) {
    std::vector<std::string> command = {kStrace, "-f", "-qq", "--seccomp-bpf", "-o", logPath,
                                        "-E", "ASAN_OPTIONS=detect_leaks=0:log_path=" + sanitizerLog,
                                        "-E", "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + sanitizerLog};
    if (fault != nullptr) {
        const QvDiskCallKind* kind = QvFindDiskCallKind(fault->kind);
        const std::string syscalls = kind != nullptr ? kind->syscalls : "none";
        // Only the failed calls are written down: the injected ones among them.
        command.insert(command.end(), {"-e", "trace=" + syscalls, "-e", "status=failed", "-e",
                                       "inject=" + syscalls + ":error=" + fault->error +
                                           ":when=" + std::to_string(fault->when)});
        if (!fault->pathPart.empty()) {
            std::vector<std::string> paths = PathsHolding(pathRoot, fault->pathPart);
            if (paths.empty()) {
                // A part that names nothing now names a file the program
                // makes: it is taken as a path below the root.
                std::string relative = fault->pathPart;
                std::replace(relative.begin(), relative.end(), '\\', '/');
                paths.push_back(pathRoot + "/" + relative);
            }
            for (const std::string& path : paths) {
                command.insert(command.end(), {"-P", path});
            }
        }
    } else if (callCounts != nullptr) {
        command.insert(command.end(), {"-e", "trace=" + AllSyscalls()});
    } else {
        // No fault: only the ends of the processes are written down.
        command.insert(command.end(), {"-e", "trace=exit_group"});
    }
    command.push_back("--");
    command.push_back(hostProgram);
    command.insert(command.end(), arguments.begin(), arguments.end());

    const qvhost::CapturedRun run =
        qvhost::RunAndCapture(qvhost::JoinWindowsCommandLine(command), true, timeLimitMs);
    QvDiskFaultRun result;
    result.started = run.started;
    result.timedOut = run.timedOut;
    result.exitCode = run.exitCode;
    result.output = run.output;
    const std::map<std::string, size_t> kindOfSyscall = KindOfSyscall();
    if (callCounts != nullptr) {
        callCounts->assign(QvDiskCallKinds().size(), 0);
    }
    std::istringstream log(ReadWhole(logPath));
    for (std::string line; std::getline(log, line);) {
        if (callCounts != nullptr) {
            const auto kind = kindOfSyscall.find(SyscallOfLine(line));
            if (kind != kindOfSyscall.end()) {
                ++(*callCounts)[kind->second];
            }
        }
        if (line.find("(INJECTED)") != std::string::npos) {
            ++result.injected;
            if (result.injectedCalls.size() < kInjectedCallsKept) {
                result.injectedCalls.push_back(line.substr(0, 300));
            }
        } else if (line.find("+++ killed by") != std::string::npos) {
            result.killedBySignal.push_back(line);
        }
    }
    return result;
}

std::vector<uint64_t> QvStartupCallCounts(const std::string& hostProgram, const std::string& logPath,
                                          const std::string& sanitizerLog) {
    const std::string root = [] {
        const char* text = std::getenv("QV_HOST_ROOT");
        return std::string(text != nullptr ? text : "");
    }();
    const std::vector<std::string> command = {kStrace, "-y", "-qq", "-o", logPath,
                                              "-E", "ASAN_OPTIONS=detect_leaks=0:log_path=" + sanitizerLog,
                                              "-E", "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + sanitizerLog,
                                              "-e", "trace=" + AllSyscalls(), "--", hostProgram, "-version"};
    qvhost::RunAndCapture(qvhost::JoinWindowsCommandLine(command), true, 60000);
    const std::map<std::string, size_t> kindOfSyscall = KindOfSyscall();
    std::vector<uint64_t> counts(QvDiskCallKinds().size(), 0);
    std::istringstream log(ReadWhole(logPath));
    for (std::string line; std::getline(log, line);) {
        // strace without -f writes no process id: give the line one.
        line = "0 " + line;
        const std::string syscall = SyscallOfLine(line);
        // The first call that names a file of the sandbox (a read's data may
        // hold such a name, and the sanitizers make the folders of their
        // report files: those do not count).
        const bool sanitizers = line.find(root + "\"") != std::string::npos ||
                                line.find(fs::path(sanitizerLog).parent_path().string()) != std::string::npos;
        if (!root.empty() && line.find(root) != std::string::npos && !sanitizers && syscall != "read" &&
            syscall != "write") {
            break;
        }
        const auto kind = kindOfSyscall.find(syscall);
        if (kind != kindOfSyscall.end()) {
            ++counts[kind->second];
        }
    }
    return counts;
}

std::vector<std::string> QvSanitizerReports(const std::string& sanitizerLog) {
    std::vector<std::string> reports;
    const fs::path prefix(sanitizerLog);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(prefix.parent_path(), error)) {
        if (entry.path().filename().string().rfind(prefix.filename().string(), 0) != 0) continue;
        const std::string text = ReadWhole(entry.path().string());
        // A report, not the sanitizers' own start refused by the fault.
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
            const size_t at = text.find(mark);
            if (at != std::string::npos) {
                reports.push_back(entry.path().filename().string() + ": " +
                                  text.substr(at, text.find('\n', at) - at));
                break;
            }
        }
    }
    return reports;
}

std::vector<std::string> QvSanitizerRuntimeFailures(const std::string& sanitizerLog) {
    std::vector<std::string> files;
    const fs::path prefix(sanitizerLog);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(prefix.parent_path(), error)) {
        if (entry.path().filename().string().rfind(prefix.filename().string(), 0) != 0) continue;
        if (ReadWhole(entry.path().string()).find("CHECK failed: sanitizer_") != std::string::npos) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}
