/*
 * Starts, watches and ends child processes on Linux for callers that think in Windows command
 * lines and Win32 error numbers. A command line is split into arguments, the program name is
 * resolved to a host path, and Spawn then starts the child for the captured and the detached runs
 * alike. Internal helpers report errno values, which the public functions turn into Win32 numbers.
 * A captured run reaps its own child, while a detached one gets a background thread for that.
 * Watched children also share a map under one lock, which ties each id to whether its process has
 * ended.
 */
#include "qvprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "qvhost.h"
#include "qvpaths.h"
#include "qvprocessprivate.h"
#include "qvwinerror.h"

extern char** environ;

namespace qvhost {

namespace {

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// The case of the ending does not matter, so "TOOL.EXE" counts too. The length test keeps substr
// from starting before the beginning of a shorter name.
bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".exe";
}

// The regular-file test is needed because folders usually carry the execute bit as well and would
// pass access alone. stat follows symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& hostPath) {
    struct stat facts;
    return stat(hostPath.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
           access(hostPath.c_str(), X_OK) == 0;
}

// Tries the folders of PATH in order and returns the first executable match, or an empty string. A
// file that exists but is not executable is passed over, and the search goes on.
std::string SearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // With "<=" an empty entry after a trailing colon is still visited: for "/bin:" start becomes
    // 5, equal to the size, and the folder is "". An empty entry means the current folder, hence
    // the "." below.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty())
            folder = ".";
        std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// The host path of a drive path or host path, without any lookup in PATH.
std::string HostPathOfFile(const std::string& path) {
    if (path.empty()) {
        return "";
    }
    if (path[0] == '/') {
        return path;
    }
    std::string hostPath;
    if (!WindowsPathToHost(path, &hostPath)) {
        return "";
    }
    return hostPath;
}

// The descriptors of a child's standard handles; -1 keeps this process's.
struct ChildHandles {
    // Spawn copies these onto 0, 1 and 2 in the child. It does not take ownership: the caller
    // closes its own descriptors after the call.
    int input = -1;
    int output = -1;
    int error = -1;
    // Takes precedence over newProcessGroup, since a session leader already leads a new group of
    // its own.
    bool newSession = false;
    // Makes the child's id its group id as well, which lets RunAndCapture kill the whole group by
    // the negated id.
    bool newProcessGroup = false;
    // "NAME=value" entries set in the child's environment (replacing this
    // process's values of those names).
    std::vector<std::string> extraEnvironment;
};

// A pipe whose read end holds the whole payload, the write end closed, so
// the child reads it to its end whenever it likes. Returns 0 or an errno
// value; *readEnd is set on success.
int MakePrivateCommandLinePipe(const std::string& payload, int* readEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return errno;
    }
    int error = 0;
    // A Linux pipe normally holds 65536 bytes. The child does not exist yet, so nobody reads while
    // the payload is written and the pipe must be able to hold all of it: 70000 bytes need the
    // larger size first.
    if (payload.size() > 65536 &&
        fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(payload.size())) < 0) {
        error = errno;
    }
    fcntl(ends[1], F_SETFL, O_NONBLOCK);  // never wait: the payload fits or fails
    size_t done = 0;
    // A write may take only part of the payload, so done moves the start forward. An interrupted
    // write is repeated. A full pipe gives EAGAIN, reported as E2BIG because the command line is
    // too long for this route.
    while (error == 0 && done < payload.size()) {
        ssize_t wrote = write(ends[1], payload.data() + done, payload.size() - done);
        if (wrote > 0) {
            done += static_cast<size_t>(wrote);
        } else if (wrote < 0 && errno != EINTR) {
            error = errno == EAGAIN ? E2BIG : errno;
        }
    }
    // The child sees the end of the payload only once no write end is open, so this one is closed
    // on success as well as on failure.
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        return error;
    }
    *readEnd = ends[0];
    return 0;
}

// The name part of an environment entry, with its "=".
std::string EnvironmentName(const std::string& entry) {
    size_t equals = entry.find('=');
    return equals == std::string::npos ? entry + "=" : entry.substr(0, equals + 1);
}

