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
#include <map>
#include <set>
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
    // The disk keeps refusing from call when on (strace's "when=N+"), not
    // that call alone.
    bool lasting = false;
    // A fault aimed at a role of a trace table (QvTraceTable) has the part
    // "@" and the role's name; hostPaths then holds the host paths the role
    // takes now (QvAimAtRole), and only calls on them count and fail.
    std::vector<std::string> hostPaths;
    // The process id the run's program gets (QvNextFirstPid), which the
    // names of its temporaries hold; 0: the run takes the next one.
    uint64_t firstPid = 0;
    // A second refusal in the same run, of a kind whose calls the fault's
    // own never are (a drive whose identity cannot be read from a moment
    // on): calls of companionKind on companionPaths fail with EIO from call
    // companionWhen on, for good (0: none). It needs hostPaths (strace's
    // path filter is one for both: the fault's calls on companionPaths
    // count, and may fail, too). Describe and Parse leave it out.
    std::string companionKind;
    uint64_t companionWhen = 0;
    std::vector<std::string> companionPaths;

    // "write:ENOSPC:40", "write:ENOSPC:40:qv_done_", "open:EACCES:1+:@E first-level folder";
    // Parse reads it back (hostPaths empty).
    std::string Describe() const;
    // False (and *this unchanged) when text is not a fault of a known kind.
    bool Parse(const std::string& text);
    // The role a fault aimed at a role names ("" none).
    std::string Role() const;
};

// What one run under the injector came to.
struct QvDiskFaultRun {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;                        // the top program's; -1 when it was killed
    std::string output;                       // its standard output and error
    int injected = 0;                         // calls that failed by the fault, in every process
    std::vector<std::string> injectedCalls;   // the first few, as strace shows them
    std::vector<std::string> killedBySignal;  // "+++ killed by SIGSEGV +++" lines of any process
    std::string logPath;                      // strace's lines
    uint64_t firstPid = 0;                    // the top program's process id
};

// The process id the next run's program gets: one of a few far apart, in
// turn, so that an id named by a temporary a killed run left is no process
// of the next runs.
uint64_t QvNextFirstPid();

// Runs the host program with its arguments under strace in this process's
// environment, in a process-id namespace of its own (so the top program's
// process id, which the names of its temporaries hold, is known before the
// run: the fault's firstPid, else QvNextFirstPid), the fault injected (or none: fault null), for at
// most timeLimitMs; strace's own lines go to logPath. pathRoot is the host folder whose files a
// fault with a path part is looked for in. The sanitizers' leak check cannot run under a tracer and
// is switched off for the traced programs; their reports go to files that begin with sanitizerLog.
// With no fault, callCounts (may be null) receives the number of calls of each kind (in
// QvDiskCallKinds' order) of every process, and the log holds what QvReadTraceTable reads (every
// call of every kind, with the paths of its file descriptors).
QvDiskFaultRun QvRunWithDiskFault(const std::string& hostProgram,
                                  const std::vector<std::string>& arguments,
                                  const QvDiskFault* fault, const std::string& pathRoot,
                                  const std::string& logPath, const std::string& sanitizerLog,
                                  long long timeLimitMs,
                                  std::vector<uint64_t>* callCounts = nullptr);

