// QvSystem: the programs' questions to the operating system about processes,
// the computer and the process itself.
//
// Running processes: RunCommand runs a command line and returns everything
// the child wrote; the asynchronous starts and ShellOpen return at once.
// System facts: the operating-system name, bitness, user-interface locale,
// administrator test, power source, memory, days since start and the
// upload-worker ceiling. Shared memory: named sections handed from the
// upload engine to its workers. Process protection. Registry access.
//
// Process-wide values (the operating-system name, the upload-worker
// ceiling, the locale override and the dash-form locale text) are filled on
// first use without a lock; call these from one thread at a time. The rest
// keeps no state and may be called from any thread.
#pragma once

#include <cstdint>

class QvString;

// The handle of one mapped named shared-memory section. Owned by whoever
// created or opened it; freed only by QvSystem::ShmClose.
struct QvShmBlock {
    int32_t size = 0;         // the number of bytes mapped, as asked for
    char name[1025] = {};     // the section's name (cut to 1,024 characters)
    void* mapping = nullptr;  // the host's section handle
    void* view = nullptr;     // the mapped bytes; read and written through it
};

class QvSystem {
public:
    // ---- Running processes ----

    // Runs the command line (Windows syntax; the program's drive path is
    // mapped to the host binary), waits up to timeLimitSeconds while reading
    // the child's standard output (and standard error when asked), ends the
    // child when the limit is reached, and returns a new QvString, owned by
    // the caller, holding every byte the child wrote, in order. NULL on a
    // failure to start or to read (logged). The exit code is not reported.
    static QvString* RunCommand(const QvString* commandLine, bool captureStandardError,
                                int timeLimitSeconds);

    // Starts a program through the shell stand-in ("open" verb) and returns
    // at once. The command line is split into the program path (quoted, or
    // up to the first space) and the argument string; the program must
    // exist. True when it started; a failure is logged.
    static bool RunCommandAsync(const QvString* commandLine);
    // The same for a hidden start; logs nothing.
    static bool RunCommandAsyncHidden(const QvString* commandLine);
    // A hidden start of a program whose end the caller watches (as with the
    // process handle CreateProcess gives): *processId receives the child's
    // id, 0 when it did not start. Logs nothing.
    static bool RunCommandAsyncHiddenWatched(const QvString* commandLine, int* processId);
    // True once a program started by RunCommandAsyncHiddenWatched has ended;
    // false while it runs.
    static bool WatchedProgramHasEnded(int processId);
    // Ends a program started by RunCommandAsyncHiddenWatched unless it has
    // ended already (never another process). True when it was running.
    static bool EndWatchedProgram(int processId);

    // Opens a path or URL (UTF-8) with its default handler: the opener of
    // the host configuration. Reports nothing.
    static void ShellOpen(const char* pathOrUrl);

    // Splits a command line for the asynchronous starts. False for a null
    // or too short line or a quote that does not close.
    static bool SplitCommandLineForShell(const QvString* commandLine, QvString* programPath,
                                         QvString* arguments);

    // ---- System facts ----

    // The operating-system name ("WinEleven64"), computed once per process.
    static void GetOsDetailed(QvString* output);
    // Whether this is a 64-bit build of its program.
    static bool Is64BitBuild();
    // Whether this 32-bit process runs on 64-bit Windows.
    static bool RunningUnderWow64();
    // Whether the process's user is an administrator.
    static bool IsUserAnAdmin();

    // The user-interface locale: the override when set, else the table entry
    // for the user's language, else "en_US". With dashForm the text uses a
    // dash ("en-US") and stays valid until the next dash-form call;
    // otherwise it points at a constant.
    static const char* GetUiLocale(bool dashForm);
    // The index (0 to 10) of the current locale; 0 when not in the table.
    static int GetUiLocaleIndex();
    // Sets the override to one of the eleven names (exact comparison).
    static bool SetUiLocale(const char* localeName);
    static bool SetUiLocaleByIndex(unsigned index);

    // Whole days since the computer started, rounded to the nearest day.
    static int64_t NumDaysSinceComputerHasBeenRebooted();
    // 1 on mains power or unknown, 2 on battery, 0 off mains with no system
    // battery or an unknown battery state; 1 when the status is unavailable
    // (logged).
    static int GetPowerSource();
    // This process's private committed bytes.
    static uint64_t GetProcessPagefileUsage();
    // The same in whole MB, as the memory lines of the log give it.
    static int64_t GetProcessPagefileMegabytes();
    // This process's working set (resident bytes).
    static uint64_t GetProcessWorkingSetSize();
    // The computer's physical memory in bytes.
    static uint64_t GetTotalPhysicalMemory();