// This process's environment with the given entries set (any inherited
// entry of the same name dropped).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string& own : set) {
            const std::string name = EnvironmentName(own);
            replaced = replaced || std::strncmp(*entry, name.c_str(), name.size()) == 0;
        }
        if (!replaced) {
            entries.emplace_back(*entry);
        }
    }
    entries.insert(entries.end(), set.begin(), set.end());
    return entries;
}

// The pointers lead into the strings of the given vector, so it must outlive them and stay
// unchanged until posix_spawn has returned. The closing null ends the list, as argv and envp
// require.
std::vector<char*> PointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv[0] (a host path) with the given handles; every other
// descriptor is closed in the child. One of the suite's programs with more
// than its first option gets its arguments through a private command line
// (qvprocessprivate.h). Returns 0 or an errno value.
int Spawn(const std::vector<std::string>& arguments, const ChildHandles& handles, pid_t* pid) {
    const bool privateLine =
        arguments.size() > kQvVisibleArgumentCount && IsSuiteProgram(arguments[0]);
    // Only these arguments go into argv. The payload below is made from the full list.
    std::vector<std::string> visible(
        arguments.begin(),
        privateLine ? arguments.begin() + kQvVisibleArgumentCount : arguments.end());
    std::vector<char*> argv = PointersOf(visible);

    int privateRead = -1;
    std::vector<std::string> set = handles.extraEnvironment;
    if (privateLine) {
        std::string payload = EncodePrivateCommandLine(arguments);
        // An empty payload means that the arguments could not be encoded. Nothing has been opened
        // at this point, so a plain return is enough.
        if (payload.empty()) {
            return E2BIG;
        }
        int error = MakePrivateCommandLinePipe(payload, &privateRead);
        if (error != 0) {
            return error;
        }
        // Tells the child under which descriptor number it finds the pipe. It goes through the
        // same replacement as the caller's entries, so a value this process inherited itself is
        // not passed on.
        set.push_back(std::string(kQvPrivateCommandLineVariable) + "=" +
                      std::to_string(kQvPrivateCommandLineDescriptor));
    }
    std::vector<std::string> environment;
    std::vector<char*> envp;
    // Without entries to set, envp stays empty and the child gets environ directly. Otherwise
    // environment owns the strings that envp points to and has to live until the spawn.
    if (!set.empty()) {
        environment = EnvironmentWith(set);
        envp = PointersOf(environment);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // File actions run in the child in the order they are added, so the copies onto 0, 1 and 2 are
    // made before the sources are closed. A copy made by dup2 does not inherit close-on-exec,
    // which is why descriptors opened with O_CLOEXEC still reach the child.
    if (handles.input >= 0)
        posix_spawn_file_actions_adddup2(&actions, handles.input, 0);
    if (handles.output >= 0)
        posix_spawn_file_actions_adddup2(&actions, handles.output, 1);
    if (handles.error >= 0)
        posix_spawn_file_actions_adddup2(&actions, handles.error, 2);
    if (privateRead >= 0) {
        // After the standard handles, which may have come from this number.
        posix_spawn_file_actions_adddup2(&actions, privateRead, kQvPrivateCommandLineDescriptor);
        // The close starts one number higher here, to keep the private command line open along
        // with the standard handles.
        posix_spawn_file_actions_addclosefrom_np(&actions, kQvPrivateCommandLineDescriptor + 1);
    } else {
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }

    // Blocked and ignored signals survive exec. The child therefore starts with an empty mask and
    // with SIGPIPE and SIGCHLD at their defaults, whatever this process has set for itself.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (handles.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (handles.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 stands for a new group whose id is the child's own process id.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    // posix_spawn returns the error number itself instead of setting errno, so result can be
    // handed on directly. *pid is meaningful only when it is 0.
    int result = posix_spawn(pid, argv[0], &actions, &attributes, argv.data(),
                             set.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (privateRead >= 0) {
        // The child has its own copy by now. If the spawn failed, this drops the payload.
        close(privateRead);
    }
    return result;
}

// The watched children started without waiting: true once reaped. An id the
// system hands out again replaces its entry when the new child is started.
std::mutex g_watchedMutex;
// The map is created on first use and never destroyed, so a detached reaper thread that is still
// running while the process exits does not touch a dead object. Callers hold g_watchedMutex around
// each use.
std::unordered_map<pid_t, bool>& WatchedChildren() {
    static auto* children = new std::unordered_map<pid_t, bool>();
    return *children;
}

// Reaps a child started without waiting, so it leaves no zombie. A watched
// child is marked ended before it is reaped, under the lock: while its mark
// is false its id cannot have passed to another process.
void ReapInBackground(pid_t pid, bool watched) {
    if (watched) {
        std::lock_guard<std::mutex> lock(g_watchedMutex);
        WatchedChildren()[pid] = false;
    }
    std::thread([pid, watched] {
        if (watched) {
            siginfo_t info{};
            // WNOWAIT reports the end but leaves the child unreaped, and the system keeps its id
            // reserved. Reaping at once would leave a moment in which the mark is still false
            // although the id may already belong to another process.
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
            std::lock_guard<std::mutex> lock(g_watchedMutex);
            WatchedChildren()[pid] = true;
        }
        int status = 0;
        // This wait does the reaping. For an unwatched child it also does the waiting, which is
        // why each child has a thread of its own.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int OpenNullDevice(int flags) {
    return open("/dev/null", flags | O_CLOEXEC);
}

// Starts the arguments (argv[0] a host path) in a session of their own with
// the null device as standard handles and the extra environment entries;
// *started (may be null) receives the child's id, and a watched child's end is
// noted for WatchedChildHasEnded. Returns 0 or an errno value.
int SpawnDetached(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& extraEnvironment = {}, pid_t* started = nullptr,
                  bool watched = false) {
    int input = OpenNullDevice(O_RDONLY);
    int output = OpenNullDevice(O_WRONLY);
    if (input < 0 || output < 0) {
        int error = errno;
        if (input >= 0)
            close(input);
        if (output >= 0)
            close(output);
        return error;
    }
    ChildHandles handles;
    handles.input = input;
    handles.output = output;
    handles.error = output;
    handles.newSession = true;
    handles.extraEnvironment = extraEnvironment;
    pid_t pid = 0;
    int result = Spawn(arguments, handles, &pid);
    // The child works on its own copies, so both descriptors can go whether or not the spawn
    // succeeded.
    close(input);
    close(output);
    if (result == 0) {
        ReapInBackground(pid, watched);
        if (started != nullptr) {
            *started = pid;
        }
    }
    return result;
}

// Blocks until the child ends and reaps it. The exit code is -1 when a signal ended it; false
// means that waitpid failed and *exitCode is untouched.
bool WaitForExit(pid_t pid, int* exitCode) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done != pid) {
        return false;
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// True when the child has ended (and was reaped).
bool HasExited(pid_t pid, int* exitCode) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    return false;
}

// The descriptor becomes readable when the process ends, so poll can wait for the child and its
// output together. It is -1 where the kernel lacks the call, and RunAndCapture then checks at
// short intervals.
int OpenPidDescriptor(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A child's time limit is real time, whatever clock the suite runs on.
int64_t RealMonotonicMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = commandLine.size();
    if (n == 0) {
        return arguments;
    }

    // The program name: quoted up to the next quote, else up to white space.
    std::string program;
    if (commandLine[0] == '"') {
        i = 1;
        while (i < n && commandLine[i] != '"') {
            program += commandLine[i++];
        }
        if (i < n)
            ++i;  // the closing quote
    } else {
        // A line that begins with a space or tab yields an empty program name here, because white
        // space before the name is not skipped.
        while (i < n && !IsSpaceOrTab(commandLine[i])) {
            program += commandLine[i++];
        }
    }
    arguments.push_back(program);

    // The other arguments, with the backslash and quote rules.
    for (;;) {
        while (i < n && IsSpaceOrTab(commandLine[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string argument;
        size_t backslashes = 0;  // run of backslashes just read
        int quotes = 0;          // 0 outside quotes; counts a run of quotes
        while (i < n) {
            char c = commandLine[i];
            // Inside quotes a space or tab falls through and is kept, so "b c" in quotes stays one
            // argument.
            if (IsSpaceOrTab(c) && quotes == 0) {
                break;
            }
            // Backslashes are copied first and counted. Only a quote that follows directly decides
            // whether some of them are taken back, so the ones in C:\dir\file stay as they are.
            if (c == '\\') {
                argument += c;
                ++backslashes;
                ++i;
                continue;
            }
            if (c != '"') {
                argument += c;
                backslashes = 0;
                ++i;
                continue;
            }
            // With two backslashes before the quote one is removed and quoting toggles. With
            // three, the other branch removes two and adds a literal quote, leaving one backslash
            // and the quote.
            if (backslashes % 2 == 0) {
                // 2n backslashes and a quote: n backslashes; the quote opens
                // or closes quoting.
                argument.resize(argument.size() - backslashes / 2);
                ++quotes;
            } else {
                // 2n+1 backslashes and a quote: n backslashes and the quote.
                argument.resize(argument.size() - backslashes / 2 - 1);
                argument += '"';
            }
            ++i;
            backslashes = 0;
            // In a run of quotes every third one is a literal quote.
            while (i < n && commandLine[i] == '"') {
                if (++quotes == 3) {
                    argument += '"';
                    quotes = 0;
                }
                ++i;
            }
            // Two quotes mean that quoting was opened and closed again, so the count returns to 0
            // and the next space ends the argument. A lone "" thus gives an empty argument, which
            // is still added to the list.
            if (quotes == 2) {
                quotes = 0;
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// Quotes an argument only where splitting would otherwise change it: when it is empty or holds a
// space, tab or quote. Backslashes alone need nothing, since they are literal unless a quote
// follows.
std::string JoinWindowsCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (index > 0) {
            line += ' ';
        }
        // The program name is read up to the next quote without any escapes, so it is written raw
        // between quotes, backslashes included. It must not hold a quote itself.
        if (index == 0) {
            line += '"' + argument + '"';
            continue;
        }
        bool needsQuotes = argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
        if (!needsQuotes) {
            line += argument;
            continue;
        }
        line += '"';
        // The run of backslashes is held back until the next character shows how to write it. For
        // a\"b the quote finds one pending backslash and gets 1 * 2 + 1 = 3 in front: one literal
        // backslash and an escaped quote.
        size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

std::string FindHostProgram(const std::string& programName) {
    if (programName.empty()) {
        return "";
    }
    // A slash, backslash or colon marks a path, which is only translated. It may name a file that
    // does not exist, so callers check for that or let the spawn fail. A name found in PATH is
    // known to be executable.
    bool bareName = programName.find_first_of("/\\:") == std::string::npos;
    if (!bareName) {
        return HostPathOfFile(programName);
    }
    std::string found = SearchPath(programName);
    if (found.empty() && EndsWithExe(programName)) {
        found = SearchPath(programName.substr(0, programName.size() - 4));
    }
    return found;
}

// Goes through three stages: start the child, read and wait until both the child and the pipe have
// ended or the limit is reached, then collect what is left in the pipe. The early returns leave
// started false and error set.
CapturedRun RunAndCapture(const std::string& commandLine, bool captureStandardError,
                          long long timeLimitMs) {
    CapturedRun run;
    std::vector<std::string> arguments = SplitWindowsCommandLine(commandLine);
    std::string program = arguments.empty() ? "" : FindHostProgram(arguments[0]);
    if (program.empty()) {
        run.error = ERROR_FILE_NOT_FOUND;
        return run;
    }
    arguments[0] = program;

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.pipeFailed = true;
        run.error = Win32ErrorFromErrno(errno);
        return run;
    }
    ChildHandles handles;
    handles.output = pipeEnds[1];
    handles.error = captureStandardError ? pipeEnds[1] : -1;
    int nullOutput = -1;
    if (!captureStandardError) {
        // Windows gives the child no standard error handle at all.
        nullOutput = OpenNullDevice(O_WRONLY);
        handles.error = nullOutput;
    }
    handles.newProcessGroup = true;
    pid_t pid = 0;
    int spawnError = Spawn(arguments, handles, &pid);
    // This process must give up its write end, or the pipe would stay open after the last writer
    // has gone and the read would not report the end.
    close(pipeEnds[1]);
    if (nullOutput >= 0)
        close(nullOutput);
    if (spawnError != 0) {
        close(pipeEnds[0]);
        run.error = Win32ErrorFromErrno(spawnError);
        return run;
    }
    run.started = true;

    int pidDescriptor = OpenPidDescriptor(pid);
    const int64_t deadline = RealMonotonicMilliseconds() + (timeLimitMs > 0 ? timeLimitMs : 0);
    bool exited = false;
    bool pipeOpen = true;
    char chunk[65536];
    // The child's end and the pipe's end are separate events. A child may close its output and run
    // on, or leave behind a process that still holds the pipe; in the second case reading goes on
    // until the deadline and timedOut stays false.
    while (!exited || pipeOpen) {
        int64_t remaining = deadline - RealMonotonicMilliseconds();
        if (remaining <= 0) {
            break;
        }
        struct pollfd waits[2];
        int count = 0;
        // The pipe goes in first whenever it is open, so the test of waits[0] below refers to it.
        // An ended child is left out, because its descriptor stays readable and poll would return
        // at once every time.
        if (pipeOpen) {
            waits[count++] = {pipeEnds[0], POLLIN, 0};
        }
        if (!exited && pidDescriptor >= 0) {
            waits[count++] = {pidDescriptor, POLLIN, 0};
        }
        // Each wait lasts at most a second and no longer than the time left: with 2500 ms to go it
        // is 1000, with 300 it is 300. The cap also makes the cast to int harmless for a very long
        // limit.
        int timeout = remaining > 1000 ? 1000 : static_cast<int>(remaining);
        if (!exited && pidDescriptor < 0 && timeout > 50) {
            timeout = 50;  // no process descriptor: look at the child often
        }
        // With the pipe closed and no process descriptor, count is 0 and poll simply sleeps for
        // the timeout. After an interruption revents is still 0, so nothing is read in that round.
        int ready = poll(waits, count, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // POLLHUP must lead to a read too: the last bytes may still be in the pipe, and only a
        // read of 0 shows its end.
        if (pipeOpen && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
            if (got > 0) {
                run.output.append(chunk, static_cast<size_t>(got));
            } else if (got == 0) {
                pipeOpen = false;
            } else if (errno != EINTR && errno != EAGAIN) {
                run.readError = Win32ErrorFromErrno(errno);
                pipeOpen = false;
            }
        }
        if (!exited) {
            exited = HasExited(pid, &run.exitCode);
        }
    }

    if (!exited) {
        // The time limit: end the child and everything it started in its group.
        kill(-pid, SIGKILL);
        // Reaches the child itself even if it has moved to another process group.
        kill(pid, SIGKILL);
        // Reaps the killed child. The code it stores is replaced by -1 right after, so a run
        // stopped at the limit reports the same value however the child ended.
        WaitForExit(pid, &run.exitCode);
        run.exitCode = -1;
        run.timedOut = true;
    }
    // Drain what is left; a writer that outlived the child does not hold us.
    int flags = fcntl(pipeEnds[0], F_GETFL);
    fcntl(pipeEnds[0], F_SETFL, flags | O_NONBLOCK);
    // Without blocking, an empty pipe gives EAGAIN and ends the loop even while another process
    // still holds the write end. Output already written before the kill is still collected.
    while (pipeOpen) {
        ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
        if (got > 0) {
            run.output.append(chunk, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            pipeOpen = false;
        }
    }
    close(pipeEnds[0]);
    if (pidDescriptor >= 0) {
        close(pidDescriptor);
    }
    return run;
}

namespace {

int StartDetachedProgram(const std::string& programPath, const std::string& arguments,
                         const std::vector<std::string>& extraEnvironment, int* processId,
                         bool watched) {
    std::string hostPath = FindHostProgram(programPath);
    // Existence is tested before the execute permission so that the caller can tell a missing
    // program (2) from one that may not be run (5).
    if (hostPath.empty() || access(hostPath.c_str(), F_OK) != 0) {
        return static_cast<int>(ERROR_FILE_NOT_FOUND);
    }
    if (!IsExecutableFile(hostPath)) {
        return static_cast<int>(ERROR_ACCESS_DENIED);
    }
    // The splitter treats the first word as a program name with simpler quote rules. The
    // placeholder "x" takes that place, so all real arguments get the full rules, and argv[0] is
    // then replaced by the host path.
    std::vector<std::string> argv = SplitWindowsCommandLine("\"x\" " + arguments);
    argv[0] = hostPath;
    pid_t pid = 0;
    int error = SpawnDetached(argv, extraEnvironment, &pid, watched);
    if (error == 0 && processId != nullptr) {
        *processId = static_cast<int>(pid);
    }
    return error == 0 ? 0 : static_cast<int>(Win32ErrorFromErrno(error));
}

}  // namespace

// Reads one line and interprets it here without a shell: redirections are taken out, paths are
// translated, and the program is started in a session of its own. Further lines of the file are
// not read.
int RunCommandFileDetached(const std::string& commandFile, const std::string& workingFolder) {
    std::string hostFile;
    if (!WindowsPathToHost(commandFile, &hostFile))
        return static_cast<int>(ERROR_FILE_NOT_FOUND);
    std::ifstream in(hostFile);
    std::string line;
    if (!in || !std::getline(in, line))
        return static_cast<int>(ERROR_FILE_NOT_FOUND);
    // getline leaves the carriage return of a Windows line ending in place, where it would become
    // part of the last word.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    // Leading white space has to go before the split, which would otherwise find an empty program
    // name.
    const size_t start = line.find_first_not_of(" \t");
    line = start == std::string::npos ? "" : line.substr(start);
    if (!line.empty() && line[0] == '@')
        line.erase(0, 1);
    auto toHost = [&workingFolder](std::string path) {
        if (path.rfind(".\\", 0) == 0)
            path = workingFolder + path.substr(2);
        std::string host;
        return WindowsPathToHost(path, &host) ? host : path;
    };
    std::vector<std::string> argv;
    std::string outputFile;
    bool errorToOutput = false;
    const std::vector<std::string> words = SplitWindowsCommandLine(line);
    for (size_t i = 0; i < words.size(); ++i) {
        // The operator must be a word of its own, and the word after it is consumed as the file.
        // As the last word it has no file and is handled like any other word.
        if (words[i] == ">>" && i + 1 < words.size()) {
            outputFile = toHost(words[++i]);
        } else if (words[i] == "2>&1") {
            errorToOutput = true;
        } else if (argv.empty()) {
            argv.push_back(FindHostProgram(toHost(words[i])));
        } else if (words[i].size() > 2 && words[i][0] == '-' && words[i].find('\\', 2) != std::string::npos) {
            argv.push_back(words[i].substr(0, 2) + toHost(words[i].substr(2)));
        } else if (!words[i].empty() && words[i][0] != '-' && words[i].find('\\') != std::string::npos) {
            argv.push_back(toHost(words[i]));
        } else {
            argv.push_back(words[i]);
        }
    }
    if (argv.empty() || argv[0].empty() || access(argv[0].c_str(), F_OK) != 0)
        return static_cast<int>(ERROR_FILE_NOT_FOUND);
    if (!IsExecutableFile(argv[0]))
        return static_cast<int>(ERROR_ACCESS_DENIED);
    const int input = OpenNullDevice(O_RDONLY);
    const int output = outputFile.empty()
                           ? OpenNullDevice(O_WRONLY)
                           : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // With 2>&1 both handles share one open file, so output and errors are appended through the
    // same descriptor. It must then be closed only once, which the comparison at the end takes
    // care of.
    const int error = errorToOutput ? output : OpenNullDevice(O_WRONLY);
    int result = 0;
    if (input < 0 || output < 0 || error < 0) {
        result = errno;
    } else {
        ChildHandles handles;
        handles.input = input;
        handles.output = output;
        handles.error = error;
        handles.newSession = true;
        pid_t pid = 0;
        result = Spawn(argv, handles, &pid);
        if (result == 0)
            ReapInBackground(pid, false);
    }
    for (int descriptor : {input, output}) {
        if (descriptor >= 0)
            close(descriptor);
    }
    if (error >= 0 && error != output)
        close(error);
    return result == 0 ? 0 : static_cast<int>(Win32ErrorFromErrno(result));
}

int StartDetached(const std::string& programPath, const std::string& arguments) {
    return StartDetachedProgram(programPath, arguments, {}, nullptr, false);
}

int StartDetachedWithEnvironment(const std::string& programPath, const std::string& arguments,
                                 const std::vector<std::string>& extraEnvironment, int* pid) {
    return StartDetachedProgram(programPath, arguments, extraEnvironment, pid, false);
}

// processId must not be null here. It is cleared first, so a failed start leaves 0, an id under
// which no watched child is recorded.
int StartDetachedWatched(const std::string& programPath, const std::string& arguments,
                         int* processId) {
    *processId = 0;
    return StartDetachedProgram(programPath, arguments, {}, processId, true);
}

// The entry remains after the child has ended, so the answer stays true until a new watched child
// gets the same id.
bool WatchedChildHasEnded(int processId) {
    std::lock_guard<std::mutex> lock(g_watchedMutex);
    auto found = WatchedChildren().find(static_cast<pid_t>(processId));
    return found != WatchedChildren().end() && found->second;
}

// The lock is held across the check and the kill. The reaper needs the same lock to set the mark
// before it reaps, so while the mark reads false the id still belongs to this child.
bool EndWatchedChild(int processId) {
    std::lock_guard<std::mutex> lock(g_watchedMutex);
    auto found = WatchedChildren().find(static_cast<pid_t>(processId));
    if (found == WatchedChildren().end() || found->second) {
        return false;
    }
    return kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

// Signal 0 is not delivered and only tests for the process. EPERM means that it exists but belongs
// to another user. An ended child that has not been reaped yet still counts as running.
bool ProcessIsRunning(int processId) {
    if (processId <= 0) {
        return false;
    }
    return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

// Ids of 0 and below are refused because kill would take them as process groups: 0 is the caller's
// own group, and -1 is every process it may signal.
bool EndProcess(int processId) {
    if (processId <= 0 || processId == static_cast<int>(getpid())) {
        return false;
    }
    return kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

// The parent's id is read before the request and compared after it, so a starter that ends in
// between is noticed. Reading it only afterwards would take the new parent for the starter.
bool EndWithStarter() {
    const pid_t starter = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return false;
    }
    // The starter may have ended before the request: then this process
    // already belongs to another parent, and no signal will come.
    return getppid() == starter && starter != 1;
}

int OpenWithHostOpener(const std::string& target) {
    std::string opener = "xdg-open";
    std::ifstream configured(HostRootPath("opener.txt"));
    std::string line;
    if (configured && std::getline(configured, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            opener = line;
    }
    // opener is never empty here, since an empty configured line leaves the default in place, so
    // looking at its first character is valid.
    std::string hostPath = opener[0] == '/' ? opener : SearchPath(opener);
    if (hostPath.empty() || !IsExecutableFile(hostPath)) {
        return static_cast<int>(ERROR_FILE_NOT_FOUND);
    }
    // The target is passed as one finished argument and not split as a command line, so spaces and
    // quotes in a path or URL arrive unchanged.
    int error = SpawnDetached({hostPath, target});
    return error == 0 ? 0 : static_cast<int>(Win32ErrorFromErrno(error));
}

// Decides in a fixed order: the verb, then URLs, then files. URLs come before the path translation
// because they name no file on the host and would fail the existence test.
int ShellExecuteStandIn(const char* verb, const std::string& file, const std::string& parameters) {
    constexpr int kStarted = 42;
    constexpr int kNoAssociation = 31;
    if (verb != nullptr && std::strcmp(verb, "open") != 0) {
        return kNoAssociation;
    }
    bool looksLikeUrl = file.find("://") != std::string::npos || file.rfind("mailto:", 0) == 0;
    if (looksLikeUrl) {
        return OpenWithHostOpener(file) == 0 ? kStarted : kNoAssociation;
    }
    std::string hostPath = HostPathOfFile(file);
    if (hostPath.empty() || access(hostPath.c_str(), F_OK) != 0) {
        return static_cast<int>(ERROR_FILE_NOT_FOUND);
    }
    // An .exe without the execute permission is refused here; otherwise it would count as a
    // document and go to the opener.
    if (EndsWithExe(hostPath) && !IsExecutableFile(hostPath)) {
        return static_cast<int>(ERROR_ACCESS_DENIED);
    }
    // Folders fail this test, as it accepts regular files only, so they go to the host opener like
    // documents.
    if (IsExecutableFile(hostPath)) {
        int error = StartDetached(hostPath, parameters);
        if (error == 0)
            return kStarted;
        // Only lack of memory keeps a code of its own (8). Other failures to start are reported as
        // access denied (5), and both stay below 33, the first value that means success.
        return error == static_cast<int>(ERROR_NOT_ENOUGH_MEMORY)
                   ? 8
                   : static_cast<int>(ERROR_ACCESS_DENIED);
    }
    // A document: its "default handler" is the host opener.
    return OpenWithHostOpener(hostPath) == 0 ? kStarted : kNoAssociation;
}

}  // namespace qvhost