// The number of calls of each kind the program makes before it does
// anything of its own (the loader, the sanitizers' start, with their
// reports sent to files beginning with sanitizerLog as QvRunWithDiskFault
// does): a fault meant for the program is counted from after them.
std::vector<uint64_t> QvStartupCallCounts(const std::string& hostProgram,
                                          const std::string& logPath,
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

// Trace tables: what a fault-free run of a step did, by program, kind of
// call and the role of the file or folder it touched, so that a fault is
// drawn among the calls that happen.
//
// A role names a path without its varying parts. Below one of the users'
// roots (the backed-up drive, a restore's destination), by kind: "<label>
// top folder", "<label> first-level folder", "<label> deeper folder",
// "<label> small file", "<label> large file" (over kQvLargeRoleBytes).
// Elsewhere in the sandbox, the suite's own files by their path relative to
// the sandbox's root, '\' between names, every run of digits "#" (a
// volume's, a thread's, a day's number) and a writer's temporary
// "<name>.<pid>.<n>.tmp" as "<name>.tmp".
inline constexpr uint64_t kQvLargeRoleBytes = 1048576;

struct QvPathRoot {
    std::string label;       // "E", "destination": no ':' in it
    std::string hostFolder;  // where it lies now
};

class QvPathRoles {
public:
    // ignored: folders below the sandbox root whose paths have no role (the
    // campaign's own files, the data centre's storage).
    QvPathRoles(std::string sandboxRoot, std::vector<QvPathRoot> usersRoots,
                std::vector<std::string> ignored);

    // Moves a users' root (a restore's next destination).
    void SetUsersRoot(const std::string& label, const std::string& hostFolder);

    // The role of a host path, "" when it has none (outside the sandbox or
    // ignored). folder tells a path that is gone by now what it was.
    std::string RoleOf(const std::string& hostPath, bool folder) const;

    // Where a host path lies: the label of its users' root ("" the sandbox
    // root) and the path relative to it; false when it has no role.
    bool Locate(const std::string& hostPath, std::string* label, std::string* relative) const;
    // The host path of a located one ("" when the label is unknown).
    std::string HostPathOf(const std::string& label, const std::string& relative) const;

    // Every path below the sandbox (not ignored) that has a role now, by role.
    std::map<std::string, std::set<std::string>> PathsNow() const;

    // A text the traced run's paths held that the next run's hold in
    // another form (a restore's id the data centre gives, the hash of a
    // transfer's code): QvRoleHostPaths writes to instead of from.
    void Rename(const std::string& from, const std::string& to);
    // A relative path with the renames made.
    std::string Renamed(std::string relative) const;

private:
    std::string sandboxRoot_;
    std::vector<QvPathRoot> usersRoots_;
    std::vector<std::string> ignored_;
    std::vector<std::pair<std::string, std::string>> renames_;
};

// The calls of one kind one program made on the paths of one role.
struct QvTraceCount {
    std::string
        program;       // the executable's name and its first option: "qvuplink.exe -completesync"
    std::string kind;  // a QvDiskCallKind's name
    std::string role;
    uint64_t most =
        0;  // the most one process made of one system call (what strace's "when" counts)
    uint64_t total = 0;  // all of them
};

// The paths a role took in the traced run.
struct QvRolePaths {
    std::set<std::pair<std::string, std::string>> seen;  // (root label, relative path)
    // Temporaries "<base>.<pid>.<n>.tmp": their bases (root label,
    // relative), the process ids (as distances from the run's first one)
    // and the highest number seen.
    std::set<std::pair<std::string, std::string>> temporaryBases;
    std::set<uint64_t> temporaryPids;
    uint64_t highestTemporaryNumber = 0;
    // Names that hold a time the run took ("YYYYMMDDhhmmss", GMT), its day
    // ("YYYYMMDD") or a process id of the run, each a name between '_', '.',
    // '-' or '\' or digits ending a name: (root label, the path with each
    // such name marked: "\x01T<seconds from the run's start>\x01", "\x01D<days
    // from its day>\x01", "\x01P<distance from its first process id>\x01").
    std::set<std::pair<std::string, std::string>> relocated;
};

struct QvTraceTable {
    std::vector<QvTraceCount> counts;          // by program, kind, role
    std::map<std::string, QvRolePaths> roles;  // by role
    bool read = false;                         // false: the log could not be read
    // Roles no fault can be aimed at, with why (a name drawn at random in
    // each run): left out of the counts, so never drawn nor swept.
    std::map<std::string, std::string> leftOut;

    // The most calls of the kind on the role by any program (0 none).
    uint64_t Most(const std::string& kind, const std::string& role) const;
    // The (kind, role) pairs of the table, each once, with their Most.
    std::vector<std::pair<std::pair<std::string, std::string>, uint64_t>> Pairs() const;
    // One line per count: "  qvuplink.exe -completesync  open  E small file  12 (40)",
    // then one per role left out.
    std::string Describe() const;
};

// The host's wall time, in seconds, of a traced run's start: QvRunWithDiskFault
// writes it beside the log of a run that counts calls ("<log>.started"), for
// the table to tell the times of the names the run made.
std::string QvStartedFileOf(const std::string& logPath);

// The system calls a trace for a table takes (QvRunWithDiskFault's
// callCounts run traces them: every kind's, and the starts of processes).
// The table of that run's log.
QvTraceTable QvReadTraceTable(const std::string& logPath, const QvPathRoles& roles);

// The host paths a role of the table takes now: those its run touched (on
// the users' roots where they lie now, renamed as roles says), those of the
// sandbox that have the role now, every name its temporaries can take in a
// run like the traced one, and the names holding a time or a process id
// of the run moved to a run that starts now (each second from a few before
// the traced distance to a few minutes after it: a busy machine is slower)
// with its first process id firstPid.
std::vector<std::string> QvRoleHostPaths(const QvTraceTable& table, const std::string& role,
                                         const QvPathRoles& roles, uint64_t firstPid);

// Aims a fault whose part names a role ("@role") at the paths the role
// takes now; false when the role is not in the table. A fault of another
// part is left as it is (true).
bool QvAimAtRole(QvDiskFault* fault, const QvTraceTable& table, const QvPathRoles& roles);
