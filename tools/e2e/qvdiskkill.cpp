/*
 * Runs a program under strace and turns the log strace leaves into a run result. Both entry points
 * build on the same command prefix, add their own filters, hand it to RunTraced, and then have
 * ReadEnds read the log back for injected calls and deaths by signal. The counting run goes
 * through the log once more to tally writes by file and thread; the killing run asks strace to
 * send SIGKILL at a chosen write and derives its injected count from the deaths.
 */
#include "qvdiskkill.h"

#include <fstream>
#include <sstream>

#include "qvprocess.h"

namespace {

constexpr char kStrace[] = "/usr/bin/strace";
constexpr size_t kInjectedCallsKept = 5;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// strace's command up to its program: children and threads followed, data
// of the calls left out, the sanitizers' reports sent to files. Not with
// --seccomp-bpf: a signal injected at a call's entry is then never sent.
std::vector<std::string> StraceCommand(const std::string& logPath,
                                       const std::string& sanitizerLog) {
    // WriteOfLine depends on -yy, which prints the path after each descriptor. With -s 0 no
    // written data reaches the log, so the text searches in ReadEnds cannot match a program's own
    // bytes.
    return {kStrace, "-f",
            "-qq",   "-s",
            "0",     "-yy",
            "-o",    logPath,
            "-E",    "ASAN_OPTIONS=detect_leaks=0:log_path=" + sanitizerLog,
            "-E",    "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + sanitizerLog};
}

QvDiskFaultRun RunTraced(std::vector<std::string> command, const std::string& hostProgram,
                         const std::vector<std::string>& arguments, long long timeLimitMs) {
    // Ends strace's own options, so filters must be in the command before this point and a program
    // argument beginning with a dash stays the program's.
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
    return result;
}

// The thread and the file of a write in a line of strace's log
// ("4711 write(7</tmp/x/state.json>, ""..., 120) = 120"); false for any
// other line (a call resumed, a process's end, another call).
bool WriteOfLine(const std::string& line, std::string* thread, std::string* path) {
    const size_t space = line.find(' ');
    if (space == std::string::npos)
        return false;
    // The id may be padded with more than one space.
    size_t at = space + 1;
    while (at < line.size() && line[at] == ' ')
        ++at;
    const size_t paren = line.find('(', at);
    if (paren == std::string::npos)
        return false;
    const std::string syscall = line.substr(at, paren - at);
    // Commas on both sides make the match whole: "pwrite" alone would otherwise be found inside
    // "pwrite64".
    const std::string all = std::string(",") + QvWriteSyscalls() + ",";
    if (syscall.empty() || all.find("," + syscall + ",") == std::string::npos)
        return false;
    const size_t open = line.find('<', paren);
    const size_t close = line.find(">, ", open);
    // A comma before the '<' means the first argument carries no path, so the bracket belongs to a
    // later argument. In the example above, '<' follows the 7 directly and the path is
    // /tmp/x/state.json.
    if (open == std::string::npos || close == std::string::npos || line.find(',', paren) < open)
        return false;
    *thread = line.substr(0, space);
    *path = line.substr(open + 1, close - open - 1);
    return true;
}

// Adds to what RunTraced filled in. A log that cannot be read counts as empty and leaves the run
// unchanged.
void ReadEnds(const std::string& logPath, QvDiskFaultRun* run) {
    std::istringstream log(ReadWhole(logPath));
    for (std::string line; std::getline(log, line);) {
        if (line.find("(INJECTED)") != std::string::npos) {
            ++run->injected;
            // The count goes on past the kept lines: seven injected calls give injected 7 and five
            // lines.
            if (run->injectedCalls.size() < kInjectedCallsKept)
                run->injectedCalls.push_back(line.substr(0, 300));
        }
        if (line.find("+++ killed by") != std::string::npos)
            run->killedBySignal.push_back(line);
    }
}

}  // namespace

// One comma-separated list without spaces, since it goes unchanged into strace's trace= and
// inject= filters and WriteOfLine searches it.
const char* QvWriteSyscalls() {
    return "write,pwrite64,writev,pwritev,pwritev2";
}

QvDiskFaultRun QvRunCountingWrites(const std::string& hostProgram,
                                   const std::vector<std::string>& arguments,
                                   const std::string& logPath, const std::string& sanitizerLog,
                                   long long timeLimitMs, QvWriteTable* writes) {
    std::vector<std::string> command = StraceCommand(logPath, sanitizerLog);
    // The exit_group lines reach the log too, but WriteOfLine turns them down, so they never enter
    // the table.
    command.insert(command.end(),
                   {"-e", std::string("trace=") + QvWriteSyscalls() + ",exit_group"});
    QvDiskFaultRun run = RunTraced(command, hostProgram, arguments, timeLimitMs);
    ReadEnds(logPath, &run);
    writes->clear();
    std::istringstream log(ReadWhole(logPath));
    for (std::string line; std::getline(log, line);) {
        std::string thread;
        std::string path;
        if (!WriteOfLine(line, &thread, &path))
            continue;
        // A new path or thread starts from zero: two writes by 4711 and one by 4712 to a file give
        // it {4711: 2, 4712: 1}.
        ++(*writes)[path][thread];
    }
    return run;
}

QvDiskFaultRun QvRunKilledAtWrite(const std::string& hostProgram,
                                  const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& hostPaths, uint64_t n,
                                  const std::string& logPath, const std::string& sanitizerLog,
                                  long long timeLimitMs) {
    std::vector<std::string> command = StraceCommand(logPath, sanitizerLog);
    const std::string syscalls = QvWriteSyscalls();
    command.insert(command.end(),
                   {"-e", "trace=" + syscalls, "-e",
                    "inject=" + syscalls + ":signal=KILL:when=" + std::to_string(n)});
    // Each -P widens the set of files that count. With no paths at all strace filters by none, and
    // writes to any descriptor count towards n.
    for (const std::string& path : hostPaths) {
        command.insert(command.end(), {"-P", path});
    }
    QvDiskFaultRun run = RunTraced(command, hostProgram, arguments, timeLimitMs);
    ReadEnds(logPath, &run);
    // strace marks a call it sent a signal at with "(INJECTED)" only when
    // it also changed the call's result; the kill shows as the process's
    // end.
    for (const std::string& line : run.killedBySignal) {
        // The zero test keeps the count at 1 when several threads of the killed process each leave
        // a line.
        if (line.find("SIGKILL") != std::string::npos && run.injected == 0)
            run.injected = 1;
    }
    return run;
}
