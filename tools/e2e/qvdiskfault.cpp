#include "qvdiskfault.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "qvprocess.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kUnshare[] = "/usr/bin/unshare";
// strace's -P takes whole paths; a part that names more files than this is
// cut to the first ones (in the order of the walk).
constexpr size_t kMostPaths = 200;
constexpr size_t kInjectedCallsKept = 5;
// The most host paths a role is aimed at by (strace's -P, each compared with
// every traced call).
constexpr size_t kMostRolePaths = 4000;
// The process ids a run's namespace hands out begin at one of these, a
// different one for each run in turn: a temporary a killed run left names
// an id that no process of the next run has, as on a computer where the
// writer's id is not given again at once.
constexpr uint64_t kFirstPidStep = 1000;
constexpr uint64_t kFirstPidBases = 30;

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
    if (space == std::string::npos)
        return "";
    size_t at = space + 1;
    while (at < line.size() && line[at] == ' ')
        ++at;
    const size_t paren = line.find('(', at);
    if (paren == std::string::npos || line.compare(at, 4, "<...") == 0 ||
        line.compare(at, 3, "+++") == 0 || line.compare(at, 3, "---") == 0) {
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
        if (name == kind.name)
            return &kind;
    }
    return nullptr;
}

std::string QvDiskFault::Describe() const {
    return kind + ":" + error + ":" + std::to_string(when) + (lasting ? "+" : "") +
           (pathPart.empty() ? "" : ":" + pathPart);
}

std::string QvDiskFault::Role() const {
    return pathPart.size() > 1 && pathPart[0] == '@' ? pathPart.substr(1) : "";
}

bool QvDiskFault::Parse(const std::string& text) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() < 3 || parts.size() > 4)
        return false;
    const QvDiskCallKind* found = QvFindDiskCallKind(parts[0]);
    std::string number = parts[2];
    const bool from = !number.empty() && number.back() == '+';
    if (from)
        number.pop_back();
    if (found == nullptr || parts[1].empty() || number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const uint64_t value = std::stoull(number);
    if (value == 0 || value > 65535)
        return false;
    kind = parts[0];
    error = parts[1];
    when = value;
    lasting = from;
    pathPart = parts.size() == 4 ? parts[3] : "";
    hostPaths.clear();
    return true;
}

uint64_t QvNextFirstPid() {
    static std::atomic<uint64_t> runs{0};
    return kFirstPidStep * (1 + runs++ % kFirstPidBases) + 1;
}