    // Whether Windows is 64-bit: a 64-bit build, or a 32-bit one under WOW64;
    // decided at the first call and kept.
    static bool IsWindows64Bit();
    // Switches WOW64 file-system redirection off for the calling thread and
    // keeps the value to restore in *savedValue (set to null first when
    // given); false when there is no redirection to switch (any process that
    // does not run under WOW64).
    static bool DisableWow64FsRedirection(void** savedValue);
    // Switches it back on; false when there is none.
    static bool RevertWow64FsRedirection(void* savedValue);
    // The name of the process's user (GetUserNameW), kept for the process
    // after the first call; "QV_UNKNOWN_USER_NAME" when it cannot be had.
    // Nothing for null.
    static void GetCurrentUserName(QvString* name);

    // The most upload workers this process may ever run at once; the first
    // call decides (and logs, when asked), later calls repeat it silently.
    static int MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(bool logTheDecision);
    // False when as many workers as the ceiling run already.
    static bool ItIsSafeToLaunchOneMoreUploadThreadRightNow(int runningNow, int64_t estimatedBytes);

    // Forgets the process-wide values (name, ceiling, locale override), so
    // tests can compute them again under other host facts.
    static void ForgetProcessWideFactsForTesting();

    // ---- File versions (qvversionprobes.cpp) ----

    // The file version of the program at the path as "%d.%d.%d.%d", read from
    // its version resource without running it (qvplatform/qvfileversion.h).
    // False, version untouched, for a missing argument ("Invalid Parameter"),
    // a file without a version ("FileVersionInfoSize is 0") or an unusable
    // one ("Error on VerQueryValueA() err=%d"), each logged at the error level.
    static bool GetFileVersion(const QvString* path, QvString* version);

    // ---- Signature check (qvsignaturecheck.h) ----

    // True when the file at the UTF-8 path carries a trusted signature of the
    // suite's publisher; false for a null path or any failed step (logged).
    static bool IsFileValidAndTrusted(const char* fileName);

    // ---- Shared memory and process protection ----

    // Creates a named section of size bytes (1 to 536,870,911) and maps it.
    // A name that exists already is refused. NULL on failure (logged, except
    // for an empty name or a size below 1).
    static QvShmBlock* ShmCreate(const QvString* name, int size);
    // Creates a named section of size bytes, as ShmCreate does, holding the
    // count bytes given (0 <= count <= size) and zeros after them, without
    // mapping it in this process: its view stays NULL. For bytes handed to
    // another process, which maps the section.
    static QvShmBlock* ShmCreateFilled(const QvString* name, int size, const void* bytes,
                                       int count);
    // Opens an existing section and maps size bytes of it; NULL on failure.
    static QvShmBlock* ShmOpen(const QvString* name, int size);
    // Unmaps, closes and frees the block (the creator's close removes the
    // name). NULL does nothing.
    static void ShmClose(QvShmBlock* block);
    // Removes the sections of this user whose names begin with prefix that a
    // process which died before closing them left behind (a process that
    // still holds one keeps its view). Only for names no running process of
    // the caller's kind can be using. Returns how many were removed; -1 when
    // the sections cannot be listed.
    static int ShmRemoveLeftovers(const char* prefix);

    // Keeps other processes of the same user from reading this process's
    // memory or attaching to it. Failures are ignored.
    static void DenyAllAccessToThisProcess();

    // ---- Registry access ----
    // A value is named by one path: root, key and value name joined by "/"
    // or "\" ("HKLM/Software/Quorvane/installdir"). Roots (case matters):
    // HKCR, HKCU, HKLM, HKU, HKCC, HKDD or their HKEY_... long names. The
    // registry is the host layer's registry file. None of these logs; any
    // thread.

    // Buffer size of each part RegistrySplitPath fills.
    static constexpr int kRegistryPartSize = 1000;

    // The text of a REG_SZ value (not empty); output emptied first and empty
    // on failure.
    static bool RegistryReadString(const char* path, QvString* output);
    // A REG_DWORD value; output 0 unless read (a missing key or value, or a
    // value of another type, is not read).
    static bool RegistryReadDword(const char* path, uint32_t* output);
    // The CurrentMajorVersionNumber value of the Windows version key; output
    // 0 unless read.
    static bool ReadCurrentMajorVersionNumber(uint32_t* output);
    // True when the value is gone afterwards (also when it never was there);
    // false for a missing key or an empty key part.
    static bool RegistryDeleteValue(const char* path);
    // Splits a path into root, key and value name, each into a buffer of
    // kRegistryPartSize bytes. False for a null or empty path, a root not
    // found within 1,000 characters or longer than 997, and a key or value
    // name that does not fit its buffer.
    static bool RegistrySplitPath(const char* path, char* root, char* key, char* valueName);
    // The long name of the path's root ("HKEY_LOCAL_MACHINE", ...), or null.
    static const char* RegistryRootKeyFromPath(const char* path);
};
