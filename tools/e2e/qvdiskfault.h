// A disk that refuses, for the suite's real programs: one program run under
// strace, whose system-call tampering makes chosen file-system calls fail
// with an error number (strace follows the program's children, so an
// engine's upload workers meet the same fault). The fault is named by a
// kind of call (open, read, write, ...), an error, the number of the call
// within each process, and optionally a part of the path the call touches.
//
// strace counts calls per process: "write:ENOSPC:40" fails the 40th write of
// the engine and the 40th write of each worker it starts. A fault named by
// a part of the path fails only calls on the files and folders below the
// sandbox whose paths hold that part (strace's -P takes whole paths: the
// paths are those that exist when the program starts, plus the names given).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A kind of file-system call, as the suite's programs make them on Linux.
struct QvDiskCallKind {
    const char* name;      // "open", "read", ...
    const char* syscalls;  // strace's set: "openat,open,creat"
    const char* errors;    // the error names a fault of this kind takes, ',' between
};

// Every kind the campaign knows.
const std::vector<QvDiskCallKind>& QvDiskCallKinds();

// The kind of that name, or null.
const QvDiskCallKind* QvFindDiskCallKind(const std::string& name);

struct QvDiskFault {
    std::string kind;      // a QvDiskCallKind's name
    std::string error;     // "EIO", "ENOSPC", "EACCES", ...
    uint64_t when = 1;     // the number of the call within each process, from 1
    std::string pathPart;  // "" any path; else only calls on paths holding it

    // "write:ENOSPC:40" or "write:ENOSPC:40:qv_done_"; Parse reads it back.
    std::string Describe() const;
    // False (and *this unchanged) when text is not a fault of a known kind.
    bool Parse(const std::string& text);
};

// What one run under the injector came to.
struct QvDiskFaultRun {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;         // the top program's; -1 when it was killed
    std::string output;        // its standard output and error
    int injected = 0;          // calls that failed by the fault, in every process
    std::vector<std::string> injectedCalls;  // the first few, as strace shows them
    std::vector<std::string> killedBySignal;  // "+++ killed by SIGSEGV +++" lines of any process
};

// Runs the host program with its arguments under strace in this process's
// environment, the fault injected (or none: fault null), for at most
// timeLimitMs; strace's own lines go to logPath. pathRoot is the host
// folder whose files a fault with a path part is looked for in. The
// sanitizers' leak check cannot run under a tracer and is switched off for
// the traced programs; their reports go to files that begin with
// sanitizerLog. With no fault, callCounts (may be null) receives the number
// of calls of each kind (in QvDiskCallKinds' order) of every process.
QvDiskFaultRun QvRunWithDiskFault(const std::string& hostProgram, const std::vector<std::string>& arguments,
                                  const QvDiskFault* fault, const std::string& pathRoot,
                                  const std::string& logPath, const std::string& sanitizerLog,
                                  long long timeLimitMs, std::vector<uint64_t>* callCounts = nullptr);

// The number of calls of each kind the program makes before it does
// anything of its own (the loader, the sanitizers' start, with their
// reports sent to files beginning with sanitizerLog as QvRunWithDiskFault
// does): a fault meant for the program is counted from after them.
std::vector<uint64_t> QvStartupCallCounts(const std::string& hostProgram, const std::string& logPath,
                                          const std::string& sanitizerLog);

// The sanitizer reports in the files beginning with sanitizerLog (their
// first lines), empty when there are none.
std::vector<std::string> QvSanitizerReports(const std::string& sanitizerLog);

// The files beginning with sanitizerLog in which the sanitizers' own runtime
// gave up on a refused call of its own (it probes memory by writing to a
// pipe; the top program's runtime says so on its standard error instead,
// "CHECK failed: sanitizer_..."): a process so ended never ran the suite's
// code to its end, and what it did not do is the runtime's failure, not the
// suite's.
std::vector<std::string> QvSanitizerRuntimeFailures(const std::string& sanitizerLog);