QvDiskFaultRun QvRunWithDiskFault(const std::string& hostProgram,
                                  const std::vector<std::string>& arguments,
                                  const QvDiskFault* fault, const std::string& pathRoot,
                                  const std::string& logPath, const std::string& sanitizerLog,
                                  long long timeLimitMs, std::vector<uint64_t>* callCounts) {
    const uint64_t firstPid =
        fault != nullptr && fault->firstPid != 0 ? fault->firstPid : QvNextFirstPid();
    // strace is the first process of the namespace (the shell that sets the
    // next process id becomes it); the program gets firstPid.
    std::vector<std::string> command = {
        kUnshare,
        "--pid",
        "--fork",
        "--mount-proc",
        "--kill-child",
        "/bin/sh",
        "-c",
        "echo " + std::to_string(firstPid - 1) +
            " > /proc/sys/kernel/ns_last_pid && exec \"$0\" \"$@\"",
        kStrace,
        "-f",
        "-qq",
        "--seccomp-bpf",
        "-o",
        logPath,
        "-E",
        "ASAN_OPTIONS=detect_leaks=0:log_path=" + sanitizerLog,
        "-E",
        "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + sanitizerLog};
    if (fault != nullptr) {
        const QvDiskCallKind* kind = QvFindDiskCallKind(fault->kind);
        const std::string syscalls = kind != nullptr ? kind->syscalls : "none";
        // Only the failed calls are written down: the injected ones among
        // them, with the paths of their file descriptors (a refused listing
        // names its folder).
        const QvDiskCallKind* companion =
            fault->companionWhen > 0 && !fault->hostPaths.empty() && !fault->companionPaths.empty()
                ? QvFindDiskCallKind(fault->companionKind)
                : nullptr;
        command.insert(command.end(),
                       {"-y", "-e",
                        "trace=" + syscalls + (companion != nullptr ? "," + std::string(companion->syscalls) : ""),
                        "-e", "status=failed", "-e",
                        "inject=" + syscalls + ":error=" + fault->error +
                            ":when=" + std::to_string(fault->when) + (fault->lasting ? "+" : "")});
        if (companion != nullptr) {
            command.insert(command.end(), {"-e", "inject=" + std::string(companion->syscalls) +
                                                     ":error=EIO:when=" +
                                                     std::to_string(fault->companionWhen) + "+"});
            for (const std::string& path : fault->companionPaths) {
                command.insert(command.end(), {"-P", path});
            }
        }
        if (!fault->hostPaths.empty()) {
            for (const std::string& path : fault->hostPaths) {
                command.insert(command.end(), {"-P", path});
            }
        } else if (!fault->Role().empty()) {
            // A role not aimed at: no path takes it, no call fails.
            command.insert(command.end(), {"-P", pathRoot + "/(a role not aimed at)"});
        } else if (!fault->pathPart.empty()) {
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
        std::ofstream(QvStartedFileOf(logPath))
            << std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()
            << "\n";
        // The paths of file descriptors, and the starts of processes: what
        // a trace table is read from.
        command.insert(command.end(),
                       {"-yy", "-e", "trace=" + AllSyscalls() + ",execve,clone,clone3,fork,vfork"});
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
    result.logPath = logPath;
    result.firstPid = firstPid;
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

std::vector<uint64_t> QvStartupCallCounts(const std::string& hostProgram,
                                          const std::string& logPath,
                                          const std::string& sanitizerLog) {
    const std::string root = [] {
        const char* text = std::getenv("QV_HOST_ROOT");
        return std::string(text != nullptr ? text : "");
    }();
    const std::vector<std::string> command = {
        kStrace,
        "-y",
        "-qq",
        "-o",
        logPath,
        "-E",
        "ASAN_OPTIONS=detect_leaks=0:log_path=" + sanitizerLog,
        "-E",
        "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + sanitizerLog,
        "-e",
        "trace=" + AllSyscalls(),
        "--",
        hostProgram,
        "-version"};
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
        const bool sanitizers =
            line.find(root + "\"") != std::string::npos ||
            line.find(fs::path(sanitizerLog).parent_path().string()) != std::string::npos;
        if (!root.empty() && line.find(root) != std::string::npos && !sanitizers &&
            syscall != "read" && syscall != "write") {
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
        if (entry.path().filename().string().rfind(prefix.filename().string(), 0) != 0)
            continue;
        const std::string text = ReadWhole(entry.path().string());
        // A report, not the sanitizers' own start refused by the fault.
        for (const char* mark :
             {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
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
        if (entry.path().filename().string().rfind(prefix.filename().string(), 0) != 0)
            continue;
        if (ReadWhole(entry.path().string()).find("CHECK failed: sanitizer_") !=
            std::string::npos) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

namespace {

// The system calls that name their paths (the others take a file
// descriptor first).
const std::set<std::string>& SyscallsByPath() {
    static const std::set<std::string> byPath = {
        "openat",    "open",   "creat",     "newfstatat", "statx",  "lstat",
        "stat",      "access", "faccessat", "faccessat2", "rename", "renameat",
        "renameat2", "unlink", "unlinkat",  "rmdir",      "mkdir",  "mkdirat"};
    return byPath;
}

// strace's quoted text (from just after its opening quote) read back: its
// escapes undone; *end is set past the closing quote.
std::string Unquote(const std::string& text, size_t at, char close, size_t* end) {
    std::string out;
    while (at < text.size() && text[at] != close) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out += text[at++];
            continue;
        }
        const char c = text[++at];
        if (c >= '0' && c <= '7') {
            int value = 0;
            for (int digits = 0;
                 digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits) {
                value = value * 8 + (text[at++] - '0');
            }
            out += static_cast<char>(value);
        } else if (c == 'x' && at + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 3;
        } else {
            static const std::map<char, char> named = {
                {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'v', '\v'}, {'f', '\f'}};
            const auto found = named.find(c);
            out += found != named.end() ? found->second : c;
            ++at;
        }
    }
    *end = at < text.size() ? at + 1 : at;
    return out;
}

// What a call's arguments name, in order: its quoted texts and the paths
// of its file descriptors ("3</path>", "AT_FDCWD</cwd>"; "" for a
// descriptor of no path: a socket, a pipe).
struct CallToken {
    bool descriptor;
    std::string text;
    bool workingFolder = false;  // AT_FDCWD's
};

std::vector<CallToken> ArgumentsOf(const std::string& arguments) {
    std::vector<CallToken> tokens;
    for (size_t at = 0; at < arguments.size();) {
        const char c = arguments[at];
        if (c == '"') {
            size_t end = 0;
            tokens.push_back({false, Unquote(arguments, at + 1, '"', &end)});
            at = end;
        } else if (c == '<' && at > 0 &&
                   (std::isdigit(static_cast<unsigned char>(arguments[at - 1])) ||
                    arguments[at - 1] == 'D')) {
            size_t end = 0;
            std::string path = Unquote(arguments, at + 1, '>', &end);
            // A file deleted while open: the kernel's link names it
            // "<path> (deleted)", which strace shows after the descriptor's
            // path ("3</a/b>(deleted)") or, when it could not tell, inside
            // it ("3</a/b (deleted)>"). Its calls are its path's.
            static const std::string kDeleted = " (deleted)";
            if (path.size() > kDeleted.size() &&
                path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
                path.resize(path.size() - kDeleted.size());
            tokens.push_back(
                {true, !path.empty() && path[0] == '/' ? path : "", arguments[at - 1] == 'D'});
            at = end;
        } else {
            ++at;
        }
    }
    return tokens;
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Every run of digits of a path made "#", and every run of eight hex
// digits or more holding a digit (a volume's GUID) too.
std::string WithoutNumbers(const std::string& text) {
    static const std::regex hex("[0-9a-fA-F]{8,}");
    std::string plain;
    size_t at = 0;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), hex);
         match != std::sregex_iterator(); ++match) {
        const std::string run = match->str();
        if (run.find_first_of("0123456789") == std::string::npos)
            continue;
        plain += text.substr(at, match->position() - at) + "#";
        at = match->position() + match->length();
    }
    plain += text.substr(at);
    std::string out;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(plain[i]))) {
            if (out.empty() || out.back() != '#')
                out += '#';
        } else {
            out += plain[i];
        }
    }
    return out;
}

// A writer's own temporary: "<base>.<pid>.<n>.tmp" (a replaced file's),
// "<base>.<pid>.<n>" (a lock file's side file): true, with its parts
// (suffix ".tmp" or "").
bool IsWritersTemporary(const std::string& path, std::string* base, uint64_t* pid, uint64_t* number,
                        std::string* suffix = nullptr) {
    static const std::regex temporary(R"(^(.*\.new|.*)\.([0-9]{1,9})\.([0-9]{1,12})(\.tmp)?$)");
    static const std::regex sideFile(R"(^.*\.new$)");
    std::smatch match;
    if (!std::regex_match(path, match, temporary))
        return false;
    const bool tmp = match[4].matched;
    if (!tmp && !std::regex_match(match[1].str(), sideFile))
        return false;
    *base = match[1];
    *pid = std::stoull(match[2]);
    *number = std::stoull(match[3]);
    if (suffix != nullptr)
        *suffix = tmp ? ".tmp" : "";
    return true;
}

bool Below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

constexpr char kFieldMark = '\x01';

// Files whose names hold a number drawn at random in each run: no path
// names the next run's. The drive wake-up's "wake_<day>_<random>.txt", the
// compression report's temporary "<report><process id>_<random>", the
// temporary folder's unique names "<prefix><time>_<counter>_<random>_<process
// id><ending>" (the zips a pass packs), an old todo file's side name
// "<todo>.aside.<process id>.rnd_<random>", a download's probe of its
// destination "qvtdownload_test_file_<process id>_<random>_<random>.txt", and
// the temporary "<40 random hexadecimal digits>.tmp" libcurl writes the
// restore client's cookies through.
constexpr const char* kRolesNamedAtRandom[] = {
    "\\wake_#_#.txt", "\\qvstat_compress_save.xml#_#",     "#_#_#_#.zip",
    ".rnd_#",         "\\qvtdownload_test_file_#_#_#.txt", "\\Quorvane\\qvrecover\\#.tmp"};

bool EndsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A name of fourteen digits read as a GMT time "YYYYMMDDhhmmss", in seconds
// since 1970; -1 when it is none.
int64_t GmtSecondsOf(const std::string& digits) {
    if (digits.size() != 14)
        return -1;
    std::tm parts = {};
    parts.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
    parts.tm_mday = std::stoi(digits.substr(6, 2));
    parts.tm_hour = std::stoi(digits.substr(8, 2));
    parts.tm_min = std::stoi(digits.substr(10, 2));
    parts.tm_sec = std::stoi(digits.substr(12, 2));
    if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60)
        return -1;
    return static_cast<int64_t>(timegm(&parts));
}

std::string GmtDigitsOf(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts = {};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &parts);
    return text;
}

// The path with each of its names that is a time near the run's start or
// a process id of the run marked (QvRolePaths::relocated); "" when it holds
// none.
std::string RelocatedPattern(const std::string& relative, uint64_t firstPid,
                             int64_t startedSeconds) {
    // The mark of a run of digits that is a time near the run's start or a
    // process id of the run; "" for any other number.
    const auto markOf = [&](const std::string& digits) -> std::string {
        if (digits.empty() || digits.size() > 18)
            return "";
        const int64_t time = startedSeconds > 0 ? GmtSecondsOf(digits) : -1;
        // A day "YYYYMMDD" (a todo or done file of the day), as days from the
        // run's start's day.
        const int64_t day =
            startedSeconds > 0 && digits.size() == 8 ? GmtSecondsOf(digits + "000000") : -1;
        if (day >= 0 && day > startedSeconds - 3 * 86400 && day < startedSeconds + 2 * 86400) {
            const int64_t startDay = startedSeconds - startedSeconds % 86400;
            return kFieldMark + std::string("D") + std::to_string((day - startDay) / 86400) +
                   kFieldMark;
        }
        const uint64_t value = std::stoull(digits);
        // Or a time as seconds since 1970 ("<seconds>_<thread id>").
        const int64_t seconds = static_cast<int64_t>(value);
        if (time >= 0 && time > startedSeconds - 2 * 86400 && time < startedSeconds + 2 * 86400)
            return kFieldMark + std::string("T") + std::to_string(time - startedSeconds) + kFieldMark;
        if (startedSeconds > 0 && seconds > startedSeconds - 2 * 86400 &&
            seconds < startedSeconds + 2 * 86400)
            return kFieldMark + std::string("S") + std::to_string(seconds - startedSeconds) +
                   kFieldMark;
        if (firstPid > 0 && value >= firstPid && value < firstPid + kFirstPidStep &&
            digits[0] != '0') {
            // The distance from the id the run's namespace began at (the
            // program's own comes a few after it: the tracer's start).
            const uint64_t began = (firstPid - 1) / kFirstPidStep * kFirstPidStep + 1;
            return kFieldMark + std::string("P") + std::to_string(value - began) + kFieldMark;
        }
        return "";
    };
    std::string pattern;
    bool marked = false;
    for (size_t at = 0; at < relative.size();) {
        if (!std::isalnum(static_cast<unsigned char>(relative[at]))) {
            pattern += relative[at++];
            continue;
        }
        size_t end = at;
        while (end < relative.size() && std::isalnum(static_cast<unsigned char>(relative[end])))
            ++end;
        const std::string name = relative.substr(at, end - at);
        at = end;
        // A number alone, or at the end of a word it is glued to (a report's
        // temporary "<report>.xml<process id>.tmp"); never the digits that
        // end a hexadecimal name (a hash, an id), which are no number.
        const bool hexadecimal =
            name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        const size_t digitsAt =
            hexadecimal
                ? (name.find_first_not_of("0123456789") == std::string::npos ? 0 : name.size())
                : name.find_last_not_of("0123456789") + 1;
        const std::string mark = markOf(name.substr(digitsAt));
        pattern += mark.empty() ? name : name.substr(0, digitsAt) + mark;
        marked |= !mark.empty();
    }
    return marked ? pattern : "";
}

// The names a marked path takes in a run that starts at startedSeconds with
// its first process id firstPid, at most most of them.
void ExpandPattern(const std::string& pattern, int64_t startedSeconds, uint64_t firstPid,
                   size_t most, std::set<std::string>* into) {
    const size_t begin = pattern.find(kFieldMark);
    if (begin == std::string::npos) {
        if (into->size() < most)
            into->insert(pattern);
        return;
    }
    const size_t end = pattern.find(kFieldMark, begin + 1);
    const std::string field = pattern.substr(begin + 1, end - begin - 1);
    const int64_t distance = std::stoll(field.substr(1));
    const std::string before = pattern.substr(0, begin);
    const std::string after = pattern.substr(end + 1);
    std::vector<std::string> values;
    if (field[0] == 'D') {
        // The day at that distance from each day the run may take, from a
        // little before its start to an hour after it (a run past midnight
        // names the new day).
        std::set<std::string> days;
        for (int64_t second = startedSeconds - 5; second <= startedSeconds + 3600; second += 60)
            days.insert(GmtDigitsOf(second + distance * 86400).substr(0, 8));
        days.insert(GmtDigitsOf(startedSeconds + 3600 + distance * 86400).substr(0, 8));
        values.assign(days.begin(), days.end());
    } else if (field[0] == 'T' || field[0] == 'S') {
        // From a little before the traced distance (a run with fewer calls
        // traced is quicker) to minutes after it (a busy machine).
        const int64_t from = startedSeconds + std::min<int64_t>(distance, 0) - 5;
        const int64_t to = startedSeconds + std::max<int64_t>(distance, 0) + 150;
        for (int64_t second = from; second <= to; ++second)
            values.push_back(field[0] == 'T' ? GmtDigitsOf(second) : std::to_string(second));
    } else {
        // The id at its distance from the run's first, and those near it (a
        // later process's depends on the threads started before it).
        const int64_t pid = static_cast<int64_t>(firstPid) + distance;
        const int64_t spread = 2;
        for (int64_t near = std::max<int64_t>(pid - spread, static_cast<int64_t>(firstPid));
             near <= pid + spread; ++near)
            values.push_back(std::to_string(near));
    }
    for (const std::string& value : values)
        ExpandPattern(before + value + after, startedSeconds, firstPid, most, into);
}

}  // namespace

