// Processes: the host's stand-in for CreateProcess, pipes and ShellExecute.
//
// Command lines keep Windows syntax. They are split by the rules of
// CommandLineToArgvW, the program's drive path is mapped to the host binary,
// and the child is started with posix_spawn. Every descriptor of the calling
// process other than the child's standard handles is closed in the child.
// One of the suite's own programs started with more than its first option
// shows only the program and that option in the process table and reads the
// rest through a private command line (qvprocessprivate.h).
//
// All functions may be called from any thread; none keeps state between
// calls, except that children started without waiting are reaped by a
// background thread each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost {

// Splits a command line as CommandLineToArgvW does:
// - the program name (first argument) ends at the closing double quote when
//   it begins with one, else at the first space or tab; no backslash escapes
//   there;
// - the other arguments are separated by spaces and tabs outside quotes;
//   2n backslashes before a double quote give n backslashes and the quote
//   opens or closes quoting; 2n+1 backslashes give n backslashes and a
//   literal quote; backslashes not before a quote are literal; in a run of
//   consecutive quotes every third one is a literal quote ("a""" is a").
// An empty command line gives no arguments.
std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine);

// Joins arguments back into a Windows command line that
// SplitWindowsCommandLine splits into the same arguments.
std::string JoinWindowsCommandLine(const std::vector<std::string>& arguments);

// The host binary a program name of a command line names. A drive path
// ("C:\Program Files\Quorvane\qvuplink.exe") is translated to its host path;
// a host path ("/usr/bin/tool") stays; a bare name ("7z.exe") is looked up
// in PATH, first as given and then without a trailing ".exe". Empty when
// nothing can be found.
std::string FindHostProgram(const std::string& programName);

struct CapturedRun {
    bool started = false;     // false: nothing ran; error says why
    int error = 0;            // Win32 error number when not started
    bool timedOut = false;    // the child was killed at the time limit
    int exitCode = -1;        // the child's exit code, -1 when killed
    std::string output;       // every byte the child wrote, in order
    bool pipeFailed = false;  // the pipe could not be made (error says why)
    uint32_t readError = 0;   // a read of the pipe failed: the Win32 error
};

// Runs a command line, waits up to timeLimitMs (real time, not the suite's
// clock, since the child runs in real time) for the child to end while
// reading its standard output (and, when asked, its standard error) as it
// comes, kills the child's process group when the limit is reached, and
// drains what remains. The child inherits this process's standard input,
// environment and current folder. A limit of 0 or less ends a running child
// at once.
CapturedRun RunAndCapture(const std::string& commandLine, bool captureStandardError,
                          long long timeLimitMs);

// Starts a program without waiting: the program path (a drive or host path)
// with an argument string in Windows syntax. The child gets its own session,
// and its standard handles are the null device. Returns 0 on success, else
// a Win32 error number (2 the program does not exist, 5 it is not
// executable, 8 no resources).
int StartDetached(const std::string& programPath, const std::string& arguments);

// The same with "NAME=value" entries set in the child's environment
// (replacing this process's values of those names); *pid (may be null)
// receives the child's process id.
int StartDetachedWithEnvironment(const std::string& programPath, const std::string& arguments,
                                 const std::vector<std::string>& extraEnvironment, int* pid);

// The same for a child whose end the caller watches, as a process handle
// lets a Windows program do: *processId receives its id (0 when it did not
// start), by which WatchedChildHasEnded tells whether it still runs.
int StartDetachedWatched(const std::string& programPath, const std::string& arguments,
                         int* processId);

// The stand-in for running a command file (".cmd") with the command
// interpreter, hidden and without waiting. The file's first line is one
// command: an optional leading "@", the program and its arguments in
// Windows syntax, then optionally ">> <file>" (standard output appended to
// that file) and "2>&1" (standard error there too); other standard handles
// are the null device. A path beginning ".\" is taken inside workingFolder
// (a Windows folder ending with "\"). The program's path and every argument
// that holds a "\", whole or after a two-character switch ("-o<folder>"),
// become host paths. Returns 0, else a Win32 error number (2 for a missing
// command file or program, 5 for a program that is not executable).
int RunCommandFileDetached(const std::string& commandFile, const std::string& workingFolder);

// True once a child this process started with StartDetachedWatched has ended
// (its end is noticed within moments, by the thread that reaps it). False
// while it runs, and for an id this process did not start so.
bool WatchedChildHasEnded(int processId);

// Ends a child started with StartDetachedWatched at once (TerminateProcess on
// its handle) unless it has ended already; its id is held until then, so no
// other process is ever hit. True when it was running.
bool EndWatchedChild(int processId);

// Whether a process of that id runs on this computer now (any process: the
// id may have been handed to another since). False for 0 and below.
bool ProcessIsRunning(int processId);

// Ends a process at once (TerminateProcess); never the calling one. True
// when it was told to end.
bool EndProcess(int processId);

// Makes the calling process end at once when the process that started it
// ends, killed or not: for a helper whose only purpose is to serve its
// starter (an answer server waiting for a browser), which would otherwise
// outlive a starter that failed or was killed and hold its port. Bound to
// the starting thread's life as the host reports it, so a helper started
// from a thread that ends early ends with that thread. False when the
// starter had already ended (the caller should end) or the host refused.
bool EndWithStarter();

// Hands a path or URL to the opener of the host configuration: the file
// "opener.txt" in the host root names a program (first line, a host path or a
// name looked up in PATH); without it "xdg-open" is used. The opener is
// started detached with the target as its one argument. Returns 0 when the
// opener started, else a Win32 error number.
int OpenWithHostOpener(const std::string& target);

// The stand-in for ShellExecuteW with a verb ("open" or null) and the
// shown/hidden flag: an executable file is started detached with the
// parameters; any other existing file or a URL goes to the host opener.
// Returns a value above 32 on success; otherwise the ShellExecute error
// codes: 2 file not found, 5 access denied, 8 out of memory, 31 no program
// is associated with the file.
int ShellExecuteStandIn(const char* verb, const std::string& file, const std::string& parameters);

}  // namespace qvhost