QvPathRoles::QvPathRoles(std::string sandboxRoot, std::vector<QvPathRoot> usersRoots,
                         std::vector<std::string> ignored)
    : sandboxRoot_(std::move(sandboxRoot)),
      usersRoots_(std::move(usersRoots)),
      ignored_(std::move(ignored)) {}

void QvPathRoles::SetUsersRoot(const std::string& label, const std::string& hostFolder) {
    for (QvPathRoot& root : usersRoots_) {
        if (root.label == label) {
            root.hostFolder = hostFolder;
            return;
        }
    }
    usersRoots_.push_back({label, hostFolder});
}

bool QvPathRoles::Locate(const std::string& hostPath, std::string* label,
                         std::string* relative) const {
    std::string path = hostPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!Below(path, sandboxRoot_))
        return false;
    for (const std::string& folder : ignored_) {
        if (path == folder || Below(path, folder))
            return false;
    }
    const QvPathRoot* best = nullptr;
    for (const QvPathRoot& root : usersRoots_) {
        if ((path == root.hostFolder || Below(path, root.hostFolder)) &&
            (best == nullptr || root.hostFolder.size() > best->hostFolder.size())) {
            best = &root;
        }
    }
    const std::string& folder = best != nullptr ? best->hostFolder : sandboxRoot_;
    *label = best != nullptr ? best->label : "";
    *relative = path.size() > folder.size() ? path.substr(folder.size() + 1) : "";
    return true;
}

std::string QvPathRoles::HostPathOf(const std::string& label, const std::string& relative) const {
    if (label.empty())
        return sandboxRoot_ + "/" + relative;
    for (const QvPathRoot& root : usersRoots_) {
        if (root.label == label)
            return relative.empty() ? root.hostFolder : root.hostFolder + "/" + relative;
    }
    return "";
}

std::string QvPathRoles::RoleOf(const std::string& hostPath, bool folder) const {
    std::string label;
    std::string relative;
    if (!Locate(hostPath, &label, &relative))
        return "";
    // The suite's own folders on a users' drive (".qvvol") and the probe a
    // download writes at the top of its destination are its state, named as
    // its other files are, below the drive's label: the next run's drive or
    // destination may lie elsewhere.
    const bool suiteState = !label.empty() && (relative.rfind(".qv", 0) == 0 ||
                                               relative.rfind("qvtdownload_test_file_", 0) == 0);
    if (!label.empty() && !suiteState) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(hostPath, error);
        const bool isFolder = fs::exists(status) ? fs::is_directory(status) : folder;
        if (relative.empty())
            return label + " top folder";
        if (isFolder) {
            return label + (relative.find('/') == std::string::npos ? " first-level folder"
                                                                    : " deeper folder");
        }
        const uintmax_t size = fs::exists(status) ? fs::file_size(hostPath, error) : 0;
        return label + (!error && size > kQvLargeRoleBytes ? " large file" : " small file");
    }
    std::string base;
    uint64_t pid = 0;
    uint64_t number = 0;
    std::string suffix;
    std::string role = IsWritersTemporary(relative, &base, &pid, &number, &suffix)
                           ? WithoutNumbers(base) + (suffix.empty() ? ".#.#" : ".tmp")
                           : WithoutNumbers(relative);
    std::replace(role.begin(), role.end(), '/', '\\');
    return suiteState ? label + "\\" + role : role;
}

void QvPathRoles::Rename(const std::string& from, const std::string& to) {
    if (!from.empty() && from != to)
        renames_.push_back({from, to});
}

std::string QvPathRoles::Renamed(std::string relative) const {
    for (const auto& [from, to] : renames_) {
        for (size_t at = relative.find(from); at != std::string::npos;
             at = relative.find(from, at + to.size()))
            relative.replace(at, from.size(), to);
    }
    return relative;
}

std::map<std::string, std::set<std::string>> QvPathRoles::PathsNow() const {
    std::map<std::string, std::set<std::string>> paths;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(sandboxRoot_, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        const std::string path = entry->path().string();
        std::string label;
        std::string relative;
        if (!Locate(path, &label, &relative)) {
            entry.disable_recursion_pending();
            continue;
        }
        const std::string role = RoleOf(path, false);
        if (!role.empty())
            paths[role].insert(path);
    }
    return paths;
}

uint64_t QvTraceTable::Most(const std::string& kind, const std::string& role) const {
    uint64_t most = 0;
    for (const QvTraceCount& count : counts) {
        if (count.kind == kind && count.role == role)
            most = std::max(most, count.most);
    }
    return most;
}

std::vector<std::pair<std::pair<std::string, std::string>, uint64_t>> QvTraceTable::Pairs() const {
    std::map<std::pair<std::string, std::string>, uint64_t> pairs;
    for (const QvTraceCount& count : counts) {
        uint64_t& most = pairs[{count.kind, count.role}];
        most = std::max(most, count.most);
    }
    return {pairs.begin(), pairs.end()};
}

std::string QvTraceTable::Describe() const {
    std::ostringstream out;
    for (const QvTraceCount& count : counts) {
        out << "  " << count.program << " | " << count.kind << " | " << count.role << " | "
            << count.most << " (" << count.total << ")\n";
    }
    for (const auto& [role, why] : leftOut)
        out << "  left out of the draws: " << role << " (" << why << ")\n";
    return out.str();
}

std::string QvStartedFileOf(const std::string& logPath) {
    return logPath + ".started";
}

QvTraceTable QvReadTraceTable(const std::string& logPath, const QvPathRoles& roles) {
    QvTraceTable table;
    std::ifstream in(logPath, std::ios::binary);
    if (!in)
        return table;
    table.read = true;
    int64_t startedSeconds = 0;
    std::ifstream(QvStartedFileOf(logPath)) >> startedSeconds;
    const std::map<std::string, size_t> kindOfSyscall = KindOfSyscall();
    std::map<std::string, std::string> programOf;   // process id -> program
    std::map<std::string, std::string> unfinished;  // process id -> the call's beginning
    // (program, kind, role) -> (process id, system call) -> calls
    std::map<std::tuple<std::string, std::string, std::string>,
             std::map<std::pair<std::string, std::string>, uint64_t>>
        calls;
    std::string top;
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pid = line.substr(0, space);
        std::string rest = line.substr(line.find_first_not_of(' ', space));
        if (top.empty())
            top = pid;
        const size_t unfinishedAt = rest.find(" <unfinished ...>");
        if (unfinishedAt != std::string::npos) {
            unfinished[pid] = rest.substr(0, unfinishedAt);
            continue;
        }
        if (rest.compare(0, 4, "<...") == 0) {
            const size_t resumed = rest.find(" resumed>");
            const auto begun = unfinished.find(pid);
            if (resumed == std::string::npos || begun == unfinished.end())
                continue;
            rest = begun->second + rest.substr(resumed + 9);
            unfinished.erase(begun);
        }
        const size_t paren = rest.find('(');
        if (paren == std::string::npos || rest[0] == '+' || rest[0] == '-')
            continue;
        const std::string syscall = rest.substr(0, paren);
        const size_t equals = rest.rfind(") = ");
        const std::string arguments = rest.substr(
            paren + 1, equals == std::string::npos ? std::string::npos : equals - paren - 1);
        const std::string result = equals == std::string::npos ? "" : rest.substr(equals + 4);
        if (programOf.count(pid) == 0)
            programOf[pid] = programOf.count(top) != 0 ? programOf[top] : "";
        if (syscall == "execve") {
            const std::vector<CallToken> tokens = ArgumentsOf(arguments);
            if (!result.empty() && result[0] == '0' && !tokens.empty()) {
                // The program's path, its name as called, its first option.
                std::string program = NameOf(tokens[0].text);
                if (tokens.size() > 2 && !tokens[2].text.empty() && tokens[2].text[0] == '-') {
                    program += " " + tokens[2].text;
                }
                programOf[pid] = program;
            }
            continue;
        }
        if (syscall == "clone" || syscall == "clone3" || syscall == "fork" || syscall == "vfork") {
            const std::string child = result.substr(0, result.find(' '));
            if (!child.empty() && child.find_first_not_of("0123456789") == std::string::npos) {
                programOf[child] = programOf[pid];
            }
            continue;
        }
        const auto kind = kindOfSyscall.find(syscall);
        if (kind == kindOfSyscall.end())
            continue;
        const std::vector<CallToken> tokens = ArgumentsOf(arguments);
        std::vector<std::string> paths;
        const bool folderCall = syscall == "getdents64" || syscall == "mkdir" ||
                                syscall == "mkdirat" || syscall == "rmdir";
        if (SyscallsByPath().count(syscall) != 0) {
            // strace's -P matches a plain rename by the path it moves from
            // alone (its place to is never matched): a rename is the call of
            // the path it moves, so a fault drawn on it is met.
            bool taken = false;
            for (size_t i = 0; i < tokens.size() && !(syscall == "rename" && taken); ++i) {
                if (tokens[i].descriptor)
                    continue;
                taken = true;
                const std::string folder =
                    i > 0 && tokens[i - 1].descriptor && !tokens[i - 1].workingFolder
                        ? tokens[i - 1].text
                        : "";
                std::string path = tokens[i].text;
                // A name relative to a folder's descriptor (or empty:
                // AT_EMPTY_PATH) is the folder's call for strace's -P, which
                // matches the descriptor's path and the name as given. One
                // relative to the working folder (AT_FDCWD) names no path
                // it matches: no fault aimed at a path fails that call.
                if (path.empty() || path[0] != '/')
                    path = folder;
                if (!path.empty() && path[0] == '/')
                    paths.push_back(path);
            }
        } else if (!tokens.empty() && tokens[0].descriptor && !tokens[0].text.empty()) {
            paths.push_back(tokens[0].text);
        }
        std::set<std::string> rolesOfCall;
        for (const std::string& path : paths) {
            std::string label;
            std::string relative;
            if (!roles.Locate(path, &label, &relative))
                continue;
            const std::string role = roles.RoleOf(path, folderCall);
            if (role.empty())
                continue;
            rolesOfCall.insert(role);
            QvRolePaths& seen = table.roles[role];
            std::string base;
            uint64_t processId = 0;
            uint64_t number = 0;
            std::string suffix;
            const uint64_t firstPid = std::strtoull(top.c_str(), nullptr, 10);
            // A writer's temporary; below a users' root (a restore's file
            // written through one) only one whose process id is the run's:
            // a user's own file may be named alike.
            if (IsWritersTemporary(relative, &base, &processId, &number, &suffix) &&
                (label.empty() ||
                 (processId >= firstPid && processId < firstPid + kFirstPidStep))) {
                seen.temporaryBases.insert({label, base + "|" + suffix});
                // Kept as the distance from the run's first process id.
                seen.temporaryPids.insert(processId >= firstPid ? processId - firstPid : 0);
                seen.highestTemporaryNumber = std::max(seen.highestTemporaryNumber, number);
            } else if (const std::string pattern =
                           label.empty() ? RelocatedPattern(relative, firstPid, startedSeconds)
                                         : "";
                       !pattern.empty()) {
                seen.relocated.insert({label, pattern});
            } else {
                seen.seen.insert({label, relative});
            }
        }
        for (const std::string& role : rolesOfCall) {
            ++calls[{programOf[pid], QvDiskCallKinds()[kind->second].name, role}][{pid, syscall}];
        }
    }
    for (const auto& [key, byProcess] : calls) {
        QvTraceCount count;
        std::tie(count.program, count.kind, count.role) = key;
        for (const auto& [process, number] : byProcess) {
            count.most = std::max(count.most, number);
            count.total += number;
        }
        const auto random =
            std::find_if(std::begin(kRolesNamedAtRandom), std::end(kRolesNamedAtRandom),
                         [&](const char* ending) { return EndsWith(count.role, ending); });
        if (random != std::end(kRolesNamedAtRandom)) {
            table.leftOut[count.role] = "a name drawn at random in each run";
            continue;
        }
        table.counts.push_back(count);
    }
    return table;
}

std::vector<std::string> QvRoleHostPaths(const QvTraceTable& table, const std::string& role,
                                         const QvPathRoles& roles, uint64_t firstPid) {
    std::set<std::string> paths;
    // The files of the role there now first: a role whose names hold a
    // time and a process id takes more names in the next run than the
    // most a fault is aimed at, and a file a stopped run left is certain.
    const std::map<std::string, std::set<std::string>> thereNow = roles.PathsNow();
    const auto present = thereNow.find(role);
    if (present != thereNow.end()) {
        for (const std::string& path : present->second) {
            if (paths.size() < kMostRolePaths)
                paths.insert(path);
        }
    }
    // A name a file there now takes when the run moves it aside ("<name>
    // .aside_clearout" of a worker's file a stopped run left): the file's
    // name with the same ending.
    for (const auto& [base, basePaths] : thereNow) {
        const std::string ending =
            role.size() > base.size() && role.compare(0, base.size(), base) == 0
                ? role.substr(base.size())
                : "";
        if (ending.size() < 2 || ending[0] != '.' ||
            ending.find_first_of("\\#") != std::string::npos)
            continue;
        for (const std::string& path : basePaths) {
            if (paths.size() < kMostRolePaths)
                paths.insert(path + ending);
        }
    }
    const auto found = table.roles.find(role);
    if (found != table.roles.end()) {
        for (const auto& [label, relative] : found->second.seen) {
            const std::string path = roles.HostPathOf(label, roles.Renamed(relative));
            if (!path.empty())
                paths.insert(path);
        }
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        for (const auto& [label, pattern] : found->second.relocated) {
            const std::string hostPattern = roles.HostPathOf(label, roles.Renamed(pattern));
            if (!hostPattern.empty())
                ExpandPattern(hostPattern, now, firstPid, kMostRolePaths, &paths);
        }
        // A writer's temporaries: the process ids seen and those near them
        // (a worker's id depends on the threads started before it), every
        // number up to twice the highest seen.
        const QvRolePaths& seen = found->second;
        std::set<uint64_t> pids;
        for (const uint64_t distance : seen.temporaryPids) {
            const uint64_t pid = firstPid + distance;
            for (uint64_t near = pid > firstPid + 6 ? pid - 6 : firstPid; near <= pid + 6; ++near)
                pids.insert(near);
        }
        const uint64_t numbers = seen.highestTemporaryNumber * 2 + 4;
        for (const auto& [label, baseAndSuffix] : seen.temporaryBases) {
            const size_t bar = baseAndSuffix.rfind('|');
            const std::string hostBase =
                roles.HostPathOf(label, roles.Renamed(baseAndSuffix.substr(0, bar)));
            const std::string suffix = baseAndSuffix.substr(bar + 1);
            for (const uint64_t pid : pids) {
                for (uint64_t number = 1; number <= numbers && paths.size() < kMostRolePaths;
                     ++number) {
                    paths.insert(hostBase + "." + std::to_string(pid) + "." +
                                 std::to_string(number) + suffix);
                }
            }
        }
    }
    return {paths.begin(), paths.end()};
}

bool QvAimAtRole(QvDiskFault* fault, const QvTraceTable& table, const QvPathRoles& roles) {
    const std::string role = fault->Role();
    if (role.empty())
        return true;
    if (fault->firstPid == 0)
        fault->firstPid = QvNextFirstPid();
    fault->hostPaths = QvRoleHostPaths(table, role, roles, fault->firstPid);
    return table.roles.count(role) != 0 && !fault->hostPaths.empty();
}
